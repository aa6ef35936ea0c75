// The folder watcher: one task that scans the watched folder on a ticker and queues
// every photo that is new or has changed since it was last queued.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/engine.h"
#include "sources/folder_walk.h"
#include "sources/photo_rules.h"
#include "sources/seen_files.h"

namespace zn {
namespace {

// The root and the folders one, two and three levels below it are scanned.
constexpr int kDeepestWatchedLevel = 3;

struct WatchSettings {
  std::string folder;
  std::string albumId;
  bool resize2K = false;
};

WatchSettings readWatchSettings(Engine& e) {
  std::lock_guard<std::mutex> lock(e.mu);
  return {e.cfg.WatchFolder, e.cfg.WatchAlbumID, e.cfg.WatchResize2K};
}

bool alreadyQueued(Engine& e, const std::string& path, int64_t stamp) {
  std::lock_guard<std::mutex> lock(e.mu);
  auto it = e.seenFiles.find(path);
  return it != e.seenFiles.end() && it->second == stamp;
}

// True when the photo was queued. It is marked as seen only once its intake has
// succeeded: a photo whose staging failed (a full disk) stays new and is tried again
// at the next scan instead of being remembered as done and lost.
bool queueWhenReady(Engine& e, const WatchSettings& s, const WalkEntry& entry, int64_t stamp) {
  FileReadiness file = isFileReady(entry.path, e.intervals.fileSettle);
  if (!file.ready) return false;
  if (!e.EnqueueBytes("qr", s.albumId, entry.name, s.resize2K, true, file.content).ok()) return false;
  std::lock_guard<std::mutex> lock(e.mu);
  e.seenFiles[entry.path] = stamp;
  (void)e.saveSeenFilesLocked();
  return true;
}

// True when anything was queued.
bool scanWatchedFolder(Engine& e, const WatchSettings& s, const std::stop_token& stop) {
  bool queued = false;
  walkFolder(cleanFolderPath(s.folder), [&](const WalkEntry& entry) {
    if (stop.stop_requested()) return WalkStep::Stop;
    if (entry.isDir) {
      const bool skip = isIgnoredWatchDir(entry.name) || entry.level >= kDeepestWatchedLevel;
      return skip ? WalkStep::Skip : WalkStep::Continue;
    }
    if (!isSupportedPhoto(entry.name)) return WalkStep::Continue;
    const int64_t stamp = changeStamp(entry.size, entry.mtimeMillis);
    if (!alreadyQueued(e, entry.path, stamp)) queued |= queueWhenReady(e, s, entry, stamp);
    return WalkStep::Continue;
  });
  return queued;
}

void runFolderWatcher(Engine& e, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any tickWait;
  const auto tick = std::max(e.intervals.watchTick, std::chrono::milliseconds(1));
  auto next = std::chrono::steady_clock::now() + tick;
  while (true) {
    {
      std::unique_lock<std::mutex> lock(m);
      tickWait.wait_until(lock, stop, next, [] { return false; });
    }
    if (stop.stop_requested()) return;
    // Settings are read once per scan: a change applies from the next one.
    const WatchSettings s = readWatchSettings(e);
    if (!s.folder.empty() && !s.albumId.empty() && scanWatchedFolder(e, s, stop)) e.pruneSeenFiles();
    // Ticks that fell during the scan are dropped; the next scan waits for the next tick.
    const auto now = std::chrono::steady_clock::now();
    while (next <= now) next += tick;
  }
}

}  // namespace

void Engine::StartFolderWatcherLoop() {
  tasks.start([this](std::stop_token stop) { runFolderWatcher(*this, stop); });
}

}  // namespace zn
