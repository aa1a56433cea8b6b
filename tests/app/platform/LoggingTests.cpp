/*
 * Checks that logCategory puts names under the application's subsystem and returns the same object
 * for a repeated name, undisturbed by other categories.
 */
#include "app/platform/Logging.h"

#include <gtest/gtest.h>

using quorvin::platform::logCategory;

TEST(Logging, categoriesLiveUnderTheApplicationSubsystemAndAreShared) {
    const QLoggingCategory& external = logCategory("External");
    EXPECT_STREQ(external.categoryName(), "com.velmoraine.app.External");
    EXPECT_EQ(&external, &logCategory("External"));
    EXPECT_STREQ(logCategory("Shell").categoryName(), "com.velmoraine.app.Shell");
    EXPECT_STREQ(external.categoryName(), "com.velmoraine.app.External");
}
