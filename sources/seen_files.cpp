// The watcher's record of queued photos and how it is kept small.
#include "sources/seen_files.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "core/engine.h"
#include "core/file_io.h"
#include "core/freed_memory.h"
#include "core/json_members.h"

namespace zn {

std::optional<int64_t> currentChangeStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return changeStamp(static_cast<int64_t>(st.st_size), mtime);
}

std::string encodeSeenFiles(const SeenFiles& seen) {
  nlohmann::json obj = nlohmann::json::object();
  for (const auto& [path, stamp] : seen) obj[path] = stamp;
  return dumpCompact(obj);
}

std::optional<SeenFiles> decodeSeenFiles(std::string_view text) {
  const nlohmann::json value = decodeFirstJsonValue(text);
  if (!value.is_object()) return std::nullopt;
  SeenFiles seen;
  for (const auto& [path, stamp] : value.items()) {
    if (stamp.is_number_integer()) seen[path] = stamp.get<int64_t>();
  }
  return seen;
}

void Engine::loadSeenFiles() {
  auto text = readWholeFile(seenPath);
  if (!text.ok()) return;
  if (auto seen = decodeSeenFiles(*text)) seenFiles = std::move(*seen);
  releaseFreedMemory();
}

Status Engine::saveSeenFilesLocked() { return writeFileAtomic(seenPath, encodeSeenFiles(seenFiles)); }

// Only entries whose file is gone or has changed are forgotten: an entry for a photo
// that is still there unchanged is what keeps it from being uploaded again, however
// many photos the watched folder holds. The files are looked at without mu.
void Engine::pruneSeenFiles() {
  SeenFiles snapshot;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (seenFiles.size() <= kSeenFilesLimit) return;
    snapshot = seenFiles;
  }
  std::vector<std::string> stale;
  for (const auto& [path, stamp] : snapshot) {
    if (currentChangeStamp(path) != stamp) stale.push_back(path);
  }
  if (stale.empty()) return;
  std::lock_guard<std::mutex> lock(mu);
  for (const std::string& path : stale) {
    // Stored again meanwhile with a fresh stamp: that entry is current, keep it.
    if (auto it = seenFiles.find(path); it != seenFiles.end() && it->second == snapshot[path]) seenFiles.erase(it);
  }
  (void)saveSeenFilesLocked();
}

}  // namespace zn
