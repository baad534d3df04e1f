#include "discsift.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using discsift::FileTable;
using discsift::XdvdfsImage;
using testing_files::ImageBytes;
using testing_files::kDirectory;
using testing_files::kFile;
using testing_files::saveFile;

class OpenImageTest : public testing_files::TempFolderTest {
protected:
    bool open(const ImageBytes& bytes, XdvdfsImage& image) {
        const auto path = root / "image.iso";
        saveFile(path, bytes.bytes);
        return discsift::openImage(path, image);
    }
};

TEST_F(OpenImageTest, WorkedExampleGivesItsTwoFiles) {
    XdvdfsImage image;
    ASSERT_TRUE(open(testing_files::workedExample(), image));
    EXPECT_EQ(image.gameOffset, 0u);
    const FileTable expected = {
        {"default.xex", {0x12000, 1234}},
        {"media/a.bin", {0x12800, 56}},
    };
    EXPECT_EQ(image.files, expected);
    EXPECT_EQ(image.file.size(), 0x13000u);
}

TEST_F(OpenImageTest, WorkedExampleOneByteShortIsRejected) {
    ImageBytes bytes = testing_files::workedExample();
    bytes.bytes.resize(0x12837);
    XdvdfsImage image;
    EXPECT_FALSE(open(bytes, image));
}

// Links and tables that lead back to an entry already visited, and directories that share
// one table, end the open with a failure instead of looping or multiplying the walk.
struct GuardCase {
    const char* label;
    ImageBytes (*build)();
};

ImageBytes linkLoop() {
    ImageBytes image(0x12000);
    image.descriptor(0, 33, 2048);
    image.entry(0x10800, 0, 7, 0, 0, kFile, "a");       // right to 28
    image.entry(0x1081C, 0, 14, 0, 0, kFile, "b");      // right to 56
    image.entry(0x10838, 7, 0, 0, 0, kFile, "c");       // left back to 28
    return image;
}

ImageBytes selfTable() {
    ImageBytes image(0x12000);
    image.descriptor(0, 33, 2048);
    image.entry(0x10800, 0, 0, 33, 2048, kDirectory, "self");
    return image;
}

ImageBytes ancestorTable() {
    ImageBytes image(0x12000);
    image.descriptor(0, 33, 2048);
    image.entry(0x10800, 0, 0, 34, 2048, kDirectory, "a");
    image.entry(0x11000, 0, 7, 0, 0, kFile, "f");
    image.entry(0x1101C, 0, 0, 33, 2048, kDirectory, "up");
    return image;
}

// Forty levels, each with two directories that share the next level's table: 2^40 visits
// without a guard.
ImageBytes doublingFan() {
    constexpr std::uint32_t kLevels = 40;
    ImageBytes image((34 + kLevels + 1) * 2048);
    image.descriptor(0, 33, 2048);
    for (std::uint32_t level = 0; level < kLevels; ++level) {
        const std::uint64_t table = (33 + level) * 2048;
        image.entry(table, 0, 7, 34 + level, 2048, kDirectory, "x");
        image.entry(table + 28, 0, 0, 34 + level, 2048, kDirectory, "y");
    }
    image.entry((33 + kLevels) * 2048, 0, 0, 0, 0, kFile, "leaf");
    return image;
}

// Many directories of the root table, all with one and the same table.
ImageBytes wideFan() {
    constexpr std::uint16_t kDirectories = 1000;
    ImageBytes image(0x10800 + 0x40000 + 2048);
    image.descriptor(0, 33, 0x40000);
    for (std::uint16_t i = 0; i < kDirectories; ++i) {
        const std::uint16_t next = (i + 1 < kDirectories) ? static_cast<std::uint16_t>((i + 1) * 5) : 0;
        image.entry(0x10800 + i * 20, 0, next, 33 + 128, 2048, kDirectory, "dir" + std::to_string(i % 10));
    }
    image.entry(0x10800 + 0x40000, 0, 0, 0, 0, kFile, "shared");
    return image;
}

class WalkGuardTest : public OpenImageTest, public testing::WithParamInterface<GuardCase> {};

TEST_P(WalkGuardTest, RevisitFailsTheOpen) {
    XdvdfsImage image;
    EXPECT_FALSE(open(GetParam().build(), image));
}

INSTANTIATE_TEST_SUITE_P(Cases, WalkGuardTest,
                         testing::Values(GuardCase{"LinkLoop", linkLoop},
                                         GuardCase{"SelfTable", selfTable},
                                         GuardCase{"AncestorTable", ancestorTable},
                                         GuardCase{"DoublingFan", doublingFan},
                                         GuardCase{"WideFan", wideFan}),
                         [](const testing::TestParamInfo<GuardCase>& info) { return info.param.label; });

// Entries met twice only through distinct positions are no revisit: a left and a right
// subtree holding equal names leave one key with the values of the entry visited last
// (node, then right subtree, then left subtree).
TEST_F(OpenImageTest, EqualNamesAtDistinctEntriesAreNoRevisit) {
    ImageBytes bytes(0x14000);
    bytes.descriptor(0, 33, 2048);
    bytes.entry(0x10800, 7, 14, 36, 1, kFile, "same");  // left to 28, right to 56
    bytes.entry(0x1081C, 0, 0, 37, 2, kFile, "same");
    bytes.entry(0x10838, 0, 0, 38, 3, kFile, "same");
    XdvdfsImage image;
    ASSERT_TRUE(open(bytes, image));
    const FileTable expected = {{"same", {37 * 2048, 2}}};
    EXPECT_EQ(image.files, expected);
}

}  // namespace
