/*
 * Cuts pending bytes at each line feed, strips trailing carriage returns and skips empty lines. A
 * line feed found past kMaxLine latches overflow_, after which no more lines come out.
 */
#include "sources/ftp_line_buffer.h"

namespace zn {

std::optional<std::string> FtpLineBuffer::nextLine() {
  while (!overflow_) {
    const auto lf = pending_.find('\n');
    if (lf == std::string::npos) return std::nullopt;
    // lf equal to kMaxLine still passes, so 8192 bytes before the line feed form a line.
    if (lf > kMaxLine) {
      overflow_ = true;
      return std::nullopt;
    }
    std::string line = pending_.substr(0, lf);
    pending_.erase(0, lf + 1);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) return line;
  }
  return std::nullopt;
}

}  // namespace zn
