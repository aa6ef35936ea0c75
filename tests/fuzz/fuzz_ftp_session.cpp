// A whole camera control session over a real loopback connection, fed whatever a
// stranger on the venue Wi-Fi could send: login and its throttle, paths, passive mode,
// transfers whose data connection never comes, and every other verb.
#include <array>
#include <chrono>
#include <memory>
#include <thread>

#include "sources/ftp_receiver.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/scratch_engine.h"

namespace {

using namespace std::chrono_literals;

// Both directions of one input fit in the loopback socket buffers, so neither side
// can stall the other.
constexpr size_t kMaxInput = 32 * 1024;

zn::EngineIntervals quickIntervals() {
  zn::EngineIntervals quick;
  quick.ftpDataWait = 1ms;
  quick.ftpFailedLoginDelay = 0ms;
  quick.ftpFailedLoginWindow = 0ms;
  quick.ftpLoginBlock = 0ms;
  return quick;
}

struct Harness {
  zn::fuzz::ScratchEngine engine;
  std::shared_ptr<zn::FtpReceiver> receiver = std::make_shared<zn::FtpReceiver>(quickIntervals());
  asio::ip::tcp::acceptor acceptor{receiver->io(), {asio::ip::make_address("127.0.0.1"), 0}};

  Harness() {
    engine->intervals = quickIntervals();
    std::lock_guard<std::mutex> lock(engine->mu);
    engine->cfg.FtpPass = "camera";
    engine->cfg.WatchAlbumID = "album-1";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return -1;
  static Harness h;
  asio::ip::tcp::socket client(h.receiver->io());
  asio::ip::tcp::socket server(h.receiver->io());
  client.connect(h.acceptor.local_endpoint());
  h.acceptor.accept(server);
  zn::FtpConnection conn(*h.receiver, std::move(server));
  std::thread session([&] {
    h.engine->handleFTPConn(conn);
    conn.socket.close();
  });
  asio::error_code ec;
  asio::write(client, asio::buffer(data, size), ec);
  client.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  // Replies are read to the end: a session that never ends on end of input hangs here.
  std::array<char, 4096> replies;
  while (!ec) client.read_some(asio::buffer(replies), ec);
  session.join();
  h.engine.forgetQueue();
  return 0;
}
