#include <gtest/gtest.h>

#include "mame-host/MAMEDriverLookup.h"

TEST(MAMEDriverLookup, placeholder) { EXPECT_TRUE(vestari::mame::is_model2_driver("vcop")); }
