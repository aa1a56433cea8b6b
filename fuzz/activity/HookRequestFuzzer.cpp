// Feeds arbitrary bytes to the hook-event receiver's request evaluation, as if they had arrived on
// one connection, with and without the peer having finished sending.
#include "app/activity/HookRequest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quorvin::activity::HookRequest;
    static const std::string token(64, 'a');
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    for (const bool finished : {false, true}) {
        const auto outcome = HookRequest::evaluate(received, finished, token);
        // An envelope comes exactly with "200 OK"; a peer that is done always gets a reply.
        if (outcome.envelope.has_value() != (outcome.reply == HookRequest::Status::ok)) std::abort();
        if (finished && !outcome.reply) std::abort();
    }
    HookRequest::header(received, HookRequest::kTerminalHeader);
    return 0;
}
