#pragma once
// The loopback HTTP server of the local API. Every connection gets its own
// thread, so a handler that blocks (a dialog, a cloud request) never holds up
// the page's polling on another connection.
#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "api/route_table.h"
#include "core/result.h"

namespace zn {

class LocalServer {
 public:
  LocalServer();
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Binds 127.0.0.1:port (0 = any free port) and returns the bound port.
  Result<int> bindLoopback(int64_t port);
  // Serves the table on the bound listener until stop(); false when serving failed.
  bool serve(const RouteTable& routes);
  void stop();

 private:
  class ConnectionThreads;
  httplib::Server http_;
  std::shared_ptr<ConnectionThreads> threads_;
};

// The listener policy: an explicit port, or headless, binds exactly that port
// (0 = any); otherwise the preferred port, then any free port.
inline constexpr int kPreferredLocalPort = 38421;
Result<int> bindByPolicy(LocalServer& server, int64_t portOption, bool headless);

}  // namespace zn
