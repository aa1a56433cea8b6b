#include "HookPayload.h"

#include <nlohmann/json.hpp>

#include "app/support/Sha256.h"

namespace quorvin::claude_event_post {
namespace {

using Json = nlohmann::json;

// Keeps string values of the top-level object's wanted keys; everything else only passes through.
class TopLevelStrings final : public nlohmann::json_sax<Json> {
public:
    HookPayload payload;

    bool null() override { return otherValue("n"); }
    bool boolean(bool value) override { return otherValue(value ? "t" : "f"); }
    bool number_integer(number_integer_t value) override { return otherValue("i" + std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return otherValue("i" + std::to_string(value)); }
    bool number_float(number_float_t, const string_t& text) override { return otherValue("d" + text); }
    bool binary(binary_t&) override { return otherValue("b"); }
    bool string(string_t& text) override {
        if (m_depth == 0) return false;
        inputValue(counted('s', text));
        if (m_depth == 1 && m_target != nullptr) *m_target = std::move(text);
        m_target = nullptr;
        return true;
    }
    bool start_object(std::size_t) override {
        if (m_depth == 0 && m_sawRoot) return false;
        m_sawRoot = true;
        openInput("{");
        return nested();
    }
    bool start_array(std::size_t) override {
        if (m_depth == 0) return false;  // the payload must be an object
        openInput("[");
        return nested();
    }
    bool end_object() override { return leave("}"); }
    bool end_array() override { return leave("]"); }
    bool key(string_t& name) override {
        m_target = nullptr;
        if (m_depth != 1) {
            if (m_inputOpenedAt != 0) m_input += counted('k', name);
            return true;
        }
        m_inputNext = name == "tool_input";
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
    bool otherValue(const std::string& token) {
        if (m_depth == 0) return false;
        inputValue(token);
        dropTarget();
        return true;
    }
    bool nested() {
        dropTarget();
        ++m_depth;
        return true;
    }
    bool leave(const char* token) {
        if (m_inputOpenedAt != 0) {
            m_input += token;
            if (m_depth == m_inputOpenedAt) finishInput();
        }
        --m_depth;
        return true;
    }

    // The tool input's form for its digest: one token per JSON event, strings and keys with their
    // length, so no two values share a form.
    static std::string counted(char kind, const std::string& text) {
        return kind + std::to_string(text.size()) + ':' + text;
    }
    void inputValue(const std::string& token) {
        if (m_inputOpenedAt != 0) {
            m_input += token;
        } else if (m_depth == 1 && m_inputNext) {
            m_input = token;
            finishInput();
        }
    }
    void openInput(const char* token) {
        if (m_inputOpenedAt != 0) {
            m_input += token;
        } else if (m_depth == 1 && m_inputNext) {
            m_input = token;
            m_inputOpenedAt = m_depth + 1;
        }
    }
    void finishInput() {
        payload.toolInputDigest = support::sha256Hex(m_input);
        m_input.clear();
        m_inputNext = false;
        m_inputOpenedAt = 0;
    }

    int m_depth = 0;
    bool m_sawRoot = false;
    std::optional<std::string>* m_target = nullptr;
    bool m_inputNext = false;  // the value that follows is the tool input
    int m_inputOpenedAt = 0;   // the depth inside the tool input's object or array; 0 outside it
    std::string m_input;
};

}  // namespace

std::optional<HookPayload> readHookPayload(std::FILE* input) {
    TopLevelStrings reader;
    const bool parsed = Json::sax_parse(input, &reader, nlohmann::json::input_format_t::json, /*strict=*/true);
    if (!parsed || !reader.sawObject()) return std::nullopt;
    return reader.payload;
}

}  // namespace quorvin::claude_event_post
