/*
 * Sends one media command by running the helper on a pool thread, because the run blocks until the
 * helper exits or the deadline passes. The coroutine awaits the result, and every kind of failure
 * arrives as plain false.
 */
#include "app/handoff/MediaHelperCommand.h"

#include "app/handoff/HelperRun.h"
#include "app/support/JsonNesting.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>

namespace quorvin::handoff {

bool runMediaHelperCommand(const std::string& helper, const std::string& command, const std::string& owner,
                           double deadlineSeconds) {
    const auto run = runHelperProgram(helper, {command, owner}, kMaximumCommandReplyBytes, deadlineSeconds);
    // completed is also true after an overflow, so overflow needs its own test. An empty exitCode
    // compares unequal to 0 and is refused too.
    if (!run.completed || run.overflow || run.exitCode != 0) return false;
    const auto reply = support::parseBoundedJson<nlohmann::json>(run.output);
    if (!reply.is_object()) return false;
    const auto submitted = reply.find("submitted");
    // The type is checked before get<bool>, which throws on other types; a reply with 1 or "true"
    // counts as not submitted.
    return submitted != reply.end() && submitted->is_boolean() && submitted->get<bool>();
}

namespace {

// The pool run is started from a plain function, outside the coroutine that awaits it.
QFuture<bool> startMediaHelperCommand(std::string command, std::string owner, std::string helper) {
    return runOnPool<bool>([command = std::move(command), owner = std::move(owner), helper = std::move(helper)] {
        return runMediaHelperCommand(helper, command, owner);
    });
}

}  // namespace

QCoro::Task<bool> sendMediaCommand(std::string command, std::string owner, std::string helper) {
    if ((command != "pause" && command != "play") || owner.empty()) co_return false;
    auto future = startMediaHelperCommand(command, owner, helper);
    const bool accepted = co_await future;
    co_return accepted;
}

}  // namespace quorvin::handoff
