#pragma once
// Every fuzz target defines this entry point: libFuzzer drives it in the fuzzing build,
// and replay_main.cpp feeds it the kept corpus in the ordinary test build.
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace zn::fuzz {

inline std::string_view asText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace zn::fuzz
