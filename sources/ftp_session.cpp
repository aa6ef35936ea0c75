/*
 * Runs one camera's control connection. run reads the socket in 4 KiB chunks, lets FtpLineBuffer
 * cut complete lines, and hands each parsed command to dispatch. dispatch answers from a fixed
 * table or routes the command to the login, folder and transfer handlers, each of which writes its
 * own reply through send and returns Next::Close when the connection must end. Login state, the
 * failed-login count and the folder belong to this session. The per-address login throttle and the
 * stop signal come from the receiver, which all sessions share. PASV, EPSV, STOR and SIZE are
 * refused until a PASS succeeds.
 */
#include "sources/ftp_session.h"

#include <openssl/crypto.h>

#include <array>

#include "core/engine.h"
#include "sources/ascii_text.h"
#include "sources/ftp_line_buffer.h"
#include "sources/ftp_receiver.h"

namespace zn {
namespace {

struct FixedReply {
  std::string_view verb;
  int code;
  std::string_view text;
};

// Verbs whose answer depends on nothing.
constexpr std::array<FixedReply, 10> kFixedReplies{{
    {"USER", 331, "User OK, password required"},
    {"SYST", 215, "UNIX Type: L8"},
    {"TYPE", 200, "Type set to I"},
    {"OPTS", 200, "OK"},
    {"NOOP", 200, "OK"},
    {"ALLO", 200, "OK"},
    {"SITE", 200, "SITE command accepted"},
    {"RETR", 550, "Download disabled on write-only receiver"},
    {"APPE", 502, "APPE resume not supported; please resend full file via STOR"},
    {"AUTH", 502, "Explicit TLS not enabled on local LAN FTP; use standard FTP"},
}};

// A line longer than one read spans several reads, since FtpLineBuffer keeps the unfinished rest.
constexpr std::size_t kReadChunk = 4096;

// CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not show how much of
// a guess was right; only a length mismatch returns early.
bool samePassword(const std::string& given, const std::string& expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace

// peer_ is fixed here for the session's life: it is the only address acceptDataConnection takes
// data from, and the key the login throttle counts failures under.
FtpSession::FtpSession(Engine& engine, FtpConnection& conn) : engine_(engine), conn_(conn) {
  asio::error_code ec;
  peer_ = conn_.socket.remote_endpoint(ec).address();
}

void FtpSession::run() {
  reply(220, "Zentalo Desktop Camera FTP Ready");
  FtpLineBuffer pending;
  std::array<char, kReadChunk> chunk;
  const StopSignal& stop = conn_.receiver.stopSignal();
  while (waitReadable(conn_.socket.native_handle(), stop, std::nullopt) == WaitResult::Ready) {
    asio::error_code ec;
    const std::size_t n = conn_.socket.read_some(asio::buffer(chunk), ec);
    if (n == 0) break;
    pending.append({chunk.data(), n});
    bool close = false;
    // All complete lines of this read are dispatched before the overflow check, so commands sent
    // ahead of an endless line are still answered before the 500.
    while (!close) {
      auto line = pending.nextLine();
      if (!line) break;
      close = dispatch(parseFtpCommand(*line)) == Next::Close;
    }
    if (close) break;
    if (pending.overflowed()) {
      reply(500, "Line too long");
      break;
    }
  }
  // A listener opened by PASV or EPSV but never used by STOR is closed when the session ends.
  closePassive();
}

FtpSession::Next FtpSession::dispatch(const FtpCommand& cmd) {
  const std::string& v = cmd.verb;
  // Fixed replies are tried first and need no login; USER's name is never kept, so PASS alone
  // decides.
  if (fixedReply(v)) return Next::Continue;
  if (v == "PASS") return onPass(cmd.arg);
  if (v == "QUIT") {
    reply(221, "Goodbye");
    return Next::Close;
  }
  if (v == "FEAT") {
    send(kFtpFeatures);
  } else if (v == "CWD" || v == "XCWD") {
    onCwd(cmd.arg);
  } else if (v == "PWD" || v == "XPWD") {
    reply(257, "\"" + cwd_ + "\" is current directory");
  } else if (v == "MKD" || v == "XMKD") {
    // Nothing is created and no state changes; the name is only echoed back.
    reply(257, "\"" + cmd.arg + "\" created");
  } else if (v == "PASV" || v == "EPSV" || v == "STOR" || v == "SIZE") {
    // Only these four verbs require a successful PASS.
    if (!loggedIn_) {
      reply(530, "Not logged in");
    } else if (v == "PASV" || v == "EPSV") {
      onPassive(v == "EPSV");
    } else if (v == "STOR") {
      onStor(cmd.arg);
    } else {
      onSize(cmd.arg);
    }
  } else {
    reply(502, "Command not implemented");
  }
  return Next::Continue;
}

bool FtpSession::fixedReply(const std::string& verb) {
  for (const FixedReply& r : kFixedReplies) {
    if (r.verb == verb) {
      reply(r.code, r.text);
      return true;
    }
  }
  return false;
}

// The folder only feeds PWD: files are named by the STOR argument alone.
void FtpSession::onCwd(const std::string& arg) {
  // "DCIM" becomes "/DCIM", an empty argument becomes "/", and "/DCIM" stays as it is; ".." is not
  // resolved.
  cwd_ = arg.empty() || arg.front() != '/' ? "/" + arg : arg;
  reply(250, "Directory changed");
}

FtpSession::Next FtpSession::onPass(const std::string& arg) {
  // Cleared first, so a failed or refused PASS also logs out a session that was logged in.
  loggedIn_ = false;
  const std::string peer = peer_.to_string();
  FtpLoginThrottle& logins = conn_.receiver.logins();
  // Asked before the password is read, so during a block even the right password fails; a refusal
  // records no failure, so it does not prolong the block.
  if (logins.refused(peer, FtpLoginThrottle::Clock::now()))
    return failLogin("Too many failed logins, try again later");
  std::string password;
  {
    std::lock_guard<std::mutex> lock(engine_.mu);
    password = engine_.cfg.FtpPass;
  }
  password = trimSpace(password);
  // A configured password that is empty after trimming lets any PASS in; the given argument itself
  // is not trimmed.
  if (password.empty() || samePassword(arg, password)) {
    loggedIn_ = true;
    reply(230, "Authenticated");
    return Next::Continue;
  }
  logins.recordFailure(peer, FtpLoginThrottle::Clock::now());
  return failLogin("Invalid credentials");
}

// A wrong password costs the guesser a pause and, at the third, the connection.
FtpSession::Next FtpSession::failLogin(std::string_view text) {
  // If the receiver stops during the pause, the connection ends with no reply.
  if (!pauseUnlessStopped(conn_.receiver.stopSignal(), engine_.intervals.ftpFailedLoginDelay)) return Next::Close;
  reply(530, text);
  // Refusals count too: with kMaxFailedLoginsPerConnection at 3, failures 1 and 2 continue and the
  // third closes the connection.
  return ++failedLogins_ >= kMaxFailedLoginsPerConnection ? Next::Close : Next::Continue;
}

void FtpSession::reply(int code, std::string_view text) { send(ftpReply(code, text)); }

// Write failures are not examined: the next read fails and ends the connection.
void FtpSession::send(std::string_view bytes) {
  asio::error_code ec;
  asio::write(conn_.socket, asio::buffer(bytes.data(), bytes.size()), ec);
}

// A fresh session per connection lives only for this call, so its login state and size records
// never outlive the connection.
void Engine::handleFTPConn(FtpConnection& conn) { FtpSession(*this, conn).run(); }

}  // namespace zn
