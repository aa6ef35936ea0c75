/*
 * Checks the instance record against real loopback listeners: PingServer answers the ping with a
 * settable status and counts requests, and SilentPort takes connections into its backlog but never
 * replies. The tests cover the exact saved text and file mode, which records lead to a probe and
 * which count as live, and that a hung port costs about the probe limit.
 */
#include "desktop/instance_record.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/support/temp_dir.h"

namespace zn {
namespace {

using namespace std::chrono_literals;

// A loopback server whose ping answers with a chosen status and counts the requests.
class PingServer {
 public:
  // Binding first fixes the port, and the loop waits until the listener thread runs, so the
  // constructor returns with a server ready to answer.
  PingServer() {
    server_.Get("/api/desktop/ping", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.status = status;
      res.set_content("{\"ok\":true}", "application/json");
    });
    port = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Stop comes before join, because listen_after_bind does not return until the server is stopped.
  ~PingServer() {
    server_.stop();
    thread_.join();
  }
  // Atomic because the handler runs on the server thread while the test sets status and resets
  // hits.
  std::atomic<int> status{200};
  std::atomic<int> hits{0};
  int port = 0;

 private:
  httplib::Server server_;
  std::thread thread_;
};

// Takes connections into its backlog and never answers, like a hung program.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so sin_port is 0 and bind lets the kernel pick a free port, which getsockname then
    // reads back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  int port = 0;

 private:
  int fd_ = -1;
};

TEST(InstanceRecord, SavedInPlaceOwnerOnlyAsOneCompactLine) {
  test::TempDir dir;
  // The old content is longer than the new record, so the exact match below shows the file was cut
  // to the new length and not only overwritten at the front.
  test::writeFile(dir.file("instance.json"), std::string(300, ' ') + "{\"stale\": true}\n");
  saveInstanceRecord(dir.path(), 4321, "http://127.0.0.1:4321/?t=abc");
  EXPECT_EQ(test::readFile(dir.file("instance.json")),
            "{\"pid\":" + std::to_string(::getpid()) + ",\"port\":4321,\"appUrl\":\"http://127.0.0.1:4321/?t=abc\"}");
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("instance.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A folder that cannot hold the record is no failure of the engine's.
  saveInstanceRecord(dir.file("missing/folder"), 1, "u");
}

TEST(InstanceRecord, OnlyARecordWhoseEngineAnswers200CountsAndBadRecordsAreNotProbed) {
  PingServer server;
  const std::string port = std::to_string(server.port);
  const std::string url = "http://127.0.0.1:" + port + "/?t=abc";
  struct Case {
    std::string name;
    std::optional<std::string> record;  // none: no file
    int status;
    bool live;
    int hits;
  };
  // A hits value of 1 means the record passed its checks and a ping was sent, while every bad
  // record ends with 0 requests. The pid of -7 still counts as live, and a port given as text
  // makes the whole record unreadable.
  for (const Case& c : std::vector<Case>{
           {"live", "{\"pid\":1,\"port\":" + port + ",\"appUrl\":\"" + url + "\"}", 200, true, 1},
           {"pid is not consulted", "{\"port\":" + port + ",\"appUrl\":\"" + url + "\",\"pid\":-7}", 200, true, 1},
           {"another status", "{\"pid\":1,\"port\":" + port + ",\"appUrl\":\"" + url + "\"}", 404, false, 1},
           {"port 0", "{\"pid\":1,\"port\":0,\"appUrl\":\"" + url + "\"}", 200, false, 0},
           {"no appUrl", "{\"pid\":1,\"port\":" + port + "}", 200, false, 0},
           {"empty appUrl", "{\"pid\":1,\"port\":" + port + ",\"appUrl\":\"\"}", 200, false, 0},
           {"port as text", "{\"pid\":1,\"port\":\"" + port + "\",\"appUrl\":\"" + url + "\"}", 200, false, 0},
           {"not JSON", "pid=1", 200, false, 0},
           {"no record", std::nullopt, 200, false, 0},
       }) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    if (c.record) test::writeFile(dir.file("instance.json"), *c.record);
    server.status = c.status;
    server.hits = 0;
    auto found = checkRunningInstance(dir.path());
    EXPECT_EQ(found.has_value(), c.live);
    EXPECT_EQ(server.hits, c.hits);
    if (found) {
      EXPECT_EQ(found->Port, server.port);
      EXPECT_EQ(found->AppURL, url);
    }
  }
}

TEST(InstanceRecord, AStaleRecordCostsAtMostTheProbeLimit) {
  test::TempDir dir;
  SilentPort hung;
  test::writeFile(dir.file("instance.json"),
                  "{\"pid\":1,\"port\":" + std::to_string(hung.port) + ",\"appUrl\":\"http://127.0.0.1/\"}");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(checkRunningInstance(dir.path()).has_value());
  const auto took = std::chrono::steady_clock::now() - start;
  // A lower bound of 300 ms, under the 350 ms limit, shows the call waited on the silent port
  // instead of giving up at once, and the upper bound allows 400 ms of slack over the limit.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, kInstanceProbeLimit + 400ms);
}

}  // namespace
}  // namespace zn
