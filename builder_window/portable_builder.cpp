// Dunmarrow Builder: the window that collects an ISO, an output folder and the renderers, runs
// the package's build script as a hidden child process, shows its output and reports the
// outcome from its exit code.
#ifndef UNICODE
#define UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "build_logic.h"

namespace {

// The title also captions every message box.
constexpr wchar_t kWindowTitle[] = L"Dunmarrow Builder 0.9.4";
constexpr wchar_t kWindowClassName[] = L"DunmarrowPortableBuilderWindow";
constexpr wchar_t kMsgStillRunning[] = L"A build is still running. Close the builder and stop it?";
using builder::kLogTextLimit;

constexpr wchar_t kMsgChooseIso[] = L"Choose your Dunmarrow ISO file first.";
constexpr wchar_t kMsgIsoIsFolder[] = L"Select an ISO file, not a folder.";
constexpr wchar_t kMsgChooseOutput[] = L"Choose a folder for the built game first.";
constexpr wchar_t kMsgSelectRenderer[] = L"Select at least one renderer to build.";
constexpr wchar_t kMsgPipeFailed[] = L"Could not start the build log.";
constexpr wchar_t kMsgStdinFailed[] = L"Could not prepare the build process.";
constexpr wchar_t kMsgStartFailed[] = L"Could not start the build. Windows error ";
constexpr wchar_t kMsgBuildStarted[] = L"Build started. The first build can take several minutes.";
constexpr wchar_t kMsgBuildFinished[] = L"Build finished. Open the selected output folder to play.";
constexpr wchar_t kMsgBuildFailed[] = L"Build failed. The full details are in builder\\build.log.";

// Control ids come back in WM_COMMAND and WM_DRAWITEM to tell controls apart; static labels all
// use 0, since none is looked up.
constexpr int kIsoEditId = 1001;
constexpr int kIsoBrowseId = 1002;
constexpr int kOutputEditId = 1003;
constexpr int kOutputBrowseId = 1004;
constexpr int kD3d12CheckId = 1005;
constexpr int kVulkanFsiCheckId = 1006;
constexpr int kVulkanFboCheckId = 1007;
constexpr int kBuildButtonId = 1008;
constexpr int kActivityId = 1009;
constexpr int kProgressId = 1010;
constexpr int kLogId = 1011;

// The timer animates the activity dots and polls the pipe and the process every 150 ms while a
// build runs.
constexpr UINT_PTR kBuildTimerId = 1;
constexpr UINT kBuildTimerIntervalMs = 150;

// ReadFile is never asked for more than this or than what PeekNamedPipe reports, so a read does
// not block.
constexpr DWORD kReadChunkSize = 4096;
// One tick stops draining after this much, so a flood of output cannot freeze the window;
// the rest waits in the pipe for the next tick. Showing the text is what costs: a large log
// view takes about a millisecond per thousand characters inserted (under Wine), so a tick
// that shows 128 KiB stays near 200 ms.
constexpr std::size_t kDrainByteBudget = std::size_t{128} << 10;
// In the WithinBudget drain, a tick stops at whichever budget runs out first; once the script has
// ended, neither applies.
constexpr std::chrono::milliseconds kDrainTimeBudget{50};

// Pairs of description and pattern, each NUL-terminated; the literal's own terminator supplies the
// final double NUL the dialog needs.
constexpr wchar_t kIsoFilter[] = L"Xbox 360 ISO images (*.iso)\0*.iso\0All files (*.*)\0*.*\0";
// SHGetPathFromIDListW writes into a buffer of MAX_PATH characters, so both dialogs use that size.
constexpr DWORD kPathBufferSize = MAX_PATH;
constexpr DWORD kModulePathBufferSize = 0x8000;

// Owns one kernel handle and closes it on reset or destruction; null means empty.
// INVALID_HANDLE_VALUE is not treated as empty, so callers check for it before wrapping.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    // Moves transfer ownership and leave the source empty, so each handle is closed once.
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset(HANDLE handle = nullptr) {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
        }
        handle_ = handle;
    }
    // Hands the handle out without closing it; the caller then owns it.
    [[nodiscard]] HANDLE release() { return std::exchange(handle_, nullptr); }

private:
    HANDLE handle_ = nullptr;
};

// Frees the item list that SHBrowseForFolderW returns.
struct CoTaskMemDeleter {
    void operator()(void* memory) const { CoTaskMemFree(memory); }
};

// Deletes a brush made in PaintActivity once it is no longer selected into the device context.
struct GdiObjectDeleter {
    void operator()(std::remove_pointer_t<HBRUSH>* object) const { DeleteObject(object); }
};
using UniqueBrush = std::unique_ptr<std::remove_pointer_t<HBRUSH>, GdiObjectDeleter>;

// The folder dialog needs a single-threaded COM apartment on the window thread.
class ComApartment {
public:
    // S_FALSE, for an apartment already initialised, also counts as success and likewise needs
    // CoUninitialize to balance it.
    ComApartment() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (initialised_) {
            CoUninitialize();
        }
    }

private:
    bool initialised_;
};

// Control handles, set in CreateControls after g_window is stored in WM_CREATE.
HWND g_window = nullptr;
HWND g_iso_edit = nullptr;
HWND g_output_edit = nullptr;
HWND g_d3d12_check = nullptr;
HWND g_vulkan_fsi_check = nullptr;
HWND g_vulkan_fbo_check = nullptr;
HWND g_build_button = nullptr;
HWND g_activity = nullptr;
HWND g_progress = nullptr;
HWND g_log = nullptr;
// g_building is true from a successful StartBuild until EndBuild; g_build_finished becomes true
// only when the script exited with 0, and then blocks any further build.
bool g_building = false;
bool g_build_finished = false;
// Owned for the length of a build and closed in EndBuild or WM_DESTROY.
UniqueHandle g_process;
UniqueHandle g_pipe_read;
// Index of the head activity dot, cycled through 0..7 by the timer.
std::int32_t g_activity_frame = 0;
// Holds the bytes received after the last line feed.
builder::OutputPipeline g_pending_output;

// --- Controls -------------------------------------------------------------------------------

std::wstring ReadText(HWND control) {
    const int length = GetWindowTextLengthW(control);
    const std::size_t size = static_cast<std::size_t>(std::max(length, 0));
    // One extra unit holds the terminator GetWindowTextW writes; resize then drops it.
    std::wstring text(size + 1, L'\0');
    if (size != 0) {
        GetWindowTextW(control, text.data(), length + 1);
    }
    text.resize(size);
    return text;
}

// The browse buttons have no global handle, so they are found by id; the log view and progress bar
// stay enabled.
void SetBuildControlsEnabled(bool enable) {
    const BOOL state = enable ? TRUE : FALSE;
    EnableWindow(g_iso_edit, state);
    EnableWindow(GetDlgItem(g_window, kIsoBrowseId), state);
    EnableWindow(g_output_edit, state);
    EnableWindow(GetDlgItem(g_window, kOutputBrowseId), state);
    EnableWindow(g_d3d12_check, state);
    EnableWindow(g_vulkan_fsi_check, state);
    EnableWindow(g_vulkan_fbo_check, state);
    EnableWindow(g_build_button, state);
}

// Appends the lines in one edit of the log view: every edit costs about as much as a whole
// line. Near the text limit the oldest lines make room, so the newest always show.
void AppendLogLines(const std::vector<std::wstring>& lines) {
    if (lines.empty()) {
        return;
    }
    // The text is read only when trimming is needed, since reading a near-limit log copies up to
    // kLogTextLimit characters; otherwise PlanLogAppend gets an empty text, which is enough
    // because it then removes nothing.
    const auto length = static_cast<std::size_t>(std::max(GetWindowTextLengthW(g_log), 0));
    const bool trim = builder::LogTrimNeeded(length, lines, kLogTextLimit);
    const builder::LogEdit edit =
        builder::PlanLogAppend(trim ? ReadText(g_log) : std::wstring(), lines, kLogTextLimit);
    if (edit.removeCount > 0) {
        // Replacing the selection [0, removeCount) with an empty string removes the oldest
        // characters in one edit.
        SendMessageW(g_log, EM_SETSEL, 0, static_cast<LPARAM>(edit.removeCount));
        SendMessageW(g_log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    }
    // The end is read after the removal, which shifts it by removeCount; an empty selection there
    // places the caret for the append.
    const int end = GetWindowTextLengthW(g_log);
    SendMessageW(g_log, EM_SETSEL, static_cast<WPARAM>(end), end);
    SendMessageW(g_log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(edit.appendText.c_str()));
    // Scrolls the log so the newest line is visible.
    SendMessageW(g_log, EM_SCROLLCARET, 0, 0);
}

void AppendLog(const std::wstring& line) { AppendLogLines({line}); }

void ShowError(const wchar_t* message) {
    MessageBoxW(g_window, message, kWindowTitle, MB_OK | MB_ICONERROR);
}

HWND CreateControl(const wchar_t* className, const wchar_t* text, DWORD style, int x, int y,
                   int width, int height, int id) {
    // For a child window the menu argument carries the control id, hence the cast of id to HMENU.
    HWND control = CreateWindowExW(0, className, text, style, x, y, width, height, g_window,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   GetModuleHandleW(nullptr), nullptr);
    // Without WM_SETFONT controls draw in the system font; TRUE redraws at once.
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 TRUE);
    return control;
}

void CreateControls() {
    constexpr DWORD kPlain = WS_CHILD | WS_VISIBLE;
    constexpr DWORD kPathEdit = WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL;
    constexpr DWORD kCheckBox = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
    constexpr DWORD kDefaultButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
    constexpr DWORD kOwnerDrawn = WS_CHILD | WS_VISIBLE | SS_OWNERDRAW;
    constexpr DWORD kLogView = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | ES_READONLY |
                               ES_AUTOVSCROLL | ES_MULTILINE;

    CreateControl(L"STATIC", L"Build a Windows game package from your own Xbox 360 ISO.", kPlain,
                  18, 16, 510, 22, 0);
    CreateControl(L"STATIC", L"ISO file:", kPlain, 18, 50, 90, 22, 0);
    g_iso_edit = CreateControl(L"EDIT", L"", kPathEdit, 18, 74, 410, 25, kIsoEditId);
    CreateControl(L"BUTTON", L"Browse...", kPlain, 438, 73, 90, 27, kIsoBrowseId);
    CreateControl(L"STATIC", L"Example: Dunmarrow (Europe) (En,Ja,Fr,De,Es,It,Ko,Ru).iso", kPlain,
                  18, 103, 515, 22, 0);
    CreateControl(L"STATIC", L"Output folder:", kPlain, 18, 140, 110, 22, 0);
    g_output_edit = CreateControl(L"EDIT", L"", kPathEdit, 18, 164, 410, 25, kOutputEditId);
    CreateControl(L"BUTTON", L"Browse...", kPlain, 438, 163, 90, 27, kOutputBrowseId);
    CreateControl(L"STATIC", L"Build versions:", kPlain, 18, 207, 150, 22, 0);
    g_d3d12_check = CreateControl(L"BUTTON", L"D3D12 ROV (widest compatibility)", kCheckBox, 22,
                                  232, 450, 24, kD3d12CheckId);
    // D3D12 starts checked, so the default build needs no change to the renderer choice.
    SendMessageW(g_d3d12_check, BM_SETCHECK, BST_CHECKED, 0);
    g_vulkan_fsi_check =
        CreateControl(L"BUTTON", L"Vulkan FSI (requires fragment shader interlock)", kCheckBox,
                      22, 260, 480, 24, kVulkanFsiCheckId);
    g_vulkan_fbo_check = CreateControl(L"BUTTON", L"Vulkan FBO (experimental)", kCheckBox, 22,
                                       288, 450, 24, kVulkanFboCheckId);
    g_build_button =
        CreateControl(L"BUTTON", L"Build", kDefaultButton, 18, 328, 110, 32, kBuildButtonId);
    g_activity = CreateControl(L"STATIC", L"", kOwnerDrawn, 136, 333, 24, 24, kActivityId);
    g_progress = CreateControl(PROGRESS_CLASSW, L"", kPlain, 172, 333, 356, 24, kProgressId);
    // The range 0..100 matches the clamp AppendUtf8Line applies to progress values.
    SendMessageW(g_progress, PBM_SETRANGE32, 0, 100);
    g_log = CreateControl(L"EDIT", L"", kLogView, 18, 374, 510, 145, kLogId);
    // The control's own cap equals the limit PlanLogAppend plans against, so a planned edit is not
    // cut short by the control.
    SendMessageW(g_log, EM_LIMITTEXT, kLogTextLimit, 0);
}

// --- Activity indicator ---------------------------------------------------------------------

LRESULT PaintActivity(const DRAWITEMSTRUCT& item) {
    // The background is always filled, so when no build runs the dots vanish on the next repaint.
    FillRect(item.hDC, &item.rcItem, GetSysColorBrush(COLOR_BTNFACE));
    if (!g_building) {
        return TRUE;
    }
    const LONG cx = (item.rcItem.left + item.rcItem.right) / 2;
    const LONG cy = (item.rcItem.top + item.rcItem.bottom) / 2;
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    for (std::int32_t i = 0; i < 8; ++i) {
        // Each dot gets its own brush; it is deselected below before the UniqueBrush is destroyed
        // at the end of the iteration, as a brush still selected into a DC must not be deleted.
        const UniqueBrush brush(
            CreateSolidBrush(builder::DotColour(i, g_activity_frame, highlight, face)));
        const HGDIOBJ oldBrush = SelectObject(item.hDC, brush.get());
        const HGDIOBJ oldPen = SelectObject(item.hDC, GetStockObject(NULL_PEN));
        const auto [dx, dy] = builder::kActivityDotOffsets[static_cast<std::size_t>(i)];
        // A 5-pixel dot around the offset, right and bottom edges exclusive; in the 24x24 control
        // the centre is 12, so the dot at dx 8 covers 18..22 and the one at dx -8 covers 2..6.
        Ellipse(item.hDC, cx + dx - 2, cy + dy - 2, cx + dx + 3, cy + dy + 3);
        SelectObject(item.hDC, oldPen);
        SelectObject(item.hDC, oldBrush);
    }
    return TRUE;
}

// --- Input dialogs --------------------------------------------------------------------------

void BrowseForIso() {
    // The zeroed buffer opens the dialog with no file name and receives the chosen path.
    std::array<wchar_t, kPathBufferSize> path{};
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = g_window;
    dialog.lpstrFilter = kIsoFilter;
    // Index 0 with no custom filter selects the first pair, the .iso pattern.
    dialog.nFilterIndex = 0;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = kPathBufferSize;
    dialog.lpstrTitle = L"Select your Dunmarrow Xbox 360 ISO";
    // OFN_NOCHANGEDIR keeps the dialog from changing the process's current directory.
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (GetOpenFileNameW(&dialog)) {
        SetWindowTextW(g_iso_edit, path.data());
    }
}

void BrowseForOutputFolder() {
    BROWSEINFOW info{};
    info.hwndOwner = g_window;
    info.pidlRoot = nullptr;
    info.pszDisplayName = nullptr;
    info.lpszTitle = L"Choose where to save the built game";
    // BIF_NEWDIALOGSTYLE needs COM, which ComApartment in wWinMain sets up; BIF_RETURNONLYFSDIRS
    // limits the choice to file-system folders.
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    const auto chosen = SHBrowseForFolderW(&info);
    if (chosen == nullptr) {
        return;
    }
    // The item list is freed with CoTaskMemFree on every way out.
    const std::unique_ptr<std::remove_pointer_t<decltype(chosen)>, CoTaskMemDeleter> list(chosen);
    std::array<wchar_t, kPathBufferSize> path{};
    // Fails for items without a file-system path; the edit then keeps its old text.
    if (SHGetPathFromIDListW(list.get(), path.data())) {
        SetWindowTextW(g_output_edit, path.data());
    }
}

// --- Build command line and process start ---------------------------------------------------

std::wstring ModulePath() {
    std::vector<wchar_t> buffer(kModulePathBufferSize, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), kModulePathBufferSize);
    // A result equal to the buffer size means the path was cut, so it counts as failure; the empty
    // result then makes the package folder "." via ParentPath.
    if (length == 0 || length >= kModulePathBufferSize) {
        return {};
    }
    return std::wstring(buffer.data(), length);
}

builder::BuildCommand ComposeBuildCommand(const std::wstring& isoText,
                                          const std::wstring& outputText, bool d3d12,
                                          bool vulkanFsi, bool vulkanFbo) {
    return builder::ComposeBuildCommand(ModulePath(), isoText, outputText, d3d12, vulkanFsi,
                                        vulkanFbo);
}

void StartBuild(const builder::BuildCommand& command) {
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof(security);
    security.lpSecurityDescriptor = nullptr;
    // Inheritable, so the child can receive the pipe's write end and the NUL handle.
    security.bInheritHandle = TRUE;

    HANDLE readHandle = nullptr;
    HANDLE writeHandle = nullptr;
    if (!CreatePipe(&readHandle, &writeHandle, &security, 0)) {
        ShowError(kMsgPipeFailed);
        return;
    }
    UniqueHandle readEnd(readHandle);
    UniqueHandle writeEnd(writeHandle);
    // Only the child gets the write end; the read end stays ours alone.
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // Both stdout and stderr go to the one pipe, so progress lines and errors mix into one stream.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();

    // The child's standard input is the NUL device, so any read from it ends at once instead of
    // waiting on a console it does not have.
    const HANDLE nulHandle =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (nulHandle == INVALID_HANDLE_VALUE) {
        // On this early return readEnd and writeEnd close both pipe ends through their
        // destructors.
        ShowError(kMsgStdinFailed);
        return;
    }
    UniqueHandle standardInput(nulHandle);
    startup.hStdInput = standardInput.get();

    PROCESS_INFORMATION process{};
    // CreateProcessW may write into its command-line buffer, so a modifiable copy with a
    // terminator is passed.
    std::vector<wchar_t> commandLine(command.commandLine.begin(), command.commandLine.end());
    commandLine.push_back(L'\0');
    // bInheritHandles TRUE passes the inheritable write end and NUL handle; CREATE_NO_WINDOW hides
    // the console, and the builder folder becomes the child's working directory.
    const BOOL started = CreateProcessW(
        command.interpreterPath.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
        CREATE_NO_WINDOW, nullptr, command.builderFolder.c_str(), &startup, &process);
    // Captured at once, because the CloseHandle calls below can overwrite the last error.
    const DWORD error = GetLastError();
    // Our copies would keep the pipe open after the child has ended.
    standardInput.reset();
    writeEnd.reset();
    if (!started) {
        ShowError((kMsgStartFailed + std::to_wstring(error) + L".").c_str());
        return;
    }

    // The thread handle is not needed; only the process handle is kept, to poll for exit.
    CloseHandle(process.hThread);
    g_process.reset(process.hProcess);
    g_pipe_read = std::move(readEnd);
    g_building = true;
    g_activity_frame = 0;
    InvalidateRect(g_activity, nullptr, FALSE);
    // Bytes left from an earlier failed build are dropped so they are not joined to the new
    // output.
    g_pending_output.Clear();
    SendMessageW(g_progress, PBM_SETPOS, 0, 0);
    SetBuildControlsEnabled(false);
    AppendLog(kMsgBuildStarted);
    // From here the timer drives the build until EndBuild.
    SetTimer(g_window, kBuildTimerId, kBuildTimerIntervalMs, nullptr);
}

void OnBuildClick() {
    // After a successful build g_build_finished keeps the button inert, even though it is also
    // disabled.
    if (g_building || g_build_finished) {
        return;
    }
    const std::wstring isoText = ReadText(g_iso_edit);
    const std::wstring outputText = ReadText(g_output_edit);
    // INVALID_FILE_ATTRIBUTES means the path cannot be found or read; the same call is repeated
    // below to reject a folder.
    if (isoText.empty() || GetFileAttributesW(isoText.c_str()) == INVALID_FILE_ATTRIBUTES) {
        ShowError(kMsgChooseIso);
        return;
    }
    if ((GetFileAttributesW(isoText.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ShowError(kMsgIsoIsFolder);
        return;
    }
    // The output folder is only checked for being non-empty; the script receives it as typed.
    if (outputText.empty()) {
        ShowError(kMsgChooseOutput);
        return;
    }
    const bool d3d12 = SendMessageW(g_d3d12_check, BM_GETCHECK, 0, 0) == BST_CHECKED;
    const bool vulkanFsi = SendMessageW(g_vulkan_fsi_check, BM_GETCHECK, 0, 0) == BST_CHECKED;
    const bool vulkanFbo = SendMessageW(g_vulkan_fbo_check, BM_GETCHECK, 0, 0) == BST_CHECKED;
    if (!d3d12 && !vulkanFsi && !vulkanFbo) {
        ShowError(kMsgSelectRenderer);
        return;
    }
    StartBuild(ComposeBuildCommand(isoText, outputText, d3d12, vulkanFsi, vulkanFbo));
}

// --- Build output ---------------------------------------------------------------------------

enum class Drain {
    // A tick while the script runs: stops once the budget is spent.
    WithinBudget,
    // The script has ended: takes all it left in the pipe. Bytes that arrive later come from
    // processes it started, which must not hold up the end of the build.
    WhatIsThere,
};

builder::OutputEvents DrainPipe(Drain drain) {
    builder::OutputEvents events;
    // Nothing to read once EndBuild or WM_DESTROY has closed the pipe.
    if (!g_pipe_read) {
        return events;
    }
    std::array<char, kReadChunkSize> buffer;
    const auto started = std::chrono::steady_clock::now();
    std::size_t handled = 0;
    std::size_t limit = kDrainByteBudget;
    bool first = true;
    // The byte limit is checked before each read, so a tick can pass it by up to one chunk.
    while (handled < limit) {
        if (drain == Drain::WithinBudget &&
            std::chrono::steady_clock::now() - started >= kDrainTimeBudget) {
            break;
        }
        DWORD available = 0;
        // PeekNamedPipe never waits; no bytes, or a failure once the pipe is broken and empty,
        // ends the drain.
        if (!PeekNamedPipe(g_pipe_read.get(), nullptr, 0, nullptr, &available, nullptr) ||
            available == 0) {
            break;
        }
        if (first && drain == Drain::WhatIsThere) {
            // With 10000 bytes queued at the first peek, reads go on until 10000 are handled,
            // whatever arrives meanwhile.
            limit = available;
        }
        first = false;
        DWORD read = 0;
        // Asking for no more than PeekNamedPipe reported keeps ReadFile from blocking.
        if (!ReadFile(g_pipe_read.get(), buffer.data(), std::min(available, kReadChunkSize), &read,
                      nullptr) ||
            read == 0) {
            break;
        }
        // Bytes go straight to the pipeline, which keeps an incomplete last line for the next
        // call.
        g_pending_output.Feed(std::string_view(buffer.data(), read), events);
        handled += read;
    }
    return events;
}

void ShowOutput(const builder::OutputEvents& events) {
    // Progress values are applied in order before the log lines, so the bar ends at the last
    // value.
    for (const int value : events.progressValues) {
        SendMessageW(g_progress, PBM_SETPOS, static_cast<WPARAM>(value), 0);
    }
    AppendLogLines(events.logTexts);
}

void ReadAvailableOutput() { ShowOutput(DrainPipe(Drain::WithinBudget)); }

// --- Monitoring and completion --------------------------------------------------------------

void EndBuild() {
    // Output still queued is taken before the handles close below.
    builder::OutputEvents events = DrainPipe(Drain::WhatIsThere);
    // The last line may lack its line feed.
    g_pending_output.Flush(events);
    ShowOutput(events);

    DWORD exitCode = 1;
    GetExitCodeProcess(g_process.get(), &exitCode);
    g_process.reset();
    g_pipe_read.reset();
    // With the timer stopped and g_building false, the repaint draws an empty indicator.
    KillTimer(g_window, kBuildTimerId);
    g_building = false;
    g_build_finished = exitCode == 0;
    InvalidateRect(g_activity, nullptr, FALSE);

    if (exitCode == 0) {
        // On success the inputs stay disabled and the button reads Finished; on failure they are
        // re-enabled for another try.
        SetBuildControlsEnabled(false);
        SetWindowTextW(g_build_button, L"Finished");
        SendMessageW(g_progress, PBM_SETPOS, 100, 0);
        AppendLog(kMsgBuildFinished);
    } else {
        SetBuildControlsEnabled(true);
        AppendLog(kMsgBuildFailed);
    }
}

void OnBuildTimer() {
    // Moving the head one index per tick turns the bright dot clockwise, a full turn every eight
    // ticks, 1.2 s at 150 ms.
    g_activity_frame = (g_activity_frame + 1) & 7;
    InvalidateRect(g_activity, nullptr, FALSE);
    // Output is read before the exit check so each tick shows what arrived; EndBuild takes what
    // remains.
    ReadAvailableOutput();
    if (!g_process) {
        return;
    }
    // A zero timeout only polls; the process handle is signalled once the script has exited.
    if (WaitForSingleObject(g_process.get(), 0) != WAIT_OBJECT_0) {
        return;
    }
    EndBuild();
}

// --- Window ---------------------------------------------------------------------------------

void OnClose(HWND window) {
    if (!g_building) {
        DestroyWindow(window);
        return;
    }
    // MessageBoxW runs its own message loop, so timer ticks keep draining output while the
    // question is shown.
    if (MessageBoxW(window, kMsgStillRunning, kWindowTitle, MB_YESNO | MB_ICONQUESTION) != IDYES) {
        return;
    }
    // A tick inside the question may already have ended the build.
    if (g_process) {
        // The terminated script gets exit code 1; the pipe and process handles are closed in
        // WM_DESTROY.
        TerminateProcess(g_process.get(), 1);
    }
    DestroyWindow(window);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        // g_window is set first because CreateControls uses it as the parent of every control.
        g_window = window;
        CreateControls();
        return 0;
    case WM_DESTROY:
        // Closing the handles here does not stop a running child; only OnClose terminates it.
        g_process.reset();
        g_pipe_read.reset();
        PostQuitMessage(0);
        return 0;
    case WM_CLOSE:
        OnClose(window);
        return 0;
    case WM_DRAWITEM:
        if (wParam == static_cast<WPARAM>(kActivityId)) {
            // wParam carries the control id; only the activity control is owner drawn.
            return PaintActivity(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        }
        break;
    case WM_COMMAND:
        // LOWORD of wParam is the control id; only clicks on these three buttons are handled.
        switch (LOWORD(wParam)) {
        case kBuildButtonId:
            OnBuildClick();
            return 0;
        case kOutputBrowseId:
            BrowseForOutputFolder();
            return 0;
        case kIsoBrowseId:
            BrowseForIso();
            return 0;
        default:
            break;
        }
        break;
    case WM_TIMER:
        // Every WM_TIMER returns 0; only the build timer does work.
        if (wParam == kBuildTimerId) {
            OnBuildTimer();
        }
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int showCommand) {
    // Lives for the whole message loop, so COM stays initialised whenever the folder dialog opens.
    const ComApartment com;

    INITCOMMONCONTROLSEX commonControls{};
    commonControls.dwSize = sizeof(commonControls);
    // Registers the progress bar class that CreateControls uses.
    commonControls.dwICC = ICC_PROGRESS_CLASS;
    InitCommonControlsEx(&commonControls);

    WNDCLASSW windowClass{};
    windowClass.style = 0;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The window background matches the button face colour the activity control fills with.
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = kWindowClassName;
    if (RegisterClassW(&windowClass) == 0) {
        return 1;
    }

    // Fixed size: no thick frame and no maximise box.
    constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    // 562 by 568 is the outer size, caption and borders included.
    HWND window = CreateWindowExW(0, kWindowClassName, kWindowTitle, kStyle, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 562, 568, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        return 1;
    }
    ShowWindow(window, showCommand);
    UpdateWindow(window);

    MSG message{};
    // GetMessageW returns 0 on WM_QUIT and -1 on error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // WM_QUIT's wParam, 0 from PostQuitMessage in WM_DESTROY.
    return static_cast<int>(message.wParam);
}
