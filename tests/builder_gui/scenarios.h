// The scenarios of the GUI tests and what they share: the package under test and the report
// of each check.
#pragma once

#include <string>
#include <vector>

#include "builder_session.h"

namespace gui {

struct Context {
    std::wstring package;  // folder with the builder exe and builder\python\python.exe
    int failures = 0;
};

// Prints one check's outcome; a failed check counts, but the scenario goes on.
void Check(Context& ctx, bool ok, const std::string& what, const std::string& detail = {});
void CheckEqual(Context& ctx, const std::wstring& actual, const std::wstring& expected,
                const std::string& what);
void CheckEqual(Context& ctx, long long actual, long long expected, const std::string& what);

// Ends the scenario at once: what follows would only repeat the failure.
[[noreturn]] void Fail(const std::string& what);

// UTF-8 for the report, with line breaks and other control characters made visible.
std::string Printable(const std::wstring& text);

// Lines as the log view holds them: each followed by CR LF.
std::wstring LogLines(const std::vector<std::wstring>& lines);

// Posts WM_CLOSE to a window that runs no build: it must close without a question, and the
// builder must exit with code 0.
void CloseExpectingNoQuestion(Context& ctx, Builder& builder);

// Creates <package>\images\Game Disc (Europe).iso and returns its path.
std::wstring MakeImage(const Context& ctx);

// Window and input scenarios.
void StartWindow(Context& ctx);
void VersionBlock(Context& ctx);
void InputChecks(Context& ctx);
void NoInterpreter(Context& ctx);
void HoldForScreenshot(Context& ctx);

// The two Browse buttons and their dialogs.
void BrowseDialogs(Context& ctx);

// Build scenarios, with the stand-in interpreter.
void CommandLine(Context& ctx);
void BuildSuccess(Context& ctx);
void BuildOutcomes(Context& ctx);
void CloseDuringBuild(Context& ctx);
void CloseAfterEnd(Context& ctx);
void OutlivingChild(Context& ctx);
void LogLimit(Context& ctx);
void Flood(Context& ctx);
void FloodBench(Context& ctx);

}  // namespace gui
