#include "app/interface/DesktopMediaApplications.h"

#include "app/language/InterfaceLanguage.h"
#include "app/support/ApplicationIdentity.h"
#include "app/support/DesktopEntry.h"
#include "app/support/XdgPaths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace quorvin::interface {
namespace {

constexpr int kDBusTimeoutMs = 500;
constexpr std::size_t kLargestEntry = 256 * 1024;

std::string localeKey(std::string_view language) {
    if (language == "zh-Hans") return "zh_CN";
    std::string key(language);
    for (auto& c : key)
        if (c == '-') c = '_';
    return key;
}

bool runsUnder(const QString& owner) {
    const std::string wanted = owner.toStdString();
    const QDir proc(QStringLiteral("/proc"));
    for (const auto& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number || pid <= 1) continue;
        if (support::applicationIdentity(static_cast<pid_t>(pid)) == wanted) return true;
    }
    return false;
}

// The MPRIS players on the session bus that belong to the owner: by their DesktopEntry, or by the
// application identity of the process that owns the bus name.
QStringList playersOf(const QString& owner) {
    QStringList players;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return players;
    const auto names = bus.interface()->registeredServiceNames();
    if (!names.isValid()) return players;
    for (const auto& name : names.value()) {
        if (!name.startsWith(QLatin1String("org.mpris.MediaPlayer2."))) continue;
        auto get = QDBusMessage::createMethodCall(name, QStringLiteral("/org/mpris/MediaPlayer2"),
                                                  QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.mpris.MediaPlayer2") << QStringLiteral("DesktopEntry");
        const auto reply = bus.call(get, QDBus::Block, kDBusTimeoutMs);
        const bool byEntry = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                             reply.arguments().first().value<QDBusVariant>().variant().toString() == owner;
        const auto pid = bus.interface()->servicePid(name);
        const bool byProcess = pid.isValid() &&
                               support::applicationIdentity(static_cast<pid_t>(pid.value())) == owner.toStdString();
        if (byEntry || byProcess) players.append(name);
    }
    return players;
}

}  // namespace

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, std::string_view language) {
    const auto entry = support::desktopEntryGroup(text);
    std::string localized;
    if (!language.empty()) {
        const auto locale = localeKey(language);
        localized = entry.value("Name[" + locale + "]");
        if (localized.empty()) localized = entry.value("Name[" + locale.substr(0, locale.find('_')) + "]");
    }
    const std::string name = entry.value("Name");
    if (name.empty() && localized.empty()) return std::nullopt;
    return DesktopEntry{localized.empty() ? name : localized, entry.value("Icon")};
}

std::optional<DesktopEntry> findDesktopEntry(std::string_view applicationId, std::string_view language) {
    if (applicationId.empty() || applicationId.find('/') != std::string_view::npos) return std::nullopt;
    std::string lower(applicationId);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto environment = [](const char* key) -> std::optional<std::string> {
        const char* value = std::getenv(key);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    for (const auto& folder : support::applicationFolders(support::homeDirectory(), environment("XDG_DATA_HOME"),
                                                          environment("XDG_DATA_DIRS"))) {
        for (const auto& id : {std::string(applicationId), lower}) {
            const auto path = std::filesystem::path(folder) / (id + ".desktop");
            std::error_code error;
            if (!std::filesystem::is_regular_file(path, error) || std::filesystem::file_size(path, error) > kLargestEntry)
                continue;
            std::ifstream in(path, std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(in), {}};
            if (auto entry = parseDesktopEntry(text, language)) return entry;
        }
    }
    return std::nullopt;
}

DesktopMediaApplications::DesktopMediaApplications(QObject* parent)
    : QObject(parent), m_language(language::interfaceLanguage()) {}

QVariantMap DesktopMediaApplications::lookUp(const QString& owner) const {
    if (owner.isEmpty()) return {};
    const std::string id = owner.toStdString();
    auto found = m_entries.find(id);
    if (found == m_entries.end()) found = m_entries.emplace(id, findDesktopEntry(id, m_language)).first;
    const auto& entry = found->second;
    return {{"name", entry ? QString::fromStdString(entry->name) : QString()},
            {"iconName", entry ? QString::fromStdString(entry->icon) : QString()},
            {"runs", runsUnder(owner)}};
}

bool DesktopMediaApplications::open(const QString& owner) const {
    auto bus = QDBusConnection::sessionBus();
    for (const auto& player : playersOf(owner)) {
        auto get = QDBusMessage::createMethodCall(player, QStringLiteral("/org/mpris/MediaPlayer2"),
                                                  QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.mpris.MediaPlayer2") << QStringLiteral("CanRaise");
        const auto canRaise = bus.call(get, QDBus::Block, kDBusTimeoutMs);
        if (canRaise.type() != QDBusMessage::ReplyMessage || canRaise.arguments().isEmpty() ||
            !canRaise.arguments().first().value<QDBusVariant>().variant().toBool())
            continue;
        const auto raise = bus.call(QDBusMessage::createMethodCall(player, QStringLiteral("/org/mpris/MediaPlayer2"),
                                                                   QStringLiteral("org.mpris.MediaPlayer2"),
                                                                   QStringLiteral("Raise")),
                                    QDBus::Block, kDBusTimeoutMs);
        if (raise.type() == QDBusMessage::ReplyMessage) return true;
    }
    return false;
}

}  // namespace quorvin::interface
