#ifdef _WIN32

#include <windows.h>

#include <cstdlib>

#include "desktop/browsers.h"

namespace zn {
namespace {

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& s) {
  if (s.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string environmentValue(const char* name) {
  const wchar_t* value = ::_wgetenv(widen(name).c_str());
  return value ? narrow(value) : std::string();
}

}  // namespace

std::vector<std::string> appWindowBrowsers() { return windowsAppWindowBrowsers(environmentValue); }

bool browserInstalled(const std::string& candidate) {
  const DWORD attributes = ::GetFileAttributesW(widen(candidate).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace zn

#endif  // _WIN32
