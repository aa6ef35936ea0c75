// What a stranger on the venue Wi-Fi can send to the camera receiver's control port.
#include "sources/ftp_command.h"
#include "sources/ftp_line_buffer.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zn::FtpLineBuffer lines;
  lines.append(zn::fuzz::asText(data, size));
  while (auto line = lines.nextLine()) {
    const zn::FtpCommand cmd = zn::parseFtpCommand(*line);
    (void)zn::storFileName(cmd.arg);
  }
  return 0;
}
