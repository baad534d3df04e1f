/*
 * Captures what the screen shows in a window's rectangle as top-down 0x00RRGGBB pixels, and draws
 * look-alike pictures of our own to compare with it. Canvas pairs a memory DC with a bitmap sized
 * to the picture; CaptureWindow copies the screen into it and IconPicture draws a system icon on
 * the dialog colour. Both read the result back through Canvas::Read and ReadBitmap.
 * ReferenceWindow holds controls created in this process, and PumpMessages must run before a
 * capture so they have painted.
 */
#include "pixel_capture.h"

#include <stdexcept>

namespace gui {

namespace {

constexpr wchar_t kReferenceClass[] = L"GuiDriverReferenceWindow";

// Reads a bitmap's pixels as top-down 32-bit rows.
Pixels ReadBitmap(HDC dc, HBITMAP bitmap, int width, int height) {
    Pixels pixels;
    pixels.width = width;
    pixels.height = height;
    // The product is taken in size_t, so a large width times height does not overflow int.
    pixels.data.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height asks GetDIBits for top-down rows, so row 0 is the top row, as Pixels
    // expects.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data.data(), &info, DIB_RGB_COLORS);
    // The fourth byte of a 32-bit BI_RGB pixel carries no colour. Clearing it makes pictures that
    // look the same compare equal with ==.
    for (auto& p : pixels.data) p &= 0x00FFFFFF;
    return pixels;
}

// A memory DC with a compatible bitmap selected, released in reverse order.
struct Canvas {
    // Members are initialised in declaration order: screen, then dc, then bitmap before old. That
    // order lets SelectObject receive the bitmap just created.
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap;
    HGDIOBJ old;
    Canvas(int width, int height)
        : bitmap(CreateCompatibleBitmap(screen, width, height)), old(SelectObject(dc, bitmap)) {}
    ~Canvas() {
        // The previous bitmap is put back before ours is deleted, because a bitmap still selected
        // into a DC cannot be deleted.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // The bitmap must be out of the DC while its bits are read.
    Pixels Read(int width, int height) {
        SelectObject(dc, old);
        Pixels pixels = ReadBitmap(dc, bitmap, width, height);
        // Reselecting lets the canvas be drawn on again and keeps the destructor's restore valid.
        SelectObject(dc, bitmap);
        return pixels;
    }
};

}  // namespace

Pixels CaptureWindow(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    // A window with an empty rectangle, such as a minimised one, gives empty Pixels (0 by 0, no
    // data).
    if (width <= 0 || height <= 0) return {};
    Canvas canvas(width, height);
    // This copies whatever is on the screen at the window's screen coordinates, so anything
    // covering the window ends up in the picture.
    BitBlt(canvas.dc, 0, 0, width, height, canvas.screen, r.left, r.top, SRCCOPY);
    return canvas.Read(width, height);
}

std::uint32_t PixelOf(COLORREF colour) {
    // The byte order is reversed. RGB(0x12, 0x34, 0x56) is the COLORREF 0x00563412 and comes out
    // as 0x00123456.
    return (static_cast<std::uint32_t>(GetRValue(colour)) << 16) |
           (static_cast<std::uint32_t>(GetGValue(colour)) << 8) | GetBValue(colour);
}

ReferenceWindow::ReferenceWindow(int x, int y, int width, int height) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = kReferenceClass;
    // A failed registration is ignored, and creation below uses the class already registered.
    RegisterClassW(&wc);  // a second window finds the class already there
    // WS_EX_NOACTIVATE keeps the focus off this window, and a frameless popup makes the client
    // area equal to the window rectangle.
    window_ = CreateWindowExW(WS_EX_NOACTIVATE, kReferenceClass, L"reference",
                              WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (window_ == nullptr) throw std::runtime_error("cannot create the reference window");
    // Pumping lets the window paint its background before anything is captured.
    PumpMessages(100);
}

ReferenceWindow::~ReferenceWindow() {
    DestroyWindow(window_);
    PumpMessages(50);
}

HWND ReferenceWindow::Add(const wchar_t* class_name, const wchar_t* text, DWORD style, int x,
                          int y, int width, int height, HFONT font) {
    HWND control = CreateWindowExW(0, class_name, text, style, x, y, width, height, window_,
                                   nullptr, GetModuleHandleW(nullptr), nullptr);
    if (control == nullptr) throw std::runtime_error("cannot create a reference control");
    // TRUE makes the control redraw in the new font at once.
    if (font != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return control;
}

void PumpMessages(DWORD ms) {
    const ULONGLONG until = GetTickCount64() + ms;
    // The do-while makes at least one pass even with ms 0. Each 10 ms sleep can carry the end past
    // the deadline by about that much. Only this thread's messages are handled.
    do {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    } while (GetTickCount64() < until);
}

Pixels IconPicture(const wchar_t* icon_id, int width, int height) {
    Canvas canvas(width, height);
    RECT all{0, 0, width, height};
    // Filling with COLOR_BTNFACE first makes the icon's transparent parts show the same colour as
    // the reference window's background.
    FillRect(canvas.dc, &all, GetSysColorBrush(COLOR_BTNFACE));
    // DrawIconEx scales the icon to width by height.
    DrawIconEx(canvas.dc, 0, 0, LoadIconW(nullptr, icon_id), width, height, 0, nullptr, DI_NORMAL);
    return canvas.Read(width, height);
}

}  // namespace gui
