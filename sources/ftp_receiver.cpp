/*
 * Opens the camera control listener, runs its accept loop as an engine task and gives each
 * accepted connection its own thread running Engine::handleFTPConn. Sessions sit in a list under
 * sessionsMu_. A finishing thread marks itself done and releases its connection, and the accept
 * path joins done threads before starting a new one. When the task stops, its stop_token raises
 * stop_ to end the accept wait, and stopSessions shuts down live control sockets and joins every
 * thread.
 */
#include "sources/ftp_receiver.h"

#include <sys/socket.h>

#include <cerrno>

#include <stop_token>

#include "core/engine.h"

namespace zn {
namespace {

// Errors that say nothing about the listener itself: a peer that gave up while
// queued, or the process briefly out of descriptors or memory. The camera
// receiver must outlive them; it ends only when its listener is gone.
enum class AcceptError { Retry, RetryAfterPause, Fatal };

// Retry covers one queued peer giving up or an interrupted call. RetryAfterPause covers running
// out of descriptors, buffers or memory, where the loop waits kAcceptRetryPause first. Anything
// else is taken as the listener being gone.
AcceptError classify(const asio::error_code& ec) {
  if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::connection_aborted ||
      ec == asio::error::interrupted)
    return AcceptError::Retry;
  if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
      ec.value() == ENFILE)
    return AcceptError::RetryAfterPause;
  return AcceptError::Fatal;
}

constexpr std::chrono::milliseconds kAcceptRetryPause{100};

}  // namespace

FtpReceiver::FtpReceiver(const EngineIntervals& intervals)
    : acceptor_(io_), logins_(intervals.ftpFailedLoginWindow, intervals.ftpLoginBlock) {}

// A port outside 0 to 65535, or one that cannot be bound, falls back to listen(0) for a free port,
// and only a failure there is returned. stop_ is checked first because the accept loop waits on
// it.
Result<std::shared_ptr<FtpReceiver>> FtpReceiver::open(int64_t port, const EngineIntervals& intervals) {
  auto receiver = std::make_shared<FtpReceiver>(intervals);
  if (!receiver->stop_.valid()) return Error{"ftp: cannot create stop signal"};
  const bool portValid = port >= 0 && port <= 65535;
  if (portValid && receiver->listen(static_cast<uint16_t>(port)).ok()) return receiver;
  if (Status s = receiver->listen(0); !s.ok()) return Error{s.error()};
  return receiver;
}

Status FtpReceiver::listen(uint16_t port) {
  asio::error_code ec;
  // Closes any earlier socket so listen can run a second time from open.
  if (acceptor_.is_open()) acceptor_.close(ec);
  const asio::ip::tcp::endpoint at(asio::ip::address_v4::any(), port);
  acceptor_.open(at.protocol(), ec);
  // Each step runs only if all earlier ones succeeded, so the first error skips the rest and is
  // the one reported.
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(at, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  // Non-blocking, so an accept whose peer has already left gives would_block, which classify
  // retries, instead of blocking the loop.
  if (!ec) acceptor_.non_blocking(true, ec);
  if (ec) {
    acceptor_.close();
    return Error{"ftp listen 0.0.0.0:" + std::to_string(port) + ": " + ec.message()};
  }
  setCloseOnExec(acceptor_.native_handle());
  return {};
}

// Reads the bound port back; this is how a listen(0) fallback reveals the port it got.
uint16_t FtpReceiver::port() const {
  asio::error_code ec;
  return acceptor_.local_endpoint(ec).port();
}

void FtpReceiver::startAccepting(Engine& engine) {
  // The task holds a shared_ptr to the receiver, so the receiver outlives the accept loop and
  // every session joined after it.
  engine.tasks.start([self = shared_from_this(), &engine](std::stop_token st) {
    // Raising stop_ from the token's callback is what wakes waitReadable in acceptLoop.
    std::stop_callback onStop(st, [&self] { self->stop_.raise(); });
    self->acceptLoop(engine);
    // Runs however the loop ended, so no session thread outlives the task.
    self->stopSessions();
  });
}

void FtpReceiver::acceptLoop(Engine& engine) {
  for (;;) {
    // Any result other than Ready, a raised stop_ included, ends the loop; nullopt means no
    // timeout.
    if (waitReadable(acceptor_.native_handle(), stop_, std::nullopt) != WaitResult::Ready) return;
    asio::ip::tcp::socket socket(io_);
    asio::error_code ec;
    acceptor_.accept(socket, ec);
    if (!ec) {
      startSession(engine, std::move(socket));
      continue;
    }
    const AcceptError kind = classify(ec);
    if (kind == AcceptError::Fatal) return;
    // A stop raised during the pause also ends the loop.
    if (kind == AcceptError::RetryAfterPause && !pauseUnlessStopped(stop_, kAcceptRetryPause)) return;
  }
}

void FtpReceiver::startSession(Engine& engine, asio::ip::tcp::socket socket) {
  // Reaps finished sessions first, so the list keeps only live or finishing ones.
  joinFinishedSessions();
  setCloseOnExec(socket.native_handle());
  asio::error_code ec;
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  auto conn = std::make_unique<FtpConnection>(*this, std::move(socket));
  std::lock_guard<std::mutex> lock(sessionsMu_);
  // A std::list keeps &s valid while other entries are added or spliced away.
  Session& s = sessions_.emplace_back();
  // The descriptor is copied out now because conn is about to move into the thread.
  s.controlFd = conn->socket.native_handle();
  try {
    // The thread is created while sessionsMu_ is held, so a session that ends at once still waits
    // for its entry to be complete before setting done.
    s.thread = std::thread([this, &engine, &s, conn = std::move(conn)]() mutable {
      engine.handleFTPConn(*conn);
      std::lock_guard<std::mutex> done(sessionsMu_);
      s.done = true;
      // Closed under the lock, so stopSessions never shuts down a reused descriptor.
      conn.reset();
    });
  } catch (const std::system_error&) {
    // No thread to run it: the connection is dropped, the camera retries.
    sessions_.pop_back();
  }
}

void FtpReceiver::joinFinishedSessions() {
  std::list<Session> finished;
  {
    std::lock_guard<std::mutex> lock(sessionsMu_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      auto next = std::next(it);
      // next is saved first because splice unlinks it; the node moves without copying the thread.
      if (it->done) finished.splice(finished.end(), sessions_, it);
      it = next;
    }
  }
  // Joined outside sessionsMu_, since a finishing thread takes that lock to set done.
  for (Session& s : finished) s.thread.join();
}

void FtpReceiver::stopSessions() {
  std::list<Session> all;
  {
    std::lock_guard<std::mutex> lock(sessionsMu_);
    // A session blocked writing to a peer that stopped reading only wakes this way.
    for (Session& s : sessions_)
      if (!s.done) ::shutdown(s.controlFd, SHUT_RDWR);
    // The swap empties sessions_ under the lock, and the joins happen after it is released,
    // because each thread takes sessionsMu_ before it finishes.
    all.swap(sessions_);
  }
  for (Session& s : all) s.thread.join();
}

// ftpPort is overwritten with the port actually bound, so a fallback to a free port becomes
// visible to the rest of the engine.
Status Engine::StartLocalFTP() {
  auto receiver = FtpReceiver::open(ftpPort, intervals);
  if (!receiver.ok()) return Error{receiver.error()};
  ftpListener = *receiver;
  ftpPort = ftpListener->port();
  ftpListener->startAccepting(*this);
  return {};
}

}  // namespace zn
