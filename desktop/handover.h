#pragma once
// Handing a verified installer to the operating system: a hidden command interpreter
// pauses about a second (the engine ends meanwhile, so its files can be replaced), runs
// the installer silently with "/S" and starts the installed program anew.
#include <string>

#include "core/result.h"

namespace zn {

// Where the installer puts the program for this user. Windows: Programs, Zentalo,
// Zentalo.exe under LOCALAPPDATA. Linux: $XDG_DATA_HOME/Zentalo/zentalo-engine, with
// XDG_DATA_HOME ~/.local/share when unset.
std::string installTargetPath();

// Starts the interpreter on the three steps and returns without waiting for it; an
// error means it could not be started.
Status startInstallerHandover(const std::string& installerPath, const std::string& installTarget);

// The Windows command text for cmd, the two paths in double quotes as they are.
std::string windowsHandoverCommand(const std::string& installerPath, const std::string& installTarget);
// LOCALAPPDATA joined with Programs\Zentalo\Zentalo.exe; relative when it is empty.
std::string windowsInstallTarget(const std::string& localAppData);
// The Linux script for /bin/sh: the installer is $1 and the install target $2, so a path
// is never read as shell text, whatever quotes, spaces or $ it holds.
inline constexpr const char* kLinuxHandoverScript = "sleep 1; \"$1\" /S; exec \"$2\"";

}  // namespace zn
