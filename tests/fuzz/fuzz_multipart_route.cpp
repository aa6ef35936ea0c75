// The page's photo upload route through the real loopback HTTP server. An input's first
// line is the Content-Type (so the boundary is fuzzed too), the rest is the body.
#include <httplib.h>

#include <thread>

#include "api/local_server.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/scratch_engine.h"

namespace {

struct Harness {
  zn::fuzz::ScratchEngine engine;
  zn::RouteTable routes = engine->Handler();
  zn::LocalServer server;
  int port = 0;
  std::thread serving;

  Harness() {
    auto bound = server.bindLoopback(0);
    if (!bound.ok()) __builtin_trap();
    port = *bound;
    serving = std::thread([this] { server.serve(routes); });
  }
  ~Harness() {
    server.stop();
    serving.join();
  }
};

size_t queued(zn::Engine& e) {
  std::lock_guard<std::mutex> lock(e.mu);
  return e.queue.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  const std::string_view input = zn::fuzz::asText(data, size);
  const size_t newline = input.find('\n');
  const std::string contentType(input.substr(0, newline));
  const std::string body(newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1));

  httplib::Client client("127.0.0.1", h.port);
  client.set_read_timeout(5, 0);
  const auto res =
      client.Post("/api/desktop/upload-multipart", {{"X-ZN-Token", h.engine->csrfToken}}, body, contentType);
  // The server must answer every request, and "ok" only when exactly one photo was
  // queued; 500 means staging failed, which no input can cause on a working disk.
  if (!res || res->status == 500) __builtin_trap();
  if ((res->status == 200) != (queued(*h.engine) == 1)) __builtin_trap();
  h.engine.forgetQueue();
  return 0;
}
