#include "api/local_server.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace zn {

// Starts a thread per connection and lets shutdown wait for the running ones.
class LocalServer::ConnectionThreads : public std::enable_shared_from_this<ConnectionThreads> {
 public:
  void start(std::function<void()> fn) {
    {
      // The count rises before the thread exists, so a waitIdle that races with start cannot see
      // zero while a connection is about to run.
      std::lock_guard<std::mutex> lock(m_);
      ++running_;
    }
    // The thread holds a shared_ptr to this object, so the counter and the condition variable live
    // until its last decrement, even if the server is already gone.
    std::thread([self = shared_from_this(), fn = std::move(fn)] {
      fn();
      std::lock_guard<std::mutex> lock(self->m_);
      if (--self->running_ == 0) self->idle_.notify_all();
    }).detach();
  }
  void waitIdle() {
    std::unique_lock<std::mutex> lock(m_);
    idle_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable idle_;
  int running_ = 0;
};

namespace {

class ThreadPerConnectionQueue : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnectionQueue(std::function<void(std::function<void()>)> start) : start_(std::move(start)) {}
  void enqueue(std::function<void()> fn) override { start_(std::move(fn)); }
  // Nothing is waited for here; the destructor's waitIdle does the waiting.
  void shutdown() override {}

 private:
  std::function<void(std::function<void()>)> start_;
};

}  // namespace

LocalServer::LocalServer() : threads_(std::make_shared<ConnectionThreads>()) {
  http_.new_task_queue = [threads = threads_]() -> httplib::TaskQueue* {
    // The server takes ownership of the queue it asks for.
    return std::make_unique<ThreadPerConnectionQueue>([threads](std::function<void()> fn) {
             threads->start(std::move(fn));
           }).release();
  };
  // Address reuse only: the library's default also allows a second process onto a bound port.
  http_.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

LocalServer::~LocalServer() {
  stop();
  threads_->waitIdle();
}

Result<int> LocalServer::bindLoopback(int64_t port) {
  if (port < 0 || port > 65535) return Error{"listen tcp 127.0.0.1:" + std::to_string(port) + ": invalid port"};
  errno = 0;
  // Port 0 asks the library for any free port and returns the bound number, or -1. A fixed port
  // yields a bool, which is mapped to the port or -1. errno is cleared first so that only a
  // failure from this bind is reported.
  int bound = port == 0 ? http_.bind_to_any_port("127.0.0.1") : (http_.bind_to_port("127.0.0.1", static_cast<int>(port)) ? static_cast<int>(port) : -1);
  if (bound <= 0) {
    const int err = errno;
    return Error{"listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: " +
                 (err ? std::strerror(err) : "cannot bind")};
  }
  return bound;
}

bool LocalServer::serve(const RouteTable& routes) {
  auto plain = [&routes](const httplib::Request& req, httplib::Response& res) { routes.dispatch(req, res, nullptr); };
  auto withBody = [&routes](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) { routes.dispatch(req, res, &reader); };
  // No route restricts the method: every method reaches the same table.
  http_.Get(".*", plain);
  http_.Options(".*", plain);
  http_.Post(".*", withBody);
  http_.Put(".*", withBody);
  http_.Patch(".*", withBody);
  http_.Delete(".*", withBody);
  return http_.listen_after_bind();
}

void LocalServer::stop() { http_.stop(); }

Result<int> bindByPolicy(LocalServer& server, int64_t portOption, bool headless) {
  if (portOption != 0 || headless) return server.bindLoopback(portOption);
  auto preferred = server.bindLoopback(kPreferredLocalPort);
  if (preferred.ok()) return preferred;
  return server.bindLoopback(0);
}

}  // namespace zn
