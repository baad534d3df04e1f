#include "output_file.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// write() moves at most about 2 GiB per call on Linux; stay well below.
constexpr std::uint64_t kChunk = std::uint64_t{1} << 30;

bool holdsNul(const std::filesystem::path& path) {
    return path.native().find('\0') != std::string::npos;
}

// POSIX has no share modes to keep writers off the mapped image, so an output is compared
// with it (same device and inode) before anything of it is truncated.
bool sameFile(int first, int second) {
    struct stat one {};
    struct stat other {};
    if (first < 0 || ::fstat(first, &one) != 0 || ::fstat(second, &other) != 0) {
        return false;
    }
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace

OutputFile::~OutputFile() {
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

bool OutputFile::open(const std::filesystem::path& path, const MemoryMappedFile& image) {
    // A name with a NUL byte would be cut short by the system call and name another file.
    if (holdsNul(path)) {
        return false;
    }
    // No O_TRUNC: the file may be the mapped image, which must be recognised before any
    // byte of it is lost. Comparing on the opened descriptor leaves no window for a swap.
    const int opened = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (opened < 0) {
        return false;
    }
    struct stat info {};
    if (::fstat(opened, &info) != 0 || sameFile(image.nativeHandle(), opened)) {
        ::close(opened);
        return false;
    }
    // Devices such as /dev/full cannot be truncated and need not be. Nor can a new file:
    // ext4 flushes a file on close once it has been truncated, which would stall every
    // extracted file.
    if (S_ISREG(info.st_mode) && info.st_size != 0 && ::ftruncate(opened, 0) != 0) {
        ::close(opened);
        return false;
    }
    descriptor = opened;
    failed = false;
    return true;
}

bool OutputFile::write(const void* data, std::uint64_t count) {
    if (failed || descriptor < 0) {
        failed = true;
        return false;
    }
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        const auto chunk = static_cast<std::size_t>(std::min(count, kChunk));
        const ssize_t written = ::write(descriptor, bytes, chunk);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            failed = true;
            return false;
        }
        bytes += written;
        count -= static_cast<std::uint64_t>(written);
    }
    return true;
}

bool OutputFile::writeFromImage(const MemoryMappedFile& image, std::uint64_t offset,
                                std::uint64_t count) {
    if (failed || descriptor < 0) {
        failed = true;
        return false;
    }
    // The kernel copies page cache to page cache, as cp does: many times faster than
    // write() from the view, which first faults every page of the mapping in. Where the
    // pair does not support it (a device as output, another file system on old kernels)
    // the view is written as it is.
    auto source = static_cast<off_t>(offset);
    while (count > 0) {
        const auto chunk = static_cast<std::size_t>(std::min(count, kChunk));
        const ssize_t copied =
            ::copy_file_range(image.nativeHandle(), &source, descriptor, nullptr, chunk, 0);
        if (copied < 0 && errno == EINTR) {
            continue;
        }
        if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                           errno == EOPNOTSUPP || errno == EBADF)) {
            return write(image.data() + source, count);
        }
        if (copied <= 0) {
            failed = true;
            return false;
        }
        count -= static_cast<std::uint64_t>(copied);
    }
    return true;
}

bool OutputFile::close() {
    if (descriptor < 0) {
        return !failed;
    }
    const int closing = descriptor;
    descriptor = -1;
    if (::close(closing) != 0) {
        failed = true;
    }
    return !failed;
}
