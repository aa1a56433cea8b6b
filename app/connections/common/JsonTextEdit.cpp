/*
 * Rewrites a JSON text to hold an updated value while leaving the bytes of unchanged parts as they
 * were. editedJsonText parses the original for its values, then SpanParser walks the same text to
 * record where values, keys and gaps lie. Editor takes the style from the root and goes down
 * spans, old value and new value together: equal parts are copied, objects and arrays are edited
 * inside, and the rest is written anew. When nothing changed, the result is the original text.
 * When the original does not parse, the updated value is written out whole.
 */
#include "app/connections/common/JsonTextEdit.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace quorvin::connections {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Where a value sits in the original text, with the members or elements of a container.
struct Span {
    enum class Kind { object, array, scalar };
    // In {"a": 1, "b": 2} the second item has leadBegin 8 just after the comma, begin 9 at its
    // key, valueBegin 14 and afterEnd 15, so the slice from 8 to 9 is the blank before it.
    struct Item {
        std::size_t leadBegin = 0;  // just after the '{', '[' or ','
        std::size_t begin = 0;      // the key (members) or the value (elements)
        std::size_t valueBegin = 0;
        std::string key;            // decoded, members only
        std::unique_ptr<Span> value;
        std::size_t afterEnd = 0;   // where the ',' or the closing bracket is
    };
    Kind kind = Kind::scalar;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::vector<Item> items;
    std::size_t closingBegin = 0;  // after the last item (or the opening bracket)
};

// A scanner for text that the JSON parser has already accepted: it checks the structure it steps
// over, but takes a bare scalar as whatever runs up to the next delimiter. Nesting is followed by
// recursion.
class SpanParser {
public:
    explicit SpanParser(std::string_view text) : m_text(text) {
        // The JSON reader skips a byte-order mark; here it is text before the root, kept as it is.
        if (m_text.starts_with(kByteOrderMark)) m_at = kByteOrderMark.size();
    }

    std::unique_ptr<Span> value() {
        skipSpace();
        auto span = std::make_unique<Span>();
        span->begin = m_at;
        if (m_at >= m_text.size()) return nullptr;
        const char c = m_text[m_at];
        if (c == '{' || c == '[') {
            span->kind = c == '{' ? Span::Kind::object : Span::Kind::array;
            const char close = c == '{' ? '}' : ']';
            ++m_at;
            std::size_t leadBegin = m_at;
            skipSpace();
            if (peek() == close) {
                span->closingBegin = leadBegin;
                ++m_at;
                span->end = m_at;
                return span;
            }
            while (true) {
                Span::Item item;
                item.leadBegin = leadBegin;
                skipSpace();
                item.begin = m_at;
                if (span->kind == Span::Kind::object) {
                    const std::size_t keyBegin = m_at;
                    if (!string()) return nullptr;
                    // Decoded by the JSON parser so that the key compares equal to the one in the
                    // parsed document, even if the text spells it with escapes.
                    const auto key = Json::parse(m_text.substr(keyBegin, m_at - keyBegin), nullptr, false);
                    if (!key.is_string()) return nullptr;
                    item.key = key.get<std::string>();
                    skipSpace();
                    if (peek() != ':') return nullptr;
                    ++m_at;
                    skipSpace();
                }
                item.valueBegin = m_at;
                item.value = value();
                if (!item.value) return nullptr;
                const std::size_t valueEnd = m_at;
                skipSpace();
                item.afterEnd = m_at;
                span->items.push_back(std::move(item));
                if (peek() == ',') {
                    ++m_at;
                    leadBegin = m_at;
                    continue;
                }
                if (peek() != close) return nullptr;
                span->closingBegin = valueEnd;
                // The blank before the closing bracket belongs to the closing text. Left in
                // afterEnd as well, it would be written twice once a new item follows: adding 2 to
                // [1\n] would put a line break before the comma too.
                span->items.back().afterEnd = valueEnd;
                ++m_at;
                span->end = m_at;
                return span;
            }
        }
        if (c == '"') {
            if (!string()) return nullptr;
        } else {
            while (m_at < m_text.size() && std::string_view(",]} \t\r\n").find(m_text[m_at]) == std::string_view::npos)
                ++m_at;
        }
        span->end = m_at;
        return span;
    }

    std::size_t at() const { return m_at; }

private:
    char peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }

    void skipSpace() {
        while (m_at < m_text.size() && std::string_view(" \t\r\n").find(m_text[m_at]) != std::string_view::npos) ++m_at;
    }

    bool string() {
        if (peek() != '"') return false;
        for (++m_at; m_at < m_text.size(); ++m_at) {
            // The escaped character is skipped, so \" does not end the string.
            if (m_text[m_at] == '\\') ++m_at;
            else if (m_text[m_at] == '"') {
                ++m_at;
                return true;
            }
        }
        return false;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

// merged, object and array call one another down the tree; object and array turn a container into
// pieces, and joined puts these back between the original's blanks.
class Editor {
public:
    explicit Editor(std::string_view text) : m_text(text) {}

    // Has to run before merged, since written and joined depend on what it finds. A first member
    // after a line break and four spaces gives a unit of four spaces; a mix of tabs and spaces, or
    // a first item on the opening line, leaves the default.
    void detectStyle(const Span& root) {
        m_compact = m_text.find('\n') == std::string_view::npos;
        if (m_compact || root.items.empty()) return;
        const auto lead = slice(root.items.front().leadBegin, root.items.front().begin);
        const auto newline = lead.rfind('\n');
        if (newline == std::string_view::npos) return;
        const auto unit = lead.substr(newline + 1);
        if (!unit.empty() && unit.find_first_not_of(unit.front()) == std::string_view::npos &&
            (unit.front() == ' ' || unit.front() == '\t'))
            m_unit = std::string(unit);
    }

    std::string merged(const Span& span, const Json& before, const Json& after) {
        // Copies the source, so spellings the parser does not keep, such as 1e2 or an escaped
        // letter, survive.
        if (before == after) return std::string(slice(span.begin, span.end));
        if (span.kind == Span::Kind::object && before.is_object() && after.is_object()) return object(span, before, after);
        if (span.kind == Span::Kind::array && before.is_array() && after.is_array()) return array(span, before, after);
        return written(after, lineIndent(span.begin));
    }

private:
    struct Piece {
        std::string body;
        std::string after;   // text between the body and its comma in the original
        std::optional<std::size_t> position;  // original position, none for a new one
    };

    std::string_view slice(std::size_t begin, std::size_t end) const { return m_text.substr(begin, end - begin); }

    // The white space that starts the line `at` is on.
    std::string lineIndent(std::size_t at) const {
        const auto newline = m_text.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
        std::size_t end = start;
        while (end < m_text.size() && (m_text[end] == ' ' || m_text[end] == '\t')) ++end;
        return std::string(m_text.substr(start, end - start));
    }

    // A new value written in the document's style, its later lines indented like the line it starts on.
    std::string written(const Json& value, const std::string& indent) const {
        // Invalid UTF-8 in the value is written as the replacement character; by default dump
        // would throw.
        if (m_compact) return value.dump(-1, ' ', false, Json::error_handler_t::replace);
        const int width = m_unit.front() == '\t' ? 1 : static_cast<int>(m_unit.size());
        std::string text = value.dump(width, m_unit.front(), false, Json::error_handler_t::replace);
        std::string indented;
        for (const char c : text) {
            indented += c;
            // Line breaks inside strings are escaped by dump, so each one met here is layout.
            if (c == '\n') indented += indent;
        }
        return indented;
    }

    // Joins the pieces of a container with the leads and closing text of the original.
    std::string joined(const Span& span, char open, char close, const std::vector<Piece>& pieces) {
        // What closes a container written in the document's style; the blank text an empty one
        // had inside stays as its closing, so taking the new items out again gives it back.
        const std::string usualClosing = m_compact ? std::string() : "\n" + lineIndent(span.begin);
        std::string firstLead, otherLead, closing = std::string(slice(span.closingBegin, span.end - 1));
        if (!span.items.empty()) {
            firstLead = std::string(slice(span.items.front().leadBegin, span.items.front().begin));
            otherLead = span.items.size() > 1 ? std::string(slice(span.items[1].leadBegin, span.items[1].begin)) : firstLead;
            // A single item on the opening line does not show what follows a comma, so a ", "
            // anywhere in the text decides whether a space does.
            if (span.items.size() == 1 && firstLead.find('\n') == std::string::npos)
                otherLead = m_text.find(", ") == std::string_view::npos ? "" : " ";
            // Taking the only member out of an object spread over lines gives {} rather than two
            // braces on separate lines.
            if (pieces.empty() && closing == usualClosing) closing.clear();
        } else if (!m_compact) {
            firstLead = otherLead = "\n" + lineIndent(span.begin) + m_unit;
            if (closing.empty()) closing = usualClosing;
        } else {
            otherLead = " ";
        }
        std::string text(1, open);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const auto& piece = pieces[i];
            // The first piece takes the first lead even when it stood further back before. A later
            // kept item takes its own lead, except the original first one: when a new item is
            // placed ahead of it, its own lead is the text after the opening bracket, so it gets
            // otherLead.
            if (i == 0) text += firstLead;
            else if (piece.position && *piece.position > 0) text += std::string(slice(span.items[*piece.position].leadBegin, span.items[*piece.position].begin));
            else text += otherLead;
            text += piece.body;
            if (i + 1 < pieces.size()) text += piece.after + ",";
        }
        return text + closing + close;
    }

    std::string itemIndent(const Span& span) const {
        if (!span.items.empty()) return lineIndent(span.items.front().begin);
        return lineIndent(span.begin) + m_unit;
    }

    std::string object(const Span& span, const Json& before, const Json& after) {
        std::vector<Piece> pieces;
        std::string colon = m_compact ? ":" : ": ";
        if (!span.items.empty()) {
            // New members copy the first member's colon with its blanks: "a" : 1 gives a colon
            // between two spaces. Only blanks and the colon follow the key's closing quote, so the
            // last quote in the slice is that one.
            const auto& first = span.items.front();
            colon = std::string(slice(first.begin, first.valueBegin));
            colon = colon.substr(colon.find_last_of('"') + 1);
        }
        for (std::size_t i = 0; i < span.items.size(); ++i) {
            const auto& item = span.items[i];
            // With a repeated key the parsed value is the last one, so only the last copy is
            // edited: {"a":1,"a":2} with a set to 3 becomes {"a":1,"a":3}. A removed key loses all
            // its copies.
            const bool lastOfKey = std::none_of(span.items.begin() + static_cast<std::ptrdiff_t>(i) + 1, span.items.end(),
                                                [&](const Span::Item& later) { return later.key == item.key; });
            const auto kept = after.find(item.key);
            if (kept == after.end()) continue;
            std::string body(slice(item.begin, item.valueBegin));
            body += lastOfKey ? merged(*item.value, before.at(item.key), *kept)
                              : std::string(slice(item.valueBegin, item.value->end));
            pieces.push_back({std::move(body), std::string(slice(item.value->end, item.afterEnd)), i});
        }
        const auto indent = itemIndent(span);
        for (auto it = after.begin(); it != after.end(); ++it) {
            // New members go behind the kept ones, in the order of the updated object, which
            // nlohmann::json sorts by key.
            if (before.contains(it.key())) continue;
            const std::string key = Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
            pieces.push_back({key + colon + written(it.value(), indent), "", std::nullopt});
        }
        return joined(span, '{', '}', pieces);
    }

    // Elements that stay are found as the longest common run of equal values (after the equal
    // first and last ones, which need no table), so a duplicate value elsewhere in the list never
    // pulls an element out of its place. Between two kept elements, an old and a new container of
    // the same kind at the same place are one element edited inside; other old ones go and other
    // new ones are written there.
    std::string array(const Span& span, const Json& before, const Json& after) {
        std::vector<Piece> pieces;
        const auto indent = itemIndent(span);
        const std::size_t oldCount = span.items.size();
        const auto keep = [&](std::size_t i) {
            const auto& item = span.items[i];
            pieces.push_back({std::string(slice(item.begin, item.value->end)), std::string(slice(item.value->end, item.afterEnd)), i});
        };
        const auto changedBetween = [&](std::size_t i, std::size_t iEnd, std::size_t j, std::size_t jEnd) {
            for (; i < iEnd || j < jEnd;) {
                // From [{"a":1}, 2] to [{"a":2}, 3] the two objects pair up and are edited inside;
                // then 2 is passed over, which drops it, and 3 is written new.
                if (i < iEnd && j < jEnd && before[i].type() == after[j].type() && (after[j].is_object() || after[j].is_array())) {
                    const auto& item = span.items[i];
                    pieces.push_back({merged(*item.value, before[i], after[j]), std::string(slice(item.value->end, item.afterEnd)), i});
                    ++i, ++j;
                } else if (i < iEnd) {
                    ++i;
                } else {
                    pieces.push_back({written(after[j], indent), "", std::nullopt});
                    ++j;
                }
            }
        };
        std::size_t head = 0;
        while (head < oldCount && head < after.size() && before[head] == after[head]) keep(head++);
        std::size_t tail = 0;
        // Bounded by what head left, so no element counts twice: from [1, 1] to [1], head is 1 and
        // tail stays 0, and the second 1 goes.
        while (tail < oldCount - head && tail < after.size() - head &&
               before[oldCount - 1 - tail] == after[after.size() - 1 - tail])
            ++tail;
        const std::size_t n = oldCount - head - tail, m = after.size() - head - tail;
        // The table is for lists edited in the middle, as hook lists are; a long list changed
        // throughout is taken element by element.
        constexpr std::size_t kLargestTable = 1u << 16;
        std::vector<std::pair<std::size_t, std::size_t>> stays;  // (old, new) positions, in order
        // A middle of 256 by 256 still gets a table. Above that, stays is empty and changedBetween
        // gets the whole middle.
        if (n > 0 && m > 0 && n * m <= kLargestTable) {
            // Cell (i, j) holds the length of the longest common run of the middles from i and j
            // on. The extra row and column of zeros stand for an exhausted list, and the fill runs
            // backwards from them.
            std::vector<std::size_t> longest((n + 1) * (m + 1), 0);
            const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return longest[i * (m + 1) + j]; };
            for (std::size_t i = n; i-- > 0;)
                for (std::size_t j = m; j-- > 0;)
                    at(i, j) = before[head + i] == after[head + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
            // Walks forward along the best run. From [1, 2, 3] to [1, 3, 4] head is 1; cell (1, 0)
            // is 1 and cell (0, 1) is 0, so 2 is skipped and 3 matches, which puts (2, 1) into
            // stays.
            for (std::size_t i = 0, j = 0; i < n && j < m;) {
                if (before[head + i] == after[head + j]) stays.emplace_back(head + i++, head + j++);
                else if (at(i + 1, j) >= at(i, j + 1)) ++i;
                else ++j;
            }
        }
        std::size_t i = head, j = head;
        for (const auto& [oldAt, newAt] : stays) {
            changedBetween(i, oldAt, j, newAt);
            keep(oldAt);
            i = oldAt + 1, j = newAt + 1;
        }
        changedBetween(i, oldCount - tail, j, after.size() - tail);
        for (std::size_t k = oldCount - tail; k < oldCount; ++k) keep(k);
        return joined(span, '[', ']', pieces);
    }

    std::string_view m_text;
    bool m_compact = false;
    std::string m_unit = "  ";
};

}  // namespace

std::string editedJsonText(std::string_view original, const nlohmann::json& updated) {
    const auto fresh = [&] { return updated.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; };
    const auto before = Json::parse(original, nullptr, false);
    if (before.is_discarded()) return fresh();
    SpanParser parser(original);
    const auto root = parser.value();
    if (!root) return fresh();
    Editor editor(original);
    editor.detectStyle(*root);
    // Text around the root, such as a byte-order mark or a final newline, is carried over
    // unchanged.
    return std::string(original.substr(0, root->begin)) + editor.merged(*root, before, updated) +
           std::string(original.substr(root->end));
}

}  // namespace quorvin::connections
