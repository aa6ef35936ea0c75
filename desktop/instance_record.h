#pragma once
// One engine per data directory: each engine that owns a window records itself in
// instance.json, and a later start asks the recorded port whether an engine answers.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zn {

struct InstanceRecord {
  int64_t PID = 0;
  int64_t Port = 0;
  std::string AppURL;
};

// How long a start waits for the recorded engine's answer before counting it as gone.
inline constexpr std::chrono::milliseconds kInstanceProbeLimit{350};

// Writes instance.json (pid, port, appUrl) in place, owner-only; a failure is ignored,
// and a later start then simply does not find this engine.
void saveInstanceRecord(const std::string& dataDir, int64_t port, const std::string& appURL);

// The record of an engine that answers its ping, or none: no readable or valid record,
// a port not above 0, no app URL, no answer within probeLimit, or any status but 200.
std::optional<InstanceRecord> checkRunningInstance(const std::string& dataDir,
                                                   std::chrono::milliseconds probeLimit = kInstanceProbeLimit);

}  // namespace zn
