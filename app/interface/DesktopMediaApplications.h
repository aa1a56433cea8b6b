#pragma once
// The media owner's application as the media row shows it, on Linux: its name and icon from its
// desktop entry, whether it runs (a process of the user's with that application identity), and
// bringing it forward the way the handoff brings a video's player back: its MPRIS player raised
// when the player can raise, else a window of any of its processes through the X server.
// The row asks from the interface thread, so a look-up reads only files (the desktop entry once per
// owner, then /proc), and opening never waits there: the bus is asked asynchronously with time-outs
// and the answer comes back as a signal, so a player that hangs never freezes the menu.
#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::terminals {
class ApplicationWorkspace;
}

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
    // On the session bus and the desktop of $DISPLAY.
    explicit DesktopMediaApplications(QObject* parent = nullptr);
    DesktopMediaApplications(QDBusConnection bus, std::shared_ptr<terminals::ApplicationWorkspace> workspace,
                             QObject* parent = nullptr);

    // {name, iconName, runs} for an owner's application identity; empty name when no entry names it.
    Q_INVOKABLE QVariantMap lookUp(const QString& owner) const;
    // Starts bringing the owner's application forward and returns at once with the request's
    // number; openFinished reports it on a later turn of the event loop, never before this returns.
    Q_INVOKABLE int open(const QString& owner);

signals:
    // `opened`: a player of the owner accepted Raise, or a window of it was asked to come forward.
    void openFinished(int request, bool opened);

private:
    QCoro::Task<> bringForward(int request, std::string owner);

    std::string m_language;
    mutable std::map<std::string, std::optional<DesktopEntry>> m_entries;
    QDBusConnection m_bus;
    std::shared_ptr<terminals::ApplicationWorkspace> m_workspace;
    int m_lastRequest = 0;
};

}  // namespace quorvin::interface
