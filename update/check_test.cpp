// The check-update route against the local stand-in's update channel.
#include <gtest/gtest.h>

#include "core/build_info.h"
#include "tests/support/served_engine.h"
#include "tests/support/temp_dir.h"
#include "tools/fakecloud/fake_cloud.h"
#include "update/sha256_stream.h"

namespace zn {
namespace {

using nlohmann::json;

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(cloud.start(0), 0);
    served = std::make_unique<test::ServedEngine>(dataDir.path(), test::ServedEngineOptions{});
    // Each check reads whatever release the test offered last at this URL.
    served->engine().updateManifestURL = cloud.origin() + "/download/files/latest.json";
  }
  // The route answers 200 even when the check fails; a failure shows only in the body's ok member.
  json check() {
    auto [status, body] = served->post("/api/desktop/check-update", json::object());
    EXPECT_EQ(status, 200);
    return body;
  }

  test::TempDir dataDir, cloudDir;
  fake::FakeCloud cloud{cloudDir.path()};
  std::unique_ptr<test::ServedEngine> served;
};

TEST_F(UpdateCheck, ANewerReleaseForThisPlatformIsOfferedWithItsDownload) {
  const std::string bytes = "installer bytes";
  // The expected true shows that the comparison accepts the leading v and treats 10 as above 5
  // numerically, not as text.
  cloud.offerRelease({"v1.10.0", "Zentalo-Setup.exe", bytes, "ปรับปรุง", {std::string(kPlatformKey)}});
  EXPECT_EQ(check(), (json{{"ok", true},
                           {"currentVersion", "1.5.3"},
                           {"latestVersion", "v1.10.0"},
                           {"updateAvailable", true},
                           {"releaseNotes", "ปรับปรุง"},
                           {"platform", kPlatformKey},
                           {"downloadUrl", cloud.origin() + "/download/files/Zentalo-Setup.exe"},
                           {"sha256", sha256Hex(bytes)},
                           {"size", bytes.size()}}));

  // The same version is no update, yet the page still learns what it would fetch.
  cloud.offerRelease({"1.5.3", "Zentalo-Setup.exe", bytes, "", {std::string(kPlatformKey)}});
  const json same = check();
  EXPECT_EQ(same["updateAvailable"], false);
  EXPECT_EQ(same["sha256"], sha256Hex(bytes));
}

TEST_F(UpdateCheck, ANewerReleaseWithoutThisPlatformIsNoUpdate) {
  // One key only contains this platform's key, so lookup must be exact. A newer version alone is
  // then no update, and the download members are empty or 0.
  cloud.offerRelease({"2.0.0", "Zentalo-Setup.dmg", "x", "", {"darwin-arm64", "other-" + std::string(kPlatformKey)}});
  const json answer = check();
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["latestVersion"], "2.0.0");
  EXPECT_EQ(answer["updateAvailable"], false);
  EXPECT_EQ(answer["downloadUrl"], "");
  EXPECT_EQ(answer["sha256"], "");
  EXPECT_EQ(answer["size"], 0);
}

TEST_F(UpdateCheck, EveryFailureIsAnsweredAsNoUpdateWithoutItsReason) {
  // Every failure gets this fixed reply, without the detailed error.
  const json refused = {{"ok", false}, {"currentVersion", "1.5.3"}, {"updateAvailable", false}};
  const std::string key(kPlatformKey);
  cloud.failNext("manifest", 404, 1);
  EXPECT_EQ(check(), refused);
  cloud.answerNext("manifest", {200, "<!doctype html><html>maintenance</html>", "text/html", {}}, 1);
  EXPECT_EQ(check(), refused);
  // A size given as the string "12" is expected to fail decoding, like the 404 and the HTML page.
  cloud.setManifest({{"version", "1.6.0"}, {"platforms", {{key, {{"url", "u"}, {"sha256", "s"}, {"size", "12"}}}}}});
  EXPECT_EQ(check(), refused);
  served->engine().updateManifestURL = "http://127.0.0.1:9/download/files/latest.json";  // nothing listens
  EXPECT_EQ(check(), refused);
}

}  // namespace
}  // namespace zn
