#pragma once
// The one clock of the engine: every stored or reported time comes from here.
#include <chrono>
#include <cstdint>

namespace zn {

inline int64_t nowUnixMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

inline int64_t nowUnixNanos() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace zn
