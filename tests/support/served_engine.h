#pragma once
// An engine in the test process, its route table served on a real loopback port,
// with the local cloud stand-in (or any origin) as its cloud.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/local_server.h"
#include "core/engine.h"

namespace zn::test {

struct ServedEngineOptions {
  std::string cloudOrigin = "http://127.0.0.1:9";  // nothing listens there
  bool uploads = false;                            // start the upload tasks
  bool watcher = false;                            // start the folder watcher
  std::chrono::milliseconds watchTick{20};
  std::chrono::milliseconds fileSettle{140};
  std::chrono::milliseconds uploadTick{50};
};

class ServedEngine {
 public:
  ServedEngine(std::string dataDir, ServedEngineOptions options);
  ~ServedEngine();
  ServedEngine(const ServedEngine&) = delete;
  ServedEngine& operator=(const ServedEngine&) = delete;

  Engine& engine() { return *engine_; }
  int port() const { return port_; }
  const std::string& token() const { return engine_->csrfToken; }
  // A guarded POST with a JSON body; the answer's status and decoded body.
  std::pair<int, nlohmann::json> post(const std::string& path, const nlohmann::json& body);
  // The queued jobs, oldest first.
  std::vector<UploadJob> jobs();
  // Changes the settings under mu and saves them, as a route would.
  void configure(const std::function<void(SavedConfig&)>& change);

 private:
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<RouteTable> routes_;
  LocalServer server_;
  int port_ = 0;
  std::thread thread_;
};

// Polls until the condition holds; false when it did not within the timeout.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace zn::test
