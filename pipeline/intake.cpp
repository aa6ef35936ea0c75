// Every photo enters through EnqueueBytes or EnqueueFile, whatever its source.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "core/clock.h"
#include "core/engine.h"
#include "core/file_io.h"
#include "core/random_hex.h"
#include "core/unique_fd.h"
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

// A spooled photo must be on the disk before its job exists, as for every other intake.
Status syncPath(const std::string& path, int flags) {
  const Fd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (!fd.open()) return fileError("open", path, errno);
  if (::fsync(fd.get()) != 0) return fileError("sync", path, errno);
  return {};
}

Status moveIntoStaging(const std::string& from, const std::string& to) {
  if (Status s = syncPath(from, O_RDONLY); !s.ok()) return s;
  if (std::rename(from.c_str(), to.c_str()) != 0) return fileError("rename", from, errno);
  (void)syncPath(parentDir(to), O_RDONLY | O_DIRECTORY);
  return {};
}

Result<UploadJob> newUploadJob(const std::string& stagingDir, const std::string& product,
                               const std::string& albumId, const std::string& fileName, bool resize2K,
                               bool applyFrame) {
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
  return job;
}

}  // namespace

Status Engine::recordStagedJob(UploadJob job) {
  Status saved;
  {
    std::lock_guard<std::mutex> lock(mu);
    job.QueuedAt = nowUnixMillis();
    queue.push_back(job);
    saved = saveQueueLocked();
    if (saved.ok()) {
      addRecentLocked(job.FileName, "queued");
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

Status Engine::EnqueueBytes(const std::string& product, const std::string& albumId, const std::string& fileName,
                            bool resize2K, bool applyFrame, std::string_view data) {
  auto job = newUploadJob(stagingDir, product, albumId, fileName, resize2K, applyFrame);
  if (!job.ok()) return Error{job.error()};
  // The photo is on disk before its job exists, so a job never names an empty file.
  if (Status s = writeFileDurable(job->StagedPath, data); !s.ok()) {
    ::unlink(job->StagedPath.c_str());
    return s;
  }
  return recordStagedJob(std::move(*job));
}

Status Engine::EnqueueFile(const std::string& product, const std::string& albumId, const std::string& fileName,
                           bool resize2K, bool applyFrame, const std::string& spoolPath) {
  auto job = newUploadJob(stagingDir, product, albumId, fileName, resize2K, applyFrame);
  if (!job.ok()) {
    ::unlink(spoolPath.c_str());
    return Error{job.error()};
  }
  if (Status s = moveIntoStaging(spoolPath, job->StagedPath); !s.ok()) {
    ::unlink(spoolPath.c_str());
    return s;
  }
  return recordStagedJob(std::move(*job));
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
