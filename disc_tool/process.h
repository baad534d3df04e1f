#pragma once

// What the driver needs of the platform besides its files: how arguments become paths, and
// how the process meets the signals that writing outputs and reading the mapped image raise.

#include <filesystem>

namespace discsift {

// A command-line argument as a file-system path, decoded the way the platform's own runtime
// would decode it.
std::filesystem::path pathFromArgument(const char* argument);

// Once, at the start of the program. On POSIX a write to a closed pipe or past the file-size
// limit then fails with an error that the commands report, instead of ending the process;
// and a read of the mapped image that finds the file cut short by another process ends the
// run with one line on standard error. On Windows writes report errors already and the
// image's share mode keeps writers off it: nothing to do.
void prepareProcess();

// The exit status of a run that finds the image cut short from now on: 2 while the image is
// being opened, 3 during a command.
void setImageFaultStatus(int status);

}  // namespace discsift
