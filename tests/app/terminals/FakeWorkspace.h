#pragma once
// A scripted desktop for terminal-navigation tests: which applications run, which is in front, and
// every activation asked for.
#include "app/terminals/ApplicationWorkspace.h"
#include "app/terminals/AutomationPermissions.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quorvin::testing {

class FakeWorkspace final : public terminals::ApplicationWorkspace {
public:
    std::map<std::string, std::vector<RunningApplication>> running;
    std::optional<std::string> frontmost;
    // Called on every activation; may change `frontmost`.
    std::function<void(pid_t)> onActivate;
    std::vector<pid_t> activations;
    // Applications whose windows activateApplication finds, and every application it was asked for.
    std::set<std::string> applicationsWithWindows;
    std::vector<std::string> applicationActivations;
    int frontmostReads = 0;
    int runningQueries = 0;
    // The managed windows with their processes, the active one, and every window activation asked
    // for (honoured when `honoursWindows`).
    std::map<unsigned long, pid_t> windows;
    std::optional<unsigned long> active;
    bool honoursWindows = true;
    std::vector<unsigned long> windowActivations;

    std::optional<std::string> frontmostApplicationID() override {
        ++frontmostReads;
        return frontmost;
    }
    std::vector<RunningApplication> runningApplications(const std::string& applicationID) override {
        ++runningQueries;
        const auto found = running.find(applicationID);
        return found == running.end() ? std::vector<RunningApplication>{} : found->second;
    }
    bool activate(pid_t processID) override {
        activations.push_back(processID);
        if (onActivate) onActivate(processID);
        return true;
    }
    bool activateApplication(const std::string& applicationID) override {
        applicationActivations.push_back(applicationID);
        return applicationsWithWindows.contains(applicationID);
    }
    std::optional<pid_t> frontmostProcessID() override {
        const auto found = active ? windows.find(*active) : windows.end();
        return found == windows.end() ? std::nullopt : std::optional<pid_t>(found->second);
    }
    std::optional<unsigned long> activeWindow() override { return active; }
    // As the X desktop decides it, without windows nested in others.
    std::optional<TerminalWindow> terminalWindow(const terminals::TerminalWindowCandidates& candidates) override {
        for (const pid_t process : candidates.processes) {
            std::vector<unsigned long> owned;
            for (const auto& [window, owner] : windows)
                if (owner == process) owned.push_back(window);
            if (owned.empty()) continue;
            for (const unsigned long named : candidates.windows)
                if (std::find(owned.begin(), owned.end(), named) != owned.end()) return TerminalWindow{process, named};
            return TerminalWindow{process, owned.size() == 1 ? std::optional<unsigned long>(owned.front()) : std::nullopt};
        }
        return std::nullopt;
    }
    bool activateWindow(unsigned long window) override {
        windowActivations.push_back(window);
        if (honoursWindows && windows.contains(window)) active = window;
        return true;
    }
};

class FakeAutomation final : public terminals::AutomationPermissions {
public:
    std::set<pid_t> allowed;
    std::vector<pid_t> asked;
    bool isAllowed(pid_t processID) override {
        asked.push_back(processID);
        return allowed.contains(processID);
    }
};

}  // namespace quorvin::testing
