// The running engine as a photographer meets it: the ready line names the camera
// port actually bound, and `curl -T` to it delivers the photo to the album.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "core/engine.h"
#include "sources/ftp_test_util.h"
#include "tests/support/engine_process.h"
#include "tests/support/temp_dir.h"
#include "tools/fakecloud/fake_cloud.h"

namespace zn {
namespace {

using namespace std::chrono_literals;

// A port on all interfaces held the way another FTP server would hold it.
struct HeldPort {
  // The address is left zero, so the socket binds all interfaces, and port 0 lets the kernel
  // choose. getsockname reads back the chosen port. fd is already opened by its member initializer
  // before this body runs.
  HeldPort() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~HeldPort() { ::close(fd); }
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
};

TEST(FtpReceiverProcess, CurlUploadToTheAnnouncedPortReachesTheAlbum) {
  test::TempDir cloudDir;
  fake::FakeCloud cloud(cloudDir.path());
  ASSERT_GT(cloud.start(), 0);
  test::TempDir dataDir;
  std::string password;
  {
    // The album target is saved to the data directory under the engine lock before the child
    // engine starts, so the child reads it at startup; the generated FTP password is kept for
    // curl.
    auto e = NewEngine(dataDir.path(), cloud.origin(), cloud.origin(), "", 2125, true);
    ASSERT_TRUE(e.ok());
    std::lock_guard<std::mutex> lock((*e)->mu);
    (*e)->cfg.WatchAlbumID = "wedding-42";
    (*e)->saveConfigLocked();
    password = (*e)->cfg.FtpPass;
  }

  HeldPort taken;
  test::ChildProcess engine(test::enginePath(),
                            {"-data-dir", dataDir.path(), "-headless", "-gallery-origin", cloud.origin(), "-qr-origin",
                             cloud.origin(), "-ftp-port", std::to_string(taken.port)});
  const std::string line = engine.readStdoutLine();
  const test::ReadyLine ready = test::parseReadyLine(line);
  ASSERT_GT(ready.port, 0) << line;
  ASSERT_GT(ready.ftpPort, 0) << line;
  // The requested port is taken, so the engine binds another one, and the ready line reports the
  // port actually bound.
  EXPECT_NE(ready.ftpPort, taken.port);

  const std::string photo = dataDir.path() + "/photo.jpg";
  test::writeFile(photo, test::realJpeg(120, 80));
  const std::string cmd = "curl -sS --max-time 60 -T '" + photo + "' 'ftp://anyuser:" + password +
                          "@127.0.0.1:" + std::to_string(ready.ftpPort) + "/DCIM/100CANON/IMG_0001.JPG'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // Delivery to the cloud happens after curl returns, so the test waits up to 60 seconds for the
  // photo to arrive.
  ASSERT_TRUE(cloud.waitForPhotos(1, 60s));
  const auto photos = cloud.photos();
  EXPECT_EQ(photos[0].albumId, "wedding-42");
  EXPECT_EQ(photos[0].fileName, "IMG_0001.JPG");
  EXPECT_TRUE(std::filesystem::exists(photos[0].path));
}

}  // namespace
}  // namespace zn
