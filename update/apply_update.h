#pragma once
// After the hand-over the engine must be gone before the installer replaces its files.
#include <functional>
#include <string>

#include "core/result.h"

namespace zn {

class Engine;

struct UpdateHandover {
  // Starts the operating system's side; by default the installer runs and the program
  // is started again at installTargetPath().
  std::function<Status(const std::string& installerPath)> start;
  // Ends the engine once the route has had time to answer; by default the process ends.
  std::function<void()> end;
};
UpdateHandover defaultUpdateHandover();

// Starts the hand-over of a verified installer and, when it started, a task that ends
// the engine updateExitDelay later. A failure to start leaves the engine running.
Status applyVerifiedUpdateOS(Engine& engine, const std::string& installerPath,
                             const UpdateHandover& handover = defaultUpdateHandover());

}  // namespace zn
