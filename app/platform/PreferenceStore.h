#pragma once
// The preferences of one domain (the Linux stand-in for a user-defaults domain), kept as a JSON
// object in $XDG_CONFIG_HOME/<domain>/preferences.json. Values keep their kind: a Boolean, a
// number, a text, a list and a map are different things, so the text "false" is never read as a
// Boolean. Every write replaces the file atomically (file 0600, folder 0700); every read looks at
// the file again, so two stores of one domain always agree. A preferences file that is a link to a
// regular file of this user's (a dotfiles folder) is read and replaced through the link, which
// stays; the file keeps its mode. So is a domain folder that is a link of this user's to a folder
// of theirs (GNU Stow links whole folders). A file that does not hold a JSON object (one nested
// too deeply included), or a link to what is not a regular file, reads as empty and is moved aside to a name of its own
// ("preferences.json.unreadable", then "-2", …) by the next write, never replacing one kept earlier.
// A file the system will not let us read (EACCES when a sudo run left it root-owned, EIO, …), and a
// link to a file another user owns (a sudo run rewrote it through the link), also read as empty,
// but are left exactly as they are: every write fails until the file can be read again, and the log
// says why.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorvin::platform {

class PreferenceStore {
public:
    // The application's standard domain.
    static constexpr std::string_view kStandardDomain = "com.quorvin.app";

    explicit PreferenceStore(std::string domain = std::string(kStandardDomain));

    const std::string& domain() const { return m_domain; }
    std::string filePath() const;  // follows the environment at the time of the call

    // Each typed read answers nullopt when the key is missing or holds another kind of value.
    std::optional<bool> boolValue(const std::string& key) const;
    std::optional<double> numberValue(const std::string& key) const;         // integer or not
    std::optional<std::int64_t> integerValue(const std::string& key) const;  // whole numbers only
    std::optional<std::string> textValue(const std::string& key) const;
    std::optional<nlohmann::json> listValue(const std::string& key) const;  // a JSON array
    std::optional<nlohmann::json> mapValue(const std::string& key) const;   // a JSON object
    std::optional<nlohmann::json> value(const std::string& key) const;      // any kind
    bool contains(const std::string& key) const { return value(key).has_value(); }
    nlohmann::json allValues() const;  // the whole object
    // The whole object, or nullopt while a file is there that cannot be read (left as it is, above):
    // what seems missing from it may well be in it.
    std::optional<nlohmann::json> readableValues() const;

    // Writes answer false when the file cannot be written; the stored value is then unchanged.
    bool setBool(const std::string& key, bool value);
    bool setNumber(const std::string& key, double value);  // NaN and infinities are refused
    bool setInteger(const std::string& key, std::int64_t value);
    bool setText(const std::string& key, const std::string& value);
    bool setList(const std::string& key, const nlohmann::json& list);  // must be an array
    bool setMap(const std::string& key, const nlohmann::json& map);    // must be an object
    bool remove(const std::string& key);
    // Replaces the whole domain with `object` (must be an object) in one write.
    bool replaceAll(const nlohmann::json& object);

private:
    bool store(const std::string& key, std::optional<nlohmann::json> value);

    std::string m_domain;
};

}  // namespace quorvin::platform
