// Builds run with the stand-in interpreter: what it is given, what the window shows while it
// runs and when it ends, closing during a build, and output beyond the log view's limit.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pixel_capture.h"
#include "scenarios.h"
#include "standin_protocol.h"

namespace gui {

namespace {

// Each outcome text is compared whole against the log view's lines, so any change to the builder's
// wording has to be made here as well.
const wchar_t kStarted[] = L"Build started. The first build can take several minutes.";
const wchar_t kFinished[] = L"Build finished. Open the selected output folder to play.";
const wchar_t kFailed[] = L"Build failed. The full details are in builder\\build.log.";
const wchar_t kStillRunning[] = L"A build is still running. Close the builder and stop it?";

// Output too large to wait for at the usual pace.
constexpr DWORD kFloodTimeoutMs = 300000;

std::wstring BuilderFolder(const Context& ctx) { return ctx.package + L"\\builder"; }
std::wstring RecordPath(const Context& ctx) { return BuilderFolder(ctx) + L"\\" + standin::kRecordName; }
std::wstring Signal(const Context& ctx, const wchar_t* name) { return ctx.package + L"\\" + name; }

// A failed write ends the scenario through Fail, so no caller goes on with a script or signal that
// was never written.
void WriteBytes(const std::wstring& path, const std::string& bytes) {
    if (!winfiles::WriteWholeFile(path, bytes)) Fail("cannot write " + standin::ToUtf8(path));
}

std::string ReadBytes(const std::wstring& path) { return winfiles::ReadWholeFile(path); }

// A signal carries no content: creating the file, empty, is the whole act.
void Touch(const std::wstring& path) { WriteBytes(path, ""); }

// The script that the stand-in plays, one command a line.
void WriteScript(const Context& ctx, const std::vector<std::string>& commands) {
    // Every command ends with LF, the last one included. The file replaces any earlier script, so
    // each build plays only the most recently written one.
    std::string script;
    for (const auto& command : commands) script += command + "\n";
    WriteBytes(BuilderFolder(ctx) + L"\\build_from_iso.py", script);
}

struct Record {
    DWORD pid = 0;
    std::wstring cwd;
    std::wstring command_line;
    bool stdin_at_end = false;
    bool console = true;
};

// Waits for the record file, then parses it as key=value lines split on LF. The text after the
// first '=' is the value, lines without '=' are skipped, and a repeated key keeps its last value.
// A missing pid key reads as an empty value, on which std::stoul throws std::invalid_argument. For
// "pid=42\nstdin=yes" the record gets pid 42 and stdin_at_end true, and console stays true because
// no console key was read.
Record WaitForRecord(const Context& ctx) {
    if (!WaitUntil([&] { return winfiles::Exists(RecordPath(ctx)); }))
        Fail("the stand-in interpreter was not started");
    std::map<std::string, std::string> values;
    const std::string text = ReadBytes(RecordPath(ctx));
    std::size_t at = 0;
    while (at < text.size()) {
        const auto eol = text.find('\n', at);
        // For a last line without LF, npos as the count takes the rest of the text.
        const std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        // Stepping past the LF, or to the end when none is left, stops the loop after the last
        // line.
        at = eol == std::string::npos ? text.size() : eol + 1;
    }
    Record record;
    record.pid = static_cast<DWORD>(std::stoul(values[standin::kPidKey]));
    record.cwd = standin::FromUtf8(values[standin::kCwdKey]);
    record.command_line = standin::FromUtf8(values[standin::kCommandLineKey]);
    record.stdin_at_end = values[standin::kStdinKey] == "yes";
    record.console = values[standin::kConsoleKey] != "none";
    return record;
}

// SYNCHRONIZE lets the scenarios wait on the handle, and PROCESS_QUERY_LIMITED_INFORMATION lets
// them read the exit code. If the process cannot be opened, the scenario ends.
UniqueHandle OpenProcessOf(const Record& record) {
    UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, record.pid));
    if (!process) Fail("cannot open the stand-in's process");
    return process;
}

// Sets both texts and all three ticks every time, so nothing from an earlier case carries into the
// next build.
void FillInputs(Builder& builder, const std::wstring& iso, const std::wstring& output, bool d3d12,
                bool fsi, bool fbo) {
    SetText(Control(builder, kIsoEditId), iso);
    SetText(Control(builder, kOutputEditId), output);
    Send(Control(builder, kD3d12CheckId), BM_SETCHECK, d3d12 ? BST_CHECKED : BST_UNCHECKED);
    Send(Control(builder, kVulkanFsiCheckId), BM_SETCHECK, fsi ? BST_CHECKED : BST_UNCHECKED);
    Send(Control(builder, kVulkanFboCheckId), BM_SETCHECK, fbo ? BST_CHECKED : BST_UNCHECKED);
}

// Clicks Build and waits for the stand-in to report its start.
Record StartBuild(const Context& ctx, Builder& builder) {
    DeleteFileW(RecordPath(ctx).c_str());
    // Posted rather than sent: a click that opens a modal box would otherwise hold this thread
    // until the box closed.
    Post(Control(builder, kBuildButtonId), BM_CLICK);
    return WaitForRecord(ctx);
}

std::wstring Log(Builder& builder) { return Text(Control(builder, kLogId)); }
// The position is read across processes. Its range is 0 to 100, as StartWindow checks.
int Progress(Builder& builder) { return static_cast<int>(Send(Control(builder, kProgressId), PBM_GETPOS)); }

bool LogEndsWith(Builder& builder, const std::wstring& tail) {
    return Log(builder).ends_with(tail);
}

// On timeout, the failure text quotes at most the last 200 characters of the log view, so a large
// log does not swamp the report.
void WaitForLogEnd(Builder& builder, const std::wstring& tail, DWORD timeout_ms = kStateTimeoutMs) {
    if (!WaitUntil([&] { return LogEndsWith(builder, tail); }, timeout_ms))
        Fail("the log view never ended with \"" + Printable(tail) + "\"; it ends with \"" +
             Printable(Log(builder).substr(Log(builder).size() > 200 ? Log(builder).size() - 200 : 0)) + "\"");
}

// Whether each of the eight inputs is enabled as expected.
void CheckInputs(Context& ctx, Builder& builder, bool enabled, const std::string& what) {
    bool all = true;
    // Every id must match `enabled`. One mismatch fails the check without naming the control.
    for (int id : kInputIds) all = all && (IsWindowEnabled(Control(builder, id)) != FALSE) == enabled;
    Check(ctx, all, what + (enabled ? ": inputs enabled" : ": inputs disabled"));
    // The log view and progress bar are not in kInputIds and must stay enabled whatever state the
    // inputs are in.
    Check(ctx, IsWindowEnabled(Control(builder, kLogId)) && IsWindowEnabled(Control(builder, kProgressId)),
          what + ": log view and progress bar stay enabled");
}

// A click that the guard must ignore returns at once (no modal box holds it) and starts nothing.
void CheckClickIgnored(Context& ctx, Builder& builder, const std::string& what) {
    // Clearing the record here lets the later Exists check prove that this click started nothing.
    DeleteFileW(RecordPath(ctx).c_str());
    const std::wstring log = Log(builder);
    HWND button = Control(builder, kBuildButtonId);
    DWORD_PTR ignored = 0;
    // WM_COMMAND goes straight to the main window and BM_CLICK to the button itself, each with 5
    // seconds. A handler held in a modal box makes SendMessageTimeoutW return zero.
    const bool command_returned = SendMessageTimeoutW(
        builder.window, WM_COMMAND, MAKEWPARAM(kBuildButtonId, BN_CLICKED),
        reinterpret_cast<LPARAM>(button), SMTO_NORMAL, 5000, &ignored);
    const bool click_returned =
        SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_NORMAL, 5000, &ignored);
    Check(ctx, command_returned && click_returned && FindMessageBox(builder.pid) == nullptr,
          what + ": a click on Build shows nothing");
    Check(ctx, !winfiles::Exists(RecordPath(ctx)), what + ": a click on Build starts nothing");
    CheckEqual(ctx, Log(builder), log, what + ": log unchanged by the click");
    // Closes any box that did appear, so the scenario can go on after a failed check.
    if (HWND box = FindMessageBox(builder.pid)) PressButton(box, IDOK);
}

// Splits on CR LF only. A final CR LF yields no empty last element, and empty text yields no
// elements. "a\r\n\r\nb" gives "a", "" and "b", and a lone LF stays inside its line.
std::vector<std::wstring> SplitLogLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find(L"\r\n", at);
        if (end == std::wstring::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// A log that outgrew its limit: within it, whole bulk lines up to the newest, then `tail`.
void CheckNewestKept(Context& ctx, const std::wstring& log, const char* prefix, unsigned long count,
                     const std::vector<std::wstring>& tail) {
    // 1,048,576 is the log view's text limit, which StartWindow reads through EM_GETLIMITTEXT.
    Check(ctx, log.size() <= 1048576, "log text within 1,048,576 characters",
          std::to_string(log.size()) + " characters");
    Check(ctx, log.size() >= 1048576 / 2, "log keeps at least half its limit of newest text",
          std::to_string(log.size()) + " characters");
    const auto lines = SplitLogLines(log);
    Check(ctx, log.ends_with(L"\r\n"), "log ends with a line break");
    // At least one bulk line must come before the tail. Returning here skips the per-line checks,
    // which would otherwise index before the first line.
    if (lines.size() < tail.size() + 1) return Check(ctx, false, "log holds bulk lines");
    Check(ctx, std::equal(tail.begin(), tail.end(), lines.end() - static_cast<long>(tail.size())),
          "log ends with the last line and the outcome line");
    const std::size_t bulk = lines.size() - tail.size();
    bool whole = true;
    std::string first_bad;
    for (std::size_t i = 0; i < bulk; ++i) {
        const unsigned long n = count - static_cast<unsigned long>(bulk - i);
        if (lines[i] != standin::FromUtf8(standin::BulkLine(prefix, n))) {
            whole = false;
            // Only the first mismatch is reported, cut to 80 characters.
            first_bad = "line " + std::to_string(i) + " is \"" + Printable(lines[i].substr(0, 80)) + "\"";
            break;
        }
    }
    Check(ctx, whole, "the kept lines are whole and the newest, without a gap", first_bad);
}

}  // namespace

void CommandLine(Context& ctx) {
    const std::wstring image = MakeImage(ctx);
    const std::wstring builder_folder = BuilderFolder(ctx);
    // The package folder holds no backslash before a quote and none at its end, so its
    // quoted form is the text in double quotes.
    const std::wstring head = L"\"" + builder_folder + L"\\python\\python.exe\" -X utf8 -I \"" +
                              builder_folder + L"\\build_from_iso.py\" --iso ";
    // Between the quoted output and the flags come the builder root and the project archive, both
    // plain quoted paths.
    const std::wstring middle = L" --builder-root \"" + builder_folder + L"\" --project \"" +
                                builder_folder + L"\\project.zip\"";
    struct Case {
        const char* what;
        std::wstring iso, output;
        bool d3d12, fsi, fbo;
        std::wstring quoted_iso, quoted_output, flags;
    };
    // The expected quoting follows the CommandLineToArgvW rules: backslashes are doubled only
    // where a quote follows them, real or closing, and a real quote gets one more backslash. So
    // "Q:\" becomes "Q:\\" in quotes, two trailing backslashes become four, and x\\"y becomes x,
    // five backslashes, a quote, y. Flags always come in the order D3D12, FSI, FBO.
    const Case cases[] = {
        {"drive root output, D3D12 and FBO", image, L"Q:\\", true, false, true,
         L"\"" + image + L"\"", L"\"Q:\\\\\"", L" --d3d12-rov --vulkan-fbo"},
        {"two trailing backslashes, FSI only", image, L"Q:\\out dir\\\\", false, true, false,
         L"\"" + image + L"\"", L"\"Q:\\out dir\\\\\\\\\"", L" --vulkan-fsi"},
        {"double quote in the output, all three", image, L"a\"b", true, true, true,
         L"\"" + image + L"\"", L"\"a\\\"b\"", L" --d3d12-rov --vulkan-fsi --vulkan-fbo"},
        {"backslashes before a quote, D3D12 only", image, L"x\\\\\"y", true, false, false,
         L"\"" + image + L"\"", L"\"x\\\\\\\\\\\"y\"", L" --d3d12-rov"},
        {"relative image, one blank, FBO and FSI", L"images\\Game Disc (Europe).iso", L" ", false, true, true,
         L"\"images\\Game Disc (Europe).iso\"", L"\" \"", L" --vulkan-fsi --vulkan-fbo"},
        {"text beyond ASCII", image, L"Q:\\Jeux \u00e9t\u00e9 \u65e5\u672c", true, false, false,
         L"\"" + image + L"\"", L"\"Q:\\Jeux \u00e9t\u00e9 \u65e5\u672c\"", L" --d3d12-rov"},
    };
    // Every build fails at once. That leaves the inputs enabled, so the next case can start in the
    // same window.
    WriteScript(ctx, {"exit 1"});
    auto builder = StartBuilder(ctx.package);
    std::vector<std::wstring> log;
    for (const Case& c : cases) {
        const std::string what = c.what;
        FillInputs(*builder, c.iso, c.output, c.d3d12, c.fsi, c.fbo);
        const Record record = StartBuild(ctx, *builder);
        CheckEqual(ctx, record.command_line,
                   head + c.quoted_iso + L" --output " + c.quoted_output + middle + c.flags,
                   what + ": command line");
        // Parsing the text back shows that the quoting round-trips: argv[6] follows --iso and
        // argv[8] follows --output. At least 13 arguments covers the fixed ones up to the project
        // path.
        int argc = 0;
        // CommandLineToArgvW returns one block that a single LocalFree releases, which the
        // unique_ptr does on scope exit.
        std::unique_ptr<LPWSTR, decltype(&LocalFree)> argv(
            CommandLineToArgvW(record.command_line.c_str(), &argc), &LocalFree);
        Check(ctx, argc >= 13 && argv.get()[6] == c.iso && argv.get()[8] == c.output,
              what + ": the script reads back both texts unchanged");
        CheckEqual(ctx, record.cwd, builder_folder, what + ": working folder is the builder folder");
        Check(ctx, record.stdin_at_end, what + ": standard input at end of file at once");
        Check(ctx, !record.console, what + ": no console window");
        // The expected log gains a start line and a failure line per case, so the full comparison
        // shows that earlier builds' lines are never cleared.
        log.insert(log.end(), {kStarted, kFailed});
        WaitForLogEnd(*builder, LogLines({kFailed}));
        CheckEqual(ctx, Log(*builder), LogLines(log), what + ": log keeps the earlier builds' lines");
    }
    CloseExpectingNoQuestion(ctx, *builder);
}

void BuildSuccess(Context& ctx) {
    const std::wstring image = MakeImage(ctx);
    const std::wstring go = Signal(ctx, L"go");
    WriteScript(ctx, {
        "out Reading the image",
        "err A line on standard error",
        "out PROGRESS 10",
        "wait " + standin::ToUtf8(go),
        "crlf A line with CR LF",
        "hex 41 FF 42 0A",
        "hex C3 A9 74 C3 A9 0A",
        "out",
        "crlf",
        "out PROGRESS 40",
        "out PROGRESS x",
        "part The last line, without a line feed",
        "exit 0",
    });
    auto builder = StartBuilder(ctx.package);
    FillInputs(*builder, image, ctx.package + L"\\game", true, false, false);
    const Record record = StartBuild(ctx, *builder);
    // With only D3D12 ticked, the command line ends right after the project path with that one
    // flag.
    Check(ctx, record.command_line.ends_with(L"\\project.zip\" --d3d12-rov"),
          "the start's ticks give the flag --d3d12-rov alone");

    const std::wstring first = LogLines({kStarted, L"Reading the image", L"A line on standard error"});
    // Log and progress are awaited together because the PROGRESS 10 line may be handled after the
    // text lines. The PROGRESS line itself must not show in the log.
    Check(ctx, WaitUntil([&] { return Log(*builder) == first && Progress(*builder) == 10; }),
          "while running: both streams' lines shown in order and progress at 10");
    CheckEqual(ctx, Log(*builder), first, "while running: log view");
    CheckInputs(ctx, *builder, false, "while running");
    CheckEqual(ctx, Text(Control(*builder, kBuildButtonId)), L"Build", "while running: button reads Build");
    // Any pixel other than the button face colour counts as the indicator drawing something.
    // StartWindow checks the opposite while idle.
    const Pixels activity = CaptureWindow(Control(*builder, kActivityId));
    const std::uint32_t face = PixelOf(GetSysColor(COLOR_BTNFACE));
    Check(ctx, std::any_of(activity.data.begin(), activity.data.end(), [&](auto p) { return p != face; }),
          "while running: the activity indicator shows its dots");
    CheckClickIgnored(ctx, *builder, "while running");

    Touch(go);
    WaitForLogEnd(*builder, LogLines({kFinished}));
    // The expected list fixes how the builder shows each later script line. No PROGRESS line
    // appears, the malformed one included, and the unterminated last line is still shown.
    CheckEqual(ctx, Log(*builder),
               LogLines({kStarted, L"Reading the image", L"A line on standard error", L"A line with CR LF",
                         L"A\uFFFDB", L"\u00e9t\u00e9", L"", L"The last line, without a line feed",
                         kFinished}),
               "finished: whole log view");
    // Success sets the bar to 100 whatever the last PROGRESS value was, here 40.
    CheckEqual(ctx, Progress(*builder), 100, "finished: progress at 100");
    CheckEqual(ctx, Text(Control(*builder, kBuildButtonId)), L"Finished", "finished: button reads Finished");
    // After a success the inputs stay disabled and Build ignores clicks, unlike after a failure.
    CheckInputs(ctx, *builder, false, "finished");
    CheckClickIgnored(ctx, *builder, "finished");
    CloseExpectingNoQuestion(ctx, *builder);
}

// Runs several builds in one window, each script held on its own go signal. After each build it
// checks the exit code, log, progress, button text and inputs.
void BuildOutcomes(Context& ctx) {
    const std::wstring image = MakeImage(ctx);
    struct Case {
        const char* what;
        std::vector<std::string> script;  // after the wait for the go signal
        unsigned long exit_code;
        std::vector<std::wstring> lines;  // what the log view gains before the outcome line
        int progress;
    };
    // Failures first: after one, the next build can start in the same window.
    const Case cases[] = {
        {"exit code 3 after progress 70", {"out PROGRESS 70", "out Working", "exit 3"}, 3, {L"Working"}, 70},
        {"exit code 259", {"out PROGRESS 20", "exit 259"}, 259, {}, 20},
        {"exit code 0x80000000", {"out PROGRESS 30", "out Almost", "exit 0x80000000"}, 0x80000000UL, {L"Almost"}, 30},
        {"exit code 2, last progress line without LF", {"out PROGRESS 5", "part PROGRESS 55", "exit 2"}, 2, {}, 55},
        {"exit code 0, last line without LF", {"out PROGRESS 40", "part Last words", "exit 0"}, 0, {L"Last words"}, 100},
    };
    auto builder = StartBuilder(ctx.package);
    FillInputs(*builder, image, ctx.package + L"\\game", true, false, false);
    std::vector<std::wstring> log;
    int case_number = 0;
    for (const Case& c : cases) {
        const std::string what = c.what;
        // Signal files are never deleted, so each case needs a fresh name (go1, go2 and so on).
        // Reusing one name would release the next script at once.
        const std::wstring go = Signal(ctx, (L"go" + std::to_wstring(++case_number)).c_str());
        std::vector<std::string> script = {"wait " + standin::ToUtf8(go)};
        script.insert(script.end(), c.script.begin(), c.script.end());
        WriteScript(ctx, script);
        const Record record = StartBuild(ctx, *builder);
        const UniqueHandle standin = OpenProcessOf(record);
        log.push_back(kStarted);
        Check(ctx, WaitUntil([&] { return Log(*builder) == LogLines(log); }), what + ": start line");
        // The previous case left the bar at its last value, so this shows that a new start resets
        // it.
        CheckEqual(ctx, Progress(*builder), 0, what + ": progress back at 0 at the start");
        Touch(go);
        const bool success = c.exit_code == 0;
        log.insert(log.end(), c.lines.begin(), c.lines.end());
        log.push_back(success ? kFinished : kFailed);
        // A zero exit code ends the log with kFinished; any other code ends it with kFailed.
        WaitForLogEnd(*builder, LogLines({log.back()}));
        DWORD code = 0;
        WaitForExit(standin.get(), kStateTimeoutMs, code);
        CheckEqual(ctx, code, static_cast<long long>(c.exit_code), what + ": the stand-in's exit code");
        CheckEqual(ctx, Log(*builder), LogLines(log), what + ": log view");
        // On failure the bar keeps the last PROGRESS value, even one on an unterminated last line
        // (55, not 5). On success it reads 100.
        CheckEqual(ctx, Progress(*builder), c.progress, what + ": progress bar");
        CheckEqual(ctx, Text(Control(*builder, kBuildButtonId)), success ? L"Finished" : L"Build",
                   what + ": button text");
        // The inputs are enabled again only after a failure.
        CheckInputs(ctx, *builder, !success, what);
        Check(ctx, FindMessageBox(builder->pid) == nullptr, what + ": no message box");
    }
    CloseExpectingNoQuestion(ctx, *builder);
}

namespace {

// The close question of a running build: caption, text, Yes and No with Yes the default.
HWND AskToClose(Context& ctx, Builder& builder, const std::string& what) {
    // Posted, so this thread stays free to find and read the question box the handler opens.
    Post(builder.window, WM_CLOSE);
    HWND box = WaitForMessageBox(builder.pid);
    if (box == nullptr) Fail(what + ": closing during a build asked nothing");
    const MessageBoxView view = ReadMessageBox(box);
    CheckEqual(ctx, view.caption, kBuilderTitle, what + ": question caption");
    CheckEqual(ctx, view.text, kStillRunning, what + ": question text");
    Check(ctx, view.buttons == std::vector<int>{IDYES, IDNO}, what + ": Yes and No buttons");
    CheckEqual(ctx, view.default_button, IDYES, what + ": Yes is the default button");
    // The icon is compared pixel by pixel with the system question icon drawn at the captured
    // size.
    if (view.icon == nullptr) {
        Check(ctx, false, what + ": question icon", "the box shows no icon");
    } else {
        const Pixels seen = CaptureWindow(view.icon);
        Check(ctx, seen == IconPicture(IDI_QUESTION, seen.width, seen.height), what + ": question icon");
    }
    // The box is returned still open, for the caller to answer.
    return box;
}

}  // namespace

void CloseDuringBuild(Context& ctx) {
    const std::wstring image = MakeImage(ctx);
    const std::wstring go_on = Signal(ctx, L"go-on");
    WriteScript(ctx, {"out Working", "wait " + standin::ToUtf8(go_on), "out Still working",
                      "wait " + standin::ToUtf8(Signal(ctx, L"never")), "exit 0"});
    auto builder = StartBuilder(ctx.package);
    FillInputs(*builder, image, ctx.package + L"\\game", true, false, false);
    const Record record = StartBuild(ctx, *builder);
    const UniqueHandle standin = OpenProcessOf(record);
    WaitForLogEnd(*builder, LogLines({kStarted, L"Working"}));

    PressButton(AskToClose(ctx, *builder, "answer No"), IDNO);
    // WAIT_TIMEOUT from a zero-length wait means the process has not ended.
    Check(ctx, IsWindow(builder->window) && WaitForSingleObject(builder->process.get(), 0) == WAIT_TIMEOUT,
          "after No: the window stays");
    Check(ctx, WaitForSingleObject(standin.get(), 0) == WAIT_TIMEOUT, "after No: the build process runs on");
    Touch(go_on);
    WaitForLogEnd(*builder, LogLines({kStarted, L"Working", L"Still working"}));
    // Reaching this line means WaitForLogEnd succeeded, since it fails the scenario otherwise.
    // This records the pass.
    Check(ctx, true, "after No: the build's output goes on being shown");
    CheckInputs(ctx, *builder, false, "after No");

    PressButton(AskToClose(ctx, *builder, "answer Yes"), IDYES);
    DWORD builder_code = 0;
    Check(ctx, WaitForExit(builder->process.get(), kStateTimeoutMs, builder_code), "after Yes: the builder ends");
    CheckEqual(ctx, builder_code, 0, "after Yes: builder exit code");
    DWORD standin_code = 0;
    Check(ctx, WaitForExit(standin.get(), kStateTimeoutMs, standin_code), "after Yes: the build process ends");
    CheckEqual(ctx, standin_code, 1, "after Yes: the build process was ended with exit code 1");
}

void CloseAfterEnd(Context& ctx) {
    const std::wstring image = MakeImage(ctx);
    const std::wstring go = Signal(ctx, L"go");
    // Exit 7 makes the build fail, so its end re-enables the inputs while the question is still
    // open.
    WriteScript(ctx, {"out Working", "wait " + standin::ToUtf8(go), "out Done", "exit 7"});
    auto builder = StartBuilder(ctx.package);
    FillInputs(*builder, image, ctx.package + L"\\game", true, false, false);
    const Record record = StartBuild(ctx, *builder);
    const UniqueHandle standin = OpenProcessOf(record);
    WaitForLogEnd(*builder, LogLines({kStarted, L"Working"}));

    // The question is left open while the build ends underneath it.
    HWND box = AskToClose(ctx, *builder, "question open");
    Touch(go);
    // The question's own message loop keeps the build timer going.
    Check(ctx, WaitUntil([&] { return LogEndsWith(*builder, LogLines({L"Done", kFailed})); }),
          "the build's end is shown while the question is open");
    Check(ctx, IsWindow(box) && IsWindowVisible(box), "the question is still open");
    CheckInputs(ctx, *builder, true, "ended under the question");
    // Yes now closes a window whose build has already ended.
    PressButton(box, IDYES);
    DWORD builder_code = 0;
    Check(ctx, WaitForExit(builder->process.get(), kStateTimeoutMs, builder_code), "after Yes: the builder ends");
    CheckEqual(ctx, builder_code, 0, "after Yes: builder exit code");
    DWORD standin_code = 0;
    WaitForExit(standin.get(), kStateTimeoutMs, standin_code);
    CheckEqual(ctx, standin_code, 7, "the build process ended by itself, not terminated");
}

void OutlivingChild(Context& ctx) {
    const std::wstring image = MakeImage(ctx);
    const std::wstring go = Signal(ctx, L"child-go");
    WriteScript(ctx, {"out Parent", "spawn " + standin::ToUtf8(go), "exit 0"});
    auto builder = StartBuilder(ctx.package);
    FillInputs(*builder, image, ctx.package + L"\\game", true, false, false);
    StartBuild(ctx, *builder);
    // The child holds the pipe open until we let it go, so the end must come from the
    // script's own process ending.
    Check(ctx, WaitUntil([&] { return LogEndsWith(*builder, LogLines({kFinished})); }),
          "the build ends while a process it started still holds the output pipe");
    Touch(go);
    // The file go + ".done" is taken as the sign that the child has written its late line.
    Check(ctx, WaitUntil([&] { return winfiles::Exists(go + L".done"); }), "the child wrote its late line");
    Sleep(500);  // several timer periods, had the timer survived the end
    // The late line must be absent: output that arrives after the build's end is dropped.
    CheckEqual(ctx, Log(*builder), LogLines({kStarted, L"Parent", kFinished}),
               "the child's late line is never shown");
    CloseExpectingNoQuestion(ctx, *builder);
}

namespace {

// Writes `count` numbered lines and one last line, then waits for the outcome; success is
// seen on the button first so the large log is read only once.
std::wstring RunBulk(Context& ctx, Builder& builder, const char* prefix, unsigned long count,
                     DWORD timeout_ms, std::vector<std::string> extra = {}) {
    // Extra commands go just before "exit 0" and after "Last line", so the outcome still follows
    // them.
    std::vector<std::string> script = {"bulk " + std::to_string(count) + " " + prefix, "out Last line", "exit 0"};
    script.insert(script.end() - 1, extra.begin(), extra.end());
    WriteScript(ctx, script);
    FillInputs(builder, MakeImage(ctx), ctx.package + L"\\game", true, false, false);
    StartBuild(ctx, builder);
    // Polls the button text, which is cheap, rather than the log, which can hold a megabyte. The
    // log is read once, at the end.
    if (!WaitUntil([&] { return Text(Control(builder, kBuildButtonId)) == L"Finished"; }, timeout_ms))
        Fail("the build did not finish");
    return Log(builder);
}

}  // namespace

void LogLimit(Context& ctx) {
    auto builder = StartBuilder(ctx.package);
    // 11,000 lines of 101 characters in the log view: more than its limit.
    const unsigned long count = 11000;
    // Twice the usual timeout, since over a megabyte of lines has to pass through the log view.
    const std::wstring log = RunBulk(ctx, *builder, "line", count, kStateTimeoutMs * 2);
    CheckNewestKept(ctx, log, "line", count, {L"Last line", kFinished});
    CloseExpectingNoQuestion(ctx, *builder);
}

void Flood(Context& ctx) {
    auto builder = StartBuilder(ctx.package);
    const unsigned long count = 500000;  // 50 MB
    // kFloodTimeoutMs (five minutes) bounds the wait for 500,000 lines.
    const std::wstring log = RunBulk(ctx, *builder, "flood", count, kFloodTimeoutMs);
    CheckNewestKept(ctx, log, "flood", count, {L"Last line", kFinished});
    // Progress still reaches 100 after the log view has dropped its oldest text.
    CheckEqual(ctx, Progress(*builder), 100, "progress at 100");
    CloseExpectingNoQuestion(ctx, *builder);
}

// Prints figures, judges nothing but whether the run itself worked.
void FloodBench(Context& ctx) {
    auto builder = StartBuilder(ctx.package);
    const unsigned long count = 500000;
    const std::wstring first_mark = Signal(ctx, L"mark-first");
    const std::wstring last_mark = Signal(ctx, L"mark-last");
    // The two marks bracket the output: the first is written before the bulk lines and the last
    // after "Last line". Each mark file holds a number that std::stoull reads back.
    std::vector<std::string> script = {"mark " + standin::ToUtf8(first_mark),
                                       "bulk " + std::to_string(count) + " flood", "out Last line",
                                       "mark " + standin::ToUtf8(last_mark), "exit 0"};
    WriteScript(ctx, script);
    FillInputs(*builder, MakeImage(ctx), ctx.package + L"\\game", true, false, false);

    std::atomic<bool> stop{false};
    double longest_ms = 0;
    long pings = 0, slow_pings = 0;
    // A second thread measures how long the builder's window takes to answer WM_NULL during the
    // flood; a slow answer means its message loop was busy. The 60-second timeout bounds a single
    // ping, and the 2 ms sleep keeps pings frequent.
    std::thread pinger([&] {
        LARGE_INTEGER frequency, before, after;
        QueryPerformanceFrequency(&frequency);
        while (!stop) {
            DWORD_PTR ignored = 0;
            QueryPerformanceCounter(&before);
            SendMessageTimeoutW(builder->window, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &ignored);
            QueryPerformanceCounter(&after);
            const double ms = 1000.0 * static_cast<double>(after.QuadPart - before.QuadPart) /
                              static_cast<double>(frequency.QuadPart);
            // longest_ms and both counters are written only by this thread and read after join, so
            // they need no atomics.
            longest_ms = std::max(longest_ms, ms);
            ++pings;
            if (ms >= 250) ++slow_pings;
            Sleep(2);
        }
    });
    StartBuild(ctx, *builder);
    const bool finished = WaitUntil([&] { return Text(Control(*builder, kBuildButtonId)) == L"Finished"; },
                                    kFloodTimeoutMs);
    // Taken right after the button reads Finished and before the pinger is stopped, so the join
    // time is left out.
    const ULONGLONG outcome = standin::Now100ns();
    stop = true;
    pinger.join();
    // The pinger is joined before Fail, so the thread is never left running past this scope.
    if (!finished) Fail("the build did not finish");
    const std::wstring log = Log(*builder);
    const ULONGLONG first = std::stoull(ReadBytes(first_mark));
    const ULONGLONG last = std::stoull(ReadBytes(last_mark));
    // Now100ns and the marks count in 100 ns units, so dividing by 1e7 gives seconds and by 1e4
    // milliseconds. The subtraction only holds if both come from the same clock.
    const double seconds = static_cast<double>(outcome - first) / 1e7;
    // count + 1 counts "Last line" along with the bulk lines.
    std::printf("flood: %lu lines, %.1f MB\n", count + 1,
                static_cast<double>(count * standin::kBulkLineBytes) / 1e6);
    std::printf("longest time without answering WM_NULL: %.0f ms (goal under 250 ms); %ld pings, %ld of them 250 ms or longer\n",
                longest_ms, pings, slow_pings);
    std::printf("from the stand-in's last line to the outcome line: %.0f ms\n",
                static_cast<double>(outcome - last) / 1e4);
    std::printf("lines per second shown: %.0f (%.1f s from the first line to the outcome)\n",
                static_cast<double>(count + 1) / seconds, seconds);
    Check(ctx, log.ends_with(LogLines({L"Last line", kFinished})), "the log view ends with the outcome line");
    CloseExpectingNoQuestion(ctx, *builder);
}

}  // namespace gui
