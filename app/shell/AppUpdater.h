#pragma once
// The update service the settings page and the daily menu use. It starts the update checker only
// when the bundle carries a sound feed configuration, mirrors the checker's state into properties,
// runs a check on request, and announces an update found by a scheduled check in the application's
// own interface (`availableVersion`) instead of showing it unasked. Main thread only.
#include "app/shell/UpdateChecker.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <functional>
#include <memory>

namespace quorvin::platform {
class Bundle;
}

namespace quorvin::shell {

class AppUpdater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isStarted READ isStarted NOTIFY isStartedChanged)
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool canRetryStart READ canRetryStart NOTIFY canRetryStartChanged)
    Q_PROPERTY(bool automaticallyChecksForUpdates READ automaticallyChecksForUpdates WRITE
                   setAutomaticallyChecksForUpdates NOTIFY automaticallyChecksForUpdatesChanged)
    Q_PROPERTY(QString availableVersion READ availableVersion NOTIFY availableVersionChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    // Why the last change of the daily check's switch was not saved (already translated), or empty;
    // the switch then still shows the stored choice.
    Q_PROPERTY(QString automaticChecksError READ automaticChecksError NOTIFY automaticChecksErrorChanged)

public:
    // What the service needs besides the bundle: where downloads go, extra trusted certificates,
    // how the checker reaches the user, and how the checker's start may fail (tests).
    struct Dependencies {
        std::function<QString()> downloadFolder;
        QList<QSslCertificate> extraCertificates;
        UpdateChecker::UserDriver userDriver;
        std::chrono::milliseconds firstScheduledCheck = std::chrono::minutes(1);
        std::chrono::milliseconds checkInterval = std::chrono::hours(24);
    };

    // The cache folder, the system's certificates, the desktop's handler, and the outcome of a
    // check the user asked for shown as a desktop notification.
    static Dependencies live();

    explicit AppUpdater(QObject* parent = nullptr);
    AppUpdater(Dependencies dependencies, QObject* parent = nullptr);
    ~AppUpdater() override;

    bool isStarted() const { return m_isStarted; }
    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    bool canRetryStart() const { return m_canRetryStart; }
    bool automaticallyChecksForUpdates() const { return m_automaticallyChecksForUpdates; }
    QString availableVersion() const { return m_availableVersion; }  // empty: none
    // Empty when started; else why updates are unavailable, already translated.
    QString statusText() const;
    QString automaticChecksError() const { return m_automaticChecksError; }
    // The untranslated status: "", "未能启动更新服务。" or "此构建尚未配置更新。".
    const char* statusSource() const;

    void start(const platform::Bundle& bundle, const QProcessEnvironment& environment);
    Q_INVOKABLE void checkForUpdates();
    void setAutomaticallyChecksForUpdates(bool enabled);

    // The checker's delegate questions and announcements.
    bool supportsGentleScheduledUpdateReminders() const { return true; }
    bool standardUserDriverShouldHandleShowingScheduledUpdate(bool immediateFocus) const;
    void standardUserDriverWillHandleShowingUpdate(bool handleShowing, const AppcastItem& item);
    void standardUserDriverWillReceiveUserAttention();
    void standardUserDriverWillFinishUpdateSession();

    // The checker of the last start that passed the configuration check; none otherwise.
    UpdateChecker* checker() const { return m_controller.get(); }

    static QString defaultDownloadFolder();  // $XDG_CACHE_HOME/quorvin/updates
    // Found updates are handed to the desktop's handler for the file's type; the outcome of a
    // check the user asked for appears through `notify`.
    static UpdateChecker::UserDriver desktopUserDriver(std::function<void(QString)> notify);
    // Shows the text as a notification of the desktop (org.freedesktop.Notifications on the
    // session bus), which works with or without a tray. Asynchronous; a desktop without a
    // notification service gets the text in the log instead.
    static void showDesktopNotification(const QString& text);

signals:
    void isStartedChanged();
    void canCheckForUpdatesChanged();
    void canRetryStartChanged();
    void automaticallyChecksForUpdatesChanged();
    void availableVersionChanged();
    void statusTextChanged();
    void automaticChecksErrorChanged();

private:
    void setFlag(bool& field, bool value, void (AppUpdater::*changed)());
    void setAvailableVersion(const QString& version);

    const Dependencies m_dependencies;
    const platform::Bundle* m_bundle = nullptr;
    QProcessEnvironment m_environment;
    bool m_isStarted = false;
    bool m_canCheckForUpdates = false;
    bool m_canRetryStart = false;
    bool m_automaticallyChecksForUpdates = true;
    QString m_availableVersion;
    QString m_automaticChecksError;
    std::unique_ptr<UpdateChecker> m_controller;
    std::vector<QMetaObject::Connection> m_subscriptions;
};

}  // namespace quorvin::shell
