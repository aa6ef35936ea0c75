// What is the same on every system: the Windows places, so they can be checked anywhere.
#include "desktop/browsers.h"

namespace zn {

// Separators where two parts meet are trimmed on both sides and replaced by one backslash, so
// "C:\Program Files\" and "Microsoft" give C:\Program Files\Microsoft. Leading separators of the
// first part stay, and an empty part adds nothing, so an empty root leaves a relative path.
std::string joinWindowsPath(const std::vector<std::string>& parts) {
  std::string out;
  for (std::string part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) {
      while (!out.empty() && (out.back() == '\\' || out.back() == '/')) out.pop_back();
      while (!part.empty() && (part.front() == '\\' || part.front() == '/')) part.erase(0, 1);
      out += '\\';
    }
    out += part;
  }
  return out;
}

// Edge is tried under ProgramFiles(x86) first, Chrome under ProgramFiles first, and Brave only
// under ProgramFiles.
std::vector<std::string> windowsAppWindowBrowsers(const std::function<std::string(const char*)>& env) {
  const std::string x86 = env("ProgramFiles(x86)");
  const std::string programs = env("ProgramFiles");
  const std::string local = env("LOCALAPPDATA");
  auto edge = [](const std::string& root) { return joinWindowsPath({root, "Microsoft", "Edge", "Application", "msedge.exe"}); };
  auto chrome = [](const std::string& root) { return joinWindowsPath({root, "Google", "Chrome", "Application", "chrome.exe"}); };
  return {
      edge(x86),
      edge(programs),
      edge(local),
      chrome(programs),
      chrome(x86),
      chrome(local),
      joinWindowsPath({programs, "BraveSoftware", "Brave-Browser", "Application", "brave.exe"}),
  };
}

}  // namespace zn
