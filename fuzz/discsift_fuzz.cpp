// libFuzzer target: a selector byte, then any bytes as a disc image placed where the selector
// says (fuzz_image.h). When the image opens, the manifest is written and every file is
// extracted into a scratch folder, through the same driver the program uses.
// Run it with -close_fd_mask=3: the commands' own lines would drown the fuzzer's log.

#include "discsift.h"
#include "fuzz_image.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxExtractedBytes = 64u << 20;

// A memory file system when there is one: a disk file system reads ahead around each hole the
// reader touches through its mapping (megabytes of zero pages per touch here), and with an
// image reaching past 4 GiB that, and dropping those pages again, cost milliseconds an input.
fs::path scratchParent()
{
    std::error_code error;
    if (fs::is_directory("/dev/shm", error))
        return "/dev/shm";
    return fs::temp_directory_path();
}

// Removed when the run ends normally; after a crash it stays for a look.
struct ScratchFolder {
    ScratchFolder() : path(scratchParent() / ("discsift_fuzz_" + std::to_string(getpid())))
    {
        fs::create_directories(path);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path path;
};

const fs::path& scratchFolder()
{
    static const ScratchFolder folder;
    return folder.path;
}

int runCommand(std::initializer_list<std::string> words)
{
    std::string program = "discsift";
    std::vector<std::string> storage(words);
    std::vector<char*> argv{program.data()};
    for (std::string& w : storage)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return discsift::run(static_cast<int>(argv.size() - 1), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path folder = scratchFolder();
    const fs::path image = folder / "image.iso";
    // Without its image file the run would fuzz nothing; stop rather than pass quietly.
    if (!fuzz_image::writeImageFile(image, {data, size}))
        std::abort();
    const fs::path files = folder / "files";
    std::error_code ec;
    fs::remove_all(files, ec);

    discsift::XdvdfsImage probe;
    if (!discsift::openImage(image, probe))
        return 0;
    // Thousands of entries may all name the same data, or a hole of gigabytes; writing them
    // out proves nothing more.
    std::uint64_t total = 0;
    for (const auto& entry : probe.files)
        total += entry.second.second;

    runCommand({"list", image.string(), (folder / "manifest.txt").string()});
    if (total <= kMaxExtractedBytes)
        runCommand({"extract-all", image.string(), files.string()});
    fs::remove_all(files, ec);
    return 0;
}
