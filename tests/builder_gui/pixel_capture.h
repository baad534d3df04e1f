// Pixels of what is on the screen, and controls of our own drawn for comparison: another
// process's font cannot be asked for under Wine, but it can be seen.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace gui {

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> data;  // 0x00RRGGBB, rows from the top

    bool operator==(const Pixels&) const = default;
};

// What the screen shows in a window's rectangle (the window must be uncovered).
Pixels CaptureWindow(HWND window);

// A COLORREF (0x00BBGGRR) in the layout of Pixels.
std::uint32_t PixelOf(COLORREF colour);

// A window of ours, beside the builder's, to create same-sized controls in.
class ReferenceWindow {
public:
    ReferenceWindow(int x, int y, int width, int height);
    ~ReferenceWindow();
    ReferenceWindow(const ReferenceWindow&) = delete;
    ReferenceWindow& operator=(const ReferenceWindow&) = delete;

    // Creates a control at (x, y) of the client area; font null leaves the system font.
    HWND Add(const wchar_t* class_name, const wchar_t* text, DWORD style, int x, int y,
             int width, int height, HFONT font);
    HWND handle() const { return window_; }

private:
    HWND window_ = nullptr;
};

// Handles our own windows' messages for a while, so that they paint.
void PumpMessages(DWORD ms);

// A system icon as a 32 x 32 icon control draws it on the dialog colour.
Pixels IconPicture(const wchar_t* icon_id, int width, int height);

}  // namespace gui
