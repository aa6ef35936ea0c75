#pragma once
// What every program the engine starts on Linux has in common: started by posix_spawnp
// with the signals the engine changed put back to their defaults, its standard streams
// connected only where the caller asks (else /dev/null), and none of the engine's other
// descriptors. Shared by ChildProcess and runProgram.
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/unique_fd.h"

namespace zn {

class SpawnSetup {
 public:
  // ownSession detaches the program from the engine's session (and its terminal), for
  // a program that must outlive the engine without being hung up along with it.
  explicit SpawnSetup(bool ownSession = false) {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    // Signals the engine ignores or blocks (a broken pipe, above all) stay so across
    // exec, which would change how the started program behaves.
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

  // Standard output carries the engine's ready line to a host process, and a child's
  // chatter is no business of the engine: a stream the caller does not connect is /dev/null.
  void connect(int childFd, const Fd* parentEnd, int nullMode) {
    if (parentEnd) {
      ::posix_spawn_file_actions_adddup2(&actions, parentEnd->get(), childFd);
    } else {
      ::posix_spawn_file_actions_addopen(&actions, childFd, "/dev/null", nullMode, 0);
    }
  }
  // The engine's sockets and files (the listener above all) must not outlive it in a
  // child, and an open installer file would refuse to execute.
  void closeTheRest() { ::posix_spawn_file_actions_addclosefrom_np(&actions, 3); }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// A wait status as a shell reports it: the exit status, or 128 plus the signal.
inline int exitStatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  return 128 + (WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0);
}

}  // namespace zn

#endif  // _WIN32
