// Feeds arbitrary JSON text to the rewriting of other tools' files with one change chosen by the
// first byte, checking that the text written means exactly the changed document (the user's values
// with ours), that a document left unchanged is written back byte for byte, and that taking our
// addition out again gives back the input's very bytes, as disconnecting must.
#include "app/connections/common/JsonTextEdit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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

// An empty container written with a line break and its line's indentation inside ("{\n}") reads
// the same as one the edit itself laid out ("{}" with an item on a line of its own), so taking the
// item out again writes it "{}". Such text is the one input the removal may write differently.
bool holdsEmptyLinedContainer(std::string_view text) {
    for (std::size_t at = text.find_first_of("[{"); at != std::string_view::npos; at = text.find_first_of("[{", at + 1)) {
        const auto next = text.find_first_not_of(" \t\r\n", at + 1);
        if (next != std::string_view::npos && next > at + 1 && (text[next] == ']' || text[next] == '}') &&
            text.substr(at + 1, next - at - 1).find('\n') != std::string_view::npos)
            return true;
    }
    return false;
}

// Our entry added where connecting adds one: a member of an object or an element at the end of a
// list. False when the document has no container.
bool addOurs(Json& document, std::uint8_t choice) {
    Json* target = firstContainer(document, choice % 4);
    if (!target) return false;
    const Json added = Json{{"quorvin", Json::array({1, "two", Json{{"three", true}}})}};
    if (target->is_object()) {
        if (target->contains("quorvin-added")) return false;
        (*target)["quorvin-added"] = added;
    } else {
        target->push_back(added);
    }
    return true;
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
    if (document.is_discarded() || quorvin::connections::isNestedTooDeeply(text)) return 0;
    if (quorvin::connections::editedJsonText(text, document) != text) std::abort();

    Json connected = document;
    if (addOurs(connected, data[0])) {
        const auto withOurs = quorvin::connections::editedJsonText(text, connected);
        const Json reread = Json::parse(withOurs, nullptr, false);
        if (reread.is_discarded() || reread != connected) std::abort();
        if (quorvin::connections::editedJsonText(withOurs, document) != text && !holdsEmptyLinedContainer(text))
            std::abort();
    }

    change(document, data[0]);
    const auto written = quorvin::connections::editedJsonText(text, document);
    const Json reread = Json::parse(written, nullptr, false);
    if (reread.is_discarded() || reread != document) std::abort();
    return 0;
}
