#include "memory_mapped_file.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

MemoryMappedFile::MemoryMappedFile(const std::filesystem::path& path) { open(path); }

MemoryMappedFile::MemoryMappedFile(MemoryMappedFile&& other) noexcept
    : fileDescriptor(std::exchange(other.fileDescriptor, -1)),
      view(std::exchange(other.view, nullptr)),
      fileSize(std::exchange(other.fileSize, 0)) {}

MemoryMappedFile::~MemoryMappedFile() { release(); }

bool MemoryMappedFile::open(const std::filesystem::path& path) {
    // One line naming the failed step, and the object closed again.
    const auto fail = [this](const char* call, int error) {
        std::fprintf(stderr, "%s failed with error %d.\n", call, error);
        close();
        return false;
    };

    // Never wait in open: a FIFO would block it until a writer came. Harmless for a file.
    fileDescriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fileDescriptor < 0) {
        return fail("open", errno);
    }
    struct stat info {};
    if (::fstat(fileDescriptor, &info) != 0) {
        return fail("fstat", errno);
    }
    // Only a regular file is a run of bytes that can be mapped whole; a FIFO, socket or
    // device is refused as mmap refuses a folder.
    if (!S_ISREG(info.st_mode)) {
        return fail("mmap", ENODEV);
    }
    fileSize = static_cast<std::uint64_t>(info.st_size);

    // Length 0 is refused by mmap (EINVAL), so an empty file fails here as it does on Windows.
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(fileSize), PROT_READ, MAP_SHARED,
                          fileDescriptor, 0);
    if (mapped == MAP_FAILED) {
        return fail("mmap", errno);
    }
    view = static_cast<const std::uint8_t*>(mapped);
    return true;
}

void MemoryMappedFile::close() {
    release();
    fileDescriptor = -1;
    view = nullptr;
    fileSize = 0;
}

MemoryMappedFile::NativeHandle MemoryMappedFile::nativeHandle() const { return fileDescriptor; }

void MemoryMappedFile::release() noexcept {
    if (view != nullptr) {
        ::munmap(const_cast<std::uint8_t*>(view), static_cast<std::size_t>(fileSize));
    }
    if (fileDescriptor >= 0) {
        ::close(fileDescriptor);
    }
}
