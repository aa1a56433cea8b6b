// Arbitrary bytes as the configuration files of the tools Quorvin connects to: the first byte
// picks Claude Code's settings.json, Cursor's hooks.json or Codex's hooks.json, the rest is the
// file ("@SUPPORT@" stands for Quorvin's support folder, so the earlier release's Codex entries can
// appear). Checked beyond "does not crash", on real files in a private home: connecting and then
// disconnecting gives back the user's file byte for byte, save the white space inside an object or
// array that our entries went into and came out of again (it is written back as "{}" or "[]": once
// filled, nothing remembers how it was spaced while empty); a refused change leaves it untouched; the
// Codex clean-up changes nothing in a file that holds none of the earlier release's entries, and
// leaves none of them in a file it rewrote. A refusal is the installer's own error (or its sentence
// naming a file of the user's it cannot use), never another library's exception that would reach
// the user as "internal error" or end the program; a status check never throws (one that escapes
// here is a finding too).
#include "app/connections/claude-code/ClaudeCodeHookInstaller.h"
#include "app/connections/codex/CodexHookInstaller.h"
#include "app/connections/cursor/EditorEventRelayInstaller.h"
#include "app/language/FailureText.h"
#include "app/support/XdgPaths.h"
#include "fuzz/FuzzFolder.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace fs = std::filesystem;
using quorvin::fuzzing::FuzzFolder;

namespace {

struct Home {
    FuzzFolder folder{"tool-configuration-fuzz"};
    fs::path bundle = folder.path() / "bundle";
    Home() {
        ::setenv("HOME", (folder.path() / "home").c_str(), 1);
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) ::unsetenv(name);
        FuzzFolder::write(bundle / "share/scripts/velmoraine-claude-event.sh", "#!/bin/sh\nexit 0\n");
        FuzzFolder::write(bundle / "share/scripts/velmoraine-cmux-bridge.pl", "#!/usr/bin/perl\n");
        FuzzFolder::write(bundle / "libexec/claude-event-post", "#!/bin/sh\n");
        FuzzFolder::write(bundle / "libexec/EditorEventRelay", "#!/bin/sh\n");
        fs::permissions(bundle / "libexec/claude-event-post", fs::perms(0755));
        fs::permissions(bundle / "libexec/EditorEventRelay", fs::perms(0755));
    }
    fs::path home() const { return folder.path() / "home"; }
};

// Whether the action succeeded; false when it refused with one of our own sentences (an
// installer's error, a UsersFileFault naming the user's file). Any other exception is a finding.
bool succeeds(const std::function<void()>& action) {
    try {
        action();
        return true;
    } catch (const std::exception& error) {
        if (dynamic_cast<const quorvin::language::OwnSentence*>(&error) == nullptr) std::abort();
        return false;
    }
}

std::string replaceAll(std::string text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The text with the white space inside every empty object and array taken out; strings untouched.
std::string withEmptyContainersClosed(const std::string& text) {
    std::string result;
    bool inString = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        result += c;
        if (inString) {
            if (c == '\\' && at + 1 < text.size()) result += text[++at];
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            const auto next = text.find_first_not_of(" \t\r\n", at + 1);
            if (next != std::string::npos && text[next] == (c == '{' ? '}' : ']')) at = next - 1;
        }
    }
    return result;
}

// Connect then disconnect: the user's file comes back as it was, or, refused, was never touched.
void checkRoundTrip(const fs::path& file, const std::string& original, const std::function<void()>& install,
                    const std::function<void()>& remove) {
    FuzzFolder::write(file, original);
    if (!succeeds(install)) {
        if (FuzzFolder::read(file) != original) std::abort();
        return;
    }
    if (!succeeds(remove)) std::abort();
    const std::string after = FuzzFolder::read(file);
    if (after != original && withEmptyContainersClosed(after) != withEmptyContainersClosed(original)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Home home;
    if (size == 0) return 0;
    for (const auto& entry : fs::directory_iterator(home.folder.path())) {
        if (entry.path() != home.bundle) fs::remove_all(entry.path());
    }
    const std::string support = quorvin::support::applicationSupportDirectory();
    const std::string text = replaceAll(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), "@SUPPORT@", support);
    const quorvin::connections::ClaudeCodeHookInstaller::Bundle bundle{home.bundle / "share", home.bundle / "libexec"};
    const std::string token(64, 'a');

    switch (data[0] % 3) {
    case 0: {
        using Claude = quorvin::connections::ClaudeCodeHookInstaller;
        checkRoundTrip(home.home() / ".claude/settings.json", text, [&] { Claude(bundle, token).install(); },
                       [&] { Claude(bundle, token).remove(); });
        break;
    }
    case 1: {
        const quorvin::connections::EditorEventRelayInstaller cursor(
            home.home() / ".cursor/hooks.json", fs::path(support) / "EditorEventRelays", home.bundle / "libexec/EditorEventRelay");
        const auto run = [&](bool enabled) {
            if (const auto error = cursor.setEnabled(enabled, 1000.0)) throw quorvin::language::SentenceError(error->description);
        };
        checkRoundTrip(cursor.configuration(), text, [&] { run(true); }, [&] { run(false); });
        // The start-up check of a connection made earlier (its relay copy in place) over the file
        // as the user left it.
        FuzzFolder::write(cursor.support() / "EditorEventRelay", "#!/bin/sh\n");
        fs::permissions(cursor.support() / "EditorEventRelay", fs::perms(0700));
        FuzzFolder::write(cursor.configuration(), text);
        (void)cursor.isConfigured();
        (void)cursor.unreadableConfiguration();
        break;
    }
    default: {
        const quorvin::connections::CodexHookInstaller codex(home.home(), support);
        FuzzFolder::write(codex.hookFilePath(), text);
        const bool ours = text.find("velmoraine-event.sh") != std::string::npos;
        const bool cleaned = succeeds([&] { codex.removeLegacyHooks(); });
        const std::string after = FuzzFolder::read(codex.hookFilePath());
        if (!ours && after != text) std::abort();
        if (!cleaned && after != text) std::abort();
        if (cleaned && after != text && after.find(codex.legacyCommand()) != std::string::npos) std::abort();
    }
    }
    return 0;
}
