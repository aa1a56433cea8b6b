#pragma once
// What the desktop event policy concludes from the journal: working sessions, turns waiting for a
// permission, and the one-line status text of the menu (Chinese source text, translated when shown).
#include <set>
#include <string>

namespace quorvin::activity {

struct DesktopExperimentResult {
    int working = 0;                  // desktop sessions whose latest turn is working
    std::set<std::string> waiting{};  // "<hostPID>:<session>:<turn>" of turns waiting for a permission
    std::string status{};

    friend bool operator==(const DesktopExperimentResult&, const DesktopExperimentResult&) = default;
};

}  // namespace quorvin::activity
