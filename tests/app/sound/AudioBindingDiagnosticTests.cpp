// The binding diagnostic report on the fake audio system, and the log chunks.
#include "app/sound/AudioBindingDiagnostic.h"
#include "tests/app/sound/SoundSessionFixture.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace quorvin::sound::testing {
namespace {

using namespace platform::audio;

class AudioBindingDiagnosticTest : public SoundSessionFixture {
protected:
    // The tap and the capture device are created in the fake so that the report has live objects
    // to read. Their numbers are assigned at creation and copied into the request, while the UUID
    // and UID strings must match those given here.
    AudioBindingDiagnosticTest() {
        TapDescription tap;
        tap.uuid = "TAP-UUID";
        tap.processes = {kPlayer};
        tap.deviceUID = "speakers";
        tap.stream = 0;
        tap.muteBehavior = TapMuteBehavior::mutedWhenTapped;
        request.tap = fake->createProcessTap(tap).value;
        AggregateDescription capture;
        capture.uid = "CAPTURE";
        capture.taps = {{"TAP-UUID", false}};
        request.captureDevice = fake->createAggregateDevice(capture).value;
        request.sourceObject = kPlayer;
        request.sourcePID = kPlayerPID;
        request.sourceStartTime = kPlayerStart;
        request.tapUUID = "TAP-UUID";
        request.targetOutput = kSpeakers;
        request.targetUID = "speakers";
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::string text = AudioBindingDiagnostic::report(*fake, request);
        for (std::size_t start = 0;;) {
            const auto end = text.find('\n', start);
            // For the last line find returns npos, and substr cuts the oversized length down to
            // the rest of the text. "a\nb" gives "a" and then "b", and the loop ends there.
            result.push_back(text.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return result;
    }

    // Each call produces a new report from the fake's present state, so a test can change the fake
    // between two checks. An error armed with failNext is met by the next call. The whole line has
    // to match, not a part of it.
    bool hasLine(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

    AudioBindingDiagnosticRequest request;
};

TEST_F(AudioBindingDiagnosticTest, describesALiveBindingLineByLine) {
    const auto all = lines();
    // Guards the indexed reads below. The opening lines are checked by position and the later ones
    // by content, so lines may be added further down without breaking the test.
    ASSERT_GE(all.size(), 20u);
    EXPECT_EQ(all[0], "audioBindingSnapshot atomic=false");
    EXPECT_EQ(all[1], "request sourceObject=7 sourcePID=700 tapObject=" + std::to_string(request.tap) +
                          " targetOutput=40 captureDevice=" + std::to_string(request.captureDevice));
    EXPECT_EQ(all[2], "tapDescription status=0 sizeValid=true valuePresent=true");
    EXPECT_EQ(all[3], "tapUUIDMatches=true");
    EXPECT_EQ(all[4], "tap.processObjects=[7] count=1 matchesRequestedSource=true");
    EXPECT_EQ(all[5], "tap.deviceMatchesRequested=true stream=0 mute=2 mixdown=false mono=false private=true exclusive=false");
    // Four bytes per frame with two 32-bit channels means that each channel has its own buffer;
    // interleaved stereo would need eight.
    EXPECT_EQ(all[6], "tap.format status=0 rate=48000.0 format=1819304813 flags=41 channels=2 bits=32 bytesPerFrame=4 "
                      "framesPerPacket=1");
    EXPECT_TRUE(hasLine("source.resolvedObject=7 status=0"));
    EXPECT_TRUE(hasLine("source.birthMatchesRequested=true"));
    EXPECT_TRUE(hasLine("source.resolvedPID=700 status=0"));
    EXPECT_TRUE(hasLine("source.currentOutputs=[40] status=0"));
    EXPECT_TRUE(hasLine("source.includesRequestedOutput=true"));
    EXPECT_TRUE(hasLine("defaultOutput=40 status=0"));
    EXPECT_TRUE(hasLine("default.uidMatchesRequested=true status=0"));
    EXPECT_TRUE(hasLine("capture.running=0 status=0"));
    EXPECT_TRUE(hasLine("capture.outputStreams=[] status=0"));
    EXPECT_TRUE(hasLine("target.globalStreams=[1073742472] status=0"));
    EXPECT_TRUE(hasLine("target.stream index=0 object=1073742472 outputIndex=0 direction=0 status=0"));
}

// If the tap cannot be shown to be the requested one, the remaining readings could describe
// something else. The report therefore ends after four lines, with unknown for a tap that is gone
// and false for one with another UUID.
TEST_F(AudioBindingDiagnosticTest, stopsEarlyWhenTheTapIsGoneOrReplaced) {
    fake->destroyProcessTap(request.tap);
    auto all = lines();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[2], "tapDescription status=" + std::to_string(kStatusBadObject) + " sizeValid=false valuePresent=false");
    EXPECT_EQ(all[3], "tapUUIDMatches=unknown snapshotAborted=true");
    TapDescription other;
    other.uuid = "NEW-UUID";
    other.processes = {kPlayer};
    // The object number is updated but the requested UUID is not, as if the number now belonged to
    // a different tap.
    request.tap = fake->createProcessTap(other).value;
    all = lines();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[3], "tapUUIDMatches=false snapshotAborted=true");
}

TEST_F(AudioBindingDiagnosticTest, aSourceRunWhoseIdentityCannotBeProvenShowsNoOutputs) {
    // The steps in this test build on each other: first a wrong start time, then none in the
    // request, then a pid without a process object. The outputs are withheld in the first two,
    // since they might belong to another process.
    fake->process(kPlayer)->startTime = kPlayerStart + 5;  // restarted under the same pid
    EXPECT_TRUE(hasLine("source.birthMatchesRequested=false"));
    EXPECT_TRUE(hasLine("source.currentOutputs=unknown sourceIdentityVerified=false"));
    request.sourceStartTime.reset();
    EXPECT_TRUE(hasLine("source.birthMatchesRequested=unknown"));
    EXPECT_TRUE(hasLine("source.currentOutputs=unknown sourceIdentityVerified=false"));
    // Finding no object is not an error, hence status 0 beside unknown. Lines that would need the
    // object are then left out altogether.
    request.sourcePID = 4242;  // translates to no process object
    EXPECT_TRUE(hasLine("source.resolvedObject=unknown status=0"));
    EXPECT_TRUE(hasLine("source.objectMatchesRequested=unknown"));
    const auto text = AudioBindingDiagnostic::report(*fake, request);
    EXPECT_EQ(text.find("source.resolvedPID"), std::string::npos);
    EXPECT_EQ(text.find("source.currentOutputs"), std::string::npos);
}

TEST_F(AudioBindingDiagnosticTest, aDeviceWithTooManyStreamsIsUnknown) {
    // Seven inputs and seven outputs make 14 streams, and all of them are still listed. The inputs
    // come first, so index 0 is an input and has no output index.
    fake->device(kSpeakers)->outputStreams = 7;
    fake->device(kSpeakers)->inputStreams = 7;
    EXPECT_TRUE(hasLine("target.globalStreams=[1073742464, 1073742465, 1073742466, 1073742467, 1073742468, 1073742469, "
                        "1073742470, 1073742472, 1073742473, 1073742474, 1073742475, 1073742476, 1073742477, 1073742478] "
                        "status=0"));
    EXPECT_TRUE(hasLine("target.stream index=0 object=1073742464 outputIndex=none direction=1 status=0"));
    // A read that fails is written as unknown with its status, which keeps it apart from a device
    // that has no streams and shows an empty list.
    fake->failNext("deviceStreams", kStatusBadPropertySize);
    EXPECT_TRUE(hasLine("target.globalStreams=unknown status=561211770"));
}

TEST_F(AudioBindingDiagnosticTest, aReadIsWrittenOnItsOwnThreadAndDeliveredOnTheReceivers) {
    // Qt keeps references to argc and argv, so they are declared before the application and
    // outlive it.
    int argc = 1;
    char name[] = "sound_tests";
    char* argv[] = {name};
    QCoreApplication application(argc, argv);
    QObject receiver;
    QEventLoop loop;
    std::string delivered;
    QThread* deliveredOn = nullptr;
    // The result reaches the receiver through its thread's event loop, so nothing is delivered
    // until loop.exec runs. The receiver was created on the test's thread, which is the one the
    // callback must see.
    AudioBindingDiagnostic::read(fake, request, &receiver, [&](std::string text) {
        delivered = std::move(text);
        deliveredOn = QThread::currentThread();
        loop.quit();
    });
    // Ends the wait after ten seconds. A lost delivery then fails the thread check, because
    // deliveredOn is still null, and does not hang the test run.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(deliveredOn, QThread::currentThread());
    // The fake has not changed since, so a report made directly must give the same text.
    EXPECT_EQ(delivered, AudioBindingDiagnostic::report(*fake, request));
}

// The character takes 3 bytes in UTF-8, so the text has 3000. A piece of 768 bytes holds exactly
// 256 characters; three such pieces use 2304 bytes and leave 696. An empty text gives no piece at
// all, not one empty piece.
TEST(LogChunksTest, cutsOnWholeCharactersAtMost768Bytes) {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "音";
    const auto pieces = logChunks(text);
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[0].size(), 768u);
    EXPECT_EQ(pieces[1].size(), 768u);
    EXPECT_EQ(pieces[2].size(), 768u);
    EXPECT_EQ(pieces[3].size(), 696u);
    EXPECT_TRUE(logChunks("").empty());
    EXPECT_EQ(logChunks("ab"), std::vector<std::string>{"ab"});
}

}  // namespace
}  // namespace quorvin::sound::testing
