// The Linux rules of the system provider: how PipeWire output streams become one record per
// process (which MPRIS player is the client: PlayerHistoryTests).
#include "tools/now-playing-scout/PipeWireAudioProcesses.h"

#include "app/support/ProcessStartTime.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace quorvin::scout {
namespace {

TEST(AudioProcessesFromNodes, oneRecordPerProcessPreferringARunningStream) {
    const pid_t self = ::getpid();
    const pid_t parent = ::getppid();
    const auto records = audioProcessesFromNodes({{40, self, false}, {41, 0, true}, {42, parent, false}, {43, self, true}, {44, self, true}});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].pid, self);
    EXPECT_EQ(records[0].id, 43u);
    EXPECT_TRUE(records[0].runningOutput);
    EXPECT_EQ(records[0].startTime, support::processStartTimeMicroseconds(self));
    EXPECT_FALSE(records[0].bundleIdentifier.empty());
    EXPECT_EQ(records[1].pid, parent);
    EXPECT_EQ(records[1].id, 42u);
    EXPECT_FALSE(records[1].runningOutput);
}

}  // namespace
}  // namespace quorvin::scout
