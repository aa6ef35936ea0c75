/*
 * Feeds arbitrary bytes to the JPEG EXIF orientation reader and traps whenever the orientation it
 * returns falls outside 1 to 8.
 */
#include "pipeline/image_exif.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int orientation = zn::readJpegExifOrientation(zn::fuzz::asText(data, size));
  if (orientation < 1 || orientation > 8) __builtin_trap();
  return 0;
}
