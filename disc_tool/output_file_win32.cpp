#include "output_file.h"

#include <algorithm>
#include <string>

namespace {

// WriteFile takes a 32-bit count.
constexpr std::uint64_t kChunk = std::uint64_t{1} << 30;

bool holdsNul(const std::filesystem::path& path) {
    return path.native().find(L'\0') != std::wstring::npos;
}

}  // namespace

OutputFile::~OutputFile() {
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
}

bool OutputFile::open(const std::filesystem::path& path, const MemoryMappedFile&) {
    // A name with a NUL character would be cut short by the system and name another file.
    if (holdsNul(path)) {
        return false;
    }
    // What the runtime's "wb" does. The image is held with read sharing only, so naming it
    // here fails with a sharing violation and leaves it unchanged.
    const HANDLE opened = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        return false;
    }
    handle = opened;
    failed = false;
    return true;
}

bool OutputFile::write(const void* data, std::uint64_t count) {
    if (failed || handle == INVALID_HANDLE_VALUE) {
        failed = true;
        return false;
    }
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        const auto chunk = static_cast<DWORD>(std::min(count, kChunk));
        DWORD written = 0;
        if (WriteFile(handle, bytes, chunk, &written, nullptr) == 0 || written == 0) {
            failed = true;
            return false;
        }
        bytes += written;
        count -= written;
    }
    return true;
}

bool OutputFile::writeFromImage(const MemoryMappedFile& image, std::uint64_t offset,
                                std::uint64_t count) {
    return write(image.data() + offset, count);
}

bool OutputFile::close() {
    if (handle == INVALID_HANDLE_VALUE) {
        return !failed;
    }
    const HANDLE closing = handle;
    handle = INVALID_HANDLE_VALUE;
    if (CloseHandle(closing) == 0) {
        failed = true;
    }
    return !failed;
}
