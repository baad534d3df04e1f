#pragma once

#include <cstdint>
#include <filesystem>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

// A read-only view of every byte of one file, mapped whole. Never writes to the file and
// never copies its contents. Owns the view and the handles behind it.
class MemoryMappedFile {
public:
    MemoryMappedFile() = default;
    explicit MemoryMappedFile(const std::filesystem::path& path);
    MemoryMappedFile(const MemoryMappedFile&) = delete;
    MemoryMappedFile& operator=(const MemoryMappedFile&) = delete;
    MemoryMappedFile(MemoryMappedFile&& other) noexcept;
    MemoryMappedFile& operator=(MemoryMappedFile&&) = delete;
    ~MemoryMappedFile();

    // Maps the whole file read-only. On failure prints one line naming the failed system
    // call and its error code on standard error, and leaves the object closed.
    bool open(const std::filesystem::path& path);
    void close();

    bool isOpen() const { return view != nullptr; }
    const std::uint8_t* data() const { return view; }
    std::uint64_t size() const { return fileSize; }

#ifdef _WIN32
    using NativeHandle = HANDLE;
#else
    using NativeHandle = int;
#endif
    // The open file behind the view, for the output seam: on POSIX it tells an output that is
    // this very file, and lets the kernel copy straight from the page cache.
    NativeHandle nativeHandle() const;

private:
    void release() noexcept;

#ifdef _WIN32
    HANDLE fileHandle = nullptr;
    HANDLE mappingHandle = nullptr;
#else
    int fileDescriptor = -1;
#endif
    const std::uint8_t* view = nullptr;
    std::uint64_t fileSize = 0;
};
