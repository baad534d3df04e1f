/*
 * Tests parseNumber against one table of texts with the value each must read as, and another of
 * texts that must throw. The accepted cases follow std::stoull with base 0: leading C-locale white
 * space, then one optional sign, then 0x or 0X for hex or a leading 0 for octal. Reading stops at
 * the first character outside the base. A failure must surface as std::invalid_argument or
 * std::out_of_range, and what() must be exactly "stoull".
 */
#include "discsift.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

using discsift::parseNumber;

// Negative inputs wrap modulo 2^64. So "-1" reads as kMax, "-0x10" as 2^64 - 16 = kMax - 15, and
// "-18446744073709551615" as 1.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct NumberCase {
    std::string text;
    std::uint64_t value;
};

// Prints only the text, so a failing case is named by its input in the test output.
void PrintTo(const NumberCase& value, std::ostream* out) { *out << testing::PrintToString(value.text); }

class NumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberTest, ReadsTheValue) { EXPECT_EQ(parseNumber(GetParam().text), GetParam().value); }

// The last case is octal because of its leading zero: 1*8 + 6 = 14. For the same reason "078"
// stops at the 8 and gives 7, and "09" gives 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, NumberTest,
    testing::Values(
        NumberCase{"16", 16}, NumberCase{"0x10", 16}, NumberCase{"0X10", 16}, NumberCase{"0xfF", 255},
        NumberCase{"020", 16}, NumberCase{"0", 0}, NumberCase{"00", 0},
        // Reading stops at the first character that does not belong.
        NumberCase{"16abc", 16}, NumberCase{"09", 0}, NumberCase{"078", 7}, NumberCase{"1.5", 1},
        NumberCase{"0x1g", 1}, NumberCase{"12 34", 12},
        // "0x" without a hex digit after it is an octal zero followed by the rest.
        NumberCase{"0x", 0}, NumberCase{"0X", 0}, NumberCase{"0xg", 0}, NumberCase{"0x-1", 0},
        NumberCase{" 0x", 0}, NumberCase{"-0x", 0}, NumberCase{"0x 1", 0},
        // No binary prefix: the "0" is octal and the "b" ends the number.
        NumberCase{"0b101", 0}, NumberCase{"0B1", 0},
        // White space as the C locale has it, then one sign.
        NumberCase{" \t\n\v\f\r16", 16}, NumberCase{"+16", 16}, NumberCase{" +0x10", 16},
        NumberCase{"-1", kMax}, NumberCase{"-0x10", kMax - 15}, NumberCase{"-0", 0},
        NumberCase{"18446744073709551615", kMax}, NumberCase{"0xFFFFFFFFFFFFFFFF", kMax},
        NumberCase{"01777777777777777777777", kMax}, NumberCase{"-18446744073709551615", 1},
        NumberCase{"000000000000000000000000016", 14}));

struct BadCase {
    std::string text;
    bool outOfRange;  // else no digits at all
};

void PrintTo(const BadCase& value, std::ostream* out) { *out << testing::PrintToString(value.text); }

class BadNumberTest : public testing::TestWithParam<BadCase> {};

// The case's outOfRange flag picks which of the two exception types is required. A normal return
// fails through FAIL().
TEST_P(BadNumberTest, ThrowsWhatStoullThrows) {
    try {
        (void)parseNumber(GetParam().text);
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_TRUE(GetParam().outOfRange);
        EXPECT_EQ(std::string(error.what()), "stoull");
    } catch (const std::invalid_argument& error) {
        EXPECT_FALSE(GetParam().outOfRange);
        EXPECT_EQ(std::string(error.what()), "stoull");
    }
}

// Out of range covers one past kMax in decimal, hex and octal, and a negative whose magnitude
// exceeds kMax. Trailing letters after too many digits still give out_of_range. Bytes outside the
// C locale's white space set, placed before a digit, count as no digits.
INSTANTIATE_TEST_SUITE_P(
    Texts, BadNumberTest,
    testing::Values(BadCase{"", false}, BadCase{" ", false}, BadCase{"abc", false}, BadCase{"+", false},
                    BadCase{"-", false}, BadCase{"+-1", false}, BadCase{"--1", false}, BadCase{"- 1", false},
                    BadCase{"x10", false}, BadCase{"\xC2\xA0" "1", false}, BadCase{"\x1c" "1", false},
                    BadCase{"18446744073709551616", true}, BadCase{"-18446744073709551616", true},
                    BadCase{"0x10000000000000000", true}, BadCase{"02000000000000000000000", true},
                    BadCase{"99999999999999999999999abc", true}));

}  // namespace
