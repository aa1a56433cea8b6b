// Callback resources: the guard that silences released callbacks, the release witness of a
// registered block, the admission sample and the stop-status text.
#include "app/sound/AudioCallbackResources.h"
#include "tests/common/EnglishTables.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvin::sound {
namespace {

namespace pa = platform::audio;

// Two mono channels of 64 frames, filled with 0.25 so that silencing shows. The list holds bare
// pointers into the vectors, so a Buffers object must outlive the lists made from it and its
// vectors must not be resized. The byte size is 64 frames times 4 bytes, which gives 256.
struct Buffers {
    std::vector<float> left = std::vector<float>(64, 0.25f), right = std::vector<float>(64, 0.25f);
    pa::AudioBufferList list() {
        pa::AudioBufferList l;
        l.numberBuffers = 2;
        l.buffers[0] = {1, 256, left.data()};
        l.buffers[1] = {1, 256, right.data()};
        return l;
    }
};

TEST(AudioCallbackResourcesTest, aReleasedMailboxSilencesTheOutputWithoutCallingTheBody) {
    auto resources = AudioCallbackResources::create();
    int calls = 0;
    // The body takes a variadic argument pack, so it fits the callback signature without naming
    // its parameters, and it only counts its calls.
    const auto block = AudioCallbackResources::guarded(resources, [&](auto&&...) { ++calls; });
    Buffers input, output;
    auto in = input.list();
    auto out = output.list();
    block({}, &in, nullptr, &out, nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(output.left[0], 0.25f) << "a running body owns the output";
    // Releasing the mailbox is the only change between the two calls. The guard must then skip the
    // body, which keeps the count at 1, and overwrite the 0.25 samples in both channels with
    // zeros.
    mailboxMarkReleased(resources->mailbox());
    block({}, &in, nullptr, &out, nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(std::all_of(output.left.begin(), output.left.end(), [](float s) { return s == 0; }));
    EXPECT_TRUE(std::all_of(output.right.begin(), output.right.end(), [](float s) { return s == 0; }));
}

TEST(AudioCallbackResourcesTest, aBodyThatRunsWhileTheStopHappensLeavesSilence) {
    auto resources = AudioCallbackResources::create();
    Buffers output;
    auto out = output.list();
    // The body releases the mailbox itself, so the guard finds it unreleased before the call and
    // released after it. A guard that looked only beforehand would leave 0.25 in the output.
    const auto block = AudioCallbackResources::guarded(resources, [&](auto&&...) { mailboxMarkReleased(resources->mailbox()); });
    block({}, nullptr, nullptr, &out, nullptr);
    EXPECT_EQ(output.left[10], 0.0f);
}

TEST(AudioCallbackRegistrationTest, theWitnessFollowsTheSystemsCopyOfTheBlock) {
    auto resources = AudioCallbackResources::create();
    // The registrar fails with -10 and lets its block argument go out of scope. The status is
    // passed on, there is no callback id, and the witness already reports the release.
    const auto refused = AudioCallbackRegistration::registerBlock(
        40, resources, [](pa::ObjectId, pa::IOBlock) { return pa::Read<pa::IOProcId>::failure(-10); }, [](auto&&...) {});
    EXPECT_EQ(refused.status, -10);
    EXPECT_FALSE(refused.callback.has_value());
    EXPECT_TRUE(refused.witness.blockReleased()) << "nothing kept the block";

    // Plays the part of the system's own copy: while it holds the block, the witness must not
    // report a release, even though registerBlock has returned.
    pa::IOBlock kept;
    const auto registration = AudioCallbackRegistration::registerBlock(
        40, resources,
        [&](pa::ObjectId, pa::IOBlock block) {
            kept = std::move(block);
            return pa::Read<pa::IOProcId>{0, 7};
        },
        [](auto&&...) {});
    EXPECT_EQ(registration.callback, 7u);
    EXPECT_FALSE(registration.witness.blockReleased());
    // A registration matches only when the callback id and the device id both agree, so changing
    // 40 to 41 or 7 to 8 is enough to refuse it.
    EXPECT_TRUE(registration.matches(7, 40));
    EXPECT_FALSE(registration.matches(7, 41));
    EXPECT_FALSE(registration.matches(8, 40));
    kept = nullptr;
    EXPECT_TRUE(registration.witness.blockReleased());
}

TEST(AudioCallbackResourcesTest, freshResourcesGiveAnEmptySampleAndARingFaultFailsProcessing) {
    auto resources = AudioCallbackResources::create();
    EXPECT_EQ(resources->admissionSample(), AudioAdmissionPolicy::Sample{});
    ASSERT_TRUE(resources->addRing(16));
    std::vector<float> samples(64, 0.5f);
    // 256 bytes over 2 channels of 4-byte floats make 32 frames, twice what the ring holds. The
    // write returns nothing that is looked at here; the fault surfaces through the next admission
    // sample.
    AudioBuffer buffer{2, 256, samples.data()};  // 32 frames into a 16-frame ring
    stereoRingWrite(resources->ring(), AudioBufferList(&buffer, 1));
    EXPECT_TRUE(resources->admissionSample().processingFailed);
}

// The note marks any failure as an exit not confirmed, in the interface's language.
TEST(AudioCallbackResourcesTest, stopStatusTextMarksAnyFailureInChineseAndEnglish) {
    struct Case {
        std::int32_t stop, destroy;
        const char* chinese;
        const char* english;
    };
    const quorvin::testing::EnglishTables tables;
    // The second row fails only in the destroy status and the third only in the stop status, so
    // either one alone must add the note.
    for (const auto& c : std::vector<Case>{
             {0, 0, "Stop=0 DestroyIOProc=0", "Stop=0 DestroyIOProc=0"},
             {0, -1, "Stop=0 DestroyIOProc=-1（回调退出未确认）", "Stop=0 DestroyIOProc=-1 (callback exit unconfirmed)"},
             {pa::kStatusBadDevice, 0, "Stop=560227702 DestroyIOProc=0（回调退出未确认）",
              "Stop=560227702 DestroyIOProc=0 (callback exit unconfirmed)"},
         }) {
        const auto text = stopStatusText(c.stop, c.destroy);
        EXPECT_EQ(text, c.chinese);
        // The finished Chinese text is what gets translated, so the tables must cope with the
        // status numbers inside it.
        EXPECT_EQ(tables.english(text), c.english);
    }
}

}  // namespace
}  // namespace quorvin::sound
