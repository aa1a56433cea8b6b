/*
 * Works out where the Codex desktop plugin, its marketplace catalogue and the validation folder
 * live, builds the hook document, and reads and writes those files under strict checks. Reads look
 * at the item itself with lstat, refuse a wrong kind or size, then read again under the same
 * bound; JSON is also checked for depth before parsing. Writes keep the mode of an existing
 * regular file and go through an atomic replacement, or through an exclusive create for new files.
 * Content that is refused ends as a SetupError with a sentence for the user, while failed system
 * calls end as a UsersFileFault carrying the path and errno. An installer holds just its paths and
 * an optional checkpoint, so the answers come from the disk at the time of the call.
 */
#include "app/connections/codex-desktop/DesktopPluginInstaller.h"

#include "app/connections/common/ShellQuote.h"
#include "app/support/FileOperationFaults.h"
#include "app/connections/common/JsonTextEdit.h"
#include "app/connections/common/UsersFileFault.h"
#include "app/platform/Bundle.h"
#include "app/support/AtomicFile.h"
#include "app/support/BoundedRead.h"
#include "app/support/XdgPaths.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvin::connections {

namespace fs = std::filesystem;

namespace {

// The double quotes let a shell expand PLUGIN_ROOT and still keep a path with spaces as one word.
// The trailing space separates the argument that hookCommand appends.
constexpr const char* kHookProgramPrefix = "\"${PLUGIN_ROOT}/scripts/DesktopHook\" ";
// Sits between the quoted node path and the quoted validation folder, hence a space at both ends.
// legacyNodeExecutable compares it byte for byte.
constexpr const char* kLegacyScriptPart = " \"${PLUGIN_ROOT}/scripts/desktop-experiment-hook.mjs\" ";
// Anchored at both ends, so a longer tool name that merely contains one of these does not match.
// hooksDocument attaches it to PreToolUse alone.
constexpr const char* kQuestionMatcher = "^(request_user_input_async|request_user_input|AskUserQuestion)$";
constexpr const char* kClientEvents[] = {"SessionStart", "UserPromptSubmit", "PermissionRequest", "Stop",
                                         "Interrupt",    "SessionEnd",       "PreToolUse"};

const std::string kMissingHelper = "未找到 Quorvin 随附的桌面连接组件，请重新获取完整的 Quorvin 应用。";
const std::string kEmptyHelper = "Quorvin 随附的桌面连接组件不完整。";
const std::string kWrongFile = "桌面连接文件类型或大小异常；未更新原文件。";
const std::string kInvalidJson = "连接配置不是有效 JSON；保留原文件，请在诊断中检查。";
const std::string kNotRegular = "桌面连接资源不是普通文件；已保留，请手动确认。";
const std::string kLinkedPluginLocation = "桌面连接目录使用了符号链接；未更新，请先检查原文件。";
const std::string kIconFolderKind = "桌面连接图标目录类型异常；已保留，请手动确认。";

// Turns any lstat failure into nullopt, so "missing" and "may not be examined" look the same. Use
// it where both may be handled alike; statusForReading keeps the cause.
std::optional<struct stat> linkStatus(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

struct stat requireLinkStatus(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) throwUnreadable(path, errno);
    return status;
}

struct stat statusForReading(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) throwUnreadable(path, errno);
    return status;
}

// Matches ENOENT only. A path whose parent is a plain file fails with ENOTDIR and does not count
// as absent.
bool isAbsentError(const fs::filesystem_error& error) {
    return error.code() == std::errc::no_such_file_or_directory;
}

}  // namespace

void throwFileSystemError(int error, const std::string& what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// A file that may not be read reads as such, not as a failing disk; a refused write of a file that
// is replaced through a new one next to it is the folder's.
void throwUnreadable(const fs::path& path, int error) {
    throw UsersFileFault(UsersFileFault::Access::read, path, std::error_code(error, std::generic_category()));
}

void throwUnwritable(const fs::path& path, int error) {
    throw UsersFileFault(UsersFileFault::Access::write, path, std::error_code(error, std::generic_category()));
}

DesktopPluginInstaller::DesktopPluginInstaller(fs::path home, fs::path resources, fs::path bundledHelper,
                                               fs::path applicationSupport)
    : m_home(std::move(home)),
      m_resources(std::move(resources)),
      m_bundledHelper(std::move(bundledHelper)),
      m_applicationSupport(std::move(applicationSupport)) {}

DesktopPluginInstaller::DesktopPluginInstaller(fs::path home, fs::path resources, fs::path bundledHelper)
    : DesktopPluginInstaller(std::move(home), std::move(resources), std::move(bundledHelper),
                             support::applicationSupportDirectory()) {}

DesktopPluginInstaller DesktopPluginInstaller::forCurrentUser() {
    return DesktopPluginInstaller(support::homeDirectory(), defaultResources(), defaultBundledHelper());
}

fs::path DesktopPluginInstaller::defaultResources() {
    return platform::Bundle::main().resourcePath("DesktopPlugin");
}

fs::path DesktopPluginInstaller::defaultBundledHelper() {
    return platform::Bundle::main().helperPath("DesktopHook");
}

// kCatalogueEntryPath spells this same folder relative to the home folder, so the two have to
// change together.
fs::path DesktopPluginInstaller::pluginDirectory() const { return m_home / "plugins" / kPluginName; }
fs::path DesktopPluginInstaller::catalogueFile() const { return m_home / ".agents/plugins/marketplace.json"; }
fs::path DesktopPluginInstaller::validationDirectory() const {
    return m_applicationSupport / "DesktopPluginValidation";
}
fs::path DesktopPluginInstaller::controlFile() const { return validationDirectory() / "control.json"; }
fs::path DesktopPluginInstaller::eventsDirectory() const { return validationDirectory() / "events"; }
fs::path DesktopPluginInstaller::backupsDirectory() const { return validationDirectory() / "Backups"; }

// The argument is the folder that holds control.json, not the file. For a folder /d/V the command
// reads "${PLUGIN_ROOT}/scripts/DesktopHook" '/d/V', with PLUGIN_ROOT left unexpanded in the text.
std::string DesktopPluginInstaller::hookCommand() const {
    return kHookProgramPrefix + singleQuoted(controlFile().parent_path().string());
}

// Gives each event one group with one hook, all running the same command. legacyNodeExecutable
// rebuilds this document to recognise an earlier install, so a changed event list, timeout or
// matcher also changes which installed files it accepts.
nlohmann::json DesktopPluginInstaller::hooksDocument(const std::string& command) {
    nlohmann::json document = nlohmann::json::object();
    for (const char* event : kClientEvents) {
        nlohmann::json group = {{"hooks", nlohmann::json::array({{{"type", "command"},
                                                                  {"command", command},
                                                                  {"timeout", kHookTimeoutSeconds}}})}};
        if (std::string_view(event) == "PreToolUse") group["matcher"] = kQuestionMatcher;
        document[event] = nlohmann::json::array({group});
    }
    return document;
}

// Takes the SessionStart command as a candidate, then proves the rest by rebuilding: the whole
// object must equal the document generated from that command. One added event, edited timeout or
// differing command therefore gives nullopt, and a file the user has changed is not taken for the
// legacy form.
std::optional<std::string> DesktopPluginInstaller::legacyNodeExecutable(const nlohmann::json& hooks) const {
    if (!hooks.is_object()) return std::nullopt;
    const auto* command = firstHookCommand(hooks, "SessionStart");
    if (command == nullptr) return std::nullopt;
    const auto& text = command->get_ref<const std::string&>();
    if (hooks != hooksDocument(text)) return std::nullopt;
    const std::string tail = kLegacyScriptPart + singleQuoted(controlFile().parent_path().string());
    // Checking both ends first fixes the shape: an absolute quoted path in front, and the legacy
    // script with this installer's own validation folder behind. Hooks written for another folder
    // fail here.
    if (!text.starts_with("'/") || !text.ends_with(tail)) return std::nullopt;
    const auto path = parseLeadingQuotedPath(text);
    if (!path || !path->ends_with("/node")) return std::nullopt;
    // Quoting the path again must reproduce the full text, which rules out anything between the
    // path and the tail. '/usr/bin/node' --x followed by the tail passes the earlier checks and is
    // stopped here.
    if (singleQuoted(*path) + tail != text) return std::nullopt;
    return path;
}

// The result points into hooks and is valid only while that value lives unchanged. Later groups
// and entries are not used, but one that is not an object still makes the whole lookup fail.
const nlohmann::json* firstHookCommand(const nlohmann::json& hooks, const char* event) {
    const auto groups = hooks.find(event);
    if (groups == hooks.end() || !groups->is_array() || groups->empty()) return nullptr;
    for (const auto& group : *groups) {
        if (!group.is_object()) return nullptr;
    }
    const auto entries = groups->front().find("hooks");
    if (entries == groups->front().end() || !entries->is_array() || entries->empty()) return nullptr;
    for (const auto& entry : *entries) {
        if (!entry.is_object()) return nullptr;
    }
    const auto command = entries->front().find("command");
    if (command == entries->front().end() || !command->is_string()) return nullptr;
    return &*command;
}

// Undoes shell single quoting, where a quote inside the word is written as '\''. For
// '/opt/it'\''s/node' x the first pass appends /opt/it, the escape adds a quote, the second pass
// appends s/node, and the space ends the word: /opt/it's/node. An unclosed quote, or a closing
// quote without a space after it, gives nullopt.
std::optional<std::string> parseLeadingQuotedPath(std::string_view command) {
    if (!command.starts_with("'/")) return std::nullopt;
    // Drops only the opening quote; the slash stays as the first character of the path.
    std::string_view rest = command.substr(1);
    std::string path;
    for (;;) {
        const auto quote = rest.find('\'');
        if (quote == std::string_view::npos) return std::nullopt;
        path.append(rest.substr(0, quote));
        rest.remove_prefix(quote + 1);
        if (rest.starts_with(' ')) return path;
        if (rest.starts_with("\\''")) {
            path.push_back('\'');
            rest.remove_prefix(3);
            continue;
        }
        return std::nullopt;
    }
}

// Returns the helper's bytes, so a caller can compare or copy exactly what was checked. A helper
// that is absent, not a regular file or not executable gets one sentence, an empty one another.
std::string DesktopPluginInstaller::verifyBundledHelper() const {
    struct stat status {};
    if (::stat(m_bundledHelper.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        ::access(m_bundledHelper.c_str(), X_OK) != 0) {
        throw SetupError(kMissingHelper);
    }
    auto bytes = readRegularFile(m_bundledHelper, kHelperByteLimit);
    if (bytes.empty()) throw SetupError(kEmptyHelper);
    return bytes;
}

std::string DesktopPluginInstaller::readRegularFile(const fs::path& path, std::optional<std::uintmax_t> limit) {
    const auto status = statusForReading(path);
    // Without an explicit limit the file name decides: DesktopHook may be a large program, any
    // other file gets the smaller limit.
    const std::uintmax_t bound =
        limit.value_or(path.filename() == "DesktopHook" ? kHelperByteLimit : kFileByteLimit);
    // The bound is exclusive: with 1048576 the largest accepted file has 1048575 bytes. A bound of
    // zero is refused here, so bound - 1 below cannot wrap around.
    if (!S_ISREG(status.st_mode) || static_cast<std::uintmax_t>(status.st_size) >= bound || bound == 0) {
        throw SetupError(kWrongFile);
    }
    // The file may grow or be swapped for a link after the lstat above, so the read enforces both
    // conditions again itself.
    const auto read = support::readFileBounded(path.string(), {.maximumBytes = bound - 1, .refuseSymlink = true});
    if (read) return *read.contents;
    switch (*read.error) {
    case support::BoundedReadError::notFound:
    case support::BoundedReadError::ioError: throwUnreadable(path, read.systemError);
    default: throw SetupError(kWrongFile);
    }
}

// Uses the same exclusive limit as readRegularFile, but reports a wrong kind or size as invalid
// configuration.
nlohmann::json DesktopPluginInstaller::readJSONObject(const fs::path& path) {
    const auto status = statusForReading(path);
    if (!S_ISREG(status.st_mode) || static_cast<std::uintmax_t>(status.st_size) >= kFileByteLimit) {
        throw SetupError(kInvalidJson);
    }
    const auto read = support::readFileBounded(path.string(), {.maximumBytes = kFileByteLimit - 1, .refuseSymlink = true});
    if (!read) {
        if (*read.error == support::BoundedReadError::notFound || *read.error == support::BoundedReadError::ioError)
            throwUnreadable(path, read.systemError);
        throw SetupError(kInvalidJson);
    }
    // Nested deeper than any catalogue or manifest is: refused before anything recurses over it.
    if (isNestedTooDeeply(*read.contents)) throw SetupError(kInvalidJson);
    auto parsed = parseUsersJson(path, *read.contents);
    // Valid JSON that is an array or a plain value is refused too, so callers can look up keys in
    // the result without checking its type.
    if (!parsed.is_object()) throw SetupError(kInvalidJson);
    return parsed;
}

// Walks from the outermost component inwards, because mkdir creates one level at a time.
void createPrivateDirectories(const fs::path& path) {
    fs::path partial;
    for (const auto& component : path) {
        partial /= component;
        if (partial.empty() || partial == partial.root_path()) continue;
        // The umask can narrow the mode given to mkdir, so chmod sets exactly 0700, and only on a
        // folder created just now. EEXIST leaves an existing folder's mode alone.
        if (::mkdir(partial.c_str(), 0700) == 0) {
            ::chmod(partial.c_str(), 0700);
        } else if (errno != EEXIST) {
            throwUnwritable(partial, errno);
        }
    }
    // EEXIST is also what mkdir reports for a plain file, so the final path is checked to be a
    // folder. stat follows links, so a link to a folder is accepted.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) throwUnwritable(path, errno);
    if (!S_ISDIR(status.st_mode)) throwUnwritable(path, ENOTDIR);
}

void DesktopPluginInstaller::writeJSONObject(const nlohmann::json& object, const fs::path& path,
                                             const std::optional<std::string>& original) {
    createPrivateDirectories(path.parent_path());
    mode_t mode = 0600;
    // Without this the replacement would reset the user's chosen permissions to 0600. A link or
    // other special item does not pass its mode on.
    if (const auto existing = linkStatus(path); existing && S_ISREG(existing->st_mode)) {
        mode = existing->st_mode & 07777;
    }
    // With the original text only the changed parts are edited, which preserves the user's own
    // layout; without it the whole document is printed anew.
    const std::string text = original ? editedJsonText(*original, object) : object.dump(2);
    // A file grown past what is read back could never be disconnected again.
    if (text.size() >= kFileByteLimit) throwUnwritable(path, EFBIG);
    // Replacing a file that has several hard links would leave its other names on the old content,
    // so that is refused whenever a user's existing text is being edited.
    const auto result = support::writeFileAtomically(
        path.string(), text,
        {.mode = mode, .refuseHardLinkedTarget = original.has_value(), .keepOwner = original.has_value()});
    if (!result) throwUnwritable(path, result.error);
}

// Separates "not there" (nullopt) from "there but empty" (an empty string). The kind is checked
// before readRegularFile so that a folder or link, even a dangling one, gets the sentence about
// non-regular files.
std::optional<std::string> DesktopPluginInstaller::readExistingRegularFile(const fs::path& path) {
    try {
        const auto status = statusForReading(path);
        if (!S_ISREG(status.st_mode)) throw SetupError(kNotRegular);
        return readRegularFile(path);
    } catch (const fs::filesystem_error& error) {
        if (isAbsentError(error)) return std::nullopt;
        throw;
    }
}

unsigned DesktopPluginInstaller::filePermissions(const fs::path& path) {
    return static_cast<unsigned>(requireLinkStatus(path).st_mode & 07777);
}

void refuseSymbolicLink(const fs::path& location, const std::string& message) {
    const auto status = linkStatus(location);
    if (status && S_ISLNK(status->st_mode)) throw DesktopPluginInstaller::SetupError(message);
}

// lstat declines to follow only the last component of a path, so a linked "plugins" folder would
// go unnoticed when looking at the plugin folder below it. Hence each level is examined by itself.
// The home folder may be a link.
void DesktopPluginInstaller::checkNoSymbolicLinks() const {
    const auto plugin = pluginDirectory();
    for (const auto& location : {m_home / "plugins", plugin, plugin / "scripts", plugin / ".codex-plugin",
                                 plugin / "hooks", m_home / ".agents", m_home / ".agents/plugins"}) {
        refuseSymbolicLink(location, kLinkedPluginLocation);
    }
}

void DesktopPluginInstaller::checkIconDirectory() const {
    const auto assets = pluginDirectory() / "assets";
    struct stat status {};
    if (::lstat(assets.c_str(), &status) != 0) {
        // No assets folder, or no folder above it, means there is nothing to refuse.
        if (errno == ENOENT || errno == ENOTDIR) return;
        throwUnreadable(assets, errno);
    }
    // lstat reports a link as a link, so a link to a proper folder is refused here as well.
    if (!S_ISDIR(status.st_mode)) throw SetupError(kIconFolderKind);
}

// With home /home/a and application support /home/a/.local/share/V the result is .local,
// .local/share, V, DesktopPluginValidation and Backups, outermost first. The home folder itself is
// left out.
std::vector<fs::path> DesktopPluginInstaller::backupLinkLocations() const {
    // The folders from the first one inside the home folder down to "Backups": on macOS
    // "Library" … "Backups", here the XDG data folder's own chain.
    std::vector<fs::path> chain;
    for (fs::path folder = backupsDirectory(); !folder.empty(); folder = folder.parent_path()) {
        const auto relative = folder.lexically_relative(m_home);
        // The relative path is "." at the home folder, starts with ".." outside it, and is empty
        // when one path is absolute and the other is not. Each case ends the walk.
        if (relative.empty() || relative == "." || *relative.begin() == "..") break;
        chain.insert(chain.begin(), folder);
        if (folder == folder.parent_path()) break;
    }
    // The support folder lies outside the home folder, so there is no natural upper end; only the
    // three folders this installer names are listed.
    if (chain.empty()) {
        for (const auto& folder : {m_applicationSupport, validationDirectory(), backupsDirectory()}) chain.push_back(folder);
    }
    return chain;
}

// Unlike writeJSONObject this creates no parent folders, sets no size limit and does not ask for
// hard-linked targets to be refused. A caller has to settle those points beforehand.
void DesktopPluginInstaller::writeFileAtomically(const std::string& bytes, const fs::path& to) {
    mode_t mode = 0600;
    if (const auto existing = linkStatus(to); existing && S_ISREG(existing->st_mode)) mode = existing->st_mode & 07777;
    const auto result = support::writeFileAtomically(to.string(), bytes, {.mode = mode});
    if (!result) throwUnwritable(to, result.error);
}

// link fails with EEXIST when the name is taken, so this can add a file but cannot replace one.
void DesktopPluginInstaller::linkFile(const fs::path& existing, const fs::path& link) {
    if (::link(existing.c_str(), link.c_str()) != 0) throwUnwritable(link, errno);
}

// remove_all deletes a symbolic link itself and leaves its target alone.
void removeQuietly(const fs::path& location) {
    std::error_code ignored;
    fs::remove_all(location, ignored);
}

bool isSameNameEntry(const nlohmann::json& entry) {
    if (!entry.is_object()) return false;
    const auto name = entry.find("name");
    return name != entry.end() && name->is_string() && *name == DesktopPluginInstaller::kPluginName;
}

// The name alone is not enough: an entry with our name but another source kind, or a path spelled
// differently, belongs to someone else and yields false.
bool isOwnCatalogueEntry(const nlohmann::json& entry) {
    if (!isSameNameEntry(entry)) return false;
    const auto source = entry.find("source");
    if (source == entry.end() || !source->is_object()) return false;
    const auto kind = source->find("source");
    const auto path = source->find("path");
    return kind != source->end() && kind->is_string() && *kind == "local" && path != source->end() &&
           path->is_string() && *path == DesktopPluginInstaller::kCatalogueEntryPath;
}

namespace {

// One or more ASCII letters, digits, "_" and "-". Checked character by character: the name is the
// user's text, of any length, and a regular-expression matcher recurses once per character.
bool isCatalogueName(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace

// An empty plugin list is acceptable. One entry that is not an object rejects the whole catalogue.
bool isAcceptableCatalogue(const nlohmann::json& catalogue) {
    if (!catalogue.is_object()) return false;
    const auto name = catalogue.find("name");
    if (name == catalogue.end() || !name->is_string() || !isCatalogueName(name->get_ref<const std::string&>())) return false;
    const auto plugins = catalogue.find("plugins");
    if (plugins == catalogue.end() || !plugins->is_array()) return false;
    for (const auto& entry : *plugins) {
        if (!entry.is_object()) return false;
    }
    return true;
}

}  // namespace quorvin::connections

namespace quorvin::connections {

// Either leaves a complete, synced file or removes what it began. Unlinking on failure cannot hit
// an earlier file, because O_EXCL guarantees that this call created the one at the path.
void writeNewFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
    // An injected fault is raised before the file is created, so there is nothing to clean up.
    if (const int error = support::injectedFileFault(support::FileOperation::write, path.string()))
        throwUnwritable(path, error);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (file < 0) throwUnwritable(path, errno);
    std::string_view rest = bytes;
    // write may accept only part of the data, so the loop goes on with the remainder. Empty input
    // skips it and produces an empty file.
    while (!rest.empty()) {
        const ssize_t n = ::write(file, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        // A result of zero makes no progress and sets no errno; it is treated as EIO, since
        // retrying could loop forever.
        if (n <= 0) {
            // Saved first because close and unlink may overwrite errno.
            const int error = n < 0 ? errno : EIO;
            ::close(file);
            ::unlink(path.c_str());
            throwUnwritable(path, error);
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // open applies the umask to the mode, so fchmod sets the exact bits. If fchmod fails, fsync is
    // not run, and errno still belongs to the call that failed.
    const bool synced = ::fchmod(file, mode) == 0 && ::fsync(file) == 0;
    const int error = errno;
    ::close(file);
    if (!synced) {
        ::unlink(path.c_str());
        throwUnwritable(path, error);
    }
}

}  // namespace quorvin::connections
