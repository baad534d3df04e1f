// What the GUI tests and the stand-in interpreter agree on: where the stand-in leaves its
// record, what the record holds, the numbered lines it writes in bulk and the clock of its
// time marks.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include <windows.h>

namespace standin {

// Beside the script, in the builder folder: <builder>\standin-record.txt.
inline constexpr wchar_t kRecordName[] = L"standin-record.txt";

// Record lines, UTF-8, "key=value", one each and in this order; the command line goes last
// since it is the only value that can hold any character.
inline constexpr char kPidKey[] = "pid";
inline constexpr char kCwdKey[] = "cwd";
inline constexpr char kStdinKey[] = "stdin_eof";    // "yes" or "no"
inline constexpr char kConsoleKey[] = "console";    // "none" or "present"
inline constexpr char kCommandLineKey[] = "cmdline";

// Bulk lines have one fixed length, LF included, so the writer and the reader agree on how
// many lines a number of bytes is, and each carries its number so a gap can be seen.
inline constexpr std::size_t kBulkLineBytes = 100;

// The bulk line numbered `n` with the given prefix, without its LF.
inline std::string BulkLine(std::string_view prefix, unsigned long n) {
    char number[16];
    std::snprintf(number, sizeof number, " %09lu ", n);
    std::string line(prefix);
    line += number;
    line.resize(kBulkLineBytes - 1, '.');
    return line;
}

// The clock of the "mark" command, read by both sides: the system time in 100 ns units since
// 1601, as precise as the system keeps it.
inline ULONGLONG Now100ns() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

inline std::string ToUtf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

inline std::wstring FromUtf8(std::string_view text) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

}  // namespace standin
