/*
 * Drives FtpLoginThrottle with time points counted from a zero epoch, so no test waits on the real
 * clock.
 */
#include "sources/ftp_login_throttle.h"

#include <gtest/gtest.h>

namespace zn {
namespace {

using Clock = FtpLoginThrottle::Clock;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(FtpLoginThrottle, TenFailuresWithinTheWindowBlockThatAddressForTheBlockTime) {
  FtpLoginThrottle t(minutes(10), minutes(10));
  const Clock::time_point t0{};
  // Failures at 0 to 8 s make nine, one short of a block. The tenth at 9 s blocks the address
  // until 9 s + 10 min.
  for (int i = 0; i < 9; ++i) t.recordFailure("10.0.0.7", t0 + seconds(i));
  EXPECT_FALSE(t.refused("10.0.0.7", t0 + seconds(9)));
  t.recordFailure("10.0.0.7", t0 + seconds(9));
  EXPECT_TRUE(t.refused("10.0.0.7", t0 + seconds(10)));
  EXPECT_FALSE(t.refused("10.0.0.8", t0 + seconds(10)));
  // Asking again while blocked does not extend the block.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(t.refused("10.0.0.7", t0 + seconds(10 + i)));
  EXPECT_TRUE(t.refused("10.0.0.7", t0 + seconds(9) + minutes(10) - seconds(1)));
  // The block ends exactly at its deadline: refused one second before, allowed at it.
  EXPECT_FALSE(t.refused("10.0.0.7", t0 + seconds(9) + minutes(10)));
  // The block wiped the count: one more failure does not block again.
  t.recordFailure("10.0.0.7", t0 + minutes(11));
  EXPECT_FALSE(t.refused("10.0.0.7", t0 + minutes(11)));
}

TEST(FtpLoginThrottle, FailuresOlderThanTheWindowDoNotCount) {
  FtpLoginThrottle t(minutes(10), minutes(10));
  const Clock::time_point t0{};
  // Nine failures at minutes 0 to 8. At minute 10 the one from minute 0 is exactly a window old
  // and drops, leaving 1 to 8 plus the new one, which is nine. At 10:30 the eleventh-ever failure
  // makes ten in the window.
  for (int i = 0; i < 9; ++i) t.recordFailure("10.0.0.7", t0 + minutes(i));
  // The first failure has left the window when the tenth comes.
  t.recordFailure("10.0.0.7", t0 + minutes(10));
  EXPECT_FALSE(t.refused("10.0.0.7", t0 + minutes(10)));
  t.recordFailure("10.0.0.7", t0 + minutes(10) + seconds(30));
  EXPECT_TRUE(t.refused("10.0.0.7", t0 + minutes(11)));
}

TEST(FtpLoginThrottle, ForgettingIdleAddressesKeepsActiveBlocks) {
  FtpLoginThrottle t(minutes(10), minutes(10));
  const Clock::time_point t0{};
  for (int i = 0; i < 10; ++i) t.recordFailure("blocked", t0);
  // These calls push the map past kForgetAbove, so the idle sweep runs on each later call. The
  // entry with a block in force must still be refused at 9 minutes.
  for (int i = 0; i < 1000; ++i) t.recordFailure("guest" + std::to_string(i), t0 + std::chrono::milliseconds(100 * i));
  EXPECT_TRUE(t.refused("blocked", t0 + minutes(9)));
}

}  // namespace
}  // namespace zn
