#ifdef _WIN32

#include <windows.h>

#include "desktop/child_process.h"
#include "desktop/handover.h"
#include "desktop/windows_api.h"

namespace zn {

std::string installTargetPath() {
  const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
  return windowsInstallTarget(local ? win::narrow(local) : std::string());
}

Status startInstallerHandover(const std::string& installerPath, const std::string& installTarget) {
  // After /C, cmd takes the rest of its command line literally, so the text goes in as is.
  auto cmd = ChildProcess::start(
      {"cmd", {}, true, "/C " + windowsHandoverCommand(installerPath, installTarget)});
  if (!cmd.ok()) return Error{cmd.error()};
  return {};
}

}  // namespace zn

#endif  // _WIN32
