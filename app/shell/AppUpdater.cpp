/*
 * Connects the update checker to the application's properties and to the desktop. `start` checks
 * the bundle's feed configuration, builds the checker, copies its two flags once and follows them
 * by signal; if the checker will not start, it is taken down again and a retry is offered.
 * `checkForUpdates` performs that retry before it asks for a check. Updates the checker leaves to
 * the application appear as `availableVersion` until the user attends to them or the session ends.
 * The status text is derived from the started and retry flags, so `setFlag` signals it along with
 * them.
 */
#include "app/shell/AppUpdater.h"

#include "app/language/FailureText.h"
#include "app/language/Localize.h"
#include "app/platform/Bundle.h"
#include "app/platform/DBusSignature.h"
#include "app/platform/Logging.h"
#include "app/platform/PreferenceStore.h"
#include "app/support/XdgPaths.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>

namespace quorvin::shell {
namespace {

constexpr const char* kStartFailed = "未能启动更新服务。";
constexpr const char* kNotConfigured = "此构建尚未配置更新。";
constexpr int kNotificationCallMilliseconds = 5000;   // a hung notification service never holds us

// The presence of either variable counts, even with an empty value.
bool underTestHost(const QProcessEnvironment& environment) {
    return environment.contains(QStringLiteral("XCTestConfigurationFilePath")) ||
           environment.contains(QStringLiteral("XCTestBundlePath"));
}

// A key the bundle lacks stays absent from the object instead of becoming null, so the validity
// check and the version fallback in `start` can tell it is missing.
nlohmann::json feedConfiguration(const platform::Bundle& bundle) {
    auto info = nlohmann::json::object();
    for (const char* key : {kFeedURLKey, kPublicEDKeyKey, kBundleVersionKey})
        if (auto value = bundle.infoValue(key)) info[key] = std::move(*value);
    return info;
}

}  // namespace

// The two intervals are left out and keep their defaults: the first scheduled check after one
// minute, then one every 24 hours.
AppUpdater::Dependencies AppUpdater::live() {
    return {.downloadFolder = defaultDownloadFolder,
            .extraCertificates = {},
            .userDriver = desktopUserDriver(showDesktopNotification)};
}

void AppUpdater::showDesktopNotification(const QString& text) {
    auto message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const auto icon = QString::fromStdString(platform::Bundle::main().resourcePath("icons/QuorvinMark.svg").string());
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("com.quorvin.app")}};
    // The order and the types follow the Notify call: application name, id to replace, icon,
    // summary, body, actions, hints, timeout. `0u` must stay unsigned to match the signature, and
    // as an id it replaces no earlier notification; -1 leaves the display time to the notification
    // service.
    message << QStringLiteral("Quorvin") << 0u << icon << text << QString() << QStringList() << hints << -1;
    // Owned by the application object because this function is static and returns before the
    // answer comes. The handler deletes the watcher after either outcome; one still waiting at
    // exit goes with the application.
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(message, kNotificationCallMilliseconds), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [text](QDBusPendingCallWatcher* call) {
        if (call->isError())
            qCWarning(platform::logCategory("Updates")).noquote()
                << "no desktop notification (" << call->error().message() << "):" << text;
        else
            platform::carriesSignature(call->reply(), "u", "the notification service", "Notify");
        call->deleteLater();
    });
}

AppUpdater::AppUpdater(QObject* parent) : AppUpdater(live(), parent) {}

AppUpdater::AppUpdater(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_dependencies(std::move(dependencies)) {}

AppUpdater::~AppUpdater() {
    // Qt would drop these connections only in the QObject destructor, after the members are gone.
    // Cutting them here keeps a signal sent while the checker is destroyed from reaching `setFlag`
    // on a half-destroyed object.
    for (const auto& connection : m_subscriptions) disconnect(connection);
}

QString AppUpdater::defaultDownloadFolder() {
    return QString::fromStdString(support::joinPath(support::joinPath(support::cacheHome(), "quorvin"), "updates"));
}

UpdateChecker::UserDriver AppUpdater::desktopUserDriver(std::function<void(QString)> notify) {
    return {
        [](const AppcastItem&, const QString& verifiedFile) {
            // An argument vector, never a shell: the path is ours, but stays one argument.
            QProcess::startDetached(QStringLiteral("xdg-open"), {verifiedFile});
        },
        [notify] {
            if (notify) notify(language::localize("Quorvin 已是最新版本。"));
        },
        [notify] {
            if (notify) notify(language::localize("未能检查更新。"));
        },
    };
}

// Being started outranks the retry flag. Before the first `start`, and after one that stopped at
// the configuration check, both flags are false and the answer is `kNotConfigured`.
const char* AppUpdater::statusSource() const {
    if (m_isStarted) return "";
    return m_canRetryStart ? kStartFailed : kNotConfigured;
}

QString AppUpdater::statusText() const {
    const auto source = statusSource();
    return *source ? language::localize(source) : QString();
}

void AppUpdater::setFlag(bool& field, bool value, void (AppUpdater::*changed)()) {
    if (field == value) return;
    // Taken before the assignment, because the source is computed from the fields themselves.
    // Setting `m_isStarted` to true, for example, moves it from `kNotConfigured` to the empty text
    // and signals both changes, while `m_canCheckForUpdates` never affects it.
    const auto before = statusSource();
    field = value;
    emit(this->*changed)();
    if (before != statusSource()) emit statusTextChanged();
}

void AppUpdater::setAvailableVersion(const QString& version) {
    if (m_availableVersion == version) return;
    m_availableVersion = version;
    emit availableVersionChanged();
}

void AppUpdater::start(const platform::Bundle& bundle, const QProcessEnvironment& environment) {
    // A checker that exists is never replaced; a failed start resets the pointer, which is what
    // lets a retry get past this line.
    if (m_controller) return;
    if (underTestHost(environment)) return;
    // Kept for a retry from `checkForUpdates`. The bundle is borrowed, not copied, so it has to
    // outlive this object's use of it.
    m_bundle = &bundle;
    m_environment = environment;
    const auto info = feedConfiguration(bundle);
    // The string conversions and the dereference of the decoded key below rely on this check.
    // Returning here leaves the retry flag alone, as another attempt with the same bundle would
    // end the same way.
    if (!updateFeedConfigurationIsValid(info)) return;

    // The version is the one optional entry: when it is missing or not a string, "0" is used.
    UpdateChecker::Configuration configuration{
        .feedURL = QUrl(QString::fromStdString(info[kFeedURLKey].get<std::string>())),
        .publicKey = *decodeStrictBase64(QString::fromStdString(info[kPublicEDKeyKey].get<std::string>())),
        .currentVersion = info.contains(kBundleVersionKey) && info[kBundleVersionKey].is_string()
                              ? QString::fromStdString(info[kBundleVersionKey].get<std::string>())
                              : QStringLiteral("0"),
        .downloadFolder = m_dependencies.downloadFolder(),
        .extraCertificates = m_dependencies.extraCertificates,
        .firstScheduledCheck = m_dependencies.firstScheduledCheck,
        .checkInterval = m_dependencies.checkInterval,
        .now = {},
        .scheduler = {},
    };
    UpdateChecker::Delegate delegate{
        [this](bool focus) { return standardUserDriverShouldHandleShowingScheduledUpdate(focus); },
        [this](bool handle, const AppcastItem& item) { standardUserDriverWillHandleShowingUpdate(handle, item); },
        [this] { standardUserDriverWillReceiveUserAttention(); },
        [this] { standardUserDriverWillFinishUpdateSession(); },
    };
    m_controller = std::make_unique<UpdateChecker>(std::move(configuration), std::move(delegate),
                                                   m_dependencies.userDriver);
    // The two lambdas hold this raw pointer, so their connections must be cut before
    // `m_controller` is reset.
    auto* checker = m_controller.get();
    const auto mirrorCanCheck = [this, checker] {
        setFlag(m_canCheckForUpdates, checker->canCheckForUpdates(), &AppUpdater::canCheckForUpdatesChanged);
    };
    const auto mirrorAutomatic = [this, checker] {
        setFlag(m_automaticallyChecksForUpdates, checker->automaticallyChecksForUpdates(),
                &AppUpdater::automaticallyChecksForUpdatesChanged);
    };
    // Each flag is copied once by hand, since the signals report only later changes. Both
    // connections are in place before `checker->start()`, so a change made while starting is
    // mirrored too.
    mirrorCanCheck();
    m_subscriptions.push_back(connect(checker, &UpdateChecker::canCheckForUpdatesChanged, this, mirrorCanCheck));
    mirrorAutomatic();
    m_subscriptions.push_back(
        connect(checker, &UpdateChecker::automaticallyChecksForUpdatesChanged, this, mirrorAutomatic));

    if (checker->start()) {
        setFlag(m_isStarted, true, &AppUpdater::isStartedChanged);
        return;
    }
    // Disconnecting comes before the reset, so the dying checker cannot call the mirrors. With no
    // mirror left, `m_canCheckForUpdates` has to be set to false by hand. Setting the retry flag
    // then turns the status to `kStartFailed`.
    for (const auto& connection : m_subscriptions) disconnect(connection);
    m_subscriptions.clear();
    m_controller.reset();
    setFlag(m_canCheckForUpdates, false, &AppUpdater::canCheckForUpdatesChanged);
    setFlag(m_canRetryStart, true, &AppUpdater::canRetryStartChanged);
}

void AppUpdater::checkForUpdates() {
    if (m_canRetryStart) {
        // Cleared before the attempt, so another failure in `start` raises it again. After a
        // successful start the same request goes on to the check below.
        setFlag(m_canRetryStart, false, &AppUpdater::canRetryStartChanged);
        if (m_bundle) start(*m_bundle, m_environment);
    }
    if (!m_isStarted) return;
    // An announced version lets the request through even while the checker cannot begin a new
    // check, so the user can still reach that update.
    if (!m_canCheckForUpdates && m_availableVersion.isEmpty()) return;
    m_controller->checkForUpdates();
}

void AppUpdater::setAutomaticallyChecksForUpdates(bool enabled) {
    if (!m_isStarted || !m_controller) return;
    // The switch's own property is not set here; it follows through the checker's signal and the
    // mirror made in `start`.
    const bool saved = m_controller->setAutomaticallyChecksForUpdates(enabled);
    // The store is built only to name its file in the message. A successful save gives an empty
    // text, which clears an earlier error.
    const QString error = saved ? QString()
                                : QString::fromStdString(language::localize(
                                      language::unsavedChangeText(platform::PreferenceStore().filePath())));
    if (error == m_automaticChecksError) return;
    m_automaticChecksError = error;
    emit automaticChecksErrorChanged();
}

bool AppUpdater::standardUserDriverShouldHandleShowingScheduledUpdate(bool) const {
    return false;  // scheduled updates are announced in our own interface
}

// With `handleShowing` false the version is only announced: an item with display version 2.1 makes
// `availableVersion` "2.1", and the user's attention or the end of the session empties it again.
void AppUpdater::standardUserDriverWillHandleShowingUpdate(bool handleShowing, const AppcastItem& item) {
    if (!handleShowing) setAvailableVersion(item.displayVersion);
}

void AppUpdater::standardUserDriverWillReceiveUserAttention() {
    setAvailableVersion({});
}

void AppUpdater::standardUserDriverWillFinishUpdateSession() {
    setAvailableVersion({});
}

}  // namespace quorvin::shell
