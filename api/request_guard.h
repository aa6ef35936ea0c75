#pragma once
// The gate in front of every guarded route: no foreign page, and the session token.
#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>

namespace zn {

struct GuardRefusal {
  int status;
  std::string error;
};

std::optional<GuardRefusal> checkRequestGuard(const httplib::Request& req, std::string_view sessionToken);

// Equal texts, compared in time that does not depend on where they differ.
bool secretsEqual(std::string_view a, std::string_view b);

}  // namespace zn
