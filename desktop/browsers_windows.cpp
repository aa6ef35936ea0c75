/*
 * On Windows, the candidates are the shared path list filled from the process environment. A
 * candidate counts as installed when its file attributes can be read and show no directory.
 */
#ifdef _WIN32

#include <windows.h>

#include <cstdlib>

#include "desktop/browsers.h"
#include "desktop/windows_api.h"

namespace zn {
namespace {

std::string environmentValue(const char* name) {
  const wchar_t* value = ::_wgetenv(win::widen(name).c_str());
  return value ? win::narrow(value) : std::string();
}

}  // namespace

std::vector<std::string> appWindowBrowsers() { return windowsAppWindowBrowsers(environmentValue); }

bool browserInstalled(const std::string& candidate) {
  const DWORD attributes = ::GetFileAttributesW(win::widen(candidate).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace zn

#endif  // _WIN32
