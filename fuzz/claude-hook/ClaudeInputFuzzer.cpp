// Arbitrary bytes as an OTLP logs body and as a hook payload: nothing may crash, and every
// decision found must pass or fail the filter without harm.
#include "app/connections/claude-code/ClaudeDecisionFilter.h"
#include "app/connections/claude-code/ClaudeToolDecision.h"
#include "HookPayload.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    quorvin::connections::ClaudeDecisionFilter filter;
    for (const auto& decision : quorvin::connections::decisions(bytes)) filter.accept(decision, 1'000.0);

    if (size > 0) {
        std::FILE* input = ::fmemopen(const_cast<std::uint8_t*>(data), size, "r");
        if (input != nullptr) {
            (void)quorvin::claude_event_post::readHookPayload(input);
            std::fclose(input);
        }
    }
    return 0;
}
