// Photo receipt over real data connections: the order of STOR's checks, the
// size limit, names, companions, SIZE and the data-connection wait.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "sources/ftp_test_util.h"

namespace zn {
namespace {

using namespace std::chrono_literals;

using test::byteString;
using test::cameraJpegBytes;
using test::FtpEngine;

// 67,108,864 is 64 × 1024 × 1024, equal to FtpSession::kMaxFileBytes; readUntilEnd reads at most
// one byte past it, which is how a larger file is told apart.
constexpr std::size_t kLimit = 67'108'864;

std::set<std::string> stagedFiles(const FtpEngine& f) {
  std::set<std::string> paths;
  // Lists every file in the staging folder; compared with the queued jobs, it shows that each
  // spool not handed over was unlinked by FtpSpool's destructor.
  for (const auto& entry : std::filesystem::directory_iterator(f.engine->stagingDir)) paths.insert(entry.path());
  return paths;
}

std::set<std::string> stagedPaths(const std::vector<UploadJob>& jobs) {
  std::set<std::string> paths;
  for (const UploadJob& j : jobs) paths.insert(j.StagedPath);
  return paths;
}

TEST(FtpStor, ChecksNameAndContentAndQueuesOnlyCameraPhotosOverSixtyFourBytes) {
  FtpEngine f;
  auto c = f.login();
  const std::string png = byteString({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) + std::string(100, 'p');
  const std::string heif = byteString({0, 0, 0, 0x18}) + "ftypHEIC" + std::string(100, 'h');
  struct Case {
    std::string arg;
    std::string data;
    bool extended;
    std::string reply;
  };
  // finishStor tests in this order: target, then RAW or dot-name companion (226, skipped), then
  // extension and first bytes (550), then size. TINY.JPG, at 64 bytes, passes every test and gets
  // 226, but it is below kMinQueuedBytes of 65, so it is not queued.
  const Case cases[] = {
      {"/DCIM/100CANON/IMG_0001.JPG", cameraJpegBytes(1000), true, "226 Transfer complete\r\n"},
      {"IMG_0001.CR3", cameraJpegBytes(500), false, "226 Transfer complete (companion skipped)\r\n"},
      {"._IMG_0002.JPG", cameraJpegBytes(500), true, "226 Transfer complete (companion skipped)\r\n"},
      {"photo.png", png, true, "550 Rejected: Only authentic camera JPG/RAW/HEIF files are permitted\r\n"},
      {"IMG_0003.JPG", byteString({0xFF, 0xD8, 0x00}) + std::string(100, 'x'), false,
       "550 Rejected: Only authentic camera JPG/RAW/HEIF files are permitted\r\n"},
      {"TINY.JPG", cameraJpegBytes(64), true, "226 Transfer complete\r\n"},
      {"SMALL.JPG", cameraJpegBytes(65), false, "226 Transfer complete\r\n"},
      {"C:\\DCIM\\IMG_0004.HEIC", heif, true, "226 Transfer complete\r\n"},
      {"", test::realJpeg(), false, "226 Transfer complete\r\n"},
  };
  for (const Case& k : cases) EXPECT_EQ(c->store(k.arg, k.data, k.extended), k.reply) << k.arg;

  const auto names = f.queuedNames();
  // Four of the nine are queued: the two companions, the PNG, the JPG whose first bytes fail, and
  // the 64-byte file are not.
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], "IMG_0001.JPG");
  EXPECT_EQ(names[1], "SMALL.JPG");
  // The backslash path yields its last element, as the forward-slash one does.
  EXPECT_EQ(names[2], "IMG_0004.HEIC");
  // An empty STOR argument gets a generated name: CAM_ followed by the Unix time in milliseconds,
  // 13 digits.
  EXPECT_TRUE(std::regex_match(names[3], std::regex(R"(CAM_\d{13}\.JPG)"))) << names[3];
  const auto jobs = f.queue();
  EXPECT_EQ(test::readFile(jobs[0].StagedPath), cameraJpegBytes(1000));
  for (const UploadJob& j : jobs) {
    // finishStor always passes product "qr" with the frame on; the album is WatchAlbumID as read
    // for that file.
    EXPECT_EQ(j.Product, "qr");
    EXPECT_EQ(j.AlbumID, "album-1");
    EXPECT_TRUE(j.ApplyFrame);
  }

  // Every received file has a size entry, by lower-cased last element, whatever became of it.
  EXPECT_EQ(c->cmd("SIZE img_0001.jpg"), "213 1000\r\n");
  // Lookup is by the lower-cased last element, so folder and case do not matter; the skipped
  // companion still has its 500 bytes recorded.
  EXPECT_EQ(c->cmd("SIZE /other/folder/IMG_0001.cr3"), "213 500\r\n");
  // 8 header bytes plus 100 give 108, recorded before the rejection.
  EXPECT_EQ(c->cmd("SIZE photo.png"), "213 108\r\n");
  EXPECT_EQ(c->cmd("SIZE never-sent.jpg"), "550 File not found\r\n");
  EXPECT_EQ(c->cmd("SIZE " + names[3]), "213 " + std::to_string(test::realJpeg().size()) + "\r\n");
  EXPECT_EQ(stagedFiles(f), stagedPaths(jobs)) << "what is not queued leaves nothing behind";
}

TEST(FtpStor, NeedsAFreshPassiveListenerForEveryFile) {
  FtpEngine f;
  auto c = f.login();
  // onStor needs the listener that PASV or EPSV opened.
  EXPECT_EQ(c->cmd("STOR IMG_0001.JPG"), "425 Use PASV or EPSV first\r\n");
  EXPECT_EQ(c->store("IMG_0001.JPG", cameraJpegBytes(100)), "226 Transfer complete\r\n");
  // Each STOR, finished or failed, closes the listener, so every file needs its own PASV or EPSV.
  EXPECT_EQ(c->cmd("STOR IMG_0002.JPG"), "425 Use PASV or EPSV first\r\n");
  // A second PASV replaces the first listener, which stops accepting.
  const int first = test::passivePort(c->cmd("PASV"));
  const int second = test::passivePort(c->cmd("EPSV"));
  EXPECT_NE(first, second);
  // onPassive closed the first listener before opening the second, so nothing listens on the first
  // port.
  EXPECT_LT(test::connectFrom("127.0.0.1", first), 0);
}

TEST(FtpStor, DataConnectionWaitEndsWith425AndDropsTheListener) {
  FtpEngine f([](Engine& e) { e.intervals.ftpDataWait = 300ms; });
  auto c = f.login();
  c->cmd("EPSV");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(c->cmd("STOR IMG_0001.JPG"), "150 Opening binary data connection\r\n");
  // The 150 was sent before the wait, so the failure arrives as a second line, after the
  // ftpDataWait deadline of 300 ms.
  EXPECT_EQ(c->line(), "425 Data connection failed\r\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  // The failed wait also dropped the listener.
  EXPECT_EQ(c->cmd("STOR IMG_0001.JPG"), "425 Use PASV or EPSV first\r\n");
  EXPECT_TRUE(f.queue().empty());
}

TEST(FtpStor, AcceptsExactlySixtyFourMebibytesAndRefusesOneByteMore) {
  FtpEngine f;
  auto c = f.login();
  EXPECT_EQ(c->store("BIG.JPG", cameraJpegBytes(kLimit)), "226 Transfer complete\r\n");
  // This file is read to kLimit + 1 bytes, exceeds kMaxFileBytes and gets 552 before finishStor
  // runs, so no size is recorded for it.
  EXPECT_EQ(c->store("HUGE.JPG", cameraJpegBytes(kLimit + 1)), "552 File exceeds 64 MB local buffer limit\r\n");
  EXPECT_EQ(c->cmd("SIZE HUGE.JPG"), "550 File not found\r\n");
  const auto jobs = f.queue();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].FileName, "BIG.JPG");
  EXPECT_EQ(std::filesystem::file_size(jobs[0].StagedPath), kLimit);
  EXPECT_EQ(stagedFiles(f), stagedPaths(jobs));
}

TEST(FtpStor, WithoutCameraTargetEveryFileIsRefusedAndThePageIsTold) {
  FtpEngine f([](Engine& e) { e.cfg.WatchAlbumID.clear(); });
  auto c = f.login();
  // The target is checked before the companion test, so even a CR3 gets 550 and sets the page's
  // error fields.
  EXPECT_EQ(c->store("IMG_0001.CR3", cameraJpegBytes(300)), "550 No active event room selected in Zentalo Desktop\r\n");
  {
    std::lock_guard<std::mutex> lock(f.engine->mu);
    EXPECT_EQ(f.engine->lastErrorCode, "NO_TARGET_ROOM");
    EXPECT_EQ(f.engine->lastErrorMsg, "No active event room selected for incoming camera photo");
  }
  // The size is recorded before the target is looked at.
  EXPECT_EQ(c->cmd("SIZE IMG_0001.CR3"), "213 300\r\n");
  EXPECT_EQ(c->store("IMG_0001.JPG", cameraJpegBytes(300)), "550 No active event room selected in Zentalo Desktop\r\n");
  EXPECT_TRUE(f.queue().empty());

  // The target is read afresh for every file.
  {
    std::lock_guard<std::mutex> lock(f.engine->mu);
    f.engine->cfg.WatchAlbumID = "album-2";
    f.engine->cfg.WatchResize2K = true;
  }
  EXPECT_EQ(c->store("IMG_0001.JPG", cameraJpegBytes(300)), "226 Transfer complete\r\n");
  const auto jobs = f.queue();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].AlbumID, "album-2");
  EXPECT_TRUE(jobs[0].Resize2K);
}

}  // namespace
}  // namespace zn
