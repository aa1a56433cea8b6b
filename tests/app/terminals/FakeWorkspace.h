#pragma once
// A scripted desktop for terminal-navigation tests: which applications run, which is in front, and
// every activation asked for.
#include "app/terminals/ApplicationWorkspace.h"
#include "app/terminals/AutomationPermissions.h"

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
    // The process of the active window, and the processes that own windows.
    std::optional<pid_t> frontmostProcess;
    std::set<pid_t> processesWithWindows;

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
    std::optional<pid_t> frontmostProcessID() override { return frontmostProcess; }
    std::optional<pid_t> firstProcessWithWindow(const std::vector<pid_t>& processIDs) override {
        for (const pid_t processID : processIDs)
            if (processesWithWindows.contains(processID)) return processID;
        return std::nullopt;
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
