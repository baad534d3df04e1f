#include "process.h"

#include <string>

#include <windows.h>

namespace discsift {

std::filesystem::path pathFromArgument(const char* argument) {
    // The MSVC runtime hands main() its arguments in the ANSI code page; decode them back
    // the same way rather than through the library's own narrow conversion.
    const int length = MultiByteToWideChar(CP_ACP, 0, argument, -1, nullptr, 0);
    if (length <= 1) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, argument, -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return std::filesystem::path(wide);
}

void prepareProcess() {}

void setImageFaultStatus(int) {}

}  // namespace discsift
