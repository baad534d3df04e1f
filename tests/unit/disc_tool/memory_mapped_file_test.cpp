/*
 * Tests MemoryMappedFile, which exposes a file's bytes through data and size, together with
 * OutputFile, which refuses to open a path while that file is held. A failed open prints one line
 * to stderr naming the failing system call and leaves the object closed: not open, size 0, null
 * data. Move construction hands the view to the new object, and close can be repeated.
 * heldAgainstWriting is the probe for whether the file is still held.
 */
#include "memory_mapped_file.h"
#include "output_file.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace {

using testing_files::Bytes;
using testing_files::loadFile;
using testing_files::saveFile;

#ifdef _WIN32
// The expected stderr lines differ per platform because different system calls fail. A missing
// file fails at the open step, an empty file at the mapping step.
const std::string kMissingFileLine = "CreateFileW failed with error 2.\n";
const std::string kEmptyFileLine = "CreateFileMappingW failed with error 1006.\n";
#else
const std::string kMissingFileLine = "open failed with error 2.\n";
const std::string kEmptyFileLine = "mmap failed with error 22.\n";
#endif

class MemoryMappedFileTest : public testing_files::TempFolderTest {
protected:
    // A file whose byte i is not simply i, so an offset mistake shows.
    std::filesystem::path sampleFile(std::size_t size) {
        // For example, byte 1 is 31 while byte 256 is (7936 ^ 1) cut to 8 bits, which is 1, so a
        // shifted read gives different bytes.
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 8));
        }
        const auto path = root / "sample.bin";
        saveFile(path, bytes);
        return path;
    }

    // Whether the mapped file is still held: while it is, it cannot be opened for writing.
    bool heldAgainstWriting(const std::filesystem::path& path, const MemoryMappedFile& image) {
        OutputFile out;
        return !out.open(path, image);
    }
};

// The three observable marks of a closed object.
void expectClosed(const MemoryMappedFile& file) {
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.size(), 0u);
    EXPECT_EQ(file.data(), nullptr);
}

TEST_F(MemoryMappedFileTest, FreshObjectIsClosed) {
    const MemoryMappedFile file;
    expectClosed(file);
}

TEST_F(MemoryMappedFileTest, MissingFileFailsWithOneLineAndStaysClosed) {
    MemoryMappedFile file;
    testing::internal::CaptureStderr();
    const bool opened = file.open(root / "missing.iso");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kMissingFileLine);
    EXPECT_FALSE(opened);
    expectClosed(file);
}

// An empty file opens but fails to map. Afterwards it can be opened for writing again, so the
// handle taken before the failure was released.
TEST_F(MemoryMappedFileTest, EmptyFileFailsAtTheMappingStepAndIsReleased) {
    const auto path = root / "empty.iso";
    saveFile(path, {});
    MemoryMappedFile file;
    testing::internal::CaptureStderr();
    const bool opened = file.open(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kEmptyFileLine);
    EXPECT_FALSE(opened);
    expectClosed(file);
    EXPECT_FALSE(heldAgainstWriting(path, file));
}

TEST_F(MemoryMappedFileTest, ReadableFileIsMappedByteForByte) {
    const auto path = sampleFile(70000);
    const MemoryMappedFile file(path);
    ASSERT_TRUE(file.isOpen());
    ASSERT_EQ(file.size(), 70000u);
    // Compares the mapped bytes against a separate read of the file.
    const Bytes expected = loadFile(path);
    EXPECT_EQ(Bytes(file.data(), file.data() + file.size()), expected);
}

TEST_F(MemoryMappedFileTest, MoveConstructionTransfersTheView) {
    const auto path = sampleFile(5000);
    const Bytes expected = loadFile(path);
    auto source = std::make_unique<MemoryMappedFile>(path);
    ASSERT_TRUE(source->isOpen());
    const std::uint8_t* view = source->data();

    // After the move the source reports closed. Destroying it must leave the moved object with the
    // same pointer, and the file still held.
    const MemoryMappedFile moved(std::move(*source));
    expectClosed(*source);
    source.reset();  // destroying the source must not release the moved view

    ASSERT_TRUE(moved.isOpen());
    EXPECT_EQ(moved.data(), view);
    EXPECT_EQ(moved.size(), 5000u);
    EXPECT_EQ(Bytes(moved.data(), moved.data() + moved.size()), expected);
    EXPECT_TRUE(heldAgainstWriting(path, moved));
}

TEST_F(MemoryMappedFileTest, CloseReleasesOnceAndAgainDoesNothing) {
    const auto path = sampleFile(100);
    MemoryMappedFile file(path);
    ASSERT_TRUE(file.isOpen());
    EXPECT_TRUE(heldAgainstWriting(path, file));
    // The refused OutputFile did not truncate the mapped file.
    EXPECT_EQ(loadFile(path).size(), 100u);  // the refused opener left the file whole

    file.close();
    expectClosed(file);
    EXPECT_FALSE(heldAgainstWriting(path, file));
    // A second close is a no-op and still leaves the object closed.
    file.close();
    expectClosed(file);
}

// Only the single line from the failed open appears; destruction prints nothing more.
TEST_F(MemoryMappedFileTest, DestructorAfterFailedOpenReleasesNothing) {
    testing::internal::CaptureStderr();
    {
        const MemoryMappedFile file(root / "missing.iso");
        EXPECT_FALSE(file.isOpen());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kMissingFileLine);
}

}  // namespace
