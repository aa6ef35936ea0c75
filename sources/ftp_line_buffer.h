#pragma once
// The pending input of one control connection, cut into command lines. Bounded:
// a peer that never sends a line feed must not grow it without end.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zn {

class FtpLineBuffer {
 public:
  static constexpr std::size_t kMaxLine = 8192;

  void append(std::string_view bytes) { pending_.append(bytes); }

  // The next non-empty line without its line feed and trailing carriage returns,
  // or nothing when no complete line is pending or the bound was passed.
  std::optional<std::string> nextLine();

  // True once a line, or the input still waiting for its line feed, is longer than kMaxLine.
  bool overflowed() const { return overflow_ || pending_.size() > kMaxLine; }

 private:
  std::string pending_;
  bool overflow_ = false;
};

}  // namespace zn
