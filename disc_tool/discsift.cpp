/*
 * Reads an XDVDFS disc image through a memory map and runs one of four commands on it. run checks
 * the command's argument count, then openImage finds the partition by its magic, reads the root
 * table's sector from the volume descriptor, and walks every directory's entry tree into the
 * sorted file table. After that, each command needs only that table and the mapped bytes. list
 * writes a CR LF manifest of sizes and paths, while the extract commands copy byte spans from the
 * mapping into output files, and extract-all first vets each path with safeRelativePath. Exit
 * statuses are 1 for usage, 2 for the image, 3 for a command failure and 4 for any exception
 * caught in run.
 */
#include "discsift.h"

#include "output_file.h"
#include "process.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace discsift {

namespace {

// Sector numbers in the descriptor and in entries are multiplied by this and added to the
// partition offset to give absolute byte offsets.
constexpr std::uint64_t kSectorSize = 2048;
// The volume descriptor, 0x10000 bytes into the partition: the magic, then the root table's
// sector and byte size. Nothing of it after these is read.
constexpr std::uint64_t kDescriptorOffset = 0x10000;
// The 20-byte magic ends at 0x14, so the root table's 32-bit sector number follows it directly.
constexpr std::uint64_t kRootSectorField = 0x14;
constexpr std::uint64_t kRootSizeField = 0x18;
// The end of the 32-bit size field at 0x18, so a descriptor of this many bytes holds both fields
// read.
constexpr std::uint64_t kDescriptorReadSize = 0x1C;
// openImage refuses a root table whose declared byte size lies outside this inclusive range.
constexpr std::uint64_t kMinRootDirectorySize = 13;
constexpr std::uint64_t kMaxRootDirectorySize = 0x2000000;
// Two 16-bit links, a 32-bit start sector, a 32-bit size, an attribute byte and a name-length
// byte, 14 bytes, come before the name.
constexpr std::uint64_t kEntryFixedSize = 14;
constexpr std::uint8_t kDirectoryAttribute = 0x10;
constexpr std::string_view kMagic = "MICROSOFT*XBOX*MEDIA";
// Partition offsets tried in this order; findPartition keeps the last one whose magic matches.
constexpr std::array<std::uint64_t, 5> kPartitionCandidates = {0x0, 0xFB20, 0x20600, 0x2080000,
                                                               0xFD90000};

// The manifest is handed to the output in pieces of about this size.
constexpr std::size_t kManifestChunk = 64 * 1024;

// Little-endian, read byte by byte, so neither the host's byte order nor the pointer's alignment
// matters.
std::uint16_t readLe16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t readLe32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) |
           (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// The partition: the last candidate whose descriptor begins with the magic, or nothing.
std::optional<std::uint64_t> findPartition(const std::uint8_t* bytes, std::uint64_t size) {
    std::optional<std::uint64_t> found;
    for (const std::uint64_t candidate : kPartitionCandidates) {
        const std::uint64_t magicAt = candidate + kDescriptorOffset;
        if (size >= magicAt + kMagic.size() &&
            std::memcmp(bytes + magicAt, kMagic.data(), kMagic.size()) == 0) {
            found = candidate;
        }
    }
    return found;
}

// Pieces are written by their length: a key may hold the byte 0x00.
void writeTo(std::FILE* stream, std::initializer_list<std::string_view> pieces) {
    for (const std::string_view piece : pieces) {
        std::fwrite(piece.data(), 1, piece.size(), stream);
    }
}

void writeError(std::initializer_list<std::string_view> pieces) { writeTo(stderr, pieces); }
void writeOutput(std::initializer_list<std::string_view> pieces) { writeTo(stdout, pieces); }

// Accepts only shortest-form sequences of one to four bytes that encode a code point up to
// 0x10FFFF and outside the surrogates; for example C0 80 decodes to 0, which is below 0x80, so it
// is refused as overlong.
bool isWellFormedUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t codePoint = 0;
        char32_t smallest = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
            smallest = 0x10000;
        } else {
            return false;  // a stray continuation byte, or a lead byte no sequence starts with
        }
        // A sequence cut short by the end of the text.
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (codePoint < smallest || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Only the first argument is case-folded, so the second must already be uppercase; the
// four-iterator std::equal also requires equal lengths.
bool equalsIgnoringAsciiCase(std::string_view text, std::string_view upper) {
    return std::equal(text.begin(), text.end(), upper.begin(), upper.end(),
                      [](char a, char b) { return asciiUpper(a) == b; });
}

// Windows opens a device instead of a file for these names, whatever follows a "." or ":"
// and whatever blanks end them: NUL, nul.txt, "NUL ", aux:x, COM1, conout$.
bool namesDevice(std::string_view element) {
    // For "com1 .txt" the stem is "com1 ", which the trimming below turns into "com1".
    std::string_view stem = element.substr(0, element.find_first_of(".:"));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN",    "AUX",
                                                         "NUL", "CONIN$", "CONOUT$"};
    if (std::any_of(kDevices.begin(), kDevices.end(),
                    [&](std::string_view device) { return equalsIgnoringAsciiCase(stem, device); })) {
        return true;
    }
    // COM and LPT followed by one digit, or by the superscript one, two or three (UTF-8).
    if (stem.size() < 4 || !(equalsIgnoringAsciiCase(stem.substr(0, 3), "COM") ||
                             equalsIgnoringAsciiCase(stem.substr(0, 3), "LPT"))) {
        return false;
    }
    // "COM1" leaves the port "1" and matches, while "COM10" leaves "10", which matches none of the
    // cases below.
    const std::string_view port = stem.substr(3);
    return (port.size() == 1 && port[0] >= '0' && port[0] <= '9') || port == "\xC2\xB9" ||
           port == "\xC2\xB2" || port == "\xC2\xB3";
}

// Tested with the Windows path grammar and device names on every platform, so an image
// extracts the same everywhere and nothing can land outside the output folder or in a device.
bool isUnsafe(std::string_view path) {
    // An empty path, or one rooted at "/", is refused.
    if (path.empty() || path.front() == '/') {
        return true;
    }
    // A drive-letter prefix such as "C:" is refused as well, even on platforms without drive
    // letters.
    if (path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':') {
        return true;
    }
    // Each "/"-separated element is checked in turn, so "a/../b" is refused at its second element.
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view element = path.substr(start, end - start);
        if (element == "." || element == ".." || namesDevice(element)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The argument's own bytes between double quotes, with every backslash and double quote
// escaped by a backslash.
std::string quoted(std::string_view argument) {
    // For the argument a\b"c this returns "a\\b\"c" with the surrounding quotes.
    std::string text = "\"";
    for (const char c : argument) {
        if (c == '\\' || c == '"') {
            text += '\\';
        }
        text += c;
    }
    text += '"';
    return text;
}

std::string decimal(std::uint64_t value) { return std::to_string(value); }

// Lowercase digits with no prefix, for example 64288 gives "fb20"; sixteen hex digits hold any
// 64-bit value.
std::string hexadecimal(std::uint64_t value) {
    std::array<char, 16> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16);
    return std::string(digits.data(), result.ptr);
}

// Writes count bytes of the image from the absolute offset, in one write from its pages.
bool writeImageBytes(const XdvdfsImage& image, std::uint64_t offset, std::uint64_t count,
                     const std::filesystem::path& output) {
    std::error_code ignored;
    // A failure here is not reported by itself; only the open below decides whether extraction can
    // go on.
    std::filesystem::create_directories(output.parent_path(), ignored);
    OutputFile out;
    if (!out.open(output, image.file)) {
        throw std::runtime_error("failed to open extraction output");
    }
    const bool written = out.writeFromImage(image.file, offset, count);
    // Close runs even when the write failed, so the output is always closed before the result is
    // returned.
    const bool closed = out.close();
    return written && closed;
}

// Appends pieces to the manifest with every line feed as CR LF, one inside a path too.
void appendManifestText(std::string& buffer, std::initializer_list<std::string_view> pieces) {
    for (const std::string_view piece : pieces) {
        for (const char c : piece) {
            if (c == '\n') {
                buffer += '\r';
            }
            buffer += c;
        }
    }
}

// Writes a game_offset line and a file_count line, then one size, tab, path line per file in the
// table's byte order, and prints the count.
int listCommand(const XdvdfsImage& image, const char* manifestArgument) {
    OutputFile out;
    if (!out.open(pathFromArgument(manifestArgument), image.file)) {
        throw std::runtime_error("failed to open manifest output");
    }
    bool good = true;
    std::string buffer;
    // Leaves room for the line that pushes the buffer past one chunk, so a flush usually needs no
    // reallocation.
    buffer.reserve(kManifestChunk + 1024);
    appendManifestText(buffer, {"game_offset=0x", hexadecimal(image.gameOffset), "\n"});
    appendManifestText(buffer, {"file_count=", decimal(image.files.size()), "\n"});
    for (const auto& [key, location] : image.files) {
        // A 4096-byte file at a/b becomes "4096\ta/b\r\n".
        appendManifestText(buffer, {decimal(location.second), "\t", key, "\n"});
        if (buffer.size() >= kManifestChunk) {
            // The write comes before && good, so every later chunk is still written after one
            // write fails.
            good = out.write(buffer.data(), buffer.size()) && good;
            buffer.clear();
        }
    }
    // Flushes whatever is left, which may be nothing when the last line ended exactly on a flush.
    good = out.write(buffer.data(), buffer.size()) && good;
    good = out.close() && good;
    if (!good) {
        writeError({"failed to write manifest output\n"});
        return 3;
    }
    writeOutput({"listed ", decimal(image.files.size()), " files\n"});
    return 0;
}

// Leaves the folder ready for extraction, or returns the start of the message that refuses it.
std::optional<std::string_view> prepareOutputFolder(const std::filesystem::path& folder) {
    // Any error from this first status call leaves the status not existing, and the folder is then
    // created.
    std::error_code statusError;
    const auto status = std::filesystem::status(folder, statusError);
    if (std::filesystem::exists(status)) {
        std::error_code error;
        // An existing path must be a folder with nothing in it; a regular file at that path is
        // refused.
        bool usable = std::filesystem::is_directory(std::filesystem::status(folder, error)) && !error;
        if (usable) {
            const bool empty = std::filesystem::is_empty(folder, error);
            usable = empty && !error;
        }
        if (!usable) {
            // Every returned message is a string literal, so the view outlives this call.
            return "output directory must not exist or must be empty: ";
        }
        return std::nullopt;
    }
    std::error_code error;
    // Missing parents are created too.
    const bool created = std::filesystem::create_directories(folder, error);
    if (!created || error) {
        return "failed to create output directory: ";
    }
    return std::nullopt;
}

// The folder's text, one separator unless it ends in one, then the relative path's text.
// Joined as text: libstdc++ on Windows reads any character followed by ":" at the start of
// a path as a root name, and appending such a path would replace the folder, not go below it.
std::filesystem::path below(const std::filesystem::path& folder, const std::filesystem::path& relative) {
    std::filesystem::path target = folder;
    if (folder.has_filename()) {
        target += std::filesystem::path::preferred_separator;
    }
    // A folder "out" and a relative "a/b.bin" become "out" followed by the separator and
    // "a/b.bin"; a folder "out/" gets no second separator.
    target += relative.native();
    return target;
}

// Stops at the first unsafe or failing path and returns 3, and the files already written stay in
// the folder.
int extractAllCommand(const XdvdfsImage& image, const char* folderArgument) {
    const std::filesystem::path folder = pathFromArgument(folderArgument);
    if (const auto refusal = prepareOutputFolder(folder)) {
        writeError({*refusal, quoted(folderArgument), "\n"});
        return 3;
    }
    const std::string total = decimal(image.files.size());
    std::uint64_t written = 0;
    for (const auto& entry : image.files) {
        const std::string& key = entry.first;
        // Throws for a key that is not valid UTF-8; run catches that and exits with 4.
        const auto relative = safeRelativePath(key);
        if (!relative) {
            writeError({"unsafe path in image: ", key, "\n"});
            return 3;
        }
        if (!extractOne(image, key, below(folder, *relative))) {
            writeError({"failed to extract: ", key, "\n"});
            return 3;
        }
        ++written;
        // Progress such as "[3/10] a/b.bin" after each file.
        writeOutput({"[", decimal(written), "/", total, "] ", key, "\n"});
    }
    writeOutput({"extracted ", total, " files to ", folderArgument, "\n"});
    return 0;
}

int extractCommand(const XdvdfsImage& image, const char* nameArgument, const char* outputArgument) {
    const std::string name = nameArgument;
    const std::filesystem::path output = pathFromArgument(outputArgument);
    // Checked first so a missing name gets its own message, although extractOne would also return
    // false for it.
    if (image.files.find(name) == image.files.end()) {
        writeError({"file not found in image: ", name, "\n"});
        return 3;
    }
    if (!extractOne(image, name, output)) {
        writeError({"failed to write extraction output: ", name, "\n"});
        return 3;
    }
    writeOutput({"extracted ", name, "\n"});
    return 0;
}

// arguments begins at argv[3]: name, offset, length, output, in the order the usage text gives.
int extractRangeCommand(const XdvdfsImage& image, char** arguments) {
    // Both numbers are parsed before anything is written, so a malformed number throws and no
    // output is created.
    const std::uint64_t offset = parseNumber(arguments[1]);
    const std::uint64_t length = parseNumber(arguments[2]);
    const std::string name = arguments[0];
    const std::filesystem::path output = pathFromArgument(arguments[3]);
    if (!extractRange(image, name, offset, length, output)) {
        writeError({"range extraction failed for file: ", name, "\n"});
        return 3;
    }
    writeOutput({"extracted range from ", name, "\n"});
    return 0;
}

// Counts include the program name and the command, for example "discsift list iso manifest" is 4;
// 0 marks an unknown command.
int argumentCount(std::string_view command) {
    if (command == "list" || command == "extract-all") {
        return 4;
    }
    if (command == "extract") {
        return 5;
    }
    if (command == "extract-range") {
        return 7;
    }
    return 0;
}

}  // namespace

// Fills image.file, gameOffset and files, and returns false at the first bound or loop check that
// fails.
bool openImage(const std::filesystem::path& path, XdvdfsImage& image) {
    struct IterationStep {
        std::string prefix;
        std::uint64_t tableOffset;
        std::uint64_t entryOffset;
    };

    image.file.open(path);
    if (!image.file.isOpen()) {
        return false;
    }
    const std::uint64_t size = image.file.size();
    const std::uint8_t* const bytes = image.file.data();

    const auto partition = findPartition(bytes, size);
    if (!partition) {
        return false;
    }
    image.gameOffset = *partition;
    const std::uint64_t game = image.gameOffset;
    const std::uint64_t descriptor = game + kDescriptorOffset;
    // findPartition guaranteed only the 20 magic bytes, while the two fields read need 0x1C.
    if (size < descriptor + kDescriptorReadSize) {
        return false;
    }
    const std::uint64_t rootSector = readLe32(bytes + descriptor + kRootSectorField);
    const std::uint64_t rootSize = readLe32(bytes + descriptor + kRootSizeField);
    if (rootSize < kMinRootDirectorySize || rootSize > kMaxRootDirectorySize) {
        return false;
    }

    // Every entry is visited at most once: links that lead back, a directory whose table is
    // its own or an ancestor's, and directories sharing a table would otherwise loop or
    // multiply the walk. tableOffset < 2^44 and entryOffset <= 0x3FFFC fit one 64-bit key.
    std::unordered_set<std::uint64_t> visited;
    std::vector<IterationStep> pending;
    // The walk starts at entry 0 of the root table with an empty prefix.
    pending.push_back({std::string(), game + rootSector * kSectorSize, 0});
    while (!pending.empty()) {
        // Copied out before pop_back destroys the last element.
        const IterationStep step = std::move(pending.back());
        pending.pop_back();
        // A key seen before fails the whole image, rather than skipping that entry.
        if (!visited.insert((step.tableOffset << 18) | step.entryOffset).second) {
            return false;
        }

        const std::uint64_t position = step.tableOffset + step.entryOffset;
        // The fixed part must be inside the file before any field is read, and the name is checked
        // after its length is known.
        if (position + kEntryFixedSize > size) {
            return false;
        }
        const std::uint8_t* const entry = bytes + position;
        const std::uint16_t leftOffset = readLe16(entry);
        const std::uint16_t rightOffset = readLe16(entry + 2);
        const std::uint64_t startSector = readLe32(entry + 4);
        const std::uint64_t dataSize = readLe32(entry + 8);
        const std::uint8_t attributes = entry[12];
        const std::uint64_t nameLength = entry[13];
        if (position + kEntryFixedSize + nameLength > size) {
            return false;
        }
        const std::string_view name(reinterpret_cast<const char*>(entry + kEntryFixedSize),
                                    static_cast<std::size_t>(nameLength));

        // Links count 4-byte units within the same table, so a left link of 3 points at byte 12,
        // and 0 means no child.
        if (leftOffset != 0) {
            pending.push_back({step.prefix, step.tableOffset, std::uint64_t{leftOffset} * 4});
        }
        if (rightOffset != 0) {
            pending.push_back({step.prefix, step.tableOffset, std::uint64_t{rightOffset} * 4});
        }
        std::string fullPath = step.prefix;
        fullPath += name;

        if ((attributes & kDirectoryAttribute) != 0) {
            // A directory of size 0 has no table to walk, and a directory never becomes a table
            // entry itself.
            if (dataSize != 0) {
                fullPath += '/';
                // The child table is reached through its start sector, and its entries get this
                // directory's path plus "/" as their prefix.
                pending.push_back({std::move(fullPath), game + startSector * kSectorSize, 0});
            }
            continue;
        }
        const std::uint64_t offset = game + startSector * kSectorSize;
        // Written as a subtraction so offset plus dataSize is never formed and cannot wrap.
        if (offset > size || size - offset < dataSize) {
            return false;
        }
        // If two entries produce the same path, the one visited later replaces the earlier one.
        image.files.insert_or_assign(std::move(fullPath), std::make_pair(offset, dataSize));
    }
    return true;
}

// Copies the whole recorded span of the named file.
bool extractOne(const XdvdfsImage& image, const std::string& name,
                const std::filesystem::path& output) {
    const auto found = image.files.find(name);
    if (found == image.files.end()) {
        return false;
    }
    const auto [offset, size] = found->second;
    return writeImageBytes(image, offset, size, output);
}

bool extractRange(const XdvdfsImage& image, const std::string& name, std::uint64_t offset,
                  std::uint64_t length, const std::filesystem::path& output) {
    const auto found = image.files.find(name);
    if (found == image.files.end()) {
        return false;
    }
    const auto [start, size] = found->second;
    // An offset equal to the size is accepted and writes an empty file.
    if (offset > size) {
        return false;
    }
    // The length is clipped to the file's end: for a size of 100, an offset of 90 and a length of
    // 50, 10 bytes are written.
    const std::uint64_t count = std::min(size - offset, length);
    return writeImageBytes(image, start + offset, count, output);
}

std::optional<std::filesystem::path> safeRelativePath(const std::string& key) {
    // Backslashes count as separators, so "a\..\b" is refused like "a/../b".
    std::string path = key;
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (!isWellFormedUtf8(path)) {
        throw std::range_error("path in image is not valid UTF-8: " + key);
    }
    if (isUnsafe(path)) {
        return std::nullopt;
    }
    // Built from a u8string so that the bytes are read as UTF-8 on every platform.
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::uint64_t parseNumber(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto isHexDigit = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    std::size_t at = 0;
    while (at < text.size() && isSpace(text[at])) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // "0x" is a prefix only before a hex digit; otherwise its "0" is an octal zero.
    int base = 10;
    // "0x" alone, or "0xg", is read in base 8 and stops after its "0", giving 0.
    if (text.substr(at, 1) == "0") {
        const bool hex = text.size() - at > 2 && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
                         isHexDigit(text[at + 2]);
        base = hex ? 16 : 8;
        at += hex ? 2 : 0;
    }
    std::uint64_t value = 0;
    // Trailing characters after the digits are ignored; for example "  0x1Fz" gives 31.
    const auto read = std::from_chars(text.data() + at, text.data() + text.size(), value, base);
    if (read.ec == std::errc::invalid_argument) {
        throw std::invalid_argument("stoull");
    }
    if (read.ec == std::errc::result_out_of_range) {
        throw std::out_of_range("stoull");
    }
    // Unsigned wrap-around: "-1" gives 2^64 - 1.
    return negative ? 0 - value : value;
}

void printUsage() {
    writeError({
        "usage:\n"
        "  discsift list <iso> <manifest>\n"
        "  discsift extract-all <iso> <empty-output-directory>\n"
        "  discsift extract <iso> <internal-path> <output>\n"
        "  discsift extract-range <iso> <internal-path> <offset> <length> <output>\n"});
}

int run(int argc, char** argv) {
    // Standard error is unbuffered, so each message appears at once and in order with what is
    // written to it.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    if (argc < 2) {
        printUsage();
        return 1;
    }
    const std::string command = argv[1];
    // Held until the run ends, also while an exception's message is written.
    XdvdfsImage image;
    // Unknown commands and wrong counts both fall back to the usage text with status 1.
    const int expected = argumentCount(command);
    if (expected == 0 || argc != expected) {
        printUsage();
        return 1;
    }
    try {
        // The status is set to 2 while the image is opened and to 3 for the command, the same
        // codes the returns in each phase use.
        setImageFaultStatus(2);
        if (!openImage(pathFromArgument(argv[2]), image)) {
            writeError({"failed to open XDVDFS image from ", argv[2], "\n"});
            return 2;
        }
        setImageFaultStatus(3);
        if (command == "list") {
            return listCommand(image, argv[3]);
        }
        if (command == "extract-all") {
            return extractAllCommand(image, argv[3]);
        }
        if (command == "extract") {
            return extractCommand(image, argv[3], argv[4]);
        }
        // Only extract-range is left, since argumentCount accepts no other command.
        return extractRangeCommand(image, argv + 3);
    } catch (const std::exception& error) {
        // Any std::exception thrown by a command, including a parse or UTF-8 error, gives its
        // message and status 4.
        writeError({error.what(), "\n"});
        return 4;
    }
}

}  // namespace discsift
