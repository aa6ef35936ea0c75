#ifdef _WIN32

#include <windows.h>

#include "desktop/child_process.h"
#include "desktop/handover.h"

namespace zn {
namespace {

std::string narrow(const std::wstring& s) {
  if (s.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::string installTargetPath() {
  const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
  return windowsInstallTarget(local ? narrow(local) : std::string());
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
