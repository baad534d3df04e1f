/*
 * Checks on POSIX that reading a mapped image after the file was truncated ends the process. The
 * exit status is the one given to setImageFaultStatus, and stderr gets exactly one line.
 */
#include "memory_mapped_file.h"
#include "process.h"
#include "test_files.h"

#include <gtest/gtest.h>

#ifndef _WIN32

#include <cstdint>
#include <cstdlib>

#include <unistd.h>

namespace {

// The mapped image shortened under the run: one line and the status of the stage the run is in.
class ImageFaultTest : public testing_files::TempFolderTest, public testing::WithParamInterface<int> {};

TEST_P(ImageFaultTest, EndsTheRunWithOneLine) {
    const auto path = root / "image.iso";
    testing_files::saveFile(path, testing_files::Bytes(8192, 0x5A));
    const int status = GetParam();
    // EXPECT_EXIT runs the block in a child process. The read at offset 4096 lies past the
    // truncated length of 0, and going through a volatile pointer keeps it from being dropped.
    EXPECT_EXIT(
        {
            discsift::prepareProcess();
            discsift::setImageFaultStatus(status);
            const MemoryMappedFile file(path);
            if (!file.isOpen() || ::truncate(path.c_str(), 0) != 0) {
                // 99 differs from both tested statuses, so a failed open or truncate cannot pass.
                std::_Exit(99);
            }
            const volatile std::uint8_t* bytes = file.data();
            std::_Exit(bytes[4096]);
        },
        testing::ExitedWithCode(status), "^image file changed while it was being read\n$");
}

INSTANTIATE_TEST_SUITE_P(Stages, ImageFaultTest, testing::Values(2, 3));

}  // namespace

#endif
