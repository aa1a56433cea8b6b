/*
 * Answers every permission question with no, through one process-wide object that is created on
 * first use and shared by all callers.
 */
#include "app/terminals/AutomationPermissions.h"

namespace quorvin::terminals {

namespace {

class NoAutomationPermissions final : public AutomationPermissions {
public:
    bool isAllowed(pid_t) override { return false; }
};

}  // namespace

std::shared_ptr<AutomationPermissions> AutomationPermissions::system() {
    static const auto permissions = std::make_shared<NoAutomationPermissions>();
    return permissions;
}

}  // namespace quorvin::terminals
