#include "app/platform/PreferenceStore.h"

#include "app/platform/Logging.h"
#include "app/support/AtomicFile.h"
#include "app/support/BoundedRead.h"
#include "app/support/JsonNesting.h"
#include "app/support/LinkTarget.h"
#include "app/support/XdgPaths.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quorvin::platform {
namespace {

constexpr std::size_t kLargestPreferencesFile = 4 * 1024 * 1024;
constexpr mode_t kPreferencesFileMode = 0600;

// Serialises read-modify-write cycles of all stores in this process.
std::mutex& writeMutex() {
    static std::mutex mutex;
    return mutex;
}

// The file the domain lives in: the preferences file itself, or, when that is a link (dotfile
// managers keep ~/.config files as links), the regular file of this user's that it leads to, which
// is then read and replaced in its own folder so the link stays a link.
struct Location {
    std::string file;                    // what is read and replaced
    bool refused = false;                // a link to what is not a regular file
    std::optional<uid_t> otherOwner{};   // a link to a regular file another user owns
    mode_t mode = kPreferencesFileMode;  // a linked file keeps its own
};

Location locate(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return {path};
    Location location{support::linkTarget(path).string()};
    if (::lstat(location.file.c_str(), &info) != 0) return location;  // a new file there
    if (!S_ISREG(info.st_mode)) {
        location.refused = true;
        return location;
    }
    // Not followed either, but a file of settings all the same (a sudo run rewrote it through the
    // link): it is left to be given back, like a file the system will not let us read.
    if (info.st_uid != ::geteuid()) {
        location.otherOwner = info.st_uid;
        return location;
    }
    location.mode = info.st_mode & 07777;
    return location;
}

struct Loaded {
    Location location;
    nlohmann::json object = nlohmann::json::object();
    bool unreadable = false;  // a file exists but does not hold a JSON object, or a link is refused
    // Why a file that is there was not read: the system refused it (EACCES when a sudo run left it
    // root-owned, EIO, …), or it is linked and another user owns it; empty when it was read or is
    // missing. Such a file holds the user's settings as far as anyone knows, so it is neither moved
    // aside nor replaced.
    std::string readRefusal{};
};

const QLoggingCategory& preferencesLog() {
    return logCategory("Preferences");
}

std::string causeOf(int error) {
    return std::generic_category().message(error);
}

// Every read looks at the file again, so a file that stays unreadable is logged once, when it
// becomes so (or its reason changes), not at each of the many reads that follow.
void noteReadRefusal(const std::string& file, const std::string& cause) {
    static std::mutex lock;
    static std::map<std::string, std::string> reported;
    const std::lock_guard guard(lock);
    if (cause.empty()) {
        reported.erase(file);
        return;
    }
    const auto [known, added] = reported.try_emplace(file, cause);
    if (!added && known->second == cause) return;
    known->second = cause;
    qCWarning(preferencesLog()).noquote() << QString::fromStdString(
        "cannot read " + file + " (" + cause +
        "): running on the defaults, and no change is saved until it can be read");
}

Loaded load(const std::string& path) {
    Loaded loaded{locate(path)};
    if (loaded.location.refused) {
        loaded.unreadable = true;
        return loaded;
    }
    if (loaded.location.otherOwner) {
        loaded.readRefusal = "owned by another user, uid " + std::to_string(*loaded.location.otherOwner);
        noteReadRefusal(loaded.location.file, loaded.readRefusal);
        return loaded;
    }
    const auto read = support::readFileBounded(loaded.location.file,
                                               {.maximumBytes = kLargestPreferencesFile, .refuseSymlink = true});
    if (read.error == support::BoundedReadError::ioError)
        loaded.readRefusal = causeOf(read.systemError ? read.systemError : EIO);
    noteReadRefusal(loaded.location.file, loaded.readRefusal);
    if (!read) {
        loaded.unreadable = read.error != support::BoundedReadError::notFound && loaded.readRefusal.empty();
        return loaded;
    }
    auto parsed = support::parseBoundedJson<nlohmann::json>(*read.contents);
    if (parsed.is_object())
        loaded.object = std::move(parsed);
    else
        loaded.unreadable = true;
    return loaded;
}

std::string folderOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// Moves what could not be read to a name of its own next to it, for the user to inspect: the first
// free one of "<file>.unreadable", "<file>.unreadable-2", …, so an earlier one is never replaced.
bool keepAside(const std::string& file) {
    constexpr int kMostKeptFiles = 1000;
    for (int number = 1; number <= kMostKeptFiles; ++number) {
        const std::string kept = file + ".unreadable" + (number == 1 ? "" : "-" + std::to_string(number));
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno == EEXIST) continue;
        if (errno != EINVAL) return false;
        // A file system without RENAME_NOREPLACE: only this process writes the domain (under the
        // write lock), so a name that is free now stays free for the rename.
        struct stat info {};
        if (::lstat(kept.c_str(), &info) == 0) continue;
        return errno == ENOENT && std::rename(file.c_str(), kept.c_str()) == 0;
    }
    return false;
}

bool writeDomain(const std::string& path, const Loaded& previous, const nlohmann::json& object) {
    std::string text;
    try {
        text = object.dump(2) + "\n";
    } catch (const nlohmann::json::exception&) {
        return false;  // a text that is not valid UTF-8
    }
    if (!previous.readRefusal.empty()) {
        qCWarning(preferencesLog()).noquote() << QString::fromStdString(
            "change not saved: " + previous.location.file + " cannot be read (" + previous.readRefusal +
            "), and a file that cannot be read is never replaced");
        return false;
    }
    if (!support::ensurePrivateDirectory(folderOf(path))) return false;
    if (previous.location.refused) {
        // The link itself goes aside, and a plain file of ours takes its place.
        if (!keepAside(path)) return false;
        return static_cast<bool>(support::writeFileAtomically(path, text, {.mode = kPreferencesFileMode}));
    }
    // What could not be read is never overwritten: when it cannot be kept, nothing is written.
    if (previous.unreadable && !keepAside(previous.location.file)) return false;
    const auto& target = previous.location;
    return static_cast<bool>(support::writeFileAtomically(target.file, text, {.mode = target.mode}));
}

}  // namespace

PreferenceStore::PreferenceStore(std::string domain) : m_domain(std::move(domain)) {}

std::string PreferenceStore::filePath() const {
    return support::joinPath(support::joinPath(support::configHome(), m_domain), "preferences.json");
}

nlohmann::json PreferenceStore::allValues() const {
    return load(filePath()).object;
}

std::optional<nlohmann::json> PreferenceStore::readableValues() const {
    auto loaded = load(filePath());
    if (!loaded.readRefusal.empty()) return std::nullopt;
    return std::move(loaded.object);
}

std::optional<nlohmann::json> PreferenceStore::value(const std::string& key) const {
    auto object = allValues();
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return std::move(*found);
}

std::optional<bool> PreferenceStore::boolValue(const std::string& key) const {
    const auto stored = value(key);
    if (!stored || !stored->is_boolean()) return std::nullopt;
    return stored->get<bool>();
}

std::optional<double> PreferenceStore::numberValue(const std::string& key) const {
    const auto stored = value(key);
    if (!stored || !stored->is_number()) return std::nullopt;
    return stored->get<double>();
}

std::optional<std::int64_t> PreferenceStore::integerValue(const std::string& key) const {
    const auto stored = value(key);
    if (!stored) return std::nullopt;
    if (stored->is_number_integer()) {
        if (stored->is_number_unsigned() &&
            stored->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return stored->get<std::int64_t>();
    }
    if (stored->is_number_float()) {
        const double number = stored->get<double>();
        if (std::trunc(number) == number && std::fabs(number) < 9.2e18)
            return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::optional<std::string> PreferenceStore::textValue(const std::string& key) const {
    const auto stored = value(key);
    if (!stored || !stored->is_string()) return std::nullopt;
    return stored->get<std::string>();
}

std::optional<nlohmann::json> PreferenceStore::listValue(const std::string& key) const {
    auto stored = value(key);
    if (!stored || !stored->is_array()) return std::nullopt;
    return stored;
}

std::optional<nlohmann::json> PreferenceStore::mapValue(const std::string& key) const {
    auto stored = value(key);
    if (!stored || !stored->is_object()) return std::nullopt;
    return stored;
}

bool PreferenceStore::setBool(const std::string& key, bool value) {
    return store(key, nlohmann::json(value));
}

bool PreferenceStore::setNumber(const std::string& key, double value) {
    if (!std::isfinite(value)) return false;
    return store(key, nlohmann::json(value));
}

bool PreferenceStore::setInteger(const std::string& key, std::int64_t value) {
    return store(key, nlohmann::json(value));
}

bool PreferenceStore::setText(const std::string& key, const std::string& value) {
    return store(key, nlohmann::json(value));
}

bool PreferenceStore::setList(const std::string& key, const nlohmann::json& list) {
    if (!list.is_array()) return false;
    return store(key, list);
}

bool PreferenceStore::setMap(const std::string& key, const nlohmann::json& map) {
    if (!map.is_object()) return false;
    return store(key, map);
}

bool PreferenceStore::remove(const std::string& key) {
    return store(key, std::nullopt);
}

bool PreferenceStore::replaceAll(const nlohmann::json& object) {
    if (!object.is_object()) return false;
    const std::lock_guard lock(writeMutex());
    const std::string path = filePath();
    return writeDomain(path, load(path), object);
}

bool PreferenceStore::store(const std::string& key, std::optional<nlohmann::json> value) {
    const std::lock_guard lock(writeMutex());
    const std::string path = filePath();
    auto loaded = load(path);
    // A key missing from a file that could not be read may well be in it.
    if (!value && loaded.readRefusal.empty() && !loaded.object.contains(key)) return true;
    auto object = loaded.object;
    if (value)
        object[key] = std::move(*value);
    else
        object.erase(key);
    return writeDomain(path, loaded, object);
}


}  // namespace quorvin::platform
