#pragma once
// Blocking waits of the camera receiver that a stop can end. Production never
// stops the receiver; tests do, before the engine they run on goes away.
#include <atomic>
#include <chrono>
#include <optional>

namespace zn {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  bool valid() const { return fd_ >= 0; }
  // Ends every present and future wait on this signal.
  void raise();
  bool raised() const { return raised_.load(); }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::atomic<bool> raised_{false};
};

enum class WaitResult { Ready, Timeout, Stopped };

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Until fd has something to read (data, a connection to accept, the peer's close
// or an error, which the following read reports), the deadline passes, or stop.
WaitResult waitReadable(int fd, const StopSignal& stop, Deadline deadline);

// A pause that a stop cuts short; false when stopped.
bool pauseUnlessStopped(const StopSignal& stop, std::chrono::milliseconds pause);

// Keeps a descriptor out of every program the engine starts (the app window's
// browser above all), which would otherwise hold the camera port after the engine ends.
void setCloseOnExec(int fd);

}  // namespace zn
