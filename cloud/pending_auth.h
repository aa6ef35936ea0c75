#pragma once
// The device pairing in progress; in memory only, a restart forgets it.
#include <chrono>
#include <string>

namespace zn {

struct PendingAuthSession {
  std::string PairKey;
  std::string DeviceSecret;
  std::string WakeupNonce;
  std::chrono::system_clock::time_point ExpiresAt{};
  bool Approved = false;
  std::string StudioName;
};

}  // namespace zn
