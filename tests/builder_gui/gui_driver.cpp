// Runs one named scenario against a real `Dunmarrow Builder.exe` in a package folder:
//   gui_driver SCENARIO PACKAGE_FOLDER
// Prints each check; exits 0 when all held, 1 when any failed, 2 on a usage error.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>

#include "scenarios.h"
#include "standin_protocol.h"

namespace gui {

// Prints "ok  " or "FAIL" (both four characters wide, so the names line up), then the check's
// name, and ": detail" only when a detail is given. Flushing puts each line out at once instead of
// leaving it in the buffer. A failure is only counted, never thrown, so the scenario goes on.
void Check(Context& ctx, bool ok, const std::string& what, const std::string& detail) {
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ",
                detail.c_str());
    std::fflush(stdout);
    if (!ok) ++ctx.failures;
}

std::string Printable(const std::wstring& text) {
    std::wstring shown;
    // CR and LF become "\r" and "\n". Any other code below 0x20 becomes "\x" followed by its code
    // in decimal, not hex, so a tab shows as "\x9".
    for (wchar_t c : text) {
        if (c == L'\r') shown += L"\\r";
        else if (c == L'\n') shown += L"\\n";
        else if (c < 0x20) shown += L"\\x" + std::to_wstring(static_cast<int>(c));
        else shown += c;
    }
    return standin::ToUtf8(shown);
}

void CheckEqual(Context& ctx, const std::wstring& actual, const std::wstring& expected,
                const std::string& what) {
    // Equal texts report success with no detail.
    if (actual == expected) return Check(ctx, true, what);
    // Long texts (the log view) are shown around their first difference only.
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    // The excerpt starts up to 60 characters before the difference and is at most 160 long. For a
    // difference at 100 it covers characters 40 to 199 of each text. Since from never exceeds
    // either size, substr cannot throw.
    const std::size_t from = at > 60 ? at - 60 : 0;
    Check(ctx, false, what,
          "expected \"" + Printable(expected.substr(from, 160)) + "\", got \"" +
              Printable(actual.substr(from, 160)) + "\" (lengths " +
              std::to_string(expected.size()) + " and " + std::to_string(actual.size()) +
              ", first difference at " + std::to_string(at) + ")");
}

void CheckEqual(Context& ctx, long long actual, long long expected, const std::string& what) {
    // The detail is built only on a mismatch, so a passing check prints no ": ".
    Check(ctx, actual == expected, what,
          actual == expected ? std::string{}
                             : "expected " + std::to_string(expected) + ", got " +
                                   std::to_string(actual));
}

void Fail(const std::string& what) { throw std::runtime_error(what); }

std::wstring LogLines(const std::vector<std::wstring>& lines) {
    std::wstring text;
    // An empty list gives an empty text. Every line, the last included, ends in CR LF.
    for (const auto& line : lines) text += line + L"\r\n";
    return text;
}

void CloseExpectingNoQuestion(Context& ctx, Builder& builder) {
    // The close is posted, not sent, so this thread does not block if the builder answers WM_CLOSE
    // with a modal question.
    Post(builder.window, WM_CLOSE);
    DWORD code = 0;
    const bool ended = WaitForExit(builder.process.get(), kStateTimeoutMs, code);
    if (!ended) {
        // A window still open after the timeout is reported with the text of its message box, if
        // it shows one. It is not terminated here; Builder's destructor does that.
        HWND box = FindMessageBox(builder.pid);
        Check(ctx, false, "closing without a build ends the builder",
              box ? "it asked \"" + Printable(ReadMessageBox(box).text) + "\"" : "still running");
        return;
    }
    Check(ctx, true, "closing without a build ends the builder without a question");
    CheckEqual(ctx, code, 0, "builder exit code after closing");
}

}  // namespace gui

int wmain(int argc, wchar_t** argv) {
    using Scenario = void (*)(gui::Context&);
    // std::map keeps the names sorted, so the usage text lists the scenarios alphabetically.
    const std::map<std::wstring, Scenario> scenarios = {
        {L"start-window", gui::StartWindow},
        {L"version-block", gui::VersionBlock},
        {L"input-checks", gui::InputChecks},
        {L"no-interpreter", gui::NoInterpreter},
        {L"browse-dialogs", gui::BrowseDialogs},
        {L"command-line", gui::CommandLine},
        {L"build-success", gui::BuildSuccess},
        {L"build-outcomes", gui::BuildOutcomes},
        {L"close-during-build", gui::CloseDuringBuild},
        {L"close-after-end", gui::CloseAfterEnd},
        {L"outliving-child", gui::OutlivingChild},
        {L"log-limit", gui::LogLimit},
        {L"flood", gui::Flood},
        {L"flood-bench", gui::FloodBench},
        {L"hold-for-screenshot", gui::HoldForScreenshot},
    };
    if (argc != 3 || scenarios.count(argv[1]) == 0) {
        std::fprintf(stderr, "usage: gui_driver SCENARIO PACKAGE_FOLDER\nscenarios:");
        for (const auto& [name, run] : scenarios)
            std::fprintf(stderr, " %s", standin::ToUtf8(name).c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    // Our own copies of the builder's controls need the progress bar's class too.
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&classes);
    gui::Context ctx;
    ctx.package = argv[2];
    try {
        // at() cannot throw here because the name was checked above. An exception from the
        // scenario, Fail included, becomes one failed check, so the summary line still prints and
        // the exit code is 1.
        scenarios.at(argv[1])(ctx);
    } catch (const std::exception& e) {
        gui::Check(ctx, false, "scenario stopped", e.what());
    }
    std::printf("%s: %s\n", standin::ToUtf8(argv[1]).c_str(),
                ctx.failures == 0 ? "passed" : "FAILED");
    return ctx.failures == 0 ? 0 : 1;
}
