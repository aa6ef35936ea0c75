// The venue's internet at its worst: the cloud refuses connections, resets them,
// stalls past the request limit or answers 503 for a long stretch. Photos wait in
// the queue, the page is told the engine is offline, and every photo arrives once
// the cloud is back.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "core/engine.h"
#include "sources/ftp_test_util.h"
#include "tests/support/served_engine.h"
#include "tests/support/temp_dir.h"
#include "tools/fakecloud/fake_cloud.h"

namespace zn {
namespace {

using namespace std::chrono_literals;

constexpr int kPhotos = 5;

std::string lastErrorCode(Engine& e) {
  std::lock_guard<std::mutex> lock(e.mu);
  return e.lastErrorCode;
}

bool queueEmpty(Engine& e) {
  std::lock_guard<std::mutex> lock(e.mu);
  return e.queue.empty();
}

TEST(NetworkFaults, PhotosWaitWhileTheCloudFailsAndAllArriveWhenItRecovers) {
  struct Case {
    const char* name;
    std::function<void(fake::FakeCloud&)> fail;     // before the photos are queued
    std::function<void(fake::FakeCloud&)> recover;  // once the page shows the engine offline
  };
  // The fault lasts until the test ends it, however many attempts the engine makes.
  constexpr int kForever = 1'000'000;
  const auto clearFaults = [](fake::FakeCloud& c) { c.clearFaults(); };
  const Case cases[] = {
      {"refused", [](fake::FakeCloud& c) { c.stop(); }, [](fake::FakeCloud& c) { ASSERT_GT(c.start(c.port()), 0); }},
      {"reset", [](fake::FakeCloud& c) { c.dropNext("photosync-upload", kForever); }, clearFaults},
      {"stalled past the limit", [](fake::FakeCloud& c) { c.delayNext("photosync-upload", 3s, kForever); },
       clearFaults},
      {"503 for a long stretch", [](fake::FakeCloud& c) { c.failNext("photosync-upload", 503, kForever); },
       clearFaults},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::TempDir cloudDir, dataDir;
    fake::FakeCloud cloud(cloudDir.path());
    ASSERT_GT(cloud.start(), 0);
    test::ServedEngine served(dataDir.path(), {.cloudOrigin = cloud.origin(), .uploads = true, .uploadTick = 20ms});
    Engine& e = served.engine();
    e.httpClient.setTotalLimit(1s);
    k.fail(cloud);

    std::set<std::string> names;
    for (int i = 0; i < kPhotos; ++i) {
      const std::string name = "IMG_" + std::to_string(i) + ".JPG";
      ASSERT_TRUE(e.EnqueueBytes("qr", "album-1", name, false, false, test::realJpeg(64, 48, i)).ok());
      names.insert(name);
    }
    ASSERT_TRUE(test::waitUntil([&] { return lastErrorCode(e) == "OFFLINE"; }));
    EXPECT_FALSE(queueEmpty(e));
    std::this_thread::sleep_for(1500ms);  // more failed attempts, still nothing lost
    EXPECT_EQ(lastErrorCode(e), "OFFLINE");
    EXPECT_TRUE(cloud.photos().empty());
    k.recover(cloud);

    ASSERT_TRUE(test::waitUntil([&] { return queueEmpty(e); }, 60s));
    std::set<std::string> arrived;
    for (const auto& p : cloud.photos()) arrived.insert(p.fileName);
    EXPECT_EQ(arrived, names);
    EXPECT_EQ(lastErrorCode(e), "") << "the first success clears the banner";
  }
}

}  // namespace
}  // namespace zn
