#pragma once
// Failed camera logins counted per peer address. The receiver password is short
// (four hex digits after a fixed prefix), so without a per-address limit a guest
// on the venue Wi-Fi could try every value over many connections at once.
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace zn {

class FtpLoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMaxFailures = 10;

  // After kMaxFailures failures from one address within window, that address is
  // refused for block, counted from the failure that tripped it.
  FtpLoginThrottle(Clock::duration window, Clock::duration block) : window_(window), block_(block) {}

  // True while peer is blocked. Refused attempts are not failures: a camera whose
  // password was corrected waits out the block once and then gets in.
  bool refused(const std::string& peer, Clock::time_point now);
  void recordFailure(const std::string& peer, Clock::time_point now);

 private:
  struct Record {
    std::deque<Clock::time_point> failures;  // within window, oldest first
    std::optional<Clock::time_point> blockedUntil;
  };
  void dropExpired(Record& r, Clock::time_point now) const;
  void forgetIdleLocked(Clock::time_point now);

  const Clock::duration window_;
  const Clock::duration block_;
  std::mutex m_;  // guards records_ only; never held across I/O or a wait
  std::unordered_map<std::string, Record> records_;
};

}  // namespace zn
