/*
 * Tests the three watchers with short intervals, using an EndProbe as the end action so that each
 * test can check whether the engine was ended, and when, without the test process ending. Each
 * test gets a fresh engine from SetUp; the table tests call SetUp again for each case and reset
 * the engine after it, so one case's watcher cannot act during the next. pagePolled plays the
 * page's polling by setting clientSeen and lastClientPing under the engine's lock. Fake browsers
 * are /bin/sh children whose lifetime the script decides.
 */
#include "desktop/watchdogs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/clock.h"
#include "core/engine.h"
#include "tests/support/served_engine.h"
#include "tests/support/temp_dir.h"

namespace zn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records when the watcher ended the engine, instead of ending the test process.
struct EndProbe {
  // calls lets a test check that the end action ran exactly once; atMillis is the wall-clock time
  // of the latest run, compared with nowUnixMillis readings taken by the test.
  std::atomic<int> calls{0};
  std::atomic<int64_t> atMillis{0};
  EndEngine action() {
    return [this] {
      atMillis = nowUnixMillis();
      ++calls;
    };
  }
};

class WatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = NewEngine(dir.path(), "http://127.0.0.1:9", "http://127.0.0.1:9", "", 0, true);
    ASSERT_TRUE(made.ok()) << made.error();
    engine = std::move(*made);
    // With a 20 ms tick and a 300 ms limit, a quiet page is noticed within one tick after the
    // limit, so each case needs well under a second of waiting.
    engine->intervals.idleTick = 20ms;
    engine->intervals.idleLimit = 300ms;
    engine->intervals.parentCheck = 50ms;
  }
  // agoMillis backdates the poll: 10'000 makes the page look quiet far beyond the 300 ms limit, so
  // only a busy condition can keep the engine alive.
  void pagePolled(int64_t agoMillis = 0) {
    std::lock_guard<std::mutex> lock(engine->mu);
    engine->clientSeen = true;
    engine->lastClientPing = nowUnixMillis() - agoMillis;
  }

  test::TempDir dir;
  EndProbe ended;  // outlives the engine, whose tasks may still call it while they stop
  std::unique_ptr<Engine> engine;
};

using WatchdogIdle = WatchdogTest;

TEST_F(WatchdogIdle, EndsOnlyOnceThePolledPageWentQuietWithNothingToDo) {
  // Never polled: the page may never have loaded, and only the window or parent may end it.
  startIdleWatchdog(*engine, ended.action());
  // Three limits (900 ms) without any poll: clientSeen stays false, so pageGoneIdle answers false
  // on every tick.
  std::this_thread::sleep_for(engine->intervals.idleLimit * 3);
  EXPECT_EQ(ended.calls, 0);

  pagePolled();
  const int64_t lastPoll = nowUnixMillis();
  ASSERT_TRUE(test::waitUntil([&] { return ended.calls > 0; }, 10s));
  // The end must come after the 300 ms limit and before 300 + 20 + 400 = 720 ms, which is one tick
  // past the limit plus slack for scheduling.
  EXPECT_GT(ended.atMillis - lastPoll, engine->intervals.idleLimit.count());
  EXPECT_LT(ended.atMillis - lastPoll, (engine->intervals.idleLimit + engine->intervals.idleTick + 400ms).count());
  // A few more ticks show that the watchdog returned after ending instead of calling end again.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ended.calls, 1);
}

TEST_F(WatchdogIdle, QueuedUploadsAndAWatchedFolderKeepTheEngineAlive) {
  struct Case {
    std::string name;
    std::function<void(Engine&)> busy, idle;
  };
  for (const Case& c : std::vector<Case>{
           {"queued upload", [](Engine& e) { e.queue.push_back(UploadJob{}); }, [](Engine& e) { e.queue.clear(); }},
           {"watched folder", [](Engine& e) { e.cfg.WatchFolder = "/photos"; }, [](Engine& e) { e.cfg.WatchFolder.clear(); }},
       }) {
    SCOPED_TRACE(c.name);
    SetUp();
    {
      std::lock_guard<std::mutex> lock(engine->mu);
      c.busy(*engine);
    }
    pagePolled(10'000);
    startIdleWatchdog(*engine, ended.action());
    // Ten ticks (200 ms) with a poll 10 s old: only the busy condition can hold off the end.
    std::this_thread::sleep_for(engine->intervals.idleTick * 10);
    EXPECT_EQ(ended.calls, 0);
    {
      std::lock_guard<std::mutex> lock(engine->mu);
      c.idle(*engine);
    }
    const int64_t freed = nowUnixMillis();
    ASSERT_TRUE(test::waitUntil([&] { return ended.calls > 0; }, 10s));
    // Once the engine is freed, the next tick should end it: within 20 ms plus 400 ms of slack.
    EXPECT_LT(ended.atMillis - freed, (engine->intervals.idleTick + 400ms).count()) << "at the next tick";
    // The engine is reset before calls is zeroed, which stops this case's watchdog so that a late
    // call cannot count towards the next case.
    engine.reset();
    ended.calls = 0;
  }
}

using WatchdogWindow = WatchdogTest;

Result<ChildProcess> fakeBrowser(const std::string& script) {
  ChildStart how;
  how.program = "/bin/sh";
  how.args = {"-c", script};
  return ChildProcess::start(how);
}

TEST_F(WatchdogWindow, ABrowserThatRanPastTheThresholdEndsTheEngineWhenItEnds) {
  // The child lives 400 ms, past the 200 ms threshold, so the waiter treats its exit as a closed
  // window and calls end directly.
  engine->intervals.windowThreshold = 200ms;
  auto browser = fakeBrowser("sleep 0.4");
  ASSERT_TRUE(browser.ok());
  const auto started = Clock::now();
  startWindowWaiter(*engine, std::move(*browser), started, ended.action());
  ASSERT_TRUE(test::waitUntil([&] { return ended.calls > 0; }, 10s));
  // end can only run once the child has exited, which is 400 ms after the start.
  EXPECT_GE(Clock::now() - started, 400ms);
}

TEST_F(WatchdogWindow, ABrowserThatEndedQuicklyHandsOverToTheIdleWatchdog) {
  // A 5 s threshold and an immediate exit: the waiter hands over to the idle watchdog, and with no
  // poll yet nothing ends.
  engine->intervals.windowThreshold = 5s;
  auto browser = fakeBrowser("exit 0");
  ASSERT_TRUE(browser.ok());
  startWindowWaiter(*engine, std::move(*browser), Clock::now(), ended.action());
  std::this_thread::sleep_for(engine->intervals.idleLimit * 2);
  EXPECT_EQ(ended.calls, 0) << "a quick end is no closed window";
  // Only the idle watchdog watches the page's polls.
  pagePolled(10'000);
  ASSERT_TRUE(test::waitUntil([&] { return ended.calls > 0; }, 10s));
}

TEST_F(WatchdogWindow, StopsWaitingPromptlyWhenTheEngineGoes) {
  auto browser = fakeBrowser("sleep 30");
  ASSERT_TRUE(browser.ok());
  // The pid is taken before the move so that the child can still be probed and killed afterwards.
  const pid_t pid = static_cast<pid_t>(browser->id());
  startWindowWaiter(*engine, std::move(*browser), Clock::now(), ended.action());
  std::this_thread::sleep_for(50ms);
  const auto before = Clock::now();
  // Destroying the engine must interrupt the wait through its stop token; the 1 s bound shows that
  // it does not sit out the 30 s sleep.
  engine.reset();
  EXPECT_LT(Clock::now() - before, 1s);
  EXPECT_EQ(ended.calls, 0);
  // Signal 0 only checks that the process still exists.
  EXPECT_EQ(::kill(pid, 0), 0) << "the engine never closes its window";
  ::kill(pid, SIGKILL);
}

using WatchdogParent = WatchdogTest;

TEST_F(WatchdogParent, EndsOnceTheParentIsNoLongerTheExpectedProcess) {
  struct Case {
    int64_t expected;
    bool ends;
  };
  // The real parent never ends the engine; a pid a million above it differs, so the first check
  // ends it; 1, 0 and -5 are at or below 1, so no watcher starts.
  for (const Case& c : std::vector<Case>{{static_cast<int64_t>(::getppid()), false},
                                         {static_cast<int64_t>(::getppid()) + 1'000'000, true},
                                         {1, false},
                                         {0, false},
                                         {-5, false}}) {
    SCOPED_TRACE(c.expected);
    SetUp();
    const auto started = Clock::now();
    watchParentProcess(*engine, c.expected, ended.action());
    if (c.ends) {
      ASSERT_TRUE(test::waitUntil([&] { return ended.calls > 0; }, 10s));
      // The first check comes after one parentCheck sleep, so the end cannot come before 50 ms.
      EXPECT_GE(Clock::now() - started, engine->intervals.parentCheck);
    } else {
      // Six check intervals (300 ms) pass without a call.
      std::this_thread::sleep_for(engine->intervals.parentCheck * 6);
      EXPECT_EQ(ended.calls, 0);
    }
    engine.reset();
    ended.calls = 0;
  }
}

}  // namespace
}  // namespace zn
