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

#include <nlohmann/json_fwd.hpp>

#include "cloud/http_client.h"
#include "core/background_tasks.h"
#include "cloud/pending_auth.h"
#include "core/result.h"
#include "core/saved_config.h"
#include "core/vault.h"
#include "core/wake_queue.h"
#include "pipeline/upload_job.h"

namespace zn {

class FtpConnection;
class FtpReceiver;
class ImageProcessor;
class RouteTable;
struct UpdateDownload;

// Intervals that tests shorten; production uses the defaults.
struct EngineIntervals {
  std::chrono::milliseconds uploadTick{2000};
  // Camera FTP receiver: how long a camera has to open the data connection after
  // STOR, the pause before a wrong password is answered, and the per-address
  // failed-login window and the block that follows it.
  std::chrono::milliseconds ftpDataWait{15000};
  std::chrono::milliseconds ftpFailedLoginDelay{1000};
  std::chrono::milliseconds ftpFailedLoginWindow{10 * 60 * 1000};
  std::chrono::milliseconds ftpLoginBlock{10 * 60 * 1000};
  // Folder watcher: how often the watched folder is scanned, and how long a file
  // must keep its size and time before it counts as written.
  std::chrono::milliseconds watchTick{500};
  std::chrono::milliseconds fileSettle{140};
  // Lifetime watchdogs (desktop/watchdogs.cpp): the idle watchdog's tick and how old
  // the page's last poll may grow; how long an app-window browser must have run for
  // its end to mean the window was closed; how often the parent process is checked.
  std::chrono::milliseconds idleTick{5000};
  std::chrono::milliseconds idleLimit{25000};
  std::chrono::milliseconds windowThreshold{4000};
  std::chrono::milliseconds parentCheck{1500};
  // Update hand-over: how long the engine lives on after it, so the route can answer.
  std::chrono::milliseconds updateExitDelay{400};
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
  // Camera FTP receiver: the control listener with its connection tasks; set once
  // by StartLocalFTP, empty when no port could be bound.
  std::shared_ptr<FtpReceiver> ftpListener;
  HttpClient httpClient;
  WakeQueue wakeCh{8};
  EngineIntervals intervals;
  // Declared last so the tasks stop before the fields they use are destroyed.
  BackgroundTasks tasks;

  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Settings store.
  void loadConfig();
  void saveConfigLocked();

  // The local API's route table, each guarded route behind the request guard.
  RouteTable Handler();

  // Device pairing (cloud/pairing.cpp): one poll of the cloud for a pair key. An
  // approval stores the bridge key; while the pending pairing is approved, polls
  // for its key are answered from memory. An error is a transport failure.
  Result<nlohmann::json> pollPairOnce(const std::string& pairKey, const std::string& deviceSecret);

  // Camera FTP receiver (sources/ftp_*). StartLocalFTP binds 0.0.0.0:ftpPort, or
  // any free port when that fails (or ftpPort is 0), stores the bound port in
  // ftpPort and starts accepting; on failure the engine runs without a receiver.
  // handleFTPConn runs one camera's control connection to its end in the calling task.
  Status StartLocalFTP();
  void handleFTPConn(FtpConnection& conn);

  // Photo intake and offline queue. EnqueueBytes is called without mu held; it
  // fails only when the staged file cannot be written, and then changes nothing.
  Status EnqueueBytes(const std::string& product, const std::string& albumId, const std::string& fileName,
                      bool resize2K, bool applyFrame, std::string_view data);
  // The same for a photo already spooled to a file of the staging folder: it becomes
  // the staged file by a rename, so a large upload is never held in memory. On
  // failure the spooled file is removed too.
  Status EnqueueFile(const std::string& product, const std::string& albumId, const std::string& fileName,
                     bool resize2K, bool applyFrame, const std::string& spoolPath);
  // Records a job whose staged file is already durable; on failure removes that file.
  Status recordStagedJob(UploadJob job);
  void addRecentLocked(const std::string& fileName, const std::string& status);
  // Rewrites the queue file whole; on failure the previous file stays as it was.
  Status saveQueueLocked();
  void loadQueue();
  void triggerWorker();

  // Upload worker: three tasks that empty the queue into the cloud.
  void StartUploadLoop();
  struct UploadResult {
    long status = 0;      // 0 when no answer came
    std::string error;    // empty on success
  };
  // One attempt at one job; processor holds the image buffers its task reuses.
  UploadResult uploadSingle(const UploadJob& job, ImageProcessor& processor);

  // Folder watcher (sources/folder_watcher.cpp, sources/seen_files.cpp). The task
  // scans cfg.WatchFolder for cfg.WatchAlbumID and remembers each queued photo in
  // seenFiles, saved to seen_files.json. loadSeenFiles runs once, in NewEngine after
  // loadQueue. saveSeenFilesLocked rewrites the file whole. pruneSeenFiles, called
  // without mu since it looks at the files, forgets the entries whose file is gone
  // or changed once there are more than 5,000.
  void StartFolderWatcherLoop();
  void loadSeenFiles();
  Status saveSeenFilesLocked();
  void pruneSeenFiles();

  // Lifetime and self-update (desktop/watchdogs.cpp, update/). startIdleUIWatchdog
  // starts the idle watchdog and returns at once. CheckForUpdate reads the manifest
  // anew and builds the page's answer. DownloadAndVerifyUpdate fetches an installer
  // from a trusted source into the updates folder and keeps it only when its SHA-256
  // matches. Neither holds mu.
  void startIdleUIWatchdog();
  Result<nlohmann::json> CheckForUpdate();
  UpdateDownload DownloadAndVerifyUpdate(const std::string& url, const std::string& expectedSha256);
};

// Builds the engine for a data directory. Fails when the staging folder cannot
// be created or the secure random source fails.
Result<std::unique_ptr<Engine>> NewEngine(const std::string& dataDir, const std::string& galleryOrigin,
                                          const std::string& qrOrigin, const std::string& updateManifestURL,
                                          int64_t ftpPort, bool headless);

}  // namespace zn
