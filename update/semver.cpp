/*
 * Parses version texts such as "v1.5.3" into three signed integers and compares two texts by
 * major, then minor, then patch. Each dot-separated part goes through parsePart, which never
 * fails: malformed parts become 0 and oversized ones are clamped to the int64 range.
 */
#include "update/semver.h"

#include <charconv>
#include <limits>

#include "sources/ascii_text.h"

namespace zn {
namespace {

// A decimal integer with an optional sign, all of the part or nothing; beyond the
// 64-bit range it is clamped rather than dropped.
int64_t parsePart(std::string_view part) {
  bool negative = false;
  if (!part.empty() && (part.front() == '+' || part.front() == '-')) {
    negative = part.front() == '-';
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  uint64_t magnitude = 0;
  auto [end, err] = std::from_chars(part.data(), part.data() + part.size(), magnitude);
  // Any non-digit, as in "3-hotfix" or " 4", stops end early and the part counts as 0.
  if (end != part.data() + part.size()) return 0;
  // On overflow from_chars still consumes every digit, so the magnitude is pinned high and clamped
  // below: "-99999999999999999999" gives INT64_MIN.
  if (err == std::errc::result_out_of_range) magnitude = std::numeric_limits<uint64_t>::max();
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (!negative) return magnitude > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
  if (magnitude > kMax) return std::numeric_limits<int64_t>::min();
  return -static_cast<int64_t>(magnitude);
}

int compareNumbers(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

Semver parseSemver(std::string_view text) {
  // The trimmed copy must outlive rest, which views into it.
  const std::string trimmed = trimSpace(text);
  std::string_view rest = trimmed;
  if (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  int64_t parts[3] = {0, 0, 0};
  for (int64_t& part : parts) {
    const size_t dot = rest.find('.');
    part = parsePart(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return {parts[0], parts[1], parts[2]};
}

int compareSemver(std::string_view a, std::string_view b) {
  const Semver x = parseSemver(a), y = parseSemver(b);
  if (int c = compareNumbers(x.major, y.major)) return c;
  if (int c = compareNumbers(x.minor, y.minor)) return c;
  return compareNumbers(x.patch, y.patch);
}

}  // namespace zn
