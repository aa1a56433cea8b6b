#include "HookPayload.h"

#include <nlohmann/json.hpp>

namespace quorvin::claude_event_post {
namespace {

using Json = nlohmann::json;

// Keeps string values of the top-level object's wanted keys; everything else only passes through.
class TopLevelStrings final : public nlohmann::json_sax<Json> {
public:
    HookPayload payload;

    bool null() override { return otherValue(); }
    bool boolean(bool) override { return otherValue(); }
    bool number_integer(number_integer_t) override { return otherValue(); }
    bool number_unsigned(number_unsigned_t) override { return otherValue(); }
    bool number_float(number_float_t, const string_t&) override { return otherValue(); }
    bool binary(binary_t&) override { return otherValue(); }
    bool string(string_t& text) override {
        if (m_depth == 0) return false;
        if (m_depth == 1 && m_target != nullptr) *m_target = std::move(text);
        m_target = nullptr;
        return true;
    }
    bool start_object(std::size_t) override {
        if (m_depth == 0 && m_sawRoot) return false;
        m_sawRoot = true;
        return nested();
    }
    bool start_array(std::size_t) override {
        if (m_depth == 0) return false;  // the payload must be an object
        return nested();
    }
    bool end_object() override { return leave(); }
    bool end_array() override { return leave(); }
    bool key(string_t& name) override {
        m_target = nullptr;
        if (m_depth != 1) return true;
        if (name == "hook_event_name") m_target = &payload.hookEventName;
        else if (name == "session_id") m_target = &payload.sessionId;
        else if (name == "tool_use_id") m_target = &payload.toolUseId;
        else if (name == "tool_name") m_target = &payload.toolName;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool sawObject() const { return m_sawRoot; }

private:
    // A wanted key whose value is not a string is left unset (also over an earlier same-named one).
    void dropTarget() {
        if (m_depth == 1 && m_target != nullptr) m_target->reset();
        m_target = nullptr;
    }
    bool otherValue() {
        if (m_depth == 0) return false;
        dropTarget();
        return true;
    }
    bool nested() {
        dropTarget();
        ++m_depth;
        return true;
    }
    bool leave() {
        --m_depth;
        return true;
    }

    int m_depth = 0;
    bool m_sawRoot = false;
    std::optional<std::string>* m_target = nullptr;
};

}  // namespace

std::optional<HookPayload> readHookPayload(std::FILE* input) {
    TopLevelStrings reader;
    const bool parsed = Json::sax_parse(input, &reader, nlohmann::json::input_format_t::json, /*strict=*/true);
    if (!parsed || !reader.sawObject()) return std::nullopt;
    return reader.payload;
}

}  // namespace quorvin::claude_event_post
