// Device pairing over real HTTP: the page's routes on a real engine, the cloud's
// side played by the stand-in.
#include "cloud/pairing.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/build_info.h"
#include "core/engine.h"
#include "tests/account_harness.h"

namespace zn {
namespace {

using nlohmann::json;
using test::AccountHarness;
using test::bodyOf;
using test::LocalAnswer;

// The canned cloud answer's body is the compact JSON text; the content type is left at the
// harness's default.
fake::CannedAnswer jsonAnswer(int status, const json& body) {
  fake::CannedAnswer a;
  a.status = status;
  a.body = body.dump();
  return a;
}

// Used for answers whose body is not a JSON object, with a content type of the caller's choosing.
fake::CannedAnswer textAnswer(int status, std::string body, std::string type = "text/html") {
  fake::CannedAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.contentType = std::move(type);
  return a;
}

// The query of the sign-in URL an answer carries, after "/desktop-login?".
std::string signInQueryOf(AccountHarness& h, const LocalAnswer& a) {
  const std::string prefix = h.cloud().origin() + "/desktop-login?";
  const std::string url = a.body.value("authUrl", "");
  // rfind from position 0 returns 0 only when url begins with prefix.
  EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
  // The min yields "" rather than throwing when authUrl is missing or shorter than the prefix.
  return url.substr(std::min(url.size(), prefix.size()));
}

PendingAuthSession pending(AccountHarness& h) {
  // withEngine reads pendingAuth from inside the engine, and the returned copy is compared
  // afterwards.
  return h.withEngine([](Engine& e) { return e.pendingAuth; });
}

TEST(PairInit, PairKeyChoiceAndItsPlaceInTheSignInUrl) {
  AccountHarness h;
  struct Case {
    json cloudAnswer;
    std::string pairKey;
    std::string queryHead;
  };
  // pairToken wins when it is a non-empty string, and 7 is not a string, so code is used. "zp" is
  // under three characters and lacks the full prefix, so it stays a code. In the last case the
  // space becomes "+", '&' becomes %26 and '/' becomes %2F. é's two UTF-8 bytes become %C3%A9.
  for (const Case& c : std::vector<Case>{
           {{{"ok", true}, {"pairToken", "zp_tok"}, {"code", "111111"}, {"deviceSecret", "s1"}}, "zp_tok", "pt=zp_tok"},
           {{{"ok", true}, {"pairToken", ""}, {"code", "222222"}, {"deviceSecret", "s2"}}, "222222", "code=222222"},
           {{{"ok", true}, {"pairToken", 7}, {"code", "333333"}}, "333333", "code=333333"},
           // Only the prefix makes a token; a code that merely resembles one is sent as a code.
           {{{"ok", true}, {"code", "zp"}}, "zp", "code=zp"},
           {{{"ok", true}, {"code", "a b&c/é"}}, "a b&c/é", "code=a+b%26c%2F%C3%A9"},
       }) {
    SCOPED_TRACE(c.cloudAnswer.dump());
    // Only the next pair-init gets this answer.
    h.cloud().answerNext("pair-init", jsonAnswer(200, c.cloudAnswer), 1);
    LocalAnswer a = h.post("/api/desktop/pair-init");
    ASSERT_EQ(a.status, 200);
    // The cloud's members reach the page; code is the pair key whatever the cloud called it.
    json expected = c.cloudAnswer;
    // code always holds the chosen pair key. authUrl is copied because its nonce is random.
    expected["code"] = c.pairKey;
    expected["authUrl"] = a.body["authUrl"];
    EXPECT_EQ(a.body, expected);
    const std::string query = signInQueryOf(h, a);
    // The head is everything before the first '&', which is pt= or code= with the escaped key.
    EXPECT_EQ(query.substr(0, query.find('&')), c.queryHead);

    const PendingAuthSession p = pending(h);
    EXPECT_EQ(p.PairKey, c.pairKey);
    EXPECT_EQ(p.DeviceSecret, c.cloudAnswer.value("deviceSecret", ""));
    EXPECT_FALSE(p.Approved);
    // randomHex(16) yields 32 lower-case hexadecimal characters.
    EXPECT_TRUE(std::regex_match(p.WakeupNonce, std::regex("[0-9a-f]{32}")));
    // The harness's port lies in 1024..65535, so the wake-up part always follows the key.
    EXPECT_EQ(query.substr(query.find('&')),
              "&lp=" + std::to_string(h.port()) + "&ln=" + p.WakeupNonce);
    // ExpiresAt is set to now plus ten minutes when the pairing opens. At most 600 s can remain,
    // and 590 s leaves room for a slow run.
    const auto left = p.ExpiresAt - std::chrono::system_clock::now();
    EXPECT_GT(left, std::chrono::seconds(590));
    EXPECT_LE(left, std::chrono::seconds(600));
  }
}

// A first pair-init opens a pending pairing for the failed calls below to leave untouched.
TEST(PairInit, AnswersWithoutAPairKeyChangeNothing) {
  AccountHarness h;
  ASSERT_EQ(h.post("/api/desktop/pair-init").status, 200);
  const PendingAuthSession before = pending(h);
  struct Case {
    fake::CannedAnswer cloud;
    json local;
  };
  // The first two JSON objects lack a usable pair key and reach the page unchanged. The 503's own
  // error passes through, and code null counts as empty. HTML and the JSON value null are not
  // objects, so the page gets "Invalid response".
  for (const Case& c : std::vector<Case>{
           {jsonAnswer(503, {{"ok", false}, {"error", "busy"}}), {{"ok", false}, {"error", "busy"}}},
           {jsonAnswer(200, {{"ok", true}, {"code", nullptr}}), {{"ok", true}, {"code", nullptr}}},
           {textAnswer(502, "<html>Bad gateway</html>"), {{"ok", false}, {"error", "Invalid response"}}},
           {textAnswer(200, "null", "application/json"), {{"ok", false}, {"error", "Invalid response"}}},
       }) {
    SCOPED_TRACE(c.cloud.body);
    h.cloud().answerNext("pair-init", c.cloud, 1);
    LocalAnswer a = h.post("/api/desktop/pair-init");
    // The page gets 200 whatever status the cloud used; only a transport failure gives 502.
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, c.local);
    EXPECT_EQ(pending(h).WakeupNonce, before.WakeupNonce);
    EXPECT_EQ(pending(h).PairKey, before.PairKey);
  }

  // The client resends once on a kept connection that gives nothing back, so two dropped exchanges
  // are needed for a transport failure.
  h.cloud().dropNext("pair-init", 2);
  LocalAnswer failed = h.post("/api/desktop/pair-init");
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.body["ok"], false);
  EXPECT_FALSE(failed.body.value("error", "").empty());
  // A transport failure happens before openPendingPairing, so the old nonce survives.
  EXPECT_EQ(pending(h).WakeupNonce, before.WakeupNonce);
}

TEST(PairInit, SignInUrlCarriesOnlyExactOptionsAndUsablePorts) {
  AccountHarness h;
  struct Case {
    int64_t localPort;
    json request;
    std::string tail;  // the query after the pair key; "#" stands for the wake-up part
  };
  // Ports 1024 and 65535 are the inclusive bounds; 0, 1023 and 65536 drop lp and ln. Options must
  // match exactly: case differs in the third request, and other values or non-strings in the
  // fourth.
  for (const Case& c : std::vector<Case>{
           {38421, json::object(), "#"},
           {0, json::object(), ""},
           {1023, json::object(), ""},
           {1024, json::object(), "#"},
           {65535, json::object(), "#"},
           {65536, json::object(), ""},
           {0, {{"provider", "google"}, {"mode", "register"}, {"lang", "en"}, {"theme", "dark"}},
            "&provider=google&mode=register&lang=en&theme=dark"},
           {0, {{"provider", "line"}, {"lang", "th"}, {"theme", "light"}}, "&provider=line&lang=th&theme=light"},
           {0, {{"provider", "Google"}, {"mode", "login"}, {"lang", "EN"}, {"theme", "Dark"}}, ""},
           {0, {{"provider", "facebook"}, {"mode", true}, {"lang", 1}, {"theme", ""}}, ""},
       }) {
    SCOPED_TRACE(c.request.dump() + " port " + std::to_string(c.localPort));
    // openPendingPairing copies localPort under mu, so this setting reaches the next sign-in
    // query.
    h.withEngine([&](Engine& e) { e.localPort = c.localPort; });
    LocalAnswer a = h.post("/api/desktop/pair-init", c.request);
    ASSERT_EQ(a.status, 200);
    const std::string query = signInQueryOf(h, a);
    std::string tail = c.tail;
    // "#" is filled in with the nonce of the pairing that this pair-init just opened.
    if (tail == "#") tail = "&lp=" + std::to_string(c.localPort) + "&ln=" + pending(h).WakeupNonce;
    // The harness's default pairing hands out a pair token, so every query here begins with pt=.
    EXPECT_EQ(query, "pt=" + a.body.value("code", "") + tail);
  }
  // The page's language and theme belong to the sign-in page, not to the pairing request.
  for (const auto& r : h.cloud().requestsFor("pair-init")) {
    // Only the action, desktopAuthV2 and deviceName are sent; the page's provider, mode, lang and
    // theme never reach the pair-init body.
    EXPECT_EQ(bodyOf(r), (json{{"action", "pair-init"},
                               {"desktopAuthV2", true},
                               {"deviceName", "Zentalo Desktop v1.5.3 (" ZN_OS_NAME "/" ZN_ARCH_NAME ")"}}));
  }
}

TEST(PairInit, OpensTheSignInPageUnlessHeadless) {
  test::FakePrograms programs;
  // The test expects the engine to open the sign-in page with xdg-open, and the recorder captures
  // its argument.
  test::addArgRecorder(programs, "xdg-open");
  {
    // The headless engine still answers with authUrl; its scope ends before the windowed engine
    // starts.
    AccountHarness headless;
    EXPECT_FALSE(headless.post("/api/desktop/pair-init").body.value("authUrl", "").empty());
  }
  AccountHarness h({.headless = false});
  const std::string authUrl = h.post("/api/desktop/pair-init").body.value("authUrl", "");
  EXPECT_TRUE(test::waitForRecord(programs, "xdg-open", authUrl + "\n"));
  // Only the one page of the windowed engine was opened.
  EXPECT_EQ(test::recorded(programs, "xdg-open"), authUrl + "\n");
}

TEST(PairPoll, KeyChoiceAndWhatTheCloudIsAsked) {
  AccountHarness h;
  struct Case {
    json request;
    json cloudBody;
  };
  // pairToken is preferred over code. A key with the token prefix is also sent as pairToken. An
  // empty pairToken falls back to code "123" with no pairToken member. A missing deviceSecret is
  // sent as "".
  for (const Case& c : std::vector<Case>{
           {{{"pairToken", "zp_a"}, {"code", "123"}, {"deviceSecret", "s"}},
            {{"action", "pair-poll"}, {"code", "zp_a"}, {"pairToken", "zp_a"}, {"deviceSecret", "s"}}},
           {{{"pairToken", ""}, {"code", "123"}, {"deviceSecret", "s"}},
            {{"action", "pair-poll"}, {"code", "123"}, {"deviceSecret", "s"}}},
           {{{"code", "zp_b"}}, {{"action", "pair-poll"}, {"code", "zp_b"}, {"pairToken", "zp_b"}, {"deviceSecret", ""}}},
           {json::object(), {{"action", "pair-poll"}, {"code", ""}, {"deviceSecret", ""}}},
       }) {
    SCOPED_TRACE(c.request.dump());
    // Without a stored approval, each local poll makes exactly one cloud call.
    const size_t before = h.cloud().requestsFor("pair-poll").size();
    LocalAnswer a = h.post("/api/desktop/pair-poll", c.request);
    // The stand-in knows none of these pairings; its refusal reaches the page as it is, with 200.
    EXPECT_EQ(a.status, 200);
    // The cloud's refusal passes through untouched.
    EXPECT_EQ(a.body["code"], "PAIR_NOT_FOUND");
    auto polls = h.cloud().requestsFor("pair-poll");
    ASSERT_EQ(polls.size(), before + 1);
    EXPECT_EQ(bodyOf(polls.back()), c.cloudBody);
  }

  h.cloud().answerNext("pair-poll", textAnswer(200, "<html>"), 1);
  // A poll answer that is not an object becomes just {"ok":false}, with no error text, unlike
  // pair-init.
  EXPECT_EQ(h.post("/api/desktop/pair-poll", {{"code", "1"}}).body, (json{{"ok", false}}));
  // Two drops, so the single resend on a kept connection fails too.
  h.cloud().dropNext("pair-poll", 2);
  LocalAnswer failed = h.post("/api/desktop/pair-poll", {{"code", "1"}});
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.body["ok"], false);
}

TEST(PairPoll, ApprovalStoresTheKeyAndIsThenAnsweredFromMemory) {
  AccountHarness h;
  LocalAnswer init = h.post("/api/desktop/pair-init");
  const std::string key = init.body["code"];
  const json poll = {{"pairToken", key}, {"deviceSecret", init.body["deviceSecret"]}};

  // A pending answer passes through, and no bridge key is stored yet.
  EXPECT_EQ(h.post("/api/desktop/pair-poll", poll).body, (json{{"ok", true}, {"status", "pending"}}));
  EXPECT_TRUE(h.withEngine([](Engine& e) { return e.cfg.BridgeKey.empty(); }));

  ASSERT_TRUE(h.cloud().approvePairing(key));
  LocalAnswer approved = h.post("/api/desktop/pair-poll", poll);
  EXPECT_EQ(approved.body["status"], "approved");
  // The approving answer reaches the page whole, bridge key included.
  const std::string bridgeKey = approved.body["bridgeKey"];
  EXPECT_FALSE(bridgeKey.empty());
  h.withEngine([&](Engine& e) {
    EXPECT_EQ(e.cfg.BridgeKey, bridgeKey);
    EXPECT_EQ(e.cfg.StudioName, "Studio Example");
    EXPECT_TRUE(e.pendingAuth.Approved);
    EXPECT_EQ(e.pendingAuth.WakeupNonce, "");
    EXPECT_EQ(e.pendingAuth.StudioName, "Studio Example");
  });
  // With the bridge key stored, the engine's state reports itself authenticated.
  EXPECT_EQ(h.get("/api/desktop/state").body["authenticated"], true);

  const size_t polls = h.cloud().requestsFor("pair-poll").size();
  // The approved record is answered from memory: no cloud call is made, and the reply has no
  // bridgeKey.
  EXPECT_EQ(h.post("/api/desktop/pair-poll", poll).body,
            (json{{"ok", true}, {"status", "approved"}, {"studioName", "Studio Example"}}));
  EXPECT_EQ(h.cloud().requestsFor("pair-poll").size(), polls);

  // A new pairing ends the approved record: the old key goes to the cloud again.
  ASSERT_EQ(h.post("/api/desktop/pair-init").status, 200);
  // pair-init replaced pendingAuth, so the old key no longer matches it and is polled at the
  // cloud, which hands out the same key.
  EXPECT_EQ(h.post("/api/desktop/pair-poll", poll).body["bridgeKey"], bridgeKey);
  EXPECT_EQ(h.cloud().requestsFor("pair-poll").size(), polls + 1);
}

TEST(PairPoll, ApprovalBookkeeping) {
  struct Case {
    std::string name;
    json cloudAnswer;
    std::string polledKey;  // "" polls the pending key
    std::string bridgeKey;  // stored afterwards
    std::string studioName;
    bool pendingApproved;
  };
  // An empty or missing studioName keeps "Saved". Another pairing's key still stores its bridge
  // key but leaves the pending pairing unapproved. An approval without a key stores nothing, and
  // status is compared case-sensitively.
  for (const Case& c : std::vector<Case>{
           {"empty studio name keeps the stored one",
            {{"ok", true}, {"status", "approved"}, {"bridgeKey", "bk_new"}, {"studioName", ""}}, "", "bk_new", "Saved",
            true},
           {"missing studio name keeps the stored one", {{"status", "approved"}, {"bridgeKey", "bk_new"}}, "",
            "bk_new", "Saved", true},
           {"another pairing's key is stored all the same",
            {{"status", "approved"}, {"bridgeKey", "bk_other"}, {"studioName", "Other"}}, "999999", "bk_other", "Other",
            false},
           {"approval without a key stores nothing", {{"status", "approved"}, {"bridgeKey", ""}, {"studioName", "X"}},
            "", "bk_old", "Saved", false},
           {"anything but approved stores nothing", {{"status", "Approved"}, {"bridgeKey", "bk_new"}}, "", "bk_old",
            "Saved", false},
       }) {
    SCOPED_TRACE(c.name);
    // A fresh harness per case, since each case changes the stored configuration.
    AccountHarness h;
    h.withEngine([](Engine& e) {
      e.cfg.BridgeKey = "bk_old";
      e.cfg.StudioName = "Saved";
    });
    LocalAnswer init = h.post("/api/desktop/pair-init");
    const std::string key = c.polledKey.empty() ? init.body["code"].get<std::string>() : c.polledKey;
    const std::string nonce = pending(h).WakeupNonce;
    h.cloud().answerNext("pair-poll", jsonAnswer(200, c.cloudAnswer), 1);
    LocalAnswer a = h.post("/api/desktop/pair-poll", {{"code", key}, {"deviceSecret", "x"}});
    // The cloud's answer reaches the page unchanged in every case.
    EXPECT_EQ(a.body, c.cloudAnswer);
    h.withEngine([&](Engine& e) {
      EXPECT_EQ(e.cfg.BridgeKey, c.bridgeKey);
      EXPECT_EQ(e.cfg.StudioName, c.studioName);
      EXPECT_EQ(e.pendingAuth.Approved, c.pendingApproved);
      // The nonce is cleared only when the pending pairing itself is approved.
      EXPECT_EQ(e.pendingAuth.WakeupNonce, c.pendingApproved ? "" : nonce);
      // The pending StudioName is copied from the stored one only on approval; a fresh pairing's
      // stays empty.
      EXPECT_EQ(e.pendingAuth.StudioName, c.pendingApproved ? c.studioName : "");
    });
  }
}

TEST(AuthWakeup, OnlyTheLiveNonceOnceStartsAPoll) {
  AccountHarness h;
  LocalAnswer init = h.post("/api/desktop/pair-init");
  ASSERT_EQ(init.status, 200);
  const std::string nonce = pending(h).WakeupNonce;
  // The cloud approves first, so any poll that a wake-up started would show up as a pair-poll
  // request.
  ASSERT_TRUE(h.cloud().approvePairing(init.body["code"]));
  auto polls = [&] { return h.cloud().requestsFor("pair-poll").size(); };

  struct Case {
    std::string query;
    bool cacheControl;  // the nonce had an acceptable length
  };
  // Missing n, 15 or 65 characters, and the parameter m all fail the length check before
  // Cache-Control is set. The rest have an accepted length but do not match: one is 33 characters,
  // one has its last character changed, and two are all 'a'.
  for (const Case& c : std::vector<Case>{
           {"", false},
           {"?n=" + std::string(15, 'a'), false},
           {"?n=" + std::string(65, 'a'), false},
           {"?n=" + nonce + "0", true},
           {"?n=" + nonce.substr(0, 31) + (nonce[31] == '0' ? "1" : "0"), true},
           {"?n=" + std::string(16, 'a'), true},
           {"?n=" + std::string(64, 'a'), true},
           {"?m=" + nonce, false},
       }) {
    SCOPED_TRACE(c.query);
    LocalAnswer a = h.wakeup(c.query);
    // Every case answers 204 with no body, so the caller learns nothing about the nonce.
    EXPECT_EQ(a.status, 204);
    EXPECT_EQ(a.raw, "");
    EXPECT_EQ(a.header("Cache-Control"), c.cacheControl ? "no-store" : "");
    EXPECT_EQ(polls(), 0u);
    // A nonce that does not match is not used up.
    EXPECT_EQ(pending(h).WakeupNonce, nonce);
  }

  // White space around the nonce is forgiven; the first value of n counts.
  LocalAnswer woken = h.wakeup("?n=%20" + nonce + "%09&n=zzzz");
  EXPECT_EQ(woken.status, 204);
  EXPECT_EQ(woken.header("Cache-Control"), "no-store");
  // The poll finished before the answer: the approval is already stored.
  EXPECT_EQ(polls(), 1u);
  h.withEngine([](Engine& e) {
    EXPECT_FALSE(e.cfg.BridgeKey.empty());
    EXPECT_TRUE(e.pendingAuth.Approved);
  });

  // The nonce was cleared when it was used, so a second wake-up starts no poll.
  EXPECT_EQ(h.wakeup("?n=" + nonce).status, 204);
  EXPECT_EQ(polls(), 1u);
}

TEST(AuthWakeup, UsedUpWithoutAPollWhenThereIsNothingToPoll) {
  AccountHarness h;
  auto polls = [&] { return h.cloud().requestsFor("pair-poll").size(); };
  // With no pairing the stored nonce is empty, so nothing is live.
  EXPECT_EQ(h.wakeup("?n=" + std::string(32, 'a')).status, 204);  // no pairing at all

  // Begun in the browser: no device secret to poll with.
  h.cloud().setPairingStyle({.pairToken = true, .deviceSecret = false});
  ASSERT_EQ(h.post("/api/desktop/pair-init").status, 200);
  const std::string nonce = pending(h).WakeupNonce;
  EXPECT_EQ(h.wakeup("?n=" + nonce).header("Cache-Control"), "no-store");
  // The nonce matched and is used up even though no poll follows.
  EXPECT_EQ(pending(h).WakeupNonce, "");
  EXPECT_EQ(polls(), 0u);

  // Ten minutes on, the nonce no longer wakes anything.
  h.cloud().setPairingStyle({});
  ASSERT_EQ(h.post("/api/desktop/pair-init").status, 200);
  const std::string stale = pending(h).WakeupNonce;
  // ExpiresAt one second in the past makes the nonce no longer live.
  h.withEngine([](Engine& e) { e.pendingAuth.ExpiresAt = std::chrono::system_clock::now() - std::chrono::seconds(1); });
  EXPECT_EQ(h.wakeup("?n=" + stale).status, 204);
  // An expired nonce is not cleared, and no poll is made.
  EXPECT_EQ(pending(h).WakeupNonce, stale);
  EXPECT_EQ(polls(), 0u);
}

}  // namespace
}  // namespace zn
