// The engine executable as a host process sees it: ready line, ports, exit statuses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "tests/support/engine_process.h"
#include "tests/support/temp_dir.h"

namespace zn {
namespace {

using test::ChildProcess;
using test::TempDir;

// Holds a loopback port the way another program would.
class PortHolder {
 public:
  // Binds a listening socket on loopback; port 0 lets the kernel choose a port, and getsockname
  // reports the one actually taken. bound_ is false if either bind or listen fails.
  explicit PortHolder(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  // Closing the socket releases the port when the holder goes out of scope.
  ~PortHolder() { ::close(fd_); }
  bool bound() const { return bound_; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
  int port_ = 0;
};

// No -port is given, so the engine tries its preferred port; -no-window keeps the fake-free test
// from launching a browser.
std::vector<std::string> baseArgs(const TempDir& dir) {
  return {"-data-dir", dir.path(), "-no-window", "-gallery-origin", "http://127.0.0.1:9", "-qr-origin",
          "http://127.0.0.1:9"};
}

TEST(Startup, PreferredPortWhenFreeAnotherWhenTaken) {
  TempDir dir;
  // The temporary holder below closes at the end of its block, so the probe frees port 38421 again
  // before the engine starts.
  bool preferredWasFree = false;
  { preferredWasFree = PortHolder(38421).bound(); }
  if (!preferredWasFree) GTEST_SKIP() << "port 38421 is in use on this machine";

  ChildProcess first(test::enginePath(), baseArgs(dir));
  const std::string line = first.readStdoutLine();
  test::ReadyLine ready = test::parseReadyLine(line);
  ASSERT_EQ(ready.port, 38421) << line;
  // The token must be exactly 64 lowercase hexadecimal characters.
  EXPECT_TRUE(std::regex_match(ready.token, std::regex("[0-9a-f]{64}")));
  EXPECT_GT(ready.ftpPort, 0);  // 2125, or another port when a parallel test holds it

  TempDir other;
  // A second engine on another data directory finds 38421 taken and must pick a different port,
  // with its own token.
  ChildProcess second(test::enginePath(), baseArgs(other));
  test::ReadyLine ready2 = test::parseReadyLine(second.readStdoutLine());
  EXPECT_GT(ready2.port, 0);
  EXPECT_NE(ready2.port, 38421);
  EXPECT_NE(ready2.token, ready.token);
}

TEST(Startup, PageAndApiAnswerAtTheAnnouncedUrl) {
  TempDir dir;
  auto args = baseArgs(dir);
  // -token fixes the token so the announced URL can be compared in full.
  args.insert(args.end(), {"-headless", "-token", "fixed-token-for-tests", "-ftp-port", "0"});
  ChildProcess engine(test::enginePath(), args);
  const std::string line = engine.readStdoutLine();
  test::ReadyLine ready = test::parseReadyLine(line);
  ASSERT_GT(ready.port, 0) << line;
  // The token travels in the URL as the t query parameter.
  EXPECT_EQ(ready.url, "http://127.0.0.1:" + std::to_string(ready.port) + "/?t=fixed-token-for-tests");
  EXPECT_GT(ready.ftpPort, 0);

  httplib::Client c("127.0.0.1", ready.port);
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  auto ping = c.Get("/api/desktop/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  // Headless: no instance record is left for a second start to find.
  EXPECT_FALSE(test::fileExists(dir.file("instance.json")));
  // The settings file is written even in headless mode.
  EXPECT_TRUE(test::fileExists(dir.file("credentials.enc")));
}

TEST(Startup, FailuresEndWithStatusOneAndTheirMessage) {
  TempDir dir;
  // PortHolder(0) keeps a free port bound and listening, so asking the engine for that exact port
  // must fail.
  PortHolder busy(0);
  ASSERT_TRUE(busy.bound());
  // A plain file in place of a directory makes "plain-file/data" impossible to create as a data
  // directory.
  test::writeFile(dir.file("plain-file"), "x");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {{"-data-dir", dir.path(), "-port", std::to_string(busy.port())}, "listen error: "},
           {{"-data-dir", dir.path(), "-headless", "-port", std::to_string(busy.port())}, "listen error: "},
           {{"-data-dir", dir.file("plain-file/data"), "-headless"}, "engine init error: "},
       }) {
    SCOPED_TRACE(c.message);
    ChildProcess engine(test::enginePath(), c.args);
    EXPECT_EQ(engine.wait(), 1);
    // rfind with start 0 returning 0 checks that stderr begins with the expected message.
    EXPECT_EQ(engine.stderrText().rfind(c.message, 0), 0u) << engine.stderrText();
    EXPECT_EQ(engine.stdoutText(), "");
  }
}

}  // namespace
}  // namespace zn
