#pragma once
// The page in a window of its own: a Chromium-family browser in app mode, with a
// private profile kept in the data directory.
#include <optional>
#include <string>
#include <vector>

#include "desktop/child_process.h"

namespace zn {

// The browser's arguments for a URL, its profile in AppWindowProfile of the data directory.
std::vector<std::string> appWindowArguments(const std::string& url, const std::string& dataDir);

// Starts the first installed browser that will start and returns its process; when
// none does, hands the URL to the system's default browser and returns none.
std::optional<ChildProcess> launchWindowsAppWindow(const std::string& url, const std::string& dataDir);

}  // namespace zn
