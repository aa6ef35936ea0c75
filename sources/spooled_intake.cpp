/*
 * Turns a photo already spooled to a temporary file into a queued upload job: it fsyncs the file,
 * renames it into the staging folder under the job's ID and fsyncs the folder, then appends the
 * job and saves the queue file under the engine's mutex. Any failure removes whichever file holds
 * the photo at that point, and the worker is woken only after the lock is released.
 */
#include "sources/spooled_intake.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/clock.h"
#include "core/engine.h"
#include "core/file_io.h"
#include "core/random_hex.h"
#include "pipeline/queue_file.h"

namespace zn {
namespace {

// The photo must be on the disk before its job exists, as for every other intake.
Status syncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return fileError("open", path, errno);
  const int rc = ::fsync(fd);
  // errno is read before close, which may overwrite it.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return fileError("sync", path, err);
  return {};
}

Status moveIntoStaging(const std::string& from, const std::string& to) {
  if (Status s = syncPath(from, O_RDONLY); !s.ok()) return s;
  if (std::rename(from.c_str(), to.c_str()) != 0) return fileError("rename", from, errno);
  (void)syncPath(parentDir(to), O_RDONLY | O_DIRECTORY);
  return {};
}

}  // namespace

Status enqueueSpooledPhoto(Engine& e, const std::string& product, const std::string& albumId,
                           const std::string& fileName, bool resize2K, bool applyFrame, const std::string& spoolPath) {
  const std::string suffix = randomHex(3);
  // An empty suffix means the random source failed; the spool file is removed so nothing is left
  // behind.
  if (suffix.empty()) {
    ::unlink(spoolPath.c_str());
    return Error{"secure random source failed"};
  }
  UploadJob job;
  job.ID = "zn_" + std::to_string(nowUnixNanos()) + "_" + suffix;
  job.Product = product;
  job.AlbumID = albumId;
  job.FileName = fileName;
  job.StagedPath = joinPath(e.stagingDir, job.ID + stagedExtension(fileName));
  job.Resize2K = resize2K;
  job.ApplyFrame = applyFrame;
  if (Status s = moveIntoStaging(spoolPath, job.StagedPath); !s.ok()) {
    ::unlink(spoolPath.c_str());
    return s;
  }
  Status saved;
  {
    std::lock_guard<std::mutex> lock(e.mu);
    // Set under the lock, at the moment the job joins the queue.
    job.QueuedAt = nowUnixMillis();
    e.queue.push_back(job);
    saved = e.saveQueueLocked();
    if (saved.ok()) {
      e.addRecentLocked(fileName, "queued");
    } else {
      // A job that is not in the queue file would be lost by a crash: not accepted.
      e.queue.pop_back();
    }
  }
  if (!saved.ok()) {
    ::unlink(job.StagedPath.c_str());
    return saved;
  }
  e.triggerWorker();
  return {};
}

}  // namespace zn
