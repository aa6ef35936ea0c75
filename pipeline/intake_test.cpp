/*
 * Tests the engine's intake on a temporary folder: each test builds an Engine there, enqueues
 * photos, then reads its queue, recent list, staging folder and queue file directly. Starting a
 * second engine on the same folder shows what becomes of the stored queue and the staged files.
 * The last test forks writers and kills them in the middle of an intake to check that every
 * acknowledged photo survives.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "core/engine.h"
#include "pipeline/queue_file.h"
#include "tests/support/temp_dir.h"

namespace zn {
namespace {

using test::TempDir;

// gtest's ASSERT macros only return from void functions, so the creation check here is
// EXPECT_TRUE.
std::unique_ptr<Engine> engineIn(const std::string& dir) {
  auto e = NewEngine(dir, "http://127.0.0.1:9", "http://127.0.0.1:9", "", 2125, true);
  EXPECT_TRUE(e.ok());
  return std::move(*e);
}

// Counts only regular files directly in staging, so the count can be compared with the number of
// queued jobs.
size_t stagedFileCount(const std::string& dir) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/staging")) n += entry.is_regular_file();
  return n;
}

TEST(Intake, StagedExtensionFollowsTheLastNameElement) {
  // Only the part after the last '/' or '\\' counts: a dot in a folder name gives no extension, so
  // .jpg is used; the extension is lower-cased, only the last dot counts, and a trailing dot keeps
  // just the dot.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"IMG_0001.JPG", ".jpg"},   {"noext", ".jpg"},       {"DCIM.100/IMG", ".jpg"},
      {"C:\\a.b\\IMG", ".jpg"},   {"x.HeIc", ".heic"},     {"archive.tar.gz", ".gz"},
      {"trailing.", "."},         {"", ".jpg"},
  };
  for (const auto& [name, ext] : cases) EXPECT_EQ(stagedExtension(name), ext) << name;

  TempDir dir;
  auto e = engineIn(dir.path());
  ASSERT_TRUE(e->EnqueueBytes("qr", "album 1", "DCIM/IMG_7.JPG", true, true, "jpegbytes").ok());
  const UploadJob& job = e->queue.front();
  // The ID is zn_, the nanosecond clock in decimal (18 to 20 digits), and six hex digits.
  EXPECT_TRUE(std::regex_match(job.ID, std::regex("zn_[0-9]{18,20}_[0-9a-f]{6}"))) << job.ID;
  EXPECT_EQ(job.StagedPath, dir.path() + "/staging/" + job.ID + ".jpg");
  EXPECT_EQ(test::readFile(job.StagedPath), "jpegbytes");
  EXPECT_EQ(job.AlbumID, "album 1");
  EXPECT_EQ(job.FileName, "DCIM/IMG_7.JPG");
  EXPECT_TRUE(job.Resize2K && job.ApplyFrame);
  EXPECT_EQ(job.Attempts, 0);
  struct stat st {};
  ::stat(job.StagedPath.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Intake, RecentListKeepsEighteenNewestAndUpdatesInPlace) {
  TempDir dir;
  auto e = engineIn(dir.path());
  // 19 distinct names overflow the limit of 18 by one; each newcomer goes to the front, so p18
  // leads and p0, the oldest, is dropped.
  for (int i = 0; i < 19; ++i) ASSERT_TRUE(e->EnqueueBytes("qr", "a", "p" + std::to_string(i), false, false, "x").ok());
  ASSERT_EQ(e->recent.size(), 18u);
  EXPECT_EQ(e->recent.front().FileName, "p18");
  EXPECT_EQ(e->recent.back().FileName, "p1");

  {
    std::lock_guard<std::mutex> lock(e->mu);
    // addRecentLocked expects mu to be held by its caller, as recordStagedJob does.
    e->addRecentLocked("p5", "done");
  }
  // p5 sits at index 13 because the list runs newest first from p18: 18 - 5 = 13.
  const int64_t before = e->recent[13].When;
  // A name already in the list is updated where it stands rather than moved, while the queue still
  // gains its own job: 19 + 1 = 20.
  ASSERT_TRUE(e->EnqueueBytes("qr", "a", "p5", false, false, "again").ok());
  EXPECT_EQ(e->recent[13].FileName, "p5");
  EXPECT_EQ(e->recent[13].Status, "queued");
  EXPECT_GE(e->recent[13].When, before);
  EXPECT_EQ(e->queue.size(), 20u);
  EXPECT_NE(e->queue[5].ID, e->queue[19].ID);
}

TEST(Intake, QueueFileFormatAndRoundTrip) {
  UploadJob j{"zn_1_abcdef", "qr", "alb", "ภาพ & 1.jpg", "/d/staging/zn_1_abcdef.jpg", true, false, 2, 1700000000000};
  const std::string text = encodeQueueJson({j});
  EXPECT_EQ(text,
            "[\n  {\n    \"id\": \"zn_1_abcdef\",\n    \"product\": \"qr\",\n    \"albumId\": \"alb\",\n"
            "    \"fileName\": \"ภาพ & 1.jpg\",\n    \"stagedPath\": \"/d/staging/zn_1_abcdef.jpg\",\n"
            "    \"resize2K\": true,\n    \"applyFrame\": false,\n    \"attempts\": 2,\n"
            "    \"queuedAt\": 1700000000000\n  }\n]");
  auto back = decodeQueueJson(text);
  ASSERT_TRUE(back && back->size() == 1);
  EXPECT_EQ((*back)[0].FileName, j.FileName);
  EXPECT_EQ((*back)[0].Attempts, 2);
  EXPECT_EQ(encodeQueueJson({}), "[]");
}

TEST(Intake, StoredQueueFilesAtStart) {
  struct Case {
    std::string name;
    std::optional<std::string> content;  // nullopt: no file
    size_t jobs;
    bool keptAside;
  };
  // An absent, empty or null queue starts empty and is left in place; text that fails to parse, or
  // an object instead of an array, is renamed to .corrupt unchanged; an unknown key does not stop
  // a job from loading.
  for (const Case& c : std::vector<Case>{{"absent", std::nullopt, 0, false},
                                         {"empty array", "[]", 0, false},
                                         {"null", "null", 0, false},
                                         {"invalid", "[{\"id\":", 0, true},
                                         {"object", "{\"id\":\"x\"}", 0, true},
                                         {"extra keys", R"([{"id":"a","future":1,"attempts":3}])", 1, false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directories(dir.path() + "/staging");
    if (c.content) test::writeFile(dir.file("offline_queue.json"), *c.content);
    auto e = engineIn(dir.path());
    EXPECT_EQ(e->queue.size(), c.jobs);
    EXPECT_EQ(test::fileExists(dir.file("offline_queue.json.corrupt")), c.keptAside);
    if (c.keptAside) {
      EXPECT_EQ(test::readFile(dir.file("offline_queue.json.corrupt")), *c.content);
    }
  }
}

TEST(Intake, StagedFilesWithoutJobsAreSweptButNotThoseOfAnUnreadableQueue) {
  TempDir dir;
  {
    auto e = engineIn(dir.path());
    ASSERT_TRUE(e->EnqueueBytes("qr", "a", "kept.jpg", false, false, "k").ok());
  }
  // Named like an intake's file but absent from the queue, so the next start deletes it and keeps
  // the queued one.
  test::writeFile(dir.file("staging/zn_1_000000.jpg"), "orphan of a crash before the queue was saved");
  auto e = engineIn(dir.path());
  EXPECT_EQ(stagedFileCount(dir.path()), 1u);
  EXPECT_EQ(test::readFile(e->queue.front().StagedPath), "k");

  // A queue that fails to decode is set aside and loading returns before the sweep, so the earlier
  // job's staged file stays.
  test::writeFile(dir.file("offline_queue.json"), "garbage");
  engineIn(dir.path());
  EXPECT_EQ(stagedFileCount(dir.path()), 1u);
}

TEST(Intake, FailedStagingOrQueueSaveChangesNothing) {
  TempDir dir;
  auto e = engineIn(dir.path());
  ASSERT_TRUE(e->EnqueueBytes("qr", "a", "first.jpg", false, false, "1").ok());
  const std::string queueText = test::readFile(dir.file("offline_queue.json"));

  // No room for the queue file's replacement: the photo is refused, not half-accepted.
  std::filesystem::create_directory(dir.file("offline_queue.json.tmp"));
  // With a directory at the .tmp path the queue save fails here, so the job is popped and its
  // staged file unlinked.
  Status s = e->EnqueueBytes("qr", "a", "second.jpg", false, false, "2");
  EXPECT_FALSE(s.ok());
  std::filesystem::remove(dir.file("offline_queue.json.tmp"));

  std::filesystem::remove_all(dir.path() + "/staging");
  // Without a staging folder the staged write fails before any job exists, and the error carries
  // the system's ENOENT text.
  Status t = e->EnqueueBytes("qr", "a", "third.jpg", false, false, "3");
  EXPECT_FALSE(t.ok());
  EXPECT_NE(t.error().find("No such file or directory"), std::string::npos) << t.error();

  // Neither failure changed the queue, the recent list or the queue file, and only the first,
  // successful intake woke the worker.
  EXPECT_EQ(e->queue.size(), 1u);
  EXPECT_EQ(e->recent.size(), 1u);
  EXPECT_EQ(test::readFile(dir.file("offline_queue.json")), queueText);
  EXPECT_EQ(e->wakeCh.pending(), 1u);
}

// A writer killed at random instants: every photo it acknowledged is queued with
// its whole staged file when the next engine starts on the same folder.
TEST(Intake, KilledWriterLosesNoAcknowledgedPhoto) {
  // A fresh seed for each run, shown through SCOPED_TRACE, so the kill timings of a failing run
  // can be repeated.
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  TempDir dir;
  std::set<std::string> acked;
  for (int round = 0; round < 6; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      auto e = NewEngine(dir.path(), "http://127.0.0.1:9", "http://127.0.0.1:9", "", 2125, true);
      for (int i = 0;; ++i) {
        const std::string name = "r" + std::to_string(round) + "_" + std::to_string(i) + ".jpg";
        // Each name is written to the pipe only after EnqueueBytes returned ok, so every name read
        // back was acknowledged; the content ends with the name so a swapped or truncated file
        // shows.
        if ((*e)->EnqueueBytes("qr", "a", name, false, false, std::string(20000, 'p') + name).ok()) {
          const std::string line = name + "\n";
          if (::write(fds[1], line.data(), line.size()) < 0) ::_exit(1);
        }
      }
    }
    ::close(fds[1]);
    // The kill comes 20 to 219 ms in, at an arbitrary point of some intake.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 200));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::string lines;
    char buf[4096];
    // read returns 0 once the child is dead, since the parent closed its own write end beforehand.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) lines.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    // A name the kill cut off before its newline is not counted as acknowledged.
    for (size_t pos = 0, nl; (nl = lines.find('\n', pos)) != std::string::npos; pos = nl + 1)
      acked.insert(lines.substr(pos, nl - pos));
  }
  ASSERT_FALSE(acked.empty());
  auto e = engineIn(dir.path());
  std::set<std::string> queued;
  for (const UploadJob& j : e->queue) {
    queued.insert(j.FileName);
    EXPECT_EQ(test::readFile(j.StagedPath), std::string(20000, 'p') + j.FileName);
  }
  for (const std::string& name : acked) EXPECT_TRUE(queued.count(name)) << name;
  // After the sweep at start no staged file is left without a job.
  EXPECT_EQ(stagedFileCount(dir.path()), e->queue.size());
}

}  // namespace
}  // namespace zn
