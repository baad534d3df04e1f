/*
 * Drives a builder program's window from tests. StartBuilder launches the executable from its
 * package folder and polls until its process shows a visible top-level window of the builder's
 * class. The other helpers send or post messages to that window and its controls, read text, and
 * find, read and dismiss the dialog-class windows the process shows. Every synchronous message
 * goes through Send, which throws when a window does not answer within a minute, so a hung builder
 * fails a test instead of stalling it.
 */
#include "builder_session.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace gui {

namespace {

constexpr DWORD kSendTimeoutMs = 60000;

// Carries the pid and class into EnumWindows through its LPARAM, and carries the first match back
// out.
struct Search {
    DWORD pid;
    const wchar_t* class_name;
    HWND found;
};

// Returning FALSE stops the enumeration at the first visible window of that process whose class
// matches, ignoring case.
BOOL CALLBACK MatchTopLevel(HWND window, LPARAM lparam) {
    auto* search = reinterpret_cast<Search*>(lparam);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != search->pid || !IsWindowVisible(window)) return TRUE;
    if (!SameText(ClassName(window), search->class_name)) return TRUE;
    search->found = window;
    return FALSE;
}

// Gives nullptr when no window matches; EnumWindows' own result is not checked, since it is also
// FALSE when the callback stops it.
HWND FindTopLevel(DWORD pid, const wchar_t* class_name) {
    Search search{pid, class_name, nullptr};
    EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// EnumChildWindows visits every descendant, not only direct children; ReadMessageBox filters by
// parent afterwards.
BOOL CALLBACK CollectChild(HWND window, LPARAM lparam) {
    reinterpret_cast<std::vector<HWND>*>(lparam)->push_back(window);
    return TRUE;
}

}  // namespace

// A zero-length wait that times out means the process is still running; only then is it
// terminated.
Builder::~Builder() {
    if (process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT)
        TerminateProcess(process.get(), 0xDEAD);
}

std::unique_ptr<Builder> StartBuilder(const std::wstring& package) {
    const std::wstring exe = package + L"\\" + kBuilderExeName;
    // CreateProcessW may write into the command-line buffer, so it is a mutable string holding the
    // quoted path.
    std::wstring command = L"\"" + exe + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        package.c_str(), &startup, &info))
        throw std::runtime_error("cannot start the builder: Windows error " +
                                 std::to_string(GetLastError()));
    // Only the process handle is kept, owned by builder->process.
    CloseHandle(info.hThread);
    auto builder = std::make_unique<Builder>();
    builder->process.reset(info.hProcess);
    builder->pid = info.dwProcessId;
    // The result is ignored; the window search that follows decides whether the start succeeded.
    WaitForInputIdle(info.hProcess, kStateTimeoutMs);
    const bool shown = WaitUntil([&] {
        builder->window = FindTopLevel(builder->pid, kBuilderClass);
        return builder->window != nullptr;
    });
    if (!shown) throw std::runtime_error("the builder's window did not show");
    // Let it finish its first paint before anyone looks at its pixels.
    Send(builder->window, WM_NULL);
    Sleep(300);
    return builder;
}

HWND Control(const Builder& builder, int id) { return GetDlgItem(builder.window, id); }

LRESULT Send(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, message, wparam, lparam, SMTO_NORMAL, kSendTimeoutMs,
                             &result))
        throw std::runtime_error("window " + std::to_string(reinterpret_cast<std::uintptr_t>(window)) +
                                 " did not answer message " + std::to_string(message));
    return static_cast<LRESULT>(result);
}

void Post(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (!PostMessageW(window, message, wparam, lparam))
        throw std::runtime_error("cannot post message " + std::to_string(message));
}

std::wstring Text(HWND window) {
    const auto length = static_cast<std::size_t>(Send(window, WM_GETTEXTLENGTH));
    std::wstring text(length + 1, L'\0');
    const auto copied = static_cast<std::size_t>(
        Send(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data())));
    // WM_GETTEXT's count excludes the terminating NUL, for which the extra character makes room;
    // min() keeps the length right if the text changed between the two messages.
    text.resize(std::min(copied, length));
    return text;
}

void SetText(HWND window, const std::wstring& text) {
    Send(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

std::wstring ClassName(HWND window) {
    wchar_t name[256] = {};
    // A failed call returns 0 and gives an empty name.
    const int n = GetClassNameW(window, name, 256);
    return std::wstring(name, n > 0 ? static_cast<std::size_t>(n) : 0);
}

bool SameText(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The condition is checked at least once, even with a zero timeout, then polled every 15 ms until
// the deadline has passed.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeout_ms) {
    const ULONGLONG give_up = GetTickCount64() + timeout_ms;
    for (;;) {
        if (condition()) return true;
        if (GetTickCount64() > give_up) return false;
        Sleep(15);
    }
}

// "#32770" is the system dialog class, so any dialog of the process matches, not only message
// boxes.
HWND FindMessageBox(DWORD pid) { return FindTopLevel(pid, L"#32770"); }

HWND WaitForMessageBox(DWORD pid, DWORD timeout_ms) {
    HWND box = nullptr;
    // Gives nullptr when no box appears before the timeout.
    WaitUntil([&] { return (box = FindMessageBox(pid)) != nullptr; }, timeout_ms);
    return box;
}

MessageBoxView ReadMessageBox(HWND box) {
    MessageBoxView view;
    view.caption = Text(box);
    std::vector<HWND> children;
    EnumChildWindows(box, CollectChild, reinterpret_cast<LPARAM>(&children));
    for (HWND child : children) {
        if (GetParent(child) != box || !IsWindowVisible(child)) continue;
        const auto style = static_cast<DWORD>(GetWindowLongPtrW(child, GWL_STYLE));
        if (SameText(ClassName(child), L"Button")) {
            // Every visible button is listed, in enumeration order.
            view.buttons.push_back(GetDlgCtrlID(child));
            // The default button is the one drawn as such, the one Enter presses.
            if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) view.default_button = GetDlgCtrlID(child);
        } else if (SameText(ClassName(child), L"Static")) {
            // The first visible non-icon static control supplies the box's text.
            if ((style & SS_TYPEMASK) == SS_ICON) view.icon = child;
            else if (view.text.empty()) view.text = Text(child);
        }
    }
    return view;
}

void PressButton(HWND box, int id) {
    HWND button = GetDlgItem(box, id);
    if (button == nullptr)
        throw std::runtime_error("the message box has no button " + std::to_string(id));
    // BM_CLICK is posted, so this call does not wait on whatever the click runs; the loop then
    // waits for the box to be destroyed or hidden.
    Post(button, BM_CLICK);
    if (!WaitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); }))
        throw std::runtime_error("the message box did not close");
}

bool WaitForExit(HANDLE process, DWORD timeout_ms, DWORD& exit_code) {
    // Gives false on a timeout or a failed wait, and leaves exit_code untouched.
    if (WaitForSingleObject(process, timeout_ms) != WAIT_OBJECT_0) return false;
    exit_code = 0;
    // If GetExitCodeProcess fails, exit_code stays 0.
    GetExitCodeProcess(process, &exit_code);
    return true;
}

}  // namespace gui
