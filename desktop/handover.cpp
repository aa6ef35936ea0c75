// The parts of the hand-over that are plain text, the same on every system.
#include "desktop/handover.h"

#include "desktop/browsers.h"

namespace zn {

std::string windowsHandoverCommand(const std::string& installerPath, const std::string& installTarget) {
  // "ping -n 2" is cmd's way to pause about a second.
  return "ping 127.0.0.1 -n 2 >nul & \"" + installerPath + "\" /S & start \"\" \"" + installTarget + "\"";
}

std::string windowsInstallTarget(const std::string& localAppData) {
  return joinWindowsPath({localAppData, "Programs", "Zentalo", "Zentalo.exe"});
}

}  // namespace zn
