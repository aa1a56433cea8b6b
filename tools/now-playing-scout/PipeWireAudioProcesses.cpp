/*
 * Keeps a local picture of the daemon's output streams and their clients, and folds such a picture
 * into one record per process. A read connects first if needed, then runs the loop for one or two
 * sync round trips; during these the registry, node and client callbacks fill the maps, which
 * nodes() finally joins into a list. Callbacks and reads share the maps and flags without a lock,
 * because the callbacks run inside pw_loop_iterate on the reading thread. The grouping into
 * process records works on any list of nodes and needs no connection.
 */
#include "tools/now-playing-scout/PipeWireAudioProcesses.h"

#include "app/support/ApplicationIdentity.h"
#include "app/support/ProcessStartTime.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <pipewire/pipewire.h>

namespace quorvin::scout {
namespace {

// Budget for a whole read, shared by its round trips rather than granted to each. It stays below
// the 3-second run alarm, so a daemon that stops answering normally leads to nullopt and not to a
// process ended without output.
constexpr auto kGraphDeadline = std::chrono::milliseconds(1'200);
constexpr std::string_view kOutputStreamClass = "Stream/Output/Audio";

// The whole text must be one positive decimal number that fits pid_t: "4242" gives 4242, while
// "42x", "0", "-3" and an empty text give nullopt.
std::optional<pid_t> processIdProperty(const spa_dict* properties) {
    if (properties == nullptr) return std::nullopt;
    const char* text = spa_dict_lookup(properties, PW_KEY_APP_PROCESS_ID);
    if (text == nullptr) return std::nullopt;
    pid_t pid = 0;
    const auto length = std::strlen(text);
    const auto [end, error] = std::from_chars(text, text + length, pid);
    if (error != std::errc() || end != text + length || pid <= 0) return std::nullopt;
    return pid;
}

// Same strict parsing as for process ids, except that 0 is a valid result here; a caller for whom
// 0 means nothing has to check for it.
std::optional<std::uint32_t> unsignedProperty(const spa_dict* properties, const char* key) {
    const char* text = properties ? spa_dict_lookup(properties, key) : nullptr;
    if (text == nullptr) return std::nullopt;
    std::uint32_t value = 0;
    const auto length = std::strlen(text);
    const auto [end, error] = std::from_chars(text, text + length, value);
    if (error != std::errc() || end != text + length) return std::nullopt;
    return value;
}

}  // namespace

// One connection for the life of the follower: the registry is listed once, the output streams
// and the clients are bound to learn their state and process, and their events keep the tables
// current. Events are dispatched only while a read runs, which is the moment they matter.
class OutputStreamFollower::Graph {
public:
    std::optional<std::vector<OutputStreamNode>> read() {
        if (m_failed) return std::nullopt;
        // Taken before connecting, so time spent in connect() is deducted from what the round
        // trips may wait.
        const auto deadline = std::chrono::steady_clock::now() + kGraphDeadline;
        // A null core means no read has connected yet. A connect that fails halfway is not
        // resumed, since fail() makes every later read return at the top.
        if (m_core == nullptr) {
            if (!connect()) return fail();
            pw_loop_enter(m_loop);
            // First round trip: every global is announced (and bound); second: every bound object
            // has sent its info.
            const bool complete = roundTrip(deadline) && roundTrip(deadline);
            pw_loop_leave(m_loop);
            if (!complete || m_failed) return fail();
        } else {
            // One round trip: every change the daemon made before this request has arrived. An
            // object bound meanwhile sends its info one round trip later.
            pw_loop_enter(m_loop);
            // Cleared before the trip because onGlobal sets it while the loop runs. With no new
            // object one trip is enough; after a new stream the second trip is needed, or the
            // stream would be listed with running still false and perhaps without its process.
            m_bound = false;
            bool complete = roundTrip(deadline);
            if (complete && m_bound) complete = roundTrip(deadline);
            pw_loop_leave(m_loop);
            if (!complete || m_failed) return fail();
        }
        return nodes();
    }

private:
    // A daemon that went away or stopped answering is not asked again: the caller starts anew.
    std::nullopt_t fail() {
        m_failed = true;
        return std::nullopt;
    }

    // Each step needs the object made before it. On failure the objects already made stay in their
    // members for ~Graph to release. Both listeners are attached before the loop first runs, so no
    // announcement can be dispatched without a handler.
    bool connect() {
        // Initialised once per process; a served request reads the graph again and again.
        static const bool initialised = [] {
            pw_init(nullptr, nullptr);
            // The program's only output is its JSON line; the library stays silent.
            pw_log_set_level(SPA_LOG_LEVEL_NONE);
            return true;
        }();
        (void)initialised;
        m_loop = pw_loop_new(nullptr);
        if (m_loop == nullptr) return false;
        m_context = pw_context_new(m_loop, nullptr, 0);
        if (m_context == nullptr) return false;
        m_core = pw_context_connect(m_context, nullptr, 0);
        if (m_core == nullptr) return false;
        // The listeners keep this address as their callback data, so a Graph must not move while
        // connected; the follower holds it through a unique_ptr.
        pw_core_add_listener(m_core, &m_coreListener, &kCoreEvents, this);
        m_registry = pw_core_get_registry(m_core, PW_VERSION_REGISTRY, 0);
        if (m_registry == nullptr) return false;
        pw_registry_add_listener(m_registry, &m_registryListener, &kRegistryEvents, this);
        return true;
    }

    // Joins streams to processes at the end of a read, when both tables are filled, so it does not
    // matter whether a stream or its client was announced first. The node's own process wins over
    // the client's. For example, node 40 without a pid but with client 33, where m_clients[33] is
    // 900, gives {40, 900, running}. A stream whose process stays unknown is still listed, with
    // pid 0. The map makes the order ascending by node id.
    std::vector<OutputStreamNode> nodes() const {
        std::vector<OutputStreamNode> nodes;
        for (const auto& [id, node] : m_nodes) {
            pid_t pid = node.pid.value_or(0);
            if (pid == 0 && node.clientId) {
                const auto client = m_clients.find(*node.clientId);
                if (client != m_clients.end()) pid = client->second.value_or(0);
            }
            nodes.push_back({id, pid, node.running});
        }
        return nodes;
    }

public:
    // Releases in reverse order of creation: bound proxies and the registry need the core, the
    // core needs the context, and the context needs the loop. The null checks let this also clean
    // up after a connect() that stopped halfway or was never called.
    ~Graph() {
        for (auto& [id, node] : m_nodes) destroyProxy(node.proxy, node.listener);
        for (auto& [id, client] : m_clientProxies) destroyProxy(client.proxy, client.listener);
        if (m_registry != nullptr) {
            spa_hook_remove(&m_registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(m_registry));
        }
        if (m_core != nullptr) {
            spa_hook_remove(&m_coreListener);
            pw_core_disconnect(m_core);
        }
        if (m_context != nullptr) pw_context_destroy(m_context);
        if (m_loop != nullptr) pw_loop_destroy(m_loop);
    }

private:
    // The library keeps pointers to the listener and to the Node itself as callback data. This
    // works because std::map never moves its elements; a container that relocates them would leave
    // those pointers dangling.
    struct Node {
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
        std::optional<pid_t> pid;
        std::optional<std::uint32_t> clientId;
        bool running = false;
        Graph* reader = nullptr;
        std::uint32_t id = 0;
    };
    // Held only for clients announced without a process id. The back pointer and id let
    // onClientInfo store what it learns in m_clients, where nodes() looks. Its address must stay
    // fixed for the same reason as a Node's.
    struct Client {
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
        Graph* reader = nullptr;
        std::uint32_t id = 0;
    };

    // The hook is unlinked first because it lives in the map entry that callers erase or destroy
    // next. A null proxy means the bind failed and no listener was added, so there is no hook to
    // remove.
    static void destroyProxy(pw_proxy*& proxy, spa_hook& listener) {
        if (proxy == nullptr) return;
        spa_hook_remove(&listener);
        pw_proxy_destroy(proxy);
        proxy = nullptr;
    }

    // Sends a sync and runs the loop until its done event arrives; the daemon answers requests in
    // order, so by then the events caused by earlier requests have been dispatched. Clearing
    // m_done after sending is fine, since events are only dispatched by the iterations below.
    bool roundTrip(std::chrono::steady_clock::time_point deadline) {
        m_pendingSequence = pw_core_sync(m_core, PW_ID_CORE, 0);
        m_done = false;
        while (!m_done && !m_failed) {
            // Recomputed on each pass, because an iteration may return early for other events. If
            // the first trip took 300 ms, the second has at most 900 ms left. Less than one
            // millisecond rounds down to 0 and ends the wait, so a negative timeout, which would
            // wait without limit, never reaches the loop.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (pw_loop_iterate(m_loop, static_cast<int>(left.count())) < 0) return false;
        }
        return m_done && !m_failed;
    }

    static void onCoreDone(void* data, std::uint32_t id, int sequence) {
        auto* self = static_cast<Graph*>(data);
        if (id == PW_ID_CORE && sequence == self->m_pendingSequence) self->m_done = true;
    }
    static void onCoreError(void* data, std::uint32_t id, int, int result, const char*) {
        // Only a broken connection ends the follower. An error about an object that went away
        // before we bound it (a short-lived client, a stream that just ended) only loses that
        // object, also when the daemon reports it on the core.
        if (id == PW_ID_CORE && result == -EPIPE) static_cast<Graph*>(data)->m_failed = true;
    }

    // Runs within a round trip for each announced global and keeps only output streams and
    // clients. The bind requests made here go out after the current sync, which is why their info
    // needs one more trip.
    static void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                         const spa_dict* properties) {
        auto* self = static_cast<Graph*>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            const char* mediaClass = properties ? spa_dict_lookup(properties, PW_KEY_MEDIA_CLASS) : nullptr;
            if (mediaClass == nullptr || kOutputStreamClass != mediaClass) return;
            auto& node = self->m_nodes[id];
            node.reader = self;
            node.id = id;
            node.pid = processIdProperty(properties);
            node.clientId = unsignedProperty(properties, PW_KEY_CLIENT_ID);
            node.proxy = static_cast<pw_proxy*>(pw_registry_bind(self->m_registry, id, type, PW_VERSION_NODE, 0));
            self->m_bound = true;
            if (node.proxy != nullptr)
                pw_proxy_add_object_listener(node.proxy, &node.listener, &kNodeEvents, &node);
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
            // The entry is stored even without a process id, as a client that is known but not yet
            // resolved. Only such a client is bound, in the hope that its full info says more.
            self->m_clients[id] = processIdProperty(properties);
            if (self->m_clients[id]) return;
            auto& client = self->m_clientProxies[id];
            client.reader = self;
            client.id = id;
            client.proxy = static_cast<pw_proxy*>(pw_registry_bind(self->m_registry, id, type, PW_VERSION_CLIENT, 0));
            self->m_bound = true;
            if (client.proxy != nullptr)
                pw_proxy_add_object_listener(client.proxy, &client.listener, &kClientEvents, &client);
        }
    }
    // Called for globals of every type; an id that was not tracked is in none of the maps and
    // changes nothing.
    static void onGlobalRemove(void* data, std::uint32_t id) {
        auto* self = static_cast<Graph*>(data);
        if (const auto node = self->m_nodes.find(id); node != self->m_nodes.end()) {
            destroyProxy(node->second.proxy, node->second.listener);
            self->m_nodes.erase(node);
        }
        // Ids are reused: a client that left must not lend its process to a later one.
        if (const auto client = self->m_clientProxies.find(id); client != self->m_clientProxies.end()) {
            destroyProxy(client->second.proxy, client->second.listener);
            self->m_clientProxies.erase(client);
        }
        self->m_clients.erase(id);
    }

    // Only the running state counts as output; idle and suspended streams do not. A property
    // absent from this info leaves the value from the announcement or an earlier info in place.
    static void onNodeInfo(void* data, const pw_node_info* info) {
        auto* node = static_cast<Node*>(data);
        node->running = info->state == PW_NODE_STATE_RUNNING;
        if (const auto pid = processIdProperty(info->props)) node->pid = pid;
        if (const auto clientId = unsignedProperty(info->props, PW_KEY_CLIENT_ID)) node->clientId = clientId;
    }
    static void onClientInfo(void* data, const pw_client_info* info) {
        auto* client = static_cast<Client*>(data);
        auto pid = processIdProperty(info->props);
        if (!pid && info->props != nullptr) {
            // Fall back to the credentials the daemon took from the socket.
            if (const auto secure = unsignedProperty(info->props, PW_KEY_SEC_PID); secure && *secure > 0)
                pid = static_cast<pid_t>(*secure);
        }
        if (pid) client->reader->m_clients[client->id] = pid;
    }

    // The listener keeps a pointer to this table, so it must outlive the connection; static
    // storage ensures that. Callbacks left null are skipped by the library. The same holds for the
    // three tables below.
    static constexpr pw_core_events kCoreEvents = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.done = onCoreDone;
        events.error = onCoreError;
        return events;
    }();
    static constexpr pw_registry_events kRegistryEvents = [] {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = onGlobal;
        events.global_remove = onGlobalRemove;
        return events;
    }();
    static constexpr pw_node_events kNodeEvents = [] {
        pw_node_events events{};
        events.version = PW_VERSION_NODE_EVENTS;
        events.info = onNodeInfo;
        return events;
    }();
    static constexpr pw_client_events kClientEvents = [] {
        pw_client_events events{};
        events.version = PW_VERSION_CLIENT_EVENTS;
        events.info = onClientInfo;
        return events;
    }();

    pw_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_registry* m_registry = nullptr;
    spa_hook m_coreListener{};
    spa_hook m_registryListener{};
    // Number of the latest sync; onCoreDone ignores a done event that carries another one.
    int m_pendingSequence = 0;
    bool m_done = false;
    // Never reset: set by fail() or by a broken connection, it ends the follower for good.
    bool m_failed = false;
    bool m_bound = false;  // an object was bound during the current round trip
    std::map<std::uint32_t, Node> m_nodes;
    // Keyed by client id; an empty value means the client exists but its process is not known.
    std::map<std::uint32_t, std::optional<pid_t>> m_clients;
    std::map<std::uint32_t, Client> m_clientProxies;
};

// Opens no connection yet; the first read does, so an unreachable daemon shows up there as
// nullopt.
OutputStreamFollower::OutputStreamFollower() : m_graph(std::make_unique<Graph>()) {}
// Defined here because the unique_ptr needs the complete Graph to delete it.
OutputStreamFollower::~OutputStreamFollower() = default;

std::optional<std::vector<OutputStreamNode>> OutputStreamFollower::read() { return m_graph->read(); }

std::vector<AudioProcessRecord> audioProcessesFromNodes(const std::vector<OutputStreamNode>& nodes) {
    std::vector<AudioProcessRecord> records;
    for (const auto& node : nodes) {
        if (node.pid <= 0) continue;
        auto existing = std::find_if(records.begin(), records.end(),
                                     [&node](const AudioProcessRecord& record) { return record.pid == node.pid; });
        if (existing == records.end()) {
            AudioProcessRecord record;
            record.id = node.id;
            record.pid = node.pid;
            record.runningOutput = node.running;
            records.push_back(std::move(record));
        } else if (node.running && !existing->runningOutput) {
            // Only the first running stream replaces the id. Streams 40 (idle), 45 (running) and
            // 50 (running) of process 900 give one record with id 45.
            existing->id = node.id;
            existing->runningOutput = true;
        }
    }
    // Done after the grouping, so that each process is looked up once however many streams it has.
    for (auto& record : records) {
        record.bundleIdentifier = support::applicationIdentity(record.pid);
        record.ownerBundleIdentifier = support::applicationIdentity(support::responsibleProcessId(record.pid));
        record.startTime = support::processStartTimeMicroseconds(record.pid);
    }
    return records;
}

}  // namespace quorvin::scout
