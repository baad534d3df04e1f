/*
 * Implements the window-free logic declared in build_logic.h: composing the quoted command line
 * that runs the build script, colouring the eight activity dots, turning the script's UTF-8 output
 * into log lines and progress values, and planning length-limited edits of the log view. Output
 * flows from OutputPipeline::Feed, which cuts bytes at LF and hands each line to AppendUtf8Line,
 * which decodes it with Utf8ToWide and sorts it into OutputEvents. Log planning is split so that
 * LogTrimNeeded, using only lengths, decides whether PlanLogAppend needs the current text at all.
 * Apart from the pipeline's pending bytes, no state is kept between calls.
 */
#include "build_logic.h"

#include <algorithm>
#include <exception>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace builder {

// --- Paths and the build command line -------------------------------------------------------

std::wstring ParentPath(const std::wstring& path) {
    // Either separator counts, so C:\a\b.exe gives C:\a and C:/a/b.exe gives C:/a; the separator
    // itself is dropped, and a bare name such as b.exe gives ".".
    const std::size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        return L".";
    }
    return path.substr(0, separator);
}

std::wstring Join(const std::wstring& base, const wchar_t* name) {
    std::wstring result = base;
    // The backslash is added even if base already ends in one, so "C:\" joined with "x" gives
    // "C:\\x".
    result += L'\\';
    result += name;
    return result;
}

std::wstring Quote(const std::wstring& argument) {
    std::wstring result = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        // Backslashes are counted rather than copied at once, because their meaning depends on
        // what follows: before a quote they must be doubled, elsewhere they are literal.
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            // n backslashes before a quote become 2n+1, so the parser reads back n backslashes and
            // a literal quote; a\"b becomes "a\\\"b".
            result.append(2 * backslashes + 1, L'\\');
            result += c;
            backslashes = 0;
        } else {
            // Backslashes not followed by a quote stay as they are, so C:\dir\file is copied
            // unchanged.
            result.append(backslashes, L'\\');
            result += c;
            backslashes = 0;
        }
    }
    // The closing quote must not be escaped by a trailing backslash run.
    result.append(2 * backslashes, L'\\');
    result += L'"';
    return result;
}

BuildCommand ComposeBuildCommand(const std::wstring& executablePath, const std::wstring& isoText,
                                 const std::wstring& outputText, bool d3d12, bool vulkanFsi,
                                 bool vulkanFbo) {
    // Every path derives from the executable's folder; an empty executablePath gives "." and so
    // paths relative to the current directory.
    const std::wstring applicationFolder = ParentPath(executablePath);
    const std::wstring builderFolder = Join(applicationFolder, L"builder");
    const std::wstring interpreterPath = Join(Join(builderFolder, L"python"), L"python.exe");
    const std::wstring scriptPath = Join(builderFolder, L"build_from_iso.py");
    const std::wstring projectPath = Join(builderFolder, L"project.zip");

    std::wstring line = Quote(interpreterPath);
    // -X utf8 puts the interpreter in UTF-8 mode, matching the UTF-8 decoding of its output, and
    // -I runs it isolated from environment variables and the user site directory.
    line += L" -X utf8 -I ";
    line += Quote(scriptPath);
    line += L" --iso ";
    line += Quote(isoText);
    line += L" --output ";
    line += Quote(outputText);
    line += L" --builder-root ";
    line += Quote(builderFolder);
    line += L" --project ";
    line += Quote(projectPath);
    // Each renderer flag is added only when chosen; OnBuildClick rejects the case where none is.
    if (d3d12) {
        line += L" --d3d12-rov";
    }
    if (vulkanFsi) {
        line += L" --vulkan-fsi";
    }
    if (vulkanFbo) {
        line += L" --vulkan-fbo";
    }
    // The interpreter path and folder are returned separately for use as CreateProcessW's
    // application name and working directory.
    return {interpreterPath, builderFolder, line};
}

// --- Activity indicator ---------------------------------------------------------------------

std::uint32_t DotColour(std::int32_t index, std::int32_t frame, std::uint32_t highlight,
                        std::uint32_t face) {
    // k is how many steps the dot lies clockwise after the head dot at index frame, wrapped to
    // 0..7 by the mask, which also handles index < frame: index 1 at frame 3 gives -2 & 7 = 6.
    const std::uint32_t k = static_cast<std::uint32_t>(index - frame) & 7U;
    std::uint32_t colour = 0;
    for (const unsigned shift : {0U, 8U, 16U}) {
        const std::uint32_t h = (highlight >> shift) & 0xFFU;
        const std::uint32_t f = (face >> shift) & 0xFFU;
        // Each channel is (8-k)/8 highlight plus k/8 face; highlight 255, face 0 and k = 2 give
        // (6*255)>>3 = 191. The weighted sum never exceeds 8*255, so after the shift a channel
        // stays below 256 and cannot spill into the next, and the top byte stays zero.
        colour |= (((8U - k) * h + k * f) >> 3) << shift;
    }
    return colour;
}

// --- Build output ---------------------------------------------------------------------------

namespace {

constexpr std::wstring_view kProgressPrefix = L"PROGRESS ";

#ifdef _WIN32

// The conversion takes a 32-bit signed byte count, so longer lines go in pieces cut between
// characters.
constexpr std::size_t kConversionPiece = std::size_t{1} << 30;

// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
bool IsContinuationByte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

#else

void AppendCodePoint(std::wstring& out, std::uint32_t codePoint) {
    if constexpr (sizeof(wchar_t) == 2) {
        // On a 16-bit wchar_t a code point beyond U+FFFF becomes a surrogate pair: U+1F600 minus
        // 0x10000 is 0xF600, giving 0xD83D and 0xDE00.
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (codePoint >> 10));
            out += static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF));
            return;
        }
    }
    out += static_cast<wchar_t>(codePoint);
}

#endif

}  // namespace

#ifdef _WIN32

std::wstring Utf8ToWide(std::string_view bytes) {
    std::wstring out;
    std::size_t position = 0;
    while (position < bytes.size()) {
        std::size_t piece = std::min(bytes.size() - position, kConversionPiece);
        // The piece is shortened while the byte after it is a continuation byte, so a valid
        // sequence is not split between two conversions; three steps cover the longest four-byte
        // sequence, and piece > 1 keeps at least one byte per round so the loop always advances.
        for (int step = 0; step < 3 && position + piece < bytes.size() && piece > 1 &&
                           IsContinuationByte(bytes[position + piece]);
             ++step) {
            --piece;
        }
        const char* source = bytes.data() + position;
        const int sourceLength = static_cast<int>(piece);
        // The first call only measures the UTF-16 length; the second writes straight into the
        // grown string after what earlier pieces produced.
        const int length = MultiByteToWideChar(CP_UTF8, 0, source, sourceLength, nullptr, 0);
        if (length <= 0) {
            // Cannot be converted: show the bytes as they are rather than nothing.
            for (std::size_t i = 0; i < piece; ++i) {
                out += static_cast<wchar_t>(static_cast<unsigned char>(source[i]));
            }
        } else {
            const std::size_t start = out.size();
            out.resize(start + static_cast<std::size_t>(length));
            MultiByteToWideChar(CP_UTF8, 0, source, sourceLength, out.data() + start, length);
        }
        position += piece;
    }
    return out;
}

#else

// Each maximal part of a sequence that cannot be completed becomes one U+FFFD, as the Windows
// conversion does.
std::wstring Utf8ToWide(std::string_view bytes) {
    std::wstring out;
    // Reserving the byte count is enough in most cases, since each byte yields at most one unit
    // and a four-byte sequence yields at most two.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        int needed = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        std::uint32_t codePoint = 0;
        // C0 and C1 are left out because they could only encode overlong forms of ASCII.
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            codePoint = lead & 0x0F;
            // The first continuation byte's range is narrowed: after E0 it must be A0..BF to
            // exclude overlong forms, after ED 80..9F to exclude surrogates.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            codePoint = lead & 0x07;
            // After F0 the first continuation byte must be 90..BF to exclude overlong forms, after
            // F4 80..8F to stay at or below U+10FFFF.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            // Bytes that cannot start a sequence (80..C1 and F5..FF) each give one U+FFFD.
            out += L'\xFFFD';
            ++i;
            continue;
        }
        std::size_t next = i + 1;
        int taken = 0;
        while (taken < needed && next < bytes.size()) {
            const unsigned byte = static_cast<unsigned char>(bytes[next]);
            if (byte < low || byte > high) {
                break;
            }
            codePoint = (codePoint << 6) | (byte & 0x3F);
            ++next;
            ++taken;
            // Only the first continuation byte has the narrowed range; later ones take any of
            // 80..BF.
            low = 0x80;
            high = 0xBF;
        }
        if (taken == needed) {
            AppendCodePoint(out, codePoint);
        } else {
            out += L'\xFFFD';
        }
        // An incomplete sequence consumes only the bytes that matched, so the offending byte is
        // read again as a new lead: E2 82 41 gives U+FFFD then A.
        i = next;
    }
    return out;
}

#endif

void AppendUtf8Line(std::string_view line, OutputEvents& events) {
    // Only a zero-byte line is dropped here; a line holding just CR still becomes an empty log
    // text once the CR is stripped.
    if (line.empty()) {
        return;
    }
    std::wstring text = Utf8ToWide(line);
    // Script lines ending in CR LF keep their CR after Feed cuts at the LF.
    if (!text.empty() && text.back() == L'\r') {
        text.pop_back();
    }
    if (text.starts_with(kProgressPrefix)) {
        // A progress line is never shown; one without a readable number changes nothing.
        try {
            // std::stoi skips leading spaces and ignores trailing characters, so "PROGRESS 42%"
            // gives 42; clamping turns "PROGRESS 150" into 100 and "PROGRESS -5" into 0.
            const int value = std::stoi(text.substr(kProgressPrefix.size()));
            events.progressValues.push_back(std::clamp(value, 0, 100));
        } catch (const std::exception&) {
        }
        return;
    }
    // The log view would end the line at its first zero character.
    std::replace(text.begin(), text.end(), L'\0', L'\xFFFD');
    events.logTexts.push_back(std::move(text));
}

void OutputPipeline::Feed(std::string_view bytes, OutputEvents& events) {
    // Only the new bytes can hold a line feed.
    std::size_t searchFrom = pending_.size();
    // pending_ holds no LF between calls, because every complete line is erased below; that is why
    // the search can start at the old size.
    pending_.append(bytes);
    std::size_t lineStart = 0;
    for (std::size_t lineFeed = pending_.find('\n', searchFrom); lineFeed != std::string::npos;
         lineFeed = pending_.find('\n', lineStart)) {
        AppendUtf8Line(std::string_view(pending_).substr(lineStart, lineFeed - lineStart),
                       events);
        lineStart = lineFeed + 1;
    }
    // Feeding "c\nd" onto pending "ab" finds the LF at 3, reads "abc" and erases four bytes,
    // leaving "d".
    pending_.erase(0, lineStart);
}

void OutputPipeline::Flush(OutputEvents& events) {
    // Empty pending bytes produce nothing, since AppendUtf8Line drops empty lines.
    AppendUtf8Line(pending_, events);
    pending_.clear();
}

// --- Log view -------------------------------------------------------------------------------

namespace {

constexpr std::wstring_view kLineBreak = L"\r\n";

bool IsHighSurrogate(wchar_t c) {
    if constexpr (sizeof(wchar_t) == 2) {
        // On a 32-bit wchar_t each code point is one unit, so there are no pairs to keep together.
        return c >= 0xD800 && c <= 0xDBFF;
    } else {
        return false;
    }
}

}  // namespace

bool LogTrimNeeded(std::size_t currentLength, const std::vector<std::wstring>& lines,
                   std::size_t limit) {
    std::size_t length = currentLength;
    for (const std::wstring& line : lines) {
        // Each line costs its length plus two for the CR LF that PlanLogAppend appends; 1000 lines
        // of 98 characters add 100000.
        length += line.size() + kLineBreak.size();
    }
    return length > limit;
}

LogEdit PlanLogAppend(std::wstring_view currentText, const std::vector<std::wstring>& lines,
                      std::size_t limit) {
    // The log is the stretch [start, end) of currentText followed by `appended`.
    std::wstring appended;
    std::size_t start = 0;
    // end() and the positions below count in the joined text, current text first, so one index can
    // point into either part.
    const auto end = [&] { return currentText.size() + appended.size(); };
    // Searches the current text first and, past its end, continues in appended, returning an index
    // in the same joined coordinates.
    const auto findLineFeed = [&](std::size_t from) {
        if (from < currentText.size()) {
            const std::size_t found = currentText.find(L'\n', from);
            if (found != std::wstring_view::npos) {
                return found;
            }
            from = currentText.size();
        }
        const std::size_t found = appended.find(L'\n', from - currentText.size());
        return found == std::wstring::npos ? std::wstring::npos : currentText.size() + found;
    };
    // Trimming removes at least a quarter of the limit at a time, so a full log is trimmed once
    // per quarter-limit of new text rather than for every line; the max keeps the block at 1 for
    // limits below 4.
    const std::size_t block = std::max<std::size_t>(limit / 4, 1);

    for (const std::wstring& line : lines) {
        const std::size_t pieceLength = line.size() + kLineBreak.size();
        // A line that cannot fit with its CR LF drops everything before it and is cut to limit - 2
        // characters, dropping a trailing high surrogate so a pair is never split; keep is always
        // below line.size() here, so line[keep - 1] exists.
        if (pieceLength > limit) {
            std::size_t keep = limit > kLineBreak.size() ? limit - kLineBreak.size() : 0;
            if (keep > 0 && IsHighSurrogate(line[keep - 1])) {
                --keep;
            }
            start = end();
            appended.append(line, 0, keep);
            appended += kLineBreak;
            continue;
        }
        const std::size_t length = end() - start;
        if (length + pieceLength > limit) {
            const std::size_t removal = std::max(length + pieceLength - limit, block);
            // The cut falls just after the first LF at or beyond start + removal - 1, so only
            // whole lines go and at least removal characters do. With limit 20, log
            // "aaaa\r\nbbbb\r\n" (12) and line "cccccccc" (10 with CR LF): removal max(2, 5) = 5,
            // the LF at 5, start 6, leaving "bbbb\r\n" before the new line.
            const std::size_t lineFeed = findLineFeed(start + removal - 1);
            // With no LF left, the whole log goes.
            start = lineFeed == std::wstring::npos ? end() : lineFeed + 1;
        }
        appended += line;
        appended += kLineBreak;
    }

    LogEdit edit;
    // If start still lies in the current text, that many characters are removed from its front and
    // all of appended is added; otherwise the whole current text is removed and only the part of
    // appended from start is added.
    if (start <= currentText.size()) {
        edit.removeCount = start;
        edit.appendText = std::move(appended);
    } else {
        edit.removeCount = currentText.size();
        edit.appendText = appended.substr(start - currentText.size());
    }
    return edit;
}

}  // namespace builder
