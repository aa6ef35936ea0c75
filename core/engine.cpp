/*
 * Builds a ready engine for a data directory. It creates the staging folder, deletes leftover
 * temporary files, loads or creates the vault key, fills in paths and origins and draws the
 * session token. It then loads settings, queue and seen files in that order. A failure to create
 * the folder, load the key or draw random bytes returns an error instead of an engine.
 */
#include "core/engine.h"

#include "core/file_io.h"
#include "core/random_hex.h"

namespace zn {
namespace {

std::string trimTrailingSlashes(std::string origin) {
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

void normaliseLangAndTheme(SavedConfig& cfg) {
  if (cfg.Lang != "en" && cfg.Lang != "th") cfg.Lang = "th";
  if (cfg.Theme != "dark" && cfg.Theme != "light") cfg.Theme = "light";
}

}  // namespace

Result<std::unique_ptr<Engine>> NewEngine(const std::string& dataDir, const std::string& galleryOrigin,
                                          const std::string& qrOrigin, const std::string& updateManifestURL,
                                          int64_t ftpPort, bool headless) {
  const std::string stagingDir = joinPath(dataDir, "staging");
  if (Status s = makeDirs(stagingDir); !s.ok()) return Error{s.error()};
  // Runs before any file is read, so no half-written ".tmp" file from a crash lingers beside the
  // real one.
  removeInterruptedWrites(dataDir);

  auto key = loadOrInitVaultKey(joinPath(dataDir, ".vault_master_key"), !headless);
  if (!key.ok()) return Error{key.error()};

  auto e = std::make_unique<Engine>();
  e->dataDir = dataDir;
  e->stagingDir = stagingDir;
  e->encCfgPath = joinPath(dataDir, "credentials.enc");
  e->legacyCfgPath = joinPath(dataDir, "credentials.json");
  e->vaultKeyPath = joinPath(dataDir, ".vault_master_key");
  e->queuePath = joinPath(dataDir, "offline_queue.json");
  e->seenPath = joinPath(dataDir, "seen_files.json");
  e->galleryOrigin = trimTrailingSlashes(galleryOrigin);
  e->qrOrigin = trimTrailingSlashes(qrOrigin);
  e->updateManifestURL = updateManifestURL;
  // A guessable session token would open the local API to every page in the browser.
  e->csrfToken = randomHex(32);
  if (e->csrfToken.empty()) return Error{"secure random source failed"};
  e->headless = headless;
  e->useKeychain = !headless;
  e->vaultKey = *key;
  e->ftpPort = ftpPort;

  // Not shared yet, so no lock is taken.
  e->loadConfig();
  // A first run, or settings without a password, gets "zn" plus a random suffix, which is saved
  // immediately.
  if (e->cfg.FtpPass.empty()) {
    const std::string suffix = randomHex(2);
    if (suffix.empty()) return Error{"secure random source failed"};
    e->cfg.FtpPass = "zn" + suffix;
    e->saveConfigLocked();
  }
  // This runs after that save, so the file may still hold an unknown language or theme; only the
  // in-memory settings are corrected here.
  normaliseLangAndTheme(e->cfg);
  e->loadQueue();
  e->loadSeenFiles();
  return e;
}

}  // namespace zn
