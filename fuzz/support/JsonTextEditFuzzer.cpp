// Feeds arbitrary JSON text to the rewriting of other tools' files with one change chosen by the
// first byte, checking that the text written means exactly the changed document and that a
// document left unchanged is written back byte for byte.
#include "app/connections/common/JsonTextEdit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using Json = nlohmann::json;

// The first container in document order below `value` (itself included).
Json* firstContainer(Json& value, int depth) {
    if (value.is_array() || value.is_object()) {
        if (depth == 0 || value.empty()) return &value;
        for (auto& child : value)
            if (auto* found = firstContainer(child, depth - 1)) return found;
        return &value;
    }
    return nullptr;
}

void change(Json& document, std::uint8_t choice) {
    Json* target = firstContainer(document, choice % 4);
    if (!target) return;
    const Json added = Json{{"quorvin", Json::array({1, "two", Json{{"three", true}}})}};
    switch ((choice / 4) % 4) {
        case 0:
            if (target->is_object()) (*target)["quorvin-added"] = added;
            else target->push_back(added);
            break;
        case 1:
            if (!target->empty()) target->erase(target->begin());
            break;
        case 2:
            if (target->is_object() && !target->empty()) target->begin().value() = added;
            else if (target->is_array() && !target->empty()) (*target)[target->size() - 1] = 7;
            break;
        default:
            target->clear();
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded()) return 0;
    if (quorvin::connections::editedJsonText(text, document) != text) std::abort();
    change(document, data[0]);
    const auto written = quorvin::connections::editedJsonText(text, document);
    const Json reread = Json::parse(written, nullptr, false);
    if (reread.is_discarded() || reread != document) std::abort();
    return 0;
}
