/*
 * Checks the string helpers that build the Windows command line for starting the bundled Python
 * builder, then checks the whole command they compose. ParentPath trims an executable path to its
 * folder, and Join appends a name after exactly one backslash. Quote wraps one argument so the
 * Windows argument parser reads it back unchanged. ComposeBuildCommand combines these into the
 * interpreter path, the builder folder and the full command line. On Windows, extra tests feed the
 * results through CommandLineToArgvW to prove the quoting round-trips; no test shares state with
 * another.
 */
#include "build_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

namespace {

// One table row: the input text and the exact string the helper under test must return, so a
// failure can print the input that caused it.
struct TextCase {
    std::wstring input;
    std::wstring expected;
};

// The cut is made at whichever of '\\' or '/' comes last ("G:\\a/b" gives "G:\\a"). A leading
// separator leaves an empty string, no separator at all gives ".", and a trailing separator drops
// only that separator.
TEST(ParentPath, CutsAtTheLastSeparator) {
    const std::vector<TextCase> cases = {
        {L"G:\\Games\\Game Package\\app.exe", L"G:\\Games\\Game Package"},
        {L"G:\\app.exe", L"G:"},
        {L"\\app.exe", L""},
        {L"app.exe", L"."},
        {L"", L"."},
        {L"G:/x/app.exe", L"G:/x"},
        {L"G:\\dir\\", L"G:\\dir"},
        {L"G:\\a/b", L"G:\\a"},
    };
    for (const TextCase& c : cases) {
        // PrintToString shows the wide input with its escapes, so a failing row can be identified.
        EXPECT_EQ(builder::ParentPath(c.input), c.expected)
            << "path: " << testing::PrintToString(c.input);
    }
}

// Join never inspects its inputs. An empty left side gives a rooted "\\builder", a trailing
// backslash is not collapsed, and "." (what ParentPath returns for a bare name) gives
// ".\\builder".
TEST(Join, AlwaysInsertsOneBackslash) {
    EXPECT_EQ(builder::Join(L"G:\\Games", L"builder"), L"G:\\Games\\builder");
    EXPECT_EQ(builder::Join(L"", L"builder"), L"\\builder");
    EXPECT_EQ(builder::Join(L"G:\\dir\\", L"builder"), L"G:\\dir\\\\builder");
    EXPECT_EQ(builder::Join(L".", L"builder"), L".\\builder");
}

// Quote always adds the surrounding quotes, even for text with no blanks. Backslashes are doubled
// only when a quote follows them, and that includes the closing quote Quote adds itself, so "E:\\"
// ends in two backslashes. An inner quote gets one more escaping backslash: a, backslash, quote, b
// becomes a, three backslashes, quote, b. Other backslashes, tabs and non-ASCII characters pass
// through untouched.
TEST(Quote, WrapsAndEscapesForTheWindowsParser) {
    const std::vector<TextCase> cases = {
        {L"", L"\"\""},
        {L"abc", L"\"abc\""},
        {L"G:\\Games\\Game Package\\x.iso", L"\"G:\\Games\\Game Package\\x.iso\""},
        {L"E:\\", L"\"E:\\\\\""},
        {L"E:\\out\\\\", L"\"E:\\out\\\\\\\\\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"x\\\\\"y", L"\"x\\\\\\\\\\\"y\""},
        {L"a\\\\\\b", L"\"a\\\\\\b\""},
        {L"\\\\server\\share", L"\"\\\\server\\share\""},
        {L"tab\there", L"\"tab\there\""},
        {L"D\u00fcsseldorf \u65e5\u672c", L"\"D\u00fcsseldorf \u65e5\u672c\""},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(builder::Quote(c.input), c.expected)
            << "argument: " << testing::PrintToString(c.input);
    }
}

// The full expected line for the worked example. It is shared by the composition test and the
// Windows parse test, so both check the same text; note "E:\\" appearing with its backslash
// doubled before the closing quote.
const wchar_t kWorkedCommandLine[] =
    L"\"G:\\Games\\Game Package\\builder\\python\\python.exe\" -X utf8 -I "
    L"\"G:\\Games\\Game Package\\builder\\build_from_iso.py\" --iso "
    L"\"D:\\Images\\Game Disc (Europe).iso\" --output \"E:\\\\\" --builder-root "
    L"\"G:\\Games\\Game Package\\builder\" --project "
    L"\"G:\\Games\\Game Package\\builder\\project.zip\" --d3d12-rov --vulkan-fbo";

// The three booleans map in order to --d3d12-rov, --vulkan-fsi and --vulkan-fbo. Here (true,
// false, true) gives the first and the last flag. The builder folder is "builder" joined to the
// executable's parent.
TEST(ComposeBuildCommand, WorkedExample) {
    const builder::BuildCommand command = builder::ComposeBuildCommand(
        L"G:\\Games\\Game Package\\Dunmarrow Builder.exe", L"D:\\Images\\Game Disc (Europe).iso",
        L"E:\\", true, false, true);
    EXPECT_EQ(command.interpreterPath, L"G:\\Games\\Game Package\\builder\\python\\python.exe");
    EXPECT_EQ(command.builderFolder, L"G:\\Games\\Game Package\\builder");
    EXPECT_EQ(command.commandLine, kWorkedCommandLine);
}

// An empty executable path makes ParentPath return ".", so every builder path begins with
// ".\\builder". The ISO and output texts are only quoted.
TEST(ComposeBuildCommand, WithoutExecutablePathEverythingIsRelative) {
    const builder::BuildCommand command =
        builder::ComposeBuildCommand(L"", L"in.iso", L"out", false, true, false);
    EXPECT_EQ(command.interpreterPath, L".\\builder\\python\\python.exe");
    EXPECT_EQ(command.builderFolder, L".\\builder");
    EXPECT_EQ(command.commandLine,
              L"\".\\builder\\python\\python.exe\" -X utf8 -I \".\\builder\\build_from_iso.py\""
              L" --iso \"in.iso\" --output \"out\" --builder-root \".\\builder\""
              L" --project \".\\builder\\project.zip\" --vulkan-fsi");
}

// "\\app.exe" has an empty parent, so builder paths are rooted at "\\builder". The ISO text keeps
// its blanks and gets its inner quotes escaped, and the output's trailing backslash is doubled.
// With all three flags set they appear as rov, fsi, fbo.
TEST(ComposeBuildCommand, FlagsKeepTheirOrderAndTextsStayAsTyped) {
    const builder::BuildCommand command = builder::ComposeBuildCommand(
        L"\\app.exe", L" \"a.iso\" ", L"o\\", true, true, true);
    EXPECT_EQ(command.builderFolder, L"\\builder");
    EXPECT_EQ(command.commandLine,
              L"\"\\builder\\python\\python.exe\" -X utf8 -I \"\\builder\\build_from_iso.py\""
              L" --iso \" \\\"a.iso\\\" \" --output \"o\\\\\" --builder-root \"\\builder\""
              L" --project \"\\builder\\project.zip\" --d3d12-rov --vulkan-fsi --vulkan-fbo");
}

#ifdef _WIN32

// Runs the Windows splitter on a line. The result is an empty vector if CommandLineToArgvW returns
// null.
std::vector<std::wstring> ParseCommandLine(const std::wstring& line) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> result;
    if (arguments != nullptr) {
        // Each argument is copied into a wstring before LocalFree releases the block
        // CommandLineToArgvW returned.
        result.assign(arguments, arguments + count);
        LocalFree(arguments);
    }
    return result;
}

// Each awkward argument is quoted and placed between a plain program name and "next". The first
// token follows different parsing rules, so the quoted text must sit in second place. Exactly
// three pieces must come back, which proves the quoting neither split the argument nor swallowed
// its neighbour.
TEST(Quote, WindowsParserReadsBackEveryArgument) {
    const std::vector<std::wstring> arguments = {
        L"",          L" ",           L"a b",         L"\t",           L"\"",
        L"\"\"",      L"a\"b",        L"a\\\"b",      L"x\\\\\"y",     L"\\",
        L"\\\\",      L"\\\\\\",      L"E:\\",        L"E:\\out\\\\",  L"a\\\\\\b",
        L"\\\\server\\share",         L"\\\"",        L"end\\ ",       L" \\\\\" ",
        L"\"quoted path\"",           L"a\\\\\" b\\", L"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600",
    };
    for (const std::wstring& argument : arguments) {
        const std::vector<std::wstring> parsed =
            ParseCommandLine(L"program " + builder::Quote(argument) + L" next");
        // ASSERT stops this test before parsed[1] and parsed[2] are read from a vector of the
        // wrong size.
        ASSERT_EQ(parsed.size(), 3U) << "argument: " << testing::PrintToString(argument);
        EXPECT_EQ(parsed[1], argument);
        EXPECT_EQ(parsed[2], L"next");
    }
}

// Shows that the doubled trailing backslash in --output "E:\\\\" reads back as the
// single-backslash "E:\\".
TEST(ComposeBuildCommand, WindowsParserReadsTheWorkedExample) {
    const std::vector<std::wstring> expected = {
        L"G:\\Games\\Game Package\\builder\\python\\python.exe",
        L"-X",
        L"utf8",
        L"-I",
        L"G:\\Games\\Game Package\\builder\\build_from_iso.py",
        L"--iso",
        L"D:\\Images\\Game Disc (Europe).iso",
        L"--output",
        L"E:\\",
        L"--builder-root",
        L"G:\\Games\\Game Package\\builder",
        L"--project",
        L"G:\\Games\\Game Package\\builder\\project.zip",
        L"--d3d12-rov",
        L"--vulkan-fbo",
    };
    EXPECT_EQ(ParseCommandLine(kWorkedCommandLine), expected);
}

#endif

}  // namespace
