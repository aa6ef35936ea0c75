#include "desktop/watchdogs.h"

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stop_token>

#include "core/clock.h"
#include "core/engine.h"
#include "desktop/app_window.h"
#include "desktop/process_ids.h"

namespace zn {
namespace {

// False when stop was requested before the time was up.
bool sleepFor(std::chrono::milliseconds d, const std::stop_token& stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(m);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

struct IdleView {
  int64_t lastClientPing = 0;
  bool clientSeen = false;
  size_t queued = 0;
  bool watching = false;
};

IdleView readIdleView(Engine& e) {
  std::lock_guard<std::mutex> lock(e.mu);
  return {e.lastClientPing, e.clientSeen, e.queue.size(), !e.cfg.WatchFolder.empty()};
}

// A page that never loaded never set clientSeen: only the window or the parent can end
// such an engine. Queued uploads and a watched folder keep it alive without a page.
bool pageGoneIdle(const IdleView& v, std::chrono::milliseconds limit) {
  if (!v.clientSeen || v.queued > 0 || v.watching) return false;
  return nowUnixMillis() - v.lastClientPing > limit.count();
}

void runIdleWatchdog(Engine& e, const EndEngine& end, const std::stop_token& stop) {
  const auto tick = e.intervals.idleTick;
  const auto limit = e.intervals.idleLimit;
  // A repeating timer: the checks keep their cadence however long a check takes.
  auto next = std::chrono::steady_clock::now() + tick;
  std::mutex m;
  std::condition_variable_any cv;
  while (true) {
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait_until(lock, stop, next, [] { return false; });
    }
    if (stop.stop_requested()) return;
    next += tick;
    if (pageGoneIdle(readIdleView(e), limit)) return end();
  }
}

}  // namespace

void endEngineNow() { std::_Exit(0); }

void startIdleWatchdog(Engine& engine, EndEngine end) {
  engine.tasks.start([&engine, end = std::move(end)](std::stop_token stop) { runIdleWatchdog(engine, end, stop); });
}

void Engine::startIdleUIWatchdog() { startIdleWatchdog(*this); }

void startWindowWaiter(Engine& engine, ChildProcess browser, std::chrono::steady_clock::time_point startedAt,
                       EndEngine end) {
  // Tasks are copyable functions, so the process they wait for is shared with the task.
  auto process = std::make_shared<ChildProcess>(std::move(browser));
  engine.tasks.start([&engine, process, startedAt, end = std::move(end)](std::stop_token stop) {
    if (!process->wait(stop)) return;
    if (std::chrono::steady_clock::now() - startedAt >= engine.intervals.windowThreshold) return end();
    startIdleWatchdog(engine, end);
  });
}

void openAppWindowAndWatch(Engine& engine, const std::string& appURL, EndEngine end) {
  const auto startedAt = std::chrono::steady_clock::now();
  if (auto browser = launchWindowsAppWindow(appURL, engine.dataDir)) {
    startWindowWaiter(engine, std::move(*browser), startedAt, std::move(end));
  } else {
    startIdleWatchdog(engine, std::move(end));
  }
}

void watchParentProcess(Engine& engine, int64_t expectedParentPid, EndEngine end) {
  if (expectedParentPid <= 1) return;
  engine.tasks.start([&engine, expectedParentPid, end = std::move(end)](std::stop_token stop) {
    while (sleepFor(engine.intervals.parentCheck, stop)) {
      if (parentProcessId() != expectedParentPid) return end();
    }
  });
}

}  // namespace zn
