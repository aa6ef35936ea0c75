#pragma once
// Starts the built engine executable as a child process and reads what it says.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zn::test {

class ChildProcess {
 public:
  // Starts program (a path, or a name looked up on PATH) with args; stdout and stderr
  // are captured through pipes.
  ChildProcess(const std::string& program, const std::vector<std::string>& args);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The first line of standard output, or empty when none came within timeout.
  std::string readStdoutLine(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the exit; returns the status, or -1 on timeout (the child is then killed).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Everything the child wrote to standard error and standard output so far (after wait).
  std::string stderrText();
  std::string stdoutText();
  void kill(int signal);
  pid_t pid() const { return pid_; }

 private:
  void drain(int fd, std::string& into, std::chrono::milliseconds timeout);
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  bool exited_ = false;
  std::string out_;
  std::string err_;
};

std::string enginePath();

struct ReadyLine {
  std::string url;    // the app URL
  int port = 0;       // its port
  std::string token;  // its t value
  int ftpPort = 0;
};
// Parses "ZN_ENGINE_READY <url> FTP=<port>"; port 0 when the line does not match.
ReadyLine parseReadyLine(const std::string& line);

}  // namespace zn::test
