#pragma once
// A signal queue that carries no data: senders never wait, a send to a full
// queue is dropped, and each received signal releases one waiting receiver.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

namespace zn {

class WakeQueue {
 public:
  explicit WakeQueue(std::size_t capacity) : capacity_(capacity) {}

  // True when the signal was queued, false when it was dropped.
  bool tryPost() {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (pending_ >= capacity_) return false;
      ++pending_;
    }
    cv_.notify_one();
    return true;
  }

  // Takes one signal, waiting at most timeout for it (or until stop is asked).
  // False when none came.
  bool waitFor(std::chrono::milliseconds timeout, std::stop_token stop = {}) {
    std::unique_lock<std::mutex> lock(m_);
    if (!cv_.wait_for(lock, stop, timeout, [&] { return pending_ > 0; })) return false;
    --pending_;
    return true;
  }

  std::size_t pending() const {
    std::lock_guard<std::mutex> lock(m_);
    return pending_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable_any cv_;
  std::size_t capacity_;
  std::size_t pending_ = 0;
};

}  // namespace zn
