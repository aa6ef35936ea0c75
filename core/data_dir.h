#pragma once
#include <string>

namespace zn {

// The per-user data directory: "ZentaloDesktop" in the user's configuration
// folder, or in the temporary folder when the system names none.
std::string defaultDataDir();

}  // namespace zn
