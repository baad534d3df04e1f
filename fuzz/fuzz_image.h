#pragma once

// How one fuzz input becomes an image file. The first byte is a selector, the rest an image
// whose partition starts at its own byte 0:
//   selector % 5        picks the partition offset at which the rest is written;
//   (selector / 5) % 2  when 1, the rest is written once more 4 GiB further on, so sector
//                       s + 2^21 of the partition reads what sector s reads, and entries
//                       pointing near and past 4 GiB land inside the file.
// Every other byte is a hole: the file is written sparsely, so reaching 4 GiB costs a few
// blocks and no time. Inputs stay small while every partition offset is fuzzed.

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <system_error>

namespace fuzz_image {

constexpr std::array<std::uint64_t, 5> kPartitionOffsets = {0x0, 0xFB20, 0x20600, 0x2080000,
                                                            0xFD90000};
constexpr std::uint64_t kMirrorDistance = std::uint64_t{1} << 32;

struct Placement {
    std::uint64_t partition = 0;
    bool mirrored = false;
};

constexpr Placement placementFor(std::uint8_t selector) {
    const std::size_t count = kPartitionOffsets.size();
    return {kPartitionOffsets[selector % count], (selector / count) % 2 == 1};
}

inline void writeAt(std::ofstream& out, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Replaces whatever was at path with the image file for input. False when a write failed.
inline bool writeImageFile(const std::filesystem::path& path, std::span<const std::uint8_t> input) {
    const Placement place = placementFor(input.empty() ? 0 : input.front());
    const auto rest = input.empty() ? input : input.subspan(1);
    const std::uint64_t end = place.partition + (place.mirrored ? kMirrorDistance : 0) + rest.size();
    // A new file each time: ext4 writes a truncated file's new data out at close, while a
    // removed file's pages are dropped unwritten. Seeking past the end leaves a hole.
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error)
        return false;
    std::ofstream out(path, std::ios::binary);
    writeAt(out, place.partition, rest);
    if (place.mirrored)
        writeAt(out, place.partition + kMirrorDistance, rest);
    out.close();
    if (!out)
        return false;
    // A selector alone writes nothing, yet its hole is still the image.
    std::filesystem::resize_file(path, end, error);
    return !error;
}

}  // namespace fuzz_image
