#pragma once
// The scripted handoff the guide lets a new user live through: the AI works while sample media
// plays, finishes, the banner counts down and takes the user to the AI's window, the user hands the
// work back and the media returns. A plain value that changes only through the operations below;
// it never reads a clock: every operation takes `now`, seconds of monotonic uptime, and every
// deadline it keeps is a time on that scale. Operations whose guard fails leave it unchanged, so a
// late banner completion or a stale asynchronous result cannot disturb a newer cycle.
#include "app/handoff/MediaMode.h"

#include <optional>
#include <vector>

namespace quorvin::guide {

// What the AI window's conversation shows; lengths in points.
struct GuideConversationFrame {
    struct Line {
        int id = 0;
        double width = 0;
        double y = 0;
        double height = 0;
        double opacity = 0;   // 0...1
        friend bool operator==(const Line&, const Line&) = default;
    };
    bool sent = false;
    bool sending = false;
    bool working = false;
    std::vector<Line> replyLines;
    double replyHeight = 0;

    // How far the conversation is shifted so that the sent bubble sits at the bottom of the viewport
    // and climbs as the reply grows; 0 before anything was sent.
    double contentOffset(double bubbleHeight, double viewportHeight) const;

    friend bool operator==(const GuideConversationFrame&, const GuideConversationFrame&) = default;
};

// Input of the AI window's placeholder animation: lines typing in, then scrolling in 1.6 s cycles.
struct GuideAIWorkFrame {
    struct Line {
        int id = 0;
        double width = 0;
        double y = 0;
        double opacity = 1;
        friend bool operator==(const Line&, const Line&) = default;
    };
    bool working = false;
    double elapsed = 0;   // seconds of the work clock
    bool reduceMotion = false;

    std::vector<Line> lines() const;
};

struct GuideDemo {
    enum class Phase {
        idle,             // no cycle
        preparing,        // waits for the sample media
        working,          // the AI's first turn
        countdown,        // the AI finished with the media in front; the banner counts down
        human,            // the user's turn at the AI's window
        sending,          // the user handed back; the message is on its way
        returning,        // video only: the AI works again and the banner counts down back to the film
        resumed,          // the AI works again after a hand-back
        cancelled,        // the user put the countdown off
        returnCancelled,  // the user put the return to the film off
        paused,           // the user paused; remaining times held in `frozen`
    };
    enum class Scene { media, work };
    enum class Attention { ai, human };

    // Remaining times (never negative) kept while paused or while a resume waits for its media.
    struct Frozen {
        Phase phase = Phase::idle;
        std::optional<double> work;
        std::optional<double> send;
        std::optional<double> navigation;
        friend bool operator==(const Frozen&, const Frozen&) = default;
    };

    // The demo's instruction to the guide player.
    struct MediaPolicy {
        handoff::MediaMode mode = handoff::MediaMode::music;
        bool wantsMusic = false;
        bool wantsNarration = false;
        bool filmPlaying = false;
        bool workVisible = false;   // the AI window is in front while the music plays on
        friend bool operator==(const MediaPolicy&, const MediaPolicy&) = default;
    };

    static constexpr double kFirstTurnSeconds = 4.0;
    static constexpr double kLaterTurnSeconds = 9.0;
    static constexpr double kSendSeconds = 0.65;
    static constexpr double kNavigationSeconds = 5.0;
    static constexpr double kInitialFilmPosition = 12.0;

    handoff::MediaMode media = handoff::MediaMode::music;
    Phase phase = Phase::idle;
    Scene scene = Scene::media;
    Attention attention = Attention::ai;
    bool sent = false;
    std::optional<int> seconds;                    // shown countdown; set exactly with navigationDeadline
    bool running = false;
    int generation = 0;                            // bumped by reset, stop, pause, resume, hand-back
    int completionGeneration = 0;                  // bumped each time the AI finishes a turn
    std::optional<double> workDeadline;
    std::optional<double> sendDeadline;
    std::optional<double> navigationDeadline;
    std::optional<double> navigationLastTick;      // measures hover time
    std::optional<double> navigationExpansionBudget;   // countdown still to grant once the banner shows
    std::optional<Frozen> frozen;
    std::optional<Frozen> pendingResume;
    double filmPosition = kInitialFilmPosition;
    std::optional<double> filmStartedAt;
    double workPosition = 0;
    std::optional<double> workStartedAt;

    friend bool operator==(const GuideDemo&, const GuideDemo&) = default;

    void reset(bool running, double now);
    void stop(double now);
    void mediaPrepared(int generation, bool force, double now);
    void setMedia(handoff::MediaMode mode, bool autoStart, double now);
    void confirmHandoff(double now);
    void handoffNow(int generation, bool force, double now);
    void cancelCountdown(int generation, bool force, double now);
    void pause(double now);
    void resume(bool mediaReady, double now);
    void startNavigationCountdown(int generation, bool force, double now);
    void tick(bool hovering, double now);
    void stopClocks(double now);
    void startClocks(double now);
    void restore(const Frozen& record, double now);

    double filmClock(double now) const;
    double workClock(double now) const;
    Phase effectivePhase() const;
    Phase conversationPhase() const;
    MediaPolicy mediaPolicy() const;
    GuideConversationFrame conversationFrame(bool reduceMotion, double now) const;

private:
    bool generationHolds(int given, bool force) const { return force || given == generation; }
    void clearNavigation();
    void beginNavigationCountdown(double t);
    void fireSend(double t);
    void fireWork(double t);
    void fireNavigation(double t);
};

// A remaining time as whole seconds: ceil(r − 0.000001), never below 0; capped also at most 5.
int guideRoundedSeconds(double remaining);
int guideCappedSeconds(double remaining);

}  // namespace quorvin::guide
