/*
 * Supplies a checker that answers false for every bundle path, built on the first call to system()
 * and shared by later callers.
 */
#include "app/terminals/CodeSignatureChecker.h"

namespace quorvin::terminals {

namespace {

class NoCodeSignatures final : public CodeSignatureChecker {
public:
    bool isSignedDesktopClient(const std::string&) override { return false; }
};

}  // namespace

std::shared_ptr<CodeSignatureChecker> CodeSignatureChecker::system() {
    static const auto checker = std::make_shared<NoCodeSignatures>();
    return checker;
}

}  // namespace quorvin::terminals
