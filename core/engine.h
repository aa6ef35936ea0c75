#pragma once
// The one engine object: every piece of mutable state of the running engine.
// Fields marked "under mu" are read and written only while holding mu; a method
// whose name ends in Locked expects mu held. mu is never held across a network
// request, an FTP transfer, image work, a readiness wait or a dialog.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/http_client.h"
#include "cloud/pending_auth.h"
#include "core/result.h"
#include "core/saved_config.h"
#include "core/vault.h"
#include "core/wake_queue.h"
#include "pipeline/upload_job.h"

namespace zn {

class RouteTable;

// Intervals that tests shorten; production uses the defaults.
struct EngineIntervals {
  std::chrono::milliseconds uploadTick{2000};
};

class Engine {
 public:
  std::mutex mu;
  std::string dataDir;
  std::string stagingDir;
  std::string encCfgPath;
  std::string legacyCfgPath;
  std::string vaultKeyPath;
  std::string queuePath;
  std::string seenPath;
  std::string galleryOrigin;
  std::string qrOrigin;
  std::string updateManifestURL;
  std::string csrfToken;
  int64_t localPort = 0;                 // under mu
  bool headless = false;
  bool useKeychain = true;
  VaultKey vaultKey{};
  SavedConfig cfg;                       // under mu
  PendingAuthSession pendingAuth;        // under mu
  std::vector<UploadJob> queue;          // under mu
  std::set<std::string> inFlight;        // under mu
  std::vector<RecentPhoto> recent;       // under mu, newest first
  int64_t uploadedTotal = 0;             // under mu
  int64_t failedCount = 0;               // under mu
  std::string lastErrorCode;             // under mu
  std::string lastErrorMsg;              // under mu
  std::map<std::string, int64_t> seenFiles;  // under mu
  int64_t lastClientPing = 0;            // under mu
  bool clientSeen = false;               // under mu
  int64_t ftpPort = 0;
  HttpClient httpClient;
  WakeQueue wakeCh{8};
  EngineIntervals intervals;

  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Settings store.
  void loadConfig();
  void saveConfigLocked();

  // The local API's route table, each guarded route behind the request guard.
  RouteTable Handler();
};

// Builds the engine for a data directory. Fails when the staging folder cannot
// be created or the secure random source fails.
Result<std::unique_ptr<Engine>> NewEngine(const std::string& dataDir, const std::string& galleryOrigin,
                                          const std::string& qrOrigin, const std::string& updateManifestURL,
                                          int64_t ftpPort, bool headless);

}  // namespace zn
