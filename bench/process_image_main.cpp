// zn-process-image INPUT RESIZE(0|1) FRAME_PATH_OR_EMPTY OUTPUT
// Processes one photo file the way the upload worker does and writes what it would send; the
// content type goes to standard output.
#include <cstdio>
#include <fstream>
#include <string>

#include "core/file_io.h"
#include "pipeline/image_processing.h"

int main(int argc, char** argv) {
  const std::string resize = argc == 5 ? argv[2] : "";
  if (resize != "0" && resize != "1") {
    std::fprintf(stderr, "usage: zn-process-image INPUT RESIZE(0|1) FRAME_PATH_OR_EMPTY OUTPUT\n");
    return 2;
  }
  zn::Result<std::string> staged = zn::readWholeFile(argv[1]);
  if (!staged.ok()) {
    std::fprintf(stderr, "zn-process-image: %s\n", staged.error().c_str());
    return 1;
  }
  zn::ProcessedImage out = zn::processImageBytes(std::move(*staged), resize == "1", argv[3]);
  std::ofstream file(argv[4], std::ios::binary);
  file.write(out.bytes.data(), static_cast<std::streamsize>(out.bytes.size()));
  if (!file.flush()) {
    std::fprintf(stderr, "zn-process-image: cannot write %s\n", argv[4]);
    return 1;
  }
  std::printf("%s\n", out.contentType.c_str());
  return 0;
}
