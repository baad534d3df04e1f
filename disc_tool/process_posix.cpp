#include "process.h"

#include <csignal>
#include <string>
#include <string_view>

#include <unistd.h>

namespace discsift {

namespace {

constexpr std::string_view kImageChanged = "image file changed while it was being read\n";

// Read by the handler only; a run sets it before it opens the image and again before the
// command's work.
volatile std::sig_atomic_t imageFaultStatus = 2;

// The image is mapped, not read: when another process shortens the file, touching a page
// past its new end raises SIGBUS. Only async-signal-safe calls from here.
void onImageFault(int) {
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kImageChanged.data(), kImageChanged.size());
    ::_exit(imageFaultStatus);
}

}  // namespace

std::filesystem::path pathFromArgument(const char* argument) {
    return std::filesystem::path(std::string(argument));
}

void prepareProcess() {
    // Writes then fail with EPIPE and EFBIG and take the commands' own failure paths.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    struct sigaction action {};
    action.sa_handler = onImageFault;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
}

void setImageFaultStatus(int status) { imageFaultStatus = status; }

}  // namespace discsift
