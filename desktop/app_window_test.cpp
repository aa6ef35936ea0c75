/*
 * Checks launchWindowsAppWindow with FakePrograms scripts standing in for the browsers and for
 * xdg-open. In each case, the earliest candidate in the browser order that exists and starts must
 * receive the seven app-window arguments and exit with 0, and xdg-open must not run. With no
 * browser installed, no process comes back and xdg-open gets the URL.
 */
#include "desktop/app_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/fake_programs.h"
#include "tests/support/served_engine.h"

namespace zn {
namespace {

using namespace std::chrono_literals;
using test::FakePrograms;

// Records its own name and arguments, one a line, and chatters on standard output.
std::string browserScript(const std::string& name) {
  // The name is written into the script text, so the first line of browser.args tells which
  // candidate ran, and the echo sends output to standard output while it runs.
  return "printf '%s\\n' " + name + " \"$@\" > \"$FAKE_DIR/browser.args\"\necho noise";
}

// Mirrors what printf '%s\n' writes: each item is followed by a newline.
std::string lines(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += s + "\n";
  return out;
}

TEST(AppWindow, FirstInstalledBrowserThatStartsGetsTheSevenArguments) {
  const std::string url = "http://127.0.0.1:38421/?t=abc";
  const std::string dataDir = "/home/studio/.config/ZentaloDesktop";
  const std::vector<std::string> seven = {"--app=" + url,
                                          "--window-size=1020,680",
                                          "--user-data-dir=" + dataDir + "/AppWindowProfile",
                                          "--no-first-run",
                                          "--no-default-browser-check",
                                          "--disable-background-mode",
                                          "--disable-extensions"};
  struct Case {
    std::vector<std::string> installed;
    std::string broken;  // installed but fails to start
    std::string want;
  };
  // The installed names come in any order, and the expected one is the earliest in the order
  // microsoft-edge, google-chrome, brave-browser, chromium, chromium-browser, so {"chromium",
  // "google-chrome"} gives google-chrome. In the last case google-chrome exists but cannot start,
  // so chromium is used.
  for (const Case& c : std::vector<Case>{
           {{"microsoft-edge", "google-chrome", "brave-browser", "chromium", "chromium-browser"}, "", "microsoft-edge"},
           {{"chromium", "google-chrome"}, "", "google-chrome"},
           {{"chromium-browser", "brave-browser"}, "", "brave-browser"},
           {{"chromium-browser", "chromium"}, "", "chromium"},
           {{"chromium-browser"}, "", "chromium-browser"},
           {{"chromium"}, "google-chrome", "chromium"},
       }) {
    SCOPED_TRACE(c.want);
    FakePrograms fakes;
    fakes.add("xdg-open", "touch \"$FAKE_DIR/xdg-open.ran\"");
    for (const auto& name : c.installed) fakes.add(name, browserScript(name));
    if (!c.broken.empty()) {
      // The broken file exists and is executable, so it counts as installed, but its interpreter
      // does not exist, so starting it fails.
      test::writeFile(fakes.file(c.broken), "#!/no/such/interpreter\n");
      ::chmod(fakes.file(c.broken).c_str(), 0755);
    }
    auto browser = launchWindowsAppWindow(url, dataDir);
    ASSERT_TRUE(browser.has_value());
    EXPECT_EQ(browser->wait(), 0);
    std::vector<std::string> want = {c.want};
    want.insert(want.end(), seven.begin(), seven.end());
    EXPECT_EQ(fakes.read("browser.args"), lines(want));
    EXPECT_FALSE(test::fileExists(fakes.file("xdg-open.ran")));
  }
}

TEST(AppWindow, WithoutABrowserTheDefaultBrowserGetsTheURL) {
  FakePrograms fakes;
  fakes.add("xdg-open", "printf '%s\\n' \"$@\" > \"$FAKE_DIR/xdg-open.args\"");
  const std::string url = "http://127.0.0.1:38421/?t=abc";
  EXPECT_FALSE(launchWindowsAppWindow(url, "/tmp/zn").has_value());
  // Polled for up to 10 s, because on this path the call hands back no process to wait for.
  ASSERT_TRUE(test::waitUntil([&] { return fakes.read("xdg-open.args") == url + "\n"; }, 10s)) << fakes.read("xdg-open.args");
}

}  // namespace
}  // namespace zn
