#pragma once
// Whether this application may already script another one, asked without ever prompting the user.
#include <memory>
#include <sys/types.h>

namespace quorvin::terminals {

class AutomationPermissions {
public:
    virtual ~AutomationPermissions() = default;
    virtual bool isAllowed(pid_t processID) = 0;

    // Linux has no scripting permission to ask for: nothing is ever allowed.
    static std::shared_ptr<AutomationPermissions> system();
};

}  // namespace quorvin::terminals
