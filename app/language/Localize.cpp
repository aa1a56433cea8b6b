#include "app/language/Localize.h"

#include "app/language/InterfaceLanguage.h"
#include "app/platform/Bundle.h"
#include "app/support/BoundedRead.h"

#include <sys/stat.h>
#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

namespace quorvin::language {
namespace {

constexpr std::size_t kLargestTable = 4 * 1024 * 1024;

constexpr std::string_view kDesktopNodePrefix = "桌面 Node 不可用：";
constexpr std::string_view kDesktopNodeSuffix = " · 请检查旧版桌面连接插件";
constexpr std::string_view kDesktopNodeFormatKey = "桌面 Node 不可用：%@ · 请检查旧版桌面连接插件";

constexpr std::string_view kTerminalCountPrefix = "已接通 ";
constexpr std::string_view kTerminalCountSuffix = " 个终端";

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
    if (digitsEnd > i && digitsEnd < format.size() && format[digitsEnd] == '$') {
        std::from_chars(format.data() + i, format.data() + digitsEnd, explicitPosition);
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
    const int position = explicitPosition > 0 ? explicitPosition : nextPosition++;
    return Placeholder{at, i + 1 - at, position, kind};
}

std::vector<Placeholder> placeholdersOf(std::string_view format) {
    std::vector<Placeholder> found;
    int nextPosition = 1;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (format.substr(i).starts_with("%%")) {
            ++i;
            continue;
        }
        if (const auto placeholder = placeholderAt(format, i, nextPosition)) {
            found.push_back(*placeholder);
            i += placeholder->length - 1;
        }
    }
    return found;
}

// A table key with placeholders, as literal pieces around them.
struct Pattern {
    std::string key;
    std::vector<std::string> literals;  // one more than placeholders
    std::vector<Placeholder> placeholders;
    std::size_t literalLength = 0;      // more literal text: a more specific pattern
};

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
    if (placeholders.empty()) return std::nullopt;
    Pattern pattern{key, {}, placeholders, 0};
    std::size_t from = 0;
    for (const auto& placeholder : placeholders) {
        pattern.literals.push_back(unescapedPercent(std::string_view(key).substr(from, placeholder.begin - from)));
        from = placeholder.begin + placeholder.length;
    }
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
    std::shared_ptr<const nlohmann::json> table;
    std::shared_ptr<const std::vector<Pattern>> patterns;
};

CachedTable loadCachedTable(const std::string& path);

std::shared_ptr<const nlohmann::json> loadTable(const std::string& path) { return loadCachedTable(path).table; }

CachedTable loadCachedTable(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, CachedTable> cache;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    const std::lock_guard lock(mutex);
    auto& entry = cache[path];
    if (entry.table && entry.size == info.st_size && entry.inode == info.st_ino &&
        entry.modified.tv_sec == info.st_mtim.tv_sec && entry.modified.tv_nsec == info.st_mtim.tv_nsec)
        return entry;
    const auto read = support::readFileBounded(path, {.maximumBytes = kLargestTable, .refuseSymlink = false});
    auto parsed =
        read ? nlohmann::json::parse(*read.contents, nullptr, /*allow_exceptions=*/false) : nlohmann::json();
    if (!parsed.is_object()) parsed = nlohmann::json::object();
    auto patterns = std::make_shared<std::vector<Pattern>>();
    for (const auto& [key, value] : parsed.items()) {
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
    if (!value || *value == source) return std::nullopt;
    return value;
}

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
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (!isAsciiDigits(digits)) return false;
    // Parse with the sign so that the negative end of the range (one larger) is accepted.
    const std::string_view signedText = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    const auto [end, error] =
        std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    return error == std::errc() && end == signedText.data() + signedText.size();
}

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

// Matches the pieces from `index` on against `source` from `at`; the values go to `values`.
bool matchFrom(const Pattern& pattern, std::size_t index, std::string_view source, std::size_t at,
               std::vector<std::string_view>& values) {
    const auto& literal = pattern.literals[index];
    if (source.substr(at, literal.size()) != literal) return false;
    at += literal.size();
    if (index == pattern.placeholders.size()) return at == source.size();
    const char kind = pattern.placeholders[index].kind;
    // The shortest value first: the literal after it decides where it ends.
    for (std::size_t end = at; end <= source.size(); ++end) {
        const auto value = source.substr(at, end - at);
        if (kind != '@') {
            // A number ends at the first character no number holds.
            const char last = end > at ? source[end - 1] : '0';
            if (!((last >= '0' && last <= '9') || last == '.' || last == '+' || last == '-')) break;
            if (!fits(kind, value)) continue;
        }
        values[index] = value;
        if (matchFrom(pattern, index + 1, source, end, values)) return true;
    }
    return false;
}

// The English value with the values in the places its placeholders name.
std::optional<std::string> fillFormat(std::string_view format, const Pattern& pattern,
                                      const std::vector<std::string_view>& values) {
    std::map<int, std::string_view> byPosition;
    for (std::size_t i = 0; i < pattern.placeholders.size(); ++i) byPosition[pattern.placeholders[i].position] = values[i];
    std::string result;
    std::size_t from = 0;
    for (const auto& placeholder : placeholdersOf(format)) {
        const auto value = byPosition.find(placeholder.position);
        if (value == byPosition.end()) return std::nullopt;
        result += unescapedPercent(format.substr(from, placeholder.begin - from));
        result += value->second;
        from = placeholder.begin + placeholder.length;
    }
    result += unescapedPercent(format.substr(from));
    return result;
}

std::optional<std::string> patternRule(const std::filesystem::path& languageFolder, std::string_view source,
                                       std::string_view language, const platform::Bundle& bundle) {
    const Pattern* best = nullptr;
    std::string bestValue;
    std::vector<std::string_view> bestValues;
    for (const auto* table : {"Localizable", "Onboarding"}) {
        const auto loaded = loadCachedTable((languageFolder / (std::string(table) + ".json")).string());
        if (!loaded.patterns) continue;
        for (const auto& pattern : *loaded.patterns) {
            if (best && pattern.literalLength <= best->literalLength) continue;
            std::vector<std::string_view> values(pattern.placeholders.size());
            if (!matchFrom(pattern, 0, source, 0, values)) continue;
            // A format equal to its key still translates the texts it carries.
            const auto value = loaded.table->find(pattern.key);
            best = &pattern;
            bestValue = value->get<std::string>();
            bestValues = std::move(values);
        }
        if (best) {
            // A text value is often a source text itself (a reason, a status): it is translated
            // too. Values are shorter than the source whenever the format has literal text.
            std::vector<std::string> translatedValues;
            for (std::size_t i = 0; i < bestValues.size(); ++i)
                translatedValues.push_back(best->placeholders[i].kind == '@' && bestValues[i].size() < source.size()
                                               ? localize(bestValues[i], language, bundle)
                                               : std::string(bestValues[i]));
            bestValues.assign(translatedValues.begin(), translatedValues.end());
            // The patterns stay alive with the cached table while this call uses them.
            if (auto text = fillFormat(bestValue, *best, bestValues)) return text;
            best = nullptr;
        }
    }
    return std::nullopt;
}

std::optional<std::string> desktopNodeRule(const std::filesystem::path& languageFolder,
                                           std::string_view source) {
    if (!source.starts_with(kDesktopNodePrefix) || !source.ends_with(kDesktopNodeSuffix)) return std::nullopt;
    std::string_view middle;
    if (source.size() >= kDesktopNodePrefix.size() + kDesktopNodeSuffix.size())
        middle = source.substr(kDesktopNodePrefix.size(),
                               source.size() - kDesktopNodePrefix.size() - kDesktopNodeSuffix.size());
    const auto format = lookUp(languageFolder, "Onboarding", kDesktopNodeFormatKey)
                            .value_or(std::string(kDesktopNodeFormatKey));
    return formatWithText(format, middle);
}

std::optional<std::string> terminalCountRule(std::string_view source) {
    if (!source.starts_with(kTerminalCountPrefix) || !source.ends_with(kTerminalCountSuffix))
        return std::nullopt;
    if (source.size() < kTerminalCountPrefix.size() + kTerminalCountSuffix.size()) return std::nullopt;
    const auto count =
        source.substr(kTerminalCountPrefix.size(),
                      source.size() - kTerminalCountPrefix.size() - kTerminalCountSuffix.size());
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
        if (isWholeInteger(number)) return std::string(rule.englishLead) + std::string(number);
    }
    return std::nullopt;
}

}  // namespace

std::string localize(std::string_view source, std::string_view language, const platform::Bundle& bundle) {
    if (language == "zh-Hans") return std::string(source);
    if (!isLanguageIdentifier(language)) return std::string(source);
    const auto languageFolder = bundle.resourcePath("i18n/" + std::string(language));
    std::error_code error;
    if (!std::filesystem::is_directory(languageFolder, error)) return std::string(source);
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
    return QString::fromStdString(localize(std::string_view(source.toStdString())));
}

QString localize(const char* source) {
    return QString::fromStdString(localize(std::string_view(source)));
}

std::string composeText(std::string_view format, std::initializer_list<std::string_view> arguments) {
    const std::vector<std::string_view> values(arguments);
    std::string result;
    std::size_t from = 0;
    for (const auto& placeholder : placeholdersOf(format)) {
        result += unescapedPercent(format.substr(from, placeholder.begin - from));
        if (placeholder.position <= static_cast<int>(values.size())) result += values[placeholder.position - 1];
        from = placeholder.begin + placeholder.length;
    }
    result += unescapedPercent(format.substr(from));
    return result;
}

std::vector<std::pair<int, char>> formatPlaceholders(std::string_view format) {
    std::vector<std::pair<int, char>> result;
    for (const auto& placeholder : placeholdersOf(format)) result.emplace_back(placeholder.position, placeholder.kind);
    return result;
}

}  // namespace quorvin::language
