#pragma once
// A stand-in for the desktop portal's settings (org.freedesktop.portal.Settings: ReadAll and the
// SettingChanged signal) served from a thread of its own on a given bus, so the code under test
// may read it on the same thread it runs its views on. Values are stored before or while it runs;
// `change` also announces the new value the way the portal does. `answerWithTexts` makes it a
// broken portal whose ReadAll puts texts where variants belong (a{sa{ss}}).
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QObject>
#include <QThread>
#include <QVariantMap>
#include <mutex>

namespace quorvin::testing {

using PortalSettingsTable = QMap<QString, QVariantMap>;
using PortalTextsTable = QMap<QString, QMap<QString, QString>>;

class FakePortalSettings : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    void store(const QString& settingsNamespace, const QString& key, const QVariant& value) {
        std::lock_guard lock(m_mutex);
        m_values[settingsNamespace][key] = value;
    }
    void answerWithTexts(bool texts) {
        std::lock_guard lock(m_mutex);
        m_texts = texts;
    }

public slots:
    // Namespaces are matched exactly; the real portal also takes globs, which the code never sends.
    PortalSettingsTable ReadAll(const QStringList& namespaces) {
        std::lock_guard lock(m_mutex);
        PortalSettingsTable answer;
        for (const auto& settingsNamespace : namespaces)
            if (m_values.contains(settingsNamespace)) answer[settingsNamespace] = m_values[settingsNamespace];
        if (!m_texts) return answer;
        PortalTextsTable texts;
        for (auto table = answer.cbegin(); table != answer.cend(); ++table)
            for (auto value = table->cbegin(); value != table->cend(); ++value)
                texts[table.key()][value.key()] = value->toString();
        setDelayedReply(true);
        connection().send(message().createReply(QVariant::fromValue(texts)));
        return {};
    }

private:
    std::mutex m_mutex;
    PortalSettingsTable m_values;
    bool m_texts = false;
};

class FakeDesktopPortal {
public:
    static constexpr auto kPath = "/org/freedesktop/portal/desktop";

    explicit FakeDesktopPortal(const QString& address)
        : m_connection(QDBusConnection::connectToBus(address, QStringLiteral("fake-desktop-portal"))) {
        qDBusRegisterMetaType<PortalSettingsTable>();
        qDBusRegisterMetaType<QMap<QString, QString>>();
        qDBusRegisterMetaType<PortalTextsTable>();
        m_thread.start();
    }
    ~FakeDesktopPortal() {
        m_thread.quit();
        m_thread.wait();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-desktop-portal"));
    }
    FakeDesktopPortal(const FakeDesktopPortal&) = delete;
    FakeDesktopPortal& operator=(const FakeDesktopPortal&) = delete;

    bool serve() {
        m_settings.moveToThread(&m_thread);
        return m_connection.registerObject(QString::fromLatin1(kPath), &m_settings, QDBusConnection::ExportAllSlots) &&
               m_connection.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    void store(const QString& settingsNamespace, const QString& key, const QVariant& value) {
        m_settings.store(settingsNamespace, key, value);
    }
    // Stores the value and announces it with SettingChanged.
    void change(const QString& settingsNamespace, const QString& key, const QVariant& value) {
        store(settingsNamespace, key, value);
        auto message = QDBusMessage::createSignal(QString::fromLatin1(kPath), QStringLiteral("org.freedesktop.portal.Settings"),
                                                  QStringLiteral("SettingChanged"));
        message << settingsNamespace << key << QVariant::fromValue(QDBusVariant(value));
        m_connection.send(message);
    }
    void answerWithTexts(bool texts) { m_settings.answerWithTexts(texts); }
    void setColorScheme(uint scheme) {
        change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant::fromValue(scheme));
    }

private:
    QDBusConnection m_connection;
    QThread m_thread;
    FakePortalSettings m_settings;
};

}  // namespace quorvin::testing
