// The binding of a connection and its re-verification on the fake audio system.
#include "app/sound/AudioAdmissionBinding.h"
#include "tests/app/sound/SoundSessionFixture.h"

namespace quorvin::sound::testing {
namespace {

using namespace platform::audio;

// A pair of formats and the verdict expected for it, whichever of the two comes first.
struct CompatibilityCase {
    const char* name;
    StreamFormat a, b;
    bool compatible;
};

class FormatsCompatibleTest : public ::testing::TestWithParam<CompatibilityCase> {};

// Swapping the arguments must not change the answer, so each row is checked in both orders.
TEST_P(FormatsCompatibleTest, judgesBothWays) {
    EXPECT_EQ(formatsCompatible(GetParam().a, GetParam().b), GetParam().compatible);
    EXPECT_EQ(formatsCompatible(GetParam().b, GetParam().a), GetParam().compatible);
}

// Takes the format by value, so the change stays in the returned copy.
StreamFormat withRate(StreamFormat f, double rate) {
    f.sampleRate = rate;
    return f;
}
StreamFormat bigEndian(StreamFormat f) {
    f.formatFlags |= kFormatFlagIsBigEndian;
    return f;
}

// A difference of 0.0004 Hz still counts as the same rate, while 48000 against 44100 does not. The
// bigEndian and nonFinite rows compare a format with its own equal and still expect false:
// equality is not enough, the format itself has to be usable.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatsCompatibleTest,
    ::testing::Values(
        CompatibilityCase{"nearlySameRate", stereoFloatFormat(48000, true), stereoFloatFormat(48000.0004, true), true},
        CompatibilityCase{"otherRate", stereoFloatFormat(48000, true), stereoFloatFormat(44100, true), false},
        CompatibilityCase{"layouts", stereoFloatFormat(48000, true), stereoFloatFormat(48000, false), false},
        CompatibilityCase{"planar", stereoFloatFormat(48000, false), stereoFloatFormat(48000, false), true},
        CompatibilityCase{"bigEndian", bigEndian(stereoFloatFormat(48000)), bigEndian(stereoFloatFormat(48000)), false},
        CompatibilityCase{"nonFinite", withRate(stereoFloatFormat(48000), INFINITY), withRate(stereoFloatFormat(48000), INFINITY),
                          false}),
    [](const auto& info) { return std::string(info.param.name); });

class AudioAdmissionBindingTest : public SoundSessionFixture {
protected:
    // The reference state that the tests compare against or disturb: the fixture's player on the
    // speakers, with both formats at 48 kHz.
    AudioAdmissionBinding binding() const {
        return AudioAdmissionBinding{source, kSpeakers, "speakers", stereoFloatFormat(48000), stereoFloatFormat(48000)};
    }
};

// The system may give a running process a new audio object. The pid, start time and bundle are
// unchanged here, so verification accepts the source and returns object 9 in place of the old one.
TEST_F(AudioAdmissionBindingTest, reVerificationRefreshesTheProcessObject) {
    fake->removeProcess(kPlayer);
    fake->addProcess(FakeAudioSystem::makeProcess(9, kPlayerPID, "org.example.Player", {kSpeakers}, kPlayerStart));
    EXPECT_EQ(verifySourceIdentity(*fake, binding()).id, 9u);
}

// A single change to the fake after the binding was made, with the text of the refusal it must
// cause.
struct ChangeCase {
    const char* name;
    std::function<void(FakeAudioSystem&)> change;
    std::string expected;
};

class BindingChangeTest : public AudioAdmissionBindingTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(BindingChangeTest, refusesWithItsText) {
    GetParam().change(*fake);
    EXPECT_EQ(errorText([&] { verifySourceIdentity(*fake, binding()); }), GetParam().expected);
}

// A new start time under the same pid means another process, so the identity text is expected,
// while a changed bundle gives the route text. In secondDevice the player still uses 40, but the
// extra 41 makes its route ambiguous. In noProcessObject the object moves to pid 701, so the bound
// pid no longer leads to it.
INSTANTIATE_TEST_SUITE_P(
    Table, BindingChangeTest,
    ::testing::Values(
        ChangeCase{"pidReused", [](FakeAudioSystem& f) { f.process(7)->startTime = 1; }, kIdentityChanged},
        ChangeCase{"secondDevice", [](FakeAudioSystem& f) { f.process(7)->devices = {40, 41}; }, kRouteChanged},
        ChangeCase{"defaultChanged", [](FakeAudioSystem& f) { f.setDefaultOutput(41); }, kRouteChanged},
        ChangeCase{"otherBundle", [](FakeAudioSystem& f) { f.process(7)->bundleID = "org.example.Other"; }, kRouteChanged},
        ChangeCase{"formatChanged", [](FakeAudioSystem& f) { f.device(40)->rate = 44100; }, kRouteChanged},
        ChangeCase{"noProcessObject", [](FakeAudioSystem& f) { f.process(7)->pid = 701; }, kIdentityChanged},
        ChangeCase{"translationFails", [](FakeAudioSystem& f) { f.failNext("translatePIDToProcessObject", -50); },
                   "无法重新核验音源（错误代码已写入日志）"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioAdmissionBindingTest, validateProvesTheRunningConnection) {
    TapDescription description;
    description.uuid = "T";
    description.processes = {kPlayer};
    description.deviceUID = "speakers";
    // The tap must really exist in the fake, because validation reads its format.
    const auto tap = fake->createProcessTap(description).value;
    AudioBindingDiagnosticRequest request{kPlayer, kPlayerPID, kPlayerStart, tap, "T", kSpeakers, "speakers", 0};
    EXPECT_EQ(AudioAdmissionBinding::validate(*fake, request, source), binding());

    // Without a start time a reused pid could not be told from the original process, so validation
    // refuses.
    Source withoutStart = source;
    withoutStart.startTime.reset();
    EXPECT_EQ(errorText([&] { AudioAdmissionBinding::validate(*fake, request, withoutStart); }), "音源身份已变化");
    // The armed error is used up by one read, so it does not affect the check after it.
    fake->failNext("tapFormat", -50);
    EXPECT_EQ(errorText([&] { AudioAdmissionBinding::validate(*fake, request, source); }), "无法读取音频属性（错误代码已写入日志）");
    // Changed last because the request is shared by all the checks above, and 8 no longer matches
    // the source's object 7.
    request.sourceObject = 8;
    EXPECT_EQ(errorText([&] { AudioAdmissionBinding::validate(*fake, request, source); }), "音源对象已变化");
}

}  // namespace
}  // namespace quorvin::sound::testing
