/*
 * Runs the real upload tasks against a FakeCloud HTTP server that records each request and can
 * answer with chosen failures or delays. Each test builds an engine over temporary folders,
 * enqueues photo bytes, starts the loop and then polls, since the three tasks work on their own
 * threads. Engine state is read under engine->mu because the tasks change it concurrently; the
 * queue is read unlocked only before StartUploadLoop.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/engine.h"
#include "tests/support/temp_dir.h"
#include "tools/fakecloud/fake_cloud.h"

namespace zn {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Polls every 10 ms until the deadline, then checks once more, so a condition that turns true
// right at the deadline still passes.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// An engine pointed at a stand-in, with a short worker tick so failures retry quickly.
class UploadFixture {
 public:
  // store is declared before cloud, so its path exists when the fake is built; the engine is made
  // only after start() so cloud.origin() is known.
  explicit UploadFixture(std::chrono::milliseconds tick = 40ms) : cloud(store.path()) {
    EXPECT_GT(cloud.start(), 0);
    engine = makeEngine(tick);
  }
  std::unique_ptr<Engine> makeEngine(std::chrono::milliseconds tick, std::string gallery = "") {
    // Without a gallery origin, both products are sent to the same fake cloud.
    auto e = NewEngine(data.path(), gallery.empty() ? cloud.origin() : gallery, cloud.origin(), "", 2125, true);
    EXPECT_TRUE(e.ok());
    (*e)->intervals.uploadTick = tick;
    return std::move(*e);
  }
  template <class T>
  T locked(const std::function<T(Engine&)>& read) {
    std::lock_guard<std::mutex> lock(engine->mu);
    return read(*engine);
  }
  size_t queued() {
    return locked<size_t>([](Engine& e) { return e.queue.size(); });
  }
  // Counts every upload request the fake received, failed answers included.
  size_t uploads() { return cloud.requestsFor("photosync-upload").size(); }

  TempDir store;
  TempDir data;
  fake::FakeCloud cloud;
  std::unique_ptr<Engine> engine;
};

TEST(UploadWorker, SendsThePhotoWithCredentialsAndEscapedQuery) {
  UploadFixture f;
  {
    std::lock_guard<std::mutex> lock(f.engine->mu);
    f.engine->cfg.BridgeKey = "bk-1";
    f.engine->cfg.SessionCookie = "zn_dg_session=abc";
  }
  ASSERT_TRUE(f.engine->EnqueueBytes("qr", "alb 1&x", "งาน แต่ง.jpg", false, false, "photo-bytes").ok());
  // Read before the loop starts, so no task can have removed the job yet.
  const std::string staged = f.engine->queue.front().StagedPath;
  f.engine->StartUploadLoop();
  ASSERT_TRUE(f.cloud.waitForPhotos(1, 15s));
  ASSERT_TRUE(waitUntil([&] { return f.queued() == 0; }));

  const auto req = f.cloud.requestsFor("photosync-upload").at(0);
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.path, "/api/live-stream");
  // The space becomes '+', '&' becomes %26 and each UTF-8 byte of the Thai name is
  // percent-escaped, so neither value can break the query.
  EXPECT_EQ(req.query,
            "action=photosync-upload&albumId=alb+1%26x&filename=%E0%B8%87%E0%B8%B2%E0%B8%99+%E0%B9%81%E0%B8%95%E0%B9%88%E0%B8%87.jpg");
  auto header = [&](const char* name) { return req.headers.count(name) ? req.headers.find(name)->second : "<none>"; };
  EXPECT_EQ(header("Authorization"), "Bearer bk-1");
  EXPECT_EQ(header("X-Bridge-Key"), "bk-1");
  EXPECT_EQ(header("Cookie"), "zn_dg_session=abc");
  EXPECT_EQ(header("X-Album-Id"), "alb 1&x");
  EXPECT_EQ(header("Content-Type"), "image/jpeg");  // not an image type when sniffed: sent as JPEG
  // Eleven is the length of "photo-bytes": the body is sent unchanged.
  EXPECT_EQ(header("Content-Length"), "11");

  const auto photo = f.cloud.photos().at(0);
  EXPECT_EQ(photo.albumId, "alb 1&x");
  EXPECT_EQ(photo.fileName, "งาน แต่ง.jpg");
  EXPECT_EQ(test::readFile(photo.path), "photo-bytes");
  EXPECT_FALSE(test::fileExists(staged));
  std::lock_guard<std::mutex> lock(f.engine->mu);
  EXPECT_EQ(f.engine->uploadedTotal, 1);
  EXPECT_EQ(f.engine->recent.front().Status, "done");
  EXPECT_TRUE(f.engine->inFlight.empty());
  // Success rewrites the queue file; an empty queue dumps as "[]".
  EXPECT_EQ(test::readFile(f.data.file("offline_queue.json")), "[]");
}

TEST(UploadWorker, WithoutCredentialsNoCredentialHeaders) {
  UploadFixture f;
  ASSERT_TRUE(f.engine->EnqueueBytes("qr", "a", "x.jpg", false, false, "b").ok());
  f.engine->StartUploadLoop();
  ASSERT_TRUE(f.cloud.waitForPhotos(1, 15s));
  const auto h = f.cloud.requestsFor("photosync-upload").at(0).headers;
  // With BridgeKey and SessionCookie empty, none of the three credential headers is added.
  EXPECT_EQ(h.count("Authorization") + h.count("X-Bridge-Key") + h.count("Cookie"), 0u);
}

struct FailureCase {
  std::string name;
  std::vector<int> statuses;  // answers before the stand-in accepts, if it ever does
  bool dropped;               // the job is given up
  std::string errorCode;      // lastErrorCode after those answers
};

TEST(UploadWorker, FailureHandlingByStatus) {
  // Traced: "413 twice" keeps the job at Attempts 1 and drops it at 2. "503 503 400" reaches
  // Attempts 3 on the 400, which is a rejection at or past 2, and it keeps OFFLINE because 400
  // sets no code. A 404 is neither a rejection nor mapped to a code, so that job waits for the
  // accepting fourth answer.
  for (const FailureCase& c : std::vector<FailureCase>{
           {"401", {401}, false, "AUTH_EXPIRED"},
           {"403", {403}, false, "AUTH_EXPIRED"},
           {"500", {500}, false, "OFFLINE"},
           {"413 twice", {413, 413}, true, ""},
           {"415 twice", {415, 415}, true, ""},
           {"503 503 400", {503, 503, 400}, true, "OFFLINE"},
           {"404 404 404", {404, 404, 404}, false, ""},
       }) {
    SCOPED_TRACE(c.name);
    UploadFixture f;
    // Each call arranges one failing answer, and the answers are used in the order given.
    for (int status : c.statuses) f.cloud.failNext("photosync-upload", status, 1);
    ASSERT_TRUE(f.engine->EnqueueBytes("qr", "a", "p.jpg", false, false, "bytes").ok());
    const std::string staged = f.engine->queue.front().StagedPath;
    f.engine->StartUploadLoop();
    if (c.dropped) {
      ASSERT_TRUE(waitUntil([&] { return f.queued() == 0; }));
      // Gives a late extra request time to show up in the count.
      std::this_thread::sleep_for(150ms);
      EXPECT_EQ(f.uploads(), c.statuses.size());
      EXPECT_FALSE(test::fileExists(staged));
      std::lock_guard<std::mutex> lock(f.engine->mu);
      EXPECT_EQ(f.engine->failedCount, 1);
      EXPECT_EQ(f.engine->uploadedTotal, 0);
      EXPECT_EQ(f.engine->lastErrorCode, c.errorCode);
      // Dropping a job adds no recent entry, so the entry written at enqueue stays first.
      EXPECT_EQ(f.engine->recent.front().Status, "queued");
    } else {
      // Every failure kept the job; the stand-in then accepts and the error clears.
      ASSERT_TRUE(f.cloud.waitForPhotos(1, 15s));
      ASSERT_TRUE(waitUntil([&] { return f.queued() == 0; }));
      EXPECT_EQ(f.uploads(), c.statuses.size() + 1);
      std::lock_guard<std::mutex> lock(f.engine->mu);
      EXPECT_EQ(f.engine->failedCount, 0);
      EXPECT_EQ(f.engine->lastErrorCode, "");
    }
  }
}

TEST(UploadWorker, LastErrorAndAttemptsWhileFailing) {
  UploadFixture f;
  f.cloud.failNext("photosync-upload", 401, 1);
  f.cloud.failNext("photosync-upload", 404, 1000);
  ASSERT_TRUE(f.engine->EnqueueBytes("qr", "a", "p.jpg", false, false, "bytes").ok());
  f.engine->StartUploadLoop();
  // The fake records a request before its task settles it, so four requests guarantee only three
  // settled failures, hence Attempts >= 3.
  ASSERT_TRUE(waitUntil([&] { return f.uploads() >= 4; }));
  std::lock_guard<std::mutex> lock(f.engine->mu);
  // 404 leaves the code of the earlier 401 in place and keeps the job with growing attempts.
  EXPECT_EQ(f.engine->lastErrorCode, "AUTH_EXPIRED");
  EXPECT_EQ(f.engine->lastErrorMsg, "Session expired, please sign in again");
  ASSERT_EQ(f.engine->queue.size(), 1u);
  EXPECT_GE(f.engine->queue.front().Attempts, 3);
}

TEST(UploadWorker, NoServerMeansOfflineAndTheJobStays) {
  TempDir data;
  // Nothing listens at this address, so sends fail with status 0, which maps to OFFLINE and is
  // never a rejection.
  auto e = NewEngine(data.path(), "http://127.0.0.1:1", "http://127.0.0.1:1", "", 2125, true);
  ASSERT_TRUE(e.ok());
  Engine& engine = **e;
  engine.intervals.uploadTick = 30ms;
  ASSERT_TRUE(engine.EnqueueBytes("qr", "a", "p.jpg", false, false, "bytes").ok());
  engine.StartUploadLoop();
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard<std::mutex> lock(engine.mu);
    return engine.queue.front().Attempts >= 2;
  }));
  std::lock_guard<std::mutex> lock(engine.mu);
  EXPECT_EQ(engine.lastErrorCode, "OFFLINE");
  EXPECT_EQ(engine.lastErrorMsg, "Waiting for internet connection");
  // The staged photo is kept while its job keeps retrying.
  EXPECT_TRUE(test::fileExists(engine.queue.front().StagedPath));
}

TEST(UploadWorker, AttemptsSurviveARestart) {
  UploadFixture f(std::chrono::hours(1));  // one attempt, from the intake's wake
  f.cloud.failNext("photosync-upload", 400, 1);
  ASSERT_TRUE(f.engine->EnqueueBytes("qr", "a", "p.jpg", false, false, "bytes").ok());
  f.engine->StartUploadLoop();
  ASSERT_TRUE(waitUntil([&] { return f.locked<int64_t>([](Engine& e) { return e.queue.front().Attempts; }) == 1; }));
  // Destroying the engine stops its tasks; the next engine reloads Attempts 1 from the queue file,
  // so one more 400 reaches 2 and drops the job.
  f.engine.reset();

  f.cloud.failNext("photosync-upload", 400, 1);
  f.engine = f.makeEngine(40ms);
  ASSERT_EQ(f.engine->queue.front().Attempts, 1);
  f.engine->StartUploadLoop();
  ASSERT_TRUE(waitUntil([&] { return f.queued() == 0; }));
  EXPECT_EQ(f.engine->failedCount, 1);
  EXPECT_TRUE(f.cloud.photos().size() <= 1);
}

TEST(UploadWorker, MissingStagedFileSettlesWithoutARequest) {
  UploadFixture f;
  ASSERT_TRUE(f.engine->EnqueueBytes("qr", "a", "gone.jpg", false, false, "bytes").ok());
  // uploadSingle finds no staged file and reports 200 without sending a request, so the job
  // settles as a success.
  std::filesystem::remove(f.engine->queue.front().StagedPath);
  f.engine->StartUploadLoop();
  ASSERT_TRUE(waitUntil([&] { return f.queued() == 0; }));
  EXPECT_EQ(f.uploads(), 0u);
  std::lock_guard<std::mutex> lock(f.engine->mu);
  EXPECT_EQ(f.engine->uploadedTotal, 1);
  EXPECT_EQ(f.engine->recent.front().Status, "done");
}

TEST(UploadWorker, ThreeTasksSendOneJobOnce) {
  // A 5 ms tick keeps the two idle tasks polling while the only upload is held for 300 ms;
  // inFlight stops them from taking the same job.
  UploadFixture f(5ms);
  f.cloud.delayNext("photosync-upload", 300ms, 1);
  ASSERT_TRUE(f.engine->EnqueueBytes("qr", "a", "one.jpg", false, false, "bytes").ok());
  f.engine->StartUploadLoop();
  ASSERT_TRUE(waitUntil([&] { return f.queued() == 0; }));
  // Waits after the queue empties to catch a duplicate sent late.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(f.uploads(), 1u);
}

TEST(UploadWorker, NineWakesKeepEightAndAllNineArrive) {
  UploadFixture f(std::chrono::hours(1));  // no tick: only wakes and draining move jobs
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(f.engine->EnqueueBytes("qr", "a", "n" + std::to_string(i) + ".jpg", false, false, "b").ok());
  }
  // Nine enqueues leave only eight pending wakes; all nine photos still arrive because a task
  // keeps taking jobs after each success.
  EXPECT_EQ(f.engine->wakeCh.pending(), 8u);
  f.engine->StartUploadLoop();
  ASSERT_TRUE(f.cloud.waitForPhotos(9, 15s));
  EXPECT_TRUE(waitUntil([&] { return f.queued() == 0; }));
}

TEST(UploadWorker, ProductChoosesTheOrigin) {
  TempDir galleryStore;
  fake::FakeCloud gallery(galleryStore.path());
  ASSERT_GT(gallery.start(), 0);
  UploadFixture f;
  f.engine.reset();
  // Extra slashes on the gallery origin still give the request path "/api/live-stream".
  f.engine = f.makeEngine(40ms, gallery.origin() + "//");
  ASSERT_TRUE(f.engine->EnqueueBytes("gallery", "a", "g.jpg", false, false, "g").ok());
  ASSERT_TRUE(f.engine->EnqueueBytes("qr", "a", "q.jpg", false, false, "q").ok());
  // Any product other than "gallery" uses the qr origin, so two photos reach f.cloud.
  ASSERT_TRUE(f.engine->EnqueueBytes("other", "a", "o.jpg", false, false, "o").ok());
  f.engine->StartUploadLoop();
  ASSERT_TRUE(gallery.waitForPhotos(1, 15s));
  ASSERT_TRUE(f.cloud.waitForPhotos(2, 15s));
  EXPECT_EQ(gallery.photos().at(0).fileName, "g.jpg");
  EXPECT_EQ(gallery.requests().at(0).path, "/api/live-stream");
}

}  // namespace
}  // namespace zn
