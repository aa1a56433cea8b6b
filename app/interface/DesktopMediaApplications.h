#pragma once
// The media owner's application as the media row shows it, on Linux: its name and icon from its
// desktop entry, whether it runs (a process of the user's with that application identity), and
// bringing it forward through its MPRIS player's Raise() when the player allows it.
// The row asks from a binding on the interface thread, so a look-up reads only files (the desktop
// entry once per owner, then /proc); the session bus is asked only when the user opens the player.
#include <QObject>
#include <QVariantMap>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::interface {

struct DesktopEntry {
    std::string name;
    std::string icon;
    friend bool operator==(const DesktopEntry&, const DesktopEntry&) = default;
};

// The [Desktop Entry] group's Name (the one for `language` when there is one, "zh_CN" for
// "zh-Hans") and Icon; nothing without a name.
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, std::string_view language = {});

// "<id>.desktop" in the folders, also with the id in lower case.
std::optional<DesktopEntry> findDesktopEntry(std::string_view applicationId, std::string_view language = {});

class DesktopMediaApplications : public QObject {
    Q_OBJECT
public:
    explicit DesktopMediaApplications(QObject* parent = nullptr);

    // {name, iconName, runs} for an owner's application identity; empty name when no entry names it.
    Q_INVOKABLE QVariantMap lookUp(const QString& owner) const;
    // Raises the owner's MPRIS player; false when no player of it allows raising.
    Q_INVOKABLE bool open(const QString& owner) const;

private:
    std::string m_language;
    mutable std::map<std::string, std::optional<DesktopEntry>> m_entries;
};

}  // namespace quorvin::interface
