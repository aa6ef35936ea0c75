#ifndef _WIN32

#include "desktop/browsers.h"
#include "desktop/platform.h"

namespace zn {

// Distributions install these under their own names on the search path; Chromium's
// package name differs between Debian ("chromium") and Ubuntu ("chromium-browser").
std::vector<std::string> appWindowBrowsers() {
  return {"microsoft-edge", "google-chrome", "brave-browser", "chromium", "chromium-browser"};
}

bool browserInstalled(const std::string& candidate) { return programOnPath(candidate); }

}  // namespace zn

#endif  // _WIN32
