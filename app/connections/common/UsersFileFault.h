#pragma once
// A file a connection reads or edits that it cannot use, told in one sentence that names the file
// (under the home folder as "~/…"): where its text stops being UTF-8 or JSON, with the assurance
// that nothing was changed, or what kept it from being read or written (a file that may not be
// read, a folder that may not be written, a full disk) in words. The user can act on either;
// neither is Quorvin's own fault. One of Quorvin's own records that does not decode is told the
// same way, named and called damaged.
//
// It is still a std::filesystem::filesystem_error carrying the path and the system's code (none for
// a text that is not JSON, EILSEQ for one that is not UTF-8, EBADMSG for a damaged record), so a
// caller that handles file-system errors handles these too; what() is the sentence.
#include "app/language/FailureText.h"

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvin::connections {

// Where a character stands in a text, as an editor shows it: lines and columns from 1, a line
// ending at "\n" (so "\r\n" too), a column counting characters (a UTF-8 sequence is one), and a
// byte-order mark at the start not counted.
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 1;
    friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

// The position of the byte at `offset` (the text's end when it is past it).
TextPosition textPosition(std::string_view text, std::size_t offset);

// Where `text` stops being JSON, by the JSON reader's account `error`.
TextPosition whereJsonBreaks(std::string_view text, const nlohmann::json::parse_error& error);

// The JSON text `text`. Every text the reader refuses is thrown as a parse_error that says where:
// a syntax error as the reader reports it, and a number beyond a double's range (valid JSON the
// reader still refuses, with an out_of_range that says nowhere) as one at the number's first
// character, and brackets nested deeper than the limit as one at the first bracket too many.
nlohmann::json parseJsonText(std::string_view text);

// The path as the user knows it: "~/.claude/settings.json" for a file under the home folder.
std::string displayedPath(const std::filesystem::path& path);

class UsersFileFault : public std::filesystem::filesystem_error, public language::OwnSentence {
public:
    enum class Access { read, write, examine, run };

    // The operating system refused to read or write `path` (or to make the file next to it that
    // replaces it), to look it up, or to start it as a program, with `code`.
    UsersFileFault(Access access, const std::filesystem::path& path, std::error_code code);

    // `bytes`, the content of `path`, are not JSON; `error` is the JSON reader's account of where.
    static UsersFileFault notJson(const std::filesystem::path& path, std::string_view bytes,
                                  const nlohmann::json::parse_error& error);
    // `bytes`, the content of `path`, are not UTF-8 text; the position is that of the first byte
    // that is not.
    static UsersFileFault notUtf8(const std::filesystem::path& path, std::string_view bytes);
    // `text`, a path that has to go into the JSON file `path` exactly as it is (a command to run,
    // say), is not UTF-8, which JSON text cannot hold; `path` is left as it was.
    static UsersFileFault pathNotUtf8(const std::filesystem::path& path, const std::filesystem::path& text);
    // `path`, a record Quorvin keeps for itself, does not decode as that record.
    static UsersFileFault damagedRecord(const std::filesystem::path& path);

    const char* what() const noexcept override { return m_description.c_str(); }
    // Where the text stops being UTF-8 or JSON; nullopt for a refusal of the system.
    const std::optional<TextPosition>& position() const { return m_position; }

private:
    UsersFileFault(const char* what, const std::filesystem::path& path, std::error_code code,
                   std::optional<TextPosition> position, std::string description);

    std::optional<TextPosition> m_position;
    std::string m_description;
};

// Throws UsersFileFault::pathNotUtf8(path, text) unless `text` is UTF-8: checked before the first
// write of an operation that puts `text` into the JSON file `path`.
void requireUtf8Path(const std::filesystem::path& path, const std::filesystem::path& text);

// The JSON text of the user's file at `path`; bytes that are not UTF-8 are thrown as
// UsersFileFault::notUtf8, a syntax error as UsersFileFault::notJson.
nlohmann::json parseUsersJson(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quorvin::connections
