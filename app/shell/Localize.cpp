/*
 * Translates a text by trying exact table entries first and pattern rules second, and falls back
 * to the source text when nothing matches. The four-step order lives in the three-argument
 * localize(); the other overloads supply its arguments or convert the string type. Lookups go
 * through loadTable(), whose process-wide cache is guarded by a mutex and checked against the
 * file's stat data on each call. The pattern rules take texts apart by byte length, so their
 * prefixes and suffixes must match the source literals exactly, spaces included.
 */
#include "app/shell/Localize.h"

#include "app/platform/Bundle.h"
#include "app/shell/InterfaceLanguage.h"
#include "app/support/BoundedRead.h"

#include <sys/stat.h>
#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

namespace quorvin::shell {
namespace {

constexpr std::size_t kLargestTable = 4 * 1024 * 1024;

constexpr std::string_view kDesktopNodePrefix = "桌面 Node 不可用：";
constexpr std::string_view kDesktopNodeSuffix = " · 请检查旧版桌面连接插件";
// Must stay equal to the prefix, "%@" and the suffix joined together: it is the table key, and
// also the format used when the table has no entry.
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

// Parsed tables, re-read whenever the file changes; the result is the same as reading the
// file on every call.
struct CachedTable {
    // Time, size and inode together identify the file's state; the inode also reveals a file
    // replaced by another of equal size and time.
    struct timespec modified {};
    off_t size = -1;
    ino_t inode = 0;
    std::shared_ptr<const nlohmann::json> table;
};

// Returns null only when stat fails. The shared pointer lets a caller go on reading its table
// after another thread has put a newer one in the cache.
std::shared_ptr<const nlohmann::json> loadTable(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, CachedTable> cache;
    struct stat info {};
    // The stat comes before the read on purpose: if the file changes in between, the newer content
    // is stored under the older stamp, and the next call sees a difference and reads again. The
    // reverse order could keep old content under a new stamp.
    if (::stat(path.c_str(), &info) != 0) return nullptr;
    const std::lock_guard lock(mutex);
    auto& entry = cache[path];
    if (entry.table && entry.size == info.st_size && entry.inode == info.st_ino &&
        entry.modified.tv_sec == info.st_mtim.tv_sec && entry.modified.tv_nsec == info.st_mtim.tv_nsec)
        return entry.table;
    const auto read = support::readFileBounded(path, {.maximumBytes = kLargestTable, .refuseSymlink = false});
    auto parsed =
        read ? nlohmann::json::parse(*read.contents, nullptr, /*allow_exceptions=*/false) : nlohmann::json();
    // An unreadable, oversized or malformed file becomes an empty table, so its lookups miss. That
    // result is cached too, and the file is not tried again until its stat data changes.
    if (!parsed.is_object()) parsed = nlohmann::json::object();
    entry = {info.st_mtim, info.st_size, info.st_ino,
             std::make_shared<const nlohmann::json>(std::move(parsed))};
    return entry.table;
}

std::optional<std::string> lookUp(const std::filesystem::path& languageFolder, std::string_view table,
                                  std::string_view key) {
    const auto loaded = loadTable((languageFolder / (std::string(table) + ".json")).string());
    if (!loaded) return std::nullopt;
    const auto found = loaded->find(key);
    // A value that is not a string counts as a miss; get<std::string>() would throw on it.
    if (found == loaded->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// A table translation; one equal to its source counts as missing.
std::optional<std::string> translated(const std::filesystem::path& languageFolder, std::string_view table,
                                      std::string_view source) {
    auto value = lookUp(languageFolder, table, source);
    // Treating an untranslated entry as missing lets the next table or a pattern rule have its
    // turn.
    if (!value || *value == source) return std::nullopt;
    return value;
}

// The language becomes a folder name under i18n, so slashes and dots are refused and it stays a
// single path component.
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
    // The output is built separately, so percent signs inside the argument are never read as
    // placeholders. A "%" that starts none of the known forms is copied as it stands.
    std::string result;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%') {
            const auto rest = format.substr(i);
            if (rest.starts_with("%@")) {
                result += argument;
                // The loop's own increment skips the last character of the placeholder, hence one
                // less than its length here and below.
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
    // Once this passes, text holds at least one digit, which makes text.front() below valid.
    if (!isAsciiDigits(digits)) return false;
    // Parse with the sign so that the negative end of the range (one larger) is accepted.
    const std::string_view signedText = text.front() == '+' ? digits : text;
    // std::from_chars takes a minus but no plus, so the plus is dropped first.
    // "-9223372036854775808" passes, while the same digits without the sign overflow and are
    // refused.
    std::int64_t value = 0;
    const auto [end, error] =
        std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    return error == std::errc() && end == signedText.data() + signedText.size();
}

std::optional<std::string> desktopNodeRule(const std::filesystem::path& languageFolder,
                                           std::string_view source) {
    if (!source.starts_with(kDesktopNodePrefix) || !source.ends_with(kDesktopNodeSuffix)) return std::nullopt;
    std::string_view middle;
    if (source.size() >= kDesktopNodePrefix.size() + kDesktopNodeSuffix.size())
        middle = source.substr(kDesktopNodePrefix.size(),
                               source.size() - kDesktopNodePrefix.size() - kDesktopNodeSuffix.size());
    // Without a table entry the Chinese format is filled in, which rebuilds the source text.
    const auto format = lookUp(languageFolder, "Onboarding", kDesktopNodeFormatKey)
                            .value_or(std::string(kDesktopNodeFormatKey));
    return formatWithText(format, middle);
}

std::optional<std::string> terminalCountRule(std::string_view source) {
    if (!source.starts_with(kTerminalCountPrefix) || !source.ends_with(kTerminalCountSuffix))
        return std::nullopt;
    // One space can serve both ends: "已接通 个终端" is 19 bytes and passes both tests above, but prefix
    // and suffix need 10 each, and the unsigned subtraction below would wrap around.
    if (source.size() < kTerminalCountPrefix.size() + kTerminalCountSuffix.size()) return std::nullopt;
    const auto count =
        source.substr(kTerminalCountPrefix.size(),
                      source.size() - kTerminalCountPrefix.size() - kTerminalCountSuffix.size());
    const auto slash = count.find('/');
    // Digits are required on both sides of the first slash, so "2/3" passes while "3", "/3" and
    // "1/2/3" do not. "已接通 2/3 个终端" becomes "Connected to 2/3 terminals".
    if (slash == std::string_view::npos || !isAsciiDigits(count.substr(0, slash)) ||
        !isAsciiDigits(count.substr(slash + 1)))
        return std::nullopt;
    return "Connected to " + std::string(count) + " terminals";
}

// The number moves from the front to the end and keeps its sign: "3 个会话尚未确认" becomes "Unconfirmed
// sessions: 3".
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
    // The texts are written in this language, so it is answered without touching the disk.
    if (language == "zh-Hans") return std::string(source);
    if (!isLanguageIdentifier(language)) return std::string(source);
    const auto languageFolder = bundle.resourcePath("i18n/" + std::string(language));
    std::error_code error;
    if (!std::filesystem::is_directory(languageFolder, error)) return std::string(source);
    // Localizable wins when both tables hold the text, and an exact entry in either wins over the
    // pattern rules. The last two rules produce English for whatever language got this far.
    if (auto text = translated(languageFolder, "Localizable", source)) return *text;
    if (auto text = translated(languageFolder, "Onboarding", source)) return *text;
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
    // The explicit string_view selects the std::string overload; a bare pointer would pick this
    // function again and recurse without end. The pointer must not be null, and its bytes are
    // taken as UTF-8.
    return QString::fromStdString(localize(std::string_view(source)));
}

}  // namespace quorvin::shell
