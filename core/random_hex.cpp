/*
 * Hex-encodes bytes and draws random bytes from OpenSSL's RAND_bytes.
 */
#include "core/random_hex.h"

#include <openssl/rand.h>

#include <vector>

namespace zn {

std::string toHex(const unsigned char* data, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // High half first: 0xa5 gives 'a' then '5'.
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0f]);
  }
  return out;
}

std::string randomHex(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  // Zero bytes skip the draw and give empty text; a failed draw also gives empty text.
  if (n > 0 && RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) return {};
  return toHex(bytes.data(), n);
}

}  // namespace zn
