// The builder window's plain logic: paths and the build command line, the activity dot colours,
// the cutting and reading of the build script's output, and the log view's length limit.
// No window is needed for any of it, so it builds and is tested on every platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace builder {

// --- Paths and the build command line -------------------------------------------------------

// Everything before the last backslash or slash; "." when there is none.
std::wstring ParentPath(const std::wstring& path);

// base, one backslash, name: always the backslash, whatever the base ends in.
std::wstring Join(const std::wstring& base, const wchar_t* name);

// One argument in double quotes, read back unchanged by the Windows command-line parser.
std::wstring Quote(const std::wstring& argument);

struct BuildCommand {
    std::wstring interpreterPath;
    std::wstring builderFolder;
    std::wstring commandLine;
};

// The package lies beside the executable: <folder>\builder\python\python.exe runs
// <folder>\builder\build_from_iso.py with <folder>\builder\project.zip.
BuildCommand ComposeBuildCommand(const std::wstring& executablePath, const std::wstring& isoText,
                                 const std::wstring& outputText, bool d3d12, bool vulkanFsi,
                                 bool vulkanFbo);

// --- Activity indicator ---------------------------------------------------------------------

struct DotOffset {
    std::int32_t dx;
    std::int32_t dy;
};

// Dot centres around the control's centre, clockwise from straight above.
inline constexpr std::array<DotOffset, 8> kActivityDotOffsets = {{
    {0, -8}, {6, -6}, {8, 0}, {6, 6}, {0, 8}, {-6, 6}, {-8, 0}, {-6, -6},
}};

// Colour (0x00BBGGRR) of dot `index` at `frame`: the head is the highlight colour, each dot
// clockwise after it one eighth nearer the face colour.
std::uint32_t DotColour(std::int32_t index, std::int32_t frame, std::uint32_t highlight,
                        std::uint32_t face);

// --- Build output ---------------------------------------------------------------------------

// UTF-8 to UTF-16 (on platforms whose wchar_t is 32 bits wide: one unit per code point);
// each invalid sequence becomes U+FFFD.
std::wstring Utf8ToWide(std::string_view bytes);

// What a stretch of build output asks of the window, in the order of the lines.
struct OutputEvents {
    std::vector<std::wstring> logTexts;  // lines for the log view, without line break
    std::vector<int> progressValues;     // progress bar positions, 0 to 100
};

// Cuts the build script's output into lines at LF and reads each complete line: a line that
// begins with "PROGRESS " sets the progress bar, every other non-empty line goes to the log.
class OutputPipeline {
public:
    // Takes the next bytes from the pipe; complete lines are read into `events`.
    void Feed(std::string_view bytes, OutputEvents& events);
    // The script has ended: reads what is left without a line feed, then forgets it.
    void Flush(OutputEvents& events);
    void Clear() { pending_.clear(); }
    // Bytes received after the last line feed.
    const std::string& Pending() const { return pending_; }

private:
    std::string pending_;
};

// Reads one line (its bytes without the LF) into `events`.
void AppendUtf8Line(std::string_view line, OutputEvents& events);

// --- Log view -------------------------------------------------------------------------------

inline constexpr std::size_t kLogTextLimit = 0x100000;

// One change of the log view: remove `removeCount` characters from its front, then append
// `appendText` at its end.
struct LogEdit {
    std::size_t removeCount = 0;
    std::wstring appendText;
};

// Whether appending `lines` to a log of `currentLength` characters needs old lines removed
// (only then is the current text needed by PlanLogAppend).
bool LogTrimNeeded(std::size_t currentLength, const std::vector<std::wstring>& lines,
                   std::size_t limit = kLogTextLimit);

// Appends each line and CR LF to `currentText`. Whenever a line would not fit within `limit`,
// the oldest whole lines are removed first, at least a quarter of the limit at a time; a line
// that alone exceeds the limit replaces the whole log, cut to fit. The batch gives exactly the
// text that appending the lines one at a time gives.
LogEdit PlanLogAppend(std::wstring_view currentText, const std::vector<std::wstring>& lines,
                      std::size_t limit = kLogTextLimit);

}  // namespace builder
