// Passive data connections, photo receipt (STOR) and SIZE of the camera receiver.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/clock.h"
#include "core/engine.h"
#include "sources/ascii_text.h"
#include "sources/ftp_receiver.h"
#include "sources/ftp_session.h"
#include "sources/ftp_spool.h"
#include "sources/lan_address.h"
#include "sources/photo_rules.h"

namespace zn {
namespace {

// Reads until the peer ends the stream or more than `limit` bytes came; a read
// error ends the file where it stands. False only when the receiver is stopping.
bool readUntilEnd(asio::ip::tcp::socket& data, FtpSpool& into, int64_t limit, const StopSignal& stop) {
  std::vector<char> chunk(256 * 1024);
  while (into.size() <= limit) {
    if (waitReadable(data.native_handle(), stop, std::nullopt) == WaitResult::Stopped) return false;
    const auto want = std::min<int64_t>(static_cast<int64_t>(chunk.size()), limit + 1 - into.size());
    asio::error_code ec;
    const std::size_t n = data.read_some(asio::buffer(chunk.data(), static_cast<std::size_t>(want)), ec);
    if (n == 0) return true;
    into.append({chunk.data(), n});
  }
  return true;
}

struct CameraTarget {
  std::string albumId;
  bool resize2K = false;
};

// A 226 tells the camera it may forget the picture; one that is not kept must be sent again.
constexpr std::string_view kNotSaved = "Local error: photo not saved, please send it again";

std::string generatedCameraName() { return "CAM_" + std::to_string(nowUnixMillis()) + ".JPG"; }

}  // namespace

void FtpSession::closePassive() {
  if (!passive_) return;
  asio::error_code ec;
  passive_->close(ec);
  passive_.reset();
}

void FtpSession::onPassive(bool extended) {
  closePassive();
  auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(conn_.receiver.io());
  const asio::ip::tcp::endpoint any(asio::ip::address_v4::any(), 0);
  asio::error_code ec;
  acceptor->open(any.protocol(), ec);
  if (!ec) acceptor->bind(any, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) acceptor->non_blocking(true, ec);
  if (ec) return reply(425, extended ? "Cannot open extended passive port" : "Cannot open passive port");
  setCloseOnExec(acceptor->native_handle());
  const unsigned port = acceptor->local_endpoint(ec).port();
  passive_ = std::move(acceptor);
  if (extended) return reply(229, "Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
  const auto a = announcedAddress();
  reply(227, "Entering Passive Mode (" + std::to_string(a[0]) + "," + std::to_string(a[1]) + "," +
                 std::to_string(a[2]) + "," + std::to_string(a[3]) + "," + std::to_string(port / 256) + "," +
                 std::to_string(port % 256) + ")");
}

// The address at which the camera reached the computer is the one it can reach
// the data port at, whatever the LAN ranking prefers.
std::array<uint8_t, 4> FtpSession::announcedAddress() {
  asio::error_code ec;
  const auto local = conn_.socket.local_endpoint(ec).address();
  if (!ec && local.is_v4() && !local.is_unspecified()) return local.to_v4().to_bytes();
  const auto lan = asio::ip::make_address_v4(detectLanIPv4(), ec);
  if (!ec) return lan.to_bytes();
  return asio::ip::address_v4::loopback().to_bytes();
}

// Only the camera on the other end of the control connection may deliver the
// file: anyone else on the venue Wi-Fi could otherwise race it to the announced
// port and swap its picture. Their connection is closed and the wait goes on.
std::optional<asio::ip::tcp::socket> FtpSession::acceptDataConnection() {
  const auto deadline = std::chrono::steady_clock::now() + engine_.intervals.ftpDataWait;
  for (;;) {
    if (waitReadable(passive_->native_handle(), conn_.receiver.stopSignal(), deadline) != WaitResult::Ready)
      return std::nullopt;
    asio::ip::tcp::socket data(conn_.receiver.io());
    asio::error_code ec;
    passive_->accept(data, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::connection_aborted)
      continue;
    if (ec) return std::nullopt;
    setCloseOnExec(data.native_handle());
    const auto from = data.remote_endpoint(ec).address();
    if (!ec && from == peer_) return data;
  }
}

void FtpSession::onStor(const std::string& arg) {
  if (!passive_) return reply(425, "Use PASV or EPSV first");
  reply(150, "Opening binary data connection");
  auto data = acceptDataConnection();
  if (!data) {
    closePassive();
    return reply(425, "Data connection failed");
  }
  FtpSpool file(engine_.stagingDir);
  // A stop cuts the file short; half a picture is never queued.
  if (!readUntilEnd(*data, file, kMaxFileBytes, conn_.receiver.stopSignal())) return;
  asio::error_code ec;
  data->close(ec);
  closePassive();
  if (file.size() > kMaxFileBytes) return reply(552, "File exceeds 64 MB local buffer limit");
  finishStor(arg, file);
}

// The order of the tests is what cameras rely on: the size is recorded before
// the target is looked at, and a missing target is reported even for a RAW
// companion, so the page tells the user why the camera's pictures go nowhere.
void FtpSession::finishStor(const std::string& arg, FtpSpool& file) {
  std::string name = storFileName(arg);
  if (name.empty()) name = generatedCameraName();
  receivedSizes_[lowerAscii(name)] = file.size();

  CameraTarget target;
  {
    std::lock_guard<std::mutex> lock(engine_.mu);
    target = {engine_.cfg.WatchAlbumID, engine_.cfg.WatchResize2K};
    if (target.albumId.empty()) {
      engine_.lastErrorCode = "NO_TARGET_ROOM";
      engine_.lastErrorMsg = "No active event room selected for incoming camera photo";
    }
  }
  if (target.albumId.empty()) return reply(550, "No active event room selected in Zentalo Desktop");
  if (isRawCameraFile(name) || name.front() == '.') return reply(226, "Transfer complete (companion skipped)");
  if (!isSupportedPhoto(name) || !isAuthenticCameraPhotoBytes(file.head()))
    return reply(550, "Rejected: Only authentic camera JPG/RAW/HEIF files are permitted");
  if (file.size() >= kMinQueuedBytes) {
    const std::string spooled = file.handOver();
    if (spooled.empty() || !engine_.EnqueueFile("qr", target.albumId, name, target.resize2K, true, spooled).ok())
      return reply(451, kNotSaved);
  }
  reply(226, "Transfer complete");
}

void FtpSession::onSize(const std::string& arg) {
  auto it = receivedSizes_.find(lowerAscii(storFileName(arg)));
  if (it == receivedSizes_.end()) return reply(550, "File not found");
  reply(213, std::to_string(it->second));
}

}  // namespace zn
