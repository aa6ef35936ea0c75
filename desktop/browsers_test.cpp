/*
 * Checks the Windows browser places on any system by feeding windowsAppWindowBrowsers a map-backed
 * environment lookup, first with all three variables set and then with none set.
 */
#include "desktop/browsers.h"

#include <gtest/gtest.h>

#include <map>

namespace zn {
namespace {

TEST(AppWindowBrowsers, WindowsPlacesInOrderFromTheirEnvironmentVariables) {
  // ProgramFiles ends in a backslash, which the join must not double: its Edge entry comes out
  // with a single separator after "Program Files".
  const std::map<std::string, std::string> env = {{"ProgramFiles(x86)", R"(C:\Program Files (x86))"},
                                                   {"ProgramFiles", R"(C:\Program Files\)"},
                                                   {"LOCALAPPDATA", R"(C:\Users\A\AppData\Local)"}};
  // Unknown names read as empty, the same as an unset variable through environmentValue.
  auto lookup = [&](const char* name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
  // The expected order also shows that Chrome's first two places are swapped relative to Edge's.
  EXPECT_EQ(windowsAppWindowBrowsers(lookup), (std::vector<std::string>{
                                                  R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)",
                                                  R"(C:\Program Files\Microsoft\Edge\Application\msedge.exe)",
                                                  R"(C:\Users\A\AppData\Local\Microsoft\Edge\Application\msedge.exe)",
                                                  R"(C:\Program Files\Google\Chrome\Application\chrome.exe)",
                                                  R"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)",
                                                  R"(C:\Users\A\AppData\Local\Google\Chrome\Application\chrome.exe)",
                                                  R"(C:\Program Files\BraveSoftware\Brave-Browser\Application\brave.exe)",
                                              }));
  // An unset variable leaves a path relative to the working folder, never a root path.
  EXPECT_EQ(windowsAppWindowBrowsers([](const char*) { return std::string(); })[0],
            R"(Microsoft\Edge\Application\msedge.exe)");
}

}  // namespace
}  // namespace zn
