// zn-make-photo OUTPUT [WIDTH HEIGHT ORIENTATION]
// Writes a camera-like JPEG (6000 x 4000, EXIF orientation 6 unless told otherwise).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_photos.h"
#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 5) {
    std::fprintf(stderr, "usage: zn-make-photo OUTPUT [WIDTH HEIGHT ORIENTATION]\n");
    return 2;
  }
  const int w = argc == 5 ? std::atoi(argv[2]) : 6000, h = argc == 5 ? std::atoi(argv[3]) : 4000;
  const int orientation = argc == 5 ? std::atoi(argv[4]) : 6;
  zn::test::writeFile(argv[1], zn::bench::makeCameraPhoto(w, h, orientation));
  return 0;
}
