#pragma once
// Our own minimal update checker: fetches the HTTPS appcast, picks the newest version above ours,
// downloads it and checks its Ed25519 signature against the bundle's key. Only a download whose
// signature holds is ever offered, and offering means handing the file to the user (the desktop's
// handler for its type); this program never runs it. Checks run on request and, when automatic
// checks are on, a minute after the first start and then a day after the last check, by the wall
// clock and across restarts. Main thread only.
#include "app/connections/common/DelayedWorkScheduler.h"
#include "app/shell/UpdateFeed.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;

namespace quorvin::shell {

class UpdateChecker : public QObject {
    Q_OBJECT
public:
    struct Configuration {
        QUrl feedURL;
        QByteArray publicKey;  // 32 bytes
        QString currentVersion;
        QString downloadFolder;                    // made private (0700) at start
        QList<QSslCertificate> extraCertificates;  // trusted beside the system's
        std::chrono::milliseconds firstScheduledCheck = std::chrono::minutes(1);
        std::chrono::milliseconds checkInterval = std::chrono::hours(24);
        // Wall-clock seconds since the epoch; empty: the system clock.
        std::function<double()> now;
        // Wakes the schedule on this thread; empty: Qt timers owned by the checker.
        std::shared_ptr<connections::DelayedWorkScheduler> scheduler;
    };

    // The checker's questions and announcements, answered by the application's update service.
    struct Delegate {
        std::function<bool(bool immediateFocus)> shouldHandleShowingScheduledUpdate;
        std::function<void(bool handleShowing, const AppcastItem& item)> willHandleShowingUpdate;
        std::function<void()> willReceiveUserAttention;
        std::function<void()> willFinishUpdateSession;
    };

    // How a check reaches the user.
    struct UserDriver {
        std::function<void(const AppcastItem& item, const QString& verifiedFile)> showUpdate;
        std::function<void()> showUpToDate;
        std::function<void()> showFailure;
    };

    UpdateChecker(Configuration configuration, Delegate delegate, UserDriver driver, QObject* parent = nullptr);
    ~UpdateChecker() override;

    // Prepares the download folder and schedules automatic checks; false when the folder cannot
    // be made ours.
    bool start();

    bool canCheckForUpdates() const { return m_started && !m_busy; }
    bool automaticallyChecksForUpdates() const;
    // Stores the daily check's switch; false when the store could not save it, which then keeps,
    // and the checker follows, the stored one.
    bool setAutomaticallyChecksForUpdates(bool enabled);

    // A check the user asked for: its outcome is always shown. While a verified update found by a
    // scheduled check waits, it is shown without a new check.
    void checkForUpdates();
    // A scheduled check: a verified update is announced through the delegate, nothing else shows.
    void checkInBackground();

    static constexpr const char* kAutomaticChecksKey = "SUEnableAutomaticChecks";
    // When the last check began, in wall-clock seconds since the epoch, kept across restarts.
    static constexpr const char* kLastCheckTimeKey = "SULastCheckTime";
    // Timers stand still while the machine sleeps, so the schedule never waits longer than this
    // before it looks at the wall clock again.
    static constexpr double kLongestWaitSeconds = 15 * 60;
    static constexpr qint64 kLargestAppcastBytes = 1024 * 1024;
    static constexpr qint64 kLargestDownloadBytes = 512LL * 1024 * 1024;
    static constexpr int kTransferTimeoutMilliseconds = 60000;

signals:
    void canCheckForUpdatesChanged();
    void automaticallyChecksForUpdatesChanged();

private:
    struct Pending {
        AppcastItem item;
        QString file;
    };
    void check(bool userInitiated);
    QNetworkReply* get(const QUrl& url, qint64 limit);
    void appcastArrived(QNetworkReply* reply, bool userInitiated);
    void downloadArrived(QNetworkReply* reply, const AppcastItem& item, bool userInitiated);
    void offer(const Pending& pending, bool userInitiated);
    void fail(bool userInitiated, const QString& reason);
    void setBusy(bool busy);
    void scheduleAutomaticChecks();
    void scheduledWake();
    double now() const;
    double nextScheduledCheck();
    void recordCheckTime();

    const Configuration m_configuration;
    const Delegate m_delegate;
    const UserDriver m_driver;
    QNetworkAccessManager m_network;
    std::shared_ptr<connections::DelayedWorkScheduler> m_scheduler;
    std::shared_ptr<connections::DelayedWorkScheduler::WorkItem> m_wake;
    double m_startedAt = 0;
    bool m_started = false;
    bool m_busy = false;
    std::optional<Pending> m_pending;  // verified, announced, not yet attended to
};

}  // namespace quorvin::shell
