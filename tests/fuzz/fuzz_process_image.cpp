// Small images through the whole upload processing, the decompression-bomb cap included.
#include "pipeline/image_processing.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  (void)zn::processImageBytes(std::string(zn::fuzz::asText(data, size)), true, "");
  return 0;
}
