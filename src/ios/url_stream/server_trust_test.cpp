#include "ios/url_stream/server_trust.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

TEST(ServerTrustInfoTest, AcceptedLeavesOnlyAndChangedDigestsDropped) {
  ServerTrustInfo trust;
  ServerTrustInfo::Digest a{}, b{};
  a[0] = 1;
  b[0] = 2;
  EXPECT_FALSE(trust.isAccepted("h.example", a));  // nothing accepted: headless stays empty
  EXPECT_EQ(trust.size(), 0u);
  trust.accept("H.Example", a);
  EXPECT_TRUE(trust.isAccepted("h.example", a));
  EXPECT_FALSE(trust.isAccepted("other.example", a));
  // Another leaf for the host: refused, and the old acceptance is gone.
  EXPECT_FALSE(trust.isAccepted("h.example", b));
  EXPECT_FALSE(trust.isAccepted("h.example", a));
  EXPECT_EQ(trust.size(), 0u);
}

}  // namespace
}  // namespace tq
