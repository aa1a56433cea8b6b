#include "app/platform/PreferenceStore.h"

#include "app/support/AtomicFile.h"
#include "app/support/BoundedRead.h"
#include "app/support/XdgPaths.h"

#include <cmath>
#include <cstdio>
#include <mutex>

namespace quorvin::platform {
namespace {

constexpr std::size_t kLargestPreferencesFile = 4 * 1024 * 1024;
constexpr mode_t kPreferencesFileMode = 0600;

// Serialises read-modify-write cycles of all stores in this process.
std::mutex& writeMutex() {
    static std::mutex mutex;
    return mutex;
}

struct Loaded {
    nlohmann::json object = nlohmann::json::object();
    bool unreadable = false;  // a file exists but does not hold a JSON object
};

Loaded load(const std::string& path) {
    Loaded loaded;
    const auto read =
        support::readFileBounded(path, {.maximumBytes = kLargestPreferencesFile, .refuseSymlink = true});
    if (!read) {
        loaded.unreadable = read.error != support::BoundedReadError::notFound;
        return loaded;
    }
    auto parsed = nlohmann::json::parse(*read.contents, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object())
        loaded.object = std::move(parsed);
    else
        loaded.unreadable = true;
    return loaded;
}

std::string folderOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

bool writeDomain(const std::string& path, const Loaded& previous, const nlohmann::json& object) {
    if (!support::ensurePrivateDirectory(folderOf(path))) return false;
    if (previous.unreadable) {
        // Keep what could not be read for the user to inspect instead of overwriting it.
        std::rename(path.c_str(), (path + ".unreadable").c_str());
    }
    std::string text;
    try {
        text = object.dump(2) + "\n";
    } catch (const nlohmann::json::exception&) {
        return false;  // a text that is not valid UTF-8
    }
    return static_cast<bool>(support::writeFileAtomically(path, text, {.mode = kPreferencesFileMode}));
}

}  // namespace

PreferenceStore::PreferenceStore(std::string domain) : m_domain(std::move(domain)) {}

std::string PreferenceStore::filePath() const {
    return support::joinPath(support::joinPath(support::configHome(), m_domain), "preferences.json");
}

nlohmann::json PreferenceStore::allValues() const {
    return load(filePath()).object;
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
    if (!value && !loaded.object.contains(key)) return true;
    auto object = loaded.object;
    if (value)
        object[key] = std::move(*value);
    else
        object.erase(key);
    return writeDomain(path, loaded, object);
}


}  // namespace quorvin::platform
