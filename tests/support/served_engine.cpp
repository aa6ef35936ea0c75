/*
 * Builds an engine in this process with short test intervals, optionally starts its upload and
 * watcher loops, and serves its route table on a loopback port from a background thread. The
 * constructor returns only after the server has answered one request. The destructor stops the
 * server, joins the thread and then stops the engine's tasks.
 */
#include "tests/support/served_engine.h"

#include <stdexcept>

namespace zn::test {

ServedEngine::ServedEngine(std::string dataDir, ServedEngineOptions options) {
  auto made = NewEngine(dataDir, options.cloudOrigin, options.cloudOrigin, "", 0, true);
  if (!made.ok()) throw std::runtime_error("engine: " + made.error());
  engine_ = std::move(*made);
  // The intervals are set before the loops start, so the loops run with the test timings.
  engine_->intervals.watchTick = options.watchTick;
  engine_->intervals.fileSettle = options.fileSettle;
  engine_->intervals.uploadTick = options.uploadTick;
  if (options.uploads) engine_->StartUploadLoop();
  if (options.watcher) engine_->StartFolderWatcherLoop();
  routes_ = std::make_unique<RouteTable>(engine_->Handler());
  // Port 0 lets the system choose a free port.
  auto bound = server_.bindLoopback(0);
  if (!bound.ok()) throw std::runtime_error("bind: " + bound.error());
  port_ = *bound;
  thread_ = std::thread([this] { server_.serve(*routes_); });
  // Answered only once the server accepts, after which stopping it cannot be missed.
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(10, 0);
  (void)client.Get("/api/desktop/ping");
}

ServedEngine::~ServedEngine() {
  server_.stop();
  thread_.join();
  engine_->tasks.stopAll();
}

// Returns status 0 and null when no answer came. A body that is not JSON decodes to a discarded
// value instead of throwing.
std::pair<int, nlohmann::json> ServedEngine::post(const std::string& path, const nlohmann::json& body) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(60, 0);
  auto res = client.Post(path.c_str(), {{"X-ZN-Token", token()}}, body.dump(), "application/json");
  if (!res) return {0, nullptr};
  return {res->status, nlohmann::json::parse(res->body, nullptr, false)};
}

std::vector<UploadJob> ServedEngine::jobs() {
  // Returns a copy made under mu, so callers can read it without holding the lock.
  std::lock_guard<std::mutex> lock(engine_->mu);
  return engine_->queue;
}

void ServedEngine::configure(const std::function<void(SavedConfig&)>& change) {
  std::lock_guard<std::mutex> lock(engine_->mu);
  // The change and the save happen under one lock, so no route sees a half-changed configuration.
  change(engine_->cfg);
  engine_->saveConfigLocked();
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is evaluated at least once even with a zero timeout, and then every 10 ms.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace zn::test
