#pragma once
// The Chromium-family browsers that can show the page as an app window.
#include <functional>
#include <string>
#include <vector>

namespace zn {

// The candidates in the order they are tried, each as the program to start: full paths
// on Windows, names looked up through the executable search path elsewhere.
std::vector<std::string> appWindowBrowsers();
// Whether a candidate names an installed program: an existing file that is not a folder.
bool browserInstalled(const std::string& candidate);

// The seven places a Windows browser is looked for (Edge three times, Chrome three
// times, Brave), given how to read an environment variable (empty when unset).
std::vector<std::string> windowsAppWindowBrowsers(const std::function<std::string(const char*)>& env);
// The elements joined with backslashes, skipping empty ones, as Windows paths are.
std::string joinWindowsPath(const std::vector<std::string>& parts);

}  // namespace zn
