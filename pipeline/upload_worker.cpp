// Three upload tasks empty the offline queue into the cloud, one job each at a time.
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "cloud/cloud_request.h"
#include "core/engine.h"
#include "core/file_io.h"
#include "pipeline/image_processing.h"

namespace zn {
namespace {

constexpr int kUploadTasks = 3;

bool isRejection(long status) { return status == 400 || status == 413 || status == 415; }

void setLastErrorForStatusLocked(Engine& e, long status) {
  if (status == 401 || status == 403) {
    e.lastErrorCode = "AUTH_EXPIRED";
    e.lastErrorMsg = "Session expired, please sign in again";
  } else if (status == 0 || status >= 500) {
    e.lastErrorCode = "OFFLINE";
    e.lastErrorMsg = "Waiting for internet connection";
  }
}

std::vector<UploadJob>::iterator findJobLocked(Engine& e, const std::string& id) {
  return std::find_if(e.queue.begin(), e.queue.end(), [&](const UploadJob& j) { return j.ID == id; });
}

// The first job no other task is working on, marked as taken.
std::optional<UploadJob> takeNextJob(Engine& e) {
  std::lock_guard<std::mutex> lock(e.mu);
  for (const UploadJob& j : e.queue) {
    if (e.inFlight.count(j.ID)) continue;
    e.inFlight.insert(j.ID);
    return j;
  }
  return std::nullopt;
}

// The job leaves the queue file before its staged file goes: a crash in between leaves
// a staged file without a job, which the next start sweeps away, rather than a job
// without its photo.
void settleSuccess(Engine& e, const UploadJob& job) {
  {
    std::lock_guard<std::mutex> lock(e.mu);
    e.inFlight.erase(job.ID);
    if (auto it = findJobLocked(e, job.ID); it != e.queue.end()) e.queue.erase(it);
    ++e.uploadedTotal;
    e.lastErrorCode.clear();
    e.lastErrorMsg.clear();
    e.addRecentLocked(job.FileName, "done");
    (void)e.saveQueueLocked();
  }
  ::unlink(job.StagedPath.c_str());
}

void settleFailure(Engine& e, const UploadJob& job, long status) {
  std::lock_guard<std::mutex> lock(e.mu);
  e.inFlight.erase(job.ID);
  setLastErrorForStatusLocked(e, status);
  if (auto it = findJobLocked(e, job.ID); it != e.queue.end()) {
    ++it->Attempts;
    // The cloud refuses the photo itself (malformed, too large, wrong type): a second
    // such answer means sending it again cannot help.
    if (isRejection(status) && it->Attempts >= 2) {
      ::unlink(it->StagedPath.c_str());
      e.queue.erase(it);
      ++e.failedCount;
    }
  }
  (void)e.saveQueueLocked();
}

void runUploadTask(Engine& e, std::stop_token stop) {
  ImageProcessor processor;
  while (!stop.stop_requested()) {
    (void)e.wakeCh.waitFor(e.intervals.uploadTick, stop);
    // Drain while uploads succeed; after a failure wait for the next tick or wake.
    while (!stop.stop_requested()) {
      std::optional<UploadJob> job = takeNextJob(e);
      if (!job) break;
      Engine::UploadResult result = e.uploadSingle(*job, processor);
      if (result.error.empty()) {
        settleSuccess(e, *job);
        continue;
      }
      settleFailure(e, *job, result.status);
      break;
    }
  }
}

}  // namespace

void Engine::StartUploadLoop() {
  for (int i = 0; i < kUploadTasks; ++i) {
    tasks.start([this](std::stop_token stop) { runUploadTask(*this, stop); });
  }
}

Engine::UploadResult Engine::uploadSingle(const UploadJob& job, ImageProcessor& processor) {
  std::string bridgeKey, cookie, framePath;
  {
    std::lock_guard<std::mutex> lock(mu);
    bridgeKey = cfg.BridgeKey;
    cookie = cfg.SessionCookie;
    if (job.ApplyFrame) framePath = cfg.FramePngPath;
  }
  const std::string& origin = job.Product == "gallery" ? galleryOrigin : qrOrigin;

  auto staged = readWholeFile(job.StagedPath);
  // A staged photo that is gone cannot be sent by anyone; its job is settled.
  if (!staged.ok()) return {200, ""};
  ProcessedImage image = processor.process(std::move(*staged), job.Resize2K, framePath);

  HttpRequest request;
  request.method = "PUT";
  request.url = origin + "/api/live-stream?action=photosync-upload&albumId=" + queryEscape(job.AlbumID) +
                "&filename=" + queryEscape(job.FileName);
  request.body = image.bytes;
  request.headers.push_back({"Content-Type", image.contentType});
  request.headers.push_back({"X-Album-Id", job.AlbumID});
  if (!bridgeKey.empty()) {
    request.headers.push_back({"Authorization", "Bearer " + bridgeKey});
    request.headers.push_back({"X-Bridge-Key", bridgeKey});
  }
  if (!cookie.empty()) request.headers.push_back({"Cookie", cookie});
  for (const auto& h : request.headers) {
    if (!isSendableHeaderValue(h.value)) return {0, "upload: invalid value for header " + h.name};
  }

  auto answer = httpClient.send(request);
  if (!answer.ok()) return {0, answer.error()};
  if (answer->status >= 200 && answer->status <= 299) return {answer->status, ""};
  return {answer->status, "upload HTTP " + std::to_string(answer->status)};
}

}  // namespace zn
