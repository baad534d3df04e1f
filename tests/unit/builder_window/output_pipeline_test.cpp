/*
 * Exercises OutputPipeline, which turns raw bytes read from the build script's pipe into log texts
 * and progress values. Feed appends the bytes, cuts a line at each line feed and sends it to one
 * of two places. A line of the PROGRESS form yields a clamped integer in
 * OutputEvents::progressValues, and any other line is UTF-8 decoded into logTexts. An unfinished
 * last line waits in Pending until more bytes arrive or Flush is called, and Clear drops it.
 * Utf8ToWide, the decoder, is also tested on its own.
 */
#include "build_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One scenario. The expected vectors are compared whole, so both the order and the count of events
// matter.
struct OutputCase {
    const char* name;
    std::vector<std::string> reads;  // what successive reads of the pipe deliver
    bool scriptEnds;                 // then the final flush
    std::vector<std::wstring> log;
    // Lists every value emitted, in order, not only the final value.
    std::vector<int> progress;  // empty: the bar is unchanged
};

// Feeds the reads in order through one pipeline into one events object. After each read, Pending
// must hold no line feed, which proves every complete line was handled at once. Flush runs only
// when scriptEnds is set, and must leave nothing pending.
builder::OutputEvents RunCase(const OutputCase& c) {
    builder::OutputPipeline pipeline;
    builder::OutputEvents events;
    for (const std::string& read : c.reads) {
        pipeline.Feed(read, events);
        EXPECT_EQ(pipeline.Pending().find('\n'), std::string::npos);
    }
    if (c.scriptEnds) {
        pipeline.Flush(events);
        EXPECT_TRUE(pipeline.Pending().empty());
    }
    return events;
}

// Progress needs exactly "PROGRESS" followed by a blank. Extra blanks, a plus sign, a trailing %
// and a fraction are accepted, and the fraction is truncated (12.5 gives 12). Values are clamped
// to 0..100, so -5 gives 0 and 250 gives 100. A number beyond int range, or no number, gives no
// event at all. Only one trailing CR is removed per line ("x\r\r\n" gives "x\r"). A bare LF yields
// nothing, while "\r\n" yields an empty log text.
TEST(OutputPipeline, LinesBecomeLogTextsOrProgress) {
    const std::vector<OutputCase> cases = {
        {"progress", {"PROGRESS 42\n"}, false, {}, {42}},
        {"progress CR LF", {"PROGRESS 42\r\n"}, false, {}, {42}},
        {"percent sign", {"PROGRESS 42%\n"}, false, {}, {42}},
        {"fraction", {"PROGRESS 12.5\n"}, false, {}, {12}},
        {"two blanks", {"PROGRESS  7\n"}, false, {}, {7}},
        {"plus sign", {"PROGRESS +7\n"}, false, {}, {7}},
        {"negative", {"PROGRESS -5\n"}, false, {}, {0}},
        {"above 100", {"PROGRESS 250\n"}, false, {}, {100}},
        {"int max", {"PROGRESS 2147483647\n"}, false, {}, {100}},
        {"beyond int", {"PROGRESS 2147483648\n"}, false, {}, {}},
        {"no number", {"PROGRESS x\n"}, false, {}, {}},
        {"nothing after blank", {"PROGRESS \n"}, false, {}, {}},
        {"no blank", {"PROGRESS\n"}, false, {L"PROGRESS"}, {}},
        {"digit at once", {"PROGRESS5\n"}, false, {L"PROGRESS5"}, {}},
        {"lower case", {"progress 5\n"}, false, {L"progress 5"}, {}},
        {"leading blank", {" PROGRESS 5\n"}, false, {L" PROGRESS 5"}, {}},
        {"progress CR CR LF", {"PROGRESS 5\r\r\n"}, false, {}, {5}},
        {"two progress lines", {"PROGRESS 80\nPROGRESS 30\n"}, false, {}, {80, 30}},
        {"CR LF alone", {"\r\n"}, false, {L""}, {}},
        {"LF alone", {"\n"}, false, {}, {}},
        {"two lines, one read", {"one\ntwo\n"}, false, {L"one", L"two"}, {}},
        {"line over two reads", {"Buil", "ding\n"}, false, {L"Building"}, {}},
        {"progress over two reads", {"PROG", "RESS 30\n"}, false, {}, {30}},
        {"invalid byte", {"A\xFF" "B\n"}, false, {L"A\xFFFD" L"B"}, {}},
        {"character over two reads", {"\xC3", "\xA9\n"}, false, {L"\u00e9"}, {}},
        {"one CR stays", {"x\r\r\n"}, false, {L"x\r"}, {}},
        {"last line without LF", {"done"}, true, {L"done"}, {}},
        {"last progress without LF", {"PROGRESS 100"}, true, {}, {100}},
    };
    for (const OutputCase& c : cases) {
        // Tags every failure inside this iteration with the case name.
        SCOPED_TRACE(c.name);
        const builder::OutputEvents events = RunCase(c);
        EXPECT_EQ(events.logTexts, c.log);
        EXPECT_EQ(events.progressValues, c.progress);
    }
}

// "ond" completes no line, so the log still holds one text until the next line feed arrives.
TEST(OutputPipeline, ALineWaitsForItsLineFeed) {
    builder::OutputPipeline pipeline;
    builder::OutputEvents events;
    pipeline.Feed("first\nsec", events);
    EXPECT_EQ(events.logTexts, std::vector<std::wstring>{L"first"});
    EXPECT_EQ(pipeline.Pending(), "sec");
    pipeline.Feed("ond", events);
    EXPECT_EQ(events.logTexts.size(), 1U);
    pipeline.Feed("\nthird", events);
    EXPECT_EQ(events.logTexts, (std::vector<std::wstring>{L"first", L"second"}));
    EXPECT_EQ(pipeline.Pending(), "third");
}

// Flushing with nothing pending must not add an empty log text.
TEST(OutputPipeline, FlushWithNothingPendingShowsNothing) {
    builder::OutputPipeline pipeline;
    builder::OutputEvents events;
    pipeline.Feed("all\n", events);
    pipeline.Flush(events);
    EXPECT_EQ(events.logTexts, std::vector<std::wstring>{L"all"});
}

// A CR with no line feed after it stays pending and is removed only at Flush.
TEST(OutputPipeline, FlushedLastLineLosesOneCr) {
    builder::OutputPipeline pipeline;
    builder::OutputEvents events;
    pipeline.Feed("tail\r", events);
    EXPECT_TRUE(events.logTexts.empty());
    pipeline.Flush(events);
    EXPECT_EQ(events.logTexts, std::vector<std::wstring>{L"tail"});
}

// Clear lets a new build start without the previous run's half line being prefixed to its first
// line.
TEST(OutputPipeline, ClearDropsThePendingLine) {
    builder::OutputPipeline pipeline;
    builder::OutputEvents events;
    pipeline.Feed("old build's half line", events);
    pipeline.Clear();
    pipeline.Feed("new\n", events);
    EXPECT_EQ(events.logTexts, std::vector<std::wstring>{L"new"});
}

// The explicit lengths keep the NUL bytes in the fed strings. Each NUL becomes one U+FFFD, also
// when a line holds nothing else.
TEST(OutputPipeline, ZeroBytesAreShownAsReplacementCharacters) {
    builder::OutputPipeline pipeline;
    builder::OutputEvents events;
    pipeline.Feed(std::string("a\0b\0\0c\n", 7), events);
    pipeline.Feed(std::string("\0\n", 2), events);
    EXPECT_EQ(events.logTexts,
              (std::vector<std::wstring>{L"a\xFFFD" L"b\xFFFD\xFFFD" L"c", L"\xFFFD"}));
}

// 4096-byte chunks split lines across feeds. All 2000 lines must arrive in order, and since the
// last one ends in CR LF nothing stays pending.
TEST(OutputPipeline, ManyLinesInOneLargeFeedKeepTheirOrder) {
    std::string bytes;
    std::vector<std::wstring> expected;
    for (int i = 0; i < 2000; ++i) {
        bytes += "line " + std::to_string(i) + "\r\n";
        expected.push_back(L"line " + std::to_wstring(i));
    }
    builder::OutputPipeline pipeline;
    builder::OutputEvents events;
    for (std::size_t at = 0; at < bytes.size(); at += 4096) {
        pipeline.Feed(std::string_view(bytes).substr(at, 4096), events);
    }
    EXPECT_EQ(events.logTexts, expected);
    EXPECT_TRUE(pipeline.Pending().empty());
}

// Valid two-, three- and four-byte sequences decode. Each invalid byte gives one U+FFFD
// ("\xFE\xFF" gives two). A truncated lead byte also gives one U+FFFD, and the byte after it is
// still decoded ("\xC3(" gives U+FFFD then "(").
TEST(Utf8ToWide, DecodesAndReplacesInvalidBytes) {
    struct Case {
        std::string bytes;
        std::wstring expected;
    };
    const std::vector<Case> cases = {
        {"", L""},
        {"plain", L"plain"},
        {"\xC3\xA9", L"\u00e9"},
        {"\xE6\x97\xA5", L"\u65e5"},
        {"\xF0\x9F\x98\x80", L"\U0001F600"},
        {"\xFF", L"\xFFFD"},
        {"\x80", L"\xFFFD"},
        {"a\x80" "b", L"a\xFFFD" L"b"},
        {"\xC3", L"\xFFFD"},
        {"\xC3(", L"\xFFFD("},
        {"\xFE\xFF", L"\xFFFD\xFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(builder::Utf8ToWide(c.bytes), c.expected) << testing::PrintToString(c.bytes);
    }
}

}  // namespace
