/*
 * Runs a program as a child process with its standard output and standard error each captured
 * through a pipe, and reads them back with time limits. Reads go through drain, which polls one
 * pipe and appends to out_ or err_. readStdoutLine and wait are built on drain, and wait also
 * reaps the child with non-blocking waitpid. The destructor and kill make sure a child that is
 * still running gets killed and reaped. parseReadyLine splits the engine's ready line into its
 * URL, port, token and FTP port.
 */
#include "tests/support/engine_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>
#include <thread>

namespace zn::test {

std::string enginePath() { return ZN_ENGINE_PATH; }

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
  int out[2], err[2];
  // Close-on-exec keeps these pipe ends out of the executed program. dup2 clears that flag on
  // descriptors 1 and 2, so only those copies survive exec.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  // The child branch. If exec fails, the child exits with 127, and wait reports that as the
  // status.
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // argv[0] is the program itself, followed by args and the terminating null that execvp
    // requires.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent has closed its write ends, so read returns 0 once every writer is gone, and that
  // ends drain.
  outFd_ = out[0];
  errFd_ = err[0];
}

// SIGKILL and a blocking waitpid make sure no child outlives the object or stays a zombie.
ChildProcess::~ChildProcess() {
  if (!exited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

// Returns on the deadline, a poll timeout or error, or end of file. When reading into out_, it
// also returns as soon as a newline is buffered.
void ChildProcess::drain(int fd, std::string& into, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The remaining time is recomputed on each pass, so several reads together never exceed
    // timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    into.append(buf, static_cast<size_t>(n));
    // Only stdout stops at a newline, which lets readStdoutLine return promptly. Stderr is read
    // until it goes quiet.
    if (&into == &out_ && into.find('\n') != std::string::npos) return;
  }
}

// Returns the text up to and including the first newline. out_ is never trimmed, so later calls
// return the same line and stdoutText still contains it.
std::string ChildProcess::readStdoutLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    size_t before = out_.size();
    drain(outFd_, out_, left);
    // A drain that added nothing hit end of file or its time limit, so looping again would not
    // help.
    if (out_.size() == before) break;
  }
  auto nl = out_.find('\n');
  if (nl == std::string::npos) return {};
  return out_.substr(0, nl + 1);
}

// Checks every 20 ms. On exit it drains each pipe for up to 200 ms and returns the exit code, or
// 128 plus the signal (SIGKILL, 9, gives 137). On timeout it kills the child and returns -1.
int ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      drain(outFd_, out_, std::chrono::milliseconds(200));
      drain(errFd_, err_, std::chrono::milliseconds(200));
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(SIGKILL);
  return -1;
}

// Reads up to 50 ms more of stderr first, so text written just before the call is included.
std::string ChildProcess::stderrText() {
  drain(errFd_, err_, std::chrono::milliseconds(50));
  return err_;
}

std::string ChildProcess::stdoutText() { return out_; }

void ChildProcess::kill(int signal) {
  if (exited_ || pid_ <= 0) return;
  ::kill(pid_, signal);
  // Only SIGKILL reaps the child and marks it exited. After any other signal, wait can still
  // collect the status.
  if (signal == SIGKILL) {
    ::waitpid(pid_, nullptr, 0);
    exited_ = true;
  }
}

ReadyLine parseReadyLine(const std::string& line) {
  static const std::regex re(R"(^ZN_ENGINE_READY (http://127\.0\.0\.1:(\d+)/\?t=(\S*)) FTP=(\d+)\n$)");
  std::smatch m;
  ReadyLine r;
  // A line that does not match leaves port at 0, which is what callers check.
  if (!std::regex_match(line, m, re)) return r;
  r.url = m[1];
  r.port = std::stoi(m[2]);
  r.token = m[3];
  r.ftpPort = std::stoi(m[4]);
  return r;
}

}  // namespace zn::test
