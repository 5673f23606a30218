/*
 * Pins the payload table at 24 rows, named Test1 to Test24 in order.
 */
#include <gtest/gtest.h>

#include "base/payload_manifest.h"

TEST(PayloadManifest, HasTwentyFourRowsInOrder) {
  ASSERT_EQ(PayloadManifest.size(), 24u);
  for (std::size_t i = 0; i < PayloadManifest.size(); ++i)
    EXPECT_EQ(PayloadManifest[i].ResourceName, "Test" + std::to_string(i + 1));
}
