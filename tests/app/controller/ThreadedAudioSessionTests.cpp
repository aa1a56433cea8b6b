// A session used through ThreadedAudioSession lives on the session thread: every call runs there,
// the presentation factory and the reports come back to the main thread, and neither thread ever
// waits on the other in turn.
#include "app/controller/ThreadedAudioSession.h"
#include "app/sound/LabError.h"
#include "app/sound/NativeAudioPresentation.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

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
// timer of its own thread (as a session that promotes its connection does), then reports.
class RecordingSession : public sound::LabAudioSession {
public:
    QThread* startThread = nullptr;
    QThread* stopThread = nullptr;
    std::unique_ptr<QTimer> timer;
    std::atomic<int> laterPresentations{0};

    nlohmann::json routeTiming() const override { return nlohmann::json::object(); }
    std::string lastMeasurement() const override { return QThread::currentThread()->objectName().toStdString(); }
    std::string formatSummary() const override { return {}; }
    std::optional<sound::AudioBindingDiagnosticRequest> bindingDiagnosticRequest() const override { return std::nullopt; }
    bool hasVerifiedAudio() const override { return true; }
    std::optional<sound::AudioAdmissionPolicy::SignalCounters> rawSignalCounters() const override { return std::nullopt; }
    bool lastStopConfirmed() const override { return true; }
    void start(const sound::Source&, bool, std::optional<platform::audio::ObjectId>) override {
        startThread = QThread::currentThread();
        if (!makePresentation(512, 48000)) throw sound::LabError("no presentation");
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
        timer.reset();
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
        return std::make_shared<sound::NativeAudioPresentation>(sound::SnapshotParameters{}, 48000);
    };
    std::vector<std::pair<std::string, QThread*>> reports;
    session->onMeasurement = [&](const std::string& text) { reports.emplace_back(text, QThread::currentThread()); };
    session->onFailure = [&](const std::string& text) { reports.emplace_back(text, QThread::currentThread()); };

    session->start(sound::Source{}, false, std::nullopt);
    EXPECT_NE(inner->startThread, app.thread());
    EXPECT_EQ(session->lastMeasurement(), "com.quorvin.external-audio");
    ASSERT_TRUE(serveUntil([&] { return reports.size() == 2; }));
    EXPECT_EQ(inner->laterPresentations.load(), 1) << "a request outside start is served from the event loop";
    EXPECT_EQ(factoryThreads, (std::vector<QThread*>{app.thread(), app.thread()}));
    EXPECT_EQ(reports[0], std::make_pair(std::string("measured"), app.thread()));
    EXPECT_EQ(reports[1], std::make_pair(std::string("lost"), app.thread()));
    session->stop();
    EXPECT_EQ(inner->stopThread, inner->startThread);
}

TEST(ThreadedAudioSession, aFactoryErrorFailsTheStartOnTheCallersSide) {
    auto& app = application();
    auto thread = std::make_shared<ExternalSessionThread>(&app);
    auto session = std::make_shared<ThreadedAudioSession>(thread, [] { return std::make_shared<RecordingSession>(); });
    session->makePresentation = [](std::uint32_t, double) -> std::shared_ptr<sound::AudioBufferPresentation> {
        throw sound::LabError("接入已取消");
    };
    try {
        session->start(sound::Source{}, false, std::nullopt);
        ADD_FAILURE() << "the start went through";
    } catch (const sound::LabError& error) {
        EXPECT_EQ(error.description, "接入已取消");
    }
}

}  // namespace
}  // namespace quorvin::controller
