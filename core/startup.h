#pragma once
#include <string>
#include <vector>

namespace zn {

// The process entry: parses the command line, builds the engine, binds the
// loopback listener, announces readiness and serves until the process ends.
// Returns the exit status.
int runEngine(const std::vector<std::string>& args);

}  // namespace zn
