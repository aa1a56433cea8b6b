/*
 * Turns a Chinese source text, often with its values already filled in, into the text for a
 * language. localize() tries exact table entries, then table keys whose placeholders match the
 * text, then a few hard-coded rules, and falls back to the source. Matching is recursive: a text
 * value caught by a placeholder goes through localize() again. The tables are JSON files, kept
 * parsed with their patterns in a cache shared between threads. composeText() uses the same
 * placeholder parser but fills without translating.
 */
#include "app/language/Localize.h"

#include "app/language/InterfaceLanguage.h"
#include "app/platform/Bundle.h"
#include "app/support/BoundedRead.h"
#include "app/support/JsonNesting.h"

#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

namespace quorvin::language {
namespace {

// The byte limit for reading one table: 4 * 1024 * 1024 = 4194304.
constexpr std::size_t kLargestTable = 4 * 1024 * 1024;

constexpr std::string_view kDesktopNodePrefix = "桌面 Node 不可用：";
constexpr std::string_view kDesktopNodeSuffix = " · 请检查旧版桌面连接插件";
// Has to stay the prefix, "%@" and the suffix joined: desktopNodeRule() looks it up in the table
// and also uses it as the format when there is no entry.
constexpr std::string_view kDesktopNodeFormatKey = "桌面 Node 不可用：%@ · 请检查旧版桌面连接插件";

constexpr std::string_view kTerminalCountPrefix = "已接通 ";
constexpr std::string_view kTerminalCountSuffix = " 个终端";

// Chinese puts the count first and English last: "3 个会话尚未确认" becomes "Unconfirmed sessions: 3".
struct SuffixRule {
    std::string_view suffix;
    std::string_view englishLead;
};
constexpr std::array<SuffixRule, 2> kSessionCountRules = {{
    {" 个会话尚未确认", "Unconfirmed sessions: "},
    {" 个会话连接中断", "Disconnected sessions: "},
}};

// One placeholder of a format text, parsed.
struct Placeholder {
    std::size_t begin = 0;  // where it starts in the format
    std::size_t length = 0;
    int position = 0;       // argument number, from 1
    char kind = '@';        // '@' text, 'd' whole number, 'f' decimal number
};

// Reads the placeholder that starts at `at` (a '%'); nullopt for "%%" or anything unknown.
std::optional<Placeholder> placeholderAt(std::string_view format, std::size_t at, int& nextPosition) {
    std::size_t i = at + 1;
    int explicitPosition = 0;
    std::size_t digitsEnd = i;
    while (digitsEnd < format.size() && format[digitsEnd] >= '0' && format[digitsEnd] <= '9') ++digitsEnd;
    // Digits are an argument number when "$" follows, as in "%2$@". Otherwise i stays in front of
    // them and the switch below refuses them, so "%5d" is no placeholder.
    if (digitsEnd > i && digitsEnd < format.size() && format[digitsEnd] == '$') {
        std::from_chars(format.data() + i, format.data() + digitsEnd, explicitPosition);
        // Refuses 0 and also a number too large for an int, for which from_chars leaves the
        // initial 0.
        if (explicitPosition < 1) return std::nullopt;
        i = digitsEnd + 1;
    }
    if (i < format.size() && format[i] == '.') {  // precision
        ++i;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    }
    while (i < format.size() && (format[i] == 'l' || format[i] == 'h' || format[i] == 'q' || format[i] == 'z')) ++i;
    if (i >= format.size()) return std::nullopt;
    char kind = 0;
    switch (format[i]) {
    case '@': kind = '@'; break;
    case 'd':
    case 'i':
    case 'u': kind = 'd'; break;
    case 'f': kind = 'f'; break;
    default: return std::nullopt;
    }
    // An explicit number does not advance the counter: "%2$@ %@" gives the positions 2 and 1.
    const int position = explicitPosition > 0 ? explicitPosition : nextPosition++;
    return Placeholder{at, i + 1 - at, position, kind};
}

std::vector<Placeholder> placeholdersOf(std::string_view format) {
    std::vector<Placeholder> found;
    int nextPosition = 1;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        // Steps over both characters, so "%%@" reads as a percent sign and a plain "@".
        if (format.substr(i).starts_with("%%")) {
            ++i;
            continue;
        }
        if (const auto placeholder = placeholderAt(format, i, nextPosition)) {
            found.push_back(*placeholder);
            // The loop's own ++i makes the last step: "%1$@" at 0 has length 4, so i becomes 3
            // here and 4 on the next round.
            i += placeholder->length - 1;
        }
    }
    return found;
}

// A table key with placeholders, as literal pieces around them.
struct Pattern {
    std::string key;
    // literals[n] stands before placeholder n and the last one after them all. Pieces may be
    // empty: "%@，%@。" gives "", "，" and "。".
    std::vector<std::string> literals;  // one more than placeholders
    std::vector<Placeholder> placeholders;
    std::size_t literalLength = 0;      // more literal text: a more specific pattern
};

// Takes percent signs in pairs from the left, so "%%%%" becomes "%%"; a single one stays.
std::string unescapedPercent(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        result += text[i];
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
    }
    return result;
}

std::optional<Pattern> patternOf(const std::string& key) {
    const auto placeholders = placeholdersOf(key);
    // A key without placeholders needs no pattern, as the exact lookup covers it.
    if (placeholders.empty()) return std::nullopt;
    Pattern pattern{key, {}, placeholders, 0};
    std::size_t from = 0;
    for (const auto& placeholder : placeholders) {
        pattern.literals.push_back(unescapedPercent(std::string_view(key).substr(from, placeholder.begin - from)));
        from = placeholder.begin + placeholder.length;
    }
    // Added even when empty: eachMatchFrom() reads one literal past the last placeholder to check
    // the end of the text.
    pattern.literals.push_back(unescapedPercent(std::string_view(key).substr(from)));
    for (const auto& literal : pattern.literals) pattern.literalLength += literal.size();
    return pattern;
}

// Parsed tables, re-read whenever the file changes; the result is the same as reading the
// file on every call.
struct CachedTable {
    struct timespec modified {};
    off_t size = -1;
    ino_t inode = 0;
    // Shared ownership lets a caller go on using a table after a reload has replaced the cache
    // entry.
    std::shared_ptr<const nlohmann::json> table;
    std::shared_ptr<const std::vector<Pattern>> patterns;
};

CachedTable loadCachedTable(const std::string& path);

std::shared_ptr<const nlohmann::json> loadTable(const std::string& path) { return loadCachedTable(path).table; }

CachedTable loadCachedTable(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, CachedTable> cache;
    struct stat info {};
    // A file that cannot be examined gives null pointers, which the callers check for. Taking the
    // file's state before reading it matters: if the file changes in between, the older state is
    // stored, and the next call sees a difference and reads again.
    if (::stat(path.c_str(), &info) != 0) return {};
    // Held through reading and parsing, so threads asking together do not parse the same state
    // twice. The mutex is not recursive: nothing below may call back into this function.
    const std::lock_guard lock(mutex);
    // Creates an empty entry on the first call for a path; its null table makes the comparison
    // below fail.
    auto& entry = cache[path];
    if (entry.table && entry.size == info.st_size && entry.inode == info.st_ino &&
        entry.modified.tv_sec == info.st_mtim.tv_sec && entry.modified.tv_nsec == info.st_mtim.tv_nsec)
        return entry;
    const auto read = support::readFileBounded(path, {.maximumBytes = kLargestTable, .refuseSymlink = false});
    auto parsed =
        read ? support::parseBoundedJson<nlohmann::json>(*read.contents) : nlohmann::json();
    // Whatever is not an object, a failed read's null included, becomes an empty table. It is
    // cached like any other, so the file is not read again until it changes.
    if (!parsed.is_object()) parsed = nlohmann::json::object();
    auto patterns = std::make_shared<std::vector<Pattern>>();
    for (const auto& [key, value] : parsed.items()) {
        // patternRule() reads a pattern's value as a string without checking, which would throw
        // for another type.
        if (!value.is_string()) continue;
        if (auto pattern = patternOf(key)) patterns->push_back(std::move(*pattern));
    }
    entry = {info.st_mtim, info.st_size, info.st_ino, std::make_shared<const nlohmann::json>(std::move(parsed)),
             std::move(patterns)};
    return entry;
}

std::optional<std::string> lookUp(const std::filesystem::path& languageFolder, std::string_view table,
                                  std::string_view key) {
    const auto loaded = loadTable((languageFolder / (std::string(table) + ".json")).string());
    if (!loaded) return std::nullopt;
    const auto found = loaded->find(key);
    if (found == loaded->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// A table translation; one equal to its source counts as missing.
std::optional<std::string> translated(const std::filesystem::path& languageFolder, std::string_view table,
                                      std::string_view source) {
    auto value = lookUp(languageFolder, table, source);
    // Treating such an entry as missing lets the other table, or a pattern, still answer.
    if (!value || *value == source) return std::nullopt;
    return value;
}

// The identifier becomes a folder name in a path, so dots and slashes are refused: "zh-Hans"
// passes, "../en" does not.
bool isLanguageIdentifier(std::string_view language) {
    if (language.empty()) return false;
    for (const char c : language) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

// Puts `argument` in place of the one text placeholder ("%@" or "%1$@"); "%%" is a percent sign.
std::string formatWithText(std::string_view format, std::string_view argument) {
    std::string result;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%') {
            const auto rest = format.substr(i);
            if (rest.starts_with("%@")) {
                // The argument is copied without being scanned, so a "%@" or "%%" inside it stays
                // as it is.
                result += argument;
                i += 1;
                continue;
            }
            if (rest.starts_with("%1$@")) {
                result += argument;
                i += 3;
                continue;
            }
            if (rest.starts_with("%%")) {
                result += '%';
                i += 1;
                continue;
            }
        }
        result += format[i];
    }
    return result;
}

bool isAsciiDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// An optional sign and one or more ASCII digits, within the signed 64-bit range.
bool isWholeInteger(std::string_view text) {
    // from_chars accepts a minus sign but no plus, so "+5" is parsed as "5".
    // "-9223372036854775808" passes, while the same digits without the minus overflow and are
    // refused.
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // Also turns away an empty text, which the front() below could not take.
    if (!isAsciiDigits(digits)) return false;
    // Parse with the sign so that the negative end of the range (one larger) is accepted.
    const std::string_view signedText = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    const auto [end, error] =
        std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    return error == std::errc() && end == signedText.data() + signedText.size();
}

// Accepts "12", "-3.25", "12." and ".5"; refuses an empty text, "." and "1.2.3".
bool isDecimalNumber(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    const auto point = text.find('.');
    const auto whole = text.substr(0, point);
    if (point == std::string_view::npos) return isAsciiDigits(whole);
    const auto fraction = text.substr(point + 1);
    return (isAsciiDigits(whole) || whole.empty()) && (isAsciiDigits(fraction) || (fraction.empty() && !whole.empty()));
}

bool fits(char kind, std::string_view value) {
    if (kind == 'd') return isWholeInteger(value);
    if (kind == 'f') return isDecimalNumber(value);
    return true;
}

// Offers each way the pieces from `index` on match `source` from `at` to `visit`, the shorter
// values first, until `visit` returns true (then true).
template <typename Visit>
bool eachMatchFrom(const Pattern& pattern, std::size_t index, std::string_view source, std::size_t at,
                   std::vector<std::string_view>& values, Visit& visit) {
    const auto& literal = pattern.literals[index];
    // at stays within the source, so substr() cannot throw; a remainder that is too short simply
    // compares unequal.
    if (source.substr(at, literal.size()) != literal) return false;
    at += literal.size();
    // After the last literal the match counts if the whole source is used up. visit() may still
    // decline it, which sends the search on to longer values.
    if (index == pattern.placeholders.size()) return at == source.size() && visit();
    const char kind = pattern.placeholders[index].kind;
    // The literal after a value decides where it ends.
    for (std::size_t end = at; end <= source.size(); ++end) {
        // With "%@：%@" and the source "a：b：c", the first reading is "a" and "b：c", the second
        // "a：b" and "c". A text value may also be empty.
        const auto value = source.substr(at, end - at);
        if (kind != '@') {
            // A number ends at the first character no number holds.
            const char last = end > at ? source[end - 1] : '0';
            if (!((last >= '0' && last <= '9') || last == '.' || last == '+' || last == '-')) break;
            // Goes on instead of stopping, because a longer piece may fit: "-" is no number yet,
            // "-5" is.
            if (!fits(kind, value)) continue;
        }
        // Overwritten with each attempt, so the values form a complete reading just while visit()
        // runs.
        values[index] = value;
        if (eachMatchFrom(pattern, index + 1, source, end, values, visit)) return true;
    }
    return false;
}

// Stops at the first reading. patternRule() uses it to pick candidates and walks through their
// readings later.
bool matches(const Pattern& pattern, std::string_view source) {
    std::vector<std::string_view> values(pattern.placeholders.size());
    auto first = [] { return true; };
    return eachMatchFrom(pattern, 0, source, 0, values, first);
}

// The number of Chinese characters and punctuation marks left in a translated text.
std::size_t untranslatedCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // In UTF-8 the lead bytes E3 to EF begin the three-byte characters from U+3000 on.
        // Continuation bytes lie between 80 and BF, so stepping byte by byte counts no character
        // twice.
        if (lead < 0xE3 || lead > 0xEF) continue;
        const char32_t code = ((lead & 0x0F) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
                              (static_cast<unsigned char>(text[i + 2]) & 0x3F);
        // "，" is EF BC 8C in UTF-8, which decodes to FF0C and counts. The gap from 3040 to 33FF
        // leaves kana out.
        if ((code >= 0x3000 && code <= 0x303F) || (code >= 0x3400 && code <= 0x9FFF) || (code >= 0xFF00 && code <= 0xFFEF))
            ++count;
    }
    return count;
}

// The English value with the values in the places its placeholders name.
std::optional<std::string> fillFormat(std::string_view format, const Pattern& pattern,
                                      const std::vector<std::string_view>& values) {
    // Going by argument number lets a translation change the order: a value "%2$@ of %1$@" swaps
    // the two texts its key caught. If a key repeats a number, the later value stands.
    std::map<int, std::string_view> byPosition;
    for (std::size_t i = 0; i < pattern.placeholders.size(); ++i) byPosition[pattern.placeholders[i].position] = values[i];
    std::string result;
    std::size_t from = 0;
    for (const auto& placeholder : placeholdersOf(format)) {
        const auto value = byPosition.find(placeholder.position);
        // The translation asks for a number its key does not have, so this reading gives no text.
        if (value == byPosition.end()) return std::nullopt;
        result += unescapedPercent(format.substr(from, placeholder.begin - from));
        result += value->second;
        from = placeholder.begin + placeholder.length;
    }
    result += unescapedPercent(format.substr(from));
    return result;
}

// A composed text often carries other composed texts as values, and their own separators (" · ",
// "\n") make more than one reading possible. Formats that begin with their own words come first:
// one that begins with a bare value ("%@，%@。…") would otherwise match inside a longer text whose
// head it swallows, so it is read only when no other format gives a whole translation. Among
// formats of the same kind the more specific (more literal text) comes first; each is read in a
// few ways, shorter values first, and the first reading with no Chinese left is the translation.
constexpr int kReadingsTried = 8;

std::optional<std::string> patternRule(const std::filesystem::path& languageFolder, std::string_view source,
                                       std::string_view language, const platform::Bundle& bundle) {
    struct Candidate {
        const Pattern* pattern;
        const nlohmann::json* table;
    };
    std::vector<CachedTable> tables;  // keeps the patterns alive while this call uses them
    std::vector<Candidate> candidates;
    for (const auto* name : {"Localizable", "Onboarding"}) {
        // Candidates point at what the shared pointers own, not at elements of this vector, so
        // they survive its growth.
        tables.push_back(loadCachedTable((languageFolder / (std::string(name) + ".json")).string()));
        if (!tables.back().patterns) continue;
        for (const auto& pattern : *tables.back().patterns)
            if (matches(pattern, source)) candidates.push_back({&pattern, tables.back().table.get()});
    }
    // Stable: for equal rank the Localizable table and its order win.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        // A pattern whose first literal is empty begins with a placeholder and is ranked behind
        // those that begin with words.
        const bool aAnchored = !a.pattern->literals.front().empty();
        const bool bAnchored = !b.pattern->literals.front().empty();
        if (aAnchored != bAnchored) return aAnchored;
        return a.pattern->literalLength > b.pattern->literalLength;
    });
    std::optional<std::string> best;
    std::size_t bestLeft = 0;
    for (const auto& candidate : candidates) {
        const Pattern& pattern = *candidate.pattern;
        // The lookup cannot miss: patterns are made from the string entries of this same table.
        const std::string format = candidate.table->find(pattern.key)->get<std::string>();
        std::vector<std::string_view> values(pattern.placeholders.size());
        // Counted anew for each candidate, so a format with many readings does not use up the
        // tries of the next.
        int readings = 0;
        // Called by eachMatchFrom() with values filled in; answering true ends the search in this
        // candidate.
        auto read = [&] {
            // A text value is often a source text itself (a reason, a status): it is translated
            // too. Values are shorter than the source whenever the format has literal text.
            std::vector<std::string> translatedValues;
            // A bare "%@" can catch the whole source. The size test passes such a value on
            // untranslated, where localize() would otherwise call itself with the same text
            // without end.
            for (std::size_t i = 0; i < values.size(); ++i)
                translatedValues.push_back(pattern.placeholders[i].kind == '@' && values[i].size() < source.size()
                                               ? localize(values[i], language, bundle)
                                               : std::string(values[i]));
            const std::vector<std::string_view> filledValues(translatedValues.begin(), translatedValues.end());
            if (auto text = fillFormat(format, pattern, filledValues)) {
                const std::size_t left = untranslatedCount(*text);
                // Strictly fewer, so that of two equally good readings the earlier, better ranked
                // one stays.
                if (!best || left < bestLeft) {
                    best = std::move(text);
                    bestLeft = left;
                }
            }
            return (best && bestLeft == 0) || ++readings >= kReadingsTried;
        };
        eachMatchFrom(pattern, 0, source, 0, values, read);
        if (best && bestLeft == 0) break;
    }
    // May still hold Chinese, for instance a file name among the values; empty when no pattern
    // matched or none could be filled.
    return best;
}

std::optional<std::string> desktopNodeRule(const std::filesystem::path& languageFolder,
                                           std::string_view source) {
    if (!source.starts_with(kDesktopNodePrefix) || !source.ends_with(kDesktopNodeSuffix)) return std::nullopt;
    std::string_view middle;
    // Without the size test the unsigned subtraction could wrap around; middle then stays empty.
    if (source.size() >= kDesktopNodePrefix.size() + kDesktopNodeSuffix.size())
        middle = source.substr(kDesktopNodePrefix.size(),
                               source.size() - kDesktopNodePrefix.size() - kDesktopNodeSuffix.size());
    // Without a table entry the Chinese format is filled, which gives the source text back.
    const auto format = lookUp(languageFolder, "Onboarding", kDesktopNodeFormatKey)
                            .value_or(std::string(kDesktopNodeFormatKey));
    return formatWithText(format, middle);
}

// Turns "已接通 2/3 个终端" into "Connected to 2/3 terminals". The answer is English whichever language
// was asked for.
std::optional<std::string> terminalCountRule(std::string_view source) {
    if (!source.starts_with(kTerminalCountPrefix) || !source.ends_with(kTerminalCountSuffix))
        return std::nullopt;
    // The prefix ends and the suffix begins with a space. "已接通 个终端" passes both tests above with
    // one shared space and is a byte too short for the subtraction below.
    if (source.size() < kTerminalCountPrefix.size() + kTerminalCountSuffix.size()) return std::nullopt;
    const auto count =
        source.substr(kTerminalCountPrefix.size(),
                      source.size() - kTerminalCountPrefix.size() - kTerminalCountSuffix.size());
    // Both sides of the first slash must be digits, so "3", "2/" and "2/3/4" are refused.
    const auto slash = count.find('/');
    if (slash == std::string_view::npos || !isAsciiDigits(count.substr(0, slash)) ||
        !isAsciiDigits(count.substr(slash + 1)))
        return std::nullopt;
    return "Connected to " + std::string(count) + " terminals";
}

std::optional<std::string> sessionCountRule(std::string_view source) {
    for (const auto& rule : kSessionCountRules) {
        if (!source.ends_with(rule.suffix)) continue;
        const auto number = source.substr(0, source.size() - rule.suffix.size());
        // The number is copied as written, sign and leading zeros included; anything else before
        // the suffix leaves the text to the next rule.
        if (isWholeInteger(number)) return std::string(rule.englishLead) + std::string(number);
    }
    return std::nullopt;
}

}  // namespace

std::string localize(std::string_view source, std::string_view language, const platform::Bundle& bundle) {
    // The sources are Chinese already, so this case touches no file.
    if (language == "zh-Hans") return std::string(source);
    if (!isLanguageIdentifier(language)) return std::string(source);
    const auto languageFolder = bundle.resourcePath("i18n/" + std::string(language));
    std::error_code error;
    // Without a folder for the language the hard-coded English rules are skipped too. Passing the
    // error code keeps a file system error from throwing.
    if (!std::filesystem::is_directory(languageFolder, error)) return std::string(source);
    // Exact entries come before patterns, which could match the same text with a less fitting
    // format; Localizable wins over Onboarding.
    if (auto text = translated(languageFolder, "Localizable", source)) return *text;
    if (auto text = translated(languageFolder, "Onboarding", source)) return *text;
    if (auto text = patternRule(languageFolder, source, language, bundle)) return *text;
    if (auto text = desktopNodeRule(languageFolder, source)) return *text;
    if (auto text = terminalCountRule(source)) return *text;
    if (auto text = sessionCountRule(source)) return *text;
    return std::string(source);
}

std::string localize(std::string_view source) {
    return localize(source, interfaceLanguage(), platform::Bundle::main());
}

QString localize(const QString& source) {
    // The temporary string lives to the end of the full expression, so the view stays valid during
    // the call.
    return QString::fromStdString(localize(std::string_view(source.toStdString())));
}

// Needs a null-terminated UTF-8 text; a null pointer is not allowed.
QString localize(const char* source) {
    return QString::fromStdString(localize(std::string_view(source)));
}

std::string composeText(std::string_view format, std::initializer_list<std::string_view> arguments) {
    const std::vector<std::string_view> values(arguments);
    std::string result;
    std::size_t from = 0;
    for (const auto& placeholder : placeholdersOf(format)) {
        result += unescapedPercent(format.substr(from, placeholder.begin - from));
        // Positions start at 1, hence the subtraction. A placeholder without an argument
        // disappears: "%@-%@" with just "a" gives "a-". The kind is not checked, as numbers arrive
        // as text.
        if (placeholder.position <= static_cast<int>(values.size())) result += values[placeholder.position - 1];
        from = placeholder.begin + placeholder.length;
    }
    result += unescapedPercent(format.substr(from));
    return result;
}

// Listed in order of appearance, not of position: "%2$@ %d" gives (2, '@') and then (1, 'd').
std::vector<std::pair<int, char>> formatPlaceholders(std::string_view format) {
    std::vector<std::pair<int, char>> result;
    for (const auto& placeholder : placeholdersOf(format)) result.emplace_back(placeholder.position, placeholder.kind);
    return result;
}

}  // namespace quorvin::language
