/*
 * Checks extractOne and extractRange, which copy a named file, or a byte range of it, out of an
 * opened image to an output path. SetUp writes the worked example image into the temp folder and
 * opens it. Expected outputs are sliced from the image at the table's offsets: default.xex at
 * 0x12000 with 1234 bytes, and media/a.bin at 0x12800 with 56 bytes. A failed lookup or an offset
 * past the end returns false and creates nothing. An output path that cannot be opened throws
 * runtime_error.
 */
#include "discsift.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

using discsift::extractOne;
using discsift::extractRange;
using discsift::XdvdfsImage;
using testing_files::Bytes;
using testing_files::loadFile;
using testing_files::saveFile;

// The worked example, opened; expected outputs are cut from the image file's own bytes.
class ExtractTest : public testing_files::TempFolderTest {
protected:
    // The base SetUp runs first so that root exists. ASSERT aborts the test before its body if the
    // image fails to open.
    void SetUp() override {
        TempFolderTest::SetUp();
        imagePath = root / "image.iso";
        imageBytes = testing_files::workedExample().bytes;
        saveFile(imagePath, imageBytes);
        ASSERT_TRUE(discsift::openImage(imagePath, image));
    }

    // Returns a copy of count bytes starting at offset; the caller must keep the range inside
    // imageBytes.
    Bytes imageSlice(std::size_t offset, std::size_t count) const {
        return Bytes(imageBytes.begin() + static_cast<std::ptrdiff_t>(offset),
                     imageBytes.begin() + static_cast<std::ptrdiff_t>(offset + count));
    }

    std::filesystem::path imagePath;
    Bytes imageBytes;
    // The opened image handed to every extraction call in the fixture's tests.
    XdvdfsImage image;
};

TEST_F(ExtractTest, WholeFileIsCopiedByteForByte) {
    const auto output = root / "default.xex";
    ASSERT_TRUE(extractOne(image, "default.xex", output));
    EXPECT_EQ(loadFile(output), imageSlice(0x12000, 1234));
}

// extractOne creates both missing folder levels before writing.
TEST_F(ExtractTest, MissingParentFoldersAreCreated) {
    const auto output = root / "new" / "deeper" / "a.bin";
    ASSERT_TRUE(extractOne(image, "media/a.bin", output));
    EXPECT_EQ(loadFile(output), imageSlice(0x12800, 56));
}

// The output is truncated, so none of the 5000 old bytes remain after the 56 new ones.
TEST_F(ExtractTest, ExistingLongerOutputIsReplaced) {
    const auto output = root / "a.bin";
    saveFile(output, Bytes(5000, 0xAA));
    ASSERT_TRUE(extractOne(image, "media/a.bin", output));
    EXPECT_EQ(loadFile(output), imageSlice(0x12800, 56));
}

// Names must match the table exactly. A leading slash, backslash separators, different case, a
// folder name, a trailing slash or blank, and the empty string all miss, and no parent folder is
// created for a miss.
class NotFoundTest : public ExtractTest, public testing::WithParamInterface<std::string> {};

TEST_P(NotFoundTest, TouchesNothing) {
    const auto output = root / "folder" / "out.bin";
    EXPECT_FALSE(extractOne(image, GetParam(), output));
    EXPECT_FALSE(extractRange(image, GetParam(), 0, 1, output));
    EXPECT_FALSE(std::filesystem::exists(root / "folder"));
}

INSTANTIATE_TEST_SUITE_P(Names, NotFoundTest,
                         testing::Values("/media/a.bin", "media\\a.bin", "MEDIA/A.BIN", "media",
                                         "media/", "media/a.bin ", ""));

struct RangeCase {
    std::uint64_t offset;
    std::uint64_t length;
    std::size_t expectedCount;  // bytes of a.bin from offset
};

class RangeTest : public ExtractTest, public testing::WithParamInterface<RangeCase> {};

// The written count is min(length, 56 - offset): offset 16 with length 1000 writes 40 bytes. An
// offset equal to the size, 56, is accepted and writes an empty file.
TEST_P(RangeTest, WritesTheRangeCutAtTheFilesEnd) {
    const auto [offset, length, expectedCount] = GetParam();
    const auto output = root / "range.bin";
    ASSERT_TRUE(extractRange(image, "media/a.bin", offset, length, output));
    EXPECT_EQ(loadFile(output), imageSlice(0x12800 + static_cast<std::size_t>(offset), expectedCount));
}

// Maximum length, meaning "to the end". The cases show offset plus kAll does not wrap around.
constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(Ranges, RangeTest,
                         testing::Values(RangeCase{0, 56, 56}, RangeCase{0, kAll, 56},
                                         RangeCase{16, 5, 5}, RangeCase{16, 1000, 40},
                                         RangeCase{55, 1, 1}, RangeCase{56, 10, 0},
                                         RangeCase{0, 0, 0}, RangeCase{56, kAll, 0}));

// Offsets past the size (57, or kAll) fail before any folder is created.
TEST_F(ExtractTest, RangeOffsetPastTheEndTouchesNothing) {
    const auto output = root / "folder" / "range.bin";
    EXPECT_FALSE(extractRange(image, "media/a.bin", 57, 1, output));
    EXPECT_FALSE(extractRange(image, "media/a.bin", kAll, 1, output));
    EXPECT_FALSE(std::filesystem::exists(root / "folder"));
}

// Passes only if the call throws runtime_error with exactly this message. A normal return fails
// the test.
void expectOpenFailure(const std::function<void()>& extract) {
    try {
        extract();
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "failed to open extraction output");
    }
}

// The output path is the temp folder itself.
TEST_F(ExtractTest, OutputThatIsAFolderThrows) {
    expectOpenFailure([&] { extractOne(image, "default.xex", root); });
    expectOpenFailure([&] { extractRange(image, "default.xex", 0, 1, root); });
}

// The output's parent path is a regular file.
TEST_F(ExtractTest, OutputBelowAFileThrows) {
    saveFile(root / "plain", Bytes{1});
    expectOpenFailure([&] { extractOne(image, "default.xex", root / "plain" / "out.bin"); });
}

// Targeting the image's own path is refused, and the image bytes stay as written.
TEST_F(ExtractTest, TheImageItselfIsRefusedAndUnchanged) {
    expectOpenFailure([&] { extractOne(image, "default.xex", imagePath); });
    expectOpenFailure([&] { extractRange(image, "media/a.bin", 0, 1, imagePath); });
    EXPECT_EQ(loadFile(imagePath), imageBytes);
}

}  // namespace
