// The binding check, the external log and the measurement trace.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <regex>

#include "app/language/Localize.h"
#include "tests/app/controller/ControllerHarness.h"

using namespace quorvin;
using namespace quorvin::testing;
using controller::AudioController;
using controller::ExternalAudioMeasurementTrace;

namespace {


// Shares one harness between a test and its controller. harness.preview() builds the controller,
// so harness has to stay declared first: members are constructed in declaration order and
// destroyed in reverse, which lets the controller go while the harness it came from still exists.
class BindingCheck : public ::testing::Test {
protected:
    ControllerHarness harness;
    std::unique_ptr<AudioController> controller = harness.preview();

    // Filters harness.logs, which holds pairs of category and text, and keeps their order. The
    // part checks below rely on that order when they compare a position in the list with a part
    // number.
    std::vector<std::string> logLines(const std::string& category) const {
        std::vector<std::string> lines;
        for (const auto& [name, text] : harness.logs) {
            if (name == category) lines.push_back(text);
        }
        return lines;
    }
};

}  // namespace

// The refusal is complete when the call returns: the text is already in place, no read was begun
// and no progress flag is left set that would block a later press.
TEST_F(BindingCheck, withoutASessionSaysSoAndStartsNothing) {
    controller->runAudioBindingCheck();
    EXPECT_EQ(controller->audioBindingCheckResult(), language::localize("声音效果尚未连接，无法检查。"));
    EXPECT_FALSE(controller->audioBindingCheckInProgress());
    EXPECT_TRUE(harness.bindingReads.empty());
}

TEST_F(BindingCheck, aSecondPressWhileRunningStartsNoSecondCheck) {
    controller->startExternalSession(kPlayer);
    controller->runAudioBindingCheck();
    controller->runAudioBindingCheck();
    // harness.bindingReads holds the completion callbacks of reads that have begun, so one entry
    // after two presses means the second began none. The check stays in progress until the test
    // calls that entry.
    ASSERT_EQ(harness.bindingReads.size(), 1u);
    EXPECT_TRUE(controller->audioBindingCheckInProgress());

    // Moves the harness clock between the two measurements: the check began at 5000, so the second
    // one must carry 5000.5.
    harness.timeline.advance(0.5);
    // A report of 2000 bytes cannot fit into two parts of 768 (1536 bytes), which is why at least
    // three are expected below.
    harness.bindingReads[0](std::string(2000, 'r'));
    EXPECT_FALSE(controller->audioBindingCheckInProgress());
    const auto result = controller->audioBindingCheckResult().toStdString();
    const auto note = language::localize("这是一次非同时完成的只读检查；计数和峰值为累计值，不能证明当前可听见声音。").toStdString();
    EXPECT_TRUE(result.starts_with(note + "\nconnection=")) << result.substr(0, 200);
    EXPECT_NE(result.find(" sourcePID=4242 uptimeBefore=5000 uptimeAfter=5000.5\nmeasurementBefore:\n"), std::string::npos);
    EXPECT_NE(result.find(std::string(2000, 'r') + "\nmeasurementAfter:\n"), std::string::npos);

    // Logged whole as numbered parts 1..N under one snapshot id, each at most 768 bytes of text.
    const auto parts = logLines("AudioBindingTrace");
    ASSERT_GE(parts.size(), 3u);
    // A dot does not match a line break in this regex grammar, and the result contains line
    // breaks, so the text group accepts any character instead.
    const std::regex shape(R"(snapshot=([0-9A-F-]{36}) part=(\d+)/(\d+) ([\s\S]*) endOfPart)");
    std::string snapshot;
    std::string joined;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(parts[index], match, shape)) << parts[index].substr(0, 80);
        if (index == 0) snapshot = match[1];
        EXPECT_EQ(match[1], snapshot);
        EXPECT_EQ(std::stoul(match[2]), index + 1);
        EXPECT_EQ(std::stoul(match[3]), parts.size());
        EXPECT_LE(match[4].length(), 768);
        joined += match[4];
    }
    // Equality with the whole result shows that the cuts neither lose nor repeat a byte.
    EXPECT_EQ(joined, result);
}

TEST_F(BindingCheck, aSessionReplacedDuringTheCheckIsRefusedAndNotLogged) {
    controller->startExternalSession(kPlayer);
    controller->runAudioBindingCheck();
    controller->startExternalSession(kPlayer);  // a new tap under a new generation
    ASSERT_EQ(harness.bindingReads.size(), 1u);
    // Completes the first check after its session was replaced. The late report must not become
    // the result, yet it still has to end the check, or the progress flag would stay set.
    harness.bindingReads[0]("report");
    EXPECT_EQ(controller->audioBindingCheckResult(), language::localize("连接已变化，未采用这次检查结果。请重新检查。"));
    EXPECT_FALSE(controller->audioBindingCheckInProgress());
    EXPECT_TRUE(logLines("AudioBindingTrace").empty());
}

TEST_F(BindingCheck, theExternalLogKeepsTwelveLinesAndSplitsLongTexts) {
    for (int line = 1; line <= 13; ++line) controller->logExternal("line " + std::to_string(line));
    const auto lines = controller->externalDiagnostics();
    ASSERT_EQ(lines.size(), 12);
    EXPECT_TRUE(lines.front().endsWith(QStringLiteral(" · line 2")));
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral(" · line 13")));
    EXPECT_EQ(logLines("ExternalAudio").size(), 13u);  // short lines: whole, no parts

    // Drops the 13 earlier entries, so that the three counted below come from the long text alone:
    // once whole, then as two parts.
    harness.logs.clear();
    const std::string longText(1000, 'x');
    controller->logExternal(longText);
    const auto written = logLines("ExternalAudio");
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0], longText);
    EXPECT_NE(written[1].find(" part=1/2 "), std::string::npos);
    EXPECT_NE(written[2].find(" part=2/2 "), std::string::npos);
}

TEST_F(BindingCheck, anUnchangedStatusPublishesNothing) {
    QSignalSpy changed(controller.get(), &AudioController::externalConnectionStatusChanged);
    // The controller starts out idle with this same detail, so setting the pair again is no change
    // and must not emit.
    controller->setExternalStatus(controller::ExternalAudioConnectionStatus::Phase::idle, AudioController::kIdleDetail);
    EXPECT_EQ(changed.count(), 0);
    controller->setExternalStatus(controller::ExternalAudioConnectionStatus::Phase::waiting, "等待");
    controller->setExternalStatus(controller::ExternalAudioConnectionStatus::Phase::waiting, "等待");
    EXPECT_EQ(changed.count(), 1);
}

TEST(MeasurementTrace, existsOnlyForTheExactSwitchAndSpacesLinesPerConnection) {
    for (const char* value : {"true", "0", "", "1 "}) {
        EXPECT_FALSE(ExternalAudioMeasurementTrace::make({{ExternalAudioMeasurementTrace::kEnvironmentKey, value}}))
            << value;
    }
    std::vector<std::string> lines;
    // The variable is spelled out here instead of taken from kEnvironmentKey, so a renamed
    // constant makes this test fail.
    auto trace = ExternalAudioMeasurementTrace::make({{"VELMORAINE_TRACE_AUDIO", "1"}},
                                                     [&](const std::string& line) { lines.push_back(line); });
    ASSERT_TRUE(trace);
    // Makes 25 calls, at 100 to 124. A line is due 10 after the last one written, which leaves
    // 100, 110 and 120.
    for (double uptime = 100; uptime < 125; uptime += 1) trace->record("TAP-1", 42, "m", uptime);
    trace->record("TAP-2", 42, "n", 124.5);  // a new tap is traced at once
    // Spacing alone would let this through, since infinity is more than 10 past 124.5. The
    // expected list has no line for it, so a non-finite uptime has to be refused separately.
    trace->record("TAP-2", 42, "n", std::numeric_limits<double>::infinity());
    EXPECT_EQ(lines, (std::vector<std::string>{"connection=TAP-1 sourcePID=42 uptime=100\nm",
                                                "connection=TAP-1 sourcePID=42 uptime=110\nm",
                                                "connection=TAP-1 sourcePID=42 uptime=120\nm",
                                                "connection=TAP-2 sourcePID=42 uptime=124.5\nn"}));
}
