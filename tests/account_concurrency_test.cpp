// Pairing, wake-ups, sign-out, album listing and the camera target racing on one
// engine. Meant for ThreadSanitizer as much as for the assertions.
#include <gtest/gtest.h>

#include <atomic>

#include "core/engine.h"
#include "tests/account_harness.h"

namespace zn {
namespace {

using nlohmann::json;
using test::AccountHarness;

TEST(AccountConcurrency, RoutesRaceAndTheSettingsFileMatchesMemory) {
  AccountHarness h;
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::atomic<int> rounds{0};
  auto expectStatus = [&](const test::LocalAnswer& a, int status) {
    if (a.status != status) ++unexpected;
  };

  std::vector<std::thread> threads;
  // Opens pairings, approves them at the cloud and wakes the engine, as the sign-in page does.
  threads.emplace_back([&] {
    while (!stop) {
      json init = h.post("/api/desktop/pair-init").body;
      h.cloud().approvePairing(init.value("code", ""));
      const std::string nonce = h.withEngine([](Engine& e) { return e.pendingAuth.WakeupNonce; });
      expectStatus(h.wakeup("?n=" + nonce), 204);
      ++rounds;
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      auto p = h.withEngine([](Engine& e) { return e.pendingAuth; });
      expectStatus(h.post("/api/desktop/pair-poll", {{"pairToken", p.PairKey}, {"deviceSecret", p.DeviceSecret}}), 200);
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      expectStatus(h.post("/api/desktop/logout"), 200);
      std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
  });
  threads.emplace_back([&] {
    while (!stop) expectStatus(h.get("/api/desktop/status"), 200);
  });
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      expectStatus(h.post("/api/desktop/set-target", {{"albumId", "alb_" + std::to_string(i % 3)}, {"resize2K", i % 2 == 0}}),
                   200);
    }
  });
  threads.emplace_back([&] {
    while (!stop) expectStatus(h.get("/api/desktop/state"), 200);
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  stop = true;
  for (auto& t : threads) t.join();

  EXPECT_EQ(unexpected, 0);
  EXPECT_GT(rounds, 0);
  // Every change was saved under the same lock that made it, so the last write on
  // disk is the state in memory.
  const SavedConfig inMemory = h.withEngine([](Engine& e) { return e.cfg; });
  auto reopened = NewEngine(h.dataDir(), "", "", "", 0, true);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(encodeSettingsJson((*reopened)->cfg), encodeSettingsJson(inMemory));
}

}  // namespace
}  // namespace zn
