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
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        std::fprintf(stderr, "open failed with error %d.\n", errno);
        return false;
    }
    fileDescriptor = descriptor;

    struct stat info {};
    if (::fstat(fileDescriptor, &info) != 0) {
        std::fprintf(stderr, "fstat failed with error %d.\n", errno);
        ::close(fileDescriptor);
        fileDescriptor = -1;
        return false;
    }
    fileSize = static_cast<std::uint64_t>(info.st_size);

    // Length 0 is refused by mmap (EINVAL), so an empty file fails here as it does on Windows.
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(fileSize), PROT_READ, MAP_SHARED,
                          fileDescriptor, 0);
    if (mapped == MAP_FAILED) {
        std::fprintf(stderr, "mmap failed with error %d.\n", errno);
        ::close(fileDescriptor);
        fileDescriptor = -1;
        fileSize = 0;
        return false;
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

bool MemoryMappedFile::isSameFile(int descriptor) const {
    if (fileDescriptor < 0) {
        return false;
    }
    struct stat mine {};
    struct stat theirs {};
    if (::fstat(fileDescriptor, &mine) != 0 || ::fstat(descriptor, &theirs) != 0) {
        return false;
    }
    return mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

void MemoryMappedFile::release() noexcept {
    if (view != nullptr) {
        ::munmap(const_cast<std::uint8_t*>(view), static_cast<std::size_t>(fileSize));
    }
    if (fileDescriptor >= 0) {
        ::close(fileDescriptor);
    }
}
