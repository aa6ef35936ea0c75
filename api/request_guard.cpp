#include "api/request_guard.h"

#include <openssl/crypto.h>

namespace zn {

bool secretsEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<GuardRefusal> checkRequestGuard(const httplib::Request& req, std::string_view sessionToken) {
  // A page of any other origin in the user's browser can reach this port too.
  const std::string origin = req.get_header_value("Origin");
  if (!origin.empty() && origin.rfind("http://127.0.0.1:", 0) != 0) {
    return GuardRefusal{403, "Cross-origin blocked"};
  }
  if (!secretsEqual(req.get_header_value("X-ZN-Token"), sessionToken)) {
    return GuardRefusal{403, "Invalid desktop session token"};
  }
  return std::nullopt;
}

}  // namespace zn
