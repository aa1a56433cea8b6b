/*
 * Connects zsh, bash and fish to the managed Codex launcher: each shell gets a snippet that
 * defines a codex function, and zsh and bash also get a line in their startup files that sources
 * it. entry() works out the paths for a shell; install() reads and checks first, then writes
 * launcher, record, snippets and source lines in that order. The JSON record ties the runs
 * together: it holds the entries, the startup files that were created and the text appended to
 * each, and remove() works back from it. Refusals leave as exceptions, except in the two status
 * queries, which answer false.
 */
#include "app/connections/codex/CodexShellConnector.h"

#include "app/connections/common/FileChecks.h"
#include "app/connections/common/MoveItemsAside.h"
#include "app/connections/common/ShellQuote.h"
#include "app/connections/common/ToolConfigurationFile.h"
#include "app/connections/common/UsersFileFault.h"
#include "app/connections/codex/TextLines.h"
#include "app/platform/Bundle.h"
#include "app/support/AtomicFile.h"
#include "app/support/BoundedRead.h"
#include "app/support/JsonNesting.h"
#include "app/support/XdgPaths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

// POSIX leaves this declaration to the program. It has to stand outside the namespace, or it would
// name a different variable and fail to link.
extern char** environ;

namespace quorvin::connections {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using Kind = CodexShellConnector::ConnectorError::Kind;

namespace {

// The snippets run the launcher as a command, and isInstalled() wants it executable.
constexpr mode_t kScriptMode = 0755;
// The record lists paths in the user's home, so other accounts get no access.
constexpr mode_t kRecordMode = 0600;
constexpr mode_t kNewTextFileMode = 0644;  // snippets and startup files the shells read
// 16 × 1,048,576 = 16,777,216 bytes, the limit for every file read here: bundled scripts, record,
// snippets and startup files.
constexpr std::size_t kMaximumTextBytes = 16u << 20;
constexpr std::string_view kFileScheme = "file://";
// Marks a zsh snippet that lacks the managed header line. It stops just inside the opening quote,
// so whatever executable path follows still matches.
constexpr std::string_view kEarlierSnippetPrefix = "export VELMORAINE_ORIGINAL_CODEX='";
// Part of the path under which existing snippets are looked up, so another name here would leave
// those on users' disks unfound.
constexpr const char* kZshSnippetName = ".zshrc_velmoraine";

// Every refusal of the system names the file or folder it concerns, as every connection does.
[[noreturn]] void fail(UsersFileFault::Access access, const fs::path& path, int error) {
    // The generic category fits because callers pass errno values.
    throw UsersFileFault(access, path, std::error_code(error, std::generic_category()));
}

// lstat looks at the link itself, where stat would follow it and report the target. A path that
// does not exist is no link; any other failure throws, since a wrong "no" would change which file
// gets recorded or deleted.
bool isSymbolicLink(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return S_ISLNK(info.st_mode);
    if (errno == ENOENT || errno == ENOTDIR) return false;
    fail(UsersFileFault::Access::examine, path, errno);
}

// Removes the file; one already gone is fine.
void removeFile(const fs::path& path) {
    // fs::remove reports no error for a missing path. On a symbolic link it deletes the link, not
    // its target, so callers choose which of the two they pass.
    std::error_code error;
    fs::remove(path, error);
    if (error) fail(UsersFileFault::Access::write, path, error.value());
}

// A refusal names the file and its cause in the user's words (a file that may not be read, another
// encoding), as every connection does for the user's files.
std::string readBytes(const fs::path& path) {
    // Links are followed because a startup file may be a link into another folder.
    auto result = support::readFileBounded(path, {.maximumBytes = kMaximumTextBytes, .refuseSymlink = false});
    if (!result)
        throw UsersFileFault(UsersFileFault::Access::read, path, std::error_code(result.systemError, std::generic_category()));
    // The move has to be written out: a member of a local object is not moved implicitly on
    // return.
    return std::move(*result.contents);
}

// Startup files and snippets come through here. The record and the bundled scripts use readBytes
// and skip the encoding check.
std::string readUtf8(const fs::path& path) {
    auto text = readBytes(path);
    if (!isValidUtf8(text)) throw UsersFileFault::notUtf8(path, text);
    return text;
}

std::optional<std::string> readUtf8IfPossible(const fs::path& path) {
    try {
        return readUtf8(path);
    } catch (const fs::filesystem_error&) {
        // A file that is missing or cannot be read counts as having no text, which callers take to
        // mean that the source line is absent. Exceptions of other types pass through.
        return std::nullopt;
    }
}

// Serves the files of this connection: launcher, bridge copy, record and snippets. The user's
// startup files go through rewriteText, which keeps their mode.
void writeText(const fs::path& path, std::string_view text, mode_t mode) {
    const auto result = support::writeFileAtomically(path, text, {.mode = mode});
    if (!result) fail(UsersFileFault::Access::write, path, result.error);
}

// A startup file is the user's: it keeps its mode and owner, and one with several hard links is
// refused like every other file of the user's.
void rewriteText(const fs::path& path, std::string_view text) {
    // stat follows links, so the mode is that of the file itself. The mask drops the file type
    // bits, so 0100644 becomes 0644; when stat fails, as for a file not made yet, the default
    // applies.
    struct stat info {};
    const mode_t mode = ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : kNewTextFileMode;
    writeUsersFile(path, text, mode);
}

// Lexically standardised, without a trailing "/" (except for the root).
fs::path standardised(const fs::path& path) {
    // Works on the text alone: the path need not exist and links are not resolved. "/home/a/./b/"
    // becomes "/home/a/b", which lets two spellings of one folder compare equal.
    fs::path normal = path.lexically_normal();
    std::string text = normal.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// "/" stays readable as the separator, while "%", "?", "#" and space are left out and so get
// encoded; pathFromFileURL relies on that when it refuses a bare "?" or "#". The unsigned
// parameter matters because isalnum is undefined for negative values.
bool isUnreservedInFileURL(unsigned char character) {
    if (std::isalnum(character)) return true;
    return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(character)) != std::string_view::npos;
}

std::string fileURLString(const fs::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url(kFileScheme);
    for (const char character : path.string()) {
        // With a signed char, a byte above 0x7F would be negative and its shift would index
        // outside kHex. 0xC3 gives 12 and 3, hence "%C3".
        const auto byte = static_cast<unsigned char>(character);
        if (isUnreservedInFileURL(byte)) {
            url += character;
        } else {
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 0x0F];
        }
    }
    return url;
}

std::optional<fs::path> pathFromFileURL(std::string_view url) {
    if (!url.starts_with(kFileScheme)) return std::nullopt;
    url.remove_prefix(kFileScheme.size());
    if (!url.starts_with('/')) return std::nullopt;
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string path;
    for (std::size_t index = 0; index < url.size(); ++index) {
        const char character = url[index];
        if (character == '?' || character == '#') return std::nullopt;  // a query or fragment is no path
        if (character != '%') {
            path += character;
            continue;
        }
        // Two digits must follow the "%". In "/a%2" the "%" is at index 2 and the size is 4, so 2
        // + 2 >= 4 refuses it before url[4] is read.
        if (index + 2 >= url.size()) return std::nullopt;
        const int high = hexValue(url[index + 1]);
        const int low = hexValue(url[index + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, which is "/". The index then skips the two digits, and the
        // loop's own step moves past the last one.
        path += static_cast<char>(high * 16 + low);
        index += 2;
    }
    // "%00" decodes to a zero byte, at which system calls would end the path and so reach a
    // different file.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return fs::path(path);
}

// One bad item voids the whole list, so a damaged record is not half believed.
std::optional<std::vector<fs::path>> pathsFromJson(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<fs::path> paths;
    for (const auto& item : value) {
        if (!item.is_string()) return std::nullopt;
        auto path = pathFromFileURL(item.get_ref<const std::string&>());
        if (!path) return std::nullopt;
        paths.push_back(std::move(*path));
    }
    return paths;
}

Json pathsToJson(const std::vector<fs::path>& paths) {
    Json array = Json::array();
    for (const auto& path : paths) array.push_back(fileURLString(path));
    return array;
}

// Shell, snippet and startup files are required. The source line may be absent, as it is for fish,
// but one of the wrong type voids the entry.
std::optional<CodexShellConnector::Entry> entryFromJson(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto shell = object.find("shell");
    const auto snippet = object.find("snippet");
    const auto startupFiles = object.find("startupFiles");
    if (shell == object.end() || snippet == object.end() || startupFiles == object.end()) return std::nullopt;
    if (!shell->is_string() || !snippet->is_string()) return std::nullopt;
    CodexShellConnector::Entry entry;
    const auto parsedShell = CodexShellConnector::shellFromRaw(shell->get_ref<const std::string&>());
    auto snippetPath = pathFromFileURL(snippet->get_ref<const std::string&>());
    auto startupPaths = pathsFromJson(*startupFiles);
    if (!parsedShell || !snippetPath || !startupPaths) return std::nullopt;
    entry.shell = *parsedShell;
    entry.snippet = std::move(*snippetPath);
    entry.startupFiles = std::move(*startupPaths);
    if (const auto line = object.find("sourceLine"); line != object.end()) {
        if (!line->is_string()) return std::nullopt;
        entry.sourceLine = line->get<std::string>();
    }
    return entry;
}

}  // namespace

// ---- Values ---------------------------------------------------------------------------------------

std::string_view CodexShellConnector::toRaw(Shell shell) {
    // These words are stored in the record, so changing one makes existing entries unreadable to
    // shellFromRaw.
    switch (shell) {
    case Shell::zsh: return "zsh";
    case Shell::bash: return "bash";
    case Shell::fish: return "fish";
    }
    return "zsh";
}

std::optional<CodexShellConnector::Shell> CodexShellConnector::shellFromRaw(std::string_view raw) {
    // Searching through toRaw keeps both directions on one table of names.
    for (const auto shell : allShells)
        if (toRaw(shell) == raw) return shell;
    return std::nullopt;
}

const char* CodexShellConnector::ConnectorError::what() const noexcept {
    switch (m_kind) {
    case Kind::missingLauncher: return "应用缺少 Codex 连接启动文件。";
    case Kind::missingCmuxBridge: return "应用缺少终端连接文件。";
    case Kind::invalidConfigurationDirectory: return "无法确认终端配置目录，请从终端打开 Quorvin 后重试连接。";
    case Kind::modifiedSnippet: return "Codex 连接配置已被修改，已保留原文件。请先检查配置后重试。";
    }
    return "";
}

// No value means the text is not a valid record, which readInstallation reports as damage. Of the
// top-level keys only "entries" is required; an optional one that is absent stays empty, but one
// that is malformed voids the whole record.
std::optional<CodexShellConnector::Installation> CodexShellConnector::installationFromJson(std::string_view text) {
    const auto document = support::parseBoundedJson<Json>(text);
    if (!document.is_object()) return std::nullopt;
    const auto entries = document.find("entries");
    if (entries == document.end() || !entries->is_array()) return std::nullopt;
    Installation installation;
    for (const auto& item : *entries) {
        auto entry = entryFromJson(item);
        if (!entry) return std::nullopt;
        installation.entries.push_back(std::move(*entry));
    }
    if (const auto fallback = document.find("fallbackExecutable"); fallback != document.end()) {
        if (!fallback->is_string()) return std::nullopt;
        installation.fallbackExecutable = fallback->get<std::string>();
    }
    // Absent and empty differ: none says that nothing was recorded about created files, an empty
    // list says that no file was created.
    if (const auto created = document.find("createdStartupFiles"); created != document.end()) {
        installation.createdStartupFiles = pathsFromJson(*created);
        if (!installation.createdStartupFiles) return std::nullopt;
    }
    if (const auto edits = document.find("sourceLineEdits"); edits != document.end()) {
        if (!edits->is_array()) return std::nullopt;
        // Set before the loop so that an empty array reads back as an empty list and not as
        // "nothing recorded".
        installation.sourceLineEdits.emplace();
        for (const auto& edit : *edits) {
            if (!edit.is_object()) return std::nullopt;
            const auto file = edit.find("startupFile"), line = edit.find("sourceLine"), appended = edit.find("appended");
            if (file == edit.end() || line == edit.end() || appended == edit.end() || !file->is_string() ||
                !line->is_string() || !appended->is_string())
                return std::nullopt;
            auto path = pathFromFileURL(file->get_ref<const std::string&>());
            if (!path) return std::nullopt;
            installation.sourceLineEdits->push_back({std::move(*path), line->get<std::string>(), appended->get<std::string>()});
        }
    }
    return installation;
}

// The JSON library keeps object keys sorted, so equal installations give equal text; install()
// compares two such texts to decide on its second write. Optional parts without a value are left
// out and read back as absent.
std::string CodexShellConnector::installationJson(const Installation& installation) {
    Json entries = Json::array();
    for (const auto& entry : installation.entries) {
        Json object = Json::object();
        object["shell"] = std::string(toRaw(entry.shell));
        object["snippet"] = fileURLString(entry.snippet);
        object["startupFiles"] = pathsToJson(entry.startupFiles);
        if (entry.sourceLine) object["sourceLine"] = *entry.sourceLine;
        entries.push_back(std::move(object));
    }
    Json document = Json::object();
    document["entries"] = std::move(entries);
    if (installation.fallbackExecutable) document["fallbackExecutable"] = *installation.fallbackExecutable;
    if (installation.createdStartupFiles) document["createdStartupFiles"] = pathsToJson(*installation.createdStartupFiles);
    if (installation.sourceLineEdits) {
        Json edits = Json::array();
        for (const auto& edit : *installation.sourceLineEdits)
            edits.push_back({{"startupFile", fileURLString(edit.startupFile)}, {"sourceLine", edit.sourceLine}, {"appended", edit.appended}});
        document["sourceLineEdits"] = std::move(edits);
    }
    return document.dump();
}

// ---- Construction and locations ------------------------------------------------------------------

CodexShellConnector::Environment CodexShellConnector::processEnvironment() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The first "=" splits the entry, so a value may hold more of them: "A=b=c" gives A with
        // the value "b=c".
        const auto equals = text.find('=');
        if (equals != std::string_view::npos)
            environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

CodexShellConnector::CodexShellConnector(const platform::Bundle& bundle)
    : CodexShellConnector(support::homeDirectory(), processEnvironment(),
                          bundle.resourcePath("scripts/velmoraine-codex.sh"),
                          bundle.resourcePath("scripts/velmoraine-cmux-bridge.pl")) {
    // The delegated constructor has set the members by now. Checking here reports an incomplete
    // bundle before any operation starts.
    if (!isReadableFile(bundledLauncherURL)) throw ConnectorError(Kind::missingLauncher);
    if (!bundledCmuxBridgeURL || !isReadableFile(*bundledCmuxBridgeURL)) throw ConnectorError(Kind::missingCmuxBridge);
}

// Takes every location from its caller and checks none of them. Without a bridge, install() writes
// no copy and isInstalled() asks for none. In the last initialiser the inner "environment" is the
// parameter, not the member of the same name.
CodexShellConnector::CodexShellConnector(fs::path home, Environment environment, fs::path bundledLauncher,
                                         std::optional<fs::path> bundledCmuxBridge)
    : homeDirectory(standardised(home)),
      bundledLauncherURL(std::move(bundledLauncher)),
      bundledCmuxBridgeURL(std::move(bundledCmuxBridge)),
      shells(allShells.begin(), allShells.end()),
      environment(std::move(environment)) {}

// XDG_DATA_HOME counts only when absolute, as the XDG rules ask; unset, empty or relative values
// fall back. A home of "/home/a" then gives "/home/a/.local/share/Velmoraine/CodexConnection".
fs::path CodexShellConnector::connectionDirectory(const fs::path& home, const Environment& environment) {
    const auto dataHome = environment.find("XDG_DATA_HOME");
    const fs::path base = dataHome != environment.end() && dataHome->second.starts_with('/')
                              ? fs::path(dataHome->second)
                              : standardised(home) / ".local/share";
    return standardised(base / "Velmoraine" / "CodexConnection");
}

fs::path CodexShellConnector::validatedDirectory(const std::optional<std::string>& value, const fs::path& defaultDirectory) {
    // An empty variable counts as unset.
    if (!value || value->empty()) return defaultDirectory;
    // Relative, or not writable as one line of text inside a quoted source line.
    if (!value->starts_with('/') || !isSingleLineText(*value)) throw ConnectorError(Kind::invalidConfigurationDirectory);
    return fs::path(*value).lexically_normal();
}

// Computes where a shell's files belong now, from the environment captured at construction, and
// writes nothing. install() adds the result to the recorded entries, which may name other places
// from earlier runs.
CodexShellConnector::Entry CodexShellConnector::entry(Shell shell) const {
    auto lookup = [this](const char* name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        return found == environment.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    Entry entry;
    entry.shell = shell;
    switch (shell) {
    case Shell::zsh: {
        const fs::path directory = validatedDirectory(lookup("ZDOTDIR"), homeDirectory);
        entry.snippet = directory / kZshSnippetName;
        // zsh reads .zshenv in every shell and .zshrc in interactive ones, so an interactive shell
        // sources the snippet twice. The snippet's test for an existing codex function makes the
        // second pass do nothing.
        entry.startupFiles = {directory / ".zshenv", directory / ".zshrc"};
        // In the home folder the fixed earlier line is used, so a .zshrc that already holds it is
        // not given a second one. Both sides are standardised because ZDOTDIR may be the home
        // folder with a trailing "/".
        if (standardised(directory) == standardised(homeDirectory)) {
            entry.sourceLine = std::string(kEarlierZshSourceLine);
        } else {
            const auto quoted = shellQuoted(entry.snippet.string());
            // The -f test keeps shells starting without an error when the snippet is gone but the
            // line is still there.
            entry.sourceLine = "[[ -f " + quoted + " ]] && source " + quoted;
        }
        break;
    }
    case Shell::bash: {
        entry.snippet = connectionDirectory() / "bash.sh";
        // This path comes from XDG_DATA_HOME, which validatedDirectory has not seen. A line break
        // in it would split the source line, which is searched for and removed as one line.
        if (!isSingleLineText(entry.snippet.string())) throw ConnectorError(Kind::invalidConfigurationDirectory);
        fs::path login = homeDirectory / ".bash_profile";
        // A bash login shell reads only the first of these that it finds. Creating .bash_profile
        // beside an existing .profile would therefore stop the user's .profile from being read;
        // .bash_profile is chosen only when none of the three exists.
        for (const char* name : {".bash_profile", ".bash_login", ".profile"}) {
            if (existsFollowingLinks(homeDirectory / name)) {
                login = homeDirectory / name;
                break;
            }
        }
        entry.startupFiles = {homeDirectory / ".bashrc", login};
        const auto quoted = shellQuoted(entry.snippet.string());
        // .profile is read by other sh shells too. They stop at the BASH_VERSION test and do not
        // load a snippet written in bash syntax.
        entry.sourceLine = "[ -n \"$BASH_VERSION\" ] && [ -f " + quoted + " ] && . " + quoted;
        break;
    }
    case Shell::fish: {
        const fs::path directory = validatedDirectory(lookup("XDG_CONFIG_HOME"), homeDirectory / ".config");
        // fish loads the files in conf.d by itself, so this entry keeps no source line and no
        // startup files, and the loops over them skip it.
        entry.snippet = directory / "fish/conf.d/velmoraine-codex.fish";
        break;
    }
    }
    return entry;
}

// No record means no installation. A record that exists but cannot be parsed throws instead, so
// install() does not overwrite what it could not understand.
std::optional<CodexShellConnector::Installation> CodexShellConnector::readInstallation() const {
    const fs::path record = installationRecordURL();
    if (!existsFollowingLinks(record)) return std::nullopt;
    auto installation = installationFromJson(readBytes(record));
    if (!installation) throw UsersFileFault::damagedRecord(record);
    return installation;
}

// Adds to the recorded entries a zsh setup in the home folder that no record mentions, recognised
// by its line in .zshrc. This lets install() and remove() handle it like the others.
std::vector<CodexShellConnector::Entry> CodexShellConnector::recordedEntries() const {
    const auto installation = readInstallation();
    std::vector<Entry> entries = installation ? installation->entries : std::vector<Entry>{};
    const auto zshrc = readUtf8IfPossible(homeDirectory / ".zshrc");
    if (!zshrc || !holdsLine(*zshrc, kEarlierZshSourceLine)) return entries;
    const fs::path earlierSnippet = homeDirectory / kZshSnippetName;
    // The record already covers this snippet, so a second entry for it is not needed.
    if (std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.snippet == earlierSnippet; }))
        return entries;
    entries.push_back(Entry{Shell::zsh, earlierSnippet, {homeDirectory / ".zshrc"}, std::string(kEarlierZshSourceLine)});
    return entries;
}

// ---- Texts ----------------------------------------------------------------------------------------

std::string CodexShellConnector::shellQuoted(std::string_view text) { return singleQuoted(text); }

std::string CodexShellConnector::fishQuoted(std::string_view text) {
    std::string quoted = "'";
    for (const char character : text) {
        if (character == '\\') quoted += "\\\\";
        else if (character == '\'') quoted += "\\'";
        else quoted += character;
    }
    quoted += '\'';
    return quoted;
}

// The codex function written here looks up the real executable on each call, tries the fallback if
// that is unusable, and hands the result to the launcher in VELMORAINE_ORIGINAL_CODEX. Without a
// fallback the text holds '', which the second test catches, so the call ends with 127.
std::string CodexShellConnector::snippetText(Shell shell, const std::optional<std::string>& fallbackExecutable) const {
    const std::string launcher = managedLauncherURL().string();
    const std::string fallback = fallbackExecutable.value_or("");
    std::string text;
    auto line = [&text](std::string_view piece) {
        text += piece;
        text += '\n';
    };
    if (shell == Shell::fish) {
        const auto L = fishQuoted(launcher);
        const auto F = fishQuoted(fallback);
        // The -ef test compares the files and not their names, so a link to the launcher is caught
        // too. Without it the launcher could be handed itself as the original. The same condition
        // is written twice: after the lookup and again after the fallback.
        const std::string unusable = "    if test -z \"$velmoraine_codex_original\"; or not test -x \"$velmoraine_codex_original\"; "
                                     "or test \"$velmoraine_codex_original\" -ef " + L;
        // Has to stay the first line: ownsSnippet recognises the file by it, and without it the
        // next install would refuse the snippet as modified.
        line(kManagedHeaderLine);
        line("# conf.d precedes config.fish; later user aliases/functions retain priority.");
        line("if status is-interactive; and not functions --query codex");
        line("  function codex");
        // command --search looks at executables only and so does not return this very function.
        line("    set --local velmoraine_codex_original (command --search codex)");
        line(unusable);
        line("      set velmoraine_codex_original " + F);
        line("    end");
        line(unusable);
        line("      printf '%s\\n' 'Codex was not found. Install Codex, then open a new terminal.' >&2");
        line("      return 127");
        line("    end");
        // env sets the variable for this one command, so nothing stays behind in the user's
        // session.
        line("    /usr/bin/env VELMORAINE_ORIGINAL_CODEX=\"$velmoraine_codex_original\" " + L + " $argv");
        line("  end");
        line("end");
        return text;
    }
    const auto L = shellQuoted(launcher);
    const auto F = shellQuoted(fallback);
    const bool zsh = shell == Shell::zsh;
    // In zsh, $+name[key] is 1 when the key is set and 0 otherwise; in bash, type -t prints the
    // kind of the name. Either test also fails once this snippet has defined codex, which is what
    // makes sourcing it again do nothing.
    const std::string noCodexYet = zsh ? "(( ! $+aliases[codex] && ! $+functions[codex] ))"
                                       : "[[ $(builtin type -t codex) != alias && $(builtin type -t codex) != function ]]";
    // Both forms search PATH alone, so aliases and functions, this one included, are passed over.
    const std::string lookup = zsh ? "builtin whence -p codex" : "builtin type -P codex";
    const std::string unusable = "    if [[ -z \"$velmoraine_codex_original\" || ! -x \"$velmoraine_codex_original\" || "
                                 "\"$velmoraine_codex_original\" -ef " + L + " ]]; then";
    line(kManagedHeaderLine);
    line("# Preserve user aliases/functions. Re-sourcing is intentionally idempotent.");
    // $- contains "i" in interactive shells. Scripts also read .zshenv and must keep running the
    // plain codex.
    line("if [[ $- == *i* ]] && " + noCodexYet + "; then");
    line("  function codex() {");
    line("    local velmoraine_codex_original");
    line("    velmoraine_codex_original=\"$(" + lookup + " 2>/dev/null)\"");
    line(unusable);
    line("      velmoraine_codex_original=" + F);
    line("    fi");
    line(unusable);
    line("      printf '%s\\n' 'Codex was not found. Install Codex, then open a new terminal.' >&2");
    line("      return 127");
    line("    fi");
    // The assignment before the command lasts for that command only, and "$@" passes arguments
    // with spaces on unchanged.
    line("    VELMORAINE_ORIGINAL_CODEX=\"$velmoraine_codex_original\" " + L + " \"$@\"");
    line("  }");
    line("fi");
    return text;
}

// Accepts exactly two lines, each with its line end: the export and a function that calls the
// launcher at its present path. Anything more, or another launcher path, counts as the user's
// text.
bool CodexShellConnector::isEarlierSnippet(std::string_view text, Shell shell) const {
    if (shell != Shell::zsh || !text.starts_with(kEarlierSnippetPrefix)) return false;
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1)
        pieces.push_back(text.substr(start, end - start));
    pieces.push_back(text.substr(start));
    // Two ended lines split into three pieces, the last one empty.
    if (pieces.size() != 3) return false;
    const std::string call = "function codex() { \"" + managedLauncherURL().string() + "\" \"$@\"; }";
    return pieces[1] == call && pieces[2].empty();
}

// Decides whether install() may overwrite a snippet and remove() may delete it. The header alone
// is enough, so changes further down in such a file do not protect it.
bool CodexShellConnector::ownsSnippet(std::string_view text, Shell shell) const {
    return text.starts_with(kManagedHeaderLine) || isEarlierSnippet(text, shell);
}

std::string CodexShellConnector::passThroughLauncherText(const std::optional<std::string>& fallbackExecutable) {
    // POSIX sh, so it runs where zsh is not installed; dash, bash and busybox know `test -ef`.
    const std::string usable = R"([ -n "$original" ] && [ -x "$original" ] && ! [ "$original" -ef "$0" ])";
    std::string text;
    text += "#!/bin/sh\n";
    text += "original=\"${VELMORAINE_ORIGINAL_CODEX:-}\"\n";
    // Candidates are tried in order: the variable set by the snippet, then PATH, then the recorded
    // fallback. Each line keeps the value so far when it is usable and replaces it otherwise; the
    // -ef test against $0 keeps the script from starting itself.
    text += "{ " + usable + "; } || original=\"$(command -v codex 2>/dev/null)\"\n";
    text += "{ " + usable + "; } || original=" + shellQuoted(fallbackExecutable.value_or("")) + "\n";
    text += "if [ -z \"$original\" ] || [ ! -x \"$original\" ] || [ \"$original\" -ef \"$0\" ]; then\n";
    text += "  printf '%s\\n' 'Codex was not found. Open a new terminal after installing Codex.' >&2\n";
    text += "  exit 127\n";
    text += "fi\n";
    // exec replaces this sh, so Codex receives signals directly and its exit status reaches the
    // caller.
    text += "exec \"$original\" \"$@\"\n";
    return text;
}

// ---- Startup files --------------------------------------------------------------------------------

std::string CodexShellConnector::sourceLineAppendix(std::string_view text, std::string_view sourceLine) {
    // Returns exactly the bytes to append, or nothing when the line is already there. For a file
    // with the text "a" that is a line break, the line and a line break; for an empty file it is
    // the line and its end, the content by which install() recognises a file of its own.
    if (holdsLine(text, sourceLine)) return {};
    std::string appendix;
    if (!text.empty() && !text.ends_with('\n')) appendix += '\n';
    const std::string_view lastLine = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
    // A trailing backslash joins the next line to its own. The extra line break gives it an empty
    // line to swallow, so the source line stays a command by itself.
    if (lastLine.ends_with('\\')) appendix += '\n';
    appendix += sourceLine;
    appendix += '\n';
    return appendix;
}

// Reads the file anew and returns what it really appended; empty means that nothing was written.
// Writing goes to the link's target, so the link itself stays.
std::string CodexShellConnector::ensureSourceLine(const std::string& sourceLine, const fs::path& startupFile) {
    const fs::path target = linkTarget(startupFile);
    std::string text = existsFollowingLinks(target) ? readUtf8(target) : std::string();
    const std::string appendix = sourceLineAppendix(text, sourceLine);
    if (appendix.empty()) return appendix;
    createUsersFolders(target.parent_path());
    rewriteText(target, text + appendix);
    return appendix;
}

// Undoes one edit in one of two ways. If the recorded text still ends the file, exactly those
// bytes are cut, including line breaks added before the line: "a" plus a break, the line and a
// break is "a" again. Otherwise the file is searched line by line.
void CodexShellConnector::removeSourceLine(const std::string& sourceLine, const fs::path& startupFile,
                                           const std::optional<std::vector<fs::path>>& createdStartupFiles,
                                           const std::optional<std::string>& appended) {
    if (!existsFollowingLinks(startupFile)) return;
    const fs::path target = linkTarget(startupFile);
    const std::string text = readUtf8(target);
    std::string kept;
    // Every text ends with an empty string, so without the middle test an empty record would cut
    // nothing and leave the line in place.
    if (appended && !appended->empty() && text.ends_with(*appended)) {
        kept = text.substr(0, text.size() - appended->size());
    } else {
        // Edited since: every copy of the line goes with its own line end, the rest stays as it is.
        for (std::size_t start = 0; start < text.size();) {
            const auto end = text.find('\n', start);
            const std::size_t next = end == std::string::npos ? text.size() : end + 1;
            std::string_view piece = std::string_view(text).substr(start, (end == std::string::npos ? text.size() : end) - start);
            // The carriage return is dropped for the comparison only; lines that are kept are
            // copied with their original line ends.
            if (piece.ends_with('\r')) piece.remove_suffix(1);
            if (piece != sourceLine) kept += text.substr(start, next - start);
            start = next;
        }
    }
    // Only a file made, where it was made: a startup file the user has since turned into a link (to
    // a dotfiles folder) is theirs, link and file, and the file just loses our line; the file made
    // through a link that was there already goes, leaving the link as it was found.
    const fs::path made = isSymbolicLink(startupFile) ? target : startupFile;
    const bool created = createdStartupFiles &&
                         std::find(createdStartupFiles->begin(), createdStartupFiles->end(), made) != createdStartupFiles->end();
    // Both are needed: an empty file that the user had before stays, and a created file that has
    // gained other text stays with that text.
    if (kept.empty() && created) {
        removeFile(made);
        return;
    }
    // A file without the line is not written at all.
    if (kept != text) rewriteText(target, kept);
}

// ---- Install, removal, status ---------------------------------------------------------------------

void CodexShellConnector::install(const std::optional<std::string>& preferredExecutable) const {
    // Everything up to the first write only reads, so a refusal leaves the disk as it was.
    const auto installation = readInstallation();
    // Earlier entries stay beside the current ones. If ZDOTDIR has changed since the last run, the
    // old folder is still listed, so a later removal reaches both places.
    std::vector<Entry> entries = recordedEntries();
    for (const auto shell : shells) {
        auto current = entry(shell);
        if (std::find(entries.begin(), entries.end(), current) == entries.end()) entries.push_back(std::move(current));
    }
    // The launcher path is written into every snippet.
    if (!isSingleLineText(connectionDirectory().string())) throw ConnectorError(Kind::invalidConfigurationDirectory);

    const std::vector<std::string> extraDirectories(kInstallSearchDirectories.begin(), kInstallSearchDirectories.end());
    auto fallback = findOriginalExecutable("codex", preferredExecutable, homeDirectory, environment, extraDirectories);
    // When the search finds nothing now, the fallback of the earlier run is used if it still
    // passes validation.
    if (!fallback && installation && installation->fallbackExecutable)
        fallback = validatedExecutable(*installation->fallbackExecutable, homeDirectory, environment);

    // Starts from the recorded list because files made by an earlier run exist by now and would
    // otherwise look like the user's own.
    std::vector<fs::path> created = installation && installation->createdStartupFiles
                                        ? *installation->createdStartupFiles
                                        : std::vector<fs::path>{};
    const auto addCreated = [&](const fs::path& startupFile) {
        if (std::find(created.begin(), created.end(), startupFile) == created.end()) created.push_back(startupFile);
    };
    for (const auto& item : entries) {
        for (const auto& startupFile : item.startupFiles) {
            if (!existsFollowingLinks(startupFile)) {
                // Path and link target may both be listed, because removeSourceLine looks up the
                // target when the path is a link and the path itself when it is not.
                addCreated(startupFile);
                // A link whose file does not exist yet: that file is made where the link points.
                if (isSymbolicLink(startupFile)) addCreated(linkTarget(startupFile));
            }
            // Exactly what creating it writes, and no link: a run of ours made it and its record
            // of that was lost (an earlier build, a lost record, a run stopped before it wrote one).
            else if (item.sourceLine && !isSymbolicLink(startupFile) &&
                     readUtf8(startupFile) == *item.sourceLine + "\n")
                addCreated(startupFile);
        }
    }

    for (const auto& item : entries) {
        // Goes through every entry before the first write, so a single snippet that is not ours
        // stops the whole run. A missing one is simply written later.
        if (!existsFollowingLinks(item.snippet)) continue;
        if (!ownsSnippet(readUtf8(item.snippet), item.shell)) throw ConnectorError(Kind::modifiedSnippet);
        if (isSymbolicLink(item.snippet)) throw ConnectorError(Kind::modifiedSnippet);
    }
    readEveryStartupFile(entries);

    // Our source line names our own snippet, so every copy of it is ours, whoever wrote it. What
    // this run will append is recorded before the first startup file is touched: an interrupted
    // run leaves a record from which removal gives each file back byte for byte. An edit without
    // its text (an earlier build's "the user's line") is no knowledge and is dropped, so removal
    // takes out every copy.
    std::vector<SourceLineEdit> edits;
    if (installation && installation->sourceLineEdits) {
        for (const auto& edit : *installation->sourceLineEdits)
            if (!edit.appended.empty()) edits.push_back(edit);
    }
    const auto recordEdit = [&](const fs::path& startupFile, const std::string& sourceLine, const std::string& appended) {
        if (appended.empty()) return;  // already there: an earlier run's text stays as recorded
        const auto known = std::find_if(edits.begin(), edits.end(), [&](const SourceLineEdit& edit) {
            return edit.startupFile == startupFile && edit.sourceLine == sourceLine;
        });
        // New text was needed, so the line had gone from the file and the old recorded text no
        // longer describes it.
        if (known == edits.end()) edits.push_back({startupFile, sourceLine, appended});
        else known->appended = appended;
    };
    // Works out the edits without making them, so that the first record can already contain them.
    // A startup file that does not exist counts as empty text.
    for (const auto& item : entries) {
        if (!item.sourceLine) continue;
        for (const auto& startupFile : item.startupFiles) {
            const fs::path target = linkTarget(startupFile);
            recordEdit(startupFile, *item.sourceLine,
                       sourceLineAppendix(existsFollowingLinks(target) ? readUtf8(target) : std::string(), *item.sourceLine));
        }
    }

    // Both bundled files are read while the disk is still untouched, so an unreadable one stops
    // the run before any change.
    const std::string launcher = readBytes(bundledLauncherURL);
    const std::optional<std::string> bridge =
        bundledCmuxBridgeURL ? std::optional<std::string>(readBytes(*bundledCmuxBridgeURL)) : std::nullopt;

    const fs::path directory = connectionDirectory();
    // The call returns only success or failure. Clearing errno first keeps an older error from
    // being reported as the cause; if it is still 0 afterwards, EACCES stands in.
    errno = 0;
    if (!support::ensurePrivateDirectory(directory))
        fail(UsersFileFault::Access::write, directory, errno != 0 ? errno : EACCES);
    if (bridge) writeText(cmuxBridgeCopyURL(), *bridge, kScriptMode);
    // The launcher is in place before any snippet or source line, so a shell opened halfway
    // through does not get a codex function that points at nothing.
    writeText(managedLauncherURL(), launcher, kScriptMode);
    const auto record = installationJson(Installation{entries, fallback, created, edits});
    writeText(installationRecordURL(), record, kRecordMode);

    for (const auto& item : entries) {
        createUsersFolders(item.snippet.parent_path());
        writeText(item.snippet, snippetText(item.shell, fallback), kNewTextFileMode);
        if (!item.sourceLine) continue;
        // Another program may have changed a file since it was read: what is really appended counts.
        for (const auto& startupFile : item.startupFiles)
            recordEdit(startupFile, *item.sourceLine, ensureSourceLine(*item.sourceLine, startupFile));
    }
    // Writes again only if the edits really made differ from the planned ones.
    if (const auto final = installationJson(Installation{entries, fallback, created, edits}); final != record)
        writeText(installationRecordURL(), final, kRecordMode);
}

void CodexShellConnector::readEveryStartupFile(const std::vector<Entry>& entries) {
    // One that cannot be read as UTF-8 text (unreadable, a folder, another encoding) refuses the
    // whole operation before the first write, so no shell is left half connected.
    for (const auto& item : entries) {
        for (const auto& startupFile : item.startupFiles) {
            const fs::path target = linkTarget(startupFile);
            // The text is dropped; what counts is that a file which cannot be read throws here.
            // Missing files are skipped.
            if (existsFollowingLinks(target)) readUtf8(target);
        }
    }
}

// Startup files are all read before the first change, and the record goes last. If a step fails,
// the record is still there and a second call can go on: lines, created files and snippets already
// gone are passed over.
void CodexShellConnector::remove() const {
    const auto installation = readInstallation();
    const std::vector<Entry> entries = recordedEntries();
    const std::optional<std::string> fallback = installation ? installation->fallbackExecutable : std::nullopt;
    const std::optional<std::vector<fs::path>> created =
        installation ? installation->createdStartupFiles : std::optional<std::vector<fs::path>>();
    // No value means that nothing is known about the edit, and removeSourceLine then takes out
    // every copy of the line.
    const auto appendedTo = [&](const fs::path& startupFile, const std::string& sourceLine) -> std::optional<std::string> {
        if (!installation || !installation->sourceLineEdits) return std::nullopt;
        for (const auto& edit : *installation->sourceLineEdits)
            if (edit.startupFile == startupFile && edit.sourceLine == sourceLine) return edit.appended;
        return std::nullopt;
    };
    readEveryStartupFile(entries);

    // Shells that are still open keep the codex function and go on calling this path, so the
    // launcher is replaced by a script that runs the original and is not deleted.
    if (existsFollowingLinks(managedLauncherURL())) writeText(managedLauncherURL(), passThroughLauncherText(fallback), kScriptMode);

    for (const auto& item : entries) {
        if (item.sourceLine) {
            for (const auto& startupFile : item.startupFiles)
                removeSourceLine(*item.sourceLine, startupFile, created, appendedTo(startupFile, *item.sourceLine));
        }
        // Two entries may name the same snippet, such as the earlier zsh setup and the current
        // one; the second then finds it gone.
        if (!existsFollowingLinks(item.snippet)) continue;
        if (!ownsSnippet(readUtf8(item.snippet), item.shell)) throw ConnectorError(Kind::modifiedSnippet);
        removeFile(item.snippet);
    }

    moveItemsAside({cmuxBridgeCopyURL()}, connectionDirectory() / "Backups");
    removeFile(installationRecordURL());
}

// True only if every recorded part is still in place: an executable launcher, the bridge copy
// where one is bundled, each snippet, and the source line in each startup file. One line deleted
// by the user is enough for false.
bool CodexShellConnector::isInstalled() const noexcept {
    try {
        if (!isExecutableFile(managedLauncherURL())) return false;
        if (bundledCmuxBridgeURL && !isReadableFile(cmuxBridgeCopyURL())) return false;
        const auto entries = recordedEntries();
        // Without this, an empty list would pass the loop below and count as installed.
        if (entries.empty()) return false;
        for (const auto& item : entries) {
            if (!existsFollowingLinks(item.snippet)) return false;
            for (const auto& startupFile : item.startupFiles) {
                // Startup files without a line to look for cannot be confirmed. fish lists no
                // startup files, so it does not get here.
                if (!item.sourceLine) return false;
                const auto text = readUtf8IfPossible(startupFile);
                if (!text || !holdsLine(*text, *item.sourceLine)) return false;
            }
        }
        return true;
    } catch (...) {
        // A damaged record or a refused file also ends here and reads as not installed.
        return false;
    }
}

// Asks less than isInstalled(): traces of a setup are enough, even a broken one. The record only
// has to exist and is not parsed, so a damaged one counts too.
bool CodexShellConnector::hasExistingInstallation() const noexcept {
    try {
        if (existsFollowingLinks(installationRecordURL())) return true;
        // Without a record, the zsh snippet in the home folder and its line in .zshrc must both be
        // present; either one alone is not taken as an installation.
        if (!existsFollowingLinks(homeDirectory / kZshSnippetName)) return false;
        const auto zshrc = readUtf8IfPossible(homeDirectory / ".zshrc");
        return zshrc && holdsLine(*zshrc, kEarlierZshSourceLine);
    } catch (...) {
        return false;
    }
}

}  // namespace quorvin::connections
