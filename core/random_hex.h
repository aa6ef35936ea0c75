#pragma once
#include <cstddef>
#include <string>

namespace zn {

// n bytes of the operating system's secure random source as 2n lower-case hex
// digits, high half first. Empty when the random source fails: callers that
// hand the text out as a secret check for that.
std::string randomHex(std::size_t n);

// Bytes as lower-case hexadecimal text.
std::string toHex(const unsigned char* data, std::size_t n);

}  // namespace zn
