// Preloaded into discsift by a black-box case: right after the program maps the file named by
// DISCSIFT_TEST_CUT_IMAGE, the file is cut to nothing, as when another process truncates the
// image while it is being read. Every later read of the mapped view then faults.

#include <cstdlib>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" void* mmap(void* address, size_t length, int protection, int flags, int descriptor,
                      off_t offset) noexcept {
    // Straight to the kernel: looking up the library's own mmap could allocate, and so map.
    void* const mapped = reinterpret_cast<void*>(
        syscall(SYS_mmap, address, length, protection, flags, descriptor, offset));
    const char* const image = std::getenv("DISCSIFT_TEST_CUT_IMAGE");
    struct stat mappedFile {};
    struct stat named {};
    if (mapped != MAP_FAILED && descriptor >= 0 && image != nullptr &&
        fstat(descriptor, &mappedFile) == 0 && stat(image, &named) == 0 &&
        mappedFile.st_dev == named.st_dev && mappedFile.st_ino == named.st_ino) {
        [[maybe_unused]] const int cut = truncate(image, 0);
    }
    return mapped;
}
