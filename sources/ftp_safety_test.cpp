// What the receiver does for the safety of the photos and the venue network:
// a photo it cannot keep is not acknowledged, a stranger cannot deliver a
// camera's file, passwords cannot be guessed quickly, lines are bounded.
#include <gtest/gtest.h>

#include <filesystem>

#include "sources/ftp_test_util.h"

namespace zn {
namespace {

using namespace std::chrono_literals;

using test::cameraJpegBytes;
using test::FtpEngine;
using test::RawFtp;

// Deleting the staging folder makes FtpSpool's open fail, so handOver yields an empty path and
// finishStor answers 451 instead of 226; nothing is queued, and the same logged-in connection
// stores normally once the folder exists again.
TEST(FtpSafety, PhotoThatCannotBeStagedIsNotAcknowledged) {
  FtpEngine f;
  auto c = f.login();
  std::filesystem::remove_all(f.engine->stagingDir);
  EXPECT_EQ(c->store("IMG_0001.JPG", cameraJpegBytes(500)), "451 Local error: photo not saved, please send it again\r\n");
  EXPECT_TRUE(f.queue().empty());
  // The camera resends once the disk is back.
  std::filesystem::create_directory(f.engine->stagingDir);
  EXPECT_EQ(c->store("IMG_0001.JPG", cameraJpegBytes(500)), "226 Transfer complete\r\n");
  EXPECT_EQ(f.queuedNames(), std::vector<std::string>{"IMG_0001.JPG"});
}

TEST(FtpSafety, DataConnectionIsTakenOnlyFromTheCamerasAddress) {
  FtpEngine f;
  auto c = f.login("127.0.0.1");
  const int port = test::passivePort(c->cmd("EPSV"));
  ASSERT_GT(port, 0);
  ASSERT_EQ(c->cmd("STOR IMG_0001.JPG"), "150 Opening binary data connection\r\n");

  const int intruder = test::connectFrom("127.0.0.2", port);
  ASSERT_GE(intruder, 0);
  test::sendAll(intruder, cameraJpegBytes(400));
  EXPECT_TRUE(test::closedByPeer(intruder));
  ::close(intruder);

  const std::string photo = cameraJpegBytes(300);
  const int camera = test::connectFrom("127.0.0.1", port);
  test::sendAll(camera, photo);
  ::close(camera);
  // The 226 comes only after the camera's own stream ends, and the staged file holds its 300 bytes
  // rather than the 400 sent first.
  EXPECT_EQ(c->line(), "226 Transfer complete\r\n");
  const auto jobs = f.queue();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(test::readFile(jobs[0].StagedPath), photo);
}

TEST(FtpSafety, WrongPasswordIsSlowAndTheThirdEndsTheConnection) {
  // FtpEngine sets this delay to zero by default; 300 ms here makes failLogin's pause measurable.
  // No USER is sent because onPass checks only the password.
  FtpEngine f([](Engine& e) { e.intervals.ftpFailedLoginDelay = 300ms; });
  RawFtp c(f.port());
  c.line();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(c.cmd("PASS a"), "530 Invalid credentials\r\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(c.cmd("PASS b"), "530 Invalid credentials\r\n");
  EXPECT_EQ(c.cmd("PASS c"), "530 Invalid credentials\r\n");
  EXPECT_TRUE(c.closed());
}

TEST(FtpSafety, TenFailuresFromOneAddressBlockItWhateverThePasswordUntilTheBlockEnds) {
  FtpEngine f([](Engine& e) { e.intervals.ftpLoginBlock = 1500ms; });
  const std::string pass = f.password();
  int failures = 0;
  while (failures < 10) {
    RawFtp guesser(f.port(), "127.0.0.3");
    guesser.line();
    for (int i = 0; i < 3 && failures < 10; ++i, ++failures)
      EXPECT_EQ(guesser.cmd("PASS guess" + std::to_string(failures)), "530 Invalid credentials\r\n");
  }
  RawFtp blocked(f.port(), "127.0.0.3");
  blocked.line();
  // The throttle is asked before the password is read, so even the right one is refused; onPass
  // has already cleared loggedIn_, hence STOR's 530.
  EXPECT_EQ(blocked.cmd("PASS " + pass), "530 Too many failed logins, try again later\r\n");
  EXPECT_EQ(blocked.cmd("STOR x.jpg"), "530 Not logged in\r\n");

  // The camera on another address is not affected.
  auto camera = f.login("127.0.0.1");

  // Asking again during the block does not extend it.
  std::this_thread::sleep_for(800ms);
  // About 800 ms into the 1500 ms block the attempt is still refused; at about 1600 ms it passes,
  // because a refused attempt records no failure and so does not extend the block.
  EXPECT_EQ(blocked.cmd("PASS " + pass), "530 Too many failed logins, try again later\r\n");
  std::this_thread::sleep_for(800ms);
  // The two refusals counted toward this connection's three, so one more failure here would have
  // closed it.
  EXPECT_EQ(blocked.cmd("PASS " + pass), "230 Authenticated\r\n");
}

TEST(FtpSafety, LineWithoutLineFeedPastEightKibibytesEndsTheConnection) {
  FtpEngine f;
  RawFtp c(f.port());
  c.line();
  // NOOP is a complete line arriving with 8193 unterminated bytes; run dispatches complete lines
  // before checking overflowed, so the 200 comes before the 500.
  c.send("NOOP\r\n" + std::string(8193, 'A'));
  EXPECT_EQ(c.line(), "200 OK\r\n");
  EXPECT_EQ(c.line(), "500 Line too long\r\n");
  EXPECT_TRUE(c.closed());
}

}  // namespace
}  // namespace zn
