// What every account request puts on the wire: method, origin, path, body type and
// exactly the credentials its kind of request may carry.
#include <gtest/gtest.h>

#include "core/engine.h"
#include "tests/account_harness.h"

namespace zn {
namespace {

using nlohmann::json;
using test::AccountHarness;
using test::headerOf;

// One cloud request as it must arrive; an empty authorization or cookie means the header must be
// absent, not merely empty.
struct Expected {
  std::string method;
  std::string path;
  std::string query;
  std::string authorization;  // "" when the header must be absent
  std::string cookie;         // likewise
  bool json;                  // carries a JSON body
};

void expectRequest(const fake::RecordedRequest& r, const Expected& e) {
  SCOPED_TRACE(r.method + " " + r.path + "?" + r.query);
  EXPECT_EQ(r.method, e.method);
  EXPECT_EQ(r.path, e.path);
  EXPECT_EQ(r.query, e.query);
  // Count and value are both checked, so a present but empty header fails as well as a wrong
  // value.
  EXPECT_EQ(r.headers.count("Authorization"), e.authorization.empty() ? 0u : 1u);
  EXPECT_EQ(headerOf(r, "Authorization"), e.authorization);
  EXPECT_EQ(r.headers.count("Cookie"), e.cookie.empty() ? 0u : 1u);
  EXPECT_EQ(headerOf(r, "Cookie"), e.cookie);
  // No request of any kind may carry this header.
  EXPECT_EQ(r.headers.count("X-Bridge-Key"), 0u);
  // A request without a JSON body must have neither a Content-Type nor any body bytes.
  EXPECT_EQ(headerOf(r, "Content-Type"), e.json ? "application/json" : "");
  if (e.json) {
    EXPECT_TRUE(test::bodyOf(r).is_object());
  } else {
    EXPECT_EQ(r.body, "");
  }
}

TEST(AccountCloudRequests, CredentialsExactlyAsEachRequestMayCarryThem) {
  AccountHarness h({.separateGallery = true});
  // Stored credentials are seeded first, so each later request shows exactly which of them it
  // carries.
  h.withEngine([](Engine& e) {
    e.cfg.BridgeKey = "bk_stored";
    e.cfg.SessionCookie = "zn_dg_session=stored";
  });
  const json init = h.post("/api/desktop/pair-init").body;
  h.post("/api/desktop/pair-poll", {{"pairToken", init["code"]}, {"deviceSecret", init["deviceSecret"]}});
  ASSERT_EQ(h.post("/api/desktop/magic-link", {{"email", "studio@example.com"}}).status, 200);
  ASSERT_EQ(h.get("/api/desktop/status").status, 200);
  ASSERT_EQ(h.post("/api/desktop/create-album", {{"title", "T"}}).status, 200);
  ASSERT_EQ(h.post("/api/desktop/set-target", {{"albumId", "alb_1"}}).status, 200);
  const fake::TestAccount account = h.gallery().account();
  // Logging in replaces the stored session cookie; that fresh value is the one the studio key
  // request must carry.
  ASSERT_EQ(h.post("/api/desktop/login", {{"loginId", account.loginId}, {"password", account.password}}).status, 200);
  const std::string fresh = h.withEngine([](Engine& e) { return e.cfg.SessionCookie; });
  ASSERT_NE(fresh, "zn_dg_session=stored");

  const std::string stored = "zn_dg_session=stored";
  // Keyed by recorded action: pairing and the magic link carry no credentials, the account calls
  // carry the stored bearer key and cookie, and the studio key carries only the fresh cookie.
  const std::map<std::string, Expected> catalogue = {
      {"pair-init", {"POST", "/api/live-stream", "action=pair-init", "", "", true}},
      {"pair-poll", {"POST", "/api/live-stream", "action=pair-poll", "", "", true}},
      {"request-magic-link", {"POST", "/api/auth", "", "", "", true}},
      {"status", {"GET", "/api/live-stream", "action=status", "Bearer bk_stored", stored, false}},
      {"init-live-album", {"POST", "/api/live-stream", "action=init-live-album", "Bearer bk_stored", stored, true}},
      {"set-camera-target", {"POST", "/api/live-stream", "action=set-camera-target", "Bearer bk_stored", stored, true}},
      {"issue-studio-key", {"POST", "/api/live-stream", "action=issue-studio-key", "", fresh, true}},
  };
  std::map<std::string, int> seen;
  for (const auto& r : h.cloud().requests()) {
    auto it = catalogue.find(r.action);
    ASSERT_NE(it, catalogue.end()) << "unexpected request " << r.action;
    expectRequest(r, it->second);
    ++seen[r.action];
  }
  // Counts are exact, so a repeated or missing request fails; pair-init is expected twice.
  EXPECT_EQ(seen, (std::map<std::string, int>{{"pair-init", 2},
                                              {"pair-poll", 1},
                                              {"request-magic-link", 1},
                                              {"status", 1},
                                              {"init-live-album", 1},
                                              {"set-camera-target", 1},
                                              {"issue-studio-key", 1}}));

  // The password goes to the gallery origin only.
  const auto galleryRequests = h.gallery().requests();
  // Exactly one request reaches the gallery, with no credential headers and a body of only the
  // action, login ID and password.
  ASSERT_EQ(galleryRequests.size(), 1u);
  EXPECT_EQ(galleryRequests[0].action, "login");
  expectRequest(galleryRequests[0], {"POST", "/api/auth", "", "", "", true});
  EXPECT_EQ(test::bodyOf(galleryRequests[0]),
            (json{{"action", "login"}, {"loginId", account.loginId}, {"password", account.password}}));
}

}  // namespace
}  // namespace zn
