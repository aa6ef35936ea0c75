#pragma once
// A second loopback listener beside the stand-in, for browser tests that run the stand-in as
// a program: it lets them set the studio's albums and storage, arrange faults, and read back
// what the engine sent and stored, as in-process tests do through FakeCloud's own methods.
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "tools/fakecloud/fake_cloud.h"

namespace zn::fake {

class ControlServer {
 public:
  explicit ControlServer(FakeCloud& cloud);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Binds 127.0.0.1 on any free port; returns "http://127.0.0.1:<port>", or empty on failure.
  std::string start();
  void stop();

 private:
  FakeCloud& cloud_;
  httplib::Server server_;
  std::thread thread_;
};

}  // namespace zn::fake
