/*
 * Exercises the loopback server end to end over real HTTP. It covers the origin and token guard,
 * the headers every JSON answer carries, lenient body decoding, the engine's own routes with the
 * page files, and that a blocked handler does not stall other connections. RunningServer binds an
 * ephemeral port and serves a table on a background thread. tableWithEcho supplies one guarded
 * route that echoes its decoded body and one unguarded ping.
 */
#include "api/local_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "api/write_json.h"
#include "core/engine.h"
#include "tests/support/temp_dir.h"

namespace zn {
namespace {

// 64 lowercase letters; the cases below vary its case and length.
const std::string kToken(64, 'a');

// A real loopback server around a route table, served on its own thread.
class RunningServer {
 public:
  // Binding happens before the serving thread starts, so port_ is known to clients at once; the
  // dereference assumes the bind to any port succeeded.
  explicit RunningServer(RouteTable table) : table_(std::move(table)) {
    auto p = server_.bindLoopback(0);
    port_ = *p;
    thread_ = std::thread([this] { server_.serve(table_); });
  }
  // stop makes serve return, so the join finishes. Members are destroyed in reverse order, so
  // server_ waits for its connection threads while table_ is still alive.
  ~RunningServer() {
    server_.stop();
    thread_.join();
  }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    return c;
  }

 private:
  RouteTable table_;
  LocalServer server_;
  int port_ = 0;
  std::thread thread_;
};

RouteTable tableWithEcho() {
  RouteTable t(kToken);
  t.add("/api/desktop/echo", true, [](const ApiRequest& req, httplib::Response& res) {
    writeJSON(res, 200, {{"ok", true}, {"got", req.jsonBody()}});
  });
  t.add("/api/desktop/ping", false, [](const ApiRequest&, httplib::Response& res) { writeJSON(res, 200, {{"ok", true}}); });
  return t;
}

TEST(RequestGuard, OriginAndTokenDecide) {
  RunningServer server(tableWithEcho());
  struct Case {
    std::string origin;  // empty: no Origin header
    std::string token;   // "-": no token header
    int status;
    std::string error;
  };
  const std::string upper = std::string(64, 'A');
  for (const Case& c : std::vector<Case>{
           {"", kToken, 200, ""},
           {"http://127.0.0.1:9999", kToken, 200, ""},
           {"http://127.0.0.1:1", kToken, 200, ""},
           {"http://localhost:38421", kToken, 403, "Cross-origin blocked"},
           {"https://evil.example", kToken, 403, "Cross-origin blocked"},
           {"http://127.0.0.1", kToken, 403, "Cross-origin blocked"},
           {"http://127.0.0.1.evil.example:80", kToken, 403, "Cross-origin blocked"},
           {"", "-", 403, "Invalid desktop session token"},
           {"", "", 403, "Invalid desktop session token"},
           {"", upper, 403, "Invalid desktop session token"},
           {"", kToken + "a", 403, "Invalid desktop session token"},
           {"", kToken.substr(1), 403, "Invalid desktop session token"},
           {"https://evil.example", "-", 403, "Cross-origin blocked"},
       }) {
    SCOPED_TRACE(c.origin + " / " + c.token);
    httplib::Headers h;
    if (!c.origin.empty()) h.emplace("Origin", c.origin);
    if (c.token != "-") h.emplace("x-zn-token", c.token);
    auto res = server.client().Get("/api/desktop/echo", h);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    auto body = nlohmann::json::parse(res->body);
    if (c.status == 200) {
      EXPECT_EQ(body["ok"], true);
    } else {
      EXPECT_EQ(body, (nlohmann::json{{"ok", false}, {"error", c.error}}));
    }
  }
}

TEST(LocalApi, JsonAnswersCarryTheirHeadersAndALineFeed) {
  RunningServer server(tableWithEcho());
  // With a foreign Origin, the guarded echo answers 403 while ping answers 200. Both an error and
  // a success are therefore checked for the same headers and for the absence of any CORS
  // allowance.
  for (const std::string path : {"/api/desktop/echo", "/api/desktop/ping"}) {
    auto res = server.client().Get(path, {{"X-ZN-Token", kToken}, {"Origin", "https://evil"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "");
    ASSERT_FALSE(res->body.empty());
    EXPECT_EQ(res->body.back(), '\n');
  }
}

TEST(LocalApi, BodiesAreReadLeniently) {
  RunningServer server(tableWithEcho());
  struct Case {
    std::string body;
    nlohmann::json got;
  };
  // An empty, non-JSON or non-object body reads as an empty object. Only the first value counts,
  // so text after a complete object is ignored.
  for (const Case& c : std::vector<Case>{{"", nlohmann::json::object()},
                                         {"not json", nlohmann::json::object()},
                                         {"[1,2]", nlohmann::json::object()},
                                         {R"({"a":1} trailing)", {{"a", 1}}},
                                         {R"({"a":"x"})", {{"a", "x"}}}}) {
    SCOPED_TRACE(c.body);
    auto res = server.client().Post("/api/desktop/echo", {{"X-ZN-Token", kToken}}, c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(nlohmann::json::parse(res->body)["got"], c.got);
  }
}

TEST(LocalApi, PingAnswersWithoutTokenAndPageFilesAreServed) {
  test::TempDir dir;
  auto engine = NewEngine(dir.path(), "", "", "", 2125, true);
  ASSERT_TRUE(engine.ok());
  RunningServer server((*engine)->Handler());
  auto ping = server.client().Get("/api/desktop/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  EXPECT_EQ(nlohmann::json::parse(ping->body),
            (nlohmann::json{{"ok", true}, {"app", "ZentaloDesktop"}, {"version", "1.5.3"}}));

  struct Case {
    std::string path;
    int status;
    std::string type;
  };
  // Only exact API paths are routed. The trailing-slash ping and unknown API paths fall through to
  // the page files and get a plain-text 404, while /index.html redirects to /.
  for (const Case& c : std::vector<Case>{{"/", 200, "text/html; charset=utf-8"},
                                         {"/app.js", 200, "text/javascript; charset=utf-8"},
                                         {"/index.html", 301, ""},
                                         {"/api/desktop/nope", 404, "text/plain; charset=utf-8"},
                                         {"/api/desktop/ping/", 404, "text/plain; charset=utf-8"},
                                         {"/missing.css", 404, "text/plain; charset=utf-8"}}) {
    SCOPED_TRACE(c.path);
    auto res = server.client().Get(c.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (!c.type.empty()) {
      EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
    }
    if (c.status == 301) {
      EXPECT_EQ(res->get_header_value("Location"), "/");
    }
  }
  EXPECT_NE(server.client().Get("/")->body.find("<html"), std::string::npos);
}

TEST(LocalApi, BlockedHandlerDoesNotDelayOtherConnections) {
  RouteTable table = tableWithEcho();
  std::atomic<bool> release{false};
  table.add("/api/desktop/slow", false, [&](const ApiRequest&, httplib::Response& res) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    writeJSON(res, 200, {{"ok", true}});
  });
  RunningServer server(std::move(table));
  std::vector<std::thread> blocked;
  // Twelve connections sit in the slow handler before the ping is sent.
  for (int i = 0; i < 12; ++i) blocked.emplace_back([&] { (void)server.client().Get("/api/desktop/slow"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // More blocked connections than any fixed pool on this machine would have threads.
  auto ping = server.client().Get("/api/desktop/ping");
  // This is read before release is set, so a 200 here proves ping was served while every slow
  // handler still blocked. Setting release then lets the blocked threads finish before the join.
  const bool answeredWhileBlocked = ping && ping->status == 200 && !release;
  release = true;
  for (auto& t : blocked) t.join();
  EXPECT_TRUE(answeredWhileBlocked);
}

}  // namespace
}  // namespace zn
