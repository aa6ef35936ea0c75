#pragma once
// The engine's command line: one or two dashes, then the option's name; a value
// after "=" or as the next argument; booleans bare or with "=true"/"=false".
// Parsing stops at the first argument that is not an option, or after "--".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zn {

struct CommandLineOptions {
  std::string galleryOrigin;
  std::string qrOrigin;
  std::string updateManifest;
  std::string dataDir;
  int64_t port = 0;
  int64_t ftpPort = 2125;
  bool headless = false;
  bool noWindow = false;
  int64_t parentPid = 0;
  std::string token;
};

struct ParsedCommandLine {
  CommandLineOptions options;
  // Set when the process must end now: 0 after help, 2 after a bad command line.
  std::optional<int> exitStatus;
  // What goes to standard error in that case (the usage summary included).
  std::string message;
};

// args excludes the program name.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args);

std::string usageSummary();

}  // namespace zn
