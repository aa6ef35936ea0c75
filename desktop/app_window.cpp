#include "desktop/app_window.h"

#include "core/file_io.h"
#include "desktop/browsers.h"
#include "desktop/shell.h"

namespace zn {

std::vector<std::string> appWindowArguments(const std::string& url, const std::string& dataDir) {
  return {
      "--app=" + url,
      "--window-size=1020,680",
      // A profile of its own keeps the window out of a browser the user already runs,
      // whose process would otherwise take the window over and end at once.
      "--user-data-dir=" + joinPath(dataDir, "AppWindowProfile"),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-mode",
      "--disable-extensions",
  };
}

std::optional<ChildProcess> launchWindowsAppWindow(const std::string& url, const std::string& dataDir) {
  ChildStart how;
  how.args = appWindowArguments(url, dataDir);
  for (const std::string& browser : appWindowBrowsers()) {
    if (!browserInstalled(browser)) continue;
    how.program = browser;
    auto started = ChildProcess::start(how);
    if (started.ok()) return std::move(*started);
  }
  openSystemURL(url);
  return std::nullopt;
}

}  // namespace zn
