#pragma once
// The camera FTP receiver: the control listener, its accept loop and one task
// per camera connection. Owned by the Engine (ftpListener); its accept loop runs
// as one of the engine's background tasks, so destroying the engine stops every
// connection before the fields they use go away.
#include <asio.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "core/result.h"
#include "sources/ftp_login_throttle.h"
#include "sources/ftp_wait.h"

namespace zn {

class Engine;
struct EngineIntervals;
class FtpReceiver;

// One accepted control connection and the receiver it came through.
class FtpConnection {
 public:
  FtpConnection(FtpReceiver& receiver, asio::ip::tcp::socket socket)
      : receiver(receiver), socket(std::move(socket)) {}
  FtpReceiver& receiver;
  asio::ip::tcp::socket socket;
};

class FtpReceiver : public std::enable_shared_from_this<FtpReceiver> {
 public:
  // Listens on 0.0.0.0:port, or on any free port when that fails.
  static Result<std::shared_ptr<FtpReceiver>> open(int64_t port, const EngineIntervals& intervals);

  FtpReceiver(const EngineIntervals& intervals);
  FtpReceiver(const FtpReceiver&) = delete;
  FtpReceiver& operator=(const FtpReceiver&) = delete;

  uint16_t port() const;
  // Starts the accept loop as a background task of engine.
  void startAccepting(Engine& engine);

  asio::io_context& io() { return io_; }
  const StopSignal& stopSignal() const { return stop_; }
  FtpLoginThrottle& logins() { return logins_; }

 private:
  struct Session {
    std::thread thread;
    int controlFd = -1;
    bool done = false;  // under sessionsMu_
  };

  Status listen(uint16_t port);
  void acceptLoop(Engine& engine);
  void startSession(Engine& engine, asio::ip::tcp::socket socket);
  void joinFinishedSessions();
  void stopSessions();

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  StopSignal stop_;
  FtpLoginThrottle logins_;
  std::mutex sessionsMu_;  // guards sessions_ only; never held across I/O
  std::list<Session> sessions_;
};

}  // namespace zn
