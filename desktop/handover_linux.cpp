#ifndef _WIN32

#include <cstdlib>

#include "core/file_io.h"
#include "desktop/child_process.h"
#include "desktop/handover.h"

namespace zn {

std::string installTargetPath() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  std::string base;
  // The XDG rules ignore a relative value.
  if (dataHome && dataHome[0] == '/') {
    base = dataHome;
  } else {
    const char* home = std::getenv("HOME");
    base = joinPath(home ? home : "", ".local/share");
  }
  return joinPath(joinPath(base, "Zentalo"), "zentalo-engine");
}

Status startInstallerHandover(const std::string& installerPath, const std::string& installTarget) {
  // A session of its own: the interpreter outlives the engine, and a terminal closing
  // or a Ctrl-C meant for the engine must not stop an installer halfway.
  auto shell = ChildProcess::start(
      {"/bin/sh", {"-c", kLinuxHandoverScript, "zentalo-update", installerPath, installTarget}, true, std::nullopt});
  if (!shell.ok()) return Error{shell.error()};
  return {};
}

}  // namespace zn

#endif  // _WIN32
