#pragma once

#include "memory_mapped_file.h"

#include <cstdint>
#include <filesystem>

// One output file of the tool (the manifest or an extracted file), written in binary and
// straight from the caller's memory. Every failure is remembered: once a write failed, later
// writes and the close report failure too.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Creates the file or truncates it. Fails when the file cannot be opened for writing,
    // including when it is the mapped image itself, which then stays unchanged.
    bool open(const std::filesystem::path& path, const MemoryMappedFile& image);
    bool write(const void* data, std::uint64_t count);
    // Writes count bytes of the mapped image from offset, straight from the file's pages:
    // no copy of the program's own ever holds them.
    bool writeFromImage(const MemoryMappedFile& image, std::uint64_t offset, std::uint64_t count);
    bool close();

private:
#ifdef _WIN32
    HANDLE handle = INVALID_HANDLE_VALUE;
#else
    int descriptor = -1;
#endif
    bool failed = false;
};
