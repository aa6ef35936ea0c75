#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "sources/seen_files.h"
#include "tests/support/fake_programs.h"
#include "tests/support/served_engine.h"
#include "tests/support/temp_dir.h"
#include "tools/fakecloud/fake_cloud.h"

namespace zn {
namespace {

using test::ServedEngine;
using test::ServedEngineOptions;
using test::TempDir;
using test::waitUntil;

// A complete JPEG as far as the readiness rule looks: the start marker, the tag and
// padding past 128 bytes, the end marker.
std::string jpeg(const std::string& tag, size_t size = 200) {
  std::string b = "\xFF\xD8\xFF\xE0" + tag;
  b.resize(size - 2, 'x');
  return b + "\xFF\xD9";
}

void writePhoto(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  test::writeFile(path, bytes);
}

// A watched folder with an engine scanning it for an album. Without uploads, queued
// photos stay in the engine's queue, where the tests count them.
class WatchedFolder {
 public:
  explicit WatchedFolder(ServedEngineOptions options = {}, bool watchNow = true) : options_(std::move(options)) {
    options_.watcher = true;
    if (watchNow) start("album-1");
  }

  void start(const std::string& albumId) {
    served_ = std::make_unique<ServedEngine>(data_.path(), options_);
    served_->configure([&](SavedConfig& c) {
      c.WatchFolder = folder_.path();
      c.WatchAlbumID = albumId;
    });
  }
  void restart() {
    served_.reset();
    served_ = std::make_unique<ServedEngine>(data_.path(), options_);
  }

  std::string path(const std::string& rel) const { return folder_.path() + "/" + rel; }
  const std::string& root() const { return folder_.path(); }
  const std::string& dataDir() const { return data_.path(); }
  ServedEngine& served() { return *served_; }
  Engine& engine() { return served_->engine(); }

  bool seen(const std::string& rel) {
    std::lock_guard<std::mutex> lock(engine().mu);
    return engine().seenFiles.count(path(rel)) > 0;
  }

  // Returns once a whole scan has run after the call. Sentinels sort after every
  // other name of these trees, each one before the previous, so the scan that meets
  // the second began only after the first was queued.
  void settle() {
    for (int i = 0; i < 2; ++i) {
      const std::string name = "~~" + std::to_string(sentinel_--) + ".jpg";
      writePhoto(path(name), jpeg(name));
      ASSERT_TRUE(waitUntil([&] { return seen(name); })) << name;
    }
  }

  // How often each name was queued, sentinels left out.
  std::map<std::string, int> queued() {
    std::map<std::string, int> counts;
    for (const UploadJob& j : served_->jobs()) {
      if (!j.FileName.starts_with("~~")) ++counts[j.FileName];
    }
    return counts;
  }

 private:
  ServedEngineOptions options_;
  TempDir data_;
  TempDir folder_;
  std::unique_ptr<ServedEngine> served_;
  int sentinel_ = 999;
};

TEST(Watcher, QueuesPhotosDownToThreeLevelsOutsideIgnoredFolders) {
  WatchedFolder w;
  w.served().configure([](SavedConfig& c) { c.WatchResize2K = true; });
  struct Entry {
    std::string rel;
    bool queued;
  };
  const std::vector<Entry> tree = {
      {"root.jpg", true},
      {"a/one.JPG", true},
      {"a/b/two.jpeg", true},
      {"a/b/c/three.jpg", true},
      {"a/b/c/x.heic", true},
      {"a/b/c/d/four.jpg", false},
      {"a/b/c/d/e/five.jpg", false},
      {".thumbnails/t.jpg", false},
      {"a/__MACOSX/m.jpg", false},
      {"a/b/node_modules/n.jpg", false},
      {"$RECYCLE.BIN/r.jpg", false},
      {"a/System Volume Information/s.jpg", false},
      {"a/b/.cache/h.jpg", false},
      {"raw.CR3", false},
      {"a/raw.ARW", false},
      {"frame.png", false},
      {"._root.jpg", false},
      {"DCIM.jpg/noext", false},
  };
  for (const Entry& e : tree) writePhoto(w.path(e.rel), jpeg(e.rel));
  w.settle();

  std::map<std::string, int> want;
  for (const Entry& e : tree) {
    if (e.queued) want[std::filesystem::path(e.rel).filename().string()] = 1;
  }
  EXPECT_EQ(w.queued(), want);
  for (const UploadJob& j : w.served().jobs()) {
    EXPECT_EQ(j.Product, "qr");
    EXPECT_EQ(j.AlbumID, "album-1");
    EXPECT_TRUE(j.Resize2K && j.ApplyFrame);
  }
}

TEST(Watcher, QueuesAChangedPhotoAgainButNeitherAnUnchangedOneNorAfterARestart) {
  WatchedFolder w;
  // The touched one sits deepest: only its own time changes, never its folder's listing.
  for (const char* name : {"bigger.jpg", "a/b/c/touched.jpg", "same.jpg"}) writePhoto(w.path(name), jpeg(name));
  w.settle();
  ASSERT_EQ(w.queued().size(), 3u);

  struct stat before {};
  ::stat(w.path("same.jpg").c_str(), &before);
  writePhoto(w.path("bigger.jpg"), jpeg("bigger.jpg", 400));
  // Same size, another time: an edit that kept the length.
  const timespec later[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 5, 0}};
  ::utimensat(AT_FDCWD, w.path("a/b/c/touched.jpg").c_str(), later, 0);
  // The same bytes written again with the old time, as a copy that keeps times does.
  writePhoto(w.path("same.jpg"), jpeg("same.jpg"));
  const timespec original[2] = {{0, UTIME_OMIT}, before.st_mtim};
  ::utimensat(AT_FDCWD, w.path("same.jpg").c_str(), original, 0);
  w.settle();
  const std::map<std::string, int> want = {{"bigger.jpg", 2}, {"touched.jpg", 2}, {"same.jpg", 1}};
  EXPECT_EQ(w.queued(), want);

  // The restarted engine loads the queue with the jobs above and must add none.
  w.restart();
  w.settle();
  EXPECT_EQ(w.queued(), want);
}

TEST(Watcher, HalfWrittenJpegWaitsUntilItIsComplete) {
  WatchedFolder w;
  const std::string whole = jpeg("export", 5000);
  writePhoto(w.path("export.jpg"), whole.substr(0, 3000));
  w.settle();
  EXPECT_TRUE(w.queued().empty());
  writePhoto(w.path("export.jpg"), whole);
  ASSERT_TRUE(waitUntil([&] { return w.seen("export.jpg"); }));
  w.settle();
  EXPECT_EQ(w.queued(), (std::map<std::string, int>{{"export.jpg", 1}}));
}

TEST(Watcher, PhotoWhoseStagingFailedIsTriedAgain) {
  WatchedFolder w;
  const std::string staging = w.dataDir() + "/staging";
  // A file where the staging folder should be: every staged write fails.
  std::filesystem::rename(staging, staging + ".away");
  test::writeFile(staging, "");
  writePhoto(w.path("during-outage.jpg"), jpeg("during-outage.jpg"));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(w.seen("during-outage.jpg"));
  EXPECT_TRUE(w.queued().empty());

  std::filesystem::remove(staging);
  std::filesystem::rename(staging + ".away", staging);
  ASSERT_TRUE(waitUntil([&] { return w.seen("during-outage.jpg"); }));
  EXPECT_EQ(w.queued(), (std::map<std::string, int>{{"during-outage.jpg", 1}}));
}

TEST(Watcher, RoutesStartPauseAndStopWatching) {
  TempDir cloudDir;
  fake::FakeCloud cloud(cloudDir.path());
  ASSERT_GT(cloud.start(), 0);
  TempDir data, folder;
  ServedEngine served(data.path(), {.cloudOrigin = cloud.origin(), .uploads = true, .watcher = true});
  writePhoto(folder.path() + "/first.jpg", jpeg("first.jpg"));

  // No album: watching is set up but no scan runs.
  auto [status, answer] = served.post("/api/desktop/watch-folder",
                                      {{"folder", folder.path()}, {"albumId", ""}, {"resize2K", true}});
  EXPECT_EQ(status, 200);
  EXPECT_EQ(answer, (nlohmann::json{{"ok", true}, {"folder", folder.path()}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(served.jobs().empty());
  EXPECT_TRUE(cloud.photos().empty());

  // With an album the photo reaches the cloud without anyone touching the engine.
  served.post("/api/desktop/watch-folder", {{"folder", folder.path()}, {"albumId", "alb_wedding"}});
  ASSERT_TRUE(cloud.waitForPhotos(1, std::chrono::seconds(20)));
  EXPECT_EQ(cloud.photos()[0].albumId, "alb_wedding");
  EXPECT_EQ(cloud.photos()[0].fileName, "first.jpg");

  EXPECT_EQ(served.post("/api/desktop/stop-watch", nlohmann::json::object()).second,
            (nlohmann::json{{"ok", true}}));
  {
    std::lock_guard<std::mutex> lock(served.engine().mu);
    EXPECT_EQ(served.engine().cfg.WatchFolder, "");
    EXPECT_EQ(served.engine().cfg.WatchAlbumID, "alb_wedding");
  }
  writePhoto(folder.path() + "/after-stop.jpg", jpeg("after-stop.jpg"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(cloud.photos().size(), 1u);
}

TEST(Watcher, WatchFolderAsksThePickerWhenNoFolderIsGiven) {
  TempDir data, folder;
  ServedEngine served(data.path(), {});
  test::FakePrograms fakes;
  fakes.add("zenity", "[ -f \"$FAKE_DIR/cancel\" ] && exit 1\nprintf '%s\\n' '" + folder.path() + "'");
  EXPECT_EQ(served.post("/api/desktop/watch-folder", {{"albumId", "a"}}).second,
            (nlohmann::json{{"ok", true}, {"folder", folder.path()}}));

  test::writeFile(fakes.file("cancel"), "");
  EXPECT_EQ(served.post("/api/desktop/watch-folder", {{"albumId", "b"}}).second,
            (nlohmann::json{{"ok", false}, {"canceled", true}}));
  std::lock_guard<std::mutex> lock(served.engine().mu);
  EXPECT_EQ(served.engine().cfg.WatchFolder, folder.path());
  EXPECT_EQ(served.engine().cfg.WatchAlbumID, "a");
}

TEST(Watcher, PruningForgetsOnlyPathsWhoseFileIsGoneOrChanged) {
  TempDir data, files;
  ServedEngine served(data.path(), {});
  Engine& e = served.engine();
  std::map<std::string, int64_t> present;
  for (int i = 0; i < 3; ++i) {
    const std::string p = files.file("kept" + std::to_string(i) + ".jpg");
    test::writeFile(p, jpeg(p));
    present[p] = *currentChangeStamp(p);
  }
  const std::string changed = files.file("changed.jpg");
  test::writeFile(changed, jpeg(changed));
  {
    std::lock_guard<std::mutex> lock(e.mu);
    e.seenFiles = present;
    e.seenFiles[changed] = *currentChangeStamp(changed) + 1;
    for (size_t i = 0; e.seenFiles.size() <= kSeenFilesLimit; ++i) e.seenFiles[files.file("gone" + std::to_string(i))] = 1;
  }
  e.pruneSeenFiles();
  {
    std::lock_guard<std::mutex> lock(e.mu);
    EXPECT_EQ(e.seenFiles, present);
  }
  EXPECT_EQ(decodeSeenFiles(test::readFile(data.file("seen_files.json"))), present);

  // At or below the limit nothing is looked at or forgotten.
  {
    std::lock_guard<std::mutex> lock(e.mu);
    e.seenFiles[files.file("gone")] = 1;
  }
  e.pruneSeenFiles();
  std::lock_guard<std::mutex> lock(e.mu);
  EXPECT_EQ(e.seenFiles.size(), present.size() + 1);
}

// A wedding folder past the 5,000 paths the seen-file record holds before it is
// pruned: pruning while the event goes on must not make a photo upload again.
TEST(Watcher, LargeEventFolderUploadsEachPhotoExactlyOnce) {
#ifdef ZN_SANITIZED
  // A load test: thousands of fsynced intakes take far too long instrumented, and the
  // smaller watcher tests run the same code under the sanitizers.
  GTEST_SKIP() << "load test, run in the plain build";
#endif
  TempDir cloudDir;
  fake::FakeCloud cloud(cloudDir.path());
  ASSERT_GT(cloud.start(), 0);
  WatchedFolder w({.cloudOrigin = cloud.origin(),
                   .uploads = true,
                   .watchTick = std::chrono::milliseconds(50),
                   .fileSettle = std::chrono::milliseconds(1)},
                  false);
  const int kPhotos = 6000;
  std::multiset<std::string> names;
  for (int i = 0; i < kPhotos; ++i) {
    const std::string rel = "cam" + std::to_string(i % 3) + "/set" + std::to_string(i % 40) + "/IMG_" +
                            std::to_string(i) + ".jpg";
    writePhoto(w.path(rel), jpeg(rel));
    names.insert(std::filesystem::path(rel).filename().string());
  }
  w.start("alb_big");

  ASSERT_TRUE(cloud.waitForPhotos(names.size(), std::chrono::seconds(300))) << cloud.photos().size();
  w.settle();
  w.settle();
  ASSERT_TRUE(cloud.waitForPhotos(names.size() + 4, std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::multiset<std::string> uploaded;
  for (const auto& p : cloud.photos()) {
    if (!p.fileName.starts_with("~~")) uploaded.insert(p.fileName);
  }
  EXPECT_EQ(uploaded, names);
  std::lock_guard<std::mutex> lock(w.engine().mu);
  EXPECT_EQ(w.engine().seenFiles.size(), static_cast<size_t>(kPhotos) + 4);
}

}  // namespace
}  // namespace zn
