// The update check: the manifest is read anew on every call and nothing is kept.
#include <nlohmann/json.hpp>

#include "core/build_info.h"
#include "core/engine.h"
#include "update/manifest.h"
#include "update/semver.h"

namespace zn {

Result<nlohmann::json> Engine::CheckForUpdate() {
  auto answer = httpClient.send({"GET", updateManifestURL, {}, {}});
  if (!answer.ok()) return Error{answer.error()};
  if (answer->status != 200) return Error{"manifest HTTP " + std::to_string(answer->status)};
  if (!answer->bodyError.empty()) return Error{answer->bodyError};
  auto manifest = decodeReleaseManifest(answer->body);
  if (!manifest.ok()) return Error{manifest.error()};

  // The download members come from this platform's entry whether or not it is newer,
  // so the page can show what it would fetch.
  const auto entry = manifest->Platforms.find(std::string(kPlatformKey));
  const bool hasEntry = entry != manifest->Platforms.end();
  const PlatformAsset asset = hasEntry ? entry->second : PlatformAsset{};
  return nlohmann::json{
      {"ok", true},
      {"currentVersion", kEngineVersion},
      {"latestVersion", manifest->Version},
      {"updateAvailable", hasEntry && compareSemver(manifest->Version, kEngineVersion) == 1},
      {"releaseNotes", manifest->ReleaseNotesTh},
      {"platform", kPlatformKey},
      {"downloadUrl", asset.URL},
      {"sha256", asset.SHA256},
      {"size", asset.Size},
  };
}

}  // namespace zn
