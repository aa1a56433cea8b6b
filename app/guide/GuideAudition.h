#pragma once
// Puts the live system into the guide's preview and takes it out again. While the guide plays its
// sample content the live handoff controller runs in its experience preview (no automatic pause,
// play or navigation), the live sound assistance is off and the user's own media is paused before
// the sample song starts. Leaving fades the guide's sound over 0.8 s and then always gives the
// handoff controller its normal operation back, with the sound assistance following its enabled
// state. One audition belongs to each guide view; `current` is the one whose leaving fade still
// runs, so a new guide or a new preview can cut that fade short.
#include "app/guide/ExperiencePlayer.h"
#include "app/guide/GuideScheduler.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace quorvin::guide {

// What the preview uses of the live handoff controller and the live central controller.
struct GuideLiveSystem {
    std::function<void(bool active)> setExperiencePreviewActive;
    // Pauses the user's media; calls `paused` on the main thread when done.
    std::function<void(std::function<void()> paused)> pauseMediaForExperiencePreview;
    std::function<bool()> experiencePreviewActive;
    std::function<bool()> narrativeEnabled;
    std::function<void(bool enabled)> setAssistanceEnabled;
};

class GuideAudition : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool starting READ starting NOTIFY startingChanged)

public:
    static constexpr double kExitFadeSeconds = 0.8;
    static constexpr double kExitFadeStepSeconds = 0.016;

    explicit GuideAudition(std::unique_ptr<GuideScheduler> scheduler = {}, QObject* parent = nullptr);
    ~GuideAudition() override;

    bool starting() const { return m_starting; }
    bool leaving() const { return m_exitTask != 0; }

    void start(ExperiencePlayer& player, const GuideLiveSystem& live);
    void pause(ExperiencePlayer& player);
    void exit(ExperiencePlayer& player, const GuideLiveSystem& live);
    void finish(ExperiencePlayer& player, const GuideLiveSystem& live);

    static GuideAudition* current();
    // Ends the pending leaving of the current audition at once, if there is one.
    static void finishPendingExit();

signals:
    void startingChanged();

private:
    void setStarting(bool starting);
    void cancelStartTask();
    void cancelExitTask();
    void exitStep(QPointer<ExperiencePlayer> player, GuideLiveSystem live);

    std::unique_ptr<GuideScheduler> m_scheduler;
    bool m_starting = false;
    std::uint64_t m_startTask = 0;          // generation of the running start sequence; 0: none
    std::uint64_t m_startGeneration = 0;
    GuideScheduler::TimerId m_exitTask = 0;
    std::function<void()> m_cancelExit;
};

}  // namespace quorvin::guide
