#pragma once
// Everything that moves the onboarding guide: where the journey stands, the demo and its 0.05 s
// loop, the hand-over of the demo's completion cue and media policy to the guide's player, the
// preview of the live system, the demo's own reminder banner kept in step with the countdown, and
// the reactions to sleep, minimising and the guide going away. The pages only lay out what this
// publishes and call its operations.
#include "app/guide/ExperiencePlayer.h"
#include "app/guide/GuideAudition.h"
#include "app/guide/GuideDemo.h"
#include "app/guide/GuidePresentation.h"
#include "app/guide/GuideScheduler.h"
#include "app/guide/OnboardingJourney.h"

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace quorvin::guide {

// The demo's own reminder banner (separate from the live one): it opens with a notice, reports
// when it is fully shown, closes, or is reset at once.
class GuideBanner {
public:
    virtual ~GuideBanner() = default;
    virtual void present(const GuideBannerNotice& notice, std::function<void()> opened) = 0;
    virtual void dismiss() = 0;
    virtual void reset() = 0;
    virtual bool isOpening() const = 0;
};

struct GuideFlowDependencies {
    std::function<double()> clock;                 // empty: seconds of monotonic uptime
    std::unique_ptr<GuideScheduler> scheduler;     // the demo loop's timer; empty: Qt timers
    std::unique_ptr<GuideBanner> banner;
    GuideLiveSystem live;
    bool reduceMotion = false;
    bool connectionOnly = false;
    std::optional<terminals::AgentConnectionTool> initialTool;
    // The finish step: a full guide records the first use as completed, closes its window and opens
    // the menu; a connection-only guide only closes its window.
    std::function<void()> recordFirstUseCompleted;
    std::function<void()> closeWindow;
    std::function<void()> openMain;
};

class GuideFlowController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString stage READ stageText NOTIFY journeyChanged)
    Q_PROPERTY(int page READ pageIndex NOTIFY journeyChanged)
    Q_PROPERTY(QString selectedTool READ selectedToolText NOTIFY journeyChanged)
    Q_PROPERTY(bool connectionOnly READ connectionOnly CONSTANT)
    Q_PROPERTY(bool allowsToolSelection READ allowsToolSelection CONSTANT)
    Q_PROPERTY(bool onDemoPage READ onDemoPage NOTIFY journeyChanged)
    Q_PROPERTY(bool showsToolDetail READ showsToolDetail NOTIFY journeyChanged)
    Q_PROPERTY(double windowWidth READ windowWidth NOTIFY journeyChanged)
    Q_PROPERTY(double windowHeight READ windowHeight NOTIFY journeyChanged)
    Q_PROPERTY(bool pinConnection READ pinConnection WRITE setPinConnection NOTIFY pinConnectionChanged)
    Q_PROPERTY(bool floating READ floating NOTIFY floatingChanged)
    Q_PROPERTY(int pageIndicatorCount READ pageIndicatorCount CONSTANT)
    Q_PROPERTY(QString media READ mediaText NOTIFY mediaChanged)
    Q_PROPERTY(QString phase READ phaseText NOTIFY demoChanged)
    Q_PROPERTY(bool running READ running NOTIFY demoChanged)
    Q_PROPERTY(int seconds READ shownSeconds NOTIFY demoChanged)
    Q_PROPERTY(bool mediaInFront READ mediaInFront NOTIFY demoChanged)
    Q_PROPERTY(QString captionTitle READ captionTitle NOTIFY captionTitleChanged)
    Q_PROPERTY(QString captionDetail READ captionDetail NOTIFY captionDetailChanged)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY statusLineChanged)
    Q_PROPERTY(QString mediaCardTitle READ mediaCardTitle NOTIFY mediaCardTitleChanged)
    Q_PROPERTY(QVariantMap firstButton READ firstButton NOTIFY firstButtonChanged)
    Q_PROPERTY(bool showsPauseButton READ showsPauseButton NOTIFY demoChanged)
    Q_PROPERTY(bool handoffHovering READ handoffHovering WRITE setHandoffHovering NOTIFY handoffHoveringChanged)
    Q_PROPERTY(QObject* player READ playerObject CONSTANT)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY demoChanged)
    Q_PROPERTY(QUrl sampleSongSourceURL READ sampleSongSourceURL CONSTANT)
    Q_PROPERTY(QString sampleSongTitle READ sampleSongTitle CONSTANT)
    Q_PROPERTY(bool workAnimates READ workAnimates NOTIFY demoChanged)
    Q_PROPERTY(bool filmPlaying READ filmPlaying NOTIFY demoChanged)
    Q_PROPERTY(bool preparing READ preparing NOTIFY demoChanged)
    Q_PROPERTY(bool completed READ completed NOTIFY completedChanged)

public:
    static constexpr double kLoopSeconds = 0.05;

    GuideFlowController(GuideFlowDependencies dependencies, std::unique_ptr<ExperiencePlayer> player,
                        std::unique_ptr<GuideAudition> audition, QObject* parent = nullptr);
    ~GuideFlowController() override;

    // Journey steps.
    Q_INVOKABLE void advance();
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void stopExperience();
    Q_INVOKABLE void startExperience();
    Q_INVOKABLE void skipToConnection();
    Q_INVOKABLE void backToToolList();
    Q_INVOKABLE void chooseTool(const QString& rawTool);
    // The finish step, at most once per guide.
    Q_INVOKABLE void complete();

    // Experience page actions.
    Q_INVOKABLE void chooseMedia(const QString& rawMode);
    void chooseMedia(handoff::MediaMode mode);
    Q_INVOKABLE void continueExperience();
    Q_INVOKABLE void pauseExperience();
    Q_INVOKABLE void handBack();
    Q_INVOKABLE void bannerConfirm();
    Q_INVOKABLE void bannerLater();

    // What the window reports.
    Q_INVOKABLE void contentShown();
    // The content goes away for good (the window builds new content, or the program ends): the
    // demo stops and the preview ends at once, since the player and its leaving fade go with it.
    Q_INVOKABLE void contentHidden();
    Q_INVOKABLE void systemWillSleep();
    Q_INVOKABLE void windowMiniaturised();

    void sendPolicy();
    void markMediaPrepared();

    // The demo scene at this instant: {work: {working, lines}, conversation: {sent, sending, lines,
    // replyHeight, spacing, offset}, caption: {text, symbol, done}, filmTime, clock}. Reads the clock once.
    Q_INVOKABLE QVariantMap sceneFrame() const;
    // Only the film's part of the scene: the video body asks for it 30 times a second while the
    // film plays, without the work window's lines and caption.
    Q_INVOKABLE QVariantMap filmFrame() const;

    const OnboardingJourney& journey() const { return m_journey; }
    const GuideDemo& demo() const { return m_demo; }
    ExperiencePlayer& player() { return *m_player; }
    GuideAudition& audition() { return *m_audition; }
    bool loopRunning() const { return m_loop != 0; }

    bool connectionOnly() const { return m_connectionOnly; }
    bool allowsToolSelection() const { return m_allowsToolSelection; }
    bool onDemoPage() const;
    bool showsToolDetail() const;
    GuideSize windowSize() const { return guideWindowSize(m_journey.stage); }
    double windowWidth() const { return windowSize().width; }
    double windowHeight() const { return windowSize().height; }
    bool pinConnection() const { return m_pinConnection; }
    void setPinConnection(bool pin);
    bool floating() const { return showsToolDetail() && m_pinConnection; }
    int pageIndicatorCount() const { return guidePageIndicatorCount(); }
    bool handoffHovering() const { return m_handoffHovering; }
    void setHandoffHovering(bool hovering);

    QString stageText() const;
    int pageIndex() const { return int(m_journey.page); }
    QString selectedToolText() const;
    QString mediaText() const;
    QString phaseText() const;
    bool running() const { return m_demo.running; }
    int shownSeconds() const { return m_demo.seconds.value_or(5); }
    bool mediaInFront() const;
    QString captionTitle() const;
    QString captionDetail() const;
    QString statusLine() const;
    QString mediaCardTitle() const;
    QVariantMap firstButton() const;
    bool showsPauseButton() const;
    QObject* playerObject() const { return m_player.get(); }
    bool reduceMotion() const { return m_reduceMotion; }
    // The desktop switched its animations on or off while the guide is open.
    void setReduceMotion(bool reduceMotion);
    QUrl sampleSongSourceURL() const { return ExperiencePlayer::sampleSongSourceURL(); }
    QString sampleSongTitle() const { return QString::fromLatin1(ExperiencePlayer::kSampleSongTitle); }
    bool workAnimates() const;
    bool filmPlaying() const { return m_demo.mediaPolicy().filmPlaying; }
    bool preparing() const { return m_demo.phase == GuideDemo::Phase::preparing; }
    bool completed() const { return m_completed; }

signals:
    void journeyChanged();
    // Every change of the demo. The texts below have their own notifications, sent only when the
    // text itself changes: the views translate them, and the demo changes 20 times a second while
    // they stay the same for seconds.
    void demoChanged();
    void mediaChanged();
    void captionTitleChanged();
    void captionDetailChanged();
    void statusLineChanged();
    void mediaCardTitleChanged();
    void firstButtonChanged();
    void pinConnectionChanged();
    void floatingChanged();
    void handoffHoveringChanged();
    void toolChosen(const QString& rawTool);
    void completedChanged();

private:
    // Runs an operation on the demo, then publishes and follows what changed.
    template <typename Operation>
    void changeDemo(Operation operation);
    void setJourney(const OnboardingJourney& journey);
    void afterDemoChange(const GuideDemo& before);
    void syncBanner();
    // Sends demoChanged, then the notification of each published text that differs from the last
    // one sent.
    void publishDemo();
    void updateLoop();
    void loopPass();
    void resetBanner();
    void playerErrorChanged();
    void endNarrativePreview();
    double now() const { return m_clock(); }

    std::function<double()> m_clock;
    std::unique_ptr<GuideScheduler> m_scheduler;
    std::unique_ptr<GuideBanner> m_banner;
    GuideLiveSystem m_live;
    std::function<void()> m_recordFirstUseCompleted;
    std::function<void()> m_closeWindow;
    std::function<void()> m_openMain;
    bool m_completed = false;
    bool m_reduceMotion = false;
    bool m_connectionOnly = false;
    bool m_allowsToolSelection = true;
    std::unique_ptr<ExperiencePlayer> m_player;
    std::unique_ptr<GuideAudition> m_audition;

    OnboardingJourney m_journey;
    GuideDemo m_demo;
    bool m_pinConnection = true;
    bool m_handoffHovering = false;
    GuideScheduler::TimerId m_loop = 0;
    std::optional<int> m_bannerKey;       // the demo generation while a countdown shows
    bool m_bannerShown = false;
    bool m_cueActive = false;
    struct PublishedTexts {
        QString media, captionTitle, captionDetail, statusLine, mediaCardTitle;
        QVariantMap firstButton;
    } m_published;
};

}  // namespace quorvin::guide
