/*
 * Runs each version text through parseSemver and through compareSemver against "1.5.3". It checks
 * the three parsed parts and the comparison in both argument orders.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

#include <limits>

namespace zn {
namespace {

TEST(Semver, ParsesLenientlyAndComparesNumericallyAgainstTheEngineVersion) {
  struct Case {
    std::string text;
    Semver parsed;
    int vsEngine;  // compareSemver(text, "1.5.3")
  };
  // The oversized cases clamp to these bounds instead of becoming 0.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (const Case& c : std::vector<Case>{
           {"v1.6.0", {1, 6, 0}, 1},
           {"1.10.0", {1, 10, 0}, 1},  // numbers, not text: 10 > 5
           {"2", {2, 0, 0}, 1},
           {"1.5.3", {1, 5, 3}, 0},
           {"1.5.3.9", {1, 5, 3}, 0},
           {"1.5.3-hotfix", {1, 5, 0}, -1},
           {"V1.6.0", {0, 6, 0}, -1},  // only a lower-case v is a prefix
           {"", {0, 0, 0}, -1},
           {" \tv1.5.4\n", {1, 5, 4}, 1},
           {"+1.-2.+3", {1, -2, 3}, -1},
           {"1..4", {1, 0, 4}, -1},
           {"1.5. 4", {1, 5, 0}, -1},
           {"99999999999999999999.0.0", {kMax, 0, 0}, 1},
           {"1.-99999999999999999999", {1, kMin, 0}, -1},
           {"1.5.4x", {1, 5, 0}, -1},
       }) {
    SCOPED_TRACE("\"" + c.text + "\"");
    const Semver got = parseSemver(c.text);
    EXPECT_EQ(got.major, c.parsed.major);
    EXPECT_EQ(got.minor, c.parsed.minor);
    EXPECT_EQ(got.patch, c.parsed.patch);
    EXPECT_EQ(compareSemver(c.text, "1.5.3"), c.vsEngine);
    // Swapping the arguments must flip the sign, so every case also checks that the comparison is
    // antisymmetric.
    EXPECT_EQ(compareSemver("1.5.3", c.text), -c.vsEngine);
  }
}

}  // namespace
}  // namespace zn
