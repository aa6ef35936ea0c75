#pragma once
// A real engine behind a real loopback server, pointed at an in-process cloud
// stand-in: the account routes are tested the way the page and the cloud meet them.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/local_server.h"
#include "core/engine.h"
#include "tests/support/fake_programs.h"
#include "tests/support/served_engine.h"
#include "tests/support/temp_dir.h"
#include "tools/fakecloud/fake_cloud.h"

namespace zn::test {

struct LocalAnswer {
  int status = 0;  // 0: no answer came
  nlohmann::json body;  // null when the body is not JSON
  httplib::Headers headers;
  std::string raw;
  bool hasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

inline LocalAnswer toLocalAnswer(const httplib::Result& r) {
  LocalAnswer a;
  if (!r) return a;
  a.status = r->status;
  a.headers = r->headers;
  a.raw = r->body;
  a.body = nlohmann::json::parse(r->body, nullptr, false);
  if (a.body.is_discarded()) a.body = nullptr;
  return a;
}

// The JSON body a recorded cloud request carried; null when it carried none.
inline nlohmann::json bodyOf(const fake::RecordedRequest& r) {
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}

inline std::string headerOf(const fake::RecordedRequest& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string() : it->second;
}

struct HarnessOptions {
  bool headless = true;
  // A second stand-in as the gallery origin; by default one stand-in serves both.
  bool separateGallery = false;
};

class AccountHarness {
 public:
  explicit AccountHarness(HarnessOptions options = {})
      : cloud_(cloudDir_.path()), gallery_(galleryDir_.path()) {
    EXPECT_GT(cloud_.start(0), 0) << cloud_.startError();
    std::string galleryOrigin = cloud_.origin();
    if (options.separateGallery) {
      EXPECT_GT(gallery_.start(0), 0) << gallery_.startError();
      galleryOrigin = gallery_.origin();
    }
    auto built = NewEngine(dataDir_.path(), galleryOrigin, cloud_.origin(), "", 2125, options.headless);
    if (!built.ok()) {
      ADD_FAILURE() << built.error();
      return;
    }
    engine_ = std::move(*built);
    table_ = std::make_unique<RouteTable>(engine_->Handler());
    auto bound = server_.bindLoopback(0);
    EXPECT_TRUE(bound.ok());
    port_ = bound.ok() ? *bound : 0;
    {
      std::lock_guard<std::mutex> lock(engine_->mu);
      engine_->localPort = port_;
    }
    serving_ = std::thread([this] { server_.serve(*table_); });
    // Once the server has answered, stopping it cannot be missed.
    (void)client().Get("/api/desktop/ping");
  }

  ~AccountHarness() {
    if (serving_.joinable()) {
      server_.stop();
      serving_.join();
    }
    engine_.reset();
    cloud_.stop();
    gallery_.stop();
  }

  AccountHarness(const AccountHarness&) = delete;
  AccountHarness& operator=(const AccountHarness&) = delete;

  Engine& engine() { return *engine_; }
  fake::FakeCloud& cloud() { return cloud_; }
  fake::FakeCloud& gallery() { return gallery_; }
  const std::string& dataDir() const { return dataDir_.path(); }
  int port() const { return port_; }

  // Runs f with mu held, as the engine's own code would touch its state.
  template <class F>
  auto withEngine(F f) {
    std::lock_guard<std::mutex> lock(engine_->mu);
    return f(*engine_);
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(20, 0);
    return c;
  }

  // A guarded route, as the page calls it.
  LocalAnswer post(const std::string& path, const nlohmann::json& body = nlohmann::json::object()) const {
    return toLocalAnswer(client().Post(path, {{"X-ZN-Token", engine_->csrfToken}}, body.dump(), "application/json"));
  }
  LocalAnswer postRaw(const std::string& path, const std::string& body) const {
    return toLocalAnswer(client().Post(path, {{"X-ZN-Token", engine_->csrfToken}}, body, "application/json"));
  }
  LocalAnswer get(const std::string& path) const {
    return toLocalAnswer(client().Get(path, {{"X-ZN-Token", engine_->csrfToken}}));
  }
  // As the cloud's sign-in page calls the wake-up: another origin, no session token.
  LocalAnswer wakeup(const std::string& query) const {
    return toLocalAnswer(client().Get("/api/desktop/auth-wakeup" + query, {{"Origin", cloud_.origin()}}));
  }

  // The bytes of the sealed settings file: every save re-seals it with a fresh nonce.
  std::string settingsFileBytes() const { return readFile(dataDir_.path() + "/credentials.enc"); }

 private:
  TempDir dataDir_;
  TempDir cloudDir_;
  TempDir galleryDir_;
  fake::FakeCloud cloud_;
  fake::FakeCloud gallery_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<RouteTable> table_;
  LocalServer server_;
  int port_ = 0;
  std::thread serving_;
};

// Recording programs for test::FakePrograms: each appends what it was given to
// "<name>.record" in the sandbox.
inline void addArgRecorder(FakePrograms& programs, const std::string& name) {
  programs.add(name, "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$FAKE_DIR/" + name + ".record\"; done");
}
inline void addStdinRecorder(FakePrograms& programs, const std::string& name, int exitStatus = 0) {
  programs.add(name, "cat >> \"$FAKE_DIR/" + name + ".record\"\nexit " + std::to_string(exitStatus));
}
inline std::string recorded(const FakePrograms& programs, const std::string& name) {
  const std::string record = programs.file(name + ".record");
  return fileExists(record) ? readFile(record) : std::string();
}
// For a program the engine starts without waiting for it.
inline bool waitForRecord(const FakePrograms& programs, const std::string& name, const std::string& needle) {
  return waitUntil([&] { return recorded(programs, name).find(needle) != std::string::npos; },
                   std::chrono::seconds(10));
}

}  // namespace zn::test
