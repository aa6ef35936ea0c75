// Magic link, password sign-in and sign-out over real HTTP against the stand-in.
#include "cloud/sign_in.h"

#include <gtest/gtest.h>

#include "core/engine.h"
#include "tests/account_harness.h"

namespace zn {
namespace {

using nlohmann::json;
using test::AccountHarness;
using test::bodyOf;
using test::headerOf;
using test::LocalAnswer;

// Copies of the handler's messages, so replies can be compared byte for byte.
const char* const kCannotConnect = "เชื่อมต่อเซิร์ฟเวอร์ไม่ได้";
const char* const kCannotStartPairing = "ไม่สามารถเริ่มการเชื่อมต่อได้ กรุณาลองใหม่อีกครั้ง";

// Builds one reply for the cloud to give to a matching action, with optional headers such as
// Set-Cookie.
fake::CannedAnswer canned(int status, std::string body, httplib::Headers headers = {}) {
  fake::CannedAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.headers = std::move(headers);
  return a;
}

// Returns a copy of the engine's pending pairing, taken inside withEngine, so later requests
// cannot change it under the test.
PendingAuthSession pending(AccountHarness& h) {
  return h.withEngine([](Engine& e) { return e.pendingAuth; });
}

TEST(MagicLink, SendsTheNormalisedAddressWithAFreshPairing) {
  AccountHarness h;
  struct Case {
    json request;
    std::string email, lang, theme;
  };
  // Each case pairs a raw request with what the cloud must receive. The address is lower-cased and
  // trimmed; lang "en" and theme "dark" are kept only on exact matches, so "EN" and "Dark" fall
  // back to "th" and "light".
  for (const Case& c : std::vector<Case>{
           {{{"email", "  Studio@Example.COM \t"}, {"lang", "en"}, {"theme", "dark"}}, "studio@example.com", "en", "dark"},
           {{{"email", "a@b"}, {"lang", "EN"}, {"theme", ""}}, "a@b", "th", "light"},
           {{{"email", "@"}}, "@", "th", "light"},
           {{{"email", "x@y"}, {"lang", "th"}, {"theme", "Dark"}}, "x@y", "th", "light"},
       }) {
    SCOPED_TRACE(c.request.dump());
    LocalAnswer a = h.post("/api/desktop/magic-link", c.request);
    ASSERT_EQ(a.status, 200) << a.raw;
    const PendingAuthSession p = pending(h);
    // The reply's code and pairToken both equal the pending pair key, which shows the pairing was
    // opened for this very request.
    EXPECT_EQ(a.body, (json{{"ok", true}, {"code", p.PairKey}, {"pairToken", p.PairKey}, {"deviceSecret", p.DeviceSecret}}));
    EXPECT_EQ(p.PairKey.rfind("zp_", 0), 0u);
    EXPECT_FALSE(p.DeviceSecret.empty());
    // Only the nonce's length of 32 characters is checked, not its content.
    EXPECT_EQ(p.WakeupNonce.size(), 32u);
    EXPECT_EQ(bodyOf(h.cloud().requestsFor("request-magic-link").back()),
              (json{{"action", "request-magic-link"},
                    {"email", c.email},
                    {"pairToken", p.PairKey},
                    {"loopbackPort", h.port()},
                    {"loopbackNonce", p.WakeupNonce},
                    {"lang", c.lang},
                    {"theme", c.theme}}));
  }
  // One mailed link per case, four in all, since the same harness is reused across cases.
  EXPECT_EQ(h.cloud().magicLinks().size(), 4u);
}

TEST(MagicLink, AddressWithoutAtIsRefusedBeforeAnyCloudRequest) {
  AccountHarness h;
  // Empty, blank, @-less, numeric and missing addresses all normalise to strings without '@'.
  for (const json& body : {json{{"email", ""}}, json{{"email", "   "}}, json{{"email", "studio.example.com"}},
                           json{{"email", 42}}, json::object()}) {
    SCOPED_TRACE(body.dump());
    LocalAnswer a = h.post("/api/desktop/magic-link", body);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, (json{{"ok", false}, {"code", "INVALID_EMAIL"}, {"error", "กรุณากรอกอีเมลให้ถูกต้อง"}}));
  }
  // Refusal happens before pair-init, so neither a cloud request nor a pending pairing exists
  // afterwards.
  EXPECT_TRUE(h.cloud().requests().empty());
  EXPECT_EQ(pending(h).PairKey, "");
}

TEST(MagicLink, CloudRefusalsKeepTheirStatusOrBecome400) {
  struct Case {
    std::string name;
    std::function<void(fake::FakeCloud&)> arrange;
    int status;
    json body;  // null: compare only ok and code
    std::string code;
  };
  // Refusal statuses 429 and 404 pass through; 200 and 302 with ok false become 400. A 503 HTML
  // page keeps 503 with a synthesised body, and ok given as the string "true" counts as not ok.
  for (const Case& c : std::vector<Case>{
           {"cooldown", [](fake::FakeCloud& f) { f.setMagicLinkRefusal("EMAIL_COOLDOWN"); }, 429, nullptr,
            "EMAIL_COOLDOWN"},
           {"unknown address", [](fake::FakeCloud& f) { f.setMagicLinkRefusal("EMAIL_NOT_FOUND"); }, 404, nullptr,
            "EMAIL_NOT_FOUND"},
           {"200 with ok false",
            [](fake::FakeCloud& f) {
              f.answerNext("request-magic-link", canned(200, R"({"ok":false,"error":"no"})"), 1);
            },
            400, {{"ok", false}, {"error", "no"}}, ""},
           {"302 is no refusal status",
            [](fake::FakeCloud& f) { f.answerNext("request-magic-link", canned(302, R"({"ok":false})"), 1); }, 400,
            {{"ok", false}}, ""},
           {"HTML error page",
            [](fake::FakeCloud& f) { f.answerNext("request-magic-link", canned(503, "<html>down</html>"), 1); }, 503,
            {{"ok", false}}, ""},
           {"ok true is trusted only as a boolean",
            [](fake::FakeCloud& f) { f.answerNext("request-magic-link", canned(200, R"({"ok":"true"})"), 1); }, 400,
            {{"ok", "true"}}, ""},
       }) {
    SCOPED_TRACE(c.name);
    AccountHarness h;
    c.arrange(h.cloud());
    LocalAnswer a = h.post("/api/desktop/magic-link", {{"email", "studio@example.com"}});
    EXPECT_EQ(a.status, c.status);
    // For refusals produced by the cloud's own rules, only ok and code are compared, since their
    // other fields come from the cloud.
    if (c.body.is_null()) {
      EXPECT_EQ(a.body["ok"], false);
      EXPECT_EQ(a.body["code"], c.code);
    } else {
      EXPECT_EQ(a.body, c.body);
    }
    // The pairing opened for the link stays for the next attempt to replace.
    EXPECT_FALSE(pending(h).WakeupNonce.empty());
  }
}

// pendingReplaced is true only when pair-init succeeded and the link request itself failed,
// because the pairing is opened between the two calls.
TEST(MagicLink, PairingThatCannotCarryALinkIs502AndLeavesThePendingOne) {
  struct Case {
    std::string name;
    std::function<void(fake::FakeCloud&)> arrange;
    std::string error;
    bool pendingReplaced;
  };
  for (const Case& c : std::vector<Case>{
           {"no device secret", [](fake::FakeCloud& f) { f.setPairingStyle({.pairToken = true, .deviceSecret = false}); },
            kCannotStartPairing, false},
           {"no pair key",
            [](fake::FakeCloud& f) { f.answerNext("pair-init", canned(200, R"({"ok":true,"deviceSecret":"s"})"), 1); },
            kCannotStartPairing, false},
           {"pair-init not an object", [](fake::FakeCloud& f) { f.answerNext("pair-init", canned(200, "[]"), 1); },
            kCannotStartPairing, false},
           {"pair-init unreachable", [](fake::FakeCloud& f) { f.dropNext("pair-init", 2); }, kCannotConnect, false},
           {"link request unreachable", [](fake::FakeCloud& f) { f.dropNext("request-magic-link", 2); },
            kCannotConnect, true},
       }) {
    SCOPED_TRACE(c.name);
    AccountHarness h;
    // An earlier pairing gives a baseline to tell whether the failed request replaced it.
    ASSERT_EQ(h.post("/api/desktop/pair-init").status, 200);
    const PendingAuthSession before = pending(h);
    c.arrange(h.cloud());
    LocalAnswer a = h.post("/api/desktop/magic-link", {{"email", "studio@example.com"}});
    EXPECT_EQ(a.status, 502);
    EXPECT_EQ(a.body, (json{{"ok", false}, {"error", c.error}}));
    EXPECT_EQ(pending(h).PairKey != before.PairKey, c.pendingReplaced);
    EXPECT_EQ(pending(h).WakeupNonce != before.WakeupNonce, c.pendingReplaced);
  }
}

TEST(MagicLink, ApprovedLinkSignsInThroughThePairing) {
  AccountHarness h;
  LocalAnswer a = h.post("/api/desktop/magic-link", {{"email", "studio@example.com"}});
  ASSERT_EQ(a.status, 200);
  ASSERT_TRUE(h.cloud().approvePairing(a.body["pairToken"]));
  // After approval in the cloud, the loopback wakeup with the pending nonce answers 204 and the
  // state turns authenticated.
  EXPECT_EQ(h.wakeup("?n=" + pending(h).WakeupNonce).status, 204);
  EXPECT_EQ(h.get("/api/desktop/state").body["authenticated"], true);
}

TEST(Login, SignsInWithTheCookieAndAStudioKey) {
  AccountHarness h;
  // A stale key lets the test see it replaced by the issued one.
  h.withEngine([](Engine& e) { e.cfg.BridgeKey = "bk_old"; });
  const fake::TestAccount account = h.cloud().account();
  LocalAnswer a = h.post("/api/desktop/login", {{"loginId", account.loginId}, {"password", account.password}});
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body, (json{{"ok", true}, {"studioName", "Studio Example"}}));

  auto keyRequests = h.cloud().requestsFor("issue-studio-key");
  ASSERT_EQ(keyRequests.size(), 1u);
  // The key request must carry the cookie from this login, and that same string is what gets
  // stored.
  const std::string cookie = headerOf(keyRequests[0], "Cookie");
  EXPECT_EQ(cookie.rfind("zn_dg_session=", 0), 0u);
  h.withEngine([&](Engine& e) {
    EXPECT_EQ(e.cfg.SessionCookie, cookie);
    EXPECT_NE(e.cfg.BridgeKey, "bk_old");
    EXPECT_FALSE(e.cfg.BridgeKey.empty());
    EXPECT_EQ(e.cfg.StudioName, "Studio Example");
  });
  // The new key works where the cloud checks credentials.
  h.cloud().requireAuth(true);
  EXPECT_EQ(h.get("/api/desktop/status").body["ok"], true);
}

TEST(Login, RefusedOrUnreachableSignInChangesNothing) {
  AccountHarness h;
  h.withEngine([](Engine& e) {
    e.cfg.BridgeKey = "bk_old";
    e.cfg.SessionCookie = "zn_dg_session=old";
  });
  // The settings file bytes are kept to show that no failed attempt writes the config.
  const std::string settings = h.settingsFileBytes();

  LocalAnswer wrong = h.post("/api/desktop/login", {{"loginId", "studio@example.com"}, {"password", "nope"}});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.body, (json{{"ok", false}, {"error", "Wrong login ID or password"}, {"code", "INVALID_CREDENTIALS"}}));

  h.cloud().answerNext("login", canned(502, "<html>bad gateway</html>"), 1);
  LocalAnswer html = h.post("/api/desktop/login", {{"loginId", "a"}, {"password", "b"}});
  EXPECT_EQ(html.status, 401);
  // A non-JSON 502 login answer is still treated as a refusal: 401 with the JSON null as body.
  EXPECT_EQ(html.raw, "null\n");

  h.cloud().dropNext("login", 2);
  LocalAnswer dropped = h.post("/api/desktop/login", {{"loginId", "a"}, {"password", "b"}});
  EXPECT_EQ(dropped.status, 502);
  EXPECT_EQ(dropped.body, (json{{"ok", false}, {"error", kCannotConnect}}));

  // No failed login ever reached the key request.
  EXPECT_TRUE(h.cloud().requestsFor("issue-studio-key").empty());
  EXPECT_EQ(h.settingsFileBytes(), settings);
  h.withEngine([](Engine& e) {
    EXPECT_EQ(e.cfg.BridgeKey, "bk_old");
    EXPECT_EQ(e.cfg.SessionCookie, "zn_dg_session=old");
  });
}

TEST(Login, SessionCookieIsTakenByItsExactName) {
  const std::string okBody = R"({"ok":true,"user":{"displayName":"Studio"}})";
  struct Case {
    std::string name;
    std::vector<std::string> setCookies;
    std::string stored;  // SessionCookie afterwards, also what issue-studio-key was sent
  };
  // The cases trace sessionCookieFrom. Attributes are cut, the name is matched exactly after
  // trimming, and one quote pair is removed. The first usable header wins, and an invalid value is
  // skipped.
  for (const Case& c : std::vector<Case>{
           {"second of two", {"theme=dark; Path=/", "zn_dg_session=abc123; Path=/; HttpOnly"}, "zn_dg_session=abc123"},
           {"name in capitals", {"ZN_DG_SESSION=abc123; Path=/"}, ""},
           {"longer name", {"zn_dg_session2=abc; Path=/", "xzn_dg_session=abc"}, ""},
           {"quoted value", {"zn_dg_session=\"q1\"; Secure"}, "zn_dg_session=q1"},
           {"first of two", {"zn_dg_session=first", "zn_dg_session=second"}, "zn_dg_session=first"},
           {"unusable value skipped", {"zn_dg_session=a\\b", "zn_dg_session=good"}, "zn_dg_session=good"},
           {"spaces around name and value", {"  zn_dg_session = v ; Path=/"}, "zn_dg_session=v"},
           {"none", {}, ""},
       }) {
    SCOPED_TRACE(c.name);
    AccountHarness h;
    h.withEngine([](Engine& e) {
      e.cfg.BridgeKey = "bk_old";
      e.cfg.SessionCookie = "zn_dg_session=old";
    });
    httplib::Headers headers;
    for (const auto& v : c.setCookies) headers.emplace("Set-Cookie", v);
    h.cloud().answerNext("login", canned(200, okBody, headers), 1);
    // The key request answers bk_new only if a cookie was found; otherwise the key is never
    // requested.
    h.cloud().answerNext("issue-studio-key", canned(200, R"({"ok":true,"bridgeKey":"bk_new"})"), 1);

    LocalAnswer a = h.post("/api/desktop/login", {{"loginId", "a"}, {"password", "b"}});
    EXPECT_EQ(a.status, 200);
    auto keyRequests = h.cloud().requestsFor("issue-studio-key");
    // The key is requested exactly when a cookie was found.
    ASSERT_EQ(keyRequests.size(), c.stored.empty() ? 0u : 1u);
    if (!c.stored.empty()) {
      EXPECT_EQ(headerOf(keyRequests[0], "Cookie"), c.stored);
    }
    h.withEngine([&](Engine& e) {
      // A sign-in without a cookie drops the earlier one but keeps the earlier key.
      EXPECT_EQ(e.cfg.SessionCookie, c.stored);
      EXPECT_EQ(e.cfg.BridgeKey, c.stored.empty() ? "bk_old" : "bk_new");
    });
  }
}

TEST(Login, StudioKeyFailureStillSignsIn) {
  AccountHarness h;
  h.withEngine([](Engine& e) { e.cfg.BridgeKey = "bk_old"; });
  const fake::TestAccount account = h.cloud().account();
  // A non-string key, a 500 and a dropped request each leave the key empty, so the earlier key
  // stays while the new cookie is still stored.
  for (auto arrange : std::vector<std::function<void()>>{
           [&] { h.cloud().answerNext("issue-studio-key", canned(200, R"({"ok":true,"bridgeKey":7})"), 1); },
           [&] { h.cloud().failNext("issue-studio-key", 500, 1); },
           [&] { h.cloud().dropNext("issue-studio-key", 2); },
       }) {
    arrange();
    LocalAnswer a = h.post("/api/desktop/login", {{"loginId", account.loginId}, {"password", account.password}});
    EXPECT_EQ(a.status, 200);
    h.withEngine([](Engine& e) {
      EXPECT_EQ(e.cfg.BridgeKey, "bk_old");
      EXPECT_EQ(e.cfg.SessionCookie.rfind("zn_dg_session=", 0), 0u);
    });
  }
}

TEST(Login, StudioNameFromTheUser) {
  struct Case {
    json answer;
    std::string name;
  };
  // A non-string or empty displayName falls back to studioSlug; a non-object user, or none, gives
  // the fixed fallback.
  for (const Case& c : std::vector<Case>{
           {{{"user", {{"displayName", "Ann Studio"}, {"studioSlug", "ann"}}}}, "Ann Studio"},
           {{{"user", {{"displayName", ""}, {"studioSlug", "ann"}}}}, "ann"},
           {{{"user", {{"displayName", 5}, {"studioSlug", "ann"}}}}, "ann"},
           {{{"user", {{"displayName", ""}, {"studioSlug", ""}}}}, "Zentalo"},
           {{{"user", "Ann"}}, "Zentalo"},
           {json::object(), "Zentalo"},
       }) {
    EXPECT_EQ(studioNameOf(c.answer), c.name) << c.answer.dump();
  }
}

TEST(Logout, ForgetsTheAccountButKeepsQueueAndPersonalSettings) {
  AccountHarness h;
  // One queued photo, which logout must not remove.
  ASSERT_TRUE(h.engine().EnqueueBytes("qr", "alb1", "a.jpg", false, false, "jpeg bytes").ok());
  h.withEngine([](Engine& e) {
    SavedConfig& c = e.cfg;
    c.BridgeKey = "bk";
    c.SessionCookie = "zn_dg_session=s";
    c.StudioName = "Studio";
    c.PreferredCloud = "dropbox";
    c.WatchFolder = "/photos";
    c.WatchAlbumID = "alb1";
    c.WatchResize2K = true;
    c.FramePngPath = "/frames/gold.png";
    c.Lang = "en";
    c.Theme = "dark";
    // A pending pairing is planted to show logout leaves it alone.
    e.pendingAuth.PairKey = "zp_keep";
    e.uploadedTotal = 3;
    e.failedCount = 2;
    e.lastErrorCode = "OFFLINE";
    e.lastErrorMsg = "offline";
  });
  // FtpPass is read back rather than set, and must survive logout unchanged.
  const std::string ftpPass = h.withEngine([](Engine& e) { return e.cfg.FtpPass; });

  // Logging out twice gives the same reply and state each time.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(h.post("/api/desktop/logout").body, (json{{"ok", true}}));
    json state = h.get("/api/desktop/state").body;
    EXPECT_EQ(state["authenticated"], false);
    EXPECT_EQ(state["studioName"], "");
    EXPECT_EQ(state["watchFolder"], "");
    EXPECT_EQ(state["watchAlbumId"], "");
    EXPECT_EQ(state["watchResize2K"], true);
    EXPECT_EQ(state["frameName"], "gold.png");
    EXPECT_EQ(state["ftpPass"], ftpPass);
    EXPECT_EQ(state["lang"], "en");
    EXPECT_EQ(state["theme"], "dark");
    EXPECT_EQ(state["queuePending"], 1);
    EXPECT_EQ(state["uploadedTotal"], 0);
    EXPECT_EQ(state["failedCount"], 0);
    EXPECT_EQ(state["lastErrorCode"], "");
    EXPECT_EQ(state["lastErrorMsg"], "");
    // Cleared recent photos come back as null in the state.
    EXPECT_EQ(state["recentPhotos"], nullptr);
  }
  h.withEngine([](Engine& e) {
    EXPECT_EQ(e.cfg.PreferredCloud, "");
    EXPECT_EQ(e.pendingAuth.PairKey, "zp_keep");
  });
  // Logout makes no cloud request.
  EXPECT_TRUE(h.cloud().requests().empty());

  // What was forgotten stays forgotten after a restart.
  auto reopened = NewEngine(h.dataDir(), "", "", "", 0, true);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ((*reopened)->cfg.BridgeKey, "");
  EXPECT_EQ((*reopened)->cfg.WatchAlbumID, "");
  EXPECT_EQ((*reopened)->cfg.Lang, "en");
  EXPECT_EQ((*reopened)->queue.size(), 1u);
}

}  // namespace
}  // namespace zn
