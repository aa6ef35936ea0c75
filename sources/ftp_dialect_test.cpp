// The receiver's dialect over a plain socket: each step sends bytes and expects
// exactly the bytes that come back.
#include <gtest/gtest.h>

#include "sources/ftp_command.h"
#include "sources/ftp_test_util.h"

namespace zn {
namespace {

using namespace std::chrono_literals;

using test::FtpEngine;
using test::RawFtp;

// One exchange. send goes out byte for byte with its own line endings, so framing cases stay
// exact.
struct Step {
  std::string send;
  std::string expect;  // exact reply bytes; empty when nothing may come yet
};

// Reads exactly expect.size() bytes per step. An empty expect reads nothing, and any extra reply
// bytes would surface as a mismatch in the next step.
void runSteps(RawFtp& c, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    c.send(s.send);
    EXPECT_EQ(c.read(s.expect.size()), s.expect) << "after sending " << testing::PrintToString(s.send);
  }
}

// A single session before login walks through the verbs in order. State carries over: the CWD
// steps change what later PWD steps report.
TEST(FtpDialect, CommandTableBeforeLoginAnswersByteForByte) {
  FtpEngine f;
  RawFtp c(f.port());
  ASSERT_EQ(c.line(), "220 Zentalo Desktop Camera FTP Ready\r\n");
  // 8191 'A's plus CR puts the line feed at index 8192, which equals kMaxLine and is not past it.
  // So the line is still parsed and answered as an unknown verb instead of overflowing.
  const std::string longVerb(8191, 'A');  // with its CR, 8192 bytes before the line feed
  // TYPE A is answered as binary, CWD keeps ".." as typed, and a bare CWD returns to "/". PASV,
  // EPSV, STOR and SIZE need a login, while directory commands do not.
  runSteps(c, {
      {"user anonymous\r\n", "331 User OK, password required\r\n"},
      {"SYST\r\n", "215 UNIX Type: L8\r\n"},
      {"feat\r\n", "211-Features:\r\n PASV\r\n EPSV\r\n UTF8\r\n SIZE\r\n211 End\r\n"},
      {"TYPE A\r\n", "200 Type set to I\r\n"},
      {"OPTS UTF8 ON\r\n", "200 OK\r\n"},
      {"NOOP\r\n", "200 OK\r\n"},
      {"ALLO 5000\r\n", "200 OK\r\n"},
      {"SITE CHMOD 600 x\r\n", "200 SITE command accepted\r\n"},
      {"PASV\r\n", "530 Not logged in\r\n"},
      {"EPSV\r\n", "530 Not logged in\r\n"},
      {"STOR IMG_0001.JPG\r\n", "530 Not logged in\r\n"},
      {"SIZE IMG_0001.JPG\r\n", "530 Not logged in\r\n"},
      {"PWD\r\n", "257 \"/\" is current directory\r\n"},
      {"CWD DCIM/100CANON\r\n", "250 Directory changed\r\n"},
      {"PWD\r\n", "257 \"/DCIM/100CANON\" is current directory\r\n"},
      {"xcwd /abs/../x\r\n", "250 Directory changed\r\n"},
      {"XPWD\r\n", "257 \"/abs/../x\" is current directory\r\n"},
      {"CWD\r\n", "250 Directory changed\r\n"},
      {"PWD\r\n", "257 \"/\" is current directory\r\n"},
      {"MKD DCIM\r\n", "257 \"DCIM\" created\r\n"},
      {"XMKD  a b  \r\n", "257 \"a b\" created\r\n"},
      {"RETR IMG_0001.JPG\r\n", "550 Download disabled on write-only receiver\r\n"},
      {"APPE IMG_0001.JPG\r\n", "502 APPE resume not supported; please resend full file via STOR\r\n"},
      {"AUTH TLS\r\n", "502 Explicit TLS not enabled on local LAN FTP; use standard FTP\r\n"},
      {"LIST\r\n", "502 Command not implemented\r\n"},
      {"NLST\r\n", "502 Command not implemented\r\n"},
      {"PORT 127,0,0,1,4,1\r\n", "502 Command not implemented\r\n"},
      {"EPRT |1|127.0.0.1|1025|\r\n", "502 Command not implemented\r\n"},
      {"CDUP\r\n", "502 Command not implemented\r\n"},
      {"DELE x\r\n", "502 Command not implemented\r\n"},
      {"REST 100\r\n", "502 Command not implemented\r\n"},
      {longVerb + "\r\n", "502 Command not implemented\r\n"},
      // Framing: CR CR LF, a bare LF, empty lines, two commands in one write, one split over two.
      {"NOOP\r\r\n", "200 OK\r\n"},
      {"SYST\n", "215 UNIX Type: L8\r\n"},
      {"\r\n\n\r\r\nNOOP\r\n", "200 OK\r\n"},
      {"NOOP\r\nSYST\r\n", "200 OK\r\n215 UNIX Type: L8\r\n"},
      {"NO", ""},
      {"OP\r", ""},
      {"\n", "200 OK\r\n"},
      {"QUIT\r\n", "221 Goodbye\r\n"},
  });
  // QUIT makes the receiver close the control connection.
  EXPECT_TRUE(c.closed());
}

// The configured " zn1a2b " matches "zn1a2b" sent with trailing spaces but not "zn1A2B". So
// surrounding spaces are ignored and case matters, and a later wrong PASS logs the session out
// again.
TEST(FtpDialect, PasswordDecidesLoginAndEveryPassRecomputesIt) {
  FtpEngine f([](Engine& e) { e.cfg.FtpPass = " zn1a2b "; });
  RawFtp c(f.port());
  ASSERT_EQ(c.line(), "220 Zentalo Desktop Camera FTP Ready\r\n");
  EXPECT_EQ(c.cmd("PASS zn1A2B"), "530 Invalid credentials\r\n");
  EXPECT_EQ(c.cmd("pass zn1a2b   "), "230 Authenticated\r\n");
  // 550 rather than 530 shows the session is logged in.
  EXPECT_EQ(c.cmd("SIZE nothing.jpg"), "550 File not found\r\n");
  EXPECT_EQ(c.cmd("PASS wrong"), "530 Invalid credentials\r\n");
  EXPECT_EQ(c.cmd("SIZE nothing.jpg"), "530 Not logged in\r\n");

  // A password of white space only is no password: anyone gets in.
  FtpEngine open([](Engine& e) { e.cfg.FtpPass = "  "; });
  RawFtp anyone(open.port());
  ASSERT_EQ(anyone.line(), "220 Zentalo Desktop Camera FTP Ready\r\n");
  // PASS with no argument at all is enough here.
  EXPECT_EQ(anyone.cmd("PASS"), "230 Authenticated\r\n");
  EXPECT_EQ(anyone.cmd("PASS whatever"), "230 Authenticated\r\n");
}

// Two sessions reach the receiver on different local addresses. Each PASV or EPSV reply must name
// a port that accepts a connection, and PASV must carry the address that session connected to.
TEST(FtpDialect, PassiveRepliesAnnounceTheAddressTheCameraReachedAndAListeningPort) {
  FtpEngine f;
  // 127.0.0.2 stands for the computer's LAN address as the camera dialled it.
  auto c = f.login("127.0.0.1");
  RawFtp other(f.port(), "127.0.0.1", "127.0.0.2");
  ASSERT_EQ(other.line(), "220 Zentalo Desktop Camera FTP Ready\r\n");
  other.cmd("PASS " + f.password());

  const std::string pasv = other.cmd("PASV");
  // PASV gives the port as two numbers p1,p2 meaning p1*256+p2, so 4,1 would be 1025.
  EXPECT_TRUE(std::regex_match(pasv, std::regex(R"(227 Entering Passive Mode \(127,0,0,2,\d+,\d+\)\r\n)"))) << pasv;
  // EPSV ALL is answered like EPSV, with only the port between "|||" and "|".
  const std::string epsv = c->cmd("EPSV ALL");
  EXPECT_TRUE(std::regex_match(epsv, std::regex(R"(229 Entering Extended Passive Mode \(\|\|\|\d+\|\)\r\n)"))) << epsv;
  // Each announced port must accept a data connection, which is closed again without a transfer.
  for (const std::string& reply : {pasv, epsv}) {
    const int port = test::passivePort(reply);
    const int d = test::connectFrom("127.0.0.1", port);
    EXPECT_GE(d, 0) << reply;
    if (d >= 0) ::close(d);
  }
}

}  // namespace
}  // namespace zn
