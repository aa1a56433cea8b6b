#pragma once
// Stand-ins for the guide player's seams: a clock and timers that move only when the test says so,
// background work that runs when the test releases it, and a preview controller that records.
#include "app/guide/GuideEffects.h"
#include "app/guide/GuideScheduler.h"
#include "tests/common/ManualClock.h"

#include <functional>
#include <memory>
#include <vector>

namespace quorvin::guide::testing {

// The shared clock, plus the background work the test releases.
struct GuideTime : quorvin::testing::ManualClock {
    GuideTime() : ManualClock(100) {}

    std::vector<std::function<std::function<void()>()>> work;
    // Runs the queued background work and its continuations, oldest first.
    int runWork() {
        int ran = 0;
        while (!work.empty()) {
            auto job = std::move(work.front());
            work.erase(work.begin());
            job()();
            ++ran;
        }
        return ran;
    }
};

class FakeScheduler final : public GuideScheduler {
public:
    explicit FakeScheduler(std::shared_ptr<GuideTime> time) : m_time(std::move(time)) {}
    TimerId after(double seconds, std::function<void()> action) override {
        return m_time->after(seconds, std::move(action));
    }
    void cancel(TimerId timer) override { m_time->cancel(timer); }
    void detached(std::function<std::function<void()>()> work) override { m_time->work.push_back(std::move(work)); }

private:
    std::shared_ptr<GuideTime> m_time;
};

struct EffectsLog {
    bool cueAudioPrepared = true;
    std::vector<float> cueOutputVolumes;
    std::vector<std::function<void(bool)>> cueCompletions;
    std::vector<sound::AudioSnapshot> applied;
    std::vector<sound::AudioSnapshot> previewed;
    std::function<void(const sound::SnapshotParameters&)> parametersDidChange;
};

class FakeEffects final : public GuideEffects {
public:
    explicit FakeEffects(std::shared_ptr<EffectsLog> log) : m_log(std::move(log)) {}
    bool persistSourcePreference() const override { return false; }
    bool cueAudioPrepared() const override { return m_log->cueAudioPrepared; }
    void setCueOutputVolume(float volume) override { m_log->cueOutputVolumes.push_back(volume); }
    void playCompletionCue(std::function<void(bool)> completion) override {
        m_log->cueCompletions.push_back(std::move(completion));
    }
    void applySnapshot(sound::AudioSnapshot snapshot) override { m_log->applied.push_back(snapshot); }
    // Like the preview controller: fixed parameters at once, handed back to the player.
    void previewSnapshot(sound::AudioSnapshot snapshot) override {
        m_log->previewed.push_back(snapshot);
        sound::SnapshotParameters parameters;
        if (snapshot != sound::AudioSnapshot::neutral) parameters = {-4.5f, 0, 0, 2000, 1};
        if (m_log->parametersDidChange) m_log->parametersDidChange(parameters);
    }
    void setPresentationParametersDidChange(std::function<void(const sound::SnapshotParameters&)> callback) override {
        m_log->parametersDidChange = std::move(callback);
    }

private:
    std::shared_ptr<EffectsLog> m_log;
};

}  // namespace quorvin::guide::testing
