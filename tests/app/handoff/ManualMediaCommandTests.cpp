// The user's own play and pause: its guards, its outcome texts and records, its place beside the
// automatic effects, and the helper run behind it (real processes with a deadline).
#include "app/handoff/MediaHelperCommand.h"
#include "tests/app/handoff/CoordinatorDesk.h"
#include "tests/app/terminals/QtTestApplication.h"

#include <QSignalSpy>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace quorvin::handoff {
namespace {

using testing::Desk;
using testing::SentCommand;
using testing::agent;
using testing::playing;
using State = GlobalHandoffPolicy::State;

// A refused command is known by what does not happen: no media read, nothing sent, neither signal
// raised and the generation unchanged. The rows cover a word in the wrong case, an unknown word,
// an empty owner, a locked desk and a suspended controller, each with a fresh desk.
TEST(ManualMediaCommand, refusedCommandsLeaveEveryPublishedValueAlone) {
    struct Case {
        const char* name;
        std::string command;
        std::string owner;
        bool locked = false;
        bool suspended = false;
    };
    const Case cases[] = {
        {"capitals", "PLAY", "mpv"},       {"otherWord", "stop", "mpv"}, {"emptyOwner", "pause", ""},
        {"locked", "pause", "mpv", true},  {"suspended", "pause", "mpv", false, true},
    };
    for (const auto& c : cases) {
        Desk desk;
        desk.locked = c.locked;
        if (c.suspended) desk.controller->suspend();
        // Taken after suspend(), which itself starts a new generation; the spies are attached
        // after it too, so only the effects of the command are measured.
        const auto generation = desk.controller->generation();
        QSignalSpy feedback(desk.controller.get(), &BasicNarrativeController::manualMediaFeedbackChanged);
        QSignalSpy inFlight(desk.controller.get(), &BasicNarrativeController::manualCommandInFlightChanged);
        desk.controller->sendManualMediaCommand(c.command, c.owner);
        desk.run(1);
        EXPECT_EQ(desk.reads, 0) << c.name;
        EXPECT_TRUE(desk.sent.empty()) << c.name;
        EXPECT_EQ(feedback.count(), 0) << c.name;
        EXPECT_EQ(inFlight.count(), 0) << c.name;
        EXPECT_EQ(desk.controller->generation(), generation) << c.name;
    }
}

TEST(ManualMediaCommand, outcomesByWhatTheHelperAndTheOwnerAnswer) {
    using Reason = MediaCommandFailure::Reason;
    struct Case {
        const char* name;
        std::string command;
        std::optional<MediaSourceObservation> media;
        bool accepted;
        std::vector<SentCommand> sent;
        std::string text;
        std::optional<Reason> failure;
        bool submitted;
    };
    // The request names mpv as owner in each row; media is what the read then finds. With vlc
    // playing, or with no reading, nothing reaches the helper. In the last row the client
    // mpv-helper belongs to mpv, so the request is accepted, and the helper is told mpv-helper,
    // the client, instead of mpv.
    const Case cases[] = {
        {"pauseAccepted", "pause", playing("mpv"), true, {{"pause", "mpv"}}, BasicNarrativeController::kManualPauseSent, std::nullopt, true},
        {"playAccepted", "play", playing("mpv"), true, {{"play", "mpv"}}, BasicNarrativeController::kManualPlaySent, std::nullopt, true},
        {"notAccepted", "pause", playing("mpv"), false, {{"pause", "mpv"}}, BasicNarrativeController::kManualNotSent, Reason::commandNotSent, false},
        {"ownerChanged", "pause", playing("vlc"), true, {}, BasicNarrativeController::kManualSourceChanged, Reason::sourceChanged, false},
        {"noReading", "pause", std::nullopt, true, {}, BasicNarrativeController::kManualSourceChanged, Reason::sourceChanged, false},
        {"clientOfTheOwner", "pause", playing("mpv-helper", "mpv"), true, {{"pause", "mpv-helper"}}, BasicNarrativeController::kManualPauseSent, std::nullopt, true},
    };
    for (const auto& c : cases) {
        Desk desk;
        desk.media = c.media;
        desk.sendAnswer = c.accepted;
        desk.controller->sendManualMediaCommand(c.command, std::string("mpv"));
        desk.run(0.01);
        EXPECT_EQ(desk.sent, c.sent) << c.name;
        EXPECT_EQ(desk.controller->mediaCommandStatus(), c.text) << c.name;
        EXPECT_EQ(desk.controller->mediaFailure() ? std::optional(desk.controller->mediaFailure()->reason) : std::nullopt,
                  c.failure)
            << c.name;
        // The record keeps the owner that was asked for: in the ownerChanged row it says mpv
        // although vlc was playing.
        if (c.failure) {
            EXPECT_EQ(desk.controller->mediaFailure()->owner, "mpv") << c.name;
        }
        EXPECT_EQ(desk.controller->manualMediaFeedback().has_value(), c.submitted) << c.name;
        EXPECT_FALSE(desk.controller->manualCommandInFlight()) << c.name;
        // The status follows the attempt and not its success: notAccepted still switches to the
        // manual status because the helper was asked, while ownerChanged does not.
        const bool reachedHelper = !c.sent.empty();
        EXPECT_EQ(desk.controller->status() == BasicNarrativeController::kStatusManual, reachedHelper) << c.name;
    }
}

TEST(ManualMediaCommand, aCommandWaitingForARunningEffectIsAbandonedWhenTheGenerationChanges) {
    Desk desk;
    desk.agents = {agent("session-a", State::working)};
    desk.controller->setMode(MediaMode::podcast);
    // Set before setEnabled() so that the first automatic read stays open and its effect is still
    // running when the command arrives.
    desk.holdReads = true;
    desk.controller->setEnabled(true);
    desk.run(0.1);
    ASSERT_TRUE(desk.controller->busy());

    desk.controller->sendManualMediaCommand(std::string("pause"), std::string("mpv"));
    desk.run(0.1);
    EXPECT_TRUE(desk.controller->manualCommandInFlight());
    EXPECT_EQ(desk.reads, 1) << "the command waits while the effect runs";

    desk.controller->suspend();  // a new generation
    desk.run(0.05);
    EXPECT_FALSE(desk.controller->manualCommandInFlight());
    EXPECT_FALSE(desk.controller->manualMediaFeedback()) << "a sending feedback of the abandoned request is cleared";
    EXPECT_FALSE(desk.controller->mediaCommandStatus());
    // Still the single read of the automatic effect: the abandoned command never got as far as
    // reading.
    EXPECT_EQ(desk.reads, 1);
}

TEST(ManualMediaCommand, afterAPauseTheAutomaticHandoffStaysQuietUntilAnAgentChanges) {
    Desk desk;
    desk.agents = {agent("session-a", State::working)};
    desk.controller->setMode(MediaMode::podcast);
    desk.controller->setEnabled(true);
    desk.run(1);
    // Drops what was sent during the first run, so that the list compared below holds only the
    // user's pause and whatever might follow it.
    desk.sent.clear();
    desk.controller->sendManualMediaCommand(std::string("pause"), std::string("mpv"));
    desk.run(10);
    EXPECT_EQ(desk.sent, (std::vector<SentCommand>{{"pause", "mpv"}}));
    EXPECT_EQ(desk.controller->presentation().activity, NarrativePresentationSnapshot::Activity::manual);

    // A changed agent state ends the quiet: session-a becoming ready must lead to a navigation to
    // it.
    desk.set("session-a", State::ready, "turn-1");
    desk.run(6);
    EXPECT_EQ(desk.navigations, std::vector<std::string>{"session-a"});
}

// ---- The helper run ----------------------------------------------------------------------------

class HelperCommandRun : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in the string's own buffer, so the pattern is a
        // mutable string and is copied to the member only after the call succeeded.
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvin-command-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_directory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_directory); }

    // A helper program whose body is this shell text; it records its arguments.
    std::string helper(const std::string& body) {
        const auto path = m_directory + "/NowPlayingScout";
        // The temporary stream is closed at the end of this statement, before anything runs the
        // script; Linux refuses to execute a file still open for writing. The single > truncates,
        // so the arguments file holds the last run only.
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << m_directory << "/arguments'\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::string arguments() const {
        std::ifstream file(m_directory + "/arguments");
        return {std::istreambuf_iterator<char>(file), {}};
    }

    std::string m_directory;
};

TEST_F(HelperCommandRun, acceptsOnlyAnExitZeroWithSubmittedTrueUnderTheSizeLimit) {
    // 4,096 bytes in all: the reply padded with spaces (the newline counts).
    const std::string padded = "printf '%-4095s\\n' '{\"submitted\":true}'";
    struct Case {
        const char* name;
        std::string body;
        bool expected;
    };
    // The padding is trailing blanks, which JSON allows, so only the length decides: 4095
    // characters plus newline make 4096 bytes and fail, 4094 plus newline make 4095 and pass. A
    // true submitted does not outweigh exit status 1, and the text "true" is not the boolean.
    const Case cases[] = {
        {"submitted", "echo '{\"submitted\":true,\"bundleIdentifier\":\"mpv\"}'", true},
        {"notSubmitted", "echo '{\"submitted\":false}'", false},
        {"exitOneDespiteSubmitted", "echo '{\"submitted\":true}'; exit 1", false},
        {"exactly4096Bytes", padded, false},
        {"justUnderTheLimit", "printf '%-4094s\\n' '{\"submitted\":true}'", true},
        {"submittedAsText", "echo '{\"submitted\":\"true\"}'", false},
        {"notAnObject", "echo '[true]'", false},
        {"notJson", "echo submitted", false},
        {"silent", "true", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runMediaHelperCommand(helper(c.body), "pause", "mpv"), c.expected) << c.name;
    EXPECT_EQ(arguments(), "pause\nmpv\n") << "argv: the command, then the owner";
    EXPECT_FALSE(runMediaHelperCommand(m_directory + "/missing", "pause", "mpv"));
}

TEST_F(HelperCommandRun, aHelperThatNeverExitsIsKilledAtTheDeadline) {
    // exec keeps the shell's process id, so the recorded pid is also that of the sleep, and an
    // ignored SIGTERM stays ignored across exec, so it takes SIGKILL to end it. The reply is
    // printed first to show that submitted:true without an exit still counts as failure.
    const auto path = helper("echo $$ > '" + m_directory + "/pid'; trap '' TERM; echo '{\"submitted\":true}'; exec sleep 60");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(runMediaHelperCommand(path, "pause", "mpv", 0.5));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    std::ifstream pidFile(m_directory + "/pid");
    pid_t pid = 0;
    pidFile >> pid;
    // A zero here would make the kill below address the test's own process group and say nothing
    // about the helper.
    ASSERT_GT(pid, 0);
    // Signal 0 only asks whether the process exists. One that ended but was not yet waited for
    // still exists, so this also needs the helper to have been reaped.
    EXPECT_NE(::kill(pid, 0), 0) << "the helper is gone";
}

TEST(MediaCommandSender, refusesOtherWordsAndAnEmptyOwnerWithoutRunningAnything) {
    for (const auto& [command, owner] : std::vector<std::pair<std::string, std::string>>{
             {"PAUSE", "mpv"}, {"rewind5", "mpv"}, {"pause", ""}}) {
        // QCoro::waitFor spins a Qt event loop, which needs the application object to exist.
        quorvin::testing::qtTestApplication();
        EXPECT_FALSE(QCoro::waitFor(sendMediaCommand(command, owner, "/nonexistent/helper"))) << command;
    }
}

}  // namespace
}  // namespace quorvin::handoff
