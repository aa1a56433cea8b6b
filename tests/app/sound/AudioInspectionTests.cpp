// Inspection on the fake audio system: sources, display names, single stream formats, route texts,
// stage statistics and route timing.
#include "app/sound/AudioInspection.h"
#include "app/sound/RouteTiming.h"
#include "tests/app/sound/SoundSessionFixture.h"

namespace quorvin::sound::testing {
namespace {

using namespace platform::audio;

// Gives these tests a suite name of their own while they share the fixture's fake system, player
// process and speakers.
class AudioInspectionTest : public SoundSessionFixture {};

TEST_F(AudioInspectionTest, listsEveryOtherProcessWithItsIdentityAndStart) {
    // Four processes join the fixture's player, but three sources remain: object 8 carries our own
    // PID 900 and object 9 has PID 0, and both are left out.
    fake->setOwnPID(900);
    fake->addProcess(FakeAudioSystem::makeProcess(8, 900, "quorvin", {kSpeakers}, 5));
    fake->addProcess(FakeAudioSystem::makeProcess(9, 0, "kernel", {}, std::nullopt));
    auto helper = FakeAudioSystem::makeProcess(10, 701, "org.chromium.Chromium", {kHeadset}, std::nullopt);
    // The parent PID 650 belongs to object 11, added below. The helper's name gains the helper
    // label, while the parent with the same process name shows only its PID, so the two can be
    // told apart in the list.
    helper.parent = 650;
    helper.bundleID = "";
    fake->addProcess(helper);
    fake->addProcess(FakeAudioSystem::makeProcess(11, 650, "org.chromium.Chromium", {}, 6));
    const auto sources = listProcesses(*fake);
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[0], source);
    EXPECT_EQ(sources[1].name, "org.chromium.Chromium · 音频辅助进程 · PID 701");
    EXPECT_EQ(sources[1].bundleIdentifier, "");
    EXPECT_FALSE(sources[1].startTime.has_value());
    EXPECT_EQ(sources[2].name, "org.chromium.Chromium · PID 650");
    // With no identity to read, the display name falls back to a generic label and the PID instead
    // of failing.
    fake->process(kPlayer)->identity.reset();
    EXPECT_EQ(processDisplayName(*fake, kPlayerPID), "音频进程 · PID 700");
    // Makes the process list read fail once. The error text must not show the status -50, only
    // that the code went to the log.
    fake->failNext("processObjects", -50);
    EXPECT_EQ(errorText([&] { listProcesses(*fake); }), "无法读取音源列表（错误代码已写入日志）");
}

TEST_F(AudioInspectionTest, readsOnlyASingleStreamAndTestsForStereoFloat) {
    EXPECT_EQ(singleStreamFormat(*fake, kSpeakers, Scope::output), stereoFloatFormat(48000));
    // The speakers have no input stream, and zero streams are refused with the same message as
    // two.
    EXPECT_EQ(errorText([&] { singleStreamFormat(*fake, kSpeakers, Scope::input); }), "原型仅支持单输入流和单输出流，已保留原声");
    fake->device(kSpeakers)->outputStreams = 2;
    EXPECT_EQ(errorText([&] { singleStreamFormat(*fake, kSpeakers, Scope::output); }), "原型仅支持单输入流和单输出流，已保留原声");
    // The device still has two streams here, yet the read error is the one reported: the status is
    // checked before the stream count means anything.
    fake->failNext("deviceStreams", -1);
    EXPECT_EQ(errorText([&] { singleStreamFormat(*fake, kSpeakers, Scope::output); }), "无法读取设备流大小（错误代码已写入日志）");

    auto integer = stereoFloatFormat(48000, true);
    integer.formatFlags = 0;
    integer.bitsPerChannel = 16;
    // Both formats of the pair must be stereo float, so one 16-bit integer side is enough to
    // refuse it.
    EXPECT_FALSE(isStereoFloat32(stereoFloatFormat(48000), integer));
    // The rates differ, and so does the flag given to the second format, but neither matters to
    // this check.
    EXPECT_TRUE(isStereoFloat32(stereoFloatFormat(48000), stereoFloatFormat(44100, true)));
}

TEST_F(AudioInspectionTest, describesWhereTheSourcePlays) {
    EXPECT_EQ(sourceOutputRouteText(*fake, kPlayer, kSpeakers), "sourceObject=7 targetOutput=40 sourceOutputs=[40]");
    // Neither device is the target 40. The text prints the target from the argument and the
    // outputs from the process, so a source playing elsewhere can be seen in it.
    fake->process(kPlayer)->devices = {41, 77};
    EXPECT_EQ(sourceOutputRouteText(*fake, kPlayer, kSpeakers), "sourceObject=7 targetOutput=40 sourceOutputs=[41,77]");
    fake->process(kPlayer)->devices = {};
    EXPECT_EQ(sourceOutputRouteText(*fake, kPlayer, kSpeakers), "sourceObject=7 targetOutput=40 sourceOutputs=[]");
    // Object 99 does not exist. The failed size read is written into the text with its status
    // rather than thrown, unlike the empty list above, which is a successful read.
    EXPECT_EQ(sourceOutputRouteText(*fake, 99, kSpeakers),
              "sourceObject=99 targetOutput=40 sourceOutputs=unknown(sizeStatus=" + std::to_string(kStatusBadObject) + ")");
}

TEST_F(AudioInspectionTest, stageStatisticsOfAQuietMailboxAreZeros) {
    // A new mailbox has seen no blocks, so the counters and peaks print as zeros for the three
    // stages, with no newline after the last. The mailbox is a raw pointer and has to be destroyed
    // by hand once the text is built.
    CallbackMailbox* mailbox = mailboxCreate();
    EXPECT_EQ(stageStatisticsText(mailbox),
              "rawTap blocks=0 frames=0 nonzeroBlocks=0 nonFiniteSamples=0 emptyOrUnsupportedBlocks=0 peak=0.000000e+00\n"
              "preEQ blocks=0 frames=0 nonzeroBlocks=0 nonFiniteSamples=0 emptyOrUnsupportedBlocks=0 peak=0.000000e+00\n"
              "postEQ blocks=0 frames=0 nonzeroBlocks=0 nonFiniteSamples=0 emptyOrUnsupportedBlocks=0 peak=0.000000e+00");
    mailboxDestroy(mailbox);
    // Whole numbers keep one decimal place, so a rate reads as a decimal in the text.
    EXPECT_EQ(decimalText(48000), "48000.0");
    EXPECT_EQ(decimalText(44100.5), "44100.5");
}

TEST_F(AudioInspectionTest, routeTimingLeavesOutWhatCannotBeRead) {
    // Only the name read fails. Its key is left out while the other values are still collected, so
    // one unreadable property does not cost the whole record.
    fake->failNext("objectName", -50);
    const auto timing = routeTiming(*fake, kSpeakers);
    EXPECT_FALSE(timing.contains("name"));
    EXPECT_FALSE(timing.contains("inputRate")) << "the speakers have no input stream";
    EXPECT_FALSE(timing.contains("inputLatencyFrames"));
    EXPECT_EQ(timing["id"], 40);
    EXPECT_EQ(timing["rate"], 48000.0);
    EXPECT_EQ(timing["bufferFrames"], 512);
    EXPECT_EQ(timing["transport"], kTransportBuiltIn);
    EXPECT_EQ(timing["outputLatencyFrames"], 24);
    EXPECT_EQ(timing["outputSafetyFrames"], 8);
    EXPECT_EQ(timing["outputRate"], 48000.0);
}

}  // namespace
}  // namespace quorvin::sound::testing
