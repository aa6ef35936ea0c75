#pragma once
// Test helpers for the camera receiver: an engine with the receiver on a free
// port, a raw control connection that shows the exact bytes, and photo bytes.
// Header-only: sources/*.cpp all go into the engine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/engine.h"
#include "sources/ftp_receiver.h"
#include "tests/support/temp_dir.h"

namespace zn::test {

using namespace std::chrono_literals;

inline std::string byteString(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// What the receiver's content test sees of a camera JPEG; not decodable.
inline std::string cameraJpegBytes(std::size_t n) {
  std::string s = byteString({0xFF, 0xD8, 0xFF, 0xE1});
  s.resize(n, 'x');
  return s;
}

// A real, decodable JPEG, for photos that go on to the upload worker.
inline std::string realJpeg(int w = 64, int h = 48, unsigned seed = 1) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(w * h * 3));
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>((i * 7 + seed * 31) & 0xFF);
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0);
  std::string jpeg(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

// A TCP connection to 127.0.0.1:port from the local address `from` (any
// 127.x.y.z works on loopback, which lets a test play a second machine).
inline int connectFrom(const std::string& from, int port, const std::string& to = "127.0.0.1") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, to.c_str(), &remote.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// True when the peer closed (or reset) fd within timeout; data before the close is skipped.
inline bool closedByPeer(int fd, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
  }
}

// The data port of a 227 or 229 reply; 0 when the reply is neither.
inline int passivePort(const std::string& reply) {
  std::smatch m;
  if (std::regex_search(reply, m, std::regex(R"(^229 .*\(\|\|\|(\d+)\|\))"))) return std::stoi(m[1]);
  if (std::regex_search(reply, m, std::regex(R"(^227 .*\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\))")))
    return std::stoi(m[5]) * 256 + std::stoi(m[6]);
  return 0;
}

// A control connection spoken byte by byte, as a camera would.
class RawFtp {
 public:
  explicit RawFtp(int port, const std::string& from = "127.0.0.1", const std::string& to = "127.0.0.1")
      : port_(port), from_(from), fd_(connectFrom(from, port, to)) {}
  ~RawFtp() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawFtp(const RawFtp&) = delete;
  RawFtp& operator=(const RawFtp&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void send(std::string_view bytes) { sendAll(fd_, bytes); }

  // Exactly n bytes, or fewer when the connection ends or timeout passes.
  std::string read(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (buf_.size() < n && fill(deadline)) {
    }
    std::string out = buf_.substr(0, n);
    buf_.erase(0, out.size());
    return out;
  }

  // One reply line with its CR LF; empty when none came.
  std::string line(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (buf_.find("\r\n") == std::string::npos && fill(deadline)) {
    }
    const auto end = buf_.find("\r\n");
    if (end == std::string::npos) return {};
    std::string out = buf_.substr(0, end + 2);
    buf_.erase(0, end + 2);
    return out;
  }

  std::string cmd(const std::string& command) {
    send(command + "\r\n");
    return line();
  }

  bool closed(std::chrono::milliseconds timeout = 5s) { return buf_.empty() && closedByPeer(fd_, timeout); }

  // EPSV (or PASV), STOR arg, the bytes over the data connection; the final reply.
  std::string store(const std::string& arg, std::string_view data, bool extended = true) {
    const int dataPort = passivePort(cmd(extended ? "EPSV" : "PASV"));
    if (dataPort == 0) return "no passive port";
    const std::string opening = cmd("STOR " + arg);
    if (opening != "150 Opening binary data connection\r\n") return opening;
    int d = connectFrom(from_, dataPort);
    sendAll(d, data);
    ::close(d);
    return line(60s);
  }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int port_;
  std::string from_;
  int fd_;
  std::string buf_;
};

// An engine whose camera receiver listens on a free port, with a camera target
// set and waits short enough for tests.
class FtpEngine {
 public:
  explicit FtpEngine(const std::function<void(Engine&)>& tune = {}, const std::string& origin = "http://127.0.0.1:9") {
    auto created = NewEngine(dir.path(), origin, origin, "", 0, true);
    if (!created.ok()) throw std::runtime_error(created.error());
    engine = std::move(*created);
    engine->intervals.ftpDataWait = 5s;
    engine->intervals.ftpFailedLoginDelay = 0ms;
    engine->cfg.WatchAlbumID = "album-1";
    if (tune) tune(*engine);
    if (Status s = engine->StartLocalFTP(); !s.ok()) throw std::runtime_error(s.error());
  }

  int port() const { return static_cast<int>(engine->ftpPort); }
  std::string password() {
    std::lock_guard<std::mutex> lock(engine->mu);
    return engine->cfg.FtpPass;
  }
  std::vector<UploadJob> queue() {
    std::lock_guard<std::mutex> lock(engine->mu);
    return engine->queue;
  }
  std::vector<std::string> queuedNames() {
    std::vector<std::string> names;
    for (const UploadJob& j : queue()) names.push_back(j.FileName);
    return names;
  }
  // A logged-in control connection.
  std::unique_ptr<RawFtp> login(const std::string& from = "127.0.0.1") {
    auto c = std::make_unique<RawFtp>(port(), from);
    EXPECT_EQ(c->line(), "220 Zentalo Desktop Camera FTP Ready\r\n");
    EXPECT_EQ(c->cmd("USER camera"), "331 User OK, password required\r\n");
    EXPECT_EQ(c->cmd("PASS " + password()), "230 Authenticated\r\n");
    return c;
  }

  TempDir dir;
  std::unique_ptr<Engine> engine;
};

}  // namespace zn::test
