// Every text the sound sessions show or carry into a failure — format summaries, measurements,
// failures, start errors, source names — made by the real sessions on the fake audio system and read
// in English: no Chinese is left. The session kinds and the audio-system operations are found in the
// sources, so that a new session kind or a new failing operation cannot be left out.
#include "app/language/Localize.h"
#include "app/platform/Bundle.h"
#include "app/sound/AdaptiveSession.h"
#include "app/sound/AdmittedSplitSession.h"
#include "app/sound/AudioInspection.h"
#include "app/sound/AudioPropertyReader.h"
#include "app/sound/SplitSession.h"
#include "app/sound/TapSession.h"
#include "app/sound/WitnessedAudioSession.h"
#include "tests/app/sound/SoundSessionFixture.h"
#include "tests/common/BuildTree.h"
#include "tests/common/EnglishTables.h"
#include "tests/common/FileInspection.h"

#include <filesystem>
#include <functional>
#include <regex>
#include <set>

namespace quorvin::sound::testing {
namespace {

namespace fs = std::filesystem;
using namespace platform::audio;

const fs::path kSoundSources = quorvin::testing::sourceRoot() / "app/sound";

using quorvin::testing::EnglishTables;
using quorvin::testing::hasChinese;

// Every match of the first group of `pattern` in the sound sources' files ending in `extension`.
std::set<std::string> foundInSources(const std::string& extension, const std::regex& pattern) {
    // A set, so an operation named at several call sites counts once and the minimum counts in the
    // coverage tests are of distinct names.
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(kSoundSources)) {
        if (entry.path().extension() != extension) continue;
        const std::string code = quorvin::testing::readText(entry.path());
        // The match iterators point into code, which lives for one file only; inserting copies the
        // name out before it goes.
        for (std::sregex_iterator it(code.begin(), code.end(), pattern), end; it != end; ++it) found.insert((*it)[1]);
    }
    return found;
}

// The world one row runs in. gtest builds a new object for each test, so the failures and
// measurements gathered here come from that row alone. It is separate from ShownTexts because
// Producer has to name it, and ShownTexts in turn needs Producer as its parameter.
class ShownTextTest : public SoundSessionFixture {
public:
    // The producers below are free functions of the table.
    using SoundSessionFixture::clock;
    using SoundSessionFixture::environment;
    using SoundSessionFixture::errorText;
    using SoundSessionFixture::fake;
    using SoundSessionFixture::kHeadset;
    using SoundSessionFixture::onlyAggregate;
    using SoundSessionFixture::source;
    using SoundSessionFixture::tone;

    // Routes what the session reports into the fixture's lists, and has to run before start, or a
    // text reported while starting would be lost. The route handler is optional: the admitted and
    // witnessed rows install one that counts, the others leave onRouteChange empty. The handlers
    // hold a bare this, so a session must not outlive its test; the producers keep theirs in local
    // variables.
    template <typename Session>
    std::shared_ptr<Session> wired(std::shared_ptr<Session> session, bool routeHandler = false) {
        session->onFailure = [this](const std::string& text) { failures.push_back(text); };
        session->onMeasurement = [this](const std::string& text) { measurements.push_back(text); };
        if (routeHandler) session->onRouteChange = [this] { ++routeChanges; };
        return session;
    }

    // What the session shows now, with everything it reported so far.
    std::vector<std::string> shown(const LabAudioSession& session) {
        // The two lists are not cleared between calls, so a second call returns earlier texts
        // again. The repeats change nothing, as each text is judged by itself.
        std::vector<std::string> texts{session.formatSummary(), session.lastMeasurement()};
        texts.insert(texts.end(), failures.begin(), failures.end());
        texts.insert(texts.end(), measurements.begin(), measurements.end());
        return texts;
    }

    // The headset as the default output, the player on it: the split sessions' world.
    void onHeadset() {
        fake->process(kPlayer)->devices = {kHeadset};
        fake->setDefaultOutput(kHeadset);
    }

    // Plays the given number of quarter seconds. In each, the aggregates run two cycles of 512
    // frames with the tone before the headset runs its own two, so that captured frames are there
    // for the output to take. With output false the headset stands still while capture goes on.
    // The aggregates are looked up anew each period, so one that a session adds or drops midway is
    // followed.
    void playAndTick(int periods, bool output = true) {
        for (int i = 0; i < periods; ++i) {
            for (const auto& [id, aggregate] : fake->aggregates()) fake->runCycles(id, 2, 512, tone());
            if (output) fake->runCycles(kHeadset, 2, 512, nullptr);
            clock.advance(0.25);
        }
    }
};

// One row of the table: a scenario and the texts it produced. kind is compared with class names
// found in the headers, so it must be spelled as the class is. kind and name joined make the
// test's name, so each pair must be unique and hold only letters, digits and underscores.
struct Producer {
    const char* kind;  // the session class, or "sources"
    const char* name;
    std::function<std::vector<std::string>(ShownTextTest&)> produce;
};

std::vector<std::string> tapTakeOver(ShownTextTest& t, bool resampled) {
    if (resampled) t.fake->tapFormatOverride = stereoFloatFormat(44100);
    auto session = t.wired(std::make_shared<TapSession>(t.environment()));
    session->requestedFrames = 128;
    session->start(t.source, true, std::nullopt);
    t.fake->runCycles(t.onlyAggregate(), 4, 128, ShownTextTest::tone());
    t.clock.advance(0.25);
    auto texts = t.shown(*session);
    session->stop();
    const auto stopped = t.shown(*session);
    texts.insert(texts.end(), stopped.begin(), stopped.end());
    return texts;
}

// Applies change to a running tap session, then lets a quarter second pass in which the session
// can notice it. With failingPresentation every block is refused; the factory is swapped before
// start so that the session builds the failing one.
std::vector<std::string> tapTick(ShownTextTest& t, const std::function<void(ShownTextTest&)>& change, bool failingPresentation) {
    struct Failing final : AudioBufferPresentation {
        bool present(AudioBufferList) noexcept override { return false; }
    };
    auto session = t.wired(std::make_shared<TapSession>(t.environment()));
    session->requestedFrames = 128;
    if (failingPresentation)
        session->makePresentation = [](std::uint32_t, double) -> std::shared_ptr<AudioBufferPresentation> {
            return std::make_shared<Failing>();
        };
    session->start(t.source, true, std::nullopt);
    t.fake->runCycles(t.onlyAggregate(), 2, 128, ShownTextTest::tone());
    change(t);
    t.clock.advance(0.25);
    return t.shown(*session);
}

std::vector<std::string> splitRun(ShownTextTest& t, const std::function<void(ShownTextTest&)>& change) {
    t.onHeadset();
    auto session = t.wired(std::make_shared<SplitSession>(t.environment()));
    session->start(t.source, true, std::nullopt);
    const auto capture = t.onlyAggregate();
    // Two capture cycles to one output cycle: 1024 frames in against 512 out, so the output has
    // enough to draw on.
    t.fake->runCycles(capture, 2, 512, ShownTextTest::tone());
    t.fake->runCycles(ShownTextTest::kHeadset, 1, 512, nullptr);
    t.clock.advance(0.25);
    // Unlike tapTick, nothing moves the clock after change, so a change that takes time to be
    // noticed must advance it itself, as the route and stopped-output rows do.
    change(t);
    auto texts = t.shown(*session);
    session->stop();
    const auto stopped = t.shown(*session);
    texts.insert(texts.end(), stopped.begin(), stopped.end());
    return texts;
}

// Runs playing periods with the headset going, then silent ones in which only capture runs. Both
// count quarter seconds: 6 and 0 are 1.5 s of output, 0 and 12 are 3 s without it, 3 and 9 are
// 0.75 s of output followed by 2.25 s without.
std::vector<std::string> admitted(ShownTextTest& t, int playing, int silent) {
    t.onHeadset();
    auto session = t.wired(std::make_shared<AdmittedSplitSession>(t.environment()), true);
    session->start(t.source, true, std::nullopt);
    auto texts = t.shown(*session);
    t.playAndTick(playing);
    t.playAndTick(silent, false);
    const auto running = t.shown(*session);
    texts.insert(texts.end(), running.begin(), running.end());
    session->stop();
    const auto stopped = t.shown(*session);
    texts.insert(texts.end(), stopped.begin(), stopped.end());
    return texts;
}

// Built on first use, so the rows exist whenever gtest asks for them, and shared by the
// parameterised test and the coverage check. The lambdas run only inside their own test.
const std::vector<Producer>& producers() {
    static const std::vector<Producer> all{
        {"TapSession", "takesOver", [](ShownTextTest& t) { return tapTakeOver(t, false); }},
        {"TapSession", "resamples", [](ShownTextTest& t) { return tapTakeOver(t, true); }},
        {"TapSession", "routeChanges",
         [](ShownTextTest& t) { return tapTick(t, [](ShownTextTest& s) { s.fake->setDefaultOutput(41); }, false); }},
        {"TapSession", "sourceExits",
         [](ShownTextTest& t) { return tapTick(t, [](ShownTextTest& s) { s.fake->process(7)->exists = false; }, false); }},
        {"TapSession", "bufferFault", [](ShownTextTest& t) { return tapTick(t, [](ShownTextTest&) {}, true); }},
        {"TapSession", "callbacksStop",
         [](ShownTextTest& t) { return tapTick(t, [](ShownTextTest& s) { s.clock.advance(3.25); }, false); }},
        {"TapSession", "releaseUnconfirmed",
         [](ShownTextTest& t) {
             auto session = t.wired(std::make_shared<TapSession>(t.environment()));
             session->start(t.source, true, std::nullopt);
             // Armed after start, so that the failure falls in stop.
             t.fake->failNext("destroyIOProc", kStatusUnspecified);
             session->stop();
             auto texts = t.shown(*session);
             // A refusal to start again comes as an exception, not through the handlers, so its
             // text is added by hand.
             try {
                 session->start(t.source, true, std::nullopt);
             } catch (const LabError& error) {
                 texts.push_back(error.description);
             }
             return texts;
         }},
        {"TapSession", "startFails",
         [](ShownTextTest& t) {
             // Armed before start, so the text to check is the one in the error that start throws.
             t.fake->failNext("createProcessTap", -4);
             auto session = t.wired(std::make_shared<TapSession>(t.environment()));
             return std::vector<std::string>{ShownTextTest::errorText([&] { session->start(t.source, true, std::nullopt); })};
         }},
        {"SplitSession", "carries", [](ShownTextTest& t) { return splitRun(t, [](ShownTextTest&) {}); }},
        {"SplitSession", "routeChanges",
         [](ShownTextTest& t) {
             return splitRun(t, [](ShownTextTest& s) {
                 s.fake->setDefaultOutput(40);
                 s.clock.advance(0.25);
             });
         }},
        {"SplitSession", "outputStops",
         [](ShownTextTest& t) { return splitRun(t, [](ShownTextTest& s) { s.clock.advance(3.5); }); }},
        {"AdmittedSplitSession", "verifies", [](ShownTextTest& t) { return admitted(t, 6, 0); }},
        {"AdmittedSplitSession", "waitsForSound", [](ShownTextTest& t) { return admitted(t, 0, 12); }},
        {"AdmittedSplitSession", "missesItsDeadline", [](ShownTextTest& t) { return admitted(t, 3, 9); }},
        {"AdaptiveSession", "builtInSpeakers",
         [](ShownTextTest& t) {
             auto session = t.wired(std::make_shared<AdaptiveSession>(t.environment()));
             auto texts = t.shown(*session);
             session->start(t.source, true, std::nullopt);
             t.fake->runCycles(t.onlyAggregate(), 4, 512, ShownTextTest::tone());
             t.clock.advance(0.25);
             const auto running = t.shown(*session);
             texts.insert(texts.end(), running.begin(), running.end());
             return texts;
         }},
        {"AdaptiveSession", "headset",
         [](ShownTextTest& t) {
             t.fake->device(ShownTextTest::kHeadset)->transport = kTransportUSB;
             t.onHeadset();
             auto session = t.wired(std::make_shared<AdaptiveSession>(t.environment()));
             session->start(t.source, true, std::nullopt);
             t.playAndTick(6);
             return t.shown(*session);
         }},
        {"WitnessedAudioSession", "silentPrimary",
         [](ShownTextTest& t) {
             auto session = t.wired(std::make_shared<WitnessedAudioSession>(t.environment()), true);
             session->start(t.source, true, std::nullopt);
             auto texts = t.shown(*session);
             // Five seconds in which no device cycle runs, passed in quarter steps rather than one
             // jump.
             for (int i = 0; i < 20; ++i) t.clock.advance(0.25);
             session->stop();
             const auto stopped = t.shown(*session);
             texts.insert(texts.end(), stopped.begin(), stopped.end());
             return texts;
         }},
        {"sources", "namedHelperAndUnnamed",
         [](ShownTextTest& t) {
             auto helper = FakeAudioSystem::makeProcess(10, 701, "org.chromium.Chromium", {ShownTextTest::kHeadset}, std::nullopt);
             // 650 is the number process 11 is made with, which ties the helper to it.
             helper.parent = 650;
             t.fake->addProcess(helper);
             t.fake->addProcess(FakeAudioSystem::makeProcess(11, 650, "org.chromium.Chromium", {}, 6));
             t.fake->process(7)->identity.reset();
             std::vector<std::string> names;
             for (const auto& source : listProcesses(*t.fake)) names.push_back(source.name);
             return names;
         }},
    };
    return all;
}

class ShownTexts : public ShownTextTest, public ::testing::WithParamInterface<Producer> {};

TEST_P(ShownTexts, readInEnglishHoldNoChinese) {
    const EnglishTables tables;
    const auto texts = GetParam().produce(*this);
    // A row that returned nothing, or only text without Chinese, would get through the loop below
    // without testing anything.
    ASSERT_TRUE(std::ranges::any_of(texts, hasChinese)) << "the producer made no text of the program at all";
    for (const auto& text : texts) {
        const auto english = tables.english(text);
        EXPECT_FALSE(hasChinese(english)) << text << "\n  → " << english;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ShownTexts, ::testing::ValuesIn(producers()),
                         [](const auto& info) { return std::string(info.param.kind) + "_" + info.param.name; });

// Every session kind the sources define has a row above.
TEST(ShownTextCoverage, everySessionKindOfTheSourcesIsInTheTable) {
    // Sees only classes declared final and derived directly from one of these two bases. A session
    // class without final, or derived by way of another class, would not be found and so not be
    // missed in the table.
    const auto kinds = foundInSources(
        ".h", std::regex(R"(class\s+(\w+)\s+final\s*:\s*public\s+(?:LabAudioSession|AudioAdmissionSession)\b)"));
    EXPECT_GE(kinds.size(), 5u) << "the scan no longer finds the session classes";
    std::set<std::string> covered;
    for (const auto& producer : producers()) covered.insert(producer.kind);
    for (const auto& kind : kinds) EXPECT_TRUE(covered.contains(kind)) << kind << " has no row in the table";
}

// Every operation of the audio system whose failure the user reads, found in the sources, reads in
// English as words: what could not be done.
TEST(ShownTextCoverage, everyFailedOperationReadsInEnglish) {
    const EnglishTables tables;
    // Matches only a literal straight after the parenthesis. kPropertyReadOperation is a named
    // constant, so it is added by hand.
    auto operations = foundInSources(".cpp", std::regex(R"re(osStatusError\("([^"]+)")re"));
    operations.insert(kPropertyReadOperation);
    EXPECT_GE(operations.size(), 10u) << "the scan no longer finds the failing operations";
    for (const auto& operation : operations) {
        // One status serves for all operations, since the last check only looks for its digits in
        // the English text.
        const auto english = tables.english(osStatusText(operation, 2003332927));
        EXPECT_FALSE(hasChinese(english)) << operation << " → " << english;
        EXPECT_TRUE(english.starts_with("Could not ")) << english;
        EXPECT_EQ(english.find("2003332927"), std::string::npos) << "the code is for the log: " << english;
    }
}

}  // namespace
}  // namespace quorvin::sound::testing
