// Every photo enters through EnqueueBytes, whatever its source.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "core/clock.h"
#include "core/engine.h"
#include "core/file_io.h"
#include "core/random_hex.h"
#include "pipeline/queue_file.h"

namespace zn {
namespace {

constexpr size_t kRecentLimit = 18;

// Staged files that no job names were written by an intake that never got to
// record its job (a crash in between); that photo was never acknowledged, so
// its source sends it again and the leftover only takes disk space.
void removeUnqueuedStagedFiles(const std::string& stagingDir, const std::vector<UploadJob>& queue) {
  std::set<std::string> queued;
  for (const auto& j : queue) queued.insert(j.StagedPath);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(stagingDir.c_str()), ::closedir);
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.rfind("zn_", 0) != 0) continue;
    const std::string path = joinPath(stagingDir, name);
    if (!queued.count(path)) ::unlink(path.c_str());
  }
}

}  // namespace

Status Engine::EnqueueBytes(const std::string& product, const std::string& albumId, const std::string& fileName,
                            bool resize2K, bool applyFrame, std::string_view data) {
  const std::string suffix = randomHex(3);
  if (suffix.empty()) return Error{"secure random source failed"};
  UploadJob job;
  job.ID = "zn_" + std::to_string(nowUnixNanos()) + "_" + suffix;
  job.Product = product;
  job.AlbumID = albumId;
  job.FileName = fileName;
  job.StagedPath = joinPath(stagingDir, job.ID + stagedExtension(fileName));
  job.Resize2K = resize2K;
  job.ApplyFrame = applyFrame;

  // The photo is on disk before its job exists, so a job never names an empty file.
  if (Status s = writeFileDurable(job.StagedPath, data); !s.ok()) {
    ::unlink(job.StagedPath.c_str());
    return s;
  }
  Status saved;
  {
    std::lock_guard<std::mutex> lock(mu);
    job.QueuedAt = nowUnixMillis();
    queue.push_back(job);
    saved = saveQueueLocked();
    if (saved.ok()) {
      addRecentLocked(fileName, "queued");
    } else {
      // Not recorded on disk means not accepted: the source is told to send it again
      // rather than being told "queued" for a photo that a crash would lose.
      queue.pop_back();
    }
  }
  if (!saved.ok()) {
    ::unlink(job.StagedPath.c_str());
    return saved;
  }
  triggerWorker();
  return {};
}

void Engine::addRecentLocked(const std::string& fileName, const std::string& status) {
  const int64_t now = nowUnixMillis();
  for (RecentPhoto& r : recent) {
    if (r.FileName == fileName) {
      r.Status = status;
      r.When = now;
      return;
    }
  }
  recent.insert(recent.begin(), RecentPhoto{fileName, status, now});
  if (recent.size() > kRecentLimit) recent.resize(kRecentLimit);
}

Status Engine::saveQueueLocked() { return writeFileAtomic(queuePath, encodeQueueJson(queue)); }

void Engine::loadQueue() {
  auto text = readWholeFile(queuePath);
  if (text.ok()) {
    auto jobs = decodeQueueJson(*text);
    if (!jobs) {
      // Kept aside, with its staged photos, rather than overwritten by the next intake.
      std::rename(queuePath.c_str(), (queuePath + ".corrupt").c_str());
      return;
    }
    queue = std::move(*jobs);
  } else if (::access(queuePath.c_str(), F_OK) == 0) {
    return;  // there but unreadable: its staged photos may still be wanted
  }
  removeUnqueuedStagedFiles(stagingDir, queue);
}

void Engine::triggerWorker() { (void)wakeCh.tryPost(); }

}  // namespace zn
