#pragma once
// Whether an application bundle's code signature meets the Codex desktop client's code requirement
// ("anchor apple generic and identifier "com.openai.codex" and certificate leaf[subject.OU] =
// "2DC432GLL2""). Linux has no such check: the system checker accepts nothing, so a relocated
// desktop client is never trusted.
#include <memory>
#include <string>

namespace quorvin::terminals {

class CodeSignatureChecker {
public:
    static constexpr const char* kDesktopRequirement =
        "anchor apple generic and identifier \"com.openai.codex\" and certificate leaf[subject.OU] = \"2DC432GLL2\"";

    virtual ~CodeSignatureChecker() = default;
    virtual bool isSignedDesktopClient(const std::string& bundlePath) = 0;

    static std::shared_ptr<CodeSignatureChecker> system();
};

}  // namespace quorvin::terminals
