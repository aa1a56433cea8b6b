/*
 * Counts how a PipeWire graph keeps its deadlines, as its profiler reports them. The constructor
 * connects as a client on a thread loop of its own and binds the first Profiler object the
 * registry announces. From then on the loop thread takes each report apart into cycles and adds
 * them to the totals, which callers copy or restart from other threads under one mutex. CPU times
 * come from /proc instead, for a given stat path or for the loop thread itself.
 */
#include "bench/sound-sessions/GraphProfile.h"

#include <pipewire/extensions/profiler.h>
#include <pipewire/impl.h>
#include <pipewire/pipewire.h>
#include <spa/param/profiler.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <mutex>
#include <optional>
#include <string_view>

namespace quorvin::bench {

namespace {

// Triggered and awake both mean signalled but not done. Any other value counts neither as
// unfinished nor as finished.
enum ActivationStatus : std::int32_t { kTriggered = 1, kAwake = 2, kFinished = 3 };

struct Block {
    std::int32_t id = 0;
    // Points into the pod being parsed, so it must not outlive the profile callback.
    std::string_view name;
    std::int64_t prevSignal = 0, signal = 0, awake = 0, finish = 0;
    std::int32_t status = 0;
};

bool parseBlock(const spa_pod* pod, Block& block) {
    const char* name = nullptr;
    spa_fraction latency{};
    const int result = spa_pod_parse_struct(pod, SPA_POD_Int(&block.id), SPA_POD_String(&name), SPA_POD_Long(&block.prevSignal),
                                            SPA_POD_Long(&block.signal), SPA_POD_Long(&block.awake),
                                            SPA_POD_Long(&block.finish), SPA_POD_Int(&block.status),
                                            SPA_POD_Fraction(&latency));
    // A string_view must not be built from a null pointer.
    block.name = name ? name : "";
    return result >= 0;
}

}  // namespace

struct GraphProfile::Impl {
    std::string ourPrefix, excludedPrefix, reference;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_proxy* profiler = nullptr;
    spa_hook registryListener{}, profilerListener{};
    // Guards the totals and the xrun baseline. The three name filters are read without it, so they
    // may not change once the loop runs.
    mutable std::mutex mutex;
    GraphProfileTotals totals;
    // The driver's count was running before we connected, so the first one seen is subtracted: 7
    // first and 9 later gives 2.
    std::uint64_t firstXrunCount = 0;
    bool haveXrunCount = false;

    bool ours(std::string_view name) const {
        // Every name starts with an empty prefix, so without the emptiness test an unset exclusion
        // would exclude every node.
        return name.starts_with(ourPrefix) && !(!excludedPrefix.empty() && name.starts_with(excludedPrefix));
    }

    void profile(const spa_pod* pod) {
        if (!pod || !spa_pod_is_struct(pod)) return;
        const void* body = SPA_POD_CONTENTS(spa_pod_struct, pod);
        const std::uint32_t size = SPA_POD_BODY_SIZE(pod);
        // One report can hold several Profiler objects; each counts as one cycle.
        for (auto* object = static_cast<const spa_pod*>(body); spa_pod_is_inside(body, size, object);
             object = static_cast<const spa_pod*>(spa_pod_next(object))) {
            if (!spa_pod_is_object_type(object, SPA_TYPE_OBJECT_Profiler)) continue;
            std::int64_t duration = 0;
            spa_fraction rate{0, 0};
            Block driver;
            bool xrun = false, oursLate = false, referenceLate = false, oursFinished = false;
            double busy = 0, wake = 0;
            // Stays empty when the cycle brings no readable info block, which is different from a
            // count of zero.
            std::optional<std::int32_t> driverXruns;
            spa_pod_prop* prop;
            // The clock comes before the follower blocks, so the period is known when they are read.
            SPA_POD_OBJECT_FOREACH(reinterpret_cast<const spa_pod_object*>(object), prop) {
                switch (prop->key) {
                case SPA_PROFILER_info: {
                    std::int64_t counter = 0;
                    float fast = 0, medium = 0, slow = 0;
                    std::int32_t count = 0;
                    if (spa_pod_parse_struct(&prop->value, SPA_POD_Long(&counter), SPA_POD_Float(&fast), SPA_POD_Float(&medium),
                                             SPA_POD_Float(&slow), SPA_POD_Int(&count)) >= 0)
                        driverXruns = count;
                    break;
                }
                case SPA_PROFILER_clock: {
                    std::int32_t flags = 0, id = 0;
                    const char* name = nullptr;
                    std::int64_t nsec = 0, position = 0, delay = 0, next = 0;
                    double rateDiff = 0;
                    // Fields are read by position, so those ahead of the duration must be listed
                    // although only rate and duration are used.
                    spa_pod_parse_struct(&prop->value, SPA_POD_Int(&flags), SPA_POD_Int(&id), SPA_POD_String(&name),
                                         SPA_POD_Long(&nsec), SPA_POD_Fraction(&rate), SPA_POD_Long(&position),
                                         SPA_POD_Long(&duration), SPA_POD_Long(&delay), SPA_POD_Double(&rateDiff),
                                         SPA_POD_Long(&next));
                    break;
                }
                case SPA_PROFILER_driverBlock:
                    parseBlock(&prop->value, driver);
                    break;
                case SPA_PROFILER_followerBlock: {
                    Block follower;
                    if (!parseBlock(&prop->value, follower)) break;
                    const bool unfinished = follower.status == kTriggered || follower.status == kAwake;
                    // Any unfinished follower marks the cycle, ours or not.
                    xrun = xrun || unfinished;
                    const double period = rate.denom ? double(duration) * 1e9 / double(rate.denom) : 0;
                    // An unfinished node is held late itself only if it was signalled in the first
                    // half of the period; signalled later, it had been kept waiting by others.
                    // 1024 samples at 48000 last about 21.3 ms, so a signal 5 ms after the
                    // driver's counts and one at 15 ms does not. Without a clock block the period
                    // is 0 and nothing is late.
                    const bool late = unfinished && period > 0 && double(follower.signal - driver.signal) < period / 2;
                    // Tested ahead of the prefix filter, because the reference node need not be
                    // one of ours.
                    if (follower.name == reference) referenceLate = referenceLate || late;
                    if (!ours(follower.name)) break;
                    oursLate = oursLate || late;
                    if (follower.status == kFinished) {
                        oursFinished = true;
                        // Only a finished node has both ends of its run. Signalled at 1.0 ms,
                        // awake at 1.2 and finished at 1.5, it adds 0.0003 s busy and a wake
                        // latency of 0.2 ms. Busy time is summed over our nodes, while latency
                        // keeps the worst.
                        busy += double(follower.finish - follower.awake) / 1e9;
                        wake = std::max(wake, double(follower.awake - follower.signal) / 1e6);
                    }
                    break;
                }
                default:
                    break;
                }
            }
            // Taken only after parsing, so a caller reading the totals holds up the loop thread as
            // little as possible.
            std::lock_guard lock(mutex);
            ++totals.cycles;
            if (driverXruns) {
                if (!haveXrunCount) firstXrunCount = std::uint64_t(*driverXruns);
                haveXrunCount = true;
                totals.driverXruns = std::uint64_t(*driverXruns) - firstXrunCount;
            }
            // Each flag adds at most one per cycle, however many followers were late.
            if (xrun) ++totals.unfinishedCycles;
            if (oursLate) ++totals.unfinishedAtOurNode;
            if (referenceLate) ++totals.unfinishedAtReference;
            if (oursFinished) {
                totals.ourBusySeconds += busy;
                totals.ourWakeLatencyMaxMs = std::max(totals.ourWakeLatencyMaxMs, wake);
            }
        }
    }
};

// Any failure leaves the profiler null, which connected() reports. The filters are set before the
// thread starts because profile() reads them unlocked.
GraphProfile::GraphProfile(std::string ourNodePrefix, std::string excludedPrefix, std::string reference)
    : d(std::make_unique<Impl>()) {
    d->ourPrefix = std::move(ourNodePrefix);
    d->excludedPrefix = std::move(excludedPrefix);
    d->reference = std::move(reference);
    pw_init(nullptr, nullptr);
    d->loop = pw_thread_loop_new("graph-profile", nullptr);
    if (!d->loop) return;
    d->context = pw_context_new(pw_thread_loop_get_loop(d->loop), nullptr, 0);
    if (!d->context) return;
    // Gives this context the protocol of the Profiler interface, so it has to come before the
    // bind.
    pw_context_load_module(d->context, PW_EXTENSION_MODULE_PROFILER, nullptr, nullptr);
    pw_thread_loop_start(d->loop);
    pw_thread_loop_lock(d->loop);
    d->core = pw_context_connect(d->context, nullptr, 0);
    if (d->core) {
        d->registry = pw_core_get_registry(d->core, PW_VERSION_REGISTRY, 0);
        // Static because a listener keeps a pointer to its event table, not a copy.
        static const pw_registry_events registryEvents = [] {
            pw_registry_events events{};
            events.version = PW_VERSION_REGISTRY_EVENTS;
            events.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict*) {
                auto* impl = static_cast<Impl*>(data);
                // Binds the first profiler only; the registry announces objects of other types
                // here too.
                if (impl->profiler || !type || std::strcmp(type, PW_TYPE_INTERFACE_Profiler) != 0) return;
                impl->profiler = static_cast<pw_proxy*>(pw_registry_bind(impl->registry, id, type, PW_VERSION_PROFILER, 0));
                if (!impl->profiler) return;
                static const pw_profiler_events profilerEvents = [] {
                    pw_profiler_events events{};
                    events.version = PW_VERSION_PROFILER_EVENTS;
                    events.profile = [](void* data, const spa_pod* pod) { static_cast<Impl*>(data)->profile(pod); };
                    return events;
                }();
                pw_proxy_add_object_listener(impl->profiler, &impl->profilerListener, &profilerEvents, impl);
                pw_thread_loop_signal(impl->loop, false);
            };
            return events;
        }();
        pw_registry_add_listener(d->registry, &d->registryListener, &registryEvents, d.get());
        // Waiting releases the loop lock, which lets the registry events in. The signal sent after
        // binding ends it early; otherwise it gives up after about 50 s.
        for (int i = 0; i < 50 && !d->profiler; ++i) pw_thread_loop_timed_wait(d->loop, 1);
    }
    pw_thread_loop_unlock(d->loop);
}

GraphProfile::~GraphProfile() {
    // Stopping joins the thread, so no callback can run while the objects below are destroyed,
    // dependents before what they hang on. The null tests cover a constructor that returned early.
    if (d->loop) pw_thread_loop_stop(d->loop);
    if (d->profiler) pw_proxy_destroy(d->profiler);
    if (d->registry) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(d->registry));
    if (d->core) pw_core_disconnect(d->core);
    if (d->context) pw_context_destroy(d->context);
    if (d->loop) pw_thread_loop_destroy(d->loop);
}

bool GraphProfile::connected() const { return d->profiler != nullptr; }

// The name in parentheses may itself contain spaces or brackets, so fields are counted from the
// last ')': in "12 (a b) S 1" reading starts at S, field 3. At 100 ticks a second, 150 user and 50
// system ticks give 2 s. An unreadable file gives 0.
double cpuSecondsOf(const std::string& statPath) {
    std::ifstream stat(statPath);
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    // The length test keeps substr from throwing on a cut-off line.
    if (close == std::string::npos || close + 2 > line.size()) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Fields 14 and 15 of the stat line: user and system time in clock ticks.
    for (int index = 3; fields >> field && index <= 15; ++index)
        if (index == 14 || index == 15) ticks += std::atof(field.c_str());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

double GraphProfile::receiverCpuSeconds() const {
    // pw_thread_loop names its thread after the loop.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // Linux keeps only 15 characters of a thread name; this one has 13, and a longer one would
        // never match.
        if (name == "graph-profile") return cpuSecondsOf(task.path() / "stat");
    }
    return 0;
}

void GraphProfile::reset() {
    std::lock_guard lock(d->mutex);
    d->totals = {};
    // Makes the next reported count the new baseline, so xruns from before the reset drop out.
    d->haveXrunCount = false;
}

GraphProfileTotals GraphProfile::totals() const {
    std::lock_guard lock(d->mutex);
    // Copied under the lock, so all figures cover the same cycles.
    return d->totals;
}

}  // namespace quorvin::bench
