// The window as it starts, its version block, and the checks of a Build click.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pixel_capture.h"
#include "scenarios.h"
#include "standin_protocol.h"

namespace gui {

namespace {

// One expected control: its class, text, identifier, style as created, and its rectangle in the
// main window's client coordinates.
struct ControlRow {
    const wchar_t* class_name;
    const wchar_t* text;
    int id;
    DWORD style;
    int x, y, width, height;
};

// The sixteen controls in the order they are created.
const ControlRow kControls[] = {
    {L"STATIC", L"Build a Windows game package from your own Xbox 360 ISO.", 0, 0x50000000, 18, 16, 510, 22},
    {L"STATIC", L"ISO file:", 0, 0x50000000, 18, 50, 90, 22},
    {L"EDIT", L"", kIsoEditId, 0x50800080, 18, 74, 410, 25},
    {L"BUTTON", L"Browse...", kIsoBrowseId, 0x50000000, 438, 73, 90, 27},
    {L"STATIC", L"Example: Dunmarrow (Europe) (En,Ja,Fr,De,Es,It,Ko,Ru).iso", 0, 0x50000000, 18, 103, 515, 22},
    {L"STATIC", L"Output folder:", 0, 0x50000000, 18, 140, 110, 22},
    {L"EDIT", L"", kOutputEditId, 0x50800080, 18, 164, 410, 25},
    {L"BUTTON", L"Browse...", kOutputBrowseId, 0x50000000, 438, 163, 90, 27},
    {L"STATIC", L"Build versions:", 0, 0x50000000, 18, 207, 150, 22},
    {L"BUTTON", L"D3D12 ROV (widest compatibility)", kD3d12CheckId, 0x50010003, 22, 232, 450, 24},
    {L"BUTTON", L"Vulkan FSI (requires fragment shader interlock)", kVulkanFsiCheckId, 0x50010003, 22, 260, 480, 24},
    {L"BUTTON", L"Vulkan FBO (experimental)", kVulkanFboCheckId, 0x50010003, 22, 288, 450, 24},
    {L"BUTTON", L"Build", kBuildButtonId, 0x50010001, 18, 328, 110, 32},
    {L"STATIC", L"", kActivityId, 0x5000000D, 136, 333, 24, 24},
    {L"msctls_progress32", L"", kProgressId, 0x50000000, 172, 333, 356, 24},
    {L"EDIT", L"", kLogId, 0x50A00844, 18, 374, 510, 145},
};

// Exact texts of the error boxes, compared in full by InputChecks.
const wchar_t kMsgChooseIso[] = L"Choose your Dunmarrow ISO file first.";
const wchar_t kMsgIsoIsFolder[] = L"Select an ISO file, not a folder.";
const wchar_t kMsgChooseOutput[] = L"Choose a folder for the built game first.";
const wchar_t kMsgSelectRenderer[] = L"Select at least one renderer to build.";

// Formats as uppercase hex with 0x, for example 13238272 as 0xCA0000, for use in failure details.
std::string Hex(unsigned long long value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", value);
    return text;
}

// Returns the control's whole window rectangle, mapped from screen coordinates into the parent's
// client coordinates. The RECT is passed as its two corner points.
RECT ClientRectOf(HWND control, HWND parent) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// The style that a control created with `style` keeps in this system: the edit control, for
// one, takes WS_BORDER out of its style and draws the border itself.
DWORD StyleAsKept(const wchar_t* class_name, DWORD style) {
    // The parent is a hidden throwaway window, and destroying it destroys the control too. The
    // result depends on how this process's copy of the class treats the style, which is why
    // StartWindow compares against it rather than against the raw value.
    HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 600, 600, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    HWND control = CreateWindowExW(0, class_name, L"", style, 0, 0, 100, 30, parent, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    const auto kept = static_cast<DWORD>(GetWindowLongPtrW(control, GWL_STYLE));
    DestroyWindow(parent);
    return kept;
}

// The font cannot be asked for across processes here, so each control with text is drawn a
// second time in a window of ours, once with DEFAULT_GUI_FONT and once with the system font,
// and the pixels are compared.
void CheckFonts(Context& ctx, Builder& builder) {
    RECT frame{};
    GetWindowRect(builder.window, &frame);
    const int screen_width = GetSystemMetrics(SM_CXSCREEN);
    // The reference window goes 16 pixels right of the builder when 560 pixels fit there, and
    // otherwise below it at the screen's left edge. With the frame's right edge at 1400 on a
    // 1920-wide screen, 1960 does not fit, so it goes below.
    const int x = frame.right + 560 <= screen_width ? frame.right + 16 : 0;
    const int y = frame.right + 560 <= screen_width ? frame.top : frame.bottom + 16;
    ReferenceWindow reference(x, y, 540, 340);
    const auto gui_font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    const std::wstring sample = L"Game Disc (Europe).iso";

    for (const auto& row : kControls) {
        // Edits start empty, so they get the sample text to have something to draw. Other controls
        // without text are skipped.
        const bool is_edit = SameText(row.class_name, L"EDIT");
        std::string what = "font of " + standin::ToUtf8(row.class_name) + " ";
        what += is_edit ? std::to_string(row.id) : standin::ToUtf8(row.text);
        if (row.text[0] == L'\0' && !is_edit) continue;  // no text, no font to see
        HWND control = row.id != 0 ? Control(builder, row.id) : nullptr;
        // Labels all share id 0, so a label is found by its text, and the last matching child is
        // the one taken.
        if (row.id == 0) {
            // Labels have no identifier: find the one with this text.
            for (HWND c = GetWindow(builder.window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
                if (Text(c) == row.text) control = c;
        }
        if (control == nullptr) {
            Check(ctx, false, what, "control not found");
            continue;
        }
        const std::wstring text = is_edit ? sample : row.text;
        if (is_edit) SetText(control, text);
        // The two copies sit at different heights in the reference window, so they never overlap.
        HWND with_gui_font = reference.Add(row.class_name, text.c_str(), row.style, 8, 8,
                                           row.width, row.height, gui_font);
        HWND with_system_font = reference.Add(row.class_name, text.c_str(), row.style, 8,
                                              row.height + 24, row.width, row.height, nullptr);
        // The D3D12 box starts ticked in the builder, so both copies are ticked to draw the same
        // picture.
        if (row.id == kD3d12CheckId) {
            SendMessageW(with_gui_font, BM_SETCHECK, BST_CHECKED, 0);
            SendMessageW(with_system_font, BM_SETCHECK, BST_CHECKED, 0);
        }
        // Gives the reference controls time to paint before they are captured.
        PumpMessages(200);
        const Pixels seen = CaptureWindow(control);
        const Pixels expected = CaptureWindow(with_gui_font);
        const Pixels system = CaptureWindow(with_system_font);
        // Both checks are needed: if the two fonts drew alike, the first check alone would prove
        // nothing.
        Check(ctx, seen == expected, what + " is DEFAULT_GUI_FONT",
              seen == expected ? "" : "its pixels differ from a control drawn with it");
        Check(ctx, seen != system, what + " is not the system font");
        DestroyWindow(with_gui_font);
        DestroyWindow(with_system_font);
        // Puts back the edit's empty starting text.
        if (is_edit) SetText(control, L"");
    }
}

void SetCheck(Builder& builder, int id, bool ticked) {
    Send(Control(builder, id), BM_SETCHECK, ticked ? BST_CHECKED : BST_UNCHECKED);
}

void CheckIcon(Context& ctx, const MessageBoxView& box, const wchar_t* expected,
               const wchar_t* other, const std::string& what) {
    // Same idea as the fonts: the icon must match the expected picture and differ from the other
    // one.
    if (box.icon == nullptr) return Check(ctx, false, what, "the box shows no icon");
    const Pixels seen = CaptureWindow(box.icon);
    Check(ctx, seen == IconPicture(expected, seen.width, seen.height) &&
                   seen != IconPicture(other, seen.width, seen.height),
          what);
}

// The box of a failed check or start: its caption, text, one OK button, the error icon.
void CheckErrorBox(Context& ctx, Builder& builder, const std::wstring& message,
                   const std::string& what) {
    // With no box the case records a failure and returns. Otherwise the box's OK is pressed at the
    // end, so the next case starts with no box open.
    HWND box = WaitForMessageBox(builder.pid);
    if (box == nullptr) return Check(ctx, false, what + ": message box", "none appeared");
    const MessageBoxView view = ReadMessageBox(box);
    CheckEqual(ctx, view.caption, kBuilderTitle, what + ": box caption");
    CheckEqual(ctx, view.text, message, what + ": box text");
    Check(ctx, view.buttons == std::vector<int>{IDOK}, what + ": OK is the only button");
    CheckIcon(ctx, view, IDI_ERROR, IDI_QUESTION, what + ": error icon");
    // The box must be owned by the main window, not by the desktop.
    Check(ctx, GetWindow(box, GW_OWNER) == builder.window, what + ": owned by the main window");
    PressButton(box, IDOK);
}

// After a failed check or start the window is as it was.
void CheckUnchanged(Context& ctx, Builder& builder, const std::wstring& iso,
                    const std::wstring& output, const bool (&ticks)[3], const std::string& what) {
    // The texts and ticks entered must survive the rejected click unchanged.
    CheckEqual(ctx, Text(Control(builder, kIsoEditId)), iso, what + ": image text kept");
    CheckEqual(ctx, Text(Control(builder, kOutputEditId)), output, what + ": output text kept");
    const int boxes[] = {kD3d12CheckId, kVulkanFsiCheckId, kVulkanFboCheckId};
    for (int i = 0; i < 3; ++i)
        CheckEqual(ctx, Send(Control(builder, boxes[i]), BM_GETCHECK), ticks[i] ? 1 : 0,
                   what + ": tick of box " + std::to_string(boxes[i]) + " kept");
    bool enabled = true;
    for (int id : kInputIds) enabled = enabled && IsWindowEnabled(Control(builder, id));
    Check(ctx, enabled, what + ": inputs enabled");
    CheckEqual(ctx, Text(Control(builder, kLogId)), L"", what + ": log view empty");
    CheckEqual(ctx, Send(Control(builder, kProgressId), PBM_GETPOS), 0, what + ": progress at 0");
    CheckEqual(ctx, Text(Control(builder, kBuildButtonId)), L"Build", what + ": button reads Build");
    // Nothing here deletes the record beforehand, so this relies on no build having written one in
    // this package.
    Check(ctx, !winfiles::Exists(ctx.package + L"\\builder\\" + standin::kRecordName),
          what + ": no build process started");
}

// Lists a module's resource types, the names under one type, or the languages of one name, chosen
// by which arguments are null. The vector travels through the LONG_PTR argument. String-named
// types and names are stored as 0xFFFF, so they never equal a small integer identifier. An
// enumeration that fails leaves the list short or empty.
std::vector<UINT_PTR> Resources(HMODULE module, const wchar_t* type, const wchar_t* name) {
    std::vector<UINT_PTR> found;
    auto add = reinterpret_cast<LONG_PTR>(&found);
    if (type == nullptr) {
        EnumResourceTypesW(
            module,
            [](HMODULE, LPWSTR t, LONG_PTR list) -> BOOL {
                reinterpret_cast<std::vector<UINT_PTR>*>(list)->push_back(
                    IS_INTRESOURCE(t) ? reinterpret_cast<UINT_PTR>(t) : 0xFFFF);
                return TRUE;
            },
            add);
    } else if (name == nullptr) {
        EnumResourceNamesW(
            module, type,
            [](HMODULE, LPCWSTR, LPWSTR n, LONG_PTR list) -> BOOL {
                reinterpret_cast<std::vector<UINT_PTR>*>(list)->push_back(
                    IS_INTRESOURCE(n) ? reinterpret_cast<UINT_PTR>(n) : 0xFFFF);
                return TRUE;
            },
            add);
    } else {
        EnumResourceLanguagesW(
            module, type, name,
            [](HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list) -> BOOL {
                reinterpret_cast<std::vector<UINT_PTR>*>(list)->push_back(language);
                return TRUE;
            },
            add);
    }
    return found;
}

}  // namespace

// An existing file: the checks only ask whether it exists and is no folder.
std::wstring MakeImage(const Context& ctx) {
    // The path holds blanks and parentheses, which CommandLine relies on to need quoting.
    const std::wstring image = ctx.package + L"\\images\\Game Disc (Europe).iso";
    // The folder may already exist. That failure, and a failed write, are both ignored.
    CreateDirectoryW((ctx.package + L"\\images").c_str(), nullptr);
    winfiles::WriteWholeFile(image, "not an image");
    return image;
}

void StartWindow(Context& ctx) {
    auto builder = StartBuilder(ctx.package);
    HWND window = builder->window;
    CheckEqual(ctx, ClassName(window), kBuilderClass, "window class");
    CheckEqual(ctx, Text(window), kBuilderTitle, "window title");
    RECT frame{};
    GetWindowRect(window, &frame);
    // The outer size includes the frame and the caption.
    CheckEqual(ctx, frame.right - frame.left, 562, "outer width");
    CheckEqual(ctx, frame.bottom - frame.top, 568, "outer height");
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    // The system adds WS_VISIBLE on showing and WS_CLIPSIBLINGS to every top-level window.
    Check(ctx, (style & ~static_cast<DWORD>(WS_VISIBLE | WS_CLIPSIBLINGS)) == 0xCA0000,
          "window style 0xCA0000", Hex(style));
    Check(ctx, (style & WS_THICKFRAME) == 0, "no WS_THICKFRAME: cannot be resized");
    Check(ctx, (style & WS_MAXIMIZEBOX) == 0, "no WS_MAXIMIZEBOX: cannot be maximised");

    std::vector<HWND> children;
    // kControls must list the controls in the order this walk returns them.
    for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
    CheckEqual(ctx, static_cast<long long>(children.size()), 16, "number of controls");
    // The loop stops at the shorter of the two lists, so a wrong count is reported once, above,
    // and neither list is read past its end.
    for (std::size_t i = 0; i < children.size() && i < std::size(kControls); ++i) {
        const ControlRow& row = kControls[i];
        HWND c = children[i];
        const std::string what = "control " + std::to_string(i + 1) + " (" +
                                 standin::ToUtf8(row.class_name) + " \"" +
                                 standin::ToUtf8(row.text) + "\")";
        const std::wstring class_name = ClassName(c);
        Check(ctx, SameText(class_name, row.class_name), what + " class",
              standin::ToUtf8(class_name));
        CheckEqual(ctx, Text(c), row.text, what + " text");
        CheckEqual(ctx, GetWindowLongPtrW(c, GWLP_ID), row.id, what + " identifier");
        const auto child_style = static_cast<DWORD>(GetWindowLongPtrW(c, GWL_STYLE));
        // Compared with the style the system keeps for a freshly created control of that class,
        // not with the raw value in kControls.
        Check(ctx, child_style == StyleAsKept(row.class_name, row.style),
              what + " style " + Hex(row.style), "kept as " + Hex(child_style));
        const RECT r = ClientRectOf(c, window);
        Check(ctx,
              r.left == row.x && r.top == row.y && r.right - r.left == row.width &&
                  r.bottom - r.top == row.height,
              what + " position and size",
              std::to_string(r.left) + "," + std::to_string(r.top) + " " +
                  std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
        Check(ctx, IsWindowEnabled(c) != FALSE, what + " enabled");
    }

    CheckEqual(ctx, Send(Control(*builder, kD3d12CheckId), BM_GETCHECK), BST_CHECKED, "D3D12 ticked");
    CheckEqual(ctx, Send(Control(*builder, kVulkanFsiCheckId), BM_GETCHECK), BST_UNCHECKED, "Vulkan FSI not ticked");
    CheckEqual(ctx, Send(Control(*builder, kVulkanFboCheckId), BM_GETCHECK), BST_UNCHECKED, "Vulkan FBO not ticked");
    HWND progress = Control(*builder, kProgressId);
    // PBM_GETRANGE returns the low end of the range for TRUE and the high end for FALSE.
    CheckEqual(ctx, Send(progress, PBM_GETRANGE, TRUE), 0, "progress range low 0");
    CheckEqual(ctx, Send(progress, PBM_GETRANGE, FALSE), 100, "progress range high 100");
    CheckEqual(ctx, Send(progress, PBM_GETPOS), 0, "progress at 0");
    // CheckNewestKept's size bounds rest on this limit.
    CheckEqual(ctx, Send(Control(*builder, kLogId), EM_GETLIMITTEXT), 1048576, "log text limit");

    const Pixels activity = CaptureWindow(Control(*builder, kActivityId));
    const std::uint32_t face = PixelOf(GetSysColor(COLOR_BTNFACE));
    // Starts false for an empty capture, so a failed capture cannot pass.
    bool plain = !activity.data.empty();
    for (auto p : activity.data) plain = plain && p == face;
    Check(ctx, plain, "activity indicator shows only the window's colour");

    CheckFonts(ctx, *builder);
    CloseExpectingNoQuestion(ctx, *builder);
}

void VersionBlock(Context& ctx) {
    const std::wstring exe = ctx.package + L"\\" + kBuilderExeName;
    DWORD ignored = 0;
    // The size call wants a handle argument that it ignores. A size of zero means there is no
    // version block to read.
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    if (size == 0) Fail("the executable has no version block");
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(exe.c_str(), 0, size, block.data())) Fail("cannot read the version block");

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed)
        Fail("no fixed version information");
    // 0xFEEF04BD is the signature that every VS_FIXEDFILEINFO carries.
    CheckEqual(ctx, fixed->dwSignature, 0xFEEF04BD, "fixed block signature");
    CheckEqual(ctx, fixed->dwFileVersionMS, 0x9, "file version 0.9 (high word)");
    CheckEqual(ctx, fixed->dwFileVersionLS, 0x40000, "file version 4.0 (low word)");
    CheckEqual(ctx, fixed->dwProductVersionMS, 0x9, "product version 0.9");
    CheckEqual(ctx, fixed->dwProductVersionLS, 0x40000, "product version 4.0");
    CheckEqual(ctx, fixed->dwFileFlagsMask, 0x3F, "file flags mask");
    CheckEqual(ctx, fixed->dwFileFlags, 0, "file flags");
    CheckEqual(ctx, fixed->dwFileOS, 0x40004, "file OS");
    CheckEqual(ctx, fixed->dwFileType, 1, "file type VFT_APP");
    CheckEqual(ctx, fixed->dwFileSubtype, 0, "file subtype");
    CheckEqual(ctx, fixed->dwFileDateMS, 0, "file date (high)");
    CheckEqual(ctx, fixed->dwFileDateLS, 0, "file date (low)");

    WORD* translation = nullptr;
    if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                       reinterpret_cast<void**>(&translation), &length) &&
        translation != nullptr) {
        // length counts bytes here, so 4 means one pair of language and code page.
        CheckEqual(ctx, length, 4, "exactly one translation");
        CheckEqual(ctx, translation[0], 0x0409, "translation language 0x0409");
        CheckEqual(ctx, translation[1], 0x04B0, "translation code page 0x04B0");
    } else {
        Check(ctx, false, "translation present");
    }

    const std::pair<const wchar_t*, const wchar_t*> strings[] = {
        {L"FileDescription", L"Dunmarrow Builder"},
        {L"FileVersion", L"0.9.4"},
        {L"InternalName", L"dunmarrow_builder"},
        {L"OriginalFilename", L"Dunmarrow Builder.exe"},
        {L"ProductVersion", L"0.9.4"},
    };
    for (const auto& [name, expected] : strings) {
        // The key's 040904B0 joins the translation's language and code page, so the strings are
        // looked up under the one translation checked above.
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        wchar_t* value = nullptr;
        // A missing string shows up as "(missing)" in the failure rather than being skipped.
        std::wstring actual = L"(missing)";
        if (VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) && value)
            actual = value;
        CheckEqual(ctx, actual, expected, "string " + standin::ToUtf8(name));
    }

    // Its only resource is the version block: no icon, no manifest, nothing else.
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    // Loaded as a data file and image resource, so none of the executable's code runs.
    if (module == nullptr) Fail("cannot load the executable's resources");
    const auto types = Resources(module, nullptr, nullptr);
    // The check label identifies type 16 as RT_VERSION.
    Check(ctx, types == std::vector<UINT_PTR>{16}, "the only resource type is RT_VERSION",
          std::to_string(types.size()) + " types");
    const auto names = Resources(module, RT_VERSION, nullptr);
    Check(ctx, names == std::vector<UINT_PTR>{1}, "the version block is resource 1");
    const auto languages = Resources(module, RT_VERSION, MAKEINTRESOURCEW(1));
    // 1033 equals 0x0409, the same language as the translation.
    Check(ctx, languages == std::vector<UINT_PTR>{1033}, "the version block's language is 1033");
    FreeLibrary(module);
}

// The cases show the order of the builder's checks. The image comes first, even when the output is
// empty too, and the output comes before the renderers; only the first failing check is reported.
// A quoted path counts as a missing image, and a drive root counts as a folder.
void InputChecks(Context& ctx) {
    const std::wstring image = MakeImage(ctx);
    struct Case {
        const char* what;
        std::wstring iso;
        std::wstring output;
        bool ticks[3];
        const wchar_t* message;
    };
    const Case cases[] = {
        {"both texts empty", L"", L"", {true, false, false}, kMsgChooseIso},
        {"image that does not exist", ctx.package + L"\\images\\missing.iso", L"Q:\\out", {true, false, false}, kMsgChooseIso},
        {"image in double quotes", L"\"" + image + L"\"", L"Q:\\out", {true, false, false}, kMsgChooseIso},
        {"image naming a folder", ctx.package + L"\\images", L"Q:\\out", {true, false, false}, kMsgIsoIsFolder},
        {"image naming a drive root", L"Z:\\", L"Q:\\out", {true, false, false}, kMsgIsoIsFolder},
        {"output empty and no renderer", image, L"", {false, false, false}, kMsgChooseOutput},
        {"no renderer ticked", image, L"Q:\\out", {false, false, false}, kMsgSelectRenderer},
    };
    auto builder = StartBuilder(ctx.package);
    for (const Case& c : cases) {
        SetText(Control(*builder, kIsoEditId), c.iso);
        SetText(Control(*builder, kOutputEditId), c.output);
        SetCheck(*builder, kD3d12CheckId, c.ticks[0]);
        SetCheck(*builder, kVulkanFsiCheckId, c.ticks[1]);
        SetCheck(*builder, kVulkanFboCheckId, c.ticks[2]);
        // Posted, so this thread can find and read the error box.
        Post(Control(*builder, kBuildButtonId), BM_CLICK);
        CheckErrorBox(ctx, *builder, c.message, c.what);
        // Each case must leave the window untouched, so the next case starts from the same state
        // without a restart.
        CheckUnchanged(ctx, *builder, c.iso, c.output, c.ticks, c.what);
    }
    CloseExpectingNoQuestion(ctx, *builder);
}

void NoInterpreter(Context& ctx) {
    const std::wstring image = MakeImage(ctx);
    auto builder = StartBuilder(ctx.package);
    SetText(Control(*builder, kIsoEditId), image);
    SetText(Control(*builder, kOutputEditId), L"Q:\\out");
    const bool ticks[3] = {true, false, false};
    // Twice: a failed start leaves everything as it was, so the same click fails the same way.
    for (const char* what : {"first start without an interpreter", "second start"}) {
        Post(Control(*builder, kBuildButtonId), BM_CLICK);
        // The text must match exactly, Windows error number included.
        CheckErrorBox(ctx, *builder, L"Could not start the build. Windows error 2.", what);
        CheckUnchanged(ctx, *builder, image, L"Q:\\out", ticks, what);
    }
    CloseExpectingNoQuestion(ctx, *builder);
}

void HoldForScreenshot(Context& ctx) {
    auto builder = StartBuilder(ctx.package);
    // GetClientRect gives a rectangle at 0,0. Mapping it to the screen yields where the client
    // area sits on screen.
    RECT client{};
    GetClientRect(builder->window, &client);
    MapWindowPoints(builder->window, nullptr, reinterpret_cast<POINT*>(&client), 2);
    const std::string where = std::to_string(client.left) + " " + std::to_string(client.top) + " " +
                              std::to_string(client.right - client.left) + " " +
                              std::to_string(client.bottom - client.top) + "\n";
    // The file holds "left top width height" and a line feed. Another process reads it and answers
    // by creating screenshot-taken, which is awaited for up to 60 seconds.
    winfiles::WriteWholeFile(ctx.package + L"\\screenshot-ready.txt", where);
    Check(ctx, WaitUntil([&] { return winfiles::Exists(ctx.package + L"\\screenshot-taken"); }, 60000),
          "screenshot taken");
    CloseExpectingNoQuestion(ctx, *builder);
}

}  // namespace gui
