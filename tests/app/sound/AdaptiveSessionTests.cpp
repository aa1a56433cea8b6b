// The adaptive session's choice of technique per output device and its sticky release state.
#include "app/sound/AdaptiveSession.h"
#include "app/sound/AdmittedSplitSession.h"
#include "app/sound/TapSession.h"
#include "tests/app/sound/SoundSessionFixture.h"

namespace quorvin::sound::testing {
namespace {

using namespace platform::audio;

class AdaptiveSessionTest : public SoundSessionFixture {
protected:
    std::shared_ptr<AdaptiveSession> session = std::make_shared<AdaptiveSession>(environment());
};

struct ChoiceCase {
    const char* name;
    std::uint32_t transport;
    bool expectsTap;
};

class AdaptiveChoiceTest : public AdaptiveSessionTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(AdaptiveChoiceTest, picksTheTapOnlyForBuiltInOutputs) {
    fake->device(kSpeakers)->transport = GetParam().transport;
    session->start(source, true, std::nullopt);
    const auto inner = session->innerSession();
    if (GetParam().expectsTap) {
        const auto tap = std::dynamic_pointer_cast<TapSession>(inner);
        ASSERT_TRUE(tap);
        EXPECT_FALSE(tap->requestedFrames.has_value()) << "the device's cycle is left as it is";
        EXPECT_EQ(fake->aggregates().begin()->second.bufferFrames, fake->device(kSpeakers)->bufferFrames);
        EXPECT_EQ(fake->device(kSpeakers)->bufferFrames, 512u);
        EXPECT_TRUE(session->hasVerifiedAudio());
    } else {
        ASSERT_TRUE(std::dynamic_pointer_cast<AdmittedSplitSession>(inner));
        EXPECT_FALSE(session->hasVerifiedAudio()) << "an admission has only begun";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AdaptiveChoiceTest,
                         ::testing::Values(ChoiceCase{"builtIn", kTransportBuiltIn, true},
                                           ChoiceCase{"usb", kTransportUSB, false},
                                           ChoiceCase{"bluetooth", kTransportBluetooth, false},
                                           ChoiceCase{"virtual", kTransportVirtual, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdaptiveSessionTest, answersForAnAbsentInnerSessionAndPassesReadFailuresOn) {
    EXPECT_EQ(session->lastMeasurement(), "尚未连接");
    EXPECT_FALSE(session->hasVerifiedAudio());
    EXPECT_TRUE(session->routeTiming().empty());
    fake->failNext("transportType", -50);
    EXPECT_EQ(errorText([&] { session->start(source, true, std::nullopt); }), "无法读取音频属性（错误代码已写入日志）");
}

TEST_F(AdaptiveSessionTest, anUnconfirmedInnerStopStaysUnconfirmed) {
    session->start(source, true, std::nullopt);
    fake->failNext("destroyAggregateDevice", kStatusUnspecified);
    session->stop();
    EXPECT_FALSE(session->lastStopConfirmed());
    for (int i = 0; i < 3; ++i) session->stop();
    EXPECT_FALSE(session->lastStopConfirmed());
    EXPECT_EQ(errorText([&] { session->start(source, true, std::nullopt); }), "系统释放未确认，暂不重新接入");
}

TEST_F(AdaptiveSessionTest, callbacksReachTheInnerSessionOnlyAtStart) {
    session->onFailure = [this](const std::string& text) { failures.push_back("first " + text); };
    session->start(source, true, std::nullopt);
    session->onFailure = [this](const std::string& text) { failures.push_back("second " + text); };
    clock.advance(3.25);  // no callbacks ran: the tap session gives up
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].starts_with("first 超过 3 秒没有音频回调")) << failures[0];
}

}  // namespace
}  // namespace quorvin::sound::testing
