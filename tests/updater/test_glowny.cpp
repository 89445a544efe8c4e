#include <gtest/gtest.h>

#include "updater/glowny.h"

TEST(IsNewVersion, AnyDifferenceCounts) {
    EXPECT_FALSE(IsNewVersion(u"1.7", u"1.7"));
}
