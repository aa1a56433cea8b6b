#pragma once
// Compiles and runs one terminal-scripting text (the AppleScript dialect the scripted terminals
// understand) and reports what happened. There is no such scripting host on Linux: the production
// runner reports an execution error for every script, so every focus by script fails cleanly and
// every probe says why.
#include <memory>
#include <optional>
#include <string>

namespace quorvin::terminals {

class ScriptRunner {
public:
    struct Outcome {
        bool compiled = false;
        bool failed = false;                      // execution reported error information
        std::optional<long long> errorNumber;     // entries of the error information, when present
        std::optional<std::string> errorMessage;
        std::optional<std::string> stringValue;   // the result's string value, untrimmed
    };

    virtual ~ScriptRunner() = default;
    // Called off the main thread; may block for as long as the script's own time limit.
    virtual Outcome run(const std::string& source) = 0;

    // The runner of this platform.
    static std::shared_ptr<ScriptRunner> system();
};

}  // namespace quorvin::terminals
