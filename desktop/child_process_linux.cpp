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

extern char** environ;

namespace zn {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

class SpawnSetup {
 public:
  explicit SpawnSetup(bool ownSession) {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    // Standard output carries the ready line to a host process; a child's output is
    // no business of the engine, and the engine's sockets and files must not outlive
    // it in a child (an open installer file would also refuse to execute).
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Signals the engine blocks or ignores would otherwise stay so in the child.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownSession) flags |= POSIX_SPAWN_SETSID;
    ::posix_spawnattr_setflags(&attr, flags);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

int exitStatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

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
