// The connection the audio system and the cue engine share, against a real headless PipeWire: it
// announces the graph's objects, answers round trips, and reports a server that goes away, so that
// its owner reconnects instead of waiting on a dead loop.

#include "app/platform/audio/PipeWireConnection.h"
#include "tests/app/platform/audio/HeadlessPipeWire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace quorvin::platform::audio {
namespace {

using namespace std::chrono_literals;
using quorvin::testing::HeadlessPipeWire;

TEST(PipeWireConnectionOnPipeWire, answersRoundTripsAndReportsAServerThatGoesAway) {
    auto graph = std::make_unique<HeadlessPipeWire>();
    ASSERT_EQ(graph->failure(), "");

    PipeWireConnection connection("quorvin-test");
    ASSERT_TRUE(connection.startLoop());
    static const pw_registry_events events = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = [](void* data, std::uint32_t, std::uint32_t, const char*, std::uint32_t, const spa_dict*) {
            ++*static_cast<int*>(data);   // on the loop thread, under its lock
        };
        return e;
    }();
    int globals = 0;
    pw_thread_loop_lock(connection.loop());
    ASSERT_TRUE(connection.connectLocked(events, &globals));
    EXPECT_TRUE(connection.roundtripLocked(5.0));
    EXPECT_GT(globals, 0) << "a round trip after connecting has the registry's globals announced";
    EXPECT_TRUE(connection.connected());
    pw_thread_loop_unlock(connection.loop());

    graph.reset();   // the daemon stops and its runtime folder goes
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!connection.failed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(connection.failed());
    EXPECT_FALSE(connection.connected());

    pw_thread_loop_lock(connection.loop());
    EXPECT_FALSE(connection.roundtripLocked(5.0));
    connection.disconnectLocked();
    EXPECT_FALSE(connection.connectLocked(events, &globals)) << "no server to connect to";
    pw_thread_loop_unlock(connection.loop());
    connection.shutdown({});
    EXPECT_EQ(connection.loop(), nullptr);
}

// A server that goes away and comes back (a restart of the user's audio service): a kept connection
// tries again by itself, at most a few times a second while there is no server, and is connected
// again within two seconds of the server's return.
TEST(PipeWireConnectionOnPipeWire, aKeptConnectionFindsARestartedServerByItself) {
    HeadlessPipeWire graph;
    ASSERT_EQ(graph.failure(), "");
    PipeWireConnection connection("quorvin-test");
    ASSERT_TRUE(connection.startLoop());
    static const pw_registry_events events = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        return e;
    }();
    std::atomic<int> attempts{0};
    pw_thread_loop_lock(connection.loop());
    connection.keepConnectedLocked([&] {
        ++attempts;
        connection.disconnectLocked();
        return connection.connectLocked(events, nullptr);
    });
    ASSERT_TRUE(connection.connectLocked(events, nullptr));
    EXPECT_TRUE(connection.roundtripLocked(5.0));
    pw_thread_loop_unlock(connection.loop());

    graph.stopServer();
    const auto waitFor = [](const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!condition() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
        return condition();
    };
    ASSERT_TRUE(waitFor([&] { return connection.failed(); }, 10s));
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(connection.connected());
    EXPECT_GE(attempts.load(), 2) << "it keeps trying";
    EXPECT_LE(attempts.load(), 8) << "backing off: 0.25, 0.5, 1, 2 s";

    ASSERT_TRUE(graph.startServer());
    const auto back = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitFor([&] { return connection.connected(); }, 5s));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count(), 2.5);
    pw_thread_loop_lock(connection.loop());
    EXPECT_TRUE(connection.roundtripLocked(5.0)) << "the new server answers";
    pw_thread_loop_unlock(connection.loop());
    connection.shutdown({});
}

}  // namespace
}  // namespace quorvin::platform::audio
