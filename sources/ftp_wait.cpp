/*
 * Waits that a StopSignal can end. Each poll watches the descriptor of interest together with the
 * signal's eventfd, so raise() wakes a blocked wait at once. The loops retry after EINTR and
 * recheck the atomic flag before trusting poll's result. They recompute each timeout from an
 * optional steady-clock deadline.
 */
#include "sources/ftp_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zn {
namespace {

int pollTimeoutMs(const Deadline& deadline) {
  // No deadline gives -1, which poll takes as wait forever.
  if (!deadline) return -1;
  using namespace std::chrono;
  const auto left = duration_cast<milliseconds>(*deadline - steady_clock::now()).count();
  if (left <= 0) return 0;
  // Rounded up so a wait never ends just short of its deadline and spins.
  return static_cast<int>(left + 1);
}

}  // namespace

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void StopSignal::raise() {
  // The flag is set before the eventfd is written, so a waiter woken by the write always sees it
  // raised.
  raised_.store(true);
  const uint64_t one = 1;
  // Never read back: the counter stays non-zero, so every poll on it returns at once.
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

WaitResult waitReadable(int fd, const StopSignal& stop, Deadline deadline) {
  for (;;) {
    if (stop.raised()) return WaitResult::Stopped;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    const int n = ::poll(fds, 2, pollTimeoutMs(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (stop.raised()) return WaitResult::Stopped;
    // A poll failure other than EINTR is reported as Ready, which leaves the error to the caller's
    // next read.
    if (n < 0 || fds[0].revents != 0) return WaitResult::Ready;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return WaitResult::Timeout;
  }
}

bool pauseUnlessStopped(const StopSignal& stop, std::chrono::milliseconds pause) {
  const auto deadline = std::chrono::steady_clock::now() + pause;
  for (;;) {
    if (stop.raised()) return false;
    pollfd p{stop.fd(), POLLIN, 0};
    const int n = ::poll(&p, 1, pollTimeoutMs(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (stop.raised()) return false;
    if (std::chrono::steady_clock::now() >= deadline) return true;
  }
}

void setCloseOnExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace zn
