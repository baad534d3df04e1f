/*
 * Maps a whole image file read-only on Windows. open() makes three objects in turn (a file handle,
 * a file-mapping object sized to the file, and a read view of all of it), and when a later step
 * fails it closes the handles already made and writes the system error to standard error.
 * release() undoes them in reverse order, view first, and both the destructor and close() go
 * through it. The move constructor takes all four members and leaves the source empty, so the
 * moved-from object has nothing to release.
 */
#include "memory_mapped_file.h"

#include <cstdio>
#include <utility>

// The result of open() is not kept here; after a failure, the handles open() made are already
// closed again.
MemoryMappedFile::MemoryMappedFile(const std::filesystem::path& path) { open(path); }

MemoryMappedFile::MemoryMappedFile(MemoryMappedFile&& other) noexcept
    : fileHandle(std::exchange(other.fileHandle, nullptr)),
      mappingHandle(std::exchange(other.mappingHandle, nullptr)),
      view(std::exchange(other.view, nullptr)),
      fileSize(std::exchange(other.fileSize, 0)) {}

MemoryMappedFile::~MemoryMappedFile() { release(); }

bool MemoryMappedFile::open(const std::filesystem::path& path) {
    // Read sharing only: nobody may write to or delete the image while it is mapped.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "CreateFileW failed with error %lu.\n", GetLastError());
        return false;
    }
    fileHandle = file;

    LARGE_INTEGER size{};
    if (GetFileSizeEx(fileHandle, &size) == 0) {
        std::fprintf(stderr, "GetFileSizeEx failed with error %lu.\n", GetLastError());
        CloseHandle(fileHandle);
        fileHandle = nullptr;
        return false;
    }
    // QuadPart is signed, but a file size is never negative, so the cast keeps the value.
    fileSize = static_cast<std::uint64_t>(size.QuadPart);

    // Maximum size 0: the mapping is as large as the file; an empty file is refused here.
    mappingHandle = CreateFileMappingW(fileHandle, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mappingHandle == nullptr) {
        std::fprintf(stderr, "CreateFileMappingW failed with error %lu.\n", GetLastError());
        CloseHandle(fileHandle);
        fileHandle = nullptr;
        return false;
    }

    // Offset 0 and length 0 map from the start to the end of the mapping, so the view covers all
    // fileSize bytes.
    view = static_cast<const std::uint8_t*>(MapViewOfFile(mappingHandle, FILE_MAP_READ, 0, 0, 0));
    if (view == nullptr) {
        std::fprintf(stderr, "MapViewOfFile failed with error %lu.\n", GetLastError());
        CloseHandle(mappingHandle);
        CloseHandle(fileHandle);
        mappingHandle = nullptr;
        fileHandle = nullptr;
        return false;
    }
    return true;
}

// release() leaves the members set, so close() clears them; otherwise the destructor would free
// the same handles a second time.
void MemoryMappedFile::close() {
    release();
    fileHandle = nullptr;
    mappingHandle = nullptr;
    view = nullptr;
    fileSize = 0;
}

MemoryMappedFile::NativeHandle MemoryMappedFile::nativeHandle() const { return fileHandle; }

void MemoryMappedFile::release() noexcept {
    if (view != nullptr) {
        UnmapViewOfFile(view);
    }
    if (mappingHandle != nullptr) {
        CloseHandle(mappingHandle);
    }
    if (fileHandle != nullptr) {
        CloseHandle(fileHandle);
    }
}
