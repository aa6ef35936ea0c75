// Linux: posix_spawnp from an argument list; the end is awaited through a pidfd, so a
// waiting task sleeps in the kernel instead of polling.
#ifndef _WIN32

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <thread>
#include <utility>

#include "desktop/child_process.h"
#include "desktop/spawn_linux.h"

extern char** environ;

namespace zn {
namespace {

// Wakes a poll when stop is requested.
class StopSignal {
 public:
  explicit StopSignal(const std::stop_token& stop)
      : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), onStop_(stop, [this] { ring(); }) {}
  int fd() const { return fd_.get(); }

 private:
  void ring() const {
    const uint64_t one = 1;
    if (fd_.get() >= 0) (void)!::write(fd_.get(), &one, sizeof one);
  }
  Fd fd_;
  std::stop_callback<std::function<void()>> onStop_;
};

}  // namespace

struct ChildProcess::Handle {
  pid_t pid = -1;
  Fd pidfd;  // -1 where the kernel has no pidfd; the wait then polls
  std::optional<int> exitStatus;  // set once the program has ended and been collected

  bool tryReap() {
    int raw = 0;
    const pid_t r = ::waitpid(pid, &raw, WNOHANG);
    if (r == pid) exitStatus = exitStatusOf(raw);
    if (r < 0 && errno == ECHILD) exitStatus = -1;
    return exitStatus.has_value();
  }
};

ChildProcess::ChildProcess(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

ChildProcess::~ChildProcess() {
  if (!handle_ || handle_->exitStatus) return;
  std::thread([pid = handle_->pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

Result<ChildProcess> ChildProcess::start(const ChildStart& how) {
  SpawnSetup setup(how.ownSession);
  setup.connect(0, nullptr, O_RDONLY);
  setup.connect(1, nullptr, O_WRONLY);
  setup.connect(2, nullptr, O_WRONLY);
  setup.closeTheRest();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(how.program.c_str()));
  for (const std::string& a : how.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int err = ::posix_spawnp(&pid, how.program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (err != 0) return Error{"start " + how.program + ": " + std::strerror(err)};
  auto handle = std::make_unique<Handle>();
  handle->pid = pid;
  // Not yet collected, so the id still names this child.
  handle->pidfd = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  return ChildProcess(std::move(handle));
}

std::optional<int> ChildProcess::wait(std::stop_token stop) {
  StopSignal stopSignal(stop);
  while (!handle_->tryReap()) {
    if (stop.stop_requested()) return std::nullopt;
    pollfd fds[2] = {{stopSignal.fd(), POLLIN, 0}, {handle_->pidfd.get(), POLLIN, 0}};
    const bool viaPidfd = handle_->pidfd.get() >= 0;
    ::poll(fds, viaPidfd ? 2 : 1, viaPidfd ? -1 : 50);
  }
  return handle_->exitStatus;
}

int64_t ChildProcess::id() const { return handle_->pid; }

}  // namespace zn

#endif  // _WIN32
