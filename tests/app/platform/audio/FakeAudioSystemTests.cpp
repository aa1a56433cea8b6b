// The fake's promises that the session tests rely on: injected failures, formats that follow the
// devices and taps, and blocks that live on when the "system" keeps them.
#include "app/platform/audio/FakeAudioSystem.h"

#include <gtest/gtest.h>

namespace quorvin::platform::audio {
namespace {

TEST(FakeAudioSystemTest, injectedFailuresAnswerTheirStatusForTheirCountOnly) {
    FakeAudioSystem fake;
    fake.addDevice(FakeAudioSystem::makeDevice(40, "speakers"));
    // The count of 2 covers the next two calls; the third reads the device again.
    fake.failNext("deviceUID", -50, 2);
    EXPECT_EQ(fake.deviceUID(40).status, -50);
    EXPECT_EQ(fake.deviceUID(40).status, -50);
    EXPECT_EQ(fake.deviceUID(40).value, "speakers");
    fake.failAlways("deviceUID", kStatusBadObject);
    EXPECT_EQ(fake.deviceUID(40).status, kStatusBadObject);
    // A standing failure holds until it is replaced, and setting the OK status lifts it.
    fake.failAlways("deviceUID", kStatusOK);
    EXPECT_TRUE(fake.deviceUID(40).ok());
}

TEST(FakeAudioSystemTest, keptBlocksOutliveTheirProcedureUntilReleased) {
    FakeAudioSystem fake;
    fake.addDevice(FakeAudioSystem::makeDevice(40, "speakers"));
    fake.keepBlocksAfterDestroy = true;
    auto lease = std::make_shared<int>(1);
    // Watches the lease without owning it. Once the local pointer is reset, the copy captured by
    // the block is what keeps it alive, so expiry tells when the fake lets go of the block.
    std::weak_ptr<int> witness = lease;
    const auto proc = fake.createIOProc(40, [lease](auto&&...) {});
    lease.reset();
    ASSERT_TRUE(proc.ok());
    EXPECT_EQ(fake.destroyIOProc(40, proc.value), kStatusOK);
    // Destroying the procedure succeeds, yet the block lives on because the fake was told to keep
    // it.
    EXPECT_FALSE(witness.expired());
    fake.releaseKeptBlocks();
    EXPECT_TRUE(witness.expired());
}

TEST(FakeAudioSystemTest, aggregateFormatsFollowTheTapAndTheMasterDevice) {
    FakeAudioSystem fake;
    fake.addDevice(FakeAudioSystem::makeDevice(40, "speakers", 44100));
    // The process plays on device 40, whose UID the tap names below.
    fake.addProcess(FakeAudioSystem::makeProcess(7, 700, "org.example.Player", {40}, 1));
    TapDescription tap;
    tap.uuid = "T";
    tap.processes = {7};
    tap.deviceUID = "speakers";
    ASSERT_TRUE(fake.createProcessTap(tap).ok());
    // Gives the tap a rate other than the device's 44100, so the checks below can tell which of
    // the two a stream took its format from.
    fake.tapFormatOverride = stereoFloatFormat(48000);
    AggregateDescription description;
    description.uid = "A";
    description.masterUID = "speakers";
    // The aggregate finds its tap by the uuid given above and its master device by UID, so the
    // strings must match.
    description.taps = {{"T", true}};
    const auto aggregate = fake.createAggregateDevice(description);
    ASSERT_TRUE(aggregate.ok());
    const auto input = fake.deviceStreams(aggregate.value, Scope::input).value;
    const auto output = fake.deviceStreams(aggregate.value, Scope::output).value;
    ASSERT_EQ(input.size(), 1u);
    ASSERT_EQ(output.size(), 1u);
    // The input stream carries the tap's sound and so its 48000 Hz, while the output stream
    // belongs to the speakers and keeps their 44100 Hz.
    EXPECT_EQ(fake.streamVirtualFormat(input[0]).value.sampleRate, 48000);
    EXPECT_EQ(fake.streamVirtualFormat(output[0]).value.sampleRate, 44100);
    EXPECT_EQ(fake.streamDirection(input[0]).value, kStreamDirectionInput);
}

}  // namespace
}  // namespace quorvin::platform::audio
