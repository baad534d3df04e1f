// Stands in for the package's python.exe in the GUI tests. It records how the builder started
// it, then plays the scenario that the test wrote into the script file its command line names.
//
// Script lines (UTF-8), one command each:
//   out TEXT        TEXT and LF on standard output       err TEXT   the same on standard error
//   crlf TEXT       TEXT and CR LF on standard output    part TEXT  TEXT alone, no line end
//   hex HEX...      raw bytes, two hex digits each       sleep MS   pause
//   bulk N PREFIX   N numbered lines, as fast as the pipe takes them
//   wait PATH       until PATH exists                    touch PATH create PATH
//   mark PATH       write the current time (100 ns units since 1601) into PATH
//   spawn GO        start a copy that holds our output, waits for GO, then writes a line
//   exit CODE       end with CODE (decimal or 0x hex); the end of the script is exit 0
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "standin_protocol.h"
#include "win_files.h"

namespace {

using standin::FromUtf8;
using standin::ToUtf8;

using winfiles::Exists;
using winfiles::ReadWholeFile;
using winfiles::UniqueHandle;
using winfiles::WriteAll;
using winfiles::WriteWholeFile;

// A script that waits for a signal never outlives a broken test for long.
constexpr DWORD kLongestWaitMs = 120000;
constexpr UINT kGaveUpExitCode = 99;

std::wstring ParentOf(const std::wstring& path) {
    const auto cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? L"." : path.substr(0, cut);
}

std::wstring OwnPath() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path;
}

void WaitFor(const std::wstring& path) {
    const ULONGLONG give_up = GetTickCount64() + kLongestWaitMs;
    while (!Exists(path)) {
        if (GetTickCount64() > give_up) ExitProcess(kGaveUpExitCode);
        Sleep(10);
    }
}

DWORD WINAPI ReadOneByte(void* result) {
    char byte = 0;
    DWORD n = 0;
    const BOOL ok = ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &n, nullptr);
    *static_cast<bool*>(result) = !ok || n == 0;
    return 0;
}

// A read from standard input must end at once with nothing; a read that blocks means the
// input is something else, so it runs on a thread we stop waiting for.
bool StdinAtEndAtOnce() {
    static bool at_end = false;
    UniqueHandle thread(CreateThread(nullptr, 0, ReadOneByte, &at_end, 0, nullptr));
    if (!thread) return false;
    return WaitForSingleObject(thread.get(), 2000) == WAIT_OBJECT_0 && at_end;
}

void WriteRecord(const std::wstring& builder_folder) {
    std::wstring cwd(32768, L'\0');
    cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
    std::string record;
    record += std::string(standin::kPidKey) + "=" + std::to_string(GetCurrentProcessId()) + "\n";
    record += std::string(standin::kCwdKey) + "=" + ToUtf8(cwd) + "\n";
    record += std::string(standin::kStdinKey) + "=" + (StdinAtEndAtOnce() ? "yes" : "no") + "\n";
    record += std::string(standin::kConsoleKey) + "=" +
              (GetConsoleWindow() != nullptr ? "present" : "none") + "\n";
    record += std::string(standin::kCommandLineKey) + "=" + ToUtf8(GetCommandLineW()) + "\n";
    // Written aside and renamed, so the test never reads half a record.
    const std::wstring final_path = builder_folder + L"\\" + standin::kRecordName;
    const std::wstring temp_path = final_path + L".part";
    if (WriteWholeFile(temp_path, record))
        MoveFileExW(temp_path.c_str(), final_path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::string HexBytes(std::string_view hex) {
    std::string bytes;
    std::string digits;
    for (char c : hex) {
        if (c == ' ') continue;
        digits += c;
        if (digits.size() == 2) {
            bytes += static_cast<char>(std::strtoul(digits.c_str(), nullptr, 16));
            digits.clear();
        }
    }
    return bytes;
}

void WriteBulk(HANDLE out, unsigned long count, std::string_view prefix) {
    std::string batch;
    for (unsigned long n = 0; n < count; ++n) {
        batch += standin::BulkLine(prefix, n);
        batch += '\n';
        if (batch.size() >= 65536) {
            WriteAll(out, batch);
            batch.clear();
        }
    }
    WriteAll(out, batch);
}

void Spawn(const std::wstring& go_file) {
    const std::wstring self = OwnPath();
    std::wstring command = L"\"" + self + L"\" --linger \"" + go_file + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                       nullptr, nullptr, &startup, &info)) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
}

// The copy started by `spawn`: it holds the write end of the builder's pipe past our end.
int Linger(const std::wstring& go_file) {
    WaitFor(go_file);
    WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), "A late line from a lingering process\n");
    WriteWholeFile(go_file + L".done", "");
    return 0;
}

void Play(const std::string& script) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    std::string_view rest = script;
    while (!rest.empty()) {
        const auto eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto space = line.find(' ');
        const std::string_view command = line.substr(0, space);
        const std::string_view arg =
            space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
        const std::string arg_text(arg);

        if (command == "out") WriteAll(out, arg_text + "\n");
        else if (command == "err") WriteAll(err, arg_text + "\n");
        else if (command == "crlf") WriteAll(out, arg_text + "\r\n");
        else if (command == "part") WriteAll(out, arg);
        else if (command == "hex") WriteAll(out, HexBytes(arg));
        else if (command == "sleep") Sleep(std::strtoul(arg_text.c_str(), nullptr, 10));
        else if (command == "wait") WaitFor(FromUtf8(arg));
        else if (command == "touch") WriteWholeFile(FromUtf8(arg), "");
        else if (command == "mark") WriteWholeFile(FromUtf8(arg), std::to_string(standin::Now100ns()));
        else if (command == "bulk") {
            const auto gap = arg.find(' ');
            WriteBulk(out, std::strtoul(arg_text.c_str(), nullptr, 10),
                      gap == std::string_view::npos ? "" : arg.substr(gap + 1));
        } else if (command == "spawn") {
            Spawn(FromUtf8(arg));
        } else if (command == "exit") {
            ExitProcess(static_cast<UINT>(std::strtoul(arg_text.c_str(), nullptr, 0)));
        }
    }
}

}  // namespace

int wmain() {
    int argc = 0;
    std::unique_ptr<LPWSTR, decltype(&LocalFree)> argv_owner(
        CommandLineToArgvW(GetCommandLineW(), &argc), &LocalFree);
    LPWSTR* argv = argv_owner.get();
    if (argv == nullptr) return 2;
    if (argc == 3 && std::wstring_view(argv[1]) == L"--linger") return Linger(argv[2]);

    // <builder>\python\python.exe: the record goes into <builder>, whatever we were told.
    WriteRecord(ParentOf(ParentOf(OwnPath())));

    // The script is the first argument after the interpreter's own options.
    std::wstring script_path;
    for (int i = 1; i < argc; ++i) {
        const std::wstring_view arg(argv[i]);
        if (arg == L"-X") {
            ++i;
            continue;
        }
        if (!arg.starts_with(L"-")) {
            script_path = arg;
            break;
        }
    }
    Play(ReadWholeFile(script_path));
    ExitProcess(0);
}
