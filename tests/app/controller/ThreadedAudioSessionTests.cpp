// A session used through ThreadedAudioSession lives on the session thread: every call runs there in
// the order asked, its answers, the presentation factory and the reports come back to the main
// thread, and the main thread never waits on the session thread.
#include "app/controller/ThreadedAudioSession.h"
#include "app/sound/LabError.h"
#include "app/sound/NativeAudioPresentation.h"
#include "tests/common/MainThreadGaps.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quorvin::controller {
namespace {

QCoreApplication& application() {
    if (auto* existing = QCoreApplication::instance()) return *existing;  // another suite's
    static int argc = 1;
    static char name[] = "threaded_session_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

bool serveUntil(const std::function<bool()>& condition, double seconds = 5) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition() && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

// Records the thread of every call; its start asks for a presentation, and later asks again from a
// timer of its own thread (as a session that promotes its connection does), then reports. Its start
// and stop may hang a while, as on a graph whose session manager is gone.
class RecordingSession : public sound::LabAudioSession {
public:
    QThread* startThread = nullptr;
    QThread* stopThread = nullptr;
    std::unique_ptr<QTimer> timer;
    std::atomic<int> laterPresentations{0};
    std::atomic<int> starts{0};
    std::chrono::milliseconds hang{0};
    bool confirmsStop = true;
    bool running = false;

    nlohmann::json routeTiming() const override { return nlohmann::json::object(); }
    std::string lastMeasurement() const override { return QThread::currentThread()->objectName().toStdString(); }
    std::string formatSummary() const override { return {}; }
    std::optional<sound::AudioBindingDiagnosticRequest> bindingDiagnosticRequest() const override { return std::nullopt; }
    bool hasVerifiedAudio() const override { return running; }
    std::optional<sound::AudioAdmissionPolicy::SignalCounters> rawSignalCounters() const override { return std::nullopt; }
    bool lastStopConfirmed() const override { return confirmsStop; }
    void start(const sound::Source&, bool, std::optional<platform::audio::ObjectId>) override {
        ++starts;
        startThread = QThread::currentThread();
        std::this_thread::sleep_for(hang);
        if (makePresentation && !makePresentation(512, 48000)) throw sound::LabError("no presentation");
        running = true;
        if (!makePresentation) return;
        timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, [this] {
            if (makePresentation(512, 48000)) ++laterPresentations;
            sound::notify(onMeasurement, std::string("measured"));
            sound::notify(onFailure, std::string("lost"));
        });
        timer->start(50);
    }
    void stop() override {
        stopThread = QThread::currentThread();
        std::this_thread::sleep_for(hang);
        running = false;
        timer.reset();
    }
};

std::shared_ptr<sound::AudioBufferPresentation> presentation() {
    return std::make_shared<sound::NativeAudioPresentation>(sound::SnapshotParameters{}, 48000);
}

// What a start answered: nothing yet, running, or the error's text.
struct StartOutcome {
    bool answered = false;
    std::string error;
    sound::LabAudioSession::StartAnswer receiver() {
        return [this](std::exception_ptr failure) {
            answered = true;
            if (!failure) return;
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                error = e.what();
            }
        };
    }
};

TEST(ThreadedAudioSession, runsTheSessionOnItsThreadAndItsFactoryAndReportsOnTheMainThread) {
    auto& app = application();
    auto thread = std::make_shared<ExternalSessionThread>(&app);
    std::shared_ptr<RecordingSession> inner;
    auto session = std::make_shared<ThreadedAudioSession>(thread, [&] {
        inner = std::make_shared<RecordingSession>();
        return inner;
    });
    std::vector<QThread*> factoryThreads;
    session->makePresentation = [&](std::uint32_t, double) -> std::shared_ptr<sound::AudioBufferPresentation> {
        factoryThreads.push_back(QThread::currentThread());
        return presentation();
    };
    std::vector<std::pair<std::string, QThread*>> reports;
    session->onMeasurement = [&](const std::string& text) { reports.emplace_back(text, QThread::currentThread()); };
    session->onFailure = [&](const std::string& text) { reports.emplace_back(text, QThread::currentThread()); };

    StartOutcome started;
    session->requestStart(sound::Source{}, false, std::nullopt, started.receiver());
    ASSERT_TRUE(serveUntil([&] { return started.answered; }));
    EXPECT_EQ(started.error, "");
    EXPECT_NE(inner->startThread, app.thread());
    EXPECT_EQ(session->lastMeasurement(), "com.quorvin.external-audio") << "read as the session thread published it";
    EXPECT_TRUE(session->hasVerifiedAudio());
    ASSERT_TRUE(serveUntil([&] { return reports.size() == 2; }));
    EXPECT_EQ(inner->laterPresentations.load(), 1) << "a request outside start is served from the event loop";
    EXPECT_EQ(factoryThreads, (std::vector<QThread*>{app.thread(), app.thread()}));
    EXPECT_EQ(reports[0], std::make_pair(std::string("measured"), app.thread()));
    EXPECT_EQ(reports[1], std::make_pair(std::string("lost"), app.thread()));
    bool stopped = false;
    session->requestStop([&] { stopped = true; });
    ASSERT_TRUE(serveUntil([&] { return stopped; }));
    EXPECT_EQ(inner->stopThread, inner->startThread);
    EXPECT_FALSE(session->hasVerifiedAudio()) << "the stop published its outcome before it answered";
}

TEST(ThreadedAudioSession, aFactoryErrorFailsTheStartInItsAnswer) {
    auto& app = application();
    auto thread = std::make_shared<ExternalSessionThread>(&app);
    auto session = std::make_shared<ThreadedAudioSession>(thread, [] { return std::make_shared<RecordingSession>(); });
    session->makePresentation = [](std::uint32_t, double) -> std::shared_ptr<sound::AudioBufferPresentation> {
        throw sound::LabError("接入已取消");
    };
    StartOutcome started;
    session->requestStart(sound::Source{}, false, std::nullopt, started.receiver());
    ASSERT_TRUE(serveUntil([&] { return started.answered; }));
    EXPECT_EQ(started.error, "接入已取消");
}

// A graph that takes its time (its session manager gone) holds up the session thread, never the main
// thread: while a start and a stop hang for a second each, the main thread serves its timers, reads
// the session and asks again at once.
TEST(ThreadedAudioSession, theMainThreadNeverWaitsWhileTheGraphHangs) {
    auto& app = application();
    auto thread = std::make_shared<ExternalSessionThread>(&app);
    std::shared_ptr<RecordingSession> inner;
    auto session = std::make_shared<ThreadedAudioSession>(thread, [&] {
        inner = std::make_shared<RecordingSession>();
        inner->hang = std::chrono::milliseconds(1000);
        return inner;
    });
    session->makePresentation = [](std::uint32_t, double) { return presentation(); };
    quorvin::testing::MainThreadGaps gaps;
    StartOutcome started;
    bool stopped = false;
    session->requestStart(sound::Source{}, false, std::nullopt, started.receiver());
    EXPECT_FALSE(session->hasVerifiedAudio()) << "read at once, before the start ended";
    session->requestStop([&] { stopped = true; });
    EXPECT_FALSE(started.answered);
    ASSERT_TRUE(serveUntil([&] { return stopped; }));
    EXPECT_TRUE(started.answered) << "the start answers before the stop asked after it";
    EXPECT_LT(gaps.longestSeconds(), 0.5);
}

// The session thread keeps the order asked for: a start asked after a stop runs after it, and once a
// stop there was not confirmed, a start asked in the meantime takes nothing over.
TEST(ThreadedAudioSession, aStartAskedBehindAnUnconfirmedStopIsRefusedThere) {
    auto& app = application();
    auto thread = std::make_shared<ExternalSessionThread>(&app);
    std::vector<std::shared_ptr<RecordingSession>> inners;
    const auto make = [&] {
        return std::make_shared<ThreadedAudioSession>(thread, [&] {
            inners.push_back(std::make_shared<RecordingSession>());
            inners.back()->confirmsStop = inners.size() > 1;
            return inners.back();
        });
    };
    auto first = make();
    auto second = make();
    std::vector<std::string> answers;
    StartOutcome firstStarted, secondStarted;
    first->requestStart(sound::Source{}, false, std::nullopt, [&](std::exception_ptr failure) {
        firstStarted.receiver()(failure);
        answers.push_back("first started");
    });
    first->requestStop([&] { answers.push_back(first->lastStopConfirmed() ? "first released" : "first unconfirmed"); });
    second->requestStart(sound::Source{}, false, std::nullopt, [&](std::exception_ptr failure) {
        secondStarted.receiver()(failure);
        answers.push_back("second answered");
    });
    ASSERT_TRUE(serveUntil([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers, (std::vector<std::string>{"first started", "first unconfirmed", "second answered"}));
    EXPECT_EQ(firstStarted.error, "");
    EXPECT_EQ(secondStarted.error, sound::kReleaseUnconfirmedRefusal);
    ASSERT_EQ(inners.size(), 2u);
    EXPECT_EQ(inners[1]->starts.load(), 0) << "the second session never touched the graph";
}

}  // namespace
}  // namespace quorvin::controller
