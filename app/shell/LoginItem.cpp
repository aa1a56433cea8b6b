/*
 * Turns login start on and off by writing or deleting one autostart file, and reads the state back
 * from that same file. No state is kept in memory, so changes made by other programs show up at
 * the next status call. Registering passes the executable path through autostartEntry(), which
 * refuses unsuitable paths before anything on disk is touched.
 */
#include "app/shell/LoginItem.h"

#include "app/support/AtomicFile.h"
#include "app/support/BoundedRead.h"
#include "app/support/DesktopEntry.h"
#include "app/support/XdgPaths.h"

#include <unistd.h>
#include <QDesktopServices>
#include <QUrl>
#include <cerrno>
#include <filesystem>

namespace quorvin::shell {
namespace {

std::string runningExecutable() {
    std::error_code error;
    // On failure the empty string is returned, which autostartEntry() refuses, so registering then
    // reports false.
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

// One Exec argument, quoted by the rules of desktop entries: inside double quotes, '"', '`', '$'
// and '\' get a backslash; then the value's own escaping doubles every backslash, and '%' (a field
// code otherwise) is written "%%".
std::string quotedExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // The second pass must follow the first, because it also doubles the backslashes just added:
    // "$" ends up as two backslashes and "$", and one backslash ends up as four.
    std::string value;
    for (const char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

}  // namespace

std::string autostartFilePath() {
    return support::joinPath(support::joinPath(support::configHome(), "autostart"), "quorvin.desktop");
}

std::optional<std::string> autostartEntry(const std::string& executable) {
    if (executable.empty() || executable.front() != '/') return std::nullopt;
    // The unsigned type matters: as signed chars, the bytes of UTF-8 letters would be negative and
    // count as control characters.
    for (const unsigned char c : executable) {
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quorvin\n"
           "Exec=" +
           quotedExecArgument(executable) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

LoginItemStatus autostartStatus() {
    const auto read =
        support::readFileBounded(autostartFilePath(), {.maximumBytes = 64 * 1024, .refuseSymlink = false});
    // Any failed read counts as not registered, including a file over the 64 KiB limit.
    if (!read) return LoginItemStatus::notRegistered;
    const auto entry = support::desktopEntryGroup(*read.contents);
    if (entry.value("Hidden") == "true" || entry.value("X-GNOME-Autostart-enabled") == "false")
        return LoginItemStatus::notRegistered;
    return LoginItemStatus::enabled;
}

LoginItem LoginItem::xdgAutostart(std::optional<std::string> executable) {
    LoginItem item;
    item.status = [] { return autostartStatus(); };
    item.registerItem = [executable] {
        // The running program's path is looked up at registration, not when the item is made.
        const auto entry = autostartEntry(executable.value_or(runningExecutable()));
        if (!entry) return false;
        const std::string path = autostartFilePath();
        std::error_code error;
        // A folder that already exists is no error here.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
        if (error) return false;
        return static_cast<bool>(support::writeFileAtomically(path, *entry, {.mode = 0600}));
    };
    // An entry that is already gone counts as success, so unregistering twice is fine.
    item.unregisterItem = [] { return ::unlink(autostartFilePath().c_str()) == 0 || errno == ENOENT; };
    item.openSettings = [] {
        const auto folder = std::filesystem::path(autostartFilePath()).parent_path();
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    };
    return item;
}

}  // namespace quorvin::shell
