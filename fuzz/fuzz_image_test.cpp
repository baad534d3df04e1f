#include "fuzz_image.h"

#include "discsift.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include <sys/stat.h>

namespace {

using discsift::FileTable;
using discsift::XdvdfsImage;
using testing_files::Bytes;
using testing_files::ImageBytes;

constexpr std::uint64_t kFourGiB = std::uint64_t{1} << 32;
constexpr std::uint32_t kSectorsToFourGiB = 1u << 21;

// The offsets are written out again here, so a wrong table in the header shows.
struct PlacementCase {
    std::uint8_t selector;
    std::uint64_t partition;
    bool mirrored;
};

constexpr PlacementCase kPlacements[] = {
    {0, 0x0, false},      {1, 0xFB20, false},   {2, 0x20600, false},
    {3, 0x2080000, false}, {4, 0xFD90000, false}, {5, 0x0, true},
    {6, 0xFB20, true},    {7, 0x20600, true},   {8, 0x2080000, true},
    {9, 0xFD90000, true},  {13, 0x2080000, false}, {255, 0x0, true},
};

Bytes fuzzInput(std::uint8_t selector, const ImageBytes& image) {
    Bytes input{selector};
    input.insert(input.end(), image.bytes.begin(), image.bytes.end());
    return input;
}

// The mapped file holds the image's bytes from offset on.
bool holdsAt(const XdvdfsImage& opened, std::uint64_t offset, const Bytes& bytes) {
    return opened.file.size() >= offset + bytes.size() &&
           std::equal(bytes.begin(), bytes.end(), opened.file.data() + offset);
}

class FuzzImageTest : public testing_files::TempFolderTest {
protected:
    bool place(const Bytes& input, XdvdfsImage& opened) {
        EXPECT_TRUE(fuzz_image::writeImageFile(imagePath(), input));
        return discsift::openImage(imagePath(), opened);
    }
    std::filesystem::path imagePath() const { return root / "image.iso"; }
};

TEST_F(FuzzImageTest, EverySelectorOpensTheImageAtItsPartition) {
    const ImageBytes example = testing_files::workedExample();
    for (const PlacementCase& c : kPlacements) {
        SCOPED_TRACE(testing::Message() << "selector " << int{c.selector});
        XdvdfsImage opened;
        ASSERT_TRUE(place(fuzzInput(c.selector, example), opened));
        EXPECT_EQ(opened.gameOffset, c.partition);
        const FileTable expected = {
            {"default.xex", {c.partition + 0x12000, 1234}},
            {"media/a.bin", {c.partition + 0x12800, 56}},
        };
        EXPECT_EQ(opened.files, expected);
        const std::uint64_t mirror = c.mirrored ? kFourGiB : 0;
        EXPECT_EQ(opened.file.size(), c.partition + mirror + example.bytes.size());
        EXPECT_TRUE(holdsAt(opened, c.partition, example.bytes));
        EXPECT_TRUE(holdsAt(opened, c.partition + mirror, example.bytes));
    }
}

// default.xex named 2^21 sectors further on: inside the file only when the copy 4 GiB on is
// there, and then its bytes are the ones the image holds at 0x12000.
TEST_F(FuzzImageTest, EntriesPastFourGiBLandInTheCopy) {
    ImageBytes far = testing_files::workedExample();
    far.put32(0x10804, 36 + kSectorsToFourGiB);
    const Bytes data(far.bytes.begin() + 0x12000, far.bytes.begin() + 0x12000 + 1234);
    for (const PlacementCase& c : kPlacements) {
        SCOPED_TRACE(testing::Message() << "selector " << int{c.selector});
        XdvdfsImage opened;
        const bool opens = place(fuzzInput(c.selector, far), opened);
        ASSERT_EQ(opens, c.mirrored);
        if (!opens)
            continue;
        const FileTable expected = {
            {"default.xex", {c.partition + kFourGiB + 0x12000, 1234}},
            {"media/a.bin", {c.partition + 0x12800, 56}},
        };
        EXPECT_EQ(opened.files, expected);
        EXPECT_TRUE(holdsAt(opened, c.partition + kFourGiB + 0x12000, data));
    }
}

// The fuzzer rewrites one file for every input: the farthest image must cost only the blocks
// of its two copies, and a near image after it must leave nothing of it behind.
TEST_F(FuzzImageTest, ImageFileIsSparseAndReplacedWhole) {
    const ImageBytes example = testing_files::workedExample();
    ASSERT_TRUE(fuzz_image::writeImageFile(imagePath(), fuzzInput(9, example)));
    struct stat info {};
    ASSERT_EQ(::stat(imagePath().c_str(), &info), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), 0xFD90000 + kFourGiB + example.bytes.size());
    EXPECT_LT(static_cast<std::uint64_t>(info.st_blocks) * 512, std::uint64_t{1} << 20);

    XdvdfsImage opened;
    ASSERT_TRUE(place(fuzzInput(1, example), opened));
    EXPECT_EQ(opened.gameOffset, 0xFB20u);
    EXPECT_EQ(opened.file.size(), 0xFB20 + example.bytes.size());
}

// No image after the selector: the file is the hole before where the image would go.
TEST_F(FuzzImageTest, SelectorAloneGivesTheHoleAlone) {
    for (const PlacementCase& c : kPlacements) {
        SCOPED_TRACE(testing::Message() << "selector " << int{c.selector});
        ASSERT_TRUE(fuzz_image::writeImageFile(imagePath(), Bytes{c.selector}));
        const std::uint64_t mirror = c.mirrored ? kFourGiB : 0;
        EXPECT_EQ(std::filesystem::file_size(imagePath()), c.partition + mirror);
    }
    ASSERT_TRUE(fuzz_image::writeImageFile(imagePath(), Bytes{}));
    EXPECT_EQ(std::filesystem::file_size(imagePath()), 0u);
}

}  // namespace
