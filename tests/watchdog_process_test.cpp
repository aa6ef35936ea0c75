// How the built engine ends on its own: its window closes, or its host goes away.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/engine_process.h"
#include "tests/support/fake_programs.h"
#include "tests/support/served_engine.h"
#include "tests/support/temp_dir.h"

namespace zn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ChildProcess;
using test::FakePrograms;
using test::TempDir;

// Both cloud origins point at a port where nothing listens. Extra arguments go after the common
// ones.
std::vector<std::string> engineArgs(const TempDir& dir, std::vector<std::string> extra) {
  std::vector<std::string> args = {"-data-dir", dir.path(), "-ftp-port", "0", "-gallery-origin", "http://127.0.0.1:9",
                                   "-qr-origin", "http://127.0.0.1:9"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(WatchdogProcess, ClosingTheAppWindowEndsTheEngine) {
  FakePrograms fakes;
  // Lives past the real four-second threshold, as a window the user then closes.
  fakes.add("chromium", "printf '%s\\n' \"$@\" > \"$FAKE_DIR/browser.args\"\nsleep 4.5");
  TempDir dir;
  ChildProcess engine(test::enginePath(), engineArgs(dir, {}));
  const test::ReadyLine ready = test::parseReadyLine(engine.readStdoutLine());
  ASSERT_GT(ready.port, 0);
  const auto readyAt = Clock::now();
  EXPECT_EQ(engine.wait(20s), 0) << engine.stderrText();
  // The engine must not exit before the window has been open for 4 s.
  EXPECT_GE(Clock::now() - readyAt, 4s);
  // rfind at position 0 checks for a prefix. The arguments must start with the app URL and then
  // the window size.
  EXPECT_EQ(fakes.read("browser.args").rfind("--app=" + ready.url + "\n--window-size=1020,680\n", 0), 0u);
}

TEST(WatchdogProcess, WithoutABrowserTheDefaultBrowserShowsThePageAndTheEngineWaitsForIt) {
  FakePrograms fakes;
  // This fake exits at once, so the engine cannot treat the opener exiting as the page closing.
  fakes.add("xdg-open", "printf '%s\\n' \"$@\" > \"$FAKE_DIR/xdg-open.args\"");
  TempDir dir;
  ChildProcess engine(test::enginePath(), engineArgs(dir, {}));
  const test::ReadyLine ready = test::parseReadyLine(engine.readStdoutLine());
  ASSERT_GT(ready.port, 0);
  // Waits until the record holds exactly the URL and its newline.
  ASSERT_TRUE(test::waitUntil([&] { return fakes.read("xdg-open.args") == ready.url + "\n"; }, 10s));
  // The page has not polled yet, so the idle watchdog keeps the engine (-1: still running).
  EXPECT_EQ(engine.wait(1s), -1);
}

// One engine watches this process, and the other watches a pid one million higher, which is not
// its parent.
TEST(WatchdogProcess, ParentPidEndsTheEngineOnceItIsNotTheParent) {
  TempDir ours, other;
  const auto started = Clock::now();
  ChildProcess withParent(test::enginePath(), engineArgs(ours, {"-headless", "-parent-pid", std::to_string(::getpid())}));
  ChildProcess orphaned(test::enginePath(),
                        engineArgs(other, {"-headless", "-parent-pid", std::to_string(::getpid() + 1'000'000)}));
  ASSERT_GT(test::parseReadyLine(orphaned.readStdoutLine()).port, 0);
  EXPECT_EQ(orphaned.wait(10s), 0) << orphaned.stderrText();
  // Measured from before both launches, so it also includes start-up time.
  const auto took = Clock::now() - started;
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 5s);
  ASSERT_GT(test::parseReadyLine(withParent.readStdoutLine()).port, 0);
  // A -1 from wait also means wait has killed the still-running engine.
  EXPECT_EQ(withParent.wait(1s), -1) << "still running beside its parent";
}

}  // namespace
}  // namespace zn
