#include "build_logic.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::wstring Apply(std::wstring text, const builder::LogEdit& edit) {
    text.erase(0, edit.removeCount);
    return text + edit.appendText;
}

// The log view after appending the lines one at a time.
std::wstring AppendOneByOne(std::wstring text, const std::vector<std::wstring>& lines,
                            std::size_t limit) {
    for (const std::wstring& line : lines) {
        text = Apply(text, builder::PlanLogAppend(text, {line}, limit));
    }
    return text;
}

// Ten characters per line with its line break.
const std::wstring kFourLines = L"line0001\r\n" L"line0002\r\n" L"line0003\r\n" L"line0004\r\n";

TEST(LogLimit, LinesThatFitAreAppended) {
    const builder::LogEdit edit = builder::PlanLogAppend(L"a\r\n", {L"b", L"", L"c"}, 40);
    EXPECT_EQ(edit.removeCount, 0U);
    EXPECT_EQ(edit.appendText, L"b\r\n\r\nc\r\n");
}

TEST(LogLimit, ExactlyTheLimitStillFits) {
    // 44 characters in all: the four lines and "ab" with its line break.
    EXPECT_FALSE(builder::LogTrimNeeded(kFourLines.size(), {L"ab"}, 44));
    const builder::LogEdit edit = builder::PlanLogAppend(kFourLines, {L"ab"}, 44);
    EXPECT_EQ(edit.removeCount, 0U);
    EXPECT_EQ(edit.appendText, L"ab\r\n");
    EXPECT_TRUE(builder::LogTrimNeeded(kFourLines.size(), {L"abc"}, 44));
}

TEST(LogLimit, OverflowRemovesAQuarterOfTheLimitInWholeLines) {
    // Limit 44: one more line needs 3 characters, a quarter is 11, and whole lines make 20.
    const builder::LogEdit edit = builder::PlanLogAppend(kFourLines, {L"zzzzz"}, 44);
    EXPECT_EQ(edit.removeCount, 20U);
    EXPECT_EQ(Apply(kFourLines, edit), L"line0003\r\nline0004\r\nzzzzz\r\n");
}

TEST(LogLimit, LargerOverflowRemovesAsManyWholeLinesAsNeeded) {
    // Limit 44: a line of 20 and its break needs 18 characters, more than a quarter (11);
    // whole lines make 20.
    const std::wstring line(20, L'n');
    const builder::LogEdit edit = builder::PlanLogAppend(kFourLines, {line}, 44);
    EXPECT_EQ(edit.removeCount, 20U);
    EXPECT_EQ(Apply(kFourLines, edit), L"line0003\r\nline0004\r\n" + line + L"\r\n");
}

TEST(LogLimit, ALineLongerThanTheLimitIsCutAndShownAlone) {
    const std::wstring longLine(50, L'x');
    const builder::LogEdit edit = builder::PlanLogAppend(kFourLines, {longLine}, 44);
    EXPECT_EQ(Apply(kFourLines, edit), std::wstring(42, L'x') + L"\r\n");

    // The next line pushes the cut line out.
    const builder::LogEdit next = builder::PlanLogAppend(kFourLines, {longLine, L"after"}, 44);
    EXPECT_EQ(Apply(kFourLines, next), L"after\r\n");
}

TEST(LogLimit, NewestLineAlwaysShowsAtTheRealLimit) {
    // A full log of 1024 lines of 1024 characters each.
    std::wstring full;
    for (int i = 0; i < 1024; ++i) {
        full += std::wstring(1022, static_cast<wchar_t>(L'a' + i % 26)) + L"\r\n";
    }
    ASSERT_EQ(full.size(), builder::kLogTextLimit);
    const std::wstring outcome = L"Build failed. The full details are in builder\\build.log.";
    const builder::LogEdit edit = builder::PlanLogAppend(full, {outcome});
    EXPECT_EQ(edit.removeCount, 256U * 1024U);
    EXPECT_EQ(edit.appendText, outcome + L"\r\n");
}

TEST(LogLimit, BatchEqualsOneLineAtATime) {
    std::mt19937 random(20240607);
    std::uniform_int_distribution<int> lineLength(0, 60);
    std::uniform_int_distribution<int> batchSize(0, 12);
    const std::size_t limit = 200;
    std::wstring batched;
    std::wstring single;
    for (int round = 0; round < 500; ++round) {
        std::vector<std::wstring> lines(static_cast<std::size_t>(batchSize(random)));
        for (std::wstring& line : lines) {
            line.assign(static_cast<std::size_t>(lineLength(random)),
                        static_cast<wchar_t>(L'a' + round % 26));
        }
        if (round % 37 == 0) {
            lines.push_back(std::wstring(250, L'L'));  // over the limit on its own
        }
        batched = Apply(batched, builder::PlanLogAppend(batched, lines, limit));
        single = AppendOneByOne(single, lines, limit);
        ASSERT_EQ(batched, single) << "round " << round;
        ASSERT_LE(batched.size(), limit);
        if (!lines.empty()) {
            const std::wstring& last = lines.back();
            const std::wstring tail = last.substr(0, limit - 2) + L"\r\n";
            ASSERT_TRUE(batched.ends_with(tail)) << "round " << round;
        }
    }
}

}  // namespace
