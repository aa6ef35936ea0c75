/*
 * Traps whenever content sniffing returns an empty type for any input.
 */
#include "pipeline/mime_sniff.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (zn::sniffContentType(zn::fuzz::asText(data, size)).empty()) __builtin_trap();
  return 0;
}
