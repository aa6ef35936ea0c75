// The folder watcher: one task that scans the watched folder on a ticker and queues
// every photo that is new or has changed since it was last queued. A tick scans only
// when the tree may have changed, the settings changed, or the last scan left a photo
// to try again; an untouched tree of thousands of photos costs nothing at rest.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/engine.h"
#include "core/freed_memory.h"
#include "sources/folder_changes.h"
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
  bool operator==(const WatchSettings&) const = default;
};

struct ScanResult {
  bool queued = false;  // a photo was queued
  bool retry = false;   // a photo was not ready or its intake failed: look again next tick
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

ScanResult scanWatchedFolder(Engine& e, const WatchSettings& s, FolderChanges& changes, const std::stop_token& stop) {
  ScanResult result;
  const std::string root = cleanFolderPath(s.folder);
  changes.beginScan(root);
  changes.watchFolder(root);
  const bool whole = walkFolder(root, [&](const WalkEntry& entry) {
    if (stop.stop_requested()) return WalkStep::Stop;
    if (entry.isDir) {
      const bool skip = isIgnoredWatchDir(entry.name) || entry.level >= kDeepestWatchedLevel;
      if (!skip) changes.watchFolder(entry.path);
      return skip ? WalkStep::Skip : WalkStep::Continue;
    }
    if (!isSupportedPhoto(entry.name)) return WalkStep::Continue;
    if (entry.viaLink) changes.distrust();
    const int64_t stamp = changeStamp(entry.size, entry.mtimeMillis);
    if (alreadyQueued(e, entry.path, stamp)) return WalkStep::Continue;
    const bool queued = queueWhenReady(e, s, entry, stamp);
    result.queued |= queued;
    result.retry |= !queued;
    return WalkStep::Continue;
  });
  result.retry |= !whole;
  return result;
}

void runFolderWatcher(Engine& e, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any tickWait;
  const auto tick = std::max(e.intervals.watchTick, std::chrono::milliseconds(1));
  auto next = std::chrono::steady_clock::now() + tick;
  FolderChanges changes;
  std::optional<WatchSettings> lastScanned;  // none: the next tick must scan
  bool retry = false;
  while (true) {
    {
      std::unique_lock<std::mutex> lock(m);
      tickWait.wait_until(lock, stop, next, [] { return false; });
    }
    if (stop.stop_requested()) return;
    // Settings are read once per scan: a change applies from the next one.
    const WatchSettings s = readWatchSettings(e);
    if (s.folder.empty() || s.albumId.empty()) {
      lastScanned.reset();
    } else if (changes.mayHaveChanged() || retry || s != lastScanned) {
      const ScanResult scan = scanWatchedFolder(e, s, changes, stop);
      lastScanned = s;
      retry = scan.retry;
      if (scan.queued) e.pruneSeenFiles();
      // Only a watcher that will now rest hands the scan's memory back; one that scans
      // every tick would have to fault it all in again half a second later.
      if (!retry && changes.trusted()) releaseFreedMemory();
    }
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
