// The update service: its status without a sound configuration, the start retry, the gentle
// announcement, and whole checks against a local HTTPS server with a certificate authority of the
// test's own, where only a download whose Ed25519 signature holds is ever offered.
#include "app/language/FailureText.h"
#include "app/language/Localize.h"
#include "app/platform/Bundle.h"
#include "app/shell/AppUpdater.h"
#include "app/platform/PreferenceStore.h"
#include "app/support/ChildProcess.h"
#include "app/support/FileOperationFaults.h"
#include "tests/common/QtTestSupport.h"
#include "tests/common/FakeNotifications.h"
#include "tests/common/PrivateSessionBus.h"
#include "tests/common/TemporaryHome.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>

namespace quorvin::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TemporaryHome;

// An empty environment for start(), so that the variables of the process running the tests play no
// part. The configuration test passes an environment holding XCTestBundlePath instead, and there
// the start is refused.
const QProcessEnvironment kNoTestHost;

// A bundle prefix with the given Info.json.
platform::Bundle bundleWith(const fs::path& prefix, const json& info) {
    // The folders come first, since an ofstream makes none. The stream is a temporary that closes
    // at the end of its statement, so Info.json is complete before the Bundle is built. A second
    // call with the same prefix replaces the earlier Info.json.
    fs::create_directories(prefix / "share/quorvin");
    std::ofstream(prefix / "share/quorvin/Info.json") << info.dump();
    return platform::Bundle(prefix);
}

// What the user driver's callbacks were given. recording() keeps a reference to it, so it must be
// declared before the updater and outlive it.
struct Shown {
    std::vector<std::pair<QString, QString>> updates;  // display version, file
    int upToDate = 0;
    int failures = 0;
};

// Dependencies whose three user driver callbacks write into shown: an update found, nothing newer,
// a failure. The first scheduled check is an hour away while the waits here last 20 seconds at
// most, so the checks that run are those a test begins itself.
AppUpdater::Dependencies recording(Shown& shown, QString folder, QList<QSslCertificate> certificates = {}) {
    return {.downloadFolder = [folder] { return folder; },
            .extraCertificates = std::move(certificates),
            .userDriver = {[&shown](const AppcastItem& item, const QString& file) {
                               shown.updates.emplace_back(item.displayVersion, file);
                           },
                           [&shown] { ++shown.upToDate; }, [&shown] { ++shown.failures; }},
            .firstScheduledCheck = std::chrono::hours(1),
            .checkInterval = std::chrono::hours(24)};
}

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override { testing::ensureApplication(); }
    TemporaryHome m_home;
};

TEST_F(UpdaterTest, withoutASoundConfigurationNothingStartsAndTheStatusSaysSo) {
    Shown shown;
    // A sound pair of values from which the cases depart. The key is 32 bytes, the length of an
    // Ed25519 public key, written as 44 Base64 characters. It only has to have the right shape, as
    // no signature is checked against it.
    const json configured{{"SUFeedURL", "https://127.0.0.1:1/appcast.xml"},
                          {"SUPublicEDKey", QByteArray(32, 'k').toBase64().toStdString()}};
    // Each case is refused for another reason: the first has neither feed nor key, the second has
    // a good key but a plain http feed, and the third is sound but runs with the test host's
    // variable set.
    const std::pair<json, QProcessEnvironment> cases[] = {
        {json{{"CFBundleVersion", "1"}}, kNoTestHost},
        {json{{"SUFeedURL", "http://127.0.0.1:1/appcast.xml"}, {"SUPublicEDKey", configured["SUPublicEDKey"]}},
         kNoTestHost},
        {configured, [] {
             QProcessEnvironment environment;
             environment.insert("XCTestBundlePath", "");
             return environment;
         }()},
    };
    for (const auto& [info, environment] : cases) {
        AppUpdater updater(recording(shown, QString::fromStdString(m_home / "downloads")));
        const auto bundle = bundleWith(m_home / "prefix", info);
        updater.start(bundle, environment);
        EXPECT_FALSE(updater.isStarted()) << info.dump();
        EXPECT_FALSE(updater.canRetryStart());
        EXPECT_EQ(updater.checker(), nullptr);
        EXPECT_STREQ(updater.statusSource(), "此构建尚未配置更新。");
        // Since canRetryStart() is false, a press must neither try the start again nor report an
        // outcome. Both counters only go up, so a sum of 0 means neither callback ran.
        updater.checkForUpdates();
        EXPECT_EQ(shown.failures + shown.upToDate, 0);
    }
}

TEST_F(UpdaterTest, aFailedStartIsRetriedOncePerPressOfTheCheckButton) {
    Shown shown;
    // The download folder cannot be made while a plain file stands in its place.
    const auto folder = m_home / "downloads";
    // A directory cannot be made where a regular file has the same name, so the start fails
    // although the configuration is sound. That is what sets this case apart from the one above: a
    // retry can help here, and canRetryStart() says so.
    std::ofstream(folder) << "in the way";
    AppUpdater updater(recording(shown, QString::fromStdString(folder)));
    const auto bundle = bundleWith(m_home / "prefix", {{"SUFeedURL", "https://127.0.0.1:1/appcast.xml"},
                                                        {"SUPublicEDKey", QByteArray(32, 'k').toBase64().toStdString()},
                                                        {"CFBundleVersion", "1"}});
    updater.start(bundle, kNoTestHost);
    EXPECT_FALSE(updater.isStarted());
    EXPECT_TRUE(updater.canRetryStart());
    EXPECT_FALSE(updater.canCheckForUpdates());
    EXPECT_STREQ(updater.statusSource(), "未能启动更新服务。");

    updater.checkForUpdates();  // still in the way: fails again
    EXPECT_TRUE(updater.canRetryStart());

    // With the obstacle gone, one press does both things: it starts the service and goes straight
    // on to a check. No event loop runs between the press and the last expectation, so that check
    // cannot have been completed by then.
    fs::remove(folder);
    updater.checkForUpdates();
    EXPECT_TRUE(updater.isStarted());
    EXPECT_FALSE(updater.canRetryStart());
    EXPECT_STREQ(updater.statusSource(), "");
    EXPECT_TRUE(updater.statusText().isEmpty());
    EXPECT_FALSE(updater.canCheckForUpdates());  // the check of this press is under way
}

// The daily check's switch when the preferences cannot be written: the stored choice stays shown
// and the error names the file; the next saved change clears it and holds after a restart.
TEST_F(UpdaterTest, aDailyCheckChoiceThatCannotBeSavedKeepsTheStoredOneAndSaysSo) {
    Shown shown;
    const auto bundle = bundleWith(m_home / "prefix", {{"SUFeedURL", "https://127.0.0.1:1/appcast.xml"},
                                                        {"SUPublicEDKey", QByteArray(32, 'k').toBase64().toStdString()},
                                                        {"CFBundleVersion", "1"}});
    const auto folder = QString::fromStdString(m_home / "downloads");
    AppUpdater updater(recording(shown, folder));
    updater.start(bundle, kNoTestHost);
    ASSERT_TRUE(updater.isStarted());
    // Counts the change signals. The refused switch must send none, because the value shown stays
    // what it was.
    int switched = 0;
    QObject::connect(&updater, &AppUpdater::automaticallyChecksForUpdatesChanged, [&switched] { ++switched; });
    // The message is built from the path of a default PreferenceStore, the same store that is
    // later asked for the key. It is worked out before the fault is set, so the fault has no part
    // in making it.
    const QString expected = QString::fromStdString(
        language::localize(language::unsavedChangeText(platform::PreferenceStore().filePath())));

    // The folder refuses every change; the stored file can still be read.
    support::setFileOperationFault([](support::FileOperation operation, const std::string&) {
        // A fault function returns 0 to let an operation go on, or the errno it is to fail with.
        // Writes, renames and the like get EACCES, while reads still work.
        return operation == support::FileOperation::read ? 0 : EACCES;
    });
    updater.setAutomaticallyChecksForUpdates(false);
    // An empty function removes the fault, so the later saves in this test, and the tests after
    // it, meet a normal file system again.
    support::setFileOperationFault({});
    EXPECT_TRUE(updater.automaticallyChecksForUpdates());
    EXPECT_EQ(switched, 0);
    EXPECT_EQ(updater.automaticChecksError(), expected);
    // The key is absent and yet the updater answers true, so true is the value that stands while
    // nothing is stored.
    EXPECT_FALSE(platform::PreferenceStore().contains(UpdateChecker::kAutomaticChecksKey));

    // The same choice again, which now gets through. Had the refused attempt left false in memory,
    // this call could pass for no change and leave the file unwritten.
    updater.setAutomaticallyChecksForUpdates(false);
    EXPECT_FALSE(updater.automaticallyChecksForUpdates());
    EXPECT_TRUE(updater.automaticChecksError().isEmpty());
    // A second updater over the same preferences stands for the next run of the program. It can
    // know of the choice only from the stored file.
    AppUpdater restarted(recording(shown, folder));
    restarted.start(bundle, kNoTestHost);
    EXPECT_FALSE(restarted.automaticallyChecksForUpdates());
}

// Calls the driver's delegate methods directly on an updater that has not been started, so no
// feed, server or timer is involved. The Boolean says whether the standard driver shows the update
// itself; with false the service has to announce it.
TEST_F(UpdaterTest, onlyAScheduledUpdateTheServiceAnnouncesItselfSetsTheAvailableVersion) {
    AppUpdater updater;
    const AppcastItem item{.version = "12", .displayVersion = "1.2"};
    EXPECT_TRUE(updater.supportsGentleScheduledUpdateReminders());
    EXPECT_FALSE(updater.standardUserDriverShouldHandleShowingScheduledUpdate(true));
    updater.standardUserDriverWillHandleShowingUpdate(true, item);
    EXPECT_TRUE(updater.availableVersion().isEmpty());
    updater.standardUserDriverWillHandleShowingUpdate(false, item);
    EXPECT_EQ(updater.availableVersion(), "1.2");
    // Version 1.3 is shown by the driver, so it must not replace the 1.2 already announced. Only
    // the user's attention, in the next step, clears the announcement.
    updater.standardUserDriverWillHandleShowingUpdate(true, AppcastItem{.version = "13", .displayVersion = "1.3"});
    EXPECT_EQ(updater.availableVersion(), "1.2");
    updater.standardUserDriverWillReceiveUserAttention();
    EXPECT_TRUE(updater.availableVersion().isEmpty());
}

// ---- whole checks over HTTPS ------------------------------------------------------------------

bool run(const std::vector<std::string>& arguments, const fs::path& folder) {
    // All three streams go to null: openssl has no input to wait for, and its messages stay out of
    // the test output.
    auto child = support::ChildProcess::start({"/usr/bin/openssl", arguments, support::ChildProcess::Stream::null,
                                               support::ChildProcess::Stream::null,
                                               support::ChildProcess::Stream::null});
    if (!child) return false;
    // The exit code is there only after the process has ended. A program that could not be started
    // and one that ended with an error both give false.
    child->waitUntilExited();
    return child->exitCode() == 0;
}

// A certificate authority of the test's own and a server certificate for 127.0.0.1 it signed.
struct TestAuthority {
    // Makes the files in the order in which they depend on each other: the authority's key and
    // self-signed certificate, the server's key and request, then the server certificate signed
    // with the authority's key. The && chain stops at the first command that fails.
    explicit TestAuthority(const fs::path& folder) {
        const auto at = [&](const char* name) { return (folder / name).string(); };
        std::ofstream(folder / "server.ext") << "subjectAltName=IP:127.0.0.1\n";
        // Shared by both key-making commands. -nodes leaves the private keys unencrypted, so
        // openssl asks for no passphrase and QSslKey can read the server's key without one.
        const std::vector<std::string> ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        auto ca = std::vector<std::string>{"req", "-x509"};
        ca.insert(ca.end(), ec.begin(), ec.end());
        ca.insert(ca.end(), {"-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "1", "-subj", "/CN=Quorvin test CA"});
        auto request = std::vector<std::string>{"req"};
        request.insert(request.end(), ec.begin(), ec.end());
        request.insert(request.end(), {"-keyout", at("server.key"), "-out", at("server.csr"), "-subj", "/CN=127.0.0.1"});
        ready = run(ca, folder) && run(request, folder) &&
                run({"x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
                     "-CAcreateserial", "-out", at("server.pem"), "-days", "1", "-extfile", at("server.ext")},
                    folder);
        // On failure the certificates and the key stay null. The fixture asserts ready before it
        // builds a server from them.
        if (!ready) return;
        // fromPath() returns a list, and value(0) gives a null certificate instead of reading past
        // the end if the list is empty.
        authority = QSslCertificate::fromPath(QString::fromStdString(at("ca.pem"))).value(0);
        certificate = QSslCertificate::fromPath(QString::fromStdString(at("server.pem"))).value(0);
        QFile keyFile(QString::fromStdString(at("server.key")));
        keyFile.open(QIODevice::ReadOnly);
        // The algorithm has to be named and must match the key that openssl made, here an elliptic
        // curve one.
        key = QSslKey(keyFile.readAll(), QSsl::Ec);
    }
    bool ready = false;
    QSslCertificate authority, certificate;
    QSslKey key;
};

// Serves fixed bodies by path, one request per connection.
class FileServer {
public:
    // The certificate and key must be set before a client connects, since the TLS handshake uses
    // them. Port 0 lets the system choose a free port, so url() gives a usable address only once
    // listen() has run.
    explicit FileServer(const TestAuthority& authority) {
        auto configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(authority.certificate);
        configuration.setPrivateKey(authority.key);
        m_server.setSslConfiguration(configuration);
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, [this] { accept(); });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url(const QString& path) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    // Looked up when a request arrives, so a test can replace or erase a body between two checks
    // while the server runs.
    std::map<QString, QByteArray> files;
    // Paths in the order of arrival, those answered with 404 included. Tests use it to prove that
    // something was not downloaded.
    QStringList requested;

private:
    void accept() {
        // One signal may stand for more than one waiting connection, so the queue is emptied each
        // time.
        while (auto* socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] {
                // A request can arrive in pieces, so the bytes are gathered for each socket until
                // the blank line that ends the headers. Until then the handler returns and waits
                // for more.
                m_buffers[socket] += socket->readAll();
                if (!m_buffers[socket].contains("\r\n\r\n")) return;
                // The request line "GET /appcast.xml HTTP/1.1" split at spaces has the path as its
                // second part, "/appcast.xml".
                const auto path = QString::fromLatin1(m_buffers[socket].split(' ').value(1));
                requested << path;
                const auto found = files.find(path);
                const QByteArray body = found == files.end() ? QByteArray("not here") : found->second;
                socket->write((found == files.end() ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 200 OK\r\n") +
                              QByteArray("Content-Length: ") + QByteArray::number(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body);
                // disconnectFromHost() closes the connection after the bytes still waiting have
                // been written, so the answer is not cut short.
                socket->disconnectFromHost();
            });
        }
    }
    QSslServer m_server;
    std::map<QTcpSocket*, QByteArray> m_buffers;
};

// A new Ed25519 key pair for each object. The fixture's own pair signs good updates and gives the
// bundle its public key; a second object stands for a stranger's key.
struct SigningKey {
    SigningKey() {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        EVP_PKEY_keygen_init(context.get());
        EVP_PKEY* generated = nullptr;
        EVP_PKEY_keygen(context.get(), &generated);
        // EVP_PKEY_keygen allocates the key and leaves it to the caller, so the unique_ptr takes
        // it over and frees it with EVP_PKEY_free.
        key.reset(generated);
    }
    QByteArray publicKeyBase64() const {
        QByteArray bytes(32, '\0');
        // Goes in as the room in the buffer and comes back as the length written: 32 bytes for an
        // Ed25519 public key, 64 for a signature in sign().
        size_t size = 32;
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(bytes.data()), &size);
        return bytes.toBase64();
    }
    QByteArray sign(const QByteArray& data) const {
        QByteArray signature(64, '\0');
        size_t size = 64;
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // The digest is null because Ed25519 does its own hashing. OpenSSL offers it only as one
        // call over the whole message, hence EVP_DigestSign and no update steps.
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
        return signature;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
};

class UpdaterOverHttps : public UpdaterTest {
protected:
    // The order matters: the server needs the certificates, and the bundle's feed URL needs the
    // port the server was given. A failed assertion here keeps the test body from running. The
    // updater is built but not started, so each test can publish its files first.
    void SetUp() override {
        UpdaterTest::SetUp();
        fs::create_directories(m_home / "ca");
        m_authority = std::make_unique<TestAuthority>(m_home / "ca");
        ASSERT_TRUE(m_authority->ready) << "openssl could not make the test certificates";
        m_server = std::make_unique<FileServer>(*m_authority);
        m_folder = QString::fromStdString(m_home / "downloads");
        m_updater = std::make_unique<AppUpdater>(recording(m_shown, m_folder, {m_authority->authority}));
        m_bundle = std::make_unique<platform::Bundle>(
            bundleWith(m_home / "prefix", {{"SUFeedURL", m_server->url("/appcast.xml").toStdString()},
                                           {"SUPublicEDKey", m_key.publicKeyBase64().toStdString()},
                                           {"CFBundleVersion", "10"}}));
    }

    // An appcast offering version 12 ("1.2") with the given signature attribute.
    void publish(const QByteArray& payload, const std::optional<QByteArray>& signature) {
        // Both paths are overwritten, so a further call replaces the earlier offer. The payload is
        // served as given even when the signature does not belong to it.
        m_server->files["/Quorvin-1.2.tar.gz"] = payload;
        // With no signature the whole attribute is left out, which differs from an attribute
        // holding a wrong value.
        const QByteArray signatureAttribute =
            signature ? " sparkle:edSignature=\"" + signature->toBase64() + "\"" : QByteArray();
        m_server->files["/appcast.xml"] =
            R"(<rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><item>
                 <enclosure url=")" + m_server->url("/Quorvin-1.2.tar.gz").toUtf8() +
            R"(" sparkle:version="12" sparkle:shortVersionString="1.2")" + signatureAttribute + "/></item></channel></rss>";
    }

    // Waits up to 20 seconds for the check under way to end, which shows in canCheckForUpdates()
    // turning true again.
    bool checkSettles() {
        return testing::waitUntil([&] { return m_updater->canCheckForUpdates(); }, 20000);
    }

    // A folder that does not exist counts as empty, since no file was left behind in either case.
    bool downloadsAreEmpty() const {
        const fs::path folder(m_folder.toStdString());
        return !fs::exists(folder) || fs::is_empty(folder);
    }

    // Members are destroyed in reverse order, so the updater goes before the server it talks to
    // and before m_shown, which its callbacks refer to.
    Shown m_shown;
    SigningKey m_key;
    QString m_folder;
    std::unique_ptr<TestAuthority> m_authority;
    std::unique_ptr<FileServer> m_server;
    std::unique_ptr<AppUpdater> m_updater;
    std::unique_ptr<platform::Bundle> m_bundle;
};

TEST_F(UpdaterOverHttps, aGoodSignatureIsOfferedAsAPrivateFileWithTheSignedBytes) {
    const QByteArray payload("quorvin 1.2 archive");
    publish(payload, m_key.sign(payload));
    m_updater->start(*m_bundle, kNoTestHost);
    ASSERT_TRUE(m_updater->isStarted());
    ASSERT_TRUE(m_updater->canCheckForUpdates());

    m_updater->checkForUpdates();
    // Waiting for a failure too ends the wait at once when the check goes wrong, and the next
    // assertion then reports it.
    ASSERT_TRUE(testing::waitUntil([&] { return !m_shown.updates.empty() || m_shown.failures > 0; }, 20000));
    ASSERT_EQ(m_shown.updates.size(), 1u);
    EXPECT_EQ(m_shown.updates[0].first, "1.2");
    QFile file(m_shown.updates[0].second);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), payload);
    struct stat status {};
    ASSERT_EQ(::stat(m_shown.updates[0].second.toLocal8Bit().constData(), &status), 0);
    // The mask leaves the permission bits: 0600 lets the owner read and write and gives group and
    // others nothing.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(m_updater->availableVersion().isEmpty());
    EXPECT_TRUE(checkSettles());
}

TEST_F(UpdaterOverHttps, aBadOrMissingSignatureIsNeverOffered) {
    const QByteArray payload("quorvin 1.2 archive");
    // The first two are well-formed 64-byte signatures that do not hold for this payload under the
    // bundle's key. The third leaves the attribute out.
    const std::pair<const char*, std::optional<QByteArray>> cases[] = {
        {"signature of other bytes", m_key.sign("something else")},
        {"signature by another key", SigningKey().sign(payload)},
        {"no signature", std::nullopt},
    };
    m_updater->start(*m_bundle, kNoTestHost);
    ASSERT_TRUE(m_updater->isStarted());
    int failures = 0;
    for (const auto& [name, signature] : cases) {
        SCOPED_TRACE(name);
        publish(payload, signature);
        m_updater->checkForUpdates();
        // The counter adds up over the cases, from 0 to 1 to 2 to 3, so each pass waits for it to
        // go beyond the value it had before.
        ASSERT_TRUE(testing::waitUntil([&] { return m_shown.failures > failures; }, 20000));
        failures = m_shown.failures;
        EXPECT_TRUE(m_shown.updates.empty());
        EXPECT_TRUE(downloadsAreEmpty());
        // The check must have ended before the next pass publishes another feed and presses again.
        EXPECT_TRUE(checkSettles());
    }
}

TEST_F(UpdaterOverHttps, aScheduledCheckAnnouncesTheVerifiedUpdateAndTheButtonShowsIt) {
    const QByteArray payload("quorvin 1.2 archive");
    publish(payload, m_key.sign(payload));
    m_updater->start(*m_bundle, kNoTestHost);
    ASSERT_TRUE(m_updater->isStarted());

    // Begins at once what the timer would begin after an hour. The result goes to
    // availableVersion() and not to the user driver.
    m_updater->checker()->checkInBackground();
    ASSERT_TRUE(testing::waitUntil([&] { return !m_updater->availableVersion().isEmpty(); }, 20000));
    EXPECT_EQ(m_updater->availableVersion(), "1.2");
    EXPECT_TRUE(m_shown.updates.empty());
    const auto requests = m_server->requested.size();

    m_updater->checkForUpdates();
    // There is no wait before this assertion: the callback has to run within checkForUpdates()
    // itself, as the verified file is already there.
    ASSERT_EQ(m_shown.updates.size(), 1u);
    EXPECT_EQ(m_server->requested.size(), requests);  // the verified download is shown as it is
    EXPECT_TRUE(m_updater->availableVersion().isEmpty());
}

TEST_F(UpdaterOverHttps, noNewerVersionIsReportedAsUpToDate) {
    publish("old", m_key.sign("old"));
    // The feed now offers 10, the bundle's own CFBundleVersion. The display version still reads
    // 1.2, so the comparison goes by sparkle:version. The list of requests below shows that the
    // archive was not fetched.
    m_server->files["/appcast.xml"].replace("sparkle:version=\"12\"", "sparkle:version=\"10\"");
    m_updater->start(*m_bundle, kNoTestHost);
    m_updater->checkForUpdates();
    ASSERT_TRUE(testing::waitUntil([&] { return m_shown.upToDate == 1; }, 20000));
    EXPECT_TRUE(m_shown.updates.empty());
    EXPECT_EQ(m_server->requested, QStringList{"/appcast.xml"});
}

// The program's own updater (its live dependencies, trusting the test's authority): a check the
// user asked for that finds nothing new, or that fails, says so on the desktop.
TEST_F(UpdaterOverHttps, theProgramsUpdaterShowsTheOutcomeOfEveryCheckTheUserAskedFor) {
    // The process's session bus is made on first use, from this address.
    testing::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.address()));
    testing::FakeNotifications notifications(QString::fromStdString(bus.address()));
    // The first use of sessionBus() in this test. Finding the fake service there also proves that
    // the process is connected to the private bus.
    ASSERT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.Notifications"));

    // Only the download folder and the extra certificate are replaced. The live user driver stays,
    // and its notifications are what this test looks at.
    auto dependencies = AppUpdater::live();
    dependencies.downloadFolder = [folder = m_folder] { return folder; };
    dependencies.extraCertificates = {m_authority->authority};
    AppUpdater updater(std::move(dependencies));
    publish("old", m_key.sign("old"));
    m_server->files["/appcast.xml"].replace("sparkle:version=\"12\"", "sparkle:version=\"10\"");
    updater.start(*m_bundle, kNoTestHost);
    ASSERT_TRUE(updater.isStarted());

    updater.checkForUpdates();
    ASSERT_TRUE(testing::waitUntil([&] { return notifications.shown.size() == 1; }, 20000));
    EXPECT_EQ(notifications.shown[0], "Quorvin|" + language::localize("Quorvin 已是最新版本。"));

    m_server->files.erase("/appcast.xml");  // the feed is gone: the next check fails
    // The first notification can appear before its check has quite ended, and a press counts only
    // when a new check may begin.
    ASSERT_TRUE(testing::waitUntil([&] { return updater.canCheckForUpdates(); }, 20000));
    updater.checkForUpdates();
    ASSERT_TRUE(testing::waitUntil([&] { return notifications.shown.size() == 2; }, 20000));
    EXPECT_EQ(notifications.shown[1], "Quorvin|" + language::localize("未能检查更新。"));
}

}  // namespace
}  // namespace quorvin::shell
