#include "app/connections/common/UsersFileFault.h"

#include "app/language/FailureText.h"
#include "app/language/Localize.h"
#include "app/support/JsonNesting.h"
#include "app/support/Utf8.h"
#include "app/support/XdgPaths.h"

#include <algorithm>
#include <cerrno>

namespace quorvin::connections {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::string faultSentence(UsersFileFault::Access access, std::error_code code) {
    if (code == std::errc::permission_denied) {
        switch (access) {
        // A file is replaced by writing a new one next to it, so a refused write is the folder's.
        case UsersFileFault::Access::write: return "没有权限写入它所在的文件夹。";
        // The general sentence speaks of changing; a file that may not be read was only to be read.
        case UsersFileFault::Access::read: return "没有权限读取它。";
        // Looking an item up is refused only by a folder on its way that may not be searched.
        case UsersFileFault::Access::examine: return "没有权限查看它所在的文件夹。";
        case UsersFileFault::Access::run: return "没有权限运行它。";
        }
    }
    return language::faultSentence(code);
}

const char* refusalFormat(UsersFileFault::Access access) {
    switch (access) {
    case UsersFileFault::Access::read: return "无法读取 %@：%@";
    case UsersFileFault::Access::write: return "无法写入 %@：%@";
    case UsersFileFault::Access::examine: return "无法查看 %@：%@";
    case UsersFileFault::Access::run: return "无法运行 %@：%@";
    }
    return "无法写入 %@：%@";
}

const char* operationName(UsersFileFault::Access access) {
    switch (access) {
    case UsersFileFault::Access::read: return "read";
    case UsersFileFault::Access::write: return "write";
    case UsersFileFault::Access::examine: return "examine";
    case UsersFileFault::Access::run: return "run";
    }
    return "write";
}

std::string refusalText(UsersFileFault::Access access, const fs::path& path, std::error_code code) {
    return language::composeText(refusalFormat(access), {displayedPath(path), faultSentence(access, code)});
}

// Follows the reader through a text only to learn where the number it refuses starts.
class WhereReadingStops : public nlohmann::json::json_sax_t {
public:
    std::size_t numberStart = 0;  // when the reader refused a number: the offset of its first byte

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::json::exception&) override {
        // The reader has just read the number it refuses: the number ends at `position`.
        numberStart = position - std::min(position, token.size());
        return false;
    }
};

// The reader's id of a number it cannot hold in a double.
constexpr int kNumberOverflow = 406;

}  // namespace

TextPosition textPosition(std::string_view text, std::size_t offset) {
    const std::size_t end = std::min(offset, text.size());
    const std::size_t lineFeed = text.substr(0, end).rfind('\n');
    std::size_t lineStart = lineFeed == std::string_view::npos ? 0 : lineFeed + 1;
    if (lineStart == 0 && text.starts_with(kByteOrderMark)) lineStart = std::min(end, kByteOrderMark.size());
    TextPosition position;
    position.line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
    const auto line = text.substr(lineStart, end - lineStart);
    position.column = 1 + static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char byte) { return !isContinuationByte(byte); }));
    return position;
}

TextPosition whereJsonBreaks(std::string_view text, const nlohmann::json::parse_error& error) {
    // The reader counts the characters it has read, the failing one last.
    return textPosition(text, error.byte == 0 ? 0 : error.byte - 1);
}

std::string displayedPath(const fs::path& path) {
    const fs::path home = fs::path(support::homeDirectory()).lexically_normal();
    const fs::path normal = path.lexically_normal();
    const fs::path relative = normal.lexically_relative(home);
    if (home.empty() || relative.empty() || *relative.begin() == "..") return normal.string();
    if (relative == ".") return "~";
    return "~/" + relative.string();
}

UsersFileFault::UsersFileFault(Access access, const fs::path& path, std::error_code code)
    : fs::filesystem_error(operationName(access), path, code),
      m_description(refusalText(access, path, code)) {}

UsersFileFault::UsersFileFault(const char* what, const fs::path& path, std::error_code code,
                               std::optional<TextPosition> position, std::string description)
    : fs::filesystem_error(what, path, code), m_position(position), m_description(std::move(description)) {}

UsersFileFault UsersFileFault::notJson(const fs::path& path, std::string_view bytes,
                                       const nlohmann::json::parse_error& error) {
    const TextPosition position = whereJsonBreaks(bytes, error);
    // No system error behind it: the sentence says all there is to say.
    return UsersFileFault("parse", path, std::error_code(), position,
                          language::composeText("无法读取 %@：第 %lld 行第 %lld 列不是有效的 JSON。Quorvin 没有修改任何文件。",
                                                {displayedPath(path), std::to_string(position.line),
                                                 std::to_string(position.column)}));
}

UsersFileFault UsersFileFault::notUtf8(const fs::path& path, std::string_view bytes) {
    const TextPosition position = textPosition(bytes, support::wellFormedUtf8Length(bytes));
    return UsersFileFault("read as UTF-8", path, std::make_error_code(std::errc::illegal_byte_sequence), position,
                          language::composeText("无法读取 %@：第 %lld 行第 %lld 列不是有效的 UTF-8 文本。Quorvin 没有修改任何文件。",
                                                {displayedPath(path), std::to_string(position.line),
                                                 std::to_string(position.column)}));
}

UsersFileFault UsersFileFault::pathNotUtf8(const fs::path& path, const fs::path& text) {
    return UsersFileFault("write as UTF-8", path, std::make_error_code(std::errc::illegal_byte_sequence), std::nullopt,
                          language::composeText("无法写入 %@：要写入的路径 %@ 不是有效的 UTF-8 文本，JSON 无法原样保存它。Quorvin 没有修改任何文件。",
                                                {support::withReplacementCharacters(displayedPath(path)),
                                                 support::withReplacementCharacters(displayedPath(text))}));
}

void requireUtf8Path(const fs::path& path, const fs::path& text) {
    if (!support::isValidUtf8(text.native())) throw UsersFileFault::pathNotUtf8(path, text);
}

UsersFileFault UsersFileFault::damagedRecord(const fs::path& path) {
    return UsersFileFault("decode record", path, std::make_error_code(std::errc::bad_message), std::nullopt,
                          language::composeText("无法读取 %@：这份 Quorvin 记录已损坏。Quorvin 没有修改任何文件。",
                                                {displayedPath(path)}));
}

nlohmann::json parseJsonText(std::string_view text) {
    // The values built from it would recurse once per level; it stops at the first bracket too many.
    if (const auto bracket = support::whereJsonNestsTooDeeply(text))
        throw nlohmann::json::parse_error::create(101, *bracket + 1, "nested too deeply", nullptr);
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::out_of_range& error) {
        if (error.id != kNumberOverflow) throw;
        WhereReadingStops where;
        if (nlohmann::json::sax_parse(text, &where)) throw;
        // Counted like the reader counts a syntax error: the failing character is the last read.
        throw nlohmann::json::parse_error::create(101, where.numberStart + 1, error.what(), nullptr);
    }
}

nlohmann::json parseUsersJson(const fs::path& path, std::string_view bytes) {
    // The JSON reader would call a byte of another encoding a syntax error; it is the encoding.
    if (!support::isValidUtf8(bytes)) throw UsersFileFault::notUtf8(path, bytes);
    try {
        return parseJsonText(bytes);
    } catch (const nlohmann::json::parse_error& error) {
        throw UsersFileFault::notJson(path, bytes, error);
    }
}

}  // namespace quorvin::connections
