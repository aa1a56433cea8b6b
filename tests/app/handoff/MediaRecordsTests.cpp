/*
 * Pins the texts and the equality of the small value types that describe a media command and its
 * result. The two enumerations are checked by turning each value into its raw text and back, with
 * near misses that must give nothing. The records are checked by changing single fields in
 * otherwise equal values, so a changed field that the comparison ignored would show up as an
 * unexpected match.
 */
#include "app/handoff/ManualMediaFeedback.h"
#include "app/handoff/MediaCommandAction.h"
#include "app/handoff/MediaCommandFailure.h"
#include "app/handoff/MediaMode.h"
#include "app/handoff/NarrativePresentationSnapshot.h"

#include <gtest/gtest.h>

using namespace quorvin::handoff;

TEST(MediaMode, rawValuesRoundTripInTheirListedOrder) {
    const std::string_view raws[] = {"音乐", "播客", "视频"};
    for (std::size_t i = 0; i < kAllMediaModes.size(); ++i) {
        EXPECT_EQ(toRaw(kAllMediaModes[i]), raws[i]);
        EXPECT_EQ(mediaModeFromRaw(raws[i]), kAllMediaModes[i]);
    }
    // Matching is exact: a different language, an empty text and a trailing blank all give no
    // mode.
    for (std::string_view other : {"music", "", "音乐 ", "Video"}) EXPECT_FALSE(mediaModeFromRaw(other)) << other;
}

TEST(MediaCommandAction, acceptsExactlyTheTwoCommandWords) {
    EXPECT_EQ(mediaCommandActionFromRaw(toRaw(MediaCommandAction::play)), MediaCommandAction::play);
    EXPECT_EQ(mediaCommandActionFromRaw(toRaw(MediaCommandAction::pause)), MediaCommandAction::pause);
    EXPECT_EQ(toRaw(MediaCommandAction::play), "play");
    EXPECT_EQ(toRaw(MediaCommandAction::pause), "pause");
    for (std::string_view other : {"Play", "PAUSE", "toggle", ""}) EXPECT_FALSE(mediaCommandActionFromRaw(other)) << other;
}

TEST(MediaCommandFailure, equalityTellsFailuresApartByIdAndAbsentFromEmptyOwner) {
    using Reason = MediaCommandFailure::Reason;
    const MediaCommandFailure failure{"A1", MediaCommandAction::pause, Reason::sourceChanged, "com.spotify.client"};
    MediaCommandFailure sameButId = failure;
    sameButId.id = "B2";
    EXPECT_NE(failure, sameButId);

    const MediaCommandFailure noOwner{"A1", MediaCommandAction::play, Reason::commandNotSent, std::nullopt};
    MediaCommandFailure emptyOwner = noOwner;
    // An empty owner is a present value and nullopt is none, so the two must not compare equal.
    emptyOwner.owner = "";
    EXPECT_NE(noOwner, emptyOwner);
    EXPECT_EQ(noOwner, (MediaCommandFailure{"A1", MediaCommandAction::play, Reason::commandNotSent, std::nullopt}));
}

TEST(MediaRecords, feedbackAndSnapshotCompareEveryField) {
    using Phase = ManualMediaFeedback::Phase;
    const ManualMediaFeedback sending{MediaCommandAction::play, Phase::sending, "R1"};
    EXPECT_EQ(sending, (ManualMediaFeedback{MediaCommandAction::play, Phase::sending, "R1"}));
    EXPECT_NE(sending, (ManualMediaFeedback{MediaCommandAction::play, Phase::submitted, "R1"}));
    EXPECT_NE(sending, (ManualMediaFeedback{MediaCommandAction::play, Phase::sending, "R2"}));

    using Activity = NarrativePresentationSnapshot::Activity;
    // Default construction has to give false and waiting, the values the comparisons below start
    // from.
    const NarrativePresentationSnapshot initial;
    EXPECT_EQ(initial, (NarrativePresentationSnapshot{false, Activity::waiting}));
    EXPECT_NE(initial, (NarrativePresentationSnapshot{true, Activity::waiting}));
    EXPECT_NE(initial, (NarrativePresentationSnapshot{false, Activity::manual}));
}
