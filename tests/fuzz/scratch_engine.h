#pragma once
// An engine on a data directory of its own, for targets that drive a whole session
// through it. Nothing listens at its cloud origin and no background task runs.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/engine.h"

namespace zn::fuzz {

class ScratchEngine {
 public:
  ScratchEngine() {
    std::string dir = (std::filesystem::temp_directory_path() / "zn-fuzz-XXXXXX").string();
    if (!::mkdtemp(dir.data())) __builtin_trap();
    dir_ = dir;
    auto made = NewEngine(dir_, "http://127.0.0.1:9", "http://127.0.0.1:9", "", 0, true);
    if (!made.ok()) __builtin_trap();
    engine_ = std::move(*made);
  }
  ~ScratchEngine() {
    engine_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ScratchEngine(const ScratchEngine&) = delete;
  ScratchEngine& operator=(const ScratchEngine&) = delete;

  Engine* operator->() { return engine_.get(); }
  Engine& operator*() { return *engine_; }

  // Drops every queued job with its staged file, so that millions of inputs neither
  // fill the disk nor make each queue rewrite slower than the last.
  void forgetQueue() {
    std::lock_guard<std::mutex> lock(engine_->mu);
    if (engine_->queue.empty()) return;
    std::error_code ec;
    for (const UploadJob& job : engine_->queue) std::filesystem::remove(job.StagedPath, ec);
    engine_->queue.clear();
    (void)engine_->saveQueueLocked();
  }

 private:
  std::string dir_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace zn::fuzz
