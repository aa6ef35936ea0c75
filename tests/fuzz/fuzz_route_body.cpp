// The JSON body of every local route is decoded by this one function.
#include "api/route_table.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const nlohmann::json body = zn::decodeJsonObject(zn::fuzz::asText(data, size));
  if (!body.is_object()) __builtin_trap();
  return 0;
}
