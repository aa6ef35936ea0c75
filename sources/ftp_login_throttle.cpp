/*
 * Keeps per-address failure times and block deadlines in one map under m_. recordFailure ages the
 * entry, appends the failure and, on reaching kMaxFailures, replaces the count with a block.
 * refused ages the entry and reports whether a block is still in force. Once the map passes
 * kForgetAbove entries, each recordFailure first removes entries that have nothing left.
 */
#include "sources/ftp_login_throttle.h"

namespace zn {
namespace {

// Past this many remembered addresses, those with nothing in force are dropped,
// so addresses that failed once long ago cost nothing.
constexpr std::size_t kForgetAbove = 256;

}  // namespace

void FtpLoginThrottle::dropExpired(Record& r, Clock::time_point now) const {
  while (!r.failures.empty() && now - r.failures.front() >= window_) r.failures.pop_front();
  if (r.blockedUntil && now >= *r.blockedUntil) r.blockedUntil.reset();
}

bool FtpLoginThrottle::refused(const std::string& peer, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_);
  auto it = records_.find(peer);
  if (it == records_.end()) return false;
  dropExpired(it->second, now);
  return it->second.blockedUntil.has_value();
}

void FtpLoginThrottle::recordFailure(const std::string& peer, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_);
  if (records_.size() > kForgetAbove) forgetIdleLocked(now);
  Record& r = records_[peer];
  dropExpired(r, now);
  r.failures.push_back(now);
  // Clearing failures wipes the count, so after the block ends another ten failures are needed.
  if (static_cast<int>(r.failures.size()) >= kMaxFailures) {
    r.blockedUntil = now + block_;
    r.failures.clear();
  }
}

void FtpLoginThrottle::forgetIdleLocked(Clock::time_point now) {
  for (auto it = records_.begin(); it != records_.end();) {
    dropExpired(it->second, now);
    if (it->second.failures.empty() && !it->second.blockedUntil)
      it = records_.erase(it);
    else
      ++it;
  }
}

}  // namespace zn
