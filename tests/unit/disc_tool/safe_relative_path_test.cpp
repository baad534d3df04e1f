/*
 * Tests safeRelativePath, which turns a key read from an image into a relative path or refuses it.
 * Accepted keys must come back neither absolute nor rooted, with backslashes taken as separators
 * and repeated separators merged. Refused keys give std::nullopt: roots, drive prefixes, any "."
 * or ".." element, and names Windows opens as devices. A key that is not valid UTF-8 throws
 * std::range_error, and that check happens before the safety checks.
 */
#include "discsift.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using discsift::safeRelativePath;

// Going through the UTF-8 generic form lets expected strings compare byte for byte on every
// platform, with "/" as separator even where the native one is a backslash.
std::string generic(const std::filesystem::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

struct SafeCase {
    std::string key;
    std::string relative;  // generic form: one "/" between elements, as UTF-8
};

void PrintTo(const SafeCase& value, std::ostream* out) { *out << testing::PrintToString(value.key); }

class SafePathTest : public testing::TestWithParam<SafeCase> {};

// ASSERT stops the case before *result is used when nothing came back.
TEST_P(SafePathTest, BecomesARelativePath) {
    const auto result = safeRelativePath(GetParam().key);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->is_absolute());
    EXPECT_FALSE(result->has_root_directory());
    EXPECT_EQ(generic(*result), GetParam().relative);
}

// A colon is refused only after a single letter: "ab:c" and "1:x" pass while "a:b" and "D:x" do
// not. Three dots, dots next to spaces, and a trailing "/" are kept as ordinary text. Device
// look-alikes pass when extra letters, a second digit, no digit, or an underscore follow the
// device name, or when a leading tab precedes it.
INSTANTIATE_TEST_SUITE_P(
    Keys, SafePathTest,
    testing::Values(SafeCase{"default.xex", "default.xex"}, SafeCase{"media/a.bin", "media/a.bin"},
                    SafeCase{"a\\b", "a/b"}, SafeCase{"a\\b\\c.bin", "a/b/c.bin"},
                    SafeCase{"...", "..."}, SafeCase{". x", ". x"}, SafeCase{".. ", ".. "},
                    SafeCase{".x", ".x"}, SafeCase{"a/...", "a/..."}, SafeCase{"a/", "a/"},
                    SafeCase{"a//b", "a/b"}, SafeCase{"ab:c", "ab:c"}, SafeCase{"1:x", "1:x"},
                    SafeCase{"caf\xC3\xA9/x", "caf\xC3\xA9/x"},
                    SafeCase{"\xE2\x82\xAC", "\xE2\x82\xAC"},          // U+20AC
                    SafeCase{"\xEF\xBF\xBF", "\xEF\xBF\xBF"},          // U+FFFF
                    SafeCase{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // U+1F600
                    SafeCase{"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
                    // Names that only look like devices.
                    SafeCase{"CONSOLE", "CONSOLE"}, SafeCase{"NULL.txt", "NULL.txt"},
                    SafeCase{"COM10", "COM10"}, SafeCase{"LPT", "LPT"}, SafeCase{"auxiliary", "auxiliary"},
                    SafeCase{"xNUL", "xNUL"}, SafeCase{"CON_", "CON_"}, SafeCase{"nul_x.txt", "nul_x.txt"},
                    SafeCase{"COM.txt", "COM.txt"}, SafeCase{"COM\xC2\xB4", "COM\xC2\xB4"},
                    SafeCase{"LPT\xC2\xB9x", "LPT\xC2\xB9x"}, SafeCase{"\tNUL", "\tNUL"},
                    SafeCase{"CONIN", "CONIN"}, SafeCase{"a/PRN2", "a/PRN2"}));

class UnsafePathTest : public testing::TestWithParam<std::string> {};

TEST_P(UnsafePathTest, IsRefused) { EXPECT_EQ(safeRelativePath(GetParam()), std::nullopt); }

// Device names are refused in any letter case, in any directory and with an extension, trailing
// dots or spaces, or a following colon. COM and LPT need one digit 0 to 9 or certain multi-byte
// suffixes, while CONIN and CONOUT need the "$". Any "." or ".." element is refused even where it
// would stay inside the folder, as in "a/./b".
INSTANTIATE_TEST_SUITE_P(Keys, UnsafePathTest,
                         testing::Values("", "/x", "//host/x", "\\x", "\\\\host\\x", "D:x", "D:/x",
                                         "D:", "z:\\x", "a:b", ".", "..", "./x", "../x",
                                         "a/../../x", "a\\..\\x", "a/.", "a/./b", "a/..", "a//..//b",
                                         "a/../", "x/./",
                                         // Windows would open a device for these.
                                         "NUL", "nul.txt", "NUL.", "NUL ", "nul .txt", "aux:x", "Com1",
                                         "LPT9.log", "conout$", "CONIN$", "PRN", "d/CON/x", "a\\AUX",
                                         "COM0", "lpt5", "d/com9.tar.gz", "COM\xC2\xB9",
                                         "lpt\xC2\xB2.txt", "Com\xC2\xB3 ", "con  .x"));

// label names each generated test, because the raw byte keys cannot serve as test names.
struct InvalidCase {
    const char* label;
    std::string key;
};

class InvalidUtf8Test : public testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidUtf8Test, ThrowsWithTheKeysOwnBytes) {
    const std::string& key = GetParam().key;
    try {
        (void)safeRelativePath(key);
        FAIL() << "no exception";
    } catch (const std::range_error& error) {
        // The message carries the key's exact bytes, backslashes included, and not a converted
        // path.
        EXPECT_EQ(std::string(error.what()), "path in image is not valid UTF-8: " + key);
    }
}

// Covers stray continuation bytes, bytes never valid in UTF-8, overlong forms, surrogates, values
// above the maximum, five-byte forms, and sequences cut short by the end or by an ASCII byte.
INSTANTIATE_TEST_SUITE_P(
    Keys, InvalidUtf8Test,
    testing::Values(InvalidCase{"StrayContinuation", "a\x80"}, InvalidCase{"StrayContinuationLate", "ab/\xBF"},
                    InvalidCase{"ByteFF", "\xFF"}, InvalidCase{"ByteFE", "x\xFEy"},
                    InvalidCase{"OverlongTwo", "\xC0\xAF"}, InvalidCase{"OverlongTwoC1", "\xC1\xBF"},
                    InvalidCase{"OverlongThree", "\xE0\x80\xAF"},
                    InvalidCase{"OverlongFour", "\xF0\x80\x80\xAF"},
                    InvalidCase{"SurrogateLow", "\xED\xA0\x80"}, InvalidCase{"SurrogateHigh", "\xED\xBF\xBF"},
                    InvalidCase{"AboveMaximum", "\xF4\x90\x80\x80"}, InvalidCase{"LeadF5", "\xF5\x80\x80\x80"},
                    InvalidCase{"FiveBytes", "\xF8\x88\x80\x80\x80"},
                    InvalidCase{"CutShortAtEnd", "a/\xC3"}, InvalidCase{"CutShortThree", "\xE2\x82"},
                    InvalidCase{"CutShortByAscii", "\xE2\x82x"},
                    // Encoding is checked before safety, and the message keeps the backslash.
                    InvalidCase{"UnsafeAndInvalid", "/\xFF"}, InvalidCase{"Backslash", "a\\\xFF"}),
    [](const testing::TestParamInfo<InvalidCase>& info) { return info.param.label; });

}  // namespace
