// Feeds arbitrary bytes to the registration framing (whole and split in two pieces) and to every
// reader of app-server messages: nothing may crash, and a decoded registration survives a round
// trip through its JSON.
#include "app/connections/codex/AppServerMessageMetadata.h"
#include "app/connections/codex/AppServerMessages.h"
#include "app/connections/codex/ManagedCodexRegistrationFramer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace as = quorvin::connections::appserver;
using namespace quorvin::connections;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string token(64, 'a');
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::string whole;
    const auto once = ManagedCodexRegistrationFramer::decodeRegistrationLine(bytes, true, whole, token);
    std::string split;
    // Integer division puts the odd byte in the second piece: 5 bytes split into 2 and 3, and a
    // single byte leaves the first piece empty.
    const std::size_t half = size / 2;
    auto twice = ManagedCodexRegistrationFramer::decodeRegistrationLine(bytes.substr(0, half), false, split, token);
    // Both calls share the same string, so what the first piece left there is available to the
    // second. The second piece is fed just when the first gave no registration; either way the
    // result has to equal the one from the whole input, and two empty results count as equal.
    if (!twice) twice = ManagedCodexRegistrationFramer::decodeRegistrationLine(bytes.substr(half), true, split, token);
    if (once != twice) std::abort();
    if (once && registrationFromJson(toJson(*once)) != once) std::abort();

    const auto metadata = AppServerMessageMetadata::fromMessage(bytes);
    if (metadata.byteCount != static_cast<std::int64_t>(size)) std::abort();
    as::isInitializeResult(bytes);
    as::serverErrorDescription(bytes);
    // Passing the message's own id, or 0 when none is read, lets the readers that take an id be
    // tried with a matching one.
    const auto id = as::responseID(bytes).value_or(0);
    // No list at all is acceptable, as is one exactly at the limit.
    if (const auto ids = as::loadedThreadIDs(bytes); ids && ids->size() > as::kMaximumLoadedThreads) std::abort();
    as::eligibleRootThreadID(bytes);
    as::isExcludedThread(bytes);
    as::threadReadResult(bytes, id);
    as::latestTurn(bytes);
    as::backgroundTerminalCount(bytes, id);
    as::threadStatusNotification(bytes);
    as::lifecycleEvent(bytes);
    return 0;
}
