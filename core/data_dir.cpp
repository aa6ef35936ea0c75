/*
 * Chooses the per-user data directory from environment variables, using the configuration folder
 * first and the temporary folder as a fallback.
 */
#include "core/data_dir.h"

#include <cstdlib>

#include "core/file_io.h"

namespace zn {
namespace {

std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string userConfigDir() {
#if defined(_WIN32)
  return envOrEmpty("AppData");
#else
  // XDG_CONFIG_HOME counts only when absolute; a relative value falls through to HOME.
  if (std::string xdg = envOrEmpty("XDG_CONFIG_HOME"); !xdg.empty() && xdg[0] == '/') return xdg;
  if (std::string home = envOrEmpty("HOME"); !home.empty()) return joinPath(home, ".config");
  return {};
#endif
}

std::string tempDir() {
  // An unset or empty TMPDIR gives "/tmp".
  if (std::string t = envOrEmpty("TMPDIR"); !t.empty()) return t;
  return "/tmp";
}

}  // namespace

std::string defaultDataDir() {
  std::string base = userConfigDir();
  if (base.empty()) base = tempDir();
  return joinPath(base, "ZentaloDesktop");
}

}  // namespace zn
