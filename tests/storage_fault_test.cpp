// A failing disk in the middle of an event: whatever the file layer refuses, a photo
// is either kept and acknowledged or refused so its source sends it again, and no
// store on disk is left damaged.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "core/engine.h"
#include "sources/ftp_test_util.h"
#include "tests/support/file_faults.h"
#include "tests/support/served_engine.h"
#include "tests/support/temp_dir.h"
#include "tools/fakecloud/fake_cloud.h"

namespace zn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FileCall;
using test::FileFault;

// One injected file-layer failure: which call fails, the path text the fault is aimed at, and the
// errno value it returns.
struct Fault {
  FileCall call;
  const char* path;
  int error;
};

// Counts every entry directly inside dir, files and folders alike, without descending into
// subfolders.
size_t filesIn(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++n;
  return n;
}

// After one photo is stored normally, each fault on a staging write, sync or rename, or on the
// queue file, must get the camera a 451. The queue file must stay byte for byte as before, no
// staged file or queue .tmp may be left, and the resend after the faults must be kept.
TEST(StorageFaults, CameraIsTold451AndTheQueueFileStaysIntact) {
  test::FtpEngine f;
  auto c = f.login();
  ASSERT_EQ(c->store("IMG_0001.JPG", test::cameraJpegBytes(500)), "226 Transfer complete\r\n");
  const std::string queueBefore = test::readFile(f.engine->queuePath);

  const Fault faults[] = {
      {FileCall::Write, "/staging/", ENOSPC},
      {FileCall::Sync, "/staging/", EIO},
      {FileCall::Rename, "/staging/", EIO},
      {FileCall::Write, "offline_queue.json", ENOSPC},
      {FileCall::Sync, "offline_queue.json", EIO},
      {FileCall::Rename, "offline_queue.json", EIO},
  };
  for (const Fault& fault : faults) {
    // The trace label joins the path with the numeric value of the failing call.
    SCOPED_TRACE(fault.path + std::to_string(static_cast<int>(fault.call)));
    {
      // The fault object lives only in this block, so the checks below read the files after the
      // fault is gone.
      FileFault failing(fault.call, fault.path, fault.error);
      EXPECT_EQ(c->store("IMG_0002.JPG", test::cameraJpegBytes(500)),
                "451 Local error: photo not saved, please send it again\r\n");
      EXPECT_GT(failing.hits(), 0);
    }
    EXPECT_EQ(test::readFile(f.engine->queuePath), queueBefore);
    EXPECT_EQ(f.queuedNames(), std::vector<std::string>{"IMG_0001.JPG"});
    // The single file left is the first photo's staged copy.
    EXPECT_EQ(filesIn(f.engine->stagingDir), 1u) << "the refused photo leaves nothing behind";
    EXPECT_FALSE(fs::exists(f.engine->queuePath + ".tmp"));
  }
  // The disk is back: the camera's resend is kept.
  EXPECT_EQ(c->store("IMG_0002.JPG", test::cameraJpegBytes(500)), "226 Transfer complete\r\n");
  EXPECT_EQ(f.queuedNames(), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG"}));
}

// Settings saved as "en" are the baseline. Each failed save of "th" must keep "th" in memory,
// leave the file unchanged with no .tmp, and a fresh engine on the same directory must still read
// "en".
TEST(StorageFaults, FailedSettingsSaveKeepsTheOldFileAndTheValueInMemory) {
  test::TempDir dir;
  auto created = NewEngine(dir.path(), "http://127.0.0.1:9", "http://127.0.0.1:9", "", 0, true);
  ASSERT_TRUE(created.ok());
  Engine& e = **created;
  {
    std::lock_guard<std::mutex> lock(e.mu);
    e.cfg.Lang = "en";
    e.saveConfigLocked();
  }
  const std::string saved = test::readFile(e.encCfgPath);
  const Fault faults[] = {{FileCall::Write, "credentials.enc", ENOSPC},
                          {FileCall::Sync, "credentials.enc", EIO},
                          {FileCall::Rename, "credentials.enc", EIO}};
  for (const Fault& fault : faults) {
    // The fault and the lock are both released at the end of each loop pass, before the next fault
    // is installed.
    FileFault failing(fault.call, fault.path, fault.error);
    std::lock_guard<std::mutex> lock(e.mu);
    e.cfg.Lang = "th";
    e.saveConfigLocked();
    EXPECT_GT(failing.hits(), 0);
    EXPECT_EQ(e.cfg.Lang, "th") << "the studio's choice holds for this run";
    EXPECT_EQ(test::readFile(e.encCfgPath), saved);
    EXPECT_FALSE(fs::exists(e.encCfgPath + ".tmp"));
  }
  auto reopened = NewEngine(dir.path(), "http://127.0.0.1:9", "http://127.0.0.1:9", "", 0, true);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ((*reopened)->cfg.Lang, "en") << "the old settings still open";
}

TEST(StorageFaults, WatchedPhotoIsDeliveredWhenItsSeenRecordCannotBeSaved) {
  test::TempDir cloudDir;
  fake::FakeCloud cloud(cloudDir.path());
  ASSERT_GT(cloud.start(), 0);
  test::TempDir dataDir, folder;
  // The fault is installed before the engine starts, so every write of seen_files.json fails for
  // the whole test.
  FileFault failing(FileCall::Write, "seen_files.json", ENOSPC);
  test::ServedEngine served(dataDir.path(), {.cloudOrigin = cloud.origin(), .uploads = true, .watcher = true});
  served.configure([&](SavedConfig& c) {
    c.WatchFolder = folder.path();
    c.WatchAlbumID = "album-1";
  });
  test::writeFile(folder.file("IMG_0001.JPG"), test::realJpeg());
  ASSERT_TRUE(cloud.waitForPhotos(1, 30s));
  EXPECT_EQ(cloud.photos()[0].fileName, "IMG_0001.JPG");
  // This waits rather than asserting at once, because the test does not fix when the seen record
  // is written relative to the upload reaching the cloud.
  EXPECT_TRUE(test::waitUntil([&] { return failing.hits() > 0; }));
}

}  // namespace
}  // namespace zn
