/*
 * Tests the HttpClient against real servers on loopback. The TLS test accepts a certificate only
 * when SSL_CERT_FILE makes it trusted and its subjectAltName matches the addressed host. The other
 * test shows that a redirect comes back as an answer. It also shows that an address the client
 * cannot send as written is refused by splitURL before any connection is taken. Certificates are
 * made with the openssl command in a temporary directory per test.
 */
#include "cloud/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <memory>
#include <thread>

#include "tests/support/temp_dir.h"

namespace zn {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// A self-signed certificate and its key: <name>.pem and <name>.key.
void makeCertificate(const TempDir& dir, const std::string& name, const std::string& altNames) {
  // "-nodes" leaves the key without a passphrase so the server can load it; the subjectAltName
  // list decides which addressed names match.
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" + name +
                          " -addext subjectAltName=" + altNames + " -keyout " + dir.file(name + ".key") +
                          " -out " + dir.file(name + ".pem") + " 2>/dev/null";
  // An ASSERT in a void helper returns only from the helper; the calling test carries on.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// A loopback server; accepting starts at bind, so requests may come at once.
class Served {
 public:
  // Routes are registered before binding because requests may arrive as soon as the port is bound.
  explicit Served(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
    server_->Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
    server_->Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    // A free port on loopback is chosen, so no fixed port is needed.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  // stop makes listen_after_bind return, so the join that follows can finish.
  ~Served() {
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

// The system's trust store, replaced for one test by a file of its own.
class TrustedCertificates {
 public:
  explicit TrustedCertificates(const std::string& file) {
    // An empty file leaves the system's own trust store in force, the first case's setting.
    if (file.empty()) {
      ::unsetenv("SSL_CERT_FILE");
    } else {
      ::setenv("SSL_CERT_FILE", file.c_str(), 1);
    }
  }
  // Unset whatever was set, so the next case starts from the system store again.
  ~TrustedCertificates() { ::unsetenv("SSL_CERT_FILE"); }
};

TEST(HttpClientTls, OnlyACertificateTrustedForTheAddressedNameIsAccepted) {
  TempDir dir;
  makeCertificate(dir, "localhost", "DNS:localhost,IP:127.0.0.1");
  makeCertificate(dir, "elsewhere", "DNS:elsewhere.example");
  struct Case {
    std::string cert, trusted, host;
    bool accepted;
  };
  for (const Case& c : std::vector<Case>{{"localhost", "", "127.0.0.1", false},  // the system does not trust it
                                         {"localhost", "localhost", "localhost", true},
                                         {"localhost", "localhost", "127.0.0.1", true},
                                         {"elsewhere", "elsewhere", "127.0.0.1", false}}) {  // trusted, another name
    SCOPED_TRACE(c.cert + " trusted by " + (c.trusted.empty() ? "the system" : c.trusted) + " at " + c.host);
    Served served(std::make_unique<httplib::SSLServer>(dir.file(c.cert + ".pem").c_str(),
                                                       dir.file(c.cert + ".key").c_str()));
    TrustedCertificates trust(c.trusted.empty() ? "" : dir.file(c.trusted + ".pem"));
    // A new client per case, so no connection from an earlier case is taken from its pool.
    HttpClient client(5s);
    // The fields are method, url, headers, body.
    auto answer = client.send({"GET", "https://" + c.host + ":" + std::to_string(served.port()) + "/hello", {}, {}});
    ASSERT_EQ(answer.ok(), c.accepted) << (answer.ok() ? "accepted" : answer.error());
    if (c.accepted) {
      EXPECT_EQ(answer->body, "hi");
    }
  }
}

TEST(HttpClient, ARedirectIsAnsweredNotFollowedAndMalformedAddressesAreRefused) {
  Served served(std::make_unique<httplib::Server>());
  HttpClient client(5s);
  const std::string origin = "http://127.0.0.1:" + std::to_string(served.port());
  auto moved = client.send({"GET", origin + "/moved", {}, {}});
  ASSERT_TRUE(moved.ok()) << moved.error();
  // Following the redirect would have given 200 with "hi"; 302 with an empty body shows the answer
  // itself came back.
  EXPECT_EQ(moved->status, 302);
  EXPECT_TRUE(moved->body.empty());

  // The refused addresses are a space, a CRLF, an ftp scheme, an empty host, a user part before
  // '@', and a path with no scheme.
  for (const std::string& url : {origin + "/hello x", origin + "/hello\r\nX-Injected: 1", std::string("ftp://h/x"),
                                 std::string("http:///x"), std::string("http://user@h/x"), std::string("/hello")}) {
    auto refused = client.send({"GET", url, {}, {}});
    EXPECT_FALSE(refused.ok()) << url;
  }
  // The query is sent as already escaped and the fragment is cut off before sending.
  auto hello = client.send({"GET", origin + "/hello?a=b%20c#fragment", {}, {}});
  ASSERT_TRUE(hello.ok()) << hello.error();
  EXPECT_EQ(hello->body, "hi");
}

}  // namespace
}  // namespace zn
