#include <cstdio>
#include <sys/stat.h>

#include "core/clock.h"
#include "core/engine.h"
#include "core/file_io.h"

namespace zn {
namespace {

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A sealed file that no longer opens may still hold the studio's sign-in under a
// key file that was lost or replaced; move it aside so the next save cannot destroy it.
void keepUnreadableAside(const std::string& encPath) {
  std::string aside = encPath + ".unreadable";
  if (fileExists(aside)) aside += "." + std::to_string(nowUnixMillis());
  std::rename(encPath.c_str(), aside.c_str());
}

Status storeConfig(const SavedConfig& cfg, const VaultKey& key, const std::string& encPath) {
  auto sealed = encryptAESGCM(key, encodeSettingsJson(cfg));
  if (!sealed.ok()) return Error{sealed.error()};
  return writeFileAtomic(encPath, *sealed);
}

}  // namespace

void Engine::loadConfig() {
  if (auto sealed = readWholeFile(encCfgPath); sealed.ok()) {
    if (sealed->size() > 12) {
      if (auto plain = decryptAESGCM(vaultKey, *sealed); plain.ok()) {
        (void)decodeSettingsJson(*plain, cfg);
        return;
      }
    }
    keepUnreadableAside(encCfgPath);
  }
  auto legacy = readWholeFile(legacyCfgPath);
  if (!legacy.ok()) return;
  if (!decodeSettingsJson(*legacy, cfg)) return;
  // The plain file goes only once its settings are safely in the sealed one.
  if (storeConfig(cfg, vaultKey, encCfgPath).ok()) std::remove(legacyCfgPath.c_str());
}

void Engine::saveConfigLocked() {
  // On failure the previous file stays whole and the in-memory settings stay in force.
  (void)storeConfig(cfg, vaultKey, encCfgPath);
}

}  // namespace zn
