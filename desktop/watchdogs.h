#pragma once
// The engine has no quit command: it ends when its page is no longer in use. Three
// watchers decide that, each ending the whole process at once (every store is on disk
// already): the window waiter, the idle watchdog and the parent watchdog. Their
// intervals come from the engine's EngineIntervals.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "desktop/child_process.h"

namespace zn {

class Engine;

// What a watcher does once it has decided; tests pass their own to observe it.
using EndEngine = std::function<void()>;
// Ends the process with status 0 without any clean-up.
[[noreturn]] void endEngineNow();

// Watches the page's polling: once the page has polled, the queue is empty, no folder
// is watched and the last poll is older than the idle limit, the engine ends.
void startIdleWatchdog(Engine& engine, EndEngine end = endEngineNow);

// Waits for the app window's browser to end. An end at least the window threshold
// after startedAt means the window was closed; a quicker one only means the browser
// handed the window to another process, and the idle watchdog takes over.
void startWindowWaiter(Engine& engine, ChildProcess browser, std::chrono::steady_clock::time_point startedAt,
                       EndEngine end = endEngineNow);

// Opens the app window onto appURL and starts the watcher that fits: the window waiter
// when a browser process was started, the idle watchdog when the URL went to the
// system's default browser.
void openAppWindowAndWatch(Engine& engine, const std::string& appURL, EndEngine end = endEngineNow);

// For an expected parent id above 1: ends the engine once this process's parent is no
// longer that process. Does nothing otherwise.
void watchParentProcess(Engine& engine, int64_t expectedParentPid, EndEngine end = endEngineNow);

}  // namespace zn
