// One engine per data directory, as a second start of the built executable sees it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/support/engine_process.h"
#include "tests/support/fake_programs.h"
#include "tests/support/served_engine.h"
#include "tests/support/temp_dir.h"

namespace zn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::ChildProcess;
using test::FakePrograms;
using test::TempDir;

// Builds the engine's command line: "-ftp-port 0" lets the engine take any free camera port, and
// both cloud origins point at loopback port 9, the same origin the scratch engine uses. The
// caller's extra flags go last, e.g. {"-no-window"}.
std::vector<std::string> engineArgs(const TempDir& dir, std::vector<std::string> extra) {
  std::vector<std::string> args = {"-data-dir", dir.path(), "-ftp-port", "0", "-gallery-origin", "http://127.0.0.1:9",
                                   "-qr-origin", "http://127.0.0.1:9"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// A browser that records its arguments, chatters on standard output and ends at once,
// so an engine that opened it goes on under the idle watchdog.
void addBrowser(FakePrograms& fakes) {
  // The script appends each argument on its own line to browser.args in FAKE_DIR, so one launch
  // leaves exactly the text windowArgs builds, and a second launch would append a second copy.
  fakes.add("google-chrome", "printf '%s\\n' \"$@\" >> \"$FAKE_DIR/browser.args\"\necho noise");
}

// The expected browser.args after one window launch: one argument per line, each ending in a
// newline, with the profile kept under the data directory's AppWindowProfile folder.
std::string windowArgs(const std::string& url, const TempDir& dir) {
  return "--app=" + url + "\n--window-size=1020,680\n--user-data-dir=" + dir.path() +
         "/AppWindowProfile\n--no-first-run\n--no-default-browser-check\n--disable-background-mode\n"
         "--disable-extensions\n";
}

// Parsing with nullptr and false turns a missing or broken instance.json into a discarded value
// rather than an exception, so the comparisons below fail instead of aborting the test.
json record(const TempDir& dir) { return json::parse(test::readFile(dir.file("instance.json")), nullptr, false); }

// Binding to port 0 makes the kernel pick a free loopback port, and getsockname reads it back. The
// socket is closed at once, so the port is only likely to stay free until the engine asks for it.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A first engine started with -no-window records its pid, port and URL and opens no window. A
// second start on the same directory with no flags must exit 0, print nothing on stdout, open the
// first engine's URL and leave the record untouched.
TEST(InstanceProcess, ASecondStartOpensTheFirstEnginesWindowAndEndsWithoutAReadyLine) {
  FakePrograms fakes;
  addBrowser(fakes);
  TempDir dir;
  ChildProcess first(test::enginePath(), engineArgs(dir, {"-no-window"}));
  const test::ReadyLine ready = test::parseReadyLine(first.readStdoutLine());
  ASSERT_GT(ready.port, 0);
  EXPECT_EQ(record(dir), (json{{"pid", first.pid()}, {"port", ready.port}, {"appUrl", ready.url}}));
  EXPECT_FALSE(test::fileExists(fakes.file("browser.args"))) << "no-window opens no window";

  ChildProcess second(test::enginePath(), engineArgs(dir, {}));
  EXPECT_EQ(second.wait(), 0) << second.stderrText();
  EXPECT_EQ(second.stdoutText(), "");
  EXPECT_EQ(fakes.read("browser.args"), windowArgs(ready.url, dir));
  EXPECT_EQ(record(dir)["pid"], first.pid()) << "the second start built no engine of its own";
}

// With the first engine running, each case's second start gets its own engine on a different port.
// Only the explicit -port case opens a window, and only -headless leaves the first engine's record
// in place.
TEST(InstanceProcess, HostsAndExplicitPortsGetAnEngineOfTheirOwn) {
  FakePrograms fakes;
  addBrowser(fakes);
  const int port = freePort();
  struct Case {
    std::vector<std::string> flags;
    bool opensWindow;
    bool recordsItself;
  };
  for (const Case& c : std::vector<Case>{
           {{"-port", std::to_string(port)}, true, true},
           {{"-no-window"}, false, true},
           {{"-headless"}, false, false},
       }) {
    SCOPED_TRACE(c.flags[0]);
    TempDir dir;
    ::unlink(fakes.file("browser.args").c_str());
    ChildProcess first(test::enginePath(), engineArgs(dir, {"-no-window"}));
    const test::ReadyLine firstReady = test::parseReadyLine(first.readStdoutLine());
    ASSERT_GT(firstReady.port, 0);

    ChildProcess second(test::enginePath(), engineArgs(dir, c.flags));
    const test::ReadyLine ready = test::parseReadyLine(second.readStdoutLine());
    ASSERT_GT(ready.port, 0) << second.stderrText();
    EXPECT_NE(ready.port, firstReady.port);
    if (c.opensWindow) {
      // The window is opened after the ready line is printed, so the args file is polled for up to
      // ten seconds rather than read at once.
      ASSERT_TRUE(test::waitUntil([&] { return !fakes.read("browser.args").empty(); }, 10s));
      EXPECT_EQ(fakes.read("browser.args"), windowArgs(ready.url, dir));
    }
    const json want = c.recordsItself ? json{{"pid", second.pid()}, {"port", ready.port}, {"appUrl", ready.url}}
                                      : json{{"pid", first.pid()}, {"port", firstReady.port}, {"appUrl", firstReady.url}};
    EXPECT_EQ(record(dir), want);
    if (!c.opensWindow) {
      EXPECT_FALSE(test::fileExists(fakes.file("browser.args")));
    }
    // The browser ended at once, which is no closed window: the engine keeps serving
    // (-1: still running when the wait gave up).
    EXPECT_EQ(second.wait(500ms), -1) << second.stderrText();
  }
}

}  // namespace
}  // namespace zn
