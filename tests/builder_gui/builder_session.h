// Drives a running `Dunmarrow Builder.exe` from outside, the way a user's clicks reach it:
// only through its window, its controls and its message boxes.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "win_files.h"

namespace gui {

using winfiles::UniqueHandle;

inline constexpr wchar_t kBuilderExeName[] = L"Dunmarrow Builder.exe";
inline constexpr wchar_t kBuilderClass[] = L"DunmarrowPortableBuilderWindow";
inline constexpr wchar_t kBuilderTitle[] = L"Dunmarrow Builder 0.9.4";

// Identifiers of the builder window's controls.
inline constexpr int kIsoEditId = 1001;
inline constexpr int kIsoBrowseId = 1002;
inline constexpr int kOutputEditId = 1003;
inline constexpr int kOutputBrowseId = 1004;
inline constexpr int kD3d12CheckId = 1005;
inline constexpr int kVulkanFsiCheckId = 1006;
inline constexpr int kVulkanFboCheckId = 1007;
inline constexpr int kBuildButtonId = 1008;
inline constexpr int kActivityId = 1009;
inline constexpr int kProgressId = 1010;
inline constexpr int kLogId = 1011;

// The eight inputs: what a build disables while it runs and after it succeeds.
inline constexpr int kInputIds[] = {kIsoEditId,    kIsoBrowseId,      kOutputEditId,     kOutputBrowseId,
                                    kD3d12CheckId, kVulkanFsiCheckId, kVulkanFboCheckId, kBuildButtonId};

// How long a change that the window owes us may take before the test gives up on it.
inline constexpr DWORD kStateTimeoutMs = 30000;

// A builder process and its main window; a builder still running when this goes away (a
// scenario that failed half-way) is terminated, so no window outlives its test.
struct Builder {
    UniqueHandle process;
    DWORD pid = 0;
    HWND window = nullptr;

    Builder() = default;
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    ~Builder();
};

// Starts <package>\Dunmarrow Builder.exe with the package as current folder and waits for
// its window to show. Throws std::runtime_error when it does not.
std::unique_ptr<Builder> StartBuilder(const std::wstring& package);

HWND Control(const Builder& builder, int id);

// SendMessage that gives up (throws) instead of hanging on a window that stopped answering.
LRESULT Send(HWND window, UINT message, WPARAM wparam = 0, LPARAM lparam = 0);
void Post(HWND window, UINT message, WPARAM wparam = 0, LPARAM lparam = 0);

std::wstring Text(HWND window);
void SetText(HWND window, const std::wstring& text);
std::wstring ClassName(HWND window);

// Equal but for case, compared ordinally as the system compares class and file names.
bool SameText(const std::wstring& a, const std::wstring& b);

// Polls `condition` every few milliseconds until it holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeout_ms = kStateTimeoutMs);

// The visible message box ("#32770") of a process, or null.
HWND FindMessageBox(DWORD pid);
HWND WaitForMessageBox(DWORD pid, DWORD timeout_ms = kStateTimeoutMs);

struct MessageBoxView {
    std::wstring caption;
    std::wstring text;
    std::vector<int> buttons;  // identifiers of the visible buttons, in window order
    int default_button = 0;
    HWND icon = nullptr;       // the icon control, if the box shows one
};
MessageBoxView ReadMessageBox(HWND box);

// Clicks a button of the box and waits until the box has gone.
void PressButton(HWND box, int id);

// The process's exit code once it has ended, or false when it is still running at the end of
// the time.
bool WaitForExit(HANDLE process, DWORD timeout_ms, DWORD& exit_code);

}  // namespace gui
