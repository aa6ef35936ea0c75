// Linux: programs started with posix_spawnp from an argument list; the desktop's own
// tools (zenity or kdialog, wl-copy or xclip or xsel, xdg-open) carry out the dialogs
// and the shell operations.
#ifndef _WIN32

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/file_io.h"
#include "desktop/platform.h"
#include "desktop/spawn_linux.h"

// The engine's environment, passed unchanged to every spawned program, so a child sees the same
// PATH and desktop variables as the engine.
extern char** environ;

namespace zn {
namespace {

// Both ends of one pipe: runProgram hands one end to the child, keeps the other, and resets the
// child's end in the engine right after the spawn.
struct Pipe {
  Fd read;
  Fd write;
};

// The message names the program and the errno text, e.g. "start zenity: No such file or
// directory".
Error startError(const std::string& program, int err) {
  return Error{"start " + program + ": " + std::strerror(err)};
}

Result<Pipe> makePipe(const std::string& program) {
  int fds[2];
  // Both ends are close-on-exec so they never leak into a program another thread starts; the child
  // still gets its end, because the dup2 done by the spawn makes a copy without that flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return startError(program, errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Standard input and output go to the given ends or to /dev/null, standard error always to
// /dev/null, and descriptors 3 and up are closed; argv points into call, which outlives the spawn.
Result<pid_t> spawn(const ProgramCall& call, const Fd* stdinEnd, const Fd* stdoutEnd) {
  SpawnSetup setup;
  setup.connect(0, stdinEnd, O_RDONLY);
  setup.connect(1, stdoutEnd, O_WRONLY);
  setup.connect(2, nullptr, O_WRONLY);
  setup.closeTheRest();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(call.program.c_str()));
  for (const std::string& a : call.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH as execvp does and returns its error number instead of setting
  // errno.
  const int err = ::posix_spawnp(&pid, call.program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (err != 0) return startError(call.program, err);
  return pid;
}

// Retries only on EINTR; any other waitpid failure yields -1, otherwise a shell-style status, e.g.
// a child killed by signal 9 gives 137.
int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exitStatusOf(status);
}

// A program that exits without reading all its input must not end the engine with
// SIGPIPE: the signal is held back for this thread and a pending one is consumed.
class SigpipeBlock {
 public:
  // Blocks SIGPIPE for the calling thread only, keeping the previous mask to restore.
  SigpipeBlock() {
    sigemptyset(&pipeOnly_);
    sigaddset(&pipeOnly_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeOnly_, &previous_);
  }
  // After an EPIPE write the signal is pending on this thread; taking it with a zero timeout
  // before restoring the mask keeps it from being delivered once unblocked.
  ~SigpipeBlock() {
    if (sawBrokenPipe) {
      const timespec zero{0, 0};
      while (::sigtimedwait(&pipeOnly_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  // Set by exchange when a write reports EPIPE.
  bool sawBrokenPipe = false;

 private:
  sigset_t pipeOnly_;
  sigset_t previous_;
};

// Feeds the input and collects the output at the same time, so a program that writes
// before it has read everything cannot wedge both sides.
void exchange(Fd& in, std::string_view input, Fd& out, std::string& output) {
  // Lives for the whole exchange, so the mask is restored on every return, the poll failure
  // included.
  SigpipeBlock guard;
  // Non-blocking, so a write into a full pipe returns a partial count and the loop can turn to
  // reading.
  if (in.open()) ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
  size_t written = 0;
  // With nothing to write, closing at once gives the child end of input right away.
  if (in.open() && input.empty()) in.reset();
  while (in.open() || out.open()) {
    pollfd fds[2];
    nfds_t n = 0;
    // Slots are packed: once input is done, the output descriptor takes slot 0 and n is 1.
    const int inSlot = in.open() ? static_cast<int>(n++) : -1;
    if (inSlot >= 0) fds[inSlot] = {in.get(), POLLOUT, 0};
    const int outSlot = out.open() ? static_cast<int>(n++) : -1;
    if (outSlot >= 0) fds[outSlot] = {out.get(), POLLIN, 0};
    // Waits without a timeout; an error other than EINTR abandons the exchange, and runProgram
    // then only waits for the exit.
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event counts, including POLLERR when the child has closed its input; the write then
    // fails with EPIPE and the input end is closed.
    if (inSlot >= 0 && fds[inSlot].revents) {
      const ssize_t w = ::write(in.get(), input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 && errno == EPIPE) guard.sawBrokenPipe = true;
      // A hard error or full delivery closes the input; EAGAIN and EINTR try again next round, so
      // 3 MiB goes in as many partial writes.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in.reset();
    }
    if (outSlot >= 0 && fds[outSlot].revents) {
      char buf[4096];
      const ssize_t r = ::read(out.get(), buf, sizeof buf);
      if (r > 0) output.append(buf, static_cast<size_t>(r));
      // A read of 0 means the child closed its output, ending that side.
      if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) out.reset();
    }
  }
}

// Only a regular file the engine may execute counts; a directory with its x bit set does not.
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The start folder for kdialog; an unset or empty HOME falls back to ".".
std::string homeOrCurrent() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : ".";
}

}  // namespace

// Pipes exist only for the streams asked for; the rest go to /dev/null.
Result<ProgramExit> runProgram(const ProgramCall& call) {
  Pipe in, out;
  if (call.input) {
    auto p = makePipe(call.program);
    if (!p.ok()) return Error{p.error()};
    in = std::move(*p);
  }
  if (call.captureOutput) {
    auto p = makePipe(call.program);
    if (!p.ok()) return Error{p.error()};
    out = std::move(*p);
  }
  auto pid = spawn(call, call.input ? &in.read : nullptr, call.captureOutput ? &out.write : nullptr);
  if (!pid.ok()) return Error{pid.error()};
  // The engine must drop the child's ends: with its own write end open, the read would never see
  // end of file, and with the read end open, a child that quit would not break the write.
  in.read.reset();
  out.write.reset();
  ProgramExit result;
  exchange(in.write, call.input ? std::string_view(*call.input) : std::string_view(), out.read, result.output);
  // Waiting only after the exchange: a child blocked on a full output pipe would never exit if
  // waited for first.
  result.status = waitForExit(*pid);
  return result;
}

// A name with a slash is checked as a path, as posix_spawnp does, else each PATH element in turn,
// with a default list when PATH is unset.
bool programOnPath(const std::string& program) {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return isExecutableFile(program);
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    // An empty element names the current folder, as for the shell's own search.
    const std::string dir = colon == 0 || dirs.empty() ? std::string(".") : std::string(dirs.substr(0, colon));
    if (isExecutableFile(joinPath(dir, program))) return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

// zenity first, then kdialog; the chosen path arrives on standard output.
std::vector<ProgramCall> folderPickerCalls() {
  return {
      {"zenity", {"--file-selection", "--directory", "--title=Select Photo Folder"}, std::nullopt, true},
      {"kdialog", {"--title", "Select Photo Folder", "--getexistingdirectory", homeOrCurrent()}, std::nullopt, true},
  };
}

// The filter lists both cases of the extension.
std::vector<ProgramCall> pngPickerCalls() {
  return {
      {"zenity",
       {"--file-selection", "--title=Select PNG Frame", "--file-filter=PNG Frame (*.png) | *.png *.PNG"},
       std::nullopt,
       true},
      {"kdialog",
       {"--title", "Select PNG Frame", "--getopenfilename", homeOrCurrent(), "*.png *.PNG|PNG Frame (*.png)"},
       std::nullopt,
       true},
  };
}

// The text goes on standard input and never on the command line; nothing is captured, only the
// exit status counts.
std::vector<ProgramCall> clipboardCalls(const std::string& text) {
  return {
      {"wl-copy", {}, text, false},
      {"xclip", {"-selection", "clipboard"}, text, false},
      {"xsel", {"--clipboard", "--input"}, text, false},
  };
}

// The link is one argument of its own.
ProgramCall linkOpenerCall(const std::string& url) { return {"xdg-open", {url}, std::nullopt, false}; }

}  // namespace zn

#endif  // _WIN32
