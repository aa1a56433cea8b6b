// Feeds arbitrary bytes to the shared HTTP request reader, whole and cut at every length, checking
// what the receivers rely on: a body is exactly the announced bytes, and a request refused as one
// that can never complete stays refused however much more arrives.
#include "app/support/HttpRequestReader.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvin::support;
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    for (const HttpRequestLimits limits : {HttpRequestLimits{256, 128}, HttpRequestLimits{16384, 16384}}) {
        const auto whole = readHttpRequest(received, false, limits);
        if (whole.body) {
            if (whole.refusal || !whole.head) std::abort();
            if (whole.head->bodyStart + whole.body->size() > received.size()) std::abort();
            if (whole.body->size() > limits.largestBodyBytes) std::abort();
        }
        if (!readHttpRequest(received, true, limits).refusal && !whole.body) std::abort();
        for (std::size_t cut = 0; cut < size; ++cut) {
            const auto part = readHttpRequest(received.substr(0, cut), false, limits);
            if (part.refusal && !whole.refusal) std::abort();
            // A complete request followed by more than the limit in the same bytes is refused whole.
            if (part.body && !whole.body && !(whole.refusal && size > limits.largestRequestBytes)) std::abort();
        }
    }
    return 0;
}
