#pragma once
// A desk for the handoff coordinator: a fake monotonic clock whose sleeps resume only when the test
// moves time on, agents the test edits, a media reading, a helper and a navigator that record what
// they were asked and answer as the test decides (at once, or later when the test releases them).
#include "app/handoff/BasicNarrativeController.h"
#include "tests/app/handoff/HandoffAgents.h"
#include "tests/common/SleepTimeline.h"

#include <coroutine>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::handoff::testing {

// The shared sleep timeline, from 1000 s. What still sleeps when it goes is woken then, after its
// owner is gone, so no coroutine frame is left behind.
class Timeline : public quorvin::testing::SleepTimeline {
public:
    Timeline() : SleepTimeline(1000.0) {}
    ~Timeline() { wakeAll(); }
};

// An answer the test gives later. co_await on wait(): QCoro copies the awaitable it is given.
template <typename T>
class Held {
public:
    struct Wait {
        Held* held;
        bool await_ready() const noexcept { return held->m_value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { held->m_waiter = handle; }
        T await_resume() { return *held->m_value; }
    };
    Wait wait() { return Wait{this}; }
    bool waiting() const { return static_cast<bool>(m_waiter); }
    void release(T value) {
        m_value = std::move(value);
        if (auto waiter = std::exchange(m_waiter, {})) waiter.resume();
    }

private:
    std::optional<T> m_value;
    std::coroutine_handle<> m_waiter;
};

struct SentCommand {
    std::string command;
    std::string owner;
    friend bool operator==(const SentCommand&, const SentCommand&) = default;
};

class RecordingPanel : public ReminderPanel {
public:
    void show() override {
        ++shows;
        visible = true;
    }
    bool isVisible() const override { return visible; }
    void setAcceptsMouse(bool accepts) override { acceptsMouse = accepts; }
    void orderOut() override {
        ++orderOuts;
        visible = false;
    }
    int shows = 0;
    int orderOuts = 0;
    bool visible = false;
    bool acceptsMouse = false;
};

class Desk {
public:
    using State = GlobalHandoffPolicy::State;

    explicit Desk(bool withPanel = true) {
        BasicNarrativeController::Dependencies deps;
        deps.helper = "/stage/libexec/quorvin/NowPlayingScout";
        deps.clock = [this] { return timeline.now; };
        deps.sleep = [this](double seconds) { return timeline.sleep(seconds); };
        deps.screenLocked = [this] { return locked; };
        deps.activateMediaApplication = [this](std::string application) -> QCoro::Task<bool> {
            activations.push_back(application);
            if (holdActivations) {
                heldActivation = std::make_shared<Held<bool>>();
                auto held = heldActivation;
                const bool activated = co_await held->wait();
                co_return activated;
            }
            co_return activationAnswer;
        };
        deps.readMedia = [this](std::string helper) -> QCoro::Task<std::optional<MediaSourceObservation>> {
            helpers.push_back(helper);
            ++reads;
            if (holdReads) {
                heldRead = std::make_shared<Held<std::optional<MediaSourceObservation>>>();
                auto held = heldRead;
                auto reading = co_await held->wait();
                co_return reading;
            }
            co_return std::optional<MediaSourceObservation>(media);  // a copy: the desk keeps its reading
        };
        deps.stopMediaReader = [this] { ++readerStops; };
        deps.send = [this](std::string command, std::string owner, std::string) -> QCoro::Task<bool> {
            sent.push_back({command, owner});
            if (holdSends) {
                heldSend = std::make_shared<Held<bool>>();
                auto held = heldSend;
                const bool accepted = co_await held->wait();
                co_return accepted;
            }
            co_return sendAnswer;
        };
        deps.navigateToAgent = [this](GlobalHandoffPolicy::Agent target) -> QCoro::Task<bool> {
            navigations.push_back(target.id);
            co_return navigationAnswer;
        };
        deps.canNavigate = [this](const GlobalHandoffPolicy::Agent&) { return reachable; };
        if (withPanel)
            deps.makeReminderPanel = [this](BasicNarrativeController&) {
                auto made = std::make_unique<RecordingPanel>();
                panel = made.get();
                return made;
            };
        controller = std::make_unique<BasicNarrativeController>(std::move(deps));
        controller->setAgents([this] { return agents; });
        controller->setForeground([this] { return foreground; });
        controller->setMediaTarget([this] { return mediaTarget; });
        controller->setExclusions([this] { return exclusions; });
        controller->setOnHumanHandoff([this](std::optional<std::string> id) { humanHandoffs.push_back(id); });
    }

    // The coordinator goes first; then answers still held arrive empty and every sleep ends, as
    // they would after it in the program, so none of its coroutines stays suspended.
    ~Desk() {
        controller.reset();
        if (heldRead && heldRead->waiting()) heldRead->release(std::nullopt);
        if (heldSend && heldSend->waiting()) heldSend->release(false);
        if (heldActivation && heldActivation->waiting()) heldActivation->release(false);
        timeline.wakeAll();
    }

    // Runs the monitor for this long (ticks every 250 ms).
    void run(double seconds) { timeline.advance(seconds); }
    void set(const std::string& id, State state, std::optional<std::string> handoffToken = std::nullopt,
             std::optional<std::string> questionToken = std::nullopt) {
        for (auto& entry : agents)
            if (entry.id == id) entry = agent(id, state, std::move(handoffToken), std::move(questionToken));
    }

    Timeline timeline;
    std::vector<GlobalHandoffPolicy::Agent> agents;
    std::optional<std::string> foreground;
    std::optional<std::string> mediaTarget = "mpv";
    std::unordered_set<std::string> exclusions;
    std::optional<MediaSourceObservation> media = playing("mpv");
    bool locked = false;
    bool sendAnswer = true;
    bool navigationAnswer = true;
    bool reachable = true;  // the coordinator is told the way to the agent can be taken
    bool activationAnswer = true;
    bool holdReads = false;
    bool holdSends = false;
    bool holdActivations = false;
    std::shared_ptr<Held<std::optional<MediaSourceObservation>>> heldRead;
    std::shared_ptr<Held<bool>> heldSend;
    std::shared_ptr<Held<bool>> heldActivation;
    int reads = 0;
    int readerStops = 0;
    std::vector<std::string> helpers;
    std::vector<SentCommand> sent;
    std::vector<std::string> navigations;
    std::vector<std::string> activations;
    std::vector<std::optional<std::string>> humanHandoffs;
    RecordingPanel* panel = nullptr;
    std::unique_ptr<BasicNarrativeController> controller;
};

}  // namespace quorvin::handoff::testing
