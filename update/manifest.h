#pragma once
// The release manifest the update check reads.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zn {

struct PlatformAsset {
  std::string URL;
  std::string SHA256;
  int64_t Size = 0;
};

struct ReleaseManifest {
  std::string Version;
  std::string PubDate;
  std::string ReleaseNotesTh;
  std::map<std::string, PlatformAsset> Platforms;  // keyed by "<os>-<arch>", matched exactly
};

// Decodes the first JSON value of a body. Member names match without regard to case
// (a later match wins), unknown members and nulls are passed over, and a member of the
// wrong JSON type fails the whole manifest: a half-read manifest could offer the wrong file.
Result<ReleaseManifest> decodeReleaseManifest(std::string_view body);

}  // namespace zn
