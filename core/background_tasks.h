#pragma once
// The engine's background tasks. In the running program they live until the
// process ends (it has no orderly shutdown); an Engine that is destroyed, as in
// tests, asks its tasks to stop and waits for them, so none outlives it.
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace zn {

class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;
  ~BackgroundTasks() { stopAll(); }

  void start(std::function<void(std::stop_token)> task) {
    std::lock_guard<std::mutex> lock(m_);
    threads_.emplace_back(std::move(task));
  }

  void stopAll() {
    std::vector<std::jthread> threads;
    {
      std::lock_guard<std::mutex> lock(m_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.request_stop();
    threads.clear();  // joins
  }

 private:
  std::mutex m_;
  std::vector<std::jthread> threads_;
};

}  // namespace zn
