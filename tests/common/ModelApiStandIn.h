#pragma once
// A local stand-in for the model APIs of the agent CLIs, so the real `claude` and `codex` programs
// can run a whole turn offline in a test: an HTTP/1.1 server on a free loopback port that answers
// the Anthropic Messages API ("POST /v1/messages", streamed as server-sent events when the request
// asks for it) and the OpenAI Responses API ("POST /v1/responses", always streamed) with one canned
// text reply. Any other request gets an empty JSON object. Every request is recorded for the test.
// Given a tool call, a streamed Messages turn that offers that tool and does not carry a tool result
// asks for the call instead, so the agent runs a tool (and asks for its permission) before it ends.
//
// Point the CLIs at it with `anthropicEnvironment()` (ANTHROPIC_BASE_URL and a fake key) and
// `codexConfiguration()` (a custom model provider for a temporary CODEX_HOME).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvin::testing {

class ModelApiStandIn {
public:
    struct Request {
        std::string method;
        std::string path;  // with the query
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };

    // A tool call the model asks for, as the Messages API names it.
    struct ToolCall {
        std::string id;  // "toolu_…"
        std::string name;
        nlohmann::json input;
    };

    explicit ModelApiStandIn(std::string reply = "Done.", std::optional<ToolCall> toolCall = std::nullopt)
        : m_reply(std::move(reply)), m_toolCall(std::move(toolCall)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listener < 0) throw std::runtime_error("socket");
        const int yes = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 16) != 0) {
            ::close(m_listener);
            throw std::runtime_error("bind");
        }
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~ModelApiStandIn() {
        m_stopping = true;
        if (m_acceptor.joinable()) m_acceptor.join();
        std::vector<std::thread> connections;
        {
            std::lock_guard lock(m_mutex);
            connections = std::move(m_connections);
        }
        for (auto& connection : connections) {
            if (connection.joinable()) connection.join();
        }
        ::close(m_listener);
    }
    ModelApiStandIn(const ModelApiStandIn&) = delete;
    ModelApiStandIn& operator=(const ModelApiStandIn&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    std::vector<Request> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // How many model turns were answered (Messages and Responses requests).
    int modelReplies() const { return m_modelReplies; }

    // Environment for `claude`: its API at this server, a fake key, no traffic but the model's.
    std::map<std::string, std::string> anthropicEnvironment() const {
        return {{"ANTHROPIC_BASE_URL", baseUrl()},
                {"ANTHROPIC_API_KEY", "sk-ant-test-stand-in"},
                {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
                {"DISABLE_AUTOUPDATER", "1"}};
    }

    // config.toml for a temporary CODEX_HOME: a model provider at this server speaking the
    // Responses API, its key taken from QUORVIN_STAND_IN_KEY, no retries.
    std::string codexConfiguration() const {
        return "model = \"stand-in-model\"\n"
               "model_provider = \"standin\"\n"
               "\n"
               "[model_providers.standin]\n"
               "name = \"Stand-in\"\n"
               "base_url = \"" + baseUrl() + "/v1\"\n"
               "wire_api = \"responses\"\n"
               "env_key = \"QUORVIN_STAND_IN_KEY\"\n"
               "request_max_retries = 0\n"
               "stream_max_retries = 0\n";
    }

private:
    void acceptLoop() {
        while (!m_stopping) {
            pollfd entry{m_listener, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0) continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::lock_guard lock(m_mutex);
            m_connections.emplace_back([this, client] { serve(client); });
        }
    }

    // Reads until `buffer` holds `count` bytes past `from`; false when the peer left or the test ends.
    bool readAtLeast(int client, std::string& buffer, std::size_t count) {
        char chunk[16384];
        while (buffer.size() < count) {
            pollfd entry{client, POLLIN, 0};
            const int ready = ::poll(&entry, 1, 50);
            if (m_stopping) return false;
            if (ready <= 0) continue;
            const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
            if (got <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }

    std::optional<Request> readRequest(int client, std::string& buffer) {
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!readAtLeast(client, buffer, buffer.size() + 1)) return std::nullopt;
        }
        Request request;
        const std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        std::size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        const auto space = first.find(' ');
        request.method = first.substr(0, space);
        request.path = first.substr(space + 1, first.rfind(' ') - space - 1);
        while (lineEnd != std::string::npos) {
            const auto start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            request.headers[name] = value;
        }
        if (const auto length = request.headers.find("content-length"); length != request.headers.end()) {
            const auto bytes = static_cast<std::size_t>(std::stoull(length->second));
            if (!readAtLeast(client, buffer, bytes)) return std::nullopt;
            request.body = buffer.substr(0, bytes);
            buffer.erase(0, bytes);
        } else if (request.headers["transfer-encoding"] == "chunked") {
            for (;;) {
                std::size_t sizeEnd;
                while ((sizeEnd = buffer.find("\r\n")) == std::string::npos) {
                    if (!readAtLeast(client, buffer, buffer.size() + 1)) return std::nullopt;
                }
                const auto size = static_cast<std::size_t>(std::stoull(buffer.substr(0, sizeEnd), nullptr, 16));
                if (!readAtLeast(client, buffer, sizeEnd + 2 + size + 2)) return std::nullopt;
                request.body += buffer.substr(sizeEnd + 2, size);
                buffer.erase(0, sizeEnd + 2 + size + 2);
                if (size == 0) break;
            }
        }
        return request;
    }

    static bool sendAll(int client, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t wrote = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0) return false;
            sent += static_cast<std::size_t>(wrote);
        }
        return true;
    }

    static std::string event(const std::string& name, const nlohmann::json& data) {
        return "event: " + name + "\ndata: " + data.dump() + "\n\n";
    }

    // Whether this Messages request offers the tool call's tool and has no tool result to go on with.
    bool asksForTheToolCall(const nlohmann::json& request) const {
        if (!m_toolCall) return false;
        const auto tools = request.value("tools", nlohmann::json::array());
        const bool offered = tools.is_array() && std::any_of(tools.begin(), tools.end(), [&](const nlohmann::json& tool) {
            return tool.is_object() && tool.value("name", std::string()) == m_toolCall->name;
        });
        const auto messages = request.value("messages", nlohmann::json::array());
        if (!offered || !messages.is_array() || messages.empty()) return false;
        const auto content = messages.back().value("content", nlohmann::json());
        return !(content.is_array() && std::any_of(content.begin(), content.end(), [](const nlohmann::json& block) {
            return block.is_object() && block.value("type", std::string()) == "tool_result";
        }));
    }

    std::string toolCallStream(const std::string& model) const {
        return oneBlockStream(model,
                              {{"type", "tool_use"}, {"id", m_toolCall->id}, {"name", m_toolCall->name},
                               {"input", nlohmann::json::object()}},
                              {{"type", "input_json_delta"}, {"partial_json", m_toolCall->input.dump()}}, "tool_use");
    }

    std::string messagesStream(const std::string& model) const {
        return oneBlockStream(model, {{"type", "text"}, {"text", ""}}, {{"type", "text_delta"}, {"text", m_reply}},
                              "end_turn");
    }

    // A streamed Messages turn of one content block, given whole in one delta.
    static std::string oneBlockStream(const std::string& model, const nlohmann::json& block,
                                      const nlohmann::json& delta, const char* stopReason) {
        std::string body;
        body += event("message_start", {{"type", "message_start"},
                                        {"message", {{"id", "msg_stand_in"}, {"type", "message"}, {"role", "assistant"},
                                                     {"model", model}, {"content", nlohmann::json::array()},
                                                     {"stop_reason", nullptr}, {"stop_sequence", nullptr},
                                                     {"usage", {{"input_tokens", 8}, {"output_tokens", 1}}}}}});
        body += event("content_block_start", {{"type", "content_block_start"}, {"index", 0}, {"content_block", block}});
        body += event("content_block_delta", {{"type", "content_block_delta"}, {"index", 0}, {"delta", delta}});
        body += event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
        body += event("message_delta", {{"type", "message_delta"},
                                        {"delta", {{"stop_reason", stopReason}, {"stop_sequence", nullptr}}},
                                        {"usage", {{"output_tokens", 2}}}});
        body += event("message_stop", {{"type", "message_stop"}});
        return body;
    }

    nlohmann::json message(const std::string& model) const {
        return {{"id", "msg_stand_in"}, {"type", "message"}, {"role", "assistant"}, {"model", model},
                {"content", {{{"type", "text"}, {"text", m_reply}}}}, {"stop_reason", "end_turn"},
                {"stop_sequence", nullptr}, {"usage", {{"input_tokens", 8}, {"output_tokens", 2}}}};
    }

    std::string responsesStream(int turn) const {
        const std::string id = "resp_stand_in_" + std::to_string(turn);
        const std::string item = "msg_stand_in_" + std::to_string(turn);
        const nlohmann::json done = {{"type", "message"}, {"id", item}, {"role", "assistant"}, {"status", "completed"},
                                     {"content", {{{"type", "output_text"}, {"text", m_reply},
                                                   {"annotations", nlohmann::json::array()}}}}};
        std::string body;
        body += event("response.created", {{"type", "response.created"},
                                           {"response", {{"id", id}, {"object", "response"}, {"status", "in_progress"}}}});
        body += event("response.output_item.added",
                      {{"type", "response.output_item.added"}, {"output_index", 0},
                       {"item", {{"type", "message"}, {"id", item}, {"role", "assistant"}, {"status", "in_progress"},
                                 {"content", nlohmann::json::array()}}}});
        body += event("response.output_text.delta", {{"type", "response.output_text.delta"}, {"item_id", item},
                                                     {"output_index", 0}, {"content_index", 0}, {"delta", m_reply}});
        body += event("response.output_item.done", {{"type", "response.output_item.done"}, {"output_index", 0}, {"item", done}});
        body += event("response.completed",
                      {{"type", "response.completed"},
                       {"response", {{"id", id}, {"object", "response"}, {"status", "completed"}, {"output", {done}},
                                     {"usage", {{"input_tokens", 8}, {"input_tokens_details", {{"cached_tokens", 0}}},
                                                {"output_tokens", 2}, {"output_tokens_details", {{"reasoning_tokens", 0}}},
                                                {"total_tokens", 10}}}}}});
        return body;
    }

    void serve(int client) {
        std::string buffer;
        while (!m_stopping) {
            auto request = readRequest(client, buffer);
            if (!request) break;
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(*request);
            }
            const auto json = nlohmann::json::parse(request->body, nullptr, false);
            const std::string path = request->path.substr(0, request->path.find('?'));
            std::string type = "application/json";
            std::string body = "{}";
            if (request->method == "POST" && path.ends_with("/messages") && json.is_object()) {
                const std::string model = json.value("model", std::string("stand-in-model"));
                ++m_modelReplies;
                if (json.value("stream", false)) {
                    type = "text/event-stream";
                    body = asksForTheToolCall(json) ? toolCallStream(model) : messagesStream(model);
                } else {
                    body = message(model).dump();
                }
            } else if (request->method == "POST" && path.ends_with("/responses")) {
                type = "text/event-stream";
                body = responsesStream(++m_modelReplies);
            }
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
            if (!sendAll(client, head + body)) break;
        }
        ::close(client);
    }

    std::string m_reply;
    std::optional<ToolCall> m_toolCall;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_modelReplies{0};
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_connections;
    std::vector<Request> m_requests;
};

}  // namespace quorvin::testing
