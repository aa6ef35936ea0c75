/*
 * Checks FolderChanges on real temporary folders. A scan is imitated by beginScan followed by
 * watchFolder for each listed folder. After that, mayHaveChanged stays false until something
 * changes, turns true once for the pending notices, and stays true whenever trust is missing.
 */
#include "sources/folder_changes.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "tests/support/temp_dir.h"

namespace zn {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A tree as a scan leaves it: the root and one folder below watched, nothing pending.
struct WatchedTree {
  TempDir dir;
  FolderChanges changes;

  // The folder and old.jpg exist before the scan starts watching, so their creation leaves no
  // notice.
  WatchedTree() {
    fs::create_directories(dir.path() + "/sub");
    test::writeFile(dir.path() + "/sub/old.jpg", "old");
    changes.beginScan(dir.path());
    changes.watchFolder(dir.path());
    changes.watchFolder(dir.path() + "/sub");
  }
  std::string path(const std::string& rel) const { return dir.path() + "/" + rel; }
};

TEST(FolderChanges, EveryKindOfChangeLeavesOneNoticeAndReadingStaysQuiet) {
  const std::vector<std::pair<const char*, std::function<void(WatchedTree&)>>> changes = {
      {"new file", [](WatchedTree& t) { test::writeFile(t.path("sub/new.jpg"), "x"); }},
      {"rewritten in place", [](WatchedTree& t) { test::writeFile(t.path("sub/old.jpg"), "new"); }},
      {"time set",
       [](WatchedTree& t) {
         // UTIME_OMIT keeps the access time and only the modification time is set, which is a
         // metadata-only change.
         const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
         ::utimensat(AT_FDCWD, t.path("sub/old.jpg").c_str(), times, 0);
       }},
      {"renamed", [](WatchedTree& t) { fs::rename(t.path("sub/old.jpg"), t.path("sub/moved.jpg")); }},
      {"removed", [](WatchedTree& t) { fs::remove(t.path("sub/old.jpg")); }},
      {"new folder", [](WatchedTree& t) { fs::create_directory(t.path("later")); }},
      {"watched folder removed", [](WatchedTree& t) { fs::remove_all(t.path("sub")); }},
  };
  for (const auto& [what, change] : changes) {
    WatchedTree t;
    EXPECT_FALSE(t.changes.mayHaveChanged()) << what;
    // The watcher's own reads of a photo must not wake it again.
    EXPECT_EQ(test::readFile(t.path("sub/old.jpg")), "old");
    EXPECT_FALSE(t.changes.mayHaveChanged()) << what;
    change(t);
    EXPECT_TRUE(t.changes.mayHaveChanged()) << what;
    // mayHaveChanged reads every pending notice, so the next call finds none.
    EXPECT_FALSE(t.changes.mayHaveChanged()) << what << ": a notice counts once";
  }
}

TEST(FolderChanges, WithoutAPromiseEveryTickMayHaveChanged) {
  TempDir dir;
  FolderChanges changes;
  EXPECT_TRUE(changes.mayHaveChanged()) << "before the first scan";

  changes.beginScan(dir.path() + "/missing");
  // The folder does not exist, so it cannot be checked or watched, and trust is lost for this
  // scan.
  changes.watchFolder(dir.path() + "/missing");
  EXPECT_TRUE(changes.mayHaveChanged());
  // Without trust, every call answers true, whether or not there are notices.
  EXPECT_TRUE(changes.mayHaveChanged());

  // A scan of another root that can be watched earns trust again; then a link to a
  // file elsewhere takes it away until the next scan.
  changes.beginScan(dir.path());
  changes.watchFolder(dir.path());
  EXPECT_FALSE(changes.mayHaveChanged());
  changes.distrust();
  EXPECT_TRUE(changes.mayHaveChanged());
  changes.beginScan(dir.path());
  changes.watchFolder(dir.path());
  EXPECT_FALSE(changes.mayHaveChanged());
}

TEST(FolderChanges, ANewRootForgetsTheOldTree) {
  TempDir oldRoot, newRoot;
  FolderChanges changes;
  changes.beginScan(oldRoot.path());
  changes.watchFolder(oldRoot.path());
  // A different root replaces the inotify instance and drops the old tree's watches, so the write
  // below in oldRoot goes unnoticed.
  changes.beginScan(newRoot.path());
  changes.watchFolder(newRoot.path());
  test::writeFile(oldRoot.path() + "/a.jpg", "x");
  EXPECT_FALSE(changes.mayHaveChanged());
  test::writeFile(newRoot.path() + "/a.jpg", "x");
  EXPECT_TRUE(changes.mayHaveChanged());
}

}  // namespace
}  // namespace zn
