// The built engine signed in the way a person does it: the sign-in page opened from
// pair-init, its approve button pressed, the page's script waking the engine; then
// albums listed, one created and chosen as the camera target.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>

#include "tests/account_harness.h"
#include "tests/support/engine_process.h"
#include "tests/support/temp_dir.h"
#include "tools/fakecloud/fake_cloud.h"

namespace zn {
namespace {

using nlohmann::json;

// The settings the sign-in page hands its script: pair key, loopback port and nonce.
json signInPageConfig(const std::string& html) {
  std::smatch m;
  if (!std::regex_search(html, m, std::regex(R"(const cfg = (\{.*?\});)"))) return nullptr;
  return json::parse(m[1].str(), nullptr, false);
}

TEST(AccountSignInFlow, ApproveButtonSignsTheEngineInAndAlbumsFollow) {
  test::TempDir dataDir, cloudDir;
  fake::FakeCloud cloud(cloudDir.path());
  ASSERT_GT(cloud.start(0), 0);
  test::ChildProcess engine(test::enginePath(), {"-data-dir", dataDir.path(), "-headless", "-ftp-port", "0",
                                                 "-gallery-origin", cloud.origin(), "-qr-origin", cloud.origin()});
  const test::ReadyLine ready = test::parseReadyLine(engine.readStdoutLine());
  ASSERT_GT(ready.port, 0);
  httplib::Client page("127.0.0.1", ready.port);
  page.set_read_timeout(20, 0);
  const httplib::Headers token = {{"X-ZN-Token", ready.token}};
  auto call = [&](const std::string& path, const json& body = json::object()) {
    return test::toLocalAnswer(page.Post(path, token, body.dump(), "application/json"));
  };

  test::LocalAnswer init = call("/api/desktop/pair-init", {{"lang", "en"}});
  ASSERT_EQ(init.status, 200);
  const std::string authUrl = init.body.value("authUrl", "");
  ASSERT_EQ(authUrl.rfind(cloud.origin() + "/desktop-login?pt=", 0), 0u) << authUrl;

  // The person's browser.
  httplib::Client browser(cloud.origin());
  auto signInPage = browser.Get(authUrl.substr(cloud.origin().size()));
  ASSERT_TRUE(signInPage);
  ASSERT_EQ(signInPage->status, 200);
  const json cfg = signInPageConfig(signInPage->body);
  ASSERT_TRUE(cfg.is_object()) << signInPage->body;
  EXPECT_EQ(cfg["lp"], ready.port);
  auto approved = browser.Post("/desktop-login/approve", json{{"pairKey", cfg["pairKey"]}}.dump(), "application/json");
  ASSERT_TRUE(approved);
  ASSERT_EQ(approved->status, 200);
  httplib::Client loopback("127.0.0.1", cfg["lp"].get<int>());
  auto woken = loopback.Get("/api/desktop/auth-wakeup?n=" + cfg["ln"].get<std::string>(),
                            {{"Origin", cloud.origin()}});
  ASSERT_TRUE(woken);
  EXPECT_EQ(woken->status, 204);

  // No poll from the page was needed: the wake-up already stored the key.
  json state = test::toLocalAnswer(page.Get("/api/desktop/state", token)).body;
  EXPECT_EQ(state["authenticated"], true);
  EXPECT_EQ(state["studioName"], "Studio Example");

  cloud.requireAuth(true);
  json status = test::toLocalAnswer(page.Get("/api/desktop/status", token)).body;
  ASSERT_EQ(status["ok"], true) << status.dump();
  EXPECT_EQ(status["albums"][0]["id"], "alb_demo");
  test::LocalAnswer created = call("/api/desktop/create-album", {{"title", "Reception"}});
  ASSERT_EQ(created.status, 200) << created.raw;
  const std::string albumId = created.body["album"]["id"];
  EXPECT_EQ(call("/api/desktop/set-target", {{"albumId", albumId}}).status, 200);
  EXPECT_EQ(cloud.cameraTarget(), albumId);
  state = test::toLocalAnswer(page.Get("/api/desktop/state", token)).body;
  EXPECT_EQ(state["watchAlbumId"], albumId);
}

}  // namespace
}  // namespace zn
