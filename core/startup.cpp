#include "core/startup.h"

#include <cstdio>

#include "api/local_server.h"
#include "core/command_line.h"
#include "core/data_dir.h"
#include "core/engine.h"
#include "desktop/app_window.h"
#include "desktop/instance_record.h"
#include "desktop/watchdogs.h"

namespace zn {
namespace {

// Standard output carries the ready line and nothing else; a host process reads it.
void printReadyLine(const std::string& appURL, int64_t ftpPort) {
  std::fprintf(stdout, "ZN_ENGINE_READY %s FTP=%lld\n", appURL.c_str(), static_cast<long long>(ftpPort));
  std::fflush(stdout);
}

}  // namespace

int runEngine(const std::vector<std::string>& args) {
  ParsedCommandLine parsed = parseCommandLine(args);
  if (parsed.exitStatus) {
    std::fputs(parsed.message.c_str(), stderr);
    return *parsed.exitStatus;
  }
  const CommandLineOptions& opt = parsed.options;
  const std::string dataDir = opt.dataDir.empty() ? defaultDataDir() : opt.dataDir;

  // One engine per data directory: a second start shows the first engine's page instead.
  // A host (headless, no-window) or an explicit port asks for an engine of its own.
  if (!opt.headless && !opt.noWindow && opt.port == 0) {
    if (auto running = checkRunningInstance(dataDir)) {
      (void)launchWindowsAppWindow(running->AppURL, dataDir);
      return 0;
    }
  }

  auto created = NewEngine(dataDir, opt.galleryOrigin, opt.qrOrigin, opt.updateManifest, opt.ftpPort, opt.headless);
  if (!created.ok()) {
    std::fprintf(stderr, "engine init error: %s\n", created.error().c_str());
    return 1;
  }
  Engine& engine = **created;
  if (!opt.token.empty()) engine.csrfToken = opt.token;

  // Without a camera receiver the engine still serves the page and the other photo sources.
  (void)engine.StartLocalFTP();
  engine.StartUploadLoop();
  engine.StartFolderWatcherLoop();
  watchParentProcess(engine, opt.parentPid);

  LocalServer server;
  auto port = bindByPolicy(server, opt.port, opt.headless);
  if (!port.ok()) {
    std::fprintf(stderr, "listen error: %s\n", port.error().c_str());
    return 1;
  }
  {
    std::lock_guard<std::mutex> lock(engine.mu);
    engine.localPort = *port;
  }
  const std::string appURL = "http://127.0.0.1:" + std::to_string(*port) + "/?t=" + engine.csrfToken;
  if (!opt.headless) saveInstanceRecord(dataDir, *port, appURL);
  printReadyLine(appURL, engine.ftpPort);
  // The listener exists already, so the browser's first request waits for serving to begin.
  if (!opt.headless && !opt.noWindow) openAppWindowAndWatch(engine, appURL);

  RouteTable routes = engine.Handler();
  if (!server.serve(routes)) return 1;
  return 1;  // serving only ends through an error
}

}  // namespace zn
