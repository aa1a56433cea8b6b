// The registry of managed connections, the observer lifetime and the remembered thread bindings.
#include "app/connections/codex/ManagedCodexConnectionRegistry.h"
#include "app/connections/codex/ManagedCodexThreadBindingStore.h"
#include "app/connections/codex/ManagedConnectionLifetime.h"
#include "app/connections/codex/PreferenceThreadBindings.h"
#include "tests/common/TemporaryHome.h"

#include <gtest/gtest.h>

#include <map>

using namespace quorvin::connections;
using Change = ManagedCodexConnectionRegistry::Change;
using Action = ManagedCodexRegistration::Action;

namespace {

// Fills in a registration for the fixed terminal surface "S", so that successive registrations in
// a test compete for the same entry. Fields left at nullopt stand for values the sender did not
// give.
ManagedCodexRegistration registration(Action action, std::optional<std::string> connectionID,
                                      std::optional<std::string> endpoint = std::nullopt,
                                      std::optional<std::string> application = std::nullopt) {
    ManagedCodexRegistration r;
    r.action = action;
    r.terminalSurfaceID = "S";
    r.connectionID = std::move(connectionID);
    r.endpoint = std::move(endpoint);
    r.terminalApplicationID = std::move(application);
    return r;
}

// Keeps preferences in memory. The map is public so that tests can look at the exact JSON the
// store wrote, or plant malformed JSON for it to read.
class MapPreferences : public ThreadBindingPreferences {
public:
    std::optional<nlohmann::json> value(const std::string& key) const override {
        // Looks the key up with find because operator[] would insert a null entry, and is not
        // available in a const method anyway.
        const auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<nlohmann::json>(it->second);
    }
    void setValue(const std::string& key, const nlohmann::json& value) override { values[key] = value; }
    void removeValue(const std::string& key) override { values.erase(key); }
    std::map<std::string, nlohmann::json> values;
};

}  // namespace

// The entry is keyed by terminal surface and compared by connection id: same id means unchanged,
// another id means replaced.
TEST(ManagedCodexConnectionRegistry, addsRepeatsAndReplaces) {
    ManagedCodexConnectionRegistry registry;
    EXPECT_EQ(registry.registerConnection(registration(Action::connect, "C1", std::nullopt, "app.one")), Change::added);
    // A repeat leaves the application table alone even when it names another application.
    EXPECT_EQ(registry.registerConnection(registration(Action::connect, "C1", std::nullopt, "app.two")), Change::unchanged);
    EXPECT_EQ(registry.terminalApplications.at("S"), "app.one");
    EXPECT_EQ(registry.registerConnection(registration(Action::connect, "C2", std::nullopt, "app.two")), Change::replaced);
    EXPECT_EQ(registry.terminalApplications.at("S"), "app.two");
    // The new registration names no application, so the old "app.two" must be erased; otherwise
    // the terminal would stay tied to the application of the replaced connection.
    EXPECT_EQ(registry.registerConnection(registration(Action::connect, "C3")), Change::replaced);
    EXPECT_EQ(registry.terminalApplications.count("S"), 0u);
    EXPECT_EQ(registry.connectionIDs.at("S"), "C3");
}

// The stored key is the connection id if there is one, else the endpoint, else "legacy". A
// disconnect removes the entry just when its own key matches, which keeps a late disconnect of an
// old connection from ending its successor.
TEST(ManagedCodexConnectionRegistry, keysOfRegisterAndUnregister) {
    struct Case {
        const char* name;
        ManagedCodexRegistration connect, disconnect;
        std::string storedKey;
        bool removed;
    };
    // In the second case the connect is stored under its endpoint, but a disconnect without an id
    // is not matched by endpoint, so the entry stays even though both name the same one.
    const std::vector<Case> cases = {
        {"legacy both ways", registration(Action::connect, std::nullopt), registration(Action::disconnect, std::nullopt), "legacy", true},
        {"endpoint only never matches a disconnect without id",
         registration(Action::connect, std::nullopt, "ws://127.0.0.1:5"),
         registration(Action::disconnect, std::nullopt, "ws://127.0.0.1:5"), "ws://127.0.0.1:5", false},
        {"same connection id", registration(Action::connect, "C1", "ws://127.0.0.1:5"), registration(Action::disconnect, "C1"), "C1", true},
        {"other connection id", registration(Action::connect, "C1", std::nullopt, "app"), registration(Action::disconnect, "C2"), "C1", false},
    };
    for (const auto& c : cases) {
        ManagedCodexConnectionRegistry registry;
        registry.registerConnection(c.connect);
        EXPECT_EQ(registry.connectionIDs.at("S"), c.storedKey) << c.name;
        // A copy taken before the disconnect lets the refused cases show that neither table was
        // touched.
        const auto before = registry;
        EXPECT_EQ(registry.unregister(c.disconnect), c.removed) << c.name;
        if (c.removed) {
            EXPECT_TRUE(registry.connectionIDs.empty() && registry.terminalApplications.empty()) << c.name;
        } else {
            EXPECT_EQ(registry.connectionIDs, before.connectionIDs) << c.name;
            EXPECT_EQ(registry.terminalApplications, before.terminalApplications) << c.name;
        }
    }
    // Disconnecting a terminal that was not registered reports false and changes nothing.
    ManagedCodexConnectionRegistry empty;
    EXPECT_FALSE(empty.unregister(registration(Action::disconnect, std::nullopt)));
}

// A callback can compare the generation it started with to the current one and drop its work when
// they differ.
TEST(ManagedConnectionLifetime, matchesOnlyTheCurrentGeneration) {
    ManagedConnectionLifetime lifetime;
    const QUuid first = QUuid::createUuid();
    EXPECT_FALSE(lifetime.isCurrent(first));
    lifetime.generation = first;
    EXPECT_TRUE(lifetime.isCurrent(first));
    EXPECT_FALSE(lifetime.isCurrent(QUuid::createUuid()));
    lifetime.generation.reset();
    EXPECT_FALSE(lifetime.isCurrent(first));
    // After the reset no generation is current, and a null id must not be taken for that empty
    // state.
    EXPECT_FALSE(lifetime.isCurrent(QUuid()));
}

// Each test gets fresh preferences with a store on top, and checks both what the store answers and
// what it wrote.
class ThreadBindingStoreTest : public ::testing::Test {
protected:
    // Keys k10 … k73: 64 bindings, all of the same length so they sort like their numbers.
    void fill() {
        for (int i = 10; i < 74; ++i) store.setBinding("thread" + std::to_string(i), "k" + std::to_string(i));
        // Confirms that the store sits exactly at its limit of 64, so the next new key must push
        // one out.
        ASSERT_EQ(stored().size(), 64u);
    }
    // Throws if nothing has been written under the key yet, so a test has to set a binding or
    // plant a value first.
    nlohmann::json stored() const { return preferences.values.at(ManagedCodexThreadBindingStore::kDefaultKey); }
    MapPreferences preferences;
    // Declared after the preferences because it is built from them; members are initialised in
    // declaration order.
    ManagedCodexThreadBindingStore store{preferences};
};

// The thread comes first and the connection second, but the connection is the key. Setting or
// removing without a connection id does nothing.
TEST_F(ThreadBindingStoreTest, remembersAndForgetsBindings) {
    store.setBinding("T1", "C1");
    store.setBinding("T2", std::nullopt);
    EXPECT_EQ(store.binding("C1"), "T1");
    EXPECT_EQ(stored(), nlohmann::json({{"C1", "T1"}}));
    store.setBinding("T9", "C1");
    EXPECT_EQ(store.binding("C1"), "T9");
    store.removeBinding(std::nullopt);
    EXPECT_EQ(store.binding("C1"), "T9");
    store.removeBinding("C1");
    EXPECT_EQ(store.binding("C1"), std::nullopt);
    // Removing the last binding leaves an empty object under the key rather than removing the key
    // itself.
    EXPECT_EQ(stored(), nlohmann::json::object());
}

// The limit is applied after the insertion and drops the smallest key, not the oldest. Since k00
// sorts before k10, the new binding is itself the one that goes.
TEST_F(ThreadBindingStoreTest, a65thBindingThatSortsLowestIsTheOneDropped) {
    fill();
    store.setBinding("new", "k00");
    EXPECT_EQ(stored().size(), 64u);
    EXPECT_EQ(store.binding("k00"), std::nullopt);
    EXPECT_EQ(store.binding("k10"), "thread10");
}

TEST_F(ThreadBindingStoreTest, a65thBindingThatSortsHighestDropsTheLowestKey) {
    fill();
    // With k99 added the keys run from k10 to k73 plus k99, 65 in all; k10 is smallest and goes.
    store.setBinding("new", "k99");
    EXPECT_EQ(stored().size(), 64u);
    EXPECT_EQ(store.binding("k99"), "new");
    EXPECT_EQ(store.binding("k10"), std::nullopt);
    EXPECT_EQ(store.binding("k11"), "thread11");
}

TEST_F(ThreadBindingStoreTest, malformedStoredValuesReadAsEmpty) {
    // The first value holds one good binding and one number. The number makes the whole map count
    // as malformed, so C1 is not found either.
    for (const auto& malformed : {nlohmann::json({{"C1", "T1"}, {"C2", 5}}), nlohmann::json::array({"C1"}),
                                  nlohmann::json("text")}) {
        preferences.values[ManagedCodexThreadBindingStore::kDefaultKey] = malformed;
        EXPECT_EQ(store.binding("C1"), std::nullopt) << malformed;
        store.setBinding("T3", "C3");
        // Writing starts from the empty map that was read, so the malformed value is replaced and
        // its readable C1 entry goes with it.
        EXPECT_EQ(stored(), nlohmann::json({{"C3", "T3"}})) << malformed;
    }
}

// The inner block destroys the first store and its preferences, so the second pair can find the
// binding only in what was saved.
TEST(ThreadBindingStoreOnPreferences, bindingsOutliveTheStoreAndKeepTheirKind) {
    quorvin::testing::TemporaryHome home;
    {
        PreferenceThreadBindings preferences;
        ManagedCodexThreadBindingStore store(preferences);
        store.setBinding("T1", "C1");
    }
    PreferenceThreadBindings preferences;
    ManagedCodexThreadBindingStore store(preferences);
    EXPECT_EQ(store.binding("C1"), "T1");
    // Reads the key through a separate PreferenceStore as a map, which checks the kind of the
    // saved value and not just that the store can read its own output.
    EXPECT_EQ(quorvin::platform::PreferenceStore().mapValue(ManagedCodexThreadBindingStore::kDefaultKey),
              nlohmann::json({{"C1", "T1"}}));
}
