#pragma once

// Small helpers for the unit tests: a private temporary folder, whole-file reads and writes,
// and a byte buffer into which images are poked field by field.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace testing_files {

using Bytes = std::vector<std::uint8_t>;

inline void saveFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline Bytes loadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = std::filesystem::temp_directory_path() /
               ("discsift_unit_" + std::to_string(random()) + "_" + info->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    std::filesystem::path root;
};

// An image file under construction: every byte not poked stays 0.
struct ImageBytes {
    explicit ImageBytes(std::uint64_t size) : bytes(static_cast<std::size_t>(size), 0) {}

    void put(std::uint64_t at, std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            bytes.at(static_cast<std::size_t>(at + i)) = static_cast<std::uint8_t>(text[i]);
        }
    }
    void put16(std::uint64_t at, std::uint16_t value) {
        for (int i = 0; i < 2; ++i) {
            bytes.at(static_cast<std::size_t>(at) + i) = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
    void put32(std::uint64_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes.at(static_cast<std::size_t>(at) + i) = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
    // The volume descriptor of a partition at gameOffset.
    void descriptor(std::uint64_t gameOffset, std::uint32_t rootSector, std::uint32_t rootSize) {
        put(gameOffset + 0x10000, "MICROSOFT*XBOX*MEDIA");
        put32(gameOffset + 0x10014, rootSector);
        put32(gameOffset + 0x10018, rootSize);
    }
    // One directory entry; links are in 4-byte units, attributes 0x10 marks a directory.
    void entry(std::uint64_t at, std::uint16_t left, std::uint16_t right, std::uint32_t sector,
               std::uint32_t size, std::uint8_t attributes, std::string_view name) {
        put16(at, left);
        put16(at + 2, right);
        put32(at + 4, sector);
        put32(at + 8, size);
        bytes.at(static_cast<std::size_t>(at) + 12) = attributes;
        bytes.at(static_cast<std::size_t>(at) + 13) = static_cast<std::uint8_t>(name.size());
        put(at + 14, name);
    }

    Bytes bytes;
};

constexpr std::uint8_t kFile = 0x20;
constexpr std::uint8_t kDirectory = 0x10;

// The small image of the reader's worked example: default.xex (1234 bytes at 0x12000) in
// the root table at sector 33, media/a.bin (56 bytes at 0x12800) in the table at sector 34.
// The file data is filled with a pattern so copies can be checked byte for byte.
inline ImageBytes workedExample() {
    ImageBytes image(0x13000);
    image.descriptor(0, 33, 2048);
    image.entry(0x10800, 0, 7, 36, 1234, kFile, "default.xex");
    image.entry(0x1081C, 0, 0, 34, 2048, kDirectory, "media");
    image.entry(0x11000, 0, 0, 37, 56, kFile, "a.bin");
    for (std::size_t i = 0x12000; i < 0x12000 + 1234; ++i) {
        image.bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    for (std::size_t i = 0x12800; i < 0x12800 + 56; ++i) {
        image.bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    return image;
}

}  // namespace testing_files
