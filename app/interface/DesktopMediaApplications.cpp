/*
 * Turns a media owner's application identity into a name, an icon name and a running flag, and
 * brings that application forward on request. A look-up goes through the desktop entry files once
 * per owner and keeps the result in the object, while the running flag comes from a fresh walk
 * over /proc each time. Opening takes a request number, hands the work to a coroutine and answers
 * with a queued signal carrying the same number, so answers can be matched to requests. The cache
 * has no lock, so look-ups belong on one thread.
 */
#include "app/interface/DesktopMediaApplications.h"

#include "app/handoff/AgentNavigation.h"
#include "app/language/InterfaceLanguage.h"
#include "app/support/ApplicationIdentity.h"
#include "app/support/DesktopEntry.h"
#include "app/support/XdgPaths.h"
#include "app/terminals/ApplicationWorkspace.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace quorvin::interface {
namespace {

// In bytes; a larger entry file is passed over before anything is read into memory.
constexpr std::size_t kLargestEntry = 256 * 1024;

// Desktop entries write locales with an underscore: "pt-BR" becomes "pt_BR". The script tag
// "zh-Hans" has no such form and maps to a region instead.
std::string localeKey(std::string_view language) {
    if (language == "zh-Hans") return "zh_CN";
    std::string key(language);
    for (auto& c : key)
        if (c == '-') c = '_';
    return key;
}

// Names in /proc that aren't numbers, such as "self", fail the conversion and are skipped, as is
// process 1. The walk ends at the first match, so an application that isn't running costs the full
// scan.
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

}  // namespace

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, std::string_view language) {
    const auto entry = support::desktopEntryGroup(text);
    std::string localized;
    if (!language.empty()) {
        const auto locale = localeKey(language);
        localized = entry.value("Name[" + locale + "]");
        // Second try with the language alone: "pt_BR" falls back to Name[pt]. Without an
        // underscore find gives npos and the same key is simply asked again.
        if (localized.empty()) localized = entry.value("Name[" + locale.substr(0, locale.find('_')) + "]");
    }
    const std::string name = entry.value("Name");
    if (name.empty() && localized.empty()) return std::nullopt;
    return DesktopEntry{localized.empty() ? name : localized, entry.value("Icon")};
}

std::optional<DesktopEntry> findDesktopEntry(std::string_view applicationId, std::string_view language) {
    // The id becomes a file name below, so a slash would let it point outside the application
    // folders.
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
        // The exact spelling goes before the lower-case one within a folder, and an earlier folder
        // wins over a later one. A file without a usable name doesn't end the search.
        for (const auto& id : {std::string(applicationId), lower}) {
            const auto path = std::filesystem::path(folder) / (id + ".desktop");
            std::error_code error;
            // With an error code file_size returns the largest value instead of throwing, so a
            // file whose size can't be read is skipped too.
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
    : DesktopMediaApplications(QDBusConnection::sessionBus(), terminals::ApplicationWorkspace::system(), parent) {}

DesktopMediaApplications::DesktopMediaApplications(QDBusConnection bus,
                                                   std::shared_ptr<terminals::ApplicationWorkspace> workspace,
                                                   QObject* parent)
    : QObject(parent), m_language(language::interfaceLanguage()), m_bus(std::move(bus)),
      m_workspace(std::move(workspace)) {}

QVariantMap DesktopMediaApplications::lookUp(const QString& owner) const {
    if (owner.isEmpty()) return {};
    const std::string id = owner.toStdString();
    auto found = m_entries.find(id);
    // Misses are stored as well, so an owner without an entry isn't searched for again; an entry
    // installed later stays unseen by this object.
    if (found == m_entries.end()) found = m_entries.emplace(id, findDesktopEntry(id, m_language)).first;
    const auto& entry = found->second;
    return {{"name", entry ? QString::fromStdString(entry->name) : QString()},
            {"iconName", entry ? QString::fromStdString(entry->icon) : QString()},
            {"runs", runsUnder(owner)}};
}

int DesktopMediaApplications::open(const QString& owner) {
    const int request = ++m_lastRequest;
    bringForward(request, owner.toStdString());
    return request;
}

// The owner is taken by value because the coroutine can outlive the caller's string. After the
// await, self must be tested before any member is touched.
QCoro::Task<> DesktopMediaApplications::bringForward(int request, std::string owner) {
    QPointer<DesktopMediaApplications> self(this);
    // Copies of its own: this object may go while the player is asked.
    const auto workspace = m_workspace;
    const auto bus = m_bus;
    bool opened = false;
    // An empty owner or a null workspace skips the await and leaves opened false, yet the request
    // still gets its answer.
    if (!owner.empty() && workspace) opened = co_await handoff::activateApplication(std::move(owner), *workspace, bus);
    if (!self) co_return;
    // A turn of its own even when nothing had to be awaited, so the caller holds the request's
    // number before its answer arrives.
    QMetaObject::invokeMethod(
        this, [this, request, opened] { emit openFinished(request, opened); }, Qt::QueuedConnection);
}

}  // namespace quorvin::interface
