#pragma once
// One camera's control connection: the greeting, line framing, the command
// table, login, and (ftp_transfer.cpp) passive data connections, STOR and SIZE.
// Its state is private to the connection's own task.
#include <asio.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sources/ftp_command.h"

namespace zn {

class Engine;
class FtpConnection;
class FtpSpool;

class FtpSession {
 public:
  static constexpr int kMaxFailedLoginsPerConnection = 3;
  static constexpr int64_t kMaxFileBytes = 64 * 1024 * 1024;
  // Smaller files pass every test but are thumbnails or probes, not photos.
  static constexpr int64_t kMinQueuedBytes = 65;

  FtpSession(Engine& engine, FtpConnection& conn);
  void run();

 private:
  enum class Next { Continue, Close };

  Next dispatch(const FtpCommand& cmd);
  bool fixedReply(const std::string& verb);
  Next onPass(const std::string& arg);
  Next failLogin(std::string_view text);
  void onCwd(const std::string& arg);
  void reply(int code, std::string_view text);
  void send(std::string_view bytes);

  // ftp_transfer.cpp
  void onPassive(bool extended);
  void onStor(const std::string& arg);
  void onSize(const std::string& arg);
  std::optional<asio::ip::tcp::socket> acceptDataConnection();
  void closePassive();
  std::array<uint8_t, 4> announcedAddress();
  void finishStor(const std::string& arg, FtpSpool& file);

  Engine& engine_;
  FtpConnection& conn_;
  asio::ip::address peer_;
  std::string cwd_ = "/";
  bool loggedIn_ = false;
  int failedLogins_ = 0;
  std::unique_ptr<asio::ip::tcp::acceptor> passive_;
  std::map<std::string, int64_t> receivedSizes_;  // lower-cased file name -> bytes received
};

}  // namespace zn
