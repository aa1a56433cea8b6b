/*
 * Takes one update check at a time from the feed request to a verified file on disk, and keeps the
 * daily schedule. A check runs from check() through get() and appcastArrived() to
 * downloadArrived(), and ends in offer() or fail(); the userInitiated flag travels along and
 * decides how much the user sees. m_busy spans both transfers, while m_pending holds an update
 * that was announced but not yet shown. The schedule keeps the last check's time in the preference
 * store and works out the wait anew on each wake. Until start() succeeds, checks and timers do
 * nothing.
 */
#include "app/shell/UpdateChecker.h"

#include "app/connections/common/QtDelayedWorkScheduler.h"
#include "app/platform/Logging.h"
#include "app/platform/PreferenceStore.h"
#include "app/support/AtomicFile.h"
#include "app/support/XdgPaths.h"

#include <QDateTime>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <algorithm>

namespace quorvin::shell {
namespace {

const QLoggingCategory& updates() {
    return platform::logCategory("Updates");
}

// A file name of our own for a download: the version and the last path segment, restricted to
// plain characters so nothing from the feed can reach another folder.
QString downloadName(const AppcastItem& item) {
    // Version "2.1/b" with a URL ending in /Setup.run gives "2.1/b-Setup.run", and the loop turns
    // the slash into an underscore: "2.1_b-Setup.run".
    QString name = item.version + QLatin1Char('-') + QUrl(item.url).fileName();
    for (auto& c : name)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_')))
            c = QLatin1Char('_');
    if (name.startsWith(QLatin1Char('.'))) name.prepend(QLatin1Char('_'));
    return name;
}

}  // namespace

UpdateChecker::UpdateChecker(Configuration configuration, Delegate delegate, UserDriver driver, QObject* parent)
    : QObject(parent),
      m_configuration(std::move(configuration)),
      m_delegate(std::move(delegate)),
      m_driver(std::move(driver)),
      m_scheduler(m_configuration.scheduler ? m_configuration.scheduler
                                            : std::make_shared<connections::QtDelayedWorkScheduler>(this)) {}

UpdateChecker::~UpdateChecker() {
    // The scheduled callback captures this, so it must not fire after destruction.
    if (m_wake) m_wake->cancel();
}

bool UpdateChecker::start() {
    if (m_started) return true;
    if (!support::ensurePrivateDirectory(m_configuration.downloadFolder.toStdString())) return false;
    // Both fields are set before the signal and the scheduling: canCheckForUpdates() reads
    // m_started, and the first due time is counted from m_startedAt when no check was ever
    // recorded.
    m_started = true;
    m_startedAt = now();
    emit canCheckForUpdatesChanged();
    scheduleAutomaticChecks();
    return true;
}

bool UpdateChecker::automaticallyChecksForUpdates() const {
    return platform::PreferenceStore().boolValue(kAutomaticChecksKey).value_or(true);
}

bool UpdateChecker::setAutomaticallyChecksForUpdates(bool enabled) {
    if (enabled == automaticallyChecksForUpdates()) return true;
    // A failed save returns before the signal and the rescheduling, so the running timer still
    // matches the stored switch.
    if (!platform::PreferenceStore().setBool(kAutomaticChecksKey, enabled)) return false;
    emit automaticallyChecksForUpdatesChanged();
    scheduleAutomaticChecks();
    return true;
}

double UpdateChecker::now() const {
    if (m_configuration.now) return m_configuration.now();
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Due a day after the last check; without one, shortly after this start. A last check in the
// future (the clock was set back) is taken as made now, so a wrong clock never silences the
// schedule.
double UpdateChecker::nextScheduledCheck() {
    const auto seconds = [](std::chrono::milliseconds duration) {
        return std::chrono::duration<double>(duration).count();
    };
    auto last = platform::PreferenceStore().numberValue(kLastCheckTimeKey);
    // Counted from the start and not from now(), or the due time would move ahead with every call
    // and never be reached.
    if (!last) return m_startedAt + seconds(m_configuration.firstScheduledCheck);
    if (*last > now()) {
        recordCheckTime();
        last = now();
    }
    return *last + seconds(m_configuration.checkInterval);
}

void UpdateChecker::recordCheckTime() {
    platform::PreferenceStore().setNumber(kLastCheckTimeKey, now());
}

// The wait is measured on a timer whose clock may stop during suspend, so the due time is kept
// on the wall clock and looked at again at least every kLongestWaitSeconds.
void UpdateChecker::scheduleAutomaticChecks() {
    if (m_wake) m_wake->cancel();
    m_wake.reset();
    if (!m_started || !automaticallyChecksForUpdates()) return;
    // An overdue check gives a negative difference and so a wait of 0. With a 24-hour interval and
    // the last check 10 hours ago, 50400 seconds remain and the timer is set to 900, after which
    // scheduledWake() looks again.
    const double wait = std::clamp(nextScheduledCheck() - now(), 0.0, kLongestWaitSeconds);
    m_wake = m_scheduler->schedule(wait, [this] { scheduledWake(); });
}

void UpdateChecker::scheduledWake() {
    m_wake.reset();
    // Both branches store a new check time, which moves the due time a full interval ahead;
    // otherwise scheduleAutomaticChecks() below would compute a wait of 0 and wake again at once.
    if (now() >= nextScheduledCheck()) {
        // An update already waiting needs no new check; the day still counts as checked.
        if (m_pending || m_busy) recordCheckTime();
        else checkInBackground();
    }
    scheduleAutomaticChecks();
}

void UpdateChecker::setBusy(bool busy) {
    if (m_busy == busy) return;
    m_busy = busy;
    emit canCheckForUpdatesChanged();
}

void UpdateChecker::checkForUpdates() {
    if (!m_started) return;
    if (m_pending) {
        offer(*m_pending, true);
        return;
    }
    check(true);
}

void UpdateChecker::checkInBackground() {
    if (!m_started || m_pending) return;
    check(false);
}

void UpdateChecker::check(bool userInitiated) {
    if (m_busy) return;
    setBusy(true);
    // Stored when the check begins, so a failed check also counts and the next scheduled one comes
    // a full interval later.
    recordCheckTime();
    auto* reply = get(m_configuration.feedURL, kLargestAppcastBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply, userInitiated] { appcastArrived(reply, userInitiated); });
}

QNetworkReply* UpdateChecker::get(const QUrl& url, qint64 limit) {
    QNetworkRequest request(url);
    // Redirects may not leave https.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(kTransferTimeoutMilliseconds);
    auto ssl = QSslConfiguration::defaultConfiguration();
    if (!m_configuration.extraCertificates.isEmpty())
        ssl.setCaCertificates(ssl.caCertificates() + m_configuration.extraCertificates);
    request.setSslConfiguration(ssl);
    auto* reply = m_network.get(request);
    // The total is -1 while the size is unknown, so the bytes received are tested as well. abort()
    // still makes the reply emit finished, with an error, so an oversized transfer ends in fail()
    // like a network error.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit](qint64 received, qint64 total) {
        if (received > limit || total > limit) reply->abort();
    });
    return reply;
}

void UpdateChecker::appcastArrived(QNetworkReply* reply, bool userInitiated) {
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) return fail(userInitiated, reply->errorString());
    const auto update = newestUpdate(parseAppcast(reply->readAll()), m_configuration.currentVersion);
    if (!update) {
        setBusy(false);
        qCInfo(updates) << "no newer version than" << m_configuration.currentVersion;
        if (userInitiated && m_driver.showUpToDate) m_driver.showUpToDate();
        return;
    }
    if (update->edSignature.isEmpty()) return fail(userInitiated, QStringLiteral("the update carries no signature"));
    if (!update->url.startsWith(QStringLiteral("https://")))
        return fail(userInitiated, QStringLiteral("the download is not https"));
    auto* download = get(QUrl(update->url), kLargestDownloadBytes);
    // The item is copied into the callback because update is gone when the download finishes.
    // m_busy stays set, so no second check starts in between.
    connect(download, &QNetworkReply::finished, this,
            [this, download, item = *update, userInitiated] { downloadArrived(download, item, userInitiated); });
}

void UpdateChecker::downloadArrived(QNetworkReply* reply, const AppcastItem& item, bool userInitiated) {
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) return fail(userInitiated, reply->errorString());
    const auto data = reply->readAll();
    // The whole body is verified in memory first; bytes whose signature does not match are never
    // written to the download folder.
    if (!ed25519SignatureIsValid(data, item.edSignature, m_configuration.publicKey))
        return fail(userInitiated, QStringLiteral("the signature of version %1 does not match").arg(item.version));
    const auto file = m_configuration.downloadFolder + QLatin1Char('/') + downloadName(item);
    // Readable by the user only and never executable: opening it is the user's decision.
    if (!support::writeFileAtomically(file.toStdString(), std::string_view(data.constData(), data.size()),
                                      {.mode = 0600}))
        return fail(userInitiated, QStringLiteral("the download could not be stored"));
    // Cleared before offer(), so the callbacks it runs already find canCheckForUpdates() true.
    setBusy(false);
    qCInfo(updates) << "version" << item.version << "downloaded and verified";
    offer({item, file}, userInitiated);
}

void UpdateChecker::offer(const Pending& pending, bool userInitiated) {
    if (userInitiated) {
        if (m_delegate.willHandleShowingUpdate) m_delegate.willHandleShowingUpdate(true, pending.item);
        if (m_driver.showUpdate) m_driver.showUpdate(pending.item, pending.file);
        // pending may refer to the object inside m_pending, as when checkForUpdates() calls this,
        // so the reset must follow its last use.
        m_pending.reset();
        if (m_delegate.willReceiveUserAttention) m_delegate.willReceiveUserAttention();
        if (m_delegate.willFinishUpdateSession) m_delegate.willFinishUpdateSession();
        return;
    }
    // Without this callback the answer is no and the update is kept in m_pending. On yes, the call
    // below takes the user's path, which shows it at once.
    const bool driverShows =
        m_delegate.shouldHandleShowingScheduledUpdate && m_delegate.shouldHandleShowingScheduledUpdate(false);
    if (m_delegate.willHandleShowingUpdate) m_delegate.willHandleShowingUpdate(driverShows, pending.item);
    if (driverShows) return offer(pending, true);
    m_pending = pending;  // announced gently; shown when the user asks
}

void UpdateChecker::fail(bool userInitiated, const QString& reason) {
    // A background failure is only logged; nothing is retried before the next scheduled or
    // requested check.
    setBusy(false);
    qCWarning(updates).noquote() << "update check failed:" << reason;
    if (userInitiated && m_driver.showFailure) m_driver.showFailure();
}

}  // namespace quorvin::shell
