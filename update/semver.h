#pragma once
// Release version texts as the update manifest carries them.
#include <cstdint>
#include <string_view>

namespace zn {

struct Semver {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
};

// Lenient on purpose: a lower-case "v" prefix is dropped, a part that is not a whole
// decimal integer counts as 0, missing parts are 0 and parts after the third are ignored.
Semver parseSemver(std::string_view text);
// 1 when a is newer than b, -1 when older, 0 when both parse equal.
int compareSemver(std::string_view a, std::string_view b);

}  // namespace zn
