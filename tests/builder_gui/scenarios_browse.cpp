// The two Browse buttons: what their dialogs show, and what choosing or cancelling leaves in
// the edits. The dialogs are the system's own, so they are found and driven as a user would
// meet them: by their controls' texts and the standard dialog identifiers.
#include <windows.h>
#include <commctrl.h>
#include <dlgs.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "scenarios.h"
#include "standin_protocol.h"

namespace gui {

namespace {

// Controls of the system's dialogs: the open dialog's file-name box and file-type list, and
// the folder browser's tree.
constexpr int kFileNameId = cmb13;
constexpr int kFileTypeId = cmb1;
constexpr int kFolderTreeId = 0x3741;

const wchar_t kIsoDialogTitle[] = L"Select your Dunmarrow Xbox 360 ISO";
const wchar_t kFolderDialogTitle[] = L"Choose where to save the built game";
const wchar_t kHandTypedIso[] = L"typed by hand.iso";
const wchar_t kHandTypedOutput[] = L"D:\\typed by hand";

struct OwnedSearch {
    DWORD pid;
    HWND owner;
    HWND found;
};

// A visible dialog window of the process owned by `owner`: a Browse button's dialog is owned
// by the main window, the dialog's own complaints by the dialog.
HWND FindOwnedDialog(DWORD pid, HWND owner) {
    OwnedSearch search{pid, owner, nullptr};
    EnumWindows(
        [](HWND window, LPARAM lparam) -> BOOL {
            auto* s = reinterpret_cast<OwnedSearch*>(lparam);
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            if (pid != s->pid || !IsWindowVisible(window) || GetWindow(window, GW_OWNER) != s->owner ||
                !SameText(ClassName(window), L"#32770"))
                return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND OpenDialog(Builder& builder, int button_id, const char* what) {
    Post(Control(builder, button_id), BM_CLICK);
    HWND dialog = nullptr;
    if (!WaitUntil([&] { return (dialog = FindOwnedDialog(builder.pid, builder.window)) != nullptr; }))
        Fail(std::string(what) + " did not open");
    return dialog;
}

// Presses a button of the dialog and waits until the dialog has gone and the click that
// opened it has come back to the main window.
void PressAndWaitClosed(Builder& builder, HWND dialog, int button_id, const char* what) {
    Post(GetDlgItem(dialog, button_id), BM_CLICK);
    if (!WaitUntil([&] { return !IsWindow(dialog); })) Fail(std::string(what) + " did not close");
    Send(builder.window, WM_NULL);
}

// The text field inside the file-name box, which the user types into.
HWND FileNameField(HWND dialog) {
    HWND box = GetDlgItem(dialog, kFileNameId);
    if (box == nullptr) Fail("the image dialog has no file-name box");
    if (SameText(ClassName(box), L"Edit")) return box;
    HWND combo = FindWindowExW(box, nullptr, L"ComboBox", nullptr);
    HWND field = FindWindowExW(combo ? combo : box, nullptr, L"Edit", nullptr);
    if (field == nullptr) Fail("the file-name box has no text field");
    return field;
}

std::vector<std::wstring> ComboItems(HWND combo) {
    std::vector<std::wstring> items;
    const auto count = Send(combo, CB_GETCOUNT);
    for (LRESULT i = 0; i < count; ++i) {
        const auto length = Send(combo, CB_GETLBTEXTLEN, i);
        std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
        Send(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        text.resize(text.find(L'\0'));
        items.push_back(text);
    }
    return items;
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) on a literal plus a temporary string.
std::string Quoted(const std::wstring& text) {
    std::string quoted(1, '"');
    quoted += Printable(text);
    quoted += '"';
    return quoted;
}

std::string Joined(const std::vector<std::wstring>& texts) {
    std::string joined(1, '[');
    for (const auto& text : texts) {
        if (joined.size() > 1) joined += ", ";
        joined += Quoted(text);
    }
    joined += ']';
    return joined;
}

// Memory in the builder's process, for the list and tree messages that carry a pointer: they
// are not carried across processes, so the structure and its text buffer must live there.
class RemoteMemory {
public:
    RemoteMemory(HANDLE process, std::size_t size)
        : process_(process),
          address_(VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {
        if (address_ == nullptr) Fail("cannot allocate memory in the builder's process");
    }
    ~RemoteMemory() { VirtualFreeEx(process_, address_, 0, MEM_RELEASE); }
    RemoteMemory(const RemoteMemory&) = delete;
    RemoteMemory& operator=(const RemoteMemory&) = delete;

    LPARAM At(std::size_t offset) const {
        return reinterpret_cast<LPARAM>(static_cast<char*>(address_) + offset);
    }
    void Write(std::size_t offset, const void* bytes, std::size_t size) const {
        if (!WriteProcessMemory(process_, static_cast<char*>(address_) + offset, bytes, size, nullptr))
            Fail("cannot write the builder's memory");
    }
    void Read(std::size_t offset, void* bytes, std::size_t size) const {
        if (!ReadProcessMemory(process_, static_cast<char*>(address_) + offset, bytes, size, nullptr))
            Fail("cannot read the builder's memory");
    }

private:
    HANDLE process_;
    void* address_;
};

constexpr std::size_t kRemoteSize = 4096;
constexpr std::size_t kRemoteTextOffset = 512;
constexpr int kRemoteTextChars = 1024;

// Sends a message whose structure (at offset 0) points at the remote text buffer, and returns
// the text that the control wrote there.
template <typename Item>
std::wstring AskText(HWND control, const RemoteMemory& memory, UINT message, WPARAM wparam, Item item) {
    memory.Write(0, &item, sizeof item);
    const wchar_t nothing = L'\0';
    memory.Write(kRemoteTextOffset, &nothing, sizeof nothing);
    Send(control, message, wparam, memory.At(0));
    std::wstring text(kRemoteTextChars, L'\0');
    memory.Read(kRemoteTextOffset, text.data(), text.size() * sizeof(wchar_t));
    text.resize(text.find(L'\0'));
    return text;
}

// The names that the open dialog's file list shows, in its order. The dialog builds a new
// list for each folder and type, so one asked while it is replaced may be gone: that answer
// is an empty list, and the caller asks again.
std::vector<std::wstring> ListedNames(HWND dialog, const RemoteMemory& memory) try {
    std::vector<std::wstring> names;
    HWND view = FindWindowExW(dialog, nullptr, L"SHELLDLL_DefView", nullptr);
    HWND list = view ? FindWindowExW(view, nullptr, L"SysListView32", nullptr) : nullptr;
    if (list == nullptr) return names;
    const auto count = Send(list, LVM_GETITEMCOUNT);
    for (LRESULT i = 0; i < count; ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        item.pszText = reinterpret_cast<wchar_t*>(memory.At(kRemoteTextOffset));
        item.cchTextMax = kRemoteTextChars;
        names.push_back(AskText(list, memory, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), item));
    }
    return names;
} catch (const std::runtime_error&) {
    return {};
}

HTREEITEM TreeItem(HWND tree, UINT relation, HTREEITEM from = nullptr) {
    return reinterpret_cast<HTREEITEM>(
        Send(tree, TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(from)));
}

std::wstring TreeText(HWND tree, const RemoteMemory& memory, HTREEITEM at) {
    TVITEMW item{};
    item.mask = TVIF_TEXT;
    item.hItem = at;
    item.pszText = reinterpret_cast<wchar_t*>(memory.At(kRemoteTextOffset));
    item.cchTextMax = kRemoteTextChars;
    return AskText(tree, memory, TVM_GETITEMW, 0, item);
}

// Expanding an item is what makes the folder browser list its subfolders.
std::vector<HTREEITEM> TreeChildren(HWND tree, HTREEITEM parent) {
    Send(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(parent));
    std::vector<HTREEITEM> children;
    for (HTREEITEM c = TreeItem(tree, TVGN_CHILD, parent); c; c = TreeItem(tree, TVGN_NEXT, c))
        children.push_back(c);
    return children;
}

// The folder browser's item of a folder given as "X:\a\b": the drive under the desktop's
// computer item (shown as "<label> (X:)"), then one folder name after the other.
HTREEITEM FindFolderItem(HWND tree, const RemoteMemory& memory, const std::wstring& path) {
    const std::wstring drive = L"(" + path.substr(0, 2) + L")";
    const auto is_drive = [&](HTREEITEM item) {
        const std::wstring text = TreeText(tree, memory, item);
        return text.size() >= drive.size() && SameText(text.substr(text.size() - drive.size()), drive);
    };
    HTREEITEM at = nullptr;
    for (HTREEITEM top : TreeChildren(tree, TreeItem(tree, TVGN_ROOT))) {
        for (HTREEITEM below : TreeChildren(tree, top))
            if (at == nullptr && is_drive(below)) at = below;
        if (at != nullptr) break;
        Send(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(top));
    }
    if (at == nullptr) Fail("the folder browser shows no drive " + standin::ToUtf8(drive));
    std::size_t from = 3;
    while (from < path.size()) {
        const std::size_t end = std::min(path.find(L'\\', from), path.size());
        const std::wstring name = path.substr(from, end - from);
        HTREEITEM next = nullptr;
        for (HTREEITEM child : TreeChildren(tree, at))
            if (SameText(TreeText(tree, memory, child), name)) next = child;
        if (next == nullptr) Fail("the folder browser shows no folder \"" + standin::ToUtf8(name) + "\"");
        at = next;
        from = end + 1;
    }
    return at;
}

void CheckImageDialog(Context& ctx, Builder& builder, const std::wstring& image) {
    HWND iso_edit = Control(builder, kIsoEditId);
    const std::wstring images = image.substr(0, image.rfind(L'\\'));
    const std::wstring missing = images + L"\\missing.iso";

    // First opening, with a text typed by hand in the edit.
    SetText(iso_edit, kHandTypedIso);
    HWND dialog = OpenDialog(builder, kIsoBrowseId, "the image dialog");
    CheckEqual(ctx, Text(dialog), kIsoDialogTitle, "image dialog title");
    HWND types = GetDlgItem(dialog, kFileTypeId);
    if (types == nullptr) Fail("the image dialog has no file-type list");
    const auto offered = ComboItems(types);
    Check(ctx, offered == std::vector<std::wstring>{L"Xbox 360 ISO images (*.iso)", L"All files (*.*)"},
          "image dialog offers the ISO type, then all files", Joined(offered));
    CheckEqual(ctx, Send(types, CB_GETCURSEL), 0, "image dialog starts on the ISO type");
    HWND name = FileNameField(dialog);
    CheckEqual(ctx, Text(name), L"", "image dialog starts with no file name (edit holds a typed text)");

    // A name that does not exist is refused by the dialog itself.
    SetText(name, missing);
    Post(GetDlgItem(dialog, IDOK), BM_CLICK);
    HWND complaint = nullptr;
    WaitUntil([&] {
        complaint = FindOwnedDialog(builder.pid, dialog);
        return complaint != nullptr || !IsWindow(dialog);
    });
    Check(ctx, complaint != nullptr, "a missing file is answered with the dialog's complaint");
    if (complaint != nullptr) {
        const MessageBoxView box = ReadMessageBox(complaint);
        Check(ctx, !box.buttons.empty(), "the complaint can be dismissed", Quoted(box.text));
        if (!box.buttons.empty()) PressButton(complaint, box.buttons.front());
    }
    const bool still_open = IsWindow(dialog) && IsWindowVisible(dialog);
    Check(ctx, still_open, "the dialog stays open after a missing file");
    Send(builder.window, WM_NULL);
    CheckEqual(ctx, Text(iso_edit), kHandTypedIso, "a missing file leaves the edit as it was");
    if (!still_open) Fail("the image dialog took a file that does not exist");

    // The types filter the list: the ISO type shows only .iso files, all files shows the rest.
    {
        RemoteMemory memory(builder.process.get(), kRemoteSize);
        SetText(name, images);
        Post(GetDlgItem(dialog, IDOK), BM_CLICK);
        const std::vector<std::wstring> only_image{L"Game Disc (Europe).iso"};
        const std::vector<std::wstring> all{L"Game Disc (Europe).iso", L"readme.txt"};
        std::vector<std::wstring> listed;
        WaitUntil([&] { return (listed = ListedNames(dialog, memory)) == only_image; });
        Check(ctx, listed == only_image, "the ISO type lists only the .iso file", Joined(listed));
        Send(types, CB_SETCURSEL, 1);
        // A choice made by hand tells the dialog of the change and of its end; setting the
        // selection by message tells it nothing.
        for (WORD code : {CBN_SELCHANGE, CBN_SELENDOK})
            Post(dialog, WM_COMMAND, MAKEWPARAM(kFileTypeId, code), reinterpret_cast<LPARAM>(types));
        WaitUntil([&] { return (listed = ListedNames(dialog, memory)) == all; });
        Check(ctx, listed == all, "all files lists every file", Joined(listed));
    }

    PressAndWaitClosed(builder, dialog, IDCANCEL, "the image dialog");
    CheckEqual(ctx, Text(iso_edit), kHandTypedIso, "cancelling keeps a text typed by hand");

    // Second opening: an existing file, given by its full path, replaces the whole text.
    dialog = OpenDialog(builder, kIsoBrowseId, "the image dialog");
    name = FileNameField(dialog);
    CheckEqual(ctx, Text(name), L"", "image dialog opens again with no file name");
    SetText(name, image);
    PressAndWaitClosed(builder, dialog, IDOK, "the image dialog");
    CheckEqual(ctx, Text(iso_edit), image, "opening an existing file puts its path in the edit");

    // Third opening: the chosen path is not handed back to the dialog, and cancelling keeps it.
    dialog = OpenDialog(builder, kIsoBrowseId, "the image dialog");
    CheckEqual(ctx, Text(FileNameField(dialog)), L"",
               "image dialog opens with no file name although the edit holds a path");
    PressAndWaitClosed(builder, dialog, IDCANCEL, "the image dialog");
    CheckEqual(ctx, Text(iso_edit), image, "cancelling keeps the chosen path");
}

bool ShowsText(HWND dialog, const std::wstring& text) {
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (IsWindowVisible(c) && SameText(ClassName(c), L"Static") && Text(c) == text) return true;
    return false;
}

void CheckFolderDialog(Context& ctx, Builder& builder, const std::wstring& folder) {
    HWND output_edit = Control(builder, kOutputEditId);

    SetText(output_edit, kHandTypedOutput);
    HWND dialog = OpenDialog(builder, kOutputBrowseId, "the folder dialog");
    Check(ctx, ShowsText(dialog, kFolderDialogTitle), "the folder dialog shows its title text");
    PressAndWaitClosed(builder, dialog, IDCANCEL, "the folder dialog");
    CheckEqual(ctx, Text(output_edit), kHandTypedOutput, "cancelling the folder dialog keeps a typed text");

    dialog = OpenDialog(builder, kOutputBrowseId, "the folder dialog");
    HWND tree = GetDlgItem(dialog, kFolderTreeId);
    if (tree == nullptr) Fail("the folder dialog has no folder tree");
    {
        RemoteMemory memory(builder.process.get(), kRemoteSize);
        HTREEITEM item = FindFolderItem(tree, memory, folder);
        Send(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
    }
    PressAndWaitClosed(builder, dialog, IDOK, "the folder dialog");
    CheckEqual(ctx, Text(output_edit), folder, "choosing a folder puts its path in the edit");
}

}  // namespace

void BrowseDialogs(Context& ctx) {
    const std::wstring image = MakeImage(ctx);
    const std::wstring images = image.substr(0, image.rfind(L'\\'));
    if (!winfiles::WriteWholeFile(images + L"\\readme.txt", "not an image either"))
        Fail("cannot write the second file");
    const std::wstring folder = ctx.package + L"\\Built Game (out)";
    CreateDirectoryW(folder.c_str(), nullptr);

    auto builder = StartBuilder(ctx.package);
    CheckImageDialog(ctx, *builder, image);
    CheckFolderDialog(ctx, *builder, folder);
    CloseExpectingNoQuestion(ctx, *builder);
}

}  // namespace gui
