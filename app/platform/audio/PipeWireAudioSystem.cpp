#include "app/platform/audio/PipeWireAudioSystem.h"

#include "app/platform/audio/LinuxProcessInfo.h"
#include "app/platform/audio/PipeWireConnection.h"
#include "app/platform/audio/PipeWireProfile.h"
#include "app/support/JsonNesting.h"

#include <pipewire/data-loop.h>
#include <pipewire/extensions/metadata.h>
#include <pipewire/extensions/profiler.h>
#include <pipewire/filter.h>
#include <pipewire/impl.h>
#include <pipewire/pipewire.h>
#include <spa/param/latency-utils.h>
#include <spa/utils/result.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace quorvin::platform::audio {
namespace {

using Props = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

constexpr ObjectId kOwnObjectBase = 0x10000000;   // our taps and aggregates
constexpr ObjectId kStreamObjectBase = 0x40000000; // stream objects: base | device << 1 | output
constexpr double kDefaultRate = 48000.0;
constexpr std::uint32_t kDefaultQuantum = 1024;
constexpr const char* kChannels[2] = {"FL", "FR"};

Props toProps(const spa_dict* dict) {
    Props props;
    if (!dict) return props;
    const spa_dict_item* item;
    spa_dict_for_each(item, dict) {
        if (item->key && item->value) props[item->key] = item->value;
    }
    return props;
}

std::optional<std::string> prop(const Props& props, const std::string& key) {
    const auto it = props.find(key);
    if (it == props.end()) return std::nullopt;
    return it->second;
}

std::optional<long long> propNumber(const Props& props, const std::string& key) {
    const auto text = prop(props, key);
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(text->c_str(), &end, 10);
    if (end == text->c_str()) return std::nullopt;
    return value;
}

std::string lowerText(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Everything we create around one output device is scheduled by that device's driver: the graph
// runs nodes of one node.group in one cycle, so a capture and an output that the ring joins never
// drift against each other.
std::string groupFor(const std::string& deviceUID) { return "quorvin-" + deviceUID; }

// Node and port names may not hold spaces or odd characters in every tool; keep them tidy.
std::string nodeNameFrom(const std::string& text) {
    std::string name;
    for (unsigned char c : text) name.push_back(std::isalnum(c) ? char(std::tolower(c)) : '-');
    return name;
}

}  // namespace

StreamFormat stereoFloatFormat(double sampleRate, bool interleaved) {
    StreamFormat format;
    format.sampleRate = sampleRate;
    format.formatId = kFormatLinearPCM;
    format.formatFlags = kFormatFlagIsFloat | kFormatFlagIsPacked | (interleaved ? 0 : kFormatFlagIsNonInterleaved);
    format.bytesPerPacket = interleaved ? 8 : 4;
    format.framesPerPacket = 1;
    format.bytesPerFrame = interleaved ? 8 : 4;
    format.channelsPerFrame = 2;
    format.bitsPerChannel = 32;
    return format;
}

void fillSilence(AudioBufferList* list) noexcept {
    if (!list) return;
    for (std::uint32_t i = 0; i < list->numberBuffers && i < kMaxBuffers; ++i) {
        if (list->buffers[i].data) std::memset(list->buffers[i].data, 0, list->buffers[i].dataByteSize);
    }
}

struct PipeWireAudioSystem::Impl {
    Options options;

    // --- connection (touched with the loop lock held) ---
    PipeWireConnection connection{"quorvin-audio"};
    pw_thread_loop* loop() const noexcept { return connection.loop(); }   // null until the first connection

    struct Global {
        Impl* owner = nullptr;
        std::uint32_t id = 0;
        std::string type;
        Props props;
        pw_proxy* proxy = nullptr;
        spa_hook objectListener{};
        int nodeState = PW_NODE_STATE_IDLE;
        std::optional<int> linkState;  // a link's state once the server has told us
        // A sink's latency as its node reports it (its Latency param), per direction; the input
        // direction is the way from the sink to the hardware.
        std::optional<spa_latency_info> latency[2];
        // metadata objects keep their values: (subject, key) → (type, value)
        std::map<std::pair<std::uint32_t, std::string>, std::pair<std::string, std::string>> metadata;
    };
    std::map<std::uint32_t, std::unique_ptr<Global>> globals;

    // A node as it was when we looked. PipeWire gives a removed object's id to the next object it
    // makes, so after a wait with the loop's lock released, or between two calls, an id alone may
    // name another node: a Bluetooth headset's sink replaced by the sink of its other profile gets
    // the old one's id. The serial is never given twice; the name tells where a serial is not known
    // (a client may rename its stream, so the name is not asked where the serial answers).
    struct NodeIdentity {
        std::uint32_t id = 0;
        std::optional<std::string> serial;
        std::optional<std::string> name;
    };

    // --- our own objects ---
    struct MovedStream {
        NodeIdentity stream;
        std::optional<std::pair<std::string, std::string>> previousTargetObject;
        std::optional<std::pair<std::string, std::string>> previousTargetNode;
        std::uint32_t originalSink = 0;
    };
    // An object whose server went away (it stopped, crashed or restarted) went with it: the source's
    // stream, our null sink, filter and links are no longer anyone's to give back, and releasing
    // them is confirmed without asking the graph, which is a new one or none at all.
    struct Tap {
        bool serverGone = false;
        TapDescription description;
        std::vector<NodeIdentity> sources;  // the description's processes as they were when it was made
        pw_proxy* sinkProxy = nullptr;  // private null sink of a muting tap
        spa_hook sinkListener{};
        std::uint32_t sinkNode = 0;
        std::string sinkName;
        std::vector<MovedStream> moved;
    };
    struct Aggregate {
        AggregateDescription description;
        bool serverGone = false;
    };
    struct IOProc;
    struct Port {
        void* data = nullptr;
    };
    struct IOProc {
        Impl* owner = nullptr;
        IOProcId id = 0;
        ObjectId device = 0;
        std::optional<NodeIdentity> sink;  // a procedure on a real sink: that sink as it was when made
        std::shared_ptr<IOBlock> block;   // the system's copy of the block
        IOBlock* callable = nullptr;      // read on the real-time thread
        pw_filter* filter = nullptr;
        spa_hook filterListener{};
        std::vector<void*> inputs;
        std::vector<void*> outputs;
        std::vector<pw_proxy*> links;
        // A capture that reads a muting tap and an output procedure on that tap's device run as one
        // node: the capture's filter gets output ports too and, each cycle, runs the output's block
        // right after its own. `hosted` is the output procedure a capture runs (its block read on the
        // real-time thread through `hostedCallable`); `host` is the capture an output runs in.
        IOProc* hosted = nullptr;
        std::atomic<IOBlock*> hostedCallable{nullptr};
        IOProc* host = nullptr;
        bool hostsOutput = false;  // the filter was made with output ports for a hosted output
        bool running = false;
        bool serverGone = false;
        double rate = kDefaultRate;
        pw_filter_state state = PW_FILTER_STATE_UNCONNECTED;
        // Frames of the last cycle the graph ran the filter in (0 before the first): the block size
        // that actually runs, whatever any client asked for.
        std::atomic<std::uint32_t> cycleFrames{0};
    };
    std::map<ObjectId, std::unique_ptr<Tap>> taps;
    std::set<Tap*> tapsBeingMade;  // made, waiting for their sink to appear; under the loop lock
    std::map<ObjectId, Aggregate> aggregates;
    std::map<IOProcId, std::unique_ptr<IOProc>> procs;
    ObjectId nextOwnObject = kOwnObjectBase + 1;
    IOProcId nextProc = 1;

    explicit Impl(Options o) : options(o) {}

    // ---------------------------------------------------------------- connection

    std::mutex connectMutex;  // calls may come from the main thread and the diagnostic thread

    static const pw_registry_events& registryEvents() {
        static const pw_registry_events events = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t version,
                          const spa_dict* props) { static_cast<Impl*>(data)->addGlobal(id, type, version, props); };
            e.global_remove = [](void* data, std::uint32_t id) { static_cast<Impl*>(data)->removeGlobal(id); };
            return e;
        }();
        return events;
    }

    bool keepingConnected = false;  // under the loop lock

    bool ensureConnected() {
        std::lock_guard guard(connectMutex);
        if (!connection.startLoop()) return false;
        pw_thread_loop_lock(loop());
        // A server that goes away is found again without waiting for our next call, so that what
        // it held is known to be gone and the graph is current when that call comes.
        if (!keepingConnected) {
            connection.keepConnectedLocked([this] {
                if (connection.core()) disconnectLocked();
                return connection.connectLocked(registryEvents(), this);
            });
            keepingConnected = true;
        }
        if (!connection.connected()) {
            if (connection.core()) disconnectLocked();
            // Two round trips: one for the globals, one for the info of the objects we bound.
            if (connection.connectLocked(registryEvents(), this) && !settleGraphLocked()) disconnectLocked();
        }
        const bool ok = connection.connected();
        pw_thread_loop_unlock(loop());
        return ok;
    }

    // Counts the connections that went away: a release that began on one the server took with it
    // has nothing left to release, whoever noticed first.
    std::atomic<std::uint64_t> connectionsLost{0};
    bool graphSettled = false;  // under the loop lock

    void disconnectLocked() {
        if (connection.core()) connectionsLost.fetch_add(1, std::memory_order_acq_rel);
        graphSettled = false;
        lastRoundtrip = {};
        for (auto& [id, proc] : procs) {
            destroyFilterLocked(*proc);
            proc->serverGone = true;
        }
        for (auto& [id, tap] : taps) {
            destroyTapSinkLocked(*tap);
            tap->moved.clear();
            tap->sinkNode = 0;
            tap->serverGone = true;
        }
        for (auto& [id, aggregate] : aggregates) aggregate.serverGone = true;
        // A call waiting with the lock released holds proxies of this connection: they go before the
        // core does, and the call finds them gone when it wakes.
        for (auto* reading : profilerReadings) {
            spa_hook_remove(&reading->listener);
            pw_proxy_destroy(reading->proxy);
            reading->proxy = nullptr;
        }
        profilerReadings.clear();
        for (auto* tap : tapsBeingMade) {
            destroyTapSinkLocked(*tap);
            tap->sinkNode = 0;
            tap->serverGone = true;
        }
        lastQuantum = {};
        // The proxies bound for the globals go with the connection; a reconnect binds them anew.
        for (const auto& [id, global] : globals) {
            if (!global->proxy) continue;
            spa_hook_remove(&global->objectListener);
            pw_proxy_destroy(global->proxy);
        }
        globals.clear();
        connection.disconnectLocked();
    }

    ~Impl() {
        connection.shutdown([this] {
            for (auto& [id, proc] : procs) {
                destroyFilterLocked(*proc);
                proc->block.reset();
            }
            for (auto& [id, tap] : taps) {
                restoreStreamsLocked(*tap);
                destroyTapSinkLocked(*tap);
            }
            disconnectLocked();
        });
    }

    Clock::time_point lastRoundtrip{};

    // A lost connection means the server that held our objects is gone.
    void forgetGoneServerLocked() {
        if (connection.core() && connection.failed()) disconnectLocked();
    }

    // Runs a release through the graph; one the graph did not confirm because the connection broke
    // meanwhile is done: the server took what it held with it. Another caller, or the reconnect,
    // may have noticed the loss first.
    template <typename Release>
    Status unlessServerWentAway(Release release) {
        const auto lostBefore = connectionsLost.load(std::memory_order_acquire);
        const Status status = release();
        if (status != kStatusUnspecified || !loop()) return status;
        pw_thread_loop_lock(loop());
        bool gone = connection.core() && connection.failed();
        if (gone) disconnectLocked();
        gone = gone || connectionsLost.load(std::memory_order_acquire) != lostBefore;
        pw_thread_loop_unlock(loop());
        return gone ? kStatusOK : status;
    }

    // Runs a release under the loop lock without connecting: `release` answers for objects of a server
    // that is gone, and none for the others, which are released through the graph.
    template <typename Release>
    std::optional<Status> releaseOfGoneServer(Release release) {
        if (!loop()) return std::nullopt;
        pw_thread_loop_lock(loop());
        forgetGoneServerLocked();
        const std::optional<Status> status = release();
        pw_thread_loop_unlock(loop());
        return status;
    }

    // Reads take the graph as of at most this long ago: a supervision tick asks a dozen questions,
    // and one round trip answers them all.
    bool freshGraphLocked() {
        if (!graphSettled) return settleGraphLocked();
        if (connection.connected() && Clock::now() - lastRoundtrip < std::chrono::milliseconds(5)) return true;
        return roundtripLocked();
    }

    // A new connection: one round trip brings the globals, a second the info of the objects bound.
    bool settleGraphLocked() {
        graphSettled = roundtripLocked() && roundtripLocked();
        return graphSettled;
    }

    bool roundtripLocked() {
        if (!connection.roundtripLocked(options.graphTimeoutSeconds)) return false;
        lastRoundtrip = Clock::now();
        return true;
    }

    // Polls the graph until the condition holds or the graph time-out passes.
    // A connection lost meanwhile fails the wait: the objects the condition names were the old
    // server's, and the ids it reads may name other objects of a new one.
    template <typename Condition>
    bool waitForGraphLocked(Condition condition) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(options.graphTimeoutSeconds);
        const auto lostBefore = connectionsLost.load(std::memory_order_acquire);
        while (true) {
            if (!roundtripLocked() || connectionsLost.load(std::memory_order_acquire) != lostBefore) return false;
            if (condition()) return true;
            if (Clock::now() > deadline) return false;
            pw_thread_loop_unlock(loop());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            pw_thread_loop_lock(loop());
        }
    }

    // ---------------------------------------------------------------- registry

    void addGlobal(std::uint32_t id, const char* type, std::uint32_t version, const spa_dict* props) {
        auto global = std::make_unique<Global>();
        global->owner = this;
        global->id = id;
        global->type = type ? type : "";
        global->props = toProps(props);
        Global* g = global.get();
        globals[id] = std::move(global);
        if (g->type == PW_TYPE_INTERFACE_Node) {
            g->proxy = static_cast<pw_proxy*>(pw_registry_bind(connection.registry(), id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
            static const pw_node_events nodeEvents = [] {
                pw_node_events events{};
                events.version = PW_VERSION_NODE_EVENTS;
                events.info = [](void* data, const pw_node_info* info) {
                    auto* global = static_cast<Global*>(data);
                    if (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) {
                        for (auto& [key, value] : toProps(info->props)) global->props[key] = value;
                    }
                    if (info->change_mask & PW_NODE_CHANGE_MASK_STATE) global->nodeState = info->state;
                };
                events.param = [](void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t, const spa_pod* param) {
                    spa_latency_info info{};
                    if (id != SPA_PARAM_Latency || !param || spa_latency_parse(param, &info) < 0) return;
                    if (info.direction == SPA_DIRECTION_INPUT || info.direction == SPA_DIRECTION_OUTPUT)
                        static_cast<Global*>(data)->latency[info.direction] = info;
                };
                return events;
            }();
            if (g->proxy) {
                pw_proxy_add_object_listener(g->proxy, &g->objectListener, &nodeEvents, g);
                // The server answers with the current params and again whenever they change.
                if (prop(g->props, PW_KEY_MEDIA_CLASS) == "Audio/Sink") {
                    std::uint32_t ids[] = {SPA_PARAM_Latency};
                    pw_node_subscribe_params(reinterpret_cast<pw_node*>(g->proxy), ids, 1);
                }
            }
        } else if (g->type == PW_TYPE_INTERFACE_Link) {
            g->proxy = static_cast<pw_proxy*>(pw_registry_bind(connection.registry(), id, PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, 0));
            static const pw_link_events linkEvents = [] {
                pw_link_events events{};
                events.version = PW_VERSION_LINK_EVENTS;
                events.info = [](void* data, const pw_link_info* info) {
                    if (info->change_mask & PW_LINK_CHANGE_MASK_STATE) static_cast<Global*>(data)->linkState = info->state;
                };
                return events;
            }();
            if (g->proxy) pw_proxy_add_object_listener(g->proxy, &g->objectListener, &linkEvents, g);
        } else if (g->type == PW_TYPE_INTERFACE_Client) {
            g->proxy = static_cast<pw_proxy*>(pw_registry_bind(connection.registry(), id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
            static const pw_client_events clientEvents = [] {
                pw_client_events events{};
                events.version = PW_VERSION_CLIENT_EVENTS;
                events.info = [](void* data, const pw_client_info* info) {
                    auto* global = static_cast<Global*>(data);
                    if (info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) {
                        for (auto& [key, value] : toProps(info->props)) global->props[key] = value;
                    }
                };
                return events;
            }();
            if (g->proxy) pw_proxy_add_object_listener(g->proxy, &g->objectListener, &clientEvents, g);
        } else if (g->type == PW_TYPE_INTERFACE_Metadata) {
            g->proxy = static_cast<pw_proxy*>(
                pw_registry_bind(connection.registry(), id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            static const pw_metadata_events metadataEvents = [] {
                pw_metadata_events events{};
                events.version = PW_VERSION_METADATA_EVENTS;
                events.property = [](void* data, std::uint32_t subject, const char* key, const char* type,
                                     const char* value) -> int {
                    auto* global = static_cast<Global*>(data);
                    if (!key) {
                        std::erase_if(global->metadata, [&](const auto& entry) { return entry.first.first == subject; });
                    } else if (!value) {
                        global->metadata.erase({subject, key});
                    } else {
                        global->metadata[{subject, key}] = {type ? type : "", value};
                    }
                    return 0;
                };
                return events;
            }();
            if (g->proxy) pw_proxy_add_object_listener(g->proxy, &g->objectListener, &metadataEvents, g);
        }
    }

    void removeGlobal(std::uint32_t id) {
        const auto it = globals.find(id);
        if (it == globals.end()) return;
        if (it->second->proxy) {
            spa_hook_remove(&it->second->objectListener);
            pw_proxy_destroy(it->second->proxy);
        }
        globals.erase(it);
    }

    const Global* global(std::uint32_t id, const char* type) const {
        const auto it = globals.find(id);
        if (it == globals.end() || it->second->type != type) return nullptr;
        return it->second.get();
    }

    const Global* node(std::uint32_t id) const { return global(id, PW_TYPE_INTERFACE_Node); }

    std::optional<NodeIdentity> identityOf(std::uint32_t id) const {
        const auto* n = node(id);
        if (!n) return std::nullopt;
        return NodeIdentity{id, prop(n->props, PW_KEY_OBJECT_SERIAL), prop(n->props, PW_KEY_NODE_NAME)};
    }

    static bool sameIdentity(const NodeIdentity& a, const NodeIdentity& b) {
        if (a.id != b.id) return false;
        if (a.serial && b.serial) return *a.serial == *b.serial;
        return !a.name || !b.name || *a.name == *b.name;
    }

    // The node, when its id still names the node identified; else none.
    const Global* sameNode(const NodeIdentity& identity) const {
        const auto now = identityOf(identity.id);
        return now && sameIdentity(*now, identity) ? node(identity.id) : nullptr;
    }

    // Waits until the graph no longer shows the node identified, whose removal was just asked for:
    // gone, or its id given to another node meanwhile, which is not ours to wait for.
    bool waitUntilGoneLocked(const NodeIdentity& identity) {
        if (options.whileReleasingNode) {
            pw_thread_loop_unlock(loop());
            options.whileReleasingNode(identity.id);
            pw_thread_loop_lock(loop());
        }
        return waitForGraphLocked([&] { return sameNode(identity) == nullptr; });
    }

    // The quantum the graph runs the sink's cycle at, as the server's profiler reports it; none when
    // the sink is not running (nothing plays to it), the server has no profiler or no cycle was
    // reported in time. A reading serves the questions of the next second (a start asks twice).
    bool profilerModuleLoaded = false;
    struct QuantumReading {
        std::optional<NodeIdentity> node;
        std::uint32_t frames = 0;
        Clock::time_point at{};
    } lastQuantum;
    // A reading in progress: its profiler proxy belongs to the connection it was bound on, and a
    // disconnect while the reading waits destroys it (and clears `proxy`) with the connection.
    struct ProfilerReading {
        pw_thread_loop* loop = nullptr;
        std::uint32_t node = 0;
        std::optional<std::uint32_t> frames;
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
    };
    std::set<ProfilerReading*> profilerReadings;  // under the loop lock
    // What reading a sink's cycle found: the sink, unless it left or another node took its id while
    // the reading waited, and the quantum it runs.
    struct CycleReading {
        const Global* sink = nullptr;
        std::optional<std::uint32_t> running;
    };
    // Waits with the loop's lock released: the graph may change meanwhile, so nothing read from it
    // before is trusted afterwards, by this function or its callers.
    CycleReading readCycleLocked(std::uint32_t sinkNode) {
        const auto identity = identityOf(sinkNode);
        if (!identity || !sink(sinkNode)) return {};
        const auto running = runningQuantumLocked(*identity);
        return {sameSink(*identity), running};
    }

    std::optional<std::uint32_t> runningQuantumLocked(const NodeIdentity& identity) {
        const std::uint32_t sinkNode = identity.id;
        const auto* sinkGlobal = node(sinkNode);
        if (!sinkGlobal || sinkGlobal->nodeState != PW_NODE_STATE_RUNNING) return std::nullopt;
        if (lastQuantum.node && sameIdentity(*lastQuantum.node, identity) && Clock::now() - lastQuantum.at < std::chrono::seconds(1))
            return lastQuantum.frames;
        const auto it = std::find_if(globals.begin(), globals.end(),
                                     [](const auto& entry) { return entry.second->type == PW_TYPE_INTERFACE_Profiler; });
        if (it == globals.end() || !connection.context()) return std::nullopt;
        if (!profilerModuleLoaded)
            profilerModuleLoaded = pw_context_load_module(connection.context(), PW_EXTENSION_MODULE_PROFILER, nullptr, nullptr) != nullptr;
        if (!profilerModuleLoaded) return std::nullopt;
        ProfilerReading reading;
        reading.loop = loop();
        reading.node = sinkNode;
        reading.proxy = static_cast<pw_proxy*>(
            pw_registry_bind(connection.registry(), it->first, PW_TYPE_INTERFACE_Profiler, PW_VERSION_PROFILER, 0));
        if (!reading.proxy) return std::nullopt;
        static const pw_profiler_events events = [] {
            pw_profiler_events e{};
            e.version = PW_VERSION_PROFILER_EVENTS;
            e.profile = [](void* data, const spa_pod* pod) {
                auto* r = static_cast<ProfilerReading*>(data);
                forEachDriverCycle(pod, [r](const DriverCycle& cycle) {
                    if (cycle.driver == r->node ||
                        std::find(cycle.followers.begin(), cycle.followers.end(), r->node) != cycle.followers.end())
                        r->frames = cycle.frames;
                });
                pw_thread_loop_signal(r->loop, false);
            };
            return e;
        }();
        pw_proxy_add_object_listener(reading.proxy, &reading.listener, &events, &reading);
        profilerReadings.insert(&reading);
        if (options.whileReadingCycle) {
            pw_thread_loop_unlock(loop());
            options.whileReadingCycle();
            pw_thread_loop_lock(loop());
        }
        // The server flushes its profiles a few times a second; a busy machine delays them. A sink
        // that leaves meanwhile (a headset unplugged) ends the wait: it has no cycle to tell.
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (!reading.frames && reading.proxy && sameNode(identity) && connection.connected() && Clock::now() < deadline) {
            timespec until{};
            pw_thread_loop_get_time(loop(), &until, 20 * SPA_NSEC_PER_MSEC);
            pw_thread_loop_timed_wait_full(loop(), &until);
        }
        profilerReadings.erase(&reading);
        if (!reading.proxy) return std::nullopt;  // the connection went, and the proxy with it
        spa_hook_remove(&reading.listener);
        pw_proxy_destroy(reading.proxy);
        if (!sameNode(identity)) return std::nullopt;
        if (reading.frames) lastQuantum = {identity, *reading.frames, Clock::now()};
        return reading.frames;
    }

    const Global* metadataNamed(const std::string& name) const {
        for (const auto& [id, g] : globals) {
            if (g->type == PW_TYPE_INTERFACE_Metadata && prop(g->props, "metadata.name") == name) return g.get();
        }
        return nullptr;
    }

    bool isOurTapSink(std::uint32_t nodeId) const {
        for (const auto& [id, tap] : taps)
            if (tap->sinkNode == nodeId && nodeId != 0) return true;
        return false;
    }

    bool isSink(const Global& g) const {
        return prop(g.props, PW_KEY_MEDIA_CLASS) == "Audio/Sink" && !isOurTapSink(g.id) &&
               !prop(g.props, "quorvin.tap");
    }

    bool isPlaybackStream(const Global& g) const {
        return prop(g.props, PW_KEY_MEDIA_CLASS) == "Stream/Output/Audio";
    }

    const Global* sink(std::uint32_t id) const {
        const auto* g = node(id);
        return g && isSink(*g) ? g : nullptr;
    }

    const Global* sinkNamed(const std::string& name) const {
        for (const auto& [id, g] : globals)
            if (g->type == PW_TYPE_INTERFACE_Node && isSink(*g) && prop(g->props, PW_KEY_NODE_NAME) == name)
                return g.get();
        return nullptr;
    }

    bool anySinkLocked() const {
        return std::any_of(globals.begin(), globals.end(), [&](const auto& entry) {
            return entry.second->type == PW_TYPE_INTERFACE_Node && isSink(*entry.second);
        });
    }

    const Global* playbackStream(std::uint32_t id) const {
        const auto* g = node(id);
        return g && isPlaybackStream(*g) ? g : nullptr;
    }

    const Global* sameSink(const NodeIdentity& identity) const {
        const auto* g = sameNode(identity);
        return g && isSink(*g) ? g : nullptr;
    }

    const Global* samePlaybackStream(const NodeIdentity& identity) const {
        const auto* g = sameNode(identity);
        return g && isPlaybackStream(*g) ? g : nullptr;
    }

    std::optional<std::int32_t> pidOfNode(const Global& g) const {
        if (const auto clientId = propNumber(g.props, PW_KEY_CLIENT_ID)) {
            if (const auto* client = global(std::uint32_t(*clientId), PW_TYPE_INTERFACE_Client)) {
                if (const auto pid = propNumber(client->props, PW_KEY_SEC_PID)) return std::int32_t(*pid);
                if (const auto pid = propNumber(client->props, PW_KEY_APP_PROCESS_ID)) return std::int32_t(*pid);
            }
        }
        if (const auto pid = propNumber(g.props, PW_KEY_APP_PROCESS_ID)) return std::int32_t(*pid);
        return std::nullopt;
    }

    struct LinkInfo {
        std::uint32_t id, outputNode, outputPort, inputNode, inputPort;
    };
    std::vector<LinkInfo> links() const {
        std::vector<LinkInfo> result;
        for (const auto& [id, g] : globals) {
            if (g->type != PW_TYPE_INTERFACE_Link) continue;
            result.push_back({id, std::uint32_t(propNumber(g->props, PW_KEY_LINK_OUTPUT_NODE).value_or(0)),
                              std::uint32_t(propNumber(g->props, PW_KEY_LINK_OUTPUT_PORT).value_or(0)),
                              std::uint32_t(propNumber(g->props, PW_KEY_LINK_INPUT_NODE).value_or(0)),
                              std::uint32_t(propNumber(g->props, PW_KEY_LINK_INPUT_PORT).value_or(0))});
        }
        return result;
    }

    std::vector<std::uint32_t> nodesFedBy(std::uint32_t nodeId) const {
        std::vector<std::uint32_t> result;
        for (const auto& link : links())
            if (link.outputNode == nodeId && std::find(result.begin(), result.end(), link.inputNode) == result.end())
                result.push_back(link.inputNode);
        return result;
    }

    // True when no link of the node is still being set up (format or buffers under negotiation). The
    // graph lists a link before its ends have agreed on it, and a client takes part in that from its
    // own loop, late on a busy machine: a move that only looks at the listed links reports it done
    // before the source plays through them. So every change we make to a source's links waits until
    // the source's links have settled, before and after. A suspended node (a paused player) sets up
    // no link until it runs again: its links waiting to start count as settled.
    bool linksSettledLocked(std::uint32_t nodeId) const {
        const auto* n = node(nodeId);
        const bool running = n && n->nodeState == PW_NODE_STATE_RUNNING;
        for (const auto& [id, g] : globals) {
            if (g->type != PW_TYPE_INTERFACE_Link) continue;
            if (propNumber(g->props, PW_KEY_LINK_OUTPUT_NODE) != (long long)nodeId &&
                propNumber(g->props, PW_KEY_LINK_INPUT_NODE) != (long long)nodeId)
                continue;
            const int state = g->linkState.value_or(PW_LINK_STATE_INIT);
            if (state == PW_LINK_STATE_NEGOTIATING || state == PW_LINK_STATE_ALLOCATING) return false;
            if (state == PW_LINK_STATE_INIT && running) return false;
        }
        return true;
    }

    // Port global id of a node by direction and channel ("FL"/"FR"), monitor ports on request.
    std::vector<std::uint32_t> portsOf(std::uint32_t nodeId, const char* direction, bool monitor) const {
        std::vector<std::pair<std::string, std::uint32_t>> found;
        for (const auto& [id, g] : globals) {
            if (g->type != PW_TYPE_INTERFACE_Port) continue;
            if (propNumber(g->props, PW_KEY_NODE_ID) != (long long)nodeId) continue;
            if (prop(g->props, PW_KEY_PORT_DIRECTION) != direction) continue;
            if ((prop(g->props, PW_KEY_PORT_MONITOR) == "true") != monitor) continue;
            found.push_back({prop(g->props, PW_KEY_AUDIO_CHANNEL).value_or(""), id});
        }
        // Stereo order: FL then FR; a mono port feeds both channels.
        std::vector<std::uint32_t> ports;
        for (const char* channel : kChannels) {
            for (const auto& [name, id] : found)
                if (name == channel) ports.push_back(id);
        }
        if (ports.size() != 2 && found.size() == 1) ports = {found[0].second, found[0].second};
        if (ports.size() != 2 && found.size() >= 2) ports = {found[0].second, found[1].second};
        if (ports.size() > 2) ports.resize(2);
        return ports;
    }

    std::optional<std::string> metadataValue(const char* name, std::uint32_t subject, const std::string& key) const {
        const auto* md = metadataNamed(name);
        if (!md) return std::nullopt;
        const auto it = md->metadata.find({subject, key});
        if (it == md->metadata.end()) return std::nullopt;
        return it->second.second;
    }

    double graphRate() const {
        if (const auto text = metadataValue("settings", 0, "clock.force-rate"); text && std::atof(text->c_str()) > 0)
            return std::atof(text->c_str());
        if (const auto text = metadataValue("settings", 0, "clock.rate"); text && std::atof(text->c_str()) > 0)
            return std::atof(text->c_str());
        return kDefaultRate;
    }

    std::uint32_t graphQuantum() const {
        if (const auto text = metadataValue("settings", 0, "clock.quantum"); text && std::atoi(text->c_str()) > 0)
            return std::uint32_t(std::atoi(text->c_str()));
        return kDefaultQuantum;
    }

    double sinkRate(const Global& g) const {
        if (const auto rate = propNumber(g.props, PW_KEY_AUDIO_RATE); rate && *rate > 0) return double(*rate);
        return graphRate();
    }

    // ---------------------------------------------------------------- our objects

    ObjectId deviceOfTap(const Tap& tap) const {
        if (tap.description.deviceUID)
            if (const auto* s = sinkNamed(*tap.description.deviceUID)) return s->id;
        return 0;
    }

    double tapRate(const Tap& tap) const {
        if (const auto device = deviceOfTap(tap))
            if (const auto* s = sink(device)) return sinkRate(*s);
        return graphRate();
    }

    // The cycle a tap's device runs now, else the one it is configured with once woken; none when
    // the device left while its cycle was read (unplugged, replaced, or its server went).
    std::optional<std::uint32_t> tapCycleLocked(const Tap& tap) {
        const auto device = deviceOfTap(tap);
        if (!device) return graphQuantum();
        const auto lostBefore = connectionsLost.load(std::memory_order_acquire);
        const auto [s, running] = readCycleLocked(device);
        if (!s || connectionsLost.load(std::memory_order_acquire) != lostBefore) return std::nullopt;
        if (running) return *running;
        if (const auto latency = propNumber(s->props, PW_KEY_NODE_LATENCY); latency && *latency > 0)
            return std::uint32_t(*latency);
        return graphQuantum();
    }

    Tap* tapWithUUID(const std::string& uuid) {
        for (auto& [id, tap] : taps)
            if (lowerText(tap->description.uuid) == lowerText(uuid)) return tap.get();
        return nullptr;
    }

    // The real sink an aggregate plays to (its clock master, else its first sub-device); 0 for none.
    ObjectId outputSinkOf(const Aggregate& aggregate) const {
        std::optional<std::string> uid = aggregate.description.masterUID;
        if (!uid && !aggregate.description.subdeviceUIDs.empty()) uid = aggregate.description.subdeviceUIDs.front();
        if (!uid) return 0;
        const auto* s = sinkNamed(*uid);
        return s ? s->id : 0;
    }

    bool hasOutput(const Aggregate& aggregate) const {
        return aggregate.description.masterUID || !aggregate.description.subdeviceUIDs.empty();
    }

    double deviceRate(ObjectId device) {
        if (const auto* s = sink(device)) return sinkRate(*s);
        if (const auto it = aggregates.find(device); it != aggregates.end()) {
            if (const auto out = outputSinkOf(it->second)) return sinkRate(*sink(out));
            for (const auto& entry : it->second.description.taps)
                if (auto* tap = tapWithUUID(entry.uuid)) return tapRate(*tap);
        }
        return graphRate();
    }

    void destroyTapSinkLocked(Tap& tap) {
        if (!tap.sinkProxy) return;
        spa_hook_remove(&tap.sinkListener);
        pw_proxy_destroy(tap.sinkProxy);
        tap.sinkProxy = nullptr;
    }

    // Takes the hosted output's block out of its host's cycle; when this returns no cycle runs it.
    void detachHostedLocked(IOProc& host) {
        if (!host.hosted) return;
        host.hostedCallable.store(nullptr, std::memory_order_release);
        if (host.filter && connection.context()) {
            // An empty call on the data loop returns only after any cycle in progress has finished.
            pw_data_loop_invoke(pw_context_get_data_loop(connection.context()),
                                [](spa_loop*, bool, std::uint32_t, const void*, std::size_t, void*) { return 0; }, 0,
                                nullptr, 0, true, nullptr);
        }
        host.hosted->host = nullptr;
        host.hosted = nullptr;
    }

    void destroyFilterLocked(IOProc& proc) {
        // Destroying a filter removes it from the data loop at once, so the block it hosted is no
        // longer called afterwards; a hosted output leaves its host without waiting for the next cycle.
        if (proc.host) detachHostedLocked(*proc.host);
        for (auto* link : proc.links) pw_proxy_destroy(link);
        proc.links.clear();
        if (proc.filter) {
            spa_hook_remove(&proc.filterListener);
            // Destroying the filter removes it from the data loop; no cycle runs the block after this.
            pw_filter_destroy(proc.filter);
            proc.filter = nullptr;
        }
        if (proc.hosted) {
            proc.hostedCallable.store(nullptr, std::memory_order_release);
            proc.hosted->host = nullptr;
            proc.hosted = nullptr;
        }
        proc.inputs.clear();
        proc.outputs.clear();
        proc.hostsOutput = false;
        proc.running = false;
    }

    // The sinks a stream's output is linked to, a tap's sink standing for the tap's device.
    std::vector<ObjectId> outputDevicesOfStream(std::uint32_t streamNode) const {
        std::vector<ObjectId> devices;
        for (const auto target : nodesFedBy(streamNode)) {
            ObjectId device = 0;
            if (sink(target)) {
                device = target;
            } else {
                for (const auto& [id, tap] : taps)
                    if (tap->sinkNode == target && target != 0) device = deviceOfTap(*tap);
            }
            if (device && std::find(devices.begin(), devices.end(), device) == devices.end()) devices.push_back(device);
        }
        return devices;
    }

    void setMetadataLocked(std::uint32_t subject, const char* key, const std::optional<std::pair<std::string, std::string>>& value) {
        const auto* md = metadataNamed("default");
        if (!md || !md->proxy) return;
        auto* metadata = reinterpret_cast<pw_metadata*>(md->proxy);
        if (value) {
            pw_metadata_set_property(metadata, subject, key, value->first.empty() ? nullptr : value->first.c_str(),
                                     value->second.c_str());
        } else {
            pw_metadata_set_property(metadata, subject, key, nullptr, nullptr);
        }
    }

    std::optional<std::pair<std::string, std::string>> metadataEntry(std::uint32_t subject, const std::string& key) const {
        const auto* md = metadataNamed("default");
        if (!md) return std::nullopt;
        const auto it = md->metadata.find({subject, key});
        if (it == md->metadata.end()) return std::nullopt;
        return it->second;
    }

    // Moves the tap's source streams onto its null sink; true once the graph shows every stream there.
    bool moveStreamsLocked(Tap& tap) {
        if (!tap.sinkNode) return false;
        const auto* sinkGlobal = node(tap.sinkNode);
        if (!sinkGlobal) return false;
        const auto serial = prop(sinkGlobal->props, PW_KEY_OBJECT_SERIAL).value_or(std::to_string(tap.sinkNode));
        const bool settledBefore = waitForGraphLocked([&] {
            return std::all_of(tap.description.processes.begin(), tap.description.processes.end(),
                               [&](std::uint32_t process) { return linksSettledLocked(process); });
        });
        if (!settledBefore) return false;
        for (const auto& source : tap.sources) {
            // Another stream that took a departed source's id is never taken over in its name.
            if (!samePlaybackStream(source)) return false;
            const auto process = source.id;
            const bool already =
                std::any_of(tap.moved.begin(), tap.moved.end(), [&](const MovedStream& m) { return m.stream.id == process; });
            if (already) continue;
            MovedStream moved;
            moved.stream = source;
            moved.previousTargetObject = metadataEntry(process, "target.object");
            moved.previousTargetNode = metadataEntry(process, "target.node");
            const auto outputs = outputDevicesOfStream(process);
            moved.originalSink = outputs.empty() ? 0 : outputs.front();
            tap.moved.push_back(moved);
            setMetadataLocked(process, "target.node", std::pair<std::string, std::string>{"", std::to_string(tap.sinkNode)});
            setMetadataLocked(process, "target.object", std::pair<std::string, std::string>{"", serial});
        }
        return waitForGraphLocked([&] {
            for (const auto& moved : tap.moved) {
                const auto fed = nodesFedBy(moved.stream.id);
                if (std::find(fed.begin(), fed.end(), tap.sinkNode) == fed.end()) return false;
                if (moved.originalSink && std::find(fed.begin(), fed.end(), moved.originalSink) != fed.end()) return false;
                if (!linksSettledLocked(moved.stream.id)) return false;
            }
            return true;
        });
    }

    // Gives the moved streams back. The release is ours to confirm, and it is confirmed by the graph
    // no longer holding anything of ours around the stream: no link from it into the tap's sink, a link
    // to one of the user's sinks, and its links settled. Which sink that is, is the session manager's
    // choice: the original one, or the new default when the route changed meanwhile (a headset that
    // appeared or went). Waiting for the original sink would wait for what, after such a change, never comes.
    bool restoreStreamsLocked(Tap& tap) {
        if (tap.moved.empty()) return true;
        // A stream that ended is not given back, nor is another that took its id meanwhile.
        for (const auto& moved : tap.moved) {
            if (!sameNode(moved.stream)) continue;
            setMetadataLocked(moved.stream.id, "target.object", moved.previousTargetObject);
            setMetadataLocked(moved.stream.id, "target.node", moved.previousTargetNode);
        }
        const auto moved = tap.moved;
        tap.moved.clear();
        return waitForGraphLocked([&] {
            for (const auto& m : moved) {
                if (!sameNode(m.stream)) continue;  // the stream ended: nothing left to give back
                const auto fed = nodesFedBy(m.stream.id);
                if (tap.sinkNode && std::find(fed.begin(), fed.end(), tap.sinkNode) != fed.end()) return false;
                // Given back means playing again: on a sink of the user's, once the graph has one.
                if (std::none_of(fed.begin(), fed.end(), [&](std::uint32_t n) { return sink(n) != nullptr; }) &&
                    anySinkLocked())
                    return false;
                if (!linksSettledLocked(m.stream.id)) return false;
            }
            return true;
        });
    }

    pw_proxy* linkLocked(std::uint32_t outputNode, std::uint32_t outputPort, std::uint32_t inputNode, std::uint32_t inputPort) {
        pw_properties* props = pw_properties_new(nullptr, nullptr);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", outputNode);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", outputPort);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", inputNode);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", inputPort);
        pw_properties_set(props, PW_KEY_OBJECT_LINGER, "false");
        auto* proxy = static_cast<pw_proxy*>(
            pw_core_create_object(connection.core(), "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
        pw_properties_free(props);
        return proxy;
    }

    bool linkedLocked(std::uint32_t outputPort, std::uint32_t inputPort) const {
        for (const auto& link : links())
            if (link.outputPort == outputPort && link.inputPort == inputPort) return true;
        return false;
    }

    static void onProcess(void* data, spa_io_position* position) {
        auto* proc = static_cast<IOProc*>(data);
        if (!position || !proc->callable) return;
        const std::uint32_t frames = std::uint32_t(position->clock.duration);
        if (frames == 0) return;
        proc->cycleFrames.store(frames, std::memory_order_relaxed);
        AudioBufferList input{};
        AudioBufferList output{};
        bool inputMissing = false;
        for (std::size_t i = 0; i < proc->inputs.size() && i < kMaxBuffers; ++i) {
            auto* buffer = static_cast<float*>(pw_filter_get_dsp_buffer(proc->inputs[i], frames));
            if (!buffer) inputMissing = true;
            input.buffers[input.numberBuffers++] = {1, frames * std::uint32_t(sizeof(float)), buffer};
        }
        for (std::size_t i = 0; i < proc->outputs.size() && i < kMaxBuffers; ++i) {
            auto* buffer = static_cast<float*>(pw_filter_get_dsp_buffer(proc->outputs[i], frames));
            if (!buffer) return;  // nothing to fill this cycle
            output.buffers[output.numberBuffers++] = {1, frames * std::uint32_t(sizeof(float)), buffer};
        }
        if (inputMissing) {
            // The tap's ports are not linked yet: nothing was captured, so nothing is played.
            fillSilence(&output);
            return;
        }
        const double rate = position->clock.rate.denom ? double(position->clock.rate.denom) / std::max(1u, position->clock.rate.num)
                                                        : proc->rate;
        const AudioTimeStamp now{position->clock.nsec, kTimeStampHostTimeValid};
        // The captured block is this cycle's; what we write is heard when the next cycle starts.
        const AudioTimeStamp outputTime{position->clock.nsec + std::uint64_t(double(frames) * 1e9 / rate),
                                        kTimeStampHostTimeValid};
        if (!proc->hostsOutput) {
            (*proc->callable)(now, proc->inputs.empty() ? nullptr : &input, &now,
                              proc->outputs.empty() ? nullptr : &output, &outputTime);
            return;
        }
        // The capture first, then the output it feeds, in the same cycle: what the capture hands on is
        // played at once, whatever else the graph runs meanwhile. Once the output has left, silence.
        (*proc->callable)(now, &input, &now, nullptr, &outputTime);
        if (IOBlock* hosted = proc->hostedCallable.load(std::memory_order_acquire))
            (*hosted)(now, nullptr, &now, &output, &outputTime);
        else
            fillSilence(&output);
    }

    // The running output procedure on `device` that a capture may host: one that no capture hosts yet,
    // the latest started when there are several.
    IOProc* hostableOutputLocked(ObjectId device, const IOProc& capture) {
        if (!device) return nullptr;
        IOProc* found = nullptr;
        for (auto& [id, other] : procs) {
            if (other.get() == &capture || other->device != device || !other->running || other->host) continue;
            if (aggregates.count(other->device) || !other->callable) continue;
            found = other.get();
        }
        return found;
    }

    // Connects the procedure's filter and links it; false on any failure (the caller tears down).
    Status startLocked(IOProc& proc) {
        const auto lostBefore = connectionsLost.load(std::memory_order_acquire);
        const bool onAggregate = aggregates.count(proc.device) != 0;
        Aggregate* aggregate = onAggregate ? &aggregates[proc.device] : nullptr;
        std::vector<Tap*> readTaps;
        if (aggregate) {
            for (const auto& entry : aggregate->description.taps) {
                auto* tap = tapWithUUID(entry.uuid);
                if (!tap) return kStatusBadObject;
                readTaps.push_back(tap);
            }
        }
        // The sink the sound goes to, as it is now; a procedure made on a sink plays to that sink only,
        // not to another that took its id. Every look at it after a wait asks whether it is still
        // that node: linking to whatever holds the id would play the processed sound on a device the
        // user never chose.
        ObjectId outputSink = 0;
        std::optional<NodeIdentity> outputIdentity;
        if (aggregate) {
            outputSink = outputSinkOf(*aggregate);
            outputIdentity = identityOf(outputSink);
        } else if (proc.sink && sameSink(*proc.sink)) {
            outputSink = proc.device;
            outputIdentity = proc.sink;
        }
        auto outputStillThere = [&] { return !outputSink || (outputIdentity && sameSink(*outputIdentity)); };
        if (aggregate && hasOutput(*aggregate) && !outputSink) return kStatusBadDevice;
        if (!aggregate && !outputSink) return kStatusBadDevice;
        // A capture of a muting tap takes in the output procedure already running on the tap's device:
        // the source's sound then goes through one node of ours, scheduled after the tap's sink and
        // before the device, instead of two nodes the graph may run in either order.
        if (aggregate && !outputSink && readTaps.size() == 1 && readTaps.front()->sinkNode) {
            if (IOProc* output = hostableOutputLocked(deviceOfTap(*readTaps.front()), proc)) {
                destroyFilterLocked(*output);
                output->running = true;
                output->host = &proc;
                proc.hosted = output;
                proc.hostedCallable.store(output->callable, std::memory_order_release);
                proc.hostsOutput = true;
                outputSink = output->device;
                outputIdentity = output->sink;
            }
        }

        proc.rate = deviceRate(proc.device);
        const std::string label = aggregate ? aggregate->description.name : "Quorvin output";
        pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Filter",
                                                 PW_KEY_MEDIA_ROLE, "DSP", PW_KEY_NODE_AUTOCONNECT, "false",
                                                 PW_KEY_NODE_ALWAYS_PROCESS, "true", PW_KEY_NODE_WANT_DRIVER, "true",
                                                 nullptr);
        pw_properties_set(props, PW_KEY_NODE_NAME, ("quorvin-" + nodeNameFrom(label)).c_str());
        pw_properties_set(props, PW_KEY_NODE_DESCRIPTION, label.c_str());
        pw_properties_set(props, PW_KEY_MEDIA_NAME, label.c_str());
        if (aggregate && (!outputSink || proc.hosted) && !readTaps.empty() &&
                   std::any_of(readTaps.begin(), readTaps.end(), [](const Tap* tap) { return tap->sinkNode != 0; })) {
            // A capture-only device runs in its tap's cycle; asking for the cycle the tapped device runs
            // now keeps it as it is while the source moves onto the tap and back: never shorter than
            // what the graph runs (the desktop's cycle stays the desktop's), and not longer when the
            // capture ends, for a PipeWire 0.3.65 client relinked across such a swing can stop
            // delivering sound until it is moved again. An observing capture asks for nothing. A device
            // at rest runs what it is configured with once woken.
            const auto cycle = tapCycleLocked(*readTaps.front());
            if (!cycle) {
                pw_properties_free(props);
                return kStatusBadDevice;
            }
            pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%u/%u", *cycle, unsigned(proc.rate));
        }
        // Reading the cycle waited with the lock released: the output may have left meanwhile, been
        // replaced by a sink that got its id, or the server went with it, whose ids a new server gives
        // to other objects.
        if (connectionsLost.load(std::memory_order_acquire) != lostBefore || !outputStillThere()) {
            pw_properties_free(props);
            return kStatusBadDevice;
        }
        std::optional<std::string> groupDevice;
        if (outputSink)
            groupDevice = prop(sink(outputSink)->props, PW_KEY_NODE_NAME);
        else if (!readTaps.empty())
            groupDevice = readTaps.front()->description.deviceUID;
        if (groupDevice) pw_properties_set(props, PW_KEY_NODE_GROUP, groupFor(*groupDevice).c_str());
        proc.filter = pw_filter_new(connection.core(), label.c_str(), props);
        if (!proc.filter) return kStatusUnspecified;
        static const pw_filter_events filterEvents = [] {
            pw_filter_events events{};
            events.version = PW_VERSION_FILTER_EVENTS;
            events.process = &Impl::onProcess;
            events.state_changed = [](void* data, pw_filter_state, pw_filter_state state, const char*) {
                auto* proc = static_cast<IOProc*>(data);
                proc->state = state;
                pw_thread_loop_signal(proc->owner->loop(), false);
            };
            return events;
        }();
        pw_filter_add_listener(proc.filter, &proc.filterListener, &filterEvents, &proc);
        auto addPorts = [&](pw_direction direction, const char* prefix, std::vector<void*>& ports) {
            for (const char* channel : kChannels) {
                pw_properties* portProps = pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio",
                                                             PW_KEY_AUDIO_CHANNEL, channel, nullptr);
                pw_properties_setf(portProps, PW_KEY_PORT_NAME, "%s_%s", prefix, channel);
                ports.push_back(pw_filter_add_port(proc.filter, direction, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0, portProps,
                                                   nullptr, 0));
            }
        };
        if (!readTaps.empty()) addPorts(PW_DIRECTION_INPUT, "input", proc.inputs);
        if (outputSink) addPorts(PW_DIRECTION_OUTPUT, "output", proc.outputs);
        if (pw_filter_connect(proc.filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) < 0) return kStatusUnspecified;

        std::uint32_t filterNode = 0;
        const bool appeared = waitForGraphLocked([&] {
            filterNode = pw_filter_get_node_id(proc.filter);
            if (filterNode == SPA_ID_INVALID || !node(filterNode)) return false;
            return (proc.inputs.empty() || portsOf(filterNode, "in", false).size() == 2) &&
                   (proc.outputs.empty() || portsOf(filterNode, "out", false).size() == 2);
        });
        if (!appeared) return kStatusUnspecified;

        std::vector<std::pair<std::uint32_t, std::uint32_t>> wanted;  // (output port, input port)
        const auto filterInputs = portsOf(filterNode, "in", false);
        const auto filterOutputs = portsOf(filterNode, "out", false);
        std::vector<std::uint32_t> settling;  // nodes whose links we change
        for (auto* tap : readTaps) {
            std::vector<std::uint32_t> sources;
            std::uint32_t sourceNode = 0;
            if (tap->sinkNode) {
                if (!moveStreamsLocked(*tap)) return kStatusUnspecified;
                sourceNode = tap->sinkNode;
                sources = portsOf(sourceNode, "out", true);
            } else {
                if (tap->sources.empty() || !samePlaybackStream(tap->sources.front())) return kStatusBadObject;
                sourceNode = tap->sources.front().id;
                sources = portsOf(sourceNode, "out", false);
            }
            if (sources.size() != 2) return kStatusUnspecified;
            if (!waitForGraphLocked([&] { return linksSettledLocked(sourceNode); })) return kStatusUnspecified;
            if (!tap->sinkNode && !samePlaybackStream(tap->sources.front())) return kStatusBadObject;
            settling.push_back(sourceNode);
            for (std::size_t c = 0; c < 2; ++c) {
                proc.links.push_back(linkLocked(sourceNode, sources[c], filterNode, filterInputs[c]));
                wanted.push_back({sources[c], filterInputs[c]});
            }
        }
        if (outputSink) {
            if (!outputStillThere()) return kStatusBadDevice;
            const auto playback = portsOf(outputSink, "in", false);
            if (playback.size() != 2) return kStatusBadDevice;
            for (std::size_t c = 0; c < 2; ++c) {
                proc.links.push_back(linkLocked(filterNode, filterOutputs[c], outputSink, playback[c]));
                wanted.push_back({filterOutputs[c], playback[c]});
            }
        }
        const bool linked = waitForGraphLocked([&] {
            return std::all_of(wanted.begin(), wanted.end(), [&](const auto& w) { return linkedLocked(w.first, w.second); }) &&
                   std::all_of(settling.begin(), settling.end(), [&](std::uint32_t n) { return linksSettledLocked(n); });
        });
        if (!outputStillThere()) return kStatusBadDevice;
        if (!linked) return kStatusUnspecified;
        proc.running = true;
        return kStatusOK;
    }

    bool tapStillReadLocked(const Tap& tap, IOProcId except) const {
        for (const auto& [id, proc] : procs) {
            if (id == except || !proc->running) continue;
            const auto it = aggregates.find(proc->device);
            if (it == aggregates.end()) continue;
            for (const auto& entry : it->second.description.taps)
                if (lowerText(entry.uuid) == lowerText(tap.description.uuid)) return true;
        }
        return false;
    }

    // The device a procedure was made on is gone: an aggregate no longer held, or a sink that left or
    // whose id another node took.
    bool deviceGoneLocked(const IOProc& proc) const {
        if (aggregates.count(proc.device)) return false;
        return !proc.sink || !sameSink(*proc.sink);
    }

    Status stopLocked(IOProc& proc) {
        const bool deviceGone = deviceGoneLocked(proc);
        if (proc.host) {
            detachHostedLocked(*proc.host);
            proc.running = false;
            return deviceGone ? kStatusBadDevice : kStatusOK;
        }
        bool confirmed = true;
        // Our filter as the graph lists it now, before any wait: its id alone may name another node
        // by the time the graph shows ours gone.
        const std::uint32_t filterNode = proc.filter ? pw_filter_get_node_id(proc.filter) : SPA_ID_INVALID;
        const auto filterIdentity = filterNode != SPA_ID_INVALID ? identityOf(filterNode) : std::nullopt;
        proc.running = false;
        // The sources go back while our filter still holds the graph's cycle: ending it first would let
        // the cycle grow to the source's own just as the source is moved (see the observing capture's
        // latency in startLocked).
        if (const auto it = aggregates.find(proc.device); it != aggregates.end()) {
            for (const auto& entry : it->second.description.taps) {
                auto* tap = tapWithUUID(entry.uuid);
                if (tap && !tapStillReadLocked(*tap, proc.id)) confirmed = restoreStreamsLocked(*tap) && confirmed;
            }
        }
        for (auto* link : proc.links) pw_proxy_destroy(link);
        proc.links.clear();
        if (proc.filter) pw_filter_disconnect(proc.filter);
        if (filterIdentity) confirmed = waitUntilGoneLocked(*filterIdentity) && confirmed;
        if (deviceGone) return kStatusBadDevice;
        return confirmed ? kStatusOK : kStatusUnspecified;
    }
};

PipeWireAudioSystem::PipeWireAudioSystem() : PipeWireAudioSystem(Options{}) {}
PipeWireAudioSystem::PipeWireAudioSystem(Options options) : d(std::make_unique<Impl>(options)) {}
PipeWireAudioSystem::~PipeWireAudioSystem() = default;

// A small guard: connect, lock, refresh, run.
#define QUORVIN_WITH_GRAPH(failureValue)                   \
    if (!d->ensureConnected()) return failureValue;        \
    pw_thread_loop_lock(d->loop());                        \
    struct Unlock {                                        \
        pw_thread_loop* loop;                              \
        ~Unlock() { pw_thread_loop_unlock(loop); }         \
    } unlockAtEnd{d->loop()};                              \
    if (!d->freshGraphLocked()) return failureValue;

bool PipeWireAudioSystem::connected() { return d->ensureConnected(); }

Read<std::vector<ObjectId>> PipeWireAudioSystem::processObjects() {
    using R = Read<std::vector<ObjectId>>;
    QUORVIN_WITH_GRAPH(R::failure(kStatusUnspecified));
    std::vector<ObjectId> ids;
    for (const auto& [id, g] : d->globals)
        if (g->type == PW_TYPE_INTERFACE_Node && d->isPlaybackStream(*g)) ids.push_back(id);
    return {kStatusOK, ids};
}

Read<std::int32_t> PipeWireAudioSystem::processPID(ObjectId process) {
    using R = Read<std::int32_t>;
    QUORVIN_WITH_GRAPH(R::failure(kStatusUnspecified));
    const auto* g = d->playbackStream(process);
    if (!g) return R::failure(kStatusBadObject);
    const auto pid = d->pidOfNode(*g);
    if (!pid) return R::failure(kStatusUnknownProperty);
    return {kStatusOK, *pid};
}

Read<std::string> PipeWireAudioSystem::processBundleID(ObjectId process) {
    using R = Read<std::string>;
    std::optional<std::int32_t> pid;
    {
        QUORVIN_WITH_GRAPH(R::failure(kStatusUnspecified));
        const auto* g = d->playbackStream(process);
        if (!g) return R::failure(kStatusBadObject);
        if (auto appId = prop(g->props, "pipewire.access.portal.app_id")) return {kStatusOK, *appId};
        pid = d->pidOfNode(*g);
    }
    if (!pid) return R::failure(kStatusUnknownProperty);
    const auto identity = linuxProcessIdentity(*pid);
    if (!identity) return R::failure(kStatusUnknownProperty);
    return {kStatusOK, *identity};
}

Read<std::vector<ObjectId>> PipeWireAudioSystem::processOutputDevices(ObjectId process) {
    using R = Read<std::vector<ObjectId>>;
    QUORVIN_WITH_GRAPH(R::failure(kStatusUnspecified));
    if (!d->playbackStream(process)) return R::failure(kStatusBadObject);
    return {kStatusOK, d->outputDevicesOfStream(process)};
}

Read<ObjectId> PipeWireAudioSystem::translatePIDToProcessObject(std::int32_t pid) {
    using R = Read<ObjectId>;
    QUORVIN_WITH_GRAPH(R::failure(kStatusUnspecified));
    for (const auto& [id, g] : d->globals)
        if (g->type == PW_TYPE_INTERFACE_Node && d->isPlaybackStream(*g) && d->pidOfNode(*g) == pid) return {kStatusOK, id};
    return {kStatusOK, 0};
}

Read<ObjectId> PipeWireAudioSystem::defaultOutputDevice() {
    using R = Read<ObjectId>;
    QUORVIN_WITH_GRAPH(R::failure(kStatusUnspecified));
    const auto value = d->metadataValue("default", 0, "default.audio.sink");
    if (!value) return R::failure(kStatusUnknownProperty);
    const auto json = support::parseBoundedJson<nlohmann::json>(*value);
    if (!json.is_object() || !json.contains("name") || !json["name"].is_string()) return R::failure(kStatusUnknownProperty);
    const auto* s = d->sinkNamed(json["name"].get<std::string>());
    if (!s) return R::failure(kStatusBadDevice);
    return {kStatusOK, s->id};
}

Read<std::string> PipeWireAudioSystem::deviceUID(ObjectId device) {
    using R = Read<std::string>;
    QUORVIN_WITH_GRAPH(R::failure(kStatusUnspecified));
    if (const auto* s = d->sink(device)) return {kStatusOK, prop(s->props, PW_KEY_NODE_NAME).value_or("")};
    if (const auto it = d->aggregates.find(device); it != d->aggregates.end())
        return {kStatusOK, it->second.description.uid};
    return R::failure(kStatusBadObject);
}

Read<std::string> PipeWireAudioSystem::objectName(ObjectId object) {
    using R = Read<std::string>;
    QUORVIN_WITH_GRAPH(R::failure(kStatusUnspecified));
    if (const auto* n = d->node(object)) {
        for (const char* key : {PW_KEY_NODE_DESCRIPTION, PW_KEY_NODE_NICK, PW_KEY_NODE_NAME})
            if (auto value = prop(n->props, key)) return {kStatusOK, *value};
        return R::failure(kStatusUnknownProperty);
    }
    if (const auto it = d->aggregates.find(object); it != d->aggregates.end()) return {kStatusOK, it->second.description.name};
    if (const auto it = d->taps.find(object); it != d->taps.end()) return {kStatusOK, it->second->description.name};
    return R::failure(kStatusBadObject);
}

Read<double> PipeWireAudioSystem::nominalSampleRate(ObjectId device) {
    using R = Read<double>;
    QUORVIN_WITH_GRAPH(R::failure(kStatusUnspecified));
    if (!d->sink(device) && !d->aggregates.count(device)) return R::failure(kStatusBadObject);
    return {kStatusOK, d->deviceRate(device)};
}

Read<std::uint32_t> PipeWireAudioSystem::bufferFrameSize(ObjectId device) {
    using R = Read<std::uint32_t>;
    QUORVIN_WITH_GRAPH(R::failure(kStatusUnspecified));
    // A device's own buffer is its node.latency request, else the graph's default quantum; a
    // client's smaller request changes the running graph's quantum for as long as the client runs,
    // but never what the device is configured with.
    auto latencyFrames = [](const Props& props) -> std::optional<std::uint32_t> {
        const auto text = prop(props, PW_KEY_NODE_LATENCY);
        if (!text) return std::nullopt;
        const long value = std::atol(text->c_str());
        if (value <= 0) return std::nullopt;
        return std::uint32_t(value);
    };
    if (const auto* s = d->sink(device)) return {kStatusOK, latencyFrames(s->props).value_or(d->graphQuantum())};
    if (const auto it = d->aggregates.find(device); it != d->aggregates.end()) {
        // What the aggregate's procedure last ran with is what runs; before its first cycle, the cycle
        // its device runs now, and a device at rest runs what it is configured with when woken.
        for (const auto& [id, proc] : d->procs)
            if (proc->device == device && proc->running)
                if (const auto frames = proc->cycleFrames.load(std::memory_order_relaxed)) return {kStatusOK, frames};
        if (const auto out = d->outputSinkOf(it->second)) {
            // The reading waited with the lock released: the output may have left meanwhile, or
            // another sink taken its id.
            const auto [s, running] = d->readCycleLocked(out);
            if (!s) return R::failure(kStatusBadDevice);
            if (running) return {kStatusOK, *running};
            return {kStatusOK, latencyFrames(s->props).value_or(d->graphQuantum())};
        }
        // A capture-only device runs in the cycle of the device it taps.
        for (const auto& entry : it->second.description.taps)
            if (const auto* tap = d->tapWithUUID(entry.uuid)) {
                const auto cycle = d->tapCycleLocked(*tap);
                if (!cycle) return R::failure(kStatusBadDevice);
                return {kStatusOK, *cycle};
            }
        return {kStatusOK, d->graphQuantum()};
    }
    return R::failure(kStatusBadObject);
}

Status PipeWireAudioSystem::setBufferFrameSize(ObjectId device, std::uint32_t frames) {
    QUORVIN_WITH_GRAPH(kStatusUnspecified);
    if (frames == 0 || frames > 8192) return kStatusBadParameter;
    const auto it = d->aggregates.find(device);
    if (it == d->aggregates.end()) return d->sink(device) ? kStatusIllegalOperation : kStatusBadObject;
    // The graph's cycle belongs to the graph: a client that shortens or locks it puts the user's whole
    // desktop into that cycle for as long as it runs, while processing inside the cycle adds no
    // buffering that a shorter one would save. A request is accepted and changes nothing; reading the
    // aggregate's size back tells what runs.
    return kStatusOK;
}

Read<std::uint32_t> PipeWireAudioSystem::transportType(ObjectId device) {
    using R = Read<std::uint32_t>;
    QUORVIN_WITH_GRAPH(R::failure(kStatusUnspecified));
    if (d->aggregates.count(device)) return {kStatusOK, fourCharCode("grup")};
    const auto* s = d->sink(device);
    if (!s) return R::failure(kStatusBadObject);
    Props props = s->props;
    if (const auto deviceId = propNumber(s->props, PW_KEY_DEVICE_ID)) {
        if (const auto* dev = d->global(std::uint32_t(*deviceId), PW_TYPE_INTERFACE_Device))
            for (const auto& [key, value] : dev->props) props.emplace(key, value);
    }
    const auto formFactor = prop(props, PW_KEY_DEVICE_FORM_FACTOR).value_or("");
    const auto bus = prop(props, PW_KEY_DEVICE_BUS).value_or("");
    const auto api = prop(props, PW_KEY_DEVICE_API).value_or("");
    if (formFactor == "internal" || bus == "pci" || bus == "platform") return {kStatusOK, kTransportBuiltIn};
    if (bus == "usb") return {kStatusOK, kTransportUSB};
    if (bus == "bluetooth" || api == "bluez5") return {kStatusOK, kTransportBluetooth};
    if (prop(props, PW_KEY_FACTORY_NAME) == "support.null-audio-sink" || prop(props, PW_KEY_NODE_VIRTUAL) == "true")
        return {kStatusOK, kTransportVirtual};
    return {kStatusOK, kTransportUnknown};
}

// The way from a device's output to the hardware, as its sink reports it in the graph's terms (parts
// of a cycle, frames and nanoseconds), in frames at the sink's rate and cycle. PipeWire tells no
// latency of a capture and nothing like a safety offset: those are unknown, never a made-up zero.
Read<std::uint32_t> PipeWireAudioSystem::deviceLatency(ObjectId device, Scope scope) {
    using R = Read<std::uint32_t>;
    const auto streams = deviceStreams(device, scope);
    if (!streams.ok()) return R::failure(streams.status);
    if (streams.value.empty() || scope != Scope::output) return R::failure(kStatusUnknownProperty);
    QUORVIN_WITH_GRAPH(R::failure(kStatusUnspecified));
    ObjectId out = device;
    if (const auto it = d->aggregates.find(device); it != d->aggregates.end()) out = d->outputSinkOf(it->second);
    const auto* s = d->sink(out);
    if (!s || !s->latency[SPA_DIRECTION_INPUT]) return R::failure(kStatusUnknownProperty);
    const auto& latency = *s->latency[SPA_DIRECTION_INPUT];
    const double rate = d->sinkRate(*s);
    const auto configured = propNumber(s->props, PW_KEY_NODE_LATENCY);
    const double cycle = configured && *configured > 0 ? double(*configured) : double(d->graphQuantum());
    const double frames = double(latency.min_quantum) * cycle + double(latency.min_rate) +
                          double(latency.min_ns) * rate / double(SPA_NSEC_PER_SEC);
    return {kStatusOK, std::uint32_t(std::lround(std::max(0.0, frames)))};
}

Read<std::uint32_t> PipeWireAudioSystem::safetyOffset(ObjectId device, Scope scope) {
    const auto streams = deviceStreams(device, scope);
    if (!streams.ok()) return Read<std::uint32_t>::failure(streams.status);
    return Read<std::uint32_t>::failure(kStatusUnknownProperty);
}

Read<std::uint32_t> PipeWireAudioSystem::deviceIsAlive(ObjectId device) {
    using R = Read<std::uint32_t>;
    QUORVIN_WITH_GRAPH(R::failure(kStatusUnspecified));
    if (d->sink(device) || d->aggregates.count(device)) return {kStatusOK, 1};
    return R::failure(kStatusBadObject);
}

Read<std::uint32_t> PipeWireAudioSystem::deviceIsRunning(ObjectId device) {
    using R = Read<std::uint32_t>;
    QUORVIN_WITH_GRAPH(R::failure(kStatusUnspecified));
    if (const auto* s = d->sink(device)) return {kStatusOK, s->nodeState == PW_NODE_STATE_RUNNING ? 1u : 0u};
    if (d->aggregates.count(device)) {
        for (const auto& [id, proc] : d->procs)
            if (proc->device == device && proc->running) return {kStatusOK, 1};
        return {kStatusOK, 0};
    }
    return R::failure(kStatusBadObject);
}

Read<std::vector<ObjectId>> PipeWireAudioSystem::deviceStreams(ObjectId device, Scope scope) {
    using R = Read<std::vector<ObjectId>>;
    QUORVIN_WITH_GRAPH(R::failure(kStatusUnspecified));
    bool hasInput = false;
    bool hasOutput = false;
    if (d->sink(device)) {
        hasOutput = true;
    } else if (const auto it = d->aggregates.find(device); it != d->aggregates.end()) {
        hasInput = !it->second.description.taps.empty();
        hasOutput = d->hasOutput(it->second);
    } else {
        return R::failure(kStatusBadObject);
    }
    const ObjectId input = kStreamObjectBase | (device << 1);
    const ObjectId output = kStreamObjectBase | (device << 1) | 1u;
    std::vector<ObjectId> streams;
    if (hasInput && scope != Scope::output) streams.push_back(input);
    if (hasOutput && scope != Scope::input) streams.push_back(output);
    return {kStatusOK, streams};
}

Read<StreamFormat> PipeWireAudioSystem::streamVirtualFormat(ObjectId stream) {
    using R = Read<StreamFormat>;
    if (stream < kStreamObjectBase) return R::failure(kStatusBadObject);
    const ObjectId device = (stream & ~kStreamObjectBase) >> 1;
    const bool output = (stream & 1u) != 0;
    const auto streams = deviceStreams(device, output ? Scope::output : Scope::input);
    if (!streams.ok()) return R::failure(streams.status);
    if (std::find(streams.value.begin(), streams.value.end(), stream) == streams.value.end())
        return R::failure(kStatusBadObject);
    QUORVIN_WITH_GRAPH(R::failure(kStatusUnspecified));
    double rate = d->deviceRate(device);
    if (!output) {
        if (const auto it = d->aggregates.find(device); it != d->aggregates.end() && !it->second.description.taps.empty())
            if (auto* tap = d->tapWithUUID(it->second.description.taps.front().uuid)) rate = d->tapRate(*tap);
    }
    return {kStatusOK, stereoFloatFormat(rate)};
}

Read<std::uint32_t> PipeWireAudioSystem::streamDirection(ObjectId stream) {
    using R = Read<std::uint32_t>;
    if (stream < kStreamObjectBase) return R::failure(kStatusBadObject);
    const ObjectId device = (stream & ~kStreamObjectBase) >> 1;
    const bool output = (stream & 1u) != 0;
    const auto streams = deviceStreams(device, Scope::global);
    if (!streams.ok()) return R::failure(streams.status);
    if (std::find(streams.value.begin(), streams.value.end(), stream) == streams.value.end())
        return R::failure(kStatusBadObject);
    return {kStatusOK, output ? kStreamDirectionOutput : kStreamDirectionInput};
}

Read<ObjectId> PipeWireAudioSystem::createProcessTap(const TapDescription& description) {
    using R = Read<ObjectId>;
    QUORVIN_WITH_GRAPH(R::failure(kStatusUnspecified));
    if (description.processes.empty() || description.uuid.empty()) return R::failure(kStatusBadParameter);
    for (const auto process : description.processes)
        if (!d->playbackStream(process)) return R::failure(kStatusBadObject);
    if (d->tapWithUUID(description.uuid)) return R::failure(kStatusIllegalOperation);
    auto tap = std::make_unique<Impl::Tap>();
    tap->description = description;
    for (const auto process : description.processes) tap->sources.push_back(*d->identityOf(process));
    if (description.muteBehavior != TapMuteBehavior::unmuted) {
        tap->sinkName = "quorvin-tap-" + lowerText(description.uuid);
        // Ranked below any sink the user has: the session manager must never pick our private sink as
        // the default output (a sink made at run time carries no priority, so an equal rank was enough
        // to take the default away from it, and that read as a route change at every take-over).
        pw_properties* props = pw_properties_new(
            PW_KEY_FACTORY_NAME, "support.null-audio-sink", PW_KEY_MEDIA_CLASS, "Audio/Sink", "audio.position", "[FL FR]",
            PW_KEY_NODE_VIRTUAL, "true", PW_KEY_OBJECT_LINGER, "false", "priority.session", "-1", "priority.driver", "0",
            "monitor.channel-volumes", "false", "node.dont-reconnect", "true", nullptr);
        pw_properties_set(props, PW_KEY_NODE_NAME, tap->sinkName.c_str());
        pw_properties_set(props, PW_KEY_NODE_DESCRIPTION, description.name.c_str());
        pw_properties_set(props, "quorvin.tap", description.uuid.c_str());
        if (description.deviceUID) pw_properties_set(props, PW_KEY_NODE_GROUP, groupFor(*description.deviceUID).c_str());
        pw_properties_setf(props, PW_KEY_AUDIO_RATE, "%u", unsigned(d->tapRate(*tap)));
        tap->sinkProxy = static_cast<pw_proxy*>(
            pw_core_create_object(d->connection.core(), "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
        pw_properties_free(props);
        if (!tap->sinkProxy) return R::failure(kStatusUnspecified);
        static const pw_proxy_events proxyEvents = [] {
            pw_proxy_events events{};
            events.version = PW_VERSION_PROXY_EVENTS;
            events.bound = [](void* data, std::uint32_t globalId) { static_cast<Impl::Tap*>(data)->sinkNode = globalId; };
            return events;
        }();
        pw_proxy_add_listener(tap->sinkProxy, &tap->sinkListener, &proxyEvents, tap.get());
        auto* raw = tap.get();
        // Its sink's proxy is the connection's until the tap is listed: a disconnect while we wait takes it.
        d->tapsBeingMade.insert(raw);
        const bool appeared = d->waitForGraphLocked([&] {
            return raw->sinkNode != 0 && d->node(raw->sinkNode) && d->portsOf(raw->sinkNode, "out", true).size() == 2 &&
                   d->portsOf(raw->sinkNode, "in", false).size() == 2;
        });
        d->tapsBeingMade.erase(raw);
        if (!appeared) {
            d->destroyTapSinkLocked(*tap);
            return R::failure(kStatusUnspecified);
        }
    }
    const ObjectId id = d->nextOwnObject++;
    d->taps[id] = std::move(tap);
    return {kStatusOK, id};
}

Read<TapDescription> PipeWireAudioSystem::tapDescription(ObjectId tap) {
    using R = Read<TapDescription>;
    QUORVIN_WITH_GRAPH(R::failure(kStatusUnspecified));
    const auto it = d->taps.find(tap);
    if (it == d->taps.end() || it->second->serverGone) return R::failure(kStatusBadObject);
    if (it->second->sinkNode && !d->node(it->second->sinkNode)) return R::failure(kStatusBadObject);
    return {kStatusOK, it->second->description};
}

Read<StreamFormat> PipeWireAudioSystem::tapFormat(ObjectId tap) {
    using R = Read<StreamFormat>;
    QUORVIN_WITH_GRAPH(R::failure(kStatusUnspecified));
    const auto it = d->taps.find(tap);
    if (it == d->taps.end()) return R::failure(kStatusBadObject);
    return {kStatusOK, stereoFloatFormat(d->tapRate(*it->second))};
}

Status PipeWireAudioSystem::destroyProcessTap(ObjectId tap) {
    if (const auto gone = d->releaseOfGoneServer([&]() -> std::optional<Status> {
            const auto it = d->taps.find(tap);
            if (it == d->taps.end() || !it->second->serverGone) return std::nullopt;
            d->taps.erase(it);
            return kStatusOK;
        }))
        return *gone;
    return d->unlessServerWentAway([&]() -> Status {
        QUORVIN_WITH_GRAPH(kStatusUnspecified);
        const auto it = d->taps.find(tap);
        if (it == d->taps.end()) return kStatusBadObject;
        auto& entry = *it->second;
        // Our sink as the graph lists it now, before any wait; an id that bears another name already
        // names another node, and ours is gone.
        auto sinkIdentity = entry.sinkNode ? d->identityOf(entry.sinkNode) : std::nullopt;
        if (sinkIdentity && sinkIdentity->name != entry.sinkName) sinkIdentity.reset();
        bool confirmed = d->restoreStreamsLocked(entry);
        d->destroyTapSinkLocked(entry);
        d->taps.erase(it);
        // The source's links into the sink go with it: the graph removes a node's ports, and their
        // links, before the node itself.
        if (sinkIdentity) confirmed = d->waitUntilGoneLocked(*sinkIdentity) && confirmed;
        return confirmed ? kStatusOK : kStatusUnspecified;
    });
}

Read<ObjectId> PipeWireAudioSystem::createAggregateDevice(const AggregateDescription& description) {
    using R = Read<ObjectId>;
    QUORVIN_WITH_GRAPH(R::failure(kStatusUnspecified));
    if (description.uid.empty()) return R::failure(kStatusBadParameter);
    for (const auto& [id, aggregate] : d->aggregates)
        if (aggregate.description.uid == description.uid) return R::failure(kStatusIllegalOperation);
    if (description.masterUID && !d->sinkNamed(*description.masterUID)) return R::failure(kStatusBadDevice);
    for (const auto& uid : description.subdeviceUIDs)
        if (!d->sinkNamed(uid)) return R::failure(kStatusBadDevice);
    for (const auto& entry : description.taps)
        if (!d->tapWithUUID(entry.uuid)) return R::failure(kStatusBadObject);
    const ObjectId id = d->nextOwnObject++;
    d->aggregates[id] = Impl::Aggregate{description, false};
    return {kStatusOK, id};
}

Status PipeWireAudioSystem::destroyAggregateDevice(ObjectId device) {
    if (const auto gone = d->releaseOfGoneServer([&]() -> std::optional<Status> {
            const auto it = d->aggregates.find(device);
            if (it == d->aggregates.end() || !it->second.serverGone) return std::nullopt;
            std::erase_if(d->procs, [&](const auto& entry) { return entry.second->device == device; });
            d->aggregates.erase(it);
            return kStatusOK;
        }))
        return *gone;
    return d->unlessServerWentAway([&]() -> Status {
        QUORVIN_WITH_GRAPH(kStatusUnspecified);
        if (!d->aggregates.count(device)) return kStatusBadObject;
        Status status = kStatusOK;
        for (auto it = d->procs.begin(); it != d->procs.end();) {
            if (it->second->device != device) {
                ++it;
                continue;
            }
            if (it->second->running && d->stopLocked(*it->second) != kStatusOK) status = kStatusUnspecified;
            d->destroyFilterLocked(*it->second);
            it = d->procs.erase(it);
        }
        d->aggregates.erase(device);
        return status;
    });
}

Read<IOProcId> PipeWireAudioSystem::createIOProc(ObjectId device, IOBlock block) {
    using R = Read<IOProcId>;
    QUORVIN_WITH_GRAPH(R::failure(kStatusUnspecified));
    if (!block) return R::failure(kStatusBadParameter);
    if (!d->aggregates.count(device) && !d->sink(device)) return R::failure(kStatusBadDevice);
    auto proc = std::make_unique<Impl::IOProc>();
    proc->owner = d.get();
    proc->id = d->nextProc++;
    proc->device = device;
    if (d->sink(device)) proc->sink = d->identityOf(device);
    proc->block = std::make_shared<IOBlock>(std::move(block));
    proc->callable = proc->block.get();
    const IOProcId id = proc->id;
    d->procs[id] = std::move(proc);
    return {kStatusOK, id};
}

Status PipeWireAudioSystem::startDevice(ObjectId device, IOProcId procId) {
    QUORVIN_WITH_GRAPH(kStatusUnspecified);
    const auto it = d->procs.find(procId);
    if (it == d->procs.end() || it->second->device != device) return kStatusBadObject;
    auto& proc = *it->second;
    if (proc.running) return kStatusOK;
    const Status status = d->startLocked(proc);
    if (status != kStatusOK) {
        d->stopLocked(proc);
        d->destroyFilterLocked(proc);
    }
    return status;
}

Status PipeWireAudioSystem::stopDevice(ObjectId device, IOProcId procId) {
    if (const auto gone = d->releaseOfGoneServer([&]() -> std::optional<Status> {
            const auto it = d->procs.find(procId);
            if (it == d->procs.end() || it->second->device != device || !it->second->serverGone) return std::nullopt;
            it->second->running = false;
            return kStatusOK;
        }))
        return *gone;
    return d->unlessServerWentAway([&]() -> Status {
        QUORVIN_WITH_GRAPH(kStatusUnspecified);
        const auto it = d->procs.find(procId);
        if (it == d->procs.end()) return kStatusBadObject;
        if (it->second->device != device) return kStatusBadObject;
        if (!it->second->filter && !it->second->host) return d->deviceGoneLocked(*it->second) ? kStatusBadDevice : kStatusOK;
        return d->stopLocked(*it->second);
    });
}

Status PipeWireAudioSystem::destroyIOProc(ObjectId device, IOProcId procId) {
    if (const auto gone = d->releaseOfGoneServer([&]() -> std::optional<Status> {
            const auto it = d->procs.find(procId);
            if (it == d->procs.end() || it->second->device != device || !it->second->serverGone) return std::nullopt;
            // Its filter went with the connection: no cycle can reach the block any more.
            it->second->callable = nullptr;
            it->second->block.reset();
            d->procs.erase(it);
            return kStatusOK;
        }))
        return *gone;
    return d->unlessServerWentAway([&]() -> Status {
        QUORVIN_WITH_GRAPH(kStatusUnspecified);
        const auto it = d->procs.find(procId);
        if (it == d->procs.end() || it->second->device != device) return kStatusBadObject;
        const bool deviceGone = d->deviceGoneLocked(*it->second);
        if (it->second->running) d->stopLocked(*it->second);
        d->destroyFilterLocked(*it->second);
        // No cycle can reach the block any more: drop the system's copy of it.
        it->second->callable = nullptr;
        it->second->block.reset();
        d->procs.erase(it);
        return deviceGone ? kStatusBadObject : kStatusOK;
    });
}

std::optional<std::uint64_t> PipeWireAudioSystem::processStartTime(std::int32_t pid) { return linuxProcessStartTime(pid); }
bool PipeWireAudioSystem::processExists(std::int32_t pid) { return linuxProcessExists(pid); }
std::optional<std::string> PipeWireAudioSystem::processIdentity(std::int32_t pid) { return linuxProcessIdentity(pid); }
std::optional<std::int32_t> PipeWireAudioSystem::parentProcess(std::int32_t pid) { return linuxParentProcess(pid); }
std::int32_t PipeWireAudioSystem::ownPID() { return std::int32_t(::getpid()); }

std::uint32_t PipeWireAudioSystem::graphNodeOf(ObjectId object) {
    QUORVIN_WITH_GRAPH(0);
    if (const auto it = d->taps.find(object); it != d->taps.end()) return it->second->sinkNode;
    for (const auto& [id, proc] : d->procs) {
        if (proc->device == object && proc->filter) {
            const auto nodeId = pw_filter_get_node_id(proc->filter);
            return nodeId == SPA_ID_INVALID ? 0 : nodeId;
        }
    }
    return 0;
}

std::shared_ptr<AudioSystem> defaultAudioSystem() {
    static std::mutex mutex;
    static std::weak_ptr<AudioSystem> shared;
    std::lock_guard lock(mutex);
    if (auto system = shared.lock()) return system;
    auto system = std::make_shared<PipeWireAudioSystem>();
    shared = system;
    return system;
}

}  // namespace quorvin::platform::audio
