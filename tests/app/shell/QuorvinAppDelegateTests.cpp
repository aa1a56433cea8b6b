// The delegate with its real models: the central controller on the controller tests' fakes (fake
// timeline, recorded logs, a preference store in a temporary home) and the handoff coordinator on
// a fake clock, so the wiring between them is what is tested.
#include "app/shell/LegacyPreferenceMigration.h"
#include "app/shell/QuorvinAppDelegate.h"
#include "app/language/FailureText.h"
#include "app/language/Localize.h"
#include "app/support/FileOperationFaults.h"
#include "app/terminals/ActiveWindowTerminals.h"
#include "app/terminals/ApplicationWorkspace.h"
#include "tests/app/controller/ControllerHarness.h"
#include "tests/common/OtherUser.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>

namespace quorvin::shell {
namespace {

namespace fs = std::filesystem;
using controller::AudioController;
using handoff::BasicNarrativeController;
using handoff::MediaMode;
using nlohmann::json;
using platform::PreferenceStore;
using platform::WorkspaceNotification;
using quorvin::testing::ControllerHarness;
using quorvin::testing::TemporaryHome;
using State = handoff::GlobalHandoffPolicy::State;

// The experience key decides when it holds a real boolean, then the automatic key, and with
// neither the switch is on. A value of another JSON type counts as absent: the text "false" and
// the number 0 do not switch anything off.
TEST(LaunchRestore, handoffSwitchFollowsItsFallbackChain) {
    TemporaryHome home;
    struct Case {
        const char* name;
        json stored;
        bool restored;
    };
    const Case cases[] = {
        {"neither key", json::object(), true},
        {"experience off beats automatic on", {{"dailyExperienceEnabled", false}, {"automaticMediaSourceEnabled", true}}, false},
        {"only automatic off", {{"automaticMediaSourceEnabled", false}}, false},
        {"experience as text, automatic decides", {{"dailyExperienceEnabled", "false"}, {"automaticMediaSourceEnabled", false}}, false},
        {"experience as text alone", {{"dailyExperienceEnabled", "false"}}, true},
        {"experience as number", {{"dailyExperienceEnabled", 0}}, true},
    };
    for (const auto& c : cases) {
        PreferenceStore store;
        // The cases share one home, so the whole store has to be replaced. "Experience as text
        // alone" expects true right after a case that stored automatic as false, which would still
        // decide if old keys stayed.
        ASSERT_TRUE(store.replaceAll(c.stored));
        EXPECT_EQ(handoffSwitchToRestore(store), c.restored) << c.name;
    }
}

// The stored text has to match a raw value exactly. "Video" is not one of them and true is not
// text, so both give 音乐, the same answer as an empty store.
TEST(LaunchRestore, mediaModeIsOneOfTheThreeRawValuesElseMusic) {
    TemporaryHome home;
    const std::pair<json, std::string> cases[] = {
        {json::object(), "音乐"},
        {{{"dailyMediaMode", "视频"}}, "视频"},
        {{{"dailyMediaMode", "播客"}}, "播客"},
        {{{"dailyMediaMode", "Video"}}, "音乐"},
        {{{"dailyMediaMode", true}}, "音乐"},
    };
    for (const auto& [stored, mode] : cases) {
        PreferenceStore store;
        ASSERT_TRUE(store.replaceAll(stored));
        // The message prints the stored JSON because these cases carry no name of their own.
        EXPECT_EQ(mediaModeToRestore(store), mode) << stored.dump();
    }
}

// The frontmost application and the running ones, as the test sets them.
class FakeWorkspace : public terminals::ApplicationWorkspace {
public:
    // Unset means that no application is known to be in front.
    std::optional<std::string> frontmost;
    // Keyed by application identifier. Each entry is a process id and whether that process has
    // already terminated, so a listed application may still have no live process.
    std::map<std::string, std::vector<RunningApplication>> running;
    // The two counters let a test show that a question was not asked, which the returned values
    // alone could not tell.
    int frontmostReads = 0;
    int processTableWalks = 0;

    std::optional<std::string> frontmostApplicationID() override {
        ++frontmostReads;
        return frontmost;
    }
    std::vector<RunningApplication> runningApplications(const std::string& applicationID) override {
        // Counted before the lookup, so a search that finds no process is a walk too.
        ++processTableWalks;
        const auto found = running.find(applicationID);
        return found == running.end() ? std::vector<RunningApplication>{} : found->second;
    }
    // Activation always reports failure here, for a process, an application and a window alike.
    bool activate(pid_t) override { return false; }
    bool activateApplication(const std::string&) override { return false; }
    // The managed windows with their processes and the active one; a terminal's window is the first
    // it named.
    std::map<unsigned long, pid_t> windows;
    // Has to be a key of the window map for the front process to be known; a number missing there
    // gives no process.
    std::optional<unsigned long> active;
    std::optional<pid_t> frontmostProcessID() override {
        // The process follows from the active window. With windows {1000: 100, 1001: 100} both
        // numbers give process 100, so only the window number tells them apart. Setting just the
        // frontmost identifier leaves this unset.
        const auto found = active ? windows.find(*active) : windows.end();
        return found == windows.end() ? std::nullopt : std::optional<pid_t>(found->second);
    }
    std::optional<unsigned long> activeWindow() override { return active; }
    std::optional<TerminalWindow> terminalWindow(const terminals::TerminalWindowCandidates& candidates) override {
        // A match needs a process and a window, and the emptiness check also keeps front() off an
        // empty list. Candidates {100} and {1000} give window 1000 of process 100.
        if (candidates.processes.empty() || candidates.windows.empty()) return std::nullopt;
        return TerminalWindow{candidates.processes.front(), candidates.windows.front()};
    }
    bool activateWindow(unsigned long) override { return false; }
};

// Running totals for one stage. They never go down, so what is held at a moment is created minus
// released.
struct Held {
    int created = 0, released = 0;
};

// What the delegate asked the windows to do, in place of real ones. Guide requests are kept whole
// because tests compare their contents, while for settings the number is enough.
struct Opened {
    std::vector<QuorvinAppDelegate::GuideRequest> guides;
    int guidesClosed = 0;
    int settings = 0;
};

// A delegate on fakes: the harness's controller collaborators, a coordinator whose sleeps never
// end (its machine is driven by the test through tick()), recorded inhibitors and windows.
class DelegateStage {
public:
    ControllerHarness harness;  // first: it makes the temporary home the stores below use
    Held held;
    Opened opened;
    // Shared with the delegate, so a test can change what is in front or running after the
    // delegate was built.
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    // A private notification centre per stage, so its observer count speaks only of this stage's
    // delegate.
    std::shared_ptr<platform::WorkspaceNotificationCenter> center = std::make_shared<platform::WorkspaceNotificationCenter>();
    // What the controller is told about the media owner. Left unset, there is no reading at all.
    std::optional<handoff::MediaSourceObservation> mediaReading;
    // The coordinator's own time in seconds, apart from the harness's timeline. It moves only when
    // a test adds to it.
    double coordinatorClock = 1000;
    std::vector<std::string> notes;  // shown on the desktop

    // The closures hold the stage's address, so the stage has to be declared before the delegate
    // and outlive it. The defaults describe an ordinary launch: the program's own bundle and an
    // empty environment. Other cases pass their own values.
    QuorvinAppDelegate::Dependencies dependencies(std::optional<std::string> bundle = QuorvinAppDelegate::kBundleIdentifier,
                                                  QProcessEnvironment environment = {}) {
        // Creating an inhibitor answers at once, within the call, and hands out the running total
        // as its number: the first gets 1, the second 2. A test can therefore read the counts
        // straight after the action that changes them.
        QuorvinAppDelegate::Dependencies deps{
            .bundleIdentifier = std::move(bundle),
            .environment = std::move(environment),
            .assertions = {[this](auto, auto answer) { answer(AIWorkSleepController::Created{0, std::uint32_t(++held.created)}); },
                           [this](std::uint32_t, auto answer) {
                               // The number handed back is ignored. The tests compare totals, so
                               // they show how many were released and not which.
                               ++held.released;
                               answer(std::int32_t{0});
                           },
                           {}},
            .loginItem = {[] { return LoginItemStatus::notRegistered; }, [] { return true; }, [] { return true; }, [] {}},
            .updater = {.downloadFolder = [] { return QString(); }, .extraCertificates = {}, .userDriver = {}},
            .narrative = [this] { return narrativeDependencies(); },
            .audio = [this] { return audioDependencies(); },
            .workspace = workspace,
            .terminalWindows = {},
            .workspaceCenter = center,
            .clock = [this] { return harness.timeline.uptime(); },
            .notify = [this](const QString& text) { notes.push_back(text.toStdString()); },
        };
        return deps;
    }

    // Passed to the delegate by the tests that look at windows. Until then the delegate has none,
    // which is itself a case tested below. Closing the guide is counted even if none was opened.
    QuorvinAppDelegate::Windows windows() {
        return {
            .showGuide = [this](AudioController&, BasicNarrativeController&,
                                const QuorvinAppDelegate::GuideRequest& request) { opened.guides.push_back(request); },
            .closeGuide = [this] { ++opened.guidesClosed; },
            .showSettings = [this](AudioController&, AppPreferences&, AppUpdater&, BasicNarrativeController&) {
                ++opened.settings;
            },
        };
    }

    BasicNarrativeController::Dependencies narrativeDependencies() {
        BasicNarrativeController::Dependencies deps;
        // A path that is not there, so no real helper can be started from a test.
        deps.helper = "/nonexistent/NowPlayingScout";
        // Reads the member at each call, so adding to it takes effect at the coordinator's next
        // look at the time.
        deps.clock = [this] { return coordinatorClock; };
        deps.sleep = [this](double seconds) { return harness.timeline.sleep(seconds); };
        // The coordinator gets no media reading of its own. The owner in these tests comes through
        // the controller's reading instead.
        deps.readMedia = [](std::string) -> QCoro::Task<std::optional<handoff::MediaSourceObservation>> {
            co_return std::nullopt;
        };
        // Sending and navigating both fail. A way back therefore cannot succeed on this stage,
        // which the test of the desktop note depends on.
        deps.send = [](std::string, std::string, std::string) -> QCoro::Task<bool> { co_return false; };
        deps.navigateToAgent = [](handoff::GlobalHandoffPolicy::Agent) -> QCoro::Task<bool> { co_return false; };
        return deps;
    }

    AudioController::Dependencies audioDependencies() {
        // Starts from the harness's fakes and replaces only the reading of the media owner, so the
        // rest behaves as in the controller's own tests.
        auto deps = harness.dependencies();
        deps.readMediaOwner = [this]() -> QCoro::Task<std::optional<handoff::MediaSourceObservation>> {
            // Looked up at each call: a test that sets the member later changes the next reading,
            // not one already given.
            auto reading = mediaReading;
            co_return reading;
        };
        return deps;
    }

    // One hook event from Claude Code, as the receiver hands it to the controller.
    static void post(AudioController& controller, activity::CodexHookEvent event, const std::string& session,
                     const std::string& terminal = "/dev/pts/4",
                     const std::string& application = "net.kovidgoyal.kitty") {
        // The session identifier tells agents apart. Events with the same one concern one agent,
        // as when session-a stops and is prompted again; different ones give separate agents even
        // in the same terminal.
        activity::CodexEventEnvelope envelope;
        envelope.hookEventName = event;
        envelope.sessionId = session;
        // Fixed to Claude Code, which is why the tests that post events install the Claude hooks
        // first.
        envelope.agentKind = activity::AgentKind::claudeCode;
        envelope.terminalSurfaceId = terminal;
        envelope.terminalApplicationId = application;
        controller.handleHookEvent(envelope, false);
    }
};

QProcessEnvironment testHost() {
    // The environment of a unit test host. With this variable present the delegate neither
    // migrates nor launches, even for its own bundle identifier.
    QProcessEnvironment environment;
    environment.insert("XCTestConfigurationFilePath", "");
    return environment;
}

// The migration belongs to construction: no launch is called here, and the store is inspected as
// soon as the delegate exists.
TEST(Delegate, migratesOnlyForItsOwnBundleOutsideATestHost) {
    const std::tuple<const char*, std::optional<std::string>, QProcessEnvironment, bool> cases[] = {
        {"own bundle", "com.quorvin.app", {}, true},
        {"foreign bundle", "com.example.other", {}, false},
        {"no bundle", std::nullopt, {}, false},
        {"test host", "com.quorvin.app", testHost(), false},
    };
    for (const auto& [name, bundle, environment, migrates] : cases) {
        // A new stage per case gives a new home. Otherwise the marker and the copied value of the
        // first case would still be there for those that must not migrate.
        DelegateStage stage;
        // The old domain has to hold a value before the delegate is built, or there would be
        // nothing to carry over and the first case could not show it.
        PreferenceStore(kLegacyPreferenceDomain).setText("dailyMediaMode", "视频");
        QuorvinAppDelegate delegate(stage.dependencies(bundle, environment));
        EXPECT_EQ(PreferenceStore().textValue("dailyMediaMode").has_value(), migrates) << name;
        // The marker goes with the copy: a run that migrates nothing must not claim that the
        // migration was done.
        EXPECT_EQ(PreferenceStore().contains(kLegacyMigrationMarkerKey), migrates) << name;
    }
}

TEST(Delegate, aTestHostStaysInTheConstructedStateWithAPrivateController) {
    DelegateStage stage;
    QuorvinAppDelegate delegate(stage.dependencies(QuorvinAppDelegate::kBundleIdentifier, testHost()));
    // Launching is asked for as usual and has to return without effect, so everything checked
    // below is the state left by the constructor.
    delegate.applicationDidFinishLaunching();
    EXPECT_FALSE(delegate.launched());
    EXPECT_FALSE(delegate.updater().isStarted());
    EXPECT_FALSE(delegate.audioController().persistSourcePreference());
    EXPECT_FALSE(delegate.audioController().cueAudioPrepared());
    EXPECT_FALSE(delegate.narrativeService().enabled());
    // No workspace observers either: an ordinary launch registers four.
    EXPECT_EQ(stage.center->observerCount(), 0u);
    EXPECT_TRUE(stage.opened.guides.empty());
}

// The constructor leaves the switch off and launching restores the stored mode and switch.
// Switching on reaches the controller as sound assistance, so the coordinator and the controller
// have to agree in each case.
TEST(Delegate, launchRestoresModeAndSwitchAndTheSwitchDrivesSoundAssistance) {
    struct Case {
        const char* name;
        json stored;
        MediaMode mode;
        bool enabled;
    };
    // An absent switch counts as on, and launching then writes true under the experience key: the
    // first and third cases start without that key and end with it. The second starts with false
    // and keeps it.
    const Case cases[] = {
        {"new store", json::object(), MediaMode::music, true},
        {"podcast, switched off", {{"dailyMediaMode", "播客"}, {"dailyExperienceEnabled", false}}, MediaMode::podcast, false},
        {"video, older automatic key on", {{"dailyMediaMode", "视频"}, {"automaticMediaSourceEnabled", true}}, MediaMode::video, true},
    };
    for (const auto& c : cases) {
        DelegateStage stage;
        // Between the stage and the delegate on purpose: the stage makes the home the store writes
        // to, and the delegate has to find the values already there.
        ASSERT_TRUE(PreferenceStore().replaceAll(c.stored));
        QuorvinAppDelegate delegate(stage.dependencies());
        EXPECT_FALSE(delegate.narrativeService().enabled()) << "constructed: off until launch";
        delegate.applicationDidFinishLaunching();
        EXPECT_EQ(delegate.narrativeService().mode(), c.mode) << c.name;
        EXPECT_EQ(delegate.narrativeService().enabled(), c.enabled) << c.name;
        EXPECT_EQ(delegate.audioController().assistanceEnabled(), c.enabled) << c.name;
        // Switching on persists through the activation closure; switched off, the stored false stays.
        EXPECT_EQ(PreferenceStore().boolValue(QuorvinAppDelegate::kExperienceEnabledKey),
                  c.stored.contains("dailyExperienceEnabled") || c.enabled ? std::optional(c.enabled) : std::nullopt)
            << c.name;

        delegate.narrativeService().setMode(MediaMode::video);
        // Read through a new store object, so the mode has reached the file and not just the
        // delegate's memory.
        EXPECT_EQ(PreferenceStore().textValue(QuorvinAppDelegate::kMediaModeKey), "视频") << c.name;
        // Music mode is what the gate tells the controller.
        delegate.narrativeService().setMode(MediaMode::music);
        EXPECT_TRUE(delegate.audioController().musicModeEnabled()) << c.name;
        delegate.narrativeService().setMode(MediaMode::podcast);
        EXPECT_FALSE(delegate.audioController().musicModeEnabled()) << c.name;

        // Quitting switches the coordinator off in memory only. Were that stored like a choice of
        // the user's, the next launch would come up switched off.
        delegate.applicationWillTerminate();
        EXPECT_FALSE(delegate.narrativeService().enabled());
        // An absent key counts as on, the same reading a launch would give it.
        EXPECT_EQ(PreferenceStore().boolValue(QuorvinAppDelegate::kExperienceEnabledKey).value_or(true), c.enabled)
            << c.name << ": the user's choice survives the teardown";
    }
}

TEST(Delegate, theGuidePreviewKeepsSoundAssistanceOff) {
    DelegateStage stage;
    ASSERT_TRUE(PreferenceStore().replaceAll({{"dailyExperienceEnabled", false}}));
    QuorvinAppDelegate delegate(stage.dependencies());
    delegate.applicationDidFinishLaunching();
    // The preview has to be active before the switch goes on, since it is the combination that is
    // tested: the choice is stored as true while the controller's assistance stays off.
    delegate.narrativeService().setExperiencePreviewActive(true);
    delegate.narrativeService().setEnabled(true, true);
    EXPECT_FALSE(delegate.audioController().assistanceEnabled());
    EXPECT_EQ(PreferenceStore().boolValue(QuorvinAppDelegate::kExperienceEnabledKey), true);
}

using Disposition = connections::FirstUseProgress::Disposition;

// What the user chose in the menu and the guide, as a restart reads it back.
struct Choices {
    // The default comparison covers the three fields, so one expectation checks a whole restart.
    MediaMode mode;
    bool enabled;
    Disposition firstUse;
    friend bool operator==(const Choices&, const Choices&) = default;
};

// Plays a restart: a new delegate on the same stage finds only what an earlier one left in the
// store. The values are copied out before this delegate goes away, and nothing is chosen in
// between.
Choices launchedChoices(DelegateStage& stage) {
    QuorvinAppDelegate delegate(stage.dependencies());
    delegate.applicationDidFinishLaunching();
    return {delegate.narrativeService().mode(), delegate.narrativeService().enabled(),
            delegate.audioController().firstUse().disposition};
}

// GNU Stow keeps the whole preferences folder as a link into the dotfiles: the mode, the handoff
// switch and the first-use state are written through it, the link stays, and a restart reads them.
TEST(Delegate, choicesAreSavedThroughALinkedPreferencesFolderAndComeBackAfterARestart) {
    DelegateStage stage;
    // The real folder lies elsewhere in the temporary home, with the layout Stow expects inside a
    // package.
    const auto dotfiles = stage.harness.home / "dotfiles/quorvin/.config/com.quorvin.app";
    const auto link = fs::path(PreferenceStore().filePath()).parent_path();
    // The target is made first, so the link never points at nothing.
    fs::create_directories(dotfiles);
    // Asks about the name itself without following a link. Something already there would make
    // creating the link below fail.
    ASSERT_FALSE(fs::exists(fs::symlink_status(link)));
    fs::create_directories(link.parent_path());
    fs::create_symlink(dotfiles, link);
    {
        // This delegate lives only inside the braces, so the first run is over before the file is
        // read and before the restart.
        QuorvinAppDelegate delegate(stage.dependencies());
        delegate.applicationDidFinishLaunching();
        delegate.narrativeService().setMode(MediaMode::podcast);
        delegate.narrativeService().setEnabled(false, true);
        delegate.audioController().setFirstUseDisposition(Disposition::completed);
        EXPECT_TRUE(delegate.narrativeService().modeSaveFailureText().isEmpty());
        EXPECT_TRUE(delegate.narrativeService().enabledSaveFailureText().isEmpty());
    }
    // Replacing the linked folder by a real one would also bring the choices back after a restart,
    // but would cut the dotfiles off. The link and its target are therefore checked separately.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), dotfiles);
    // Read by the real path and not through the link, which shows where the data landed.
    const auto stored = json::parse(quorvin::testing::readText(dotfiles / "preferences.json"));
    EXPECT_EQ(stored.value("dailyMediaMode", ""), "播客");
    // The fallback is the opposite of what is expected, so a missing key fails here instead of
    // passing as false.
    EXPECT_EQ(stored.value("dailyExperienceEnabled", true), false);
    EXPECT_EQ(stored.value("firstUseDisposition", ""), "completed");
    EXPECT_EQ(launchedChoices(stage), (Choices{MediaMode::podcast, false, Disposition::completed}));
}

// A preferences folder that cannot be written: each choice says it was not saved, next to the
// control, and shows the stored value; a launch there still restores what the store holds, without
// a word, since nothing the user chose was lost.
TEST(Delegate, choicesThatCannotBeSavedShowTheStoredValueAndSaySo) {
    DelegateStage stage;
    // Stored before the folder starts refusing, since afterwards this write would fail as well.
    ASSERT_TRUE(PreferenceStore().replaceAll(
        {{"dailyMediaMode", "视频"}, {"dailyExperienceEnabled", true}, {"firstUseDisposition", "completed"}}));
    // The expected message is built from the file's path, so the texts below have to name this
    // very file.
    const std::string unsaved = language::unsavedChangeText(PreferenceStore().filePath());
    // The folder refuses every change; the stored file can still be read.
    support::setFileOperationFault([](support::FileOperation operation, const std::string&) {
        // The result is an error number, and 0 lets the operation through. Reading stays possible
        // and every other operation is refused with EACCES.
        return operation == support::FileOperation::read ? 0 : EACCES;
    });
    {
        QuorvinAppDelegate delegate(stage.dependencies());
        delegate.applicationDidFinishLaunching();
        auto& narrative = delegate.narrativeService();
        auto& audio = delegate.audioController();
        EXPECT_EQ(narrative.mode(), MediaMode::video);
        EXPECT_TRUE(narrative.enabled());
        EXPECT_TRUE(narrative.modeSaveFailureText().isEmpty());
        EXPECT_TRUE(narrative.enabledSaveFailureText().isEmpty());

        narrative.setMode(MediaMode::music);
        // A refused change goes back to the stored video, and the controller must not hear of
        // music either. Otherwise the program would act on a mode that the menu does not show.
        EXPECT_EQ(narrative.mode(), MediaMode::video);
        EXPECT_FALSE(audio.musicModeEnabled());
        EXPECT_EQ(narrative.modeSaveFailure(), unsaved);
        EXPECT_EQ(narrative.enabledSaveFailure(), std::nullopt) << "said where the change was made";

        narrative.setEnabled(false, true);
        // The switch stays on for the same reason, and sound assistance with it.
        EXPECT_TRUE(narrative.enabled());
        EXPECT_TRUE(audio.assistanceEnabled());
        EXPECT_EQ(narrative.enabledSaveFailure(), unsaved);

        // The launch may have logged something already. Emptied here, the log can be compared as a
        // whole: exactly one line, from this choice.
        stage.harness.logs.clear();
        audio.setFirstUseDisposition(Disposition::newUser);
        EXPECT_EQ(audio.firstUse().disposition, Disposition::completed);
        EXPECT_EQ(stage.harness.logs,
                  (std::vector<std::pair<std::string, std::string>>{
                      {"FirstUse", "first-use state newUser not saved: cannot write " + PreferenceStore().filePath()}}));
    }
    // The fault is set outside the stage and would stay in force for the restart below and for
    // later tests, so it is taken away here.
    support::setFileOperationFault({});
    EXPECT_EQ(launchedChoices(stage), (Choices{MediaMode::video, true, Disposition::completed}));
}

// A preferences file the program may not read (a sudo run left it root-owned), or a linked one that
// another user owns (a sudo run rewrote it through the link): the program runs on the defaults,
// every choice says it was not saved, and the file, and the link, stay exactly as they were through
// two starts, with the choices and the quits between. Once it can be read again (the owner mended),
// the stored choices are back.
TEST(Delegate, aPreferencesFileThatCannotBeReadIsLeftAsItIsAndNoChoiceIsSaved) {
    for (const bool linkedToNobodys : {false, true}) {
        SCOPED_TRACE(linkedToNobodys ? "linked to a file another user owns" : "refused by the system");
        // Giving the file away needs root.
        if (linkedToNobodys && !quorvin::testing::canRunAsAnotherUser()) continue;
        DelegateStage stage;
        // Each value differs from its default: video against music, off against on, completed
        // against newUser, English against the system's language. So it shows whether the program
        // runs on the file or on the defaults.
        ASSERT_TRUE(PreferenceStore().replaceAll({{"dailyMediaMode", "视频"},
                                                  {"dailyExperienceEnabled", false},
                                                  {"firstUseDisposition", "completed"},
                                                  {"appLanguage", "en"}}));
        const std::string file = PreferenceStore().filePath();
        const std::string unsaved = language::unsavedChangeText(file);
        fs::path target = file;
        if (linkedToNobodys) {
            target = stage.harness.home / "dotfiles/preferences.json";
            // From here the file's name is a link and the target belongs to someone else. No fault
            // is needed in this variant, as the ownership alone makes the program refuse the file.
            ASSERT_TRUE(quorvin::testing::linkToAFileAnotherUserOwns(file, target));
        }
        const auto looks = [&] {
            // Looks at both the name and what it leads to, so replacing the link would be noticed
            // as well as rewriting the target. Without a link both are the same file.
            return std::pair{quorvin::testing::fileState(file), quorvin::testing::fileState(target)};
        };
        const auto before = looks();
        if (!linkedToNobodys)
            support::setFileOperationFault([file](support::FileOperation operation, const std::string& path) {
                // Only reading this one file fails; writing is let through. An unchanged file
                // therefore means that the program held back by itself, and did not overwrite
                // choices it could not see.
                return operation == support::FileOperation::read && path == file ? EACCES : 0;
            });
        // The second start has to meet the same state as the first: nothing the first did may turn
        // the unreadable file into a new one holding defaults.
        for (const int start : {1, 2}) {
            SCOPED_TRACE("start " + std::to_string(start));
            QuorvinAppDelegate delegate(stage.dependencies());
            delegate.applicationDidFinishLaunching();
            auto& narrative = delegate.narrativeService();
            auto& audio = delegate.audioController();
            auto& preferences = delegate.preferences();
            EXPECT_EQ(narrative.mode(), MediaMode::music);
            EXPECT_TRUE(narrative.enabled());
            EXPECT_EQ(looks(), before) << "after the launch";

            narrative.setMode(MediaMode::podcast);
            // Back to the default and not to the stored video, which the program has not been able
            // to read.
            EXPECT_EQ(narrative.mode(), MediaMode::music);
            EXPECT_EQ(narrative.modeSaveFailure(), unsaved);
            narrative.setEnabled(false, true);
            EXPECT_TRUE(narrative.enabled());
            EXPECT_EQ(narrative.enabledSaveFailure(), unsaved);
            preferences.setLanguage(language::AppLanguage::english);
            EXPECT_EQ(preferences.language(), language::AppLanguage::system);
            // The preferences give the message already in the user's language, while the
            // coordinator's failure above is the text before localizing.
            EXPECT_EQ(preferences.languageError().toStdString(), language::localize(unsaved));
            audio.setFirstUseDisposition(Disposition::completed);
            // The first-use state stays at its default too, although the file says completed.
            EXPECT_EQ(audio.firstUse().disposition, Disposition::newUser);
            EXPECT_EQ(looks(), before) << "after the choices";

            // Quitting is part of what is watched: a last save on the way out would show in the
            // comparison after the loop.
            delegate.applicationWillTerminate();
        }
        EXPECT_EQ(looks(), before) << "after the quits";
        support::setFileOperationFault({});
        if (linkedToNobodys) {
            // The restart below can read the choices only once the target belongs to this user
            // again.
            ASSERT_TRUE(quorvin::testing::giveBackToThisUser(target));
        }
        EXPECT_EQ(launchedChoices(stage), (Choices{MediaMode::video, false, Disposition::completed}));
        EXPECT_EQ(PreferenceStore().textValue(AppPreferences::kLanguageKey), "en");
        // The file ends as the kind it was: still a link in one variant, and not turned into one
        // in the other.
        EXPECT_EQ(fs::is_symlink(file), linkedToNobodys);
    }
}

// Two things have to agree: the application in front has to be the agent's, and the focused
// terminal has to leave exactly one agent. No match and several matches both give no answer.
TEST(Delegate, foregroundNeedsExactlyOneAgentInTheFrontmostApplication) {
    DelegateStage stage;
    stage.harness.installClaudeHooks();
    QuorvinAppDelegate delegate(stage.dependencies());
    delegate.applicationDidFinishLaunching();
    auto& audio = delegate.audioController();
    stage.workspace->frontmost = "kitty";  // the desktop's name; the hook reports the listed one

    EXPECT_EQ(delegate.foregroundAgentID(), std::nullopt);
    EXPECT_EQ(stage.workspace->frontmostReads, 0) << "without agents the desktop is not asked";

    DelegateStage::post(audio, activity::CodexHookEvent::userPromptSubmit, "session-a", "/dev/pts/4");
    DelegateStage::post(audio, activity::CodexHookEvent::userPromptSubmit, "session-b", "/dev/pts/5");
    ASSERT_EQ(delegate.narrativeService().agentSnapshot().size(), 2u) << "the agents come from the controller";
    // Names the focused terminal. Both agents run in the same application, so only /dev/pts/4
    // separates session-a from session-b on /dev/pts/5.
    audio.handleForegroundProbe({"/dev/pts/4", "kitty", ""});
    EXPECT_EQ(delegate.foregroundAgentID(), "session-a") << "the focused terminal picks one";

    // The last probe still names /dev/pts/4; only the application in front has changed, and that
    // is enough to drop the answer.
    stage.workspace->frontmost = "org.gnome.Nautilus";
    EXPECT_EQ(delegate.foregroundAgentID(), std::nullopt) << "another application in front";
    stage.workspace->frontmost = "kitty";

    // Two agents in the same terminal of the application in front: neither is chosen.
    DelegateStage::post(audio, activity::CodexHookEvent::userPromptSubmit, "session-c", "/dev/pts/4");
    EXPECT_EQ(delegate.foregroundAgentID(), std::nullopt);
}

// The foreground probe names the agent's terminal device the active window showed at its last
// probe; the handoff asks the window itself, so another window of the same kitty counts at once.
TEST(Delegate, aTerminalDeviceIsInFrontOnlyWhileTheActiveWindowShowsIt) {
    DelegateStage stage;
    stage.harness.installClaudeHooks();
    // Kept in a variable because the terminal search has to be added before the delegate is built.
    auto deps = stage.dependencies();
    const auto windows = std::make_shared<terminals::ActiveWindowTerminals>(
        stage.workspace, [](const std::string& path, const std::optional<std::string>&) {
            // Stands in for the search through processes: only /dev/pts/4 leads to process 100 and
            // window 1000, and other devices lead nowhere.
            return path == "/dev/pts/4" ? terminals::TerminalWindowCandidates{{100}, {1000}}
                                        : terminals::TerminalWindowCandidates{};
        });
    deps.terminalWindows = windows;
    QuorvinAppDelegate delegate(deps);
    delegate.applicationDidFinishLaunching();
    auto& audio = delegate.audioController();
    stage.workspace->frontmost = "kitty";
    // Both windows belong to process 100, as with one kitty showing two windows. Comparing
    // processes would take either for the agent's, so the window itself has to be compared.
    stage.workspace->windows = {{1000, 100}, {1001, 100}};
    stage.workspace->active = 1000;
    DelegateStage::post(audio, activity::CodexHookEvent::userPromptSubmit, "session-a");
    // The search runs asynchronously, while the question about the foreground is answered at once.
    // Waiting here makes the window known before it is asked for.
    QCoro::waitFor(windows->shownByActiveWindowOnceSearched({{"/dev/pts/4", "net.kovidgoyal.kitty"}}));
    audio.handleForegroundProbe({"/dev/pts/4", "kitty", "活动窗口显示终端 /dev/pts/4"});
    EXPECT_EQ(delegate.foregroundAgentID(), "session-a");

    stage.workspace->active = 1001;  // before the monitor's next probe
    EXPECT_EQ(delegate.foregroundAgentID(), std::nullopt) << "the probe's device is a moment old";
    stage.workspace->active = 1000;
    // The answer returns with the window and without a new probe, so losing it a moment ago was
    // not final.
    EXPECT_EQ(delegate.foregroundAgentID(), "session-a");
}

TEST(Delegate, mediaTargetIsTheConfirmedOwnerOnlyWhileItRunsAndIsNotExcluded) {
    for (const bool excluded : {false, true}) {
        DelegateStage stage;
        // Stored before the delegate is built, so the controller starts with the exclusion in
        // place.
        if (excluded) PreferenceStore().setList("excludedMediaApps", json::array({"mpv"}));
        stage.mediaReading = handoff::MediaSourceObservation{};
        stage.mediaReading->available = true;
        stage.mediaReading->bundleIdentifier = "mpv";
        QuorvinAppDelegate delegate(stage.dependencies());
        delegate.applicationDidFinishLaunching();  // switched on: the controller follows the media owner
        // Lets the pending work finish, since the owner is confirmed asynchronously and the checks
        // below need one.
        ControllerHarness::settle();
        ASSERT_EQ(delegate.audioController().latestConfirmedMediaOwner(), "mpv");
        auto& narrative = delegate.narrativeService();

        // Each answer lasts a second: the process table is walked once per second at most. (The
        // coordinator asks too while time moves on, so each state is set before the second passes.)
        const auto next = [&] { stage.harness.timeline.advance(1.0); };
        // Runs out the answer from any earlier question, so the next one looks at the processes
        // again.
        next();
        EXPECT_EQ(delegate.mediaTarget(), std::nullopt) << "mpv is not running";
        stage.workspace->running["mpv"] = {{4242, true}};
        next();
        EXPECT_EQ(delegate.mediaTarget(), std::nullopt) << "only a terminated mpv";
        // One live process is enough, whatever terminated ones are listed beside it.
        stage.workspace->running["mpv"] = {{4242, true}, {4243, false}};
        next();
        // Holds in both rounds: the delegate's own answer does not consider exclusions. They show
        // only in the coordinator's target at the end.
        EXPECT_EQ(delegate.mediaTarget(), "mpv");
        const int walks = stage.workspace->processTableWalks;
        // Nothing runs any more, yet the next question still gets mpv and the number of walks
        // stays the same, so the answer came from the kept one.
        stage.workspace->running.clear();
        EXPECT_EQ(delegate.mediaTarget(), "mpv") << "within the second";
        EXPECT_EQ(stage.workspace->processTableWalks, walks);
        next();
        EXPECT_EQ(delegate.mediaTarget(), std::nullopt) << "a second later mpv has quit";
        stage.workspace->running["mpv"] = {{4243, false}};
        next();
        // The user's exclusions reach the coordinator from the controller.
        EXPECT_EQ(narrative.currentMediaTarget(), excluded ? std::nullopt : std::optional<std::string>("mpv"));
    }
}

// Inhibitors are held while three things are true together: an agent works, the handoff switch is
// on and the user wants it. Each is taken away and given back in turn, and every change moves a
// total by two, one for the system and one for the display.
TEST(Delegate, keepAwakeJoinsTheControllersEvidenceTheSwitchAndThePreference) {
    DelegateStage stage;
    stage.harness.installClaudeHooks();
    {
        QuorvinAppDelegate delegate(stage.dependencies());
        delegate.applicationDidFinishLaunching();
        auto& audio = delegate.audioController();
        EXPECT_EQ(stage.held.created, 0) << "nobody works yet";

        DelegateStage::post(audio, activity::CodexHookEvent::userPromptSubmit, "session-a");
        ASSERT_TRUE(audio.aiWorkSleepEvidence().hasWorkingAgent);
        EXPECT_EQ(stage.held.created, 2) << "the system and the display";

        delegate.narrativeService().setEnabled(false, true);
        EXPECT_EQ(stage.held.released, 2) << "the switch is off";
        delegate.narrativeService().setEnabled(true, true);
        // Taken again without a new event, because the agent was still working while the switch
        // was off.
        EXPECT_EQ(stage.held.created, 4);

        delegate.preferences().setPreventAutomaticSleepDuringAIWork(false);
        EXPECT_EQ(stage.held.released, 4) << "the user does not want it";
        delegate.preferences().setPreventAutomaticSleepDuringAIWork(true);
        EXPECT_EQ(stage.held.created, 6);

        DelegateStage::post(audio, activity::CodexHookEvent::stop, "session-a");
        EXPECT_EQ(stage.held.released, 6) << "the work ended";
        DelegateStage::post(audio, activity::CodexHookEvent::userPromptSubmit, "session-a");
        EXPECT_EQ(stage.held.created, 8);
        delegate.applicationWillTerminate();
        EXPECT_EQ(stage.held.released, 8);
        // After the teardown nothing takes them again.
        DelegateStage::post(audio, activity::CodexHookEvent::stop, "session-a");
        // A new prompt is what took inhibitors before. After the teardown the same event must
        // change nothing, or they would be held with nobody left to release them.
        DelegateStage::post(audio, activity::CodexHookEvent::userPromptSubmit, "session-a");
        EXPECT_EQ(stage.held.created, 8);
    }
    // The delegate is gone by now. Eight created and eight released: destroying it after an
    // orderly quit neither leaves one held nor releases one twice.
    EXPECT_EQ(stage.held.released, 8);
}

TEST(Delegate, aWayBackThatCannotBeTakenIsShownOnTheDesktop) {
    DelegateStage stage;
    stage.harness.installClaudeHooks();
    QuorvinAppDelegate delegate(stage.dependencies());
    delegate.applicationDidFinishLaunching();
    auto& audio = delegate.audioController();
    auto& narrative = delegate.narrativeService();
    // The coordinator's monitor, a quarter second at a time (its own sleeps never end here).
    const auto run = [&](double seconds) {
        // A quarter is exact in binary, so the steps add up without drift: run(1) makes 4 ticks
        // and run(7) makes 28.
        for (double spent = 0; spent < seconds; spent += 0.25) {
            stage.coordinatorClock += 0.25;
            // The task is kept in a variable so that it is still there while the event loop runs;
            // events then carry on whatever the tick left waiting.
            auto step = narrative.tick();
            QCoreApplication::processEvents();
        }
    };
    DelegateStage::post(audio, activity::CodexHookEvent::userPromptSubmit, "session-a");
    // The agent has to be seen at work first, since the way back is taken only after work that
    // then ends.
    run(1);
    DelegateStage::post(audio, activity::CodexHookEvent::stop, "session-a");
    run(7);
    // The stage's navigation always fails: the menu's note, and the same note on the desktop.
    ASSERT_EQ(narrative.handoffFailure(), std::optional<std::string>(BasicNarrativeController::kHandoffFailureNote));
    // Compared as a whole list: the failure is reported once, although the ticks go on for seven
    // seconds, and in the user's language.
    EXPECT_EQ(stage.notes, std::vector<std::string>{language::localize(std::string_view(BasicNarrativeController::kHandoffFailureNote))});
}

TEST(Delegate, workspaceObserversStayFourAndReachTheController) {
    DelegateStage stage;
    QuorvinAppDelegate delegate(stage.dependencies());
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(stage.center->observerCount(), 4u);
    // Observing the same centre again must not double the registrations, or each notification
    // would reach the controller twice.
    delegate.observeWorkspace(*stage.center);
    EXPECT_EQ(delegate.workspaceObserverCount(), 4u);
    EXPECT_EQ(stage.center->observerCount(), 4u);

    auto& audio = delegate.audioController();
    // An unset value stands for a lock state that cannot be told. The sleep notification still has
    // to be taken.
    stage.harness.screenLocked = std::nullopt;
    stage.center->post(WorkspaceNotification::willSleep);
    EXPECT_TRUE(audio.externalSystemSleeping());
    // Set before the notification, because the lock state is read when one arrives and not when it
    // changes.
    stage.harness.screenLocked = false;
    stage.center->post(WorkspaceNotification::didWake);
    EXPECT_FALSE(audio.externalSystemSleeping());
    EXPECT_EQ(audio.externalScreenLocked(), false);
    stage.harness.screenLocked = true;
    stage.center->post(WorkspaceNotification::screensDidSleep);
    EXPECT_EQ(audio.externalScreenLocked(), true);
    // Dark screens are not a sleeping system: this notification renews the lock state and leaves
    // the other flag alone.
    EXPECT_FALSE(audio.externalSystemSleeping());

    delegate.applicationWillTerminate();
    EXPECT_EQ(stage.center->observerCount(), 0u);
    delegate.removeWorkspaceObservers();  // harmless when nothing is registered
}

TEST(Delegate, aNewUserGetsTheGuideOnceAtLaunchAndOthersDoNot) {
    const std::pair<const char*, int> cases[] = {{"newUser", 1}, {"returningUser", 0}, {"dismissed", 0}, {"completed", 0}};
    for (const auto& [disposition, guides] : cases) {
        DelegateStage stage;
        PreferenceStore().setText("firstUseDisposition", disposition);
        QuorvinAppDelegate delegate(stage.dependencies());
        // The windows have to be in place before launching, as it is the launch that opens the
        // guide for a new user.
        delegate.setWindows(stage.windows());
        delegate.applicationDidFinishLaunching();
        // Stops the test on a mismatch, so front() below is never called on an empty list.
        ASSERT_EQ(stage.opened.guides.size(), std::size_t(guides)) << disposition;
        if (guides) {
            EXPECT_EQ(stage.opened.guides.front(), QuorvinAppDelegate::GuideRequest{}) << disposition;
        }
        delegate.applicationWillTerminate();
        // Quitting asks for the guide to be closed whether or not one was opened.
        EXPECT_EQ(stage.opened.guidesClosed, 1) << disposition;
    }
}

TEST(Delegate, theMenusRequestsReachTheWindowsOnceTheyExist) {
    DelegateStage stage;
    // A returning user gets no guide from the launch, so the one counted at the end comes from the
    // menu's request.
    PreferenceStore().setText("firstUseDisposition", "returningUser");
    QuorvinAppDelegate delegate(stage.dependencies());
    delegate.applicationDidFinishLaunching();
    delegate.showSettings();  // no windows yet: nothing opens, nothing breaks
    delegate.showGuide({});
    delegate.setWindows(stage.windows());
    delegate.showSettings();
    delegate.showGuide({true, "codexCLI", false});
    EXPECT_EQ(stage.opened.settings, 1);
    // One of each, though both were asked for twice: requests made before the windows exist are
    // dropped and not kept for later.
    ASSERT_EQ(stage.opened.guides.size(), 1u);
    EXPECT_EQ(stage.opened.guides.front(), (QuorvinAppDelegate::GuideRequest{true, "codexCLI", false}));
}

TEST(Delegate, closuresYieldNothingOnceTheProgramIsTakenDown) {
    DelegateStage stage;
    stage.harness.installClaudeHooks();
    QuorvinAppDelegate delegate(stage.dependencies());
    delegate.applicationDidFinishLaunching();
    DelegateStage::post(delegate.audioController(), activity::CodexHookEvent::userPromptSubmit, "session-a");
    // The agent has to be in the list beforehand, or the empty list after the teardown would show
    // nothing.
    ASSERT_EQ(delegate.narrativeService().agentSnapshot().size(), 1u);
    delegate.applicationWillTerminate();
    // The session never stopped, so the list is empty because the coordinator no longer gets the
    // controller's agents, not because the work ended.
    EXPECT_TRUE(delegate.narrativeService().agentSnapshot().empty());
    // The mode is still stored: that closure holds only the store.
    delegate.narrativeService().setMode(MediaMode::podcast);
    EXPECT_EQ(PreferenceStore().textValue(QuorvinAppDelegate::kMediaModeKey), "播客");
}

}  // namespace
}  // namespace quorvin::shell
