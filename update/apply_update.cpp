/*
 * Starts an installer hand-over and, only when it started, ends the engine after updateExitDelay
 * on a background task, so the route can still send its answer.
 */
#include "update/apply_update.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "core/engine.h"
#include "desktop/handover.h"

namespace zn {

UpdateHandover defaultUpdateHandover() {
  return {
      [](const std::string& installerPath) { return startInstallerHandover(installerPath, installTargetPath()); },
      [] { std::_Exit(0); },
  };
}

Status applyVerifiedUpdateOS(Engine& engine, const std::string& installerPath, const UpdateHandover& handover) {
  if (Status s = handover.start(installerPath); !s.ok()) return s;
  engine.tasks.start([delay = engine.intervals.updateExitDelay, end = handover.end](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> lock(m);
    // The predicate is always false, so wait_for returns when the delay passes or a stop is
    // requested; end() runs only in the first case.
    if (!cv.wait_for(lock, stop, delay, [] { return false; }) && !stop.stop_requested()) end();
  });
  return {};
}

}  // namespace zn
