/*
 * Supplies one shared script runner that runs nothing and reports the same execution failure for
 * every script.
 */
#include "app/terminals/ScriptRunner.h"

namespace quorvin::terminals {

namespace {

class UnavailableScriptRunner final : public ScriptRunner {
public:
    Outcome run(const std::string&) override {
        Outcome outcome;
        // Counts as compiled, so the failure reads as one of execution.
        outcome.compiled = true;
        outcome.failed = true;
        outcome.errorMessage = "此系统不支持终端脚本控制";
        return outcome;
    }
};

}  // namespace

std::shared_ptr<ScriptRunner> ScriptRunner::system() {
    static const auto runner = std::make_shared<UnavailableScriptRunner>();
    return runner;
}

}  // namespace quorvin::terminals
