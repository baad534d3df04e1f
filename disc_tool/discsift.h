#pragma once

// The disc image tool: the XDVDFS reader, the four commands and the driver that runs them.
// main() lives in main.cpp and only calls run(); everything else is reachable from tests.

#include "memory_mapped_file.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace discsift {

// Internal path (bytes, "/" between folders) -> (absolute offset in the image file, size).
// std::string compares bytes as unsigned values, which is the order the commands use.
using FileTable = std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>;

struct XdvdfsImage {
    MemoryMappedFile file;
    FileTable files;
    std::uint64_t gameOffset = 0;
};

// Maps the image, finds the partition and walks the whole directory tree into files.
// False when the image is not usable; prints nothing of its own.
bool openImage(const std::filesystem::path& path, XdvdfsImage& image);

// Write one file, or a byte range of one, straight from the mapped view. False when the
// name is not in the table, the offset lies past the file's end, or any write, the flush
// or the close failed. Throw std::runtime_error("failed to open extraction output") when
// the output cannot be opened.
bool extractOne(const XdvdfsImage& image, const std::string& name,
                const std::filesystem::path& output);
bool extractRange(const XdvdfsImage& image, const std::string& name, std::uint64_t offset,
                  std::uint64_t length, const std::filesystem::path& output);

// The relative output path for an image path, or nothing when the path could name
// something outside the output folder, or a Windows device. Throws when the path is not
// well-formed UTF-8.
std::optional<std::filesystem::path> safeRelativePath(const std::string& key);

// An <offset> or <length> argument, read as strtoull reads it with base 0, alike on every
// platform: leading white space, one optional sign, "0x" and a hex digit for hexadecimal, a
// leading "0" for octal, else decimal; reading stops at the first character that does not
// belong, and "-" negates modulo 2^64. Throws std::invalid_argument when there is no digit
// and std::out_of_range above 2^64 - 1, both worded "stoull".
std::uint64_t parseNumber(std::string_view text);

void printUsage();

// The whole program: returns the exit status 0 to 4.
int run(int argc, char** argv);

}  // namespace discsift
