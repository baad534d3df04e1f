/*
 * Tests OutputFile, the writer for extracted data. Open takes the target path and a mapped image,
 * a closed one here; write reports success per call, and close reports whether everything reached
 * the file. An existing file is truncated, a missing parent folder is not created, and a path with
 * an embedded NUL is refused.
 */
#include "output_file.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_files::Bytes;
using testing_files::loadFile;
using testing_files::saveFile;

// Adds only the temp folder from the base fixture.
class OutputFileTest : public testing_files::TempFolderTest {};

TEST_F(OutputFileTest, ReplacesAnExistingLongerFile) {
    const auto path = root / "out.bin";
    saveFile(path, Bytes(1000, 0x55));
    // A default-constructed, closed image, so open has no mapped file to compare the path against.
    const MemoryMappedFile noImage;
    OutputFile out;
    ASSERT_TRUE(out.open(path, noImage));
    EXPECT_TRUE(out.write("abc", 3));
    EXPECT_TRUE(out.close());
    EXPECT_EQ(loadFile(path), (Bytes{'a', 'b', 'c'}));
}

TEST_F(OutputFileTest, RefusesAFolderAndAMissingParent) {
    const MemoryMappedFile noImage;
    OutputFile intoFolder;
    EXPECT_FALSE(intoFolder.open(root, noImage));
    OutputFile intoMissing;
    EXPECT_FALSE(intoMissing.open(root / "missing" / "out.bin", noImage));
    EXPECT_FALSE(std::filesystem::exists(root / "missing"));
}

TEST_F(OutputFileTest, RefusesANameHoldingNul) {
    const MemoryMappedFile noImage;
    OutputFile out;
    // A name holding NUL is refused rather than cut at the NUL, so no file "a" appears.
    EXPECT_FALSE(out.open(root / std::string("a\0b", 3), noImage));
    EXPECT_FALSE(std::filesystem::exists(root / "a"));
}

#ifndef _WIN32
// A device that refuses every byte: the failure shows and stays.
TEST_F(OutputFileTest, WriteFailureIsReportedAndSticky) {
    // /dev/full rejects every write. After the first failure, even an empty write and close return
    // false.
    const MemoryMappedFile noImage;
    OutputFile out;
    ASSERT_TRUE(out.open("/dev/full", noImage));
    EXPECT_FALSE(out.write("abc", 3));
    EXPECT_FALSE(out.write("", 0));
    EXPECT_FALSE(out.close());
}
#endif

}  // namespace
