// The cloud stand-in as the engine meets it: over real HTTP on loopback, and as the program
// that scripts/run starts beside the engine.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "cloud/http_client.h"
#include "tests/support/engine_process.h"
#include "tests/support/temp_dir.h"
#include "tools/fakecloud/fake_cloud.h"
#include "tools/fakecloud/text_util.h"

namespace zn::fake {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Returns the value of the named header, or an empty string when it is absent, so a missing header
// simply fails an equality check instead of throwing.
std::string header(const httplib::Headers& headers, const std::string& name) {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// A failed transport gives a null json, and a body that is not JSON gives a discarded value rather
// than an exception, so the later comparisons fail as ordinary expectations.
json parsed(const httplib::Result& r) { return r ? json::parse(r->body, nullptr, false) : json(); }

// Each test gets its own temporary directory with the store folder inside it. The members are
// built in declaration order (dir, then store, then cloud), which the initializer list depends on:
// store reads dir.path(), and cloud is opened over store.
class FakeCloudFixture : public ::testing::Test {
 protected:
  FakeCloudFixture() : store(dir.path() + "/store"), cloud(store) {}
  void SetUp() override {
    // start() with no argument returns the bound port. Because the assertion sits in SetUp, a
    // failed start skips the test body and prints startError().
    ASSERT_GT(cloud.start(), 0) << cloud.startError();
    http = std::make_unique<httplib::Client>(cloud.origin());
    http->set_read_timeout(10, 0);
    http->set_url_encode(false);  // send queries escaped exactly as the engine escapes them
  }

  // The action name goes in both the query and the body, because the cloud refuses a POST whose
  // body action differs from its query action.
  httplib::Result action(const std::string& name, json body, const httplib::Headers& headers = {}) {
    body["action"] = name;
    return http->Post("/api/live-stream?action=" + name, headers, body.dump(), "application/json");
  }
  httplib::Result status(const httplib::Headers& headers = {}) {
    return http->Get("/api/live-stream?action=status", headers);
  }
  httplib::Result auth(json body) { return http->Post("/api/auth", body.dump(), "application/json"); }
  // The album and file name are escaped here by queryEscape, since the client's own URL encoding
  // is switched off. The bytes are sent as the raw PUT body under the given content type.
  httplib::Result upload(const std::string& albumId, const std::string& fileName, const std::string& bytes,
                         httplib::Headers headers = {}, const std::string& type = "image/jpeg") {
    const std::string path = "/api/live-stream?action=photosync-upload&albumId=" + queryEscape(albumId) +
                             "&filename=" + queryEscape(fileName);
    return http->Put(path, headers, bytes, type);
  }

  test::TempDir dir;
  std::string store;
  FakeCloud cloud;
  std::unique_ptr<httplib::Client> http;
};

// weakly_canonical resolves ".." and symlinks for the parts that exist. The trailing slash keeps a
// sibling such as "/tmp/x/store2" from counting as inside "/tmp/x/store".
bool inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  auto f = std::filesystem::weakly_canonical(file).string();
  auto d = std::filesystem::weakly_canonical(folder).string() + "/";
  return f.rfind(d, 0) == 0;
}

using FakeCloudUpload = FakeCloudFixture;

TEST_F(FakeCloudUpload, LandsAsOpenableFileWithSideRecordAndExactRecord) {
  const std::string bytes = "\xFF\xD8\xFF\xE0 pretend jpeg \x00\x01 bytes";
  // A space and an ampersand in the album, and non-ASCII letters in the name, test escaping. The
  // recorded query below shows "wedding & party" arriving as "wedding+%26+party".
  const std::string album = "wedding & party";
  const std::string name = "ภาพ 1.jpg";
  // The X-Album-Id header matches the query album, so it is accepted; a differing value is refused
  // with 400 in RefusesWhatTheServiceWould.
  auto r = upload(album, name, bytes, {{"X-Album-Id", album}, {"X-Bridge-Key", "k1"}, {"Authorization", "Bearer k1"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(parsed(r)["ok"], true);

  ASSERT_EQ(cloud.photos().size(), 1u);
  const StoredPhoto p = cloud.photos()[0];
  EXPECT_EQ(p.albumId, album);
  EXPECT_EQ(p.fileName, name);
  EXPECT_EQ(p.contentType, "image/jpeg");
  EXPECT_EQ(p.size, bytes.size());
  EXPECT_EQ(test::readFile(p.path), bytes);
  // The stored file keeps the sent name behind a four-digit counter prefix, here "0001-" for the
  // first upload, inside a folder named after the album.
  EXPECT_EQ(std::filesystem::path(p.path).filename().string(), "0001-" + name);
  EXPECT_EQ(std::filesystem::path(p.path).parent_path().filename().string(), album);
  EXPECT_EQ(header(p.headers, "X-Album-Id"), album);

  // uploads.jsonl holds one JSON record per line, with "file" given relative to the store and the
  // query copied verbatim from the stored photo.
  std::istringstream lines(test::readFile(store + "/uploads.jsonl"));
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  json record = json::parse(line);
  EXPECT_EQ(record["file"], album + "/0001-" + name);
  EXPECT_EQ(record["headers"]["X-Bridge-Key"], "k1");
  EXPECT_EQ(record["query"], p.query);

  // The record keeps the query as sent and only the headers the client sent; no upload bytes.
  auto sent = cloud.requestsFor("photosync-upload");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(sent[0].query, "action=photosync-upload&albumId=wedding+%26+party&filename=" + queryEscape(name));
  EXPECT_EQ(sent[0].headers.count("REMOTE_ADDR"), 0u);
  EXPECT_EQ(header(sent[0].headers, "Authorization"), "Bearer k1");
  // The recorded request leaves the body empty for uploads but keeps its byte count, so logs of
  // large uploads stay small.
  EXPECT_TRUE(sent[0].body.empty());
  EXPECT_EQ(sent[0].bodySize, bytes.size());
}

// Every hostile pair must still be accepted with 200: names are rewritten, not refused. Each file
// must then sit exactly one folder below the store, in a folder whose name does not start with a
// dot, under a name of at most 130 characters.
TEST_F(FakeCloudUpload, HostileNamesStayInsideTheStore) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../../outside", "../../evil.jpg"},
      {"..", ".."},
      {".", ".hidden.jpg"},
      {"a/b/c", "x/y/z.jpg"},
      {"C:\\Windows", "..\\..\\boot.ini"},
      {std::string("nul\0byte", 8), std::string("a\0b.jpg", 7)},
      {"/abs", "/etc/passwd"},
      {"long", std::string(400, 'n') + ".jpeg"},
  };
  for (const auto& [album, name] : cases) {
    SCOPED_TRACE(album + " | " + name);
    auto r = upload(album, name, "bytes");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  const auto photos = cloud.photos();
  ASSERT_EQ(photos.size(), cases.size());
  for (const auto& p : photos) {
    SCOPED_TRACE(p.path);
    const std::filesystem::path path(p.path);
    EXPECT_TRUE(inside(path, store));
    // The grandparent check means that "a/b/c" or "../../outside" becomes a single album folder
    // directly under the store, never a nested or outer path.
    EXPECT_EQ(std::filesystem::weakly_canonical(path.parent_path().parent_path()),
              std::filesystem::weakly_canonical(store));
    EXPECT_NE(path.parent_path().filename().string().front(), '.');
    EXPECT_LE(path.filename().string().size(), 130u);
    EXPECT_EQ(test::readFile(p.path), "bytes");
  }
  // photos() lists uploads in the order they were made, so back() is the 400-character name. It
  // was shortened to fit, yet it keeps its ".jpeg" extension.
  EXPECT_EQ(std::filesystem::path(photos.back().path).extension(), ".jpeg");
}

// Two uploads share a name in one instance, and a third comes from a second FakeCloud over the
// same store. The new instance's photos() starts with its own upload, and the three distinct files
// on disk show it chose a file name not already taken.
TEST_F(FakeCloudUpload, SameNameAgainAndAfterRestartNeverOverwrites) {
  ASSERT_EQ(upload("alb", "a.jpg", "first")->status, 200);
  ASSERT_EQ(upload("alb", "a.jpg", "second")->status, 200);
  {
    FakeCloud again(store);
    ASSERT_GT(again.start(), 0);
    httplib::Client other(again.origin());
    ASSERT_EQ(other.Put("/api/live-stream?action=photosync-upload&albumId=alb&filename=a.jpg", "third", "image/jpeg")->status,
              200);
    EXPECT_EQ(test::readFile(again.photos().at(0).path), "third");
  }
  std::set<std::string> contents;
  for (const auto& e : std::filesystem::directory_iterator(store + "/alb")) contents.insert(test::readFile(e.path()));
  EXPECT_EQ(contents, (std::set<std::string>{"first", "second", "third"}));
}

// Each malformed upload answers ok:false with its own status: 400 for a missing field, a
// mismatched header or an empty body, and 415 for a non-image content type. None of them stores a
// photo.
TEST_F(FakeCloudUpload, RefusesWhatTheServiceWould) {
  struct Case {
    const char* what;
    std::string album, name, bytes, type;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"no album", "", "a.jpg", "x", "image/jpeg", {}, 400},
      {"no file name", "alb", "", "x", "image/jpeg", {}, 400},
      {"header album differs", "alb", "a.jpg", "x", "image/jpeg", {{"X-Album-Id", "other"}}, 400},
      {"not an image", "alb", "a.jpg", "x", "application/octet-stream", {}, 415},
      {"empty", "alb", "a.jpg", "", "image/jpeg", {}, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = upload(c.album, c.name, c.bytes, c.headers, c.type);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(parsed(r)["ok"], false);
  }
  EXPECT_TRUE(cloud.photos().empty());
}

using FakeCloudCredentials = FakeCloudFixture;

// Credentials are ignored until requireAuth(true). After that, any one of these succeeds: a
// "Bearer" key, a raw X-Bridge-Key, or a zn_dg_session cookie found among other cookies. The
// cookie name is case-sensitive, and every 401 carries code AUTH_EXPIRED. Upload is checked with
// the same rules as status.
TEST_F(FakeCloudCredentials, CheckedOnlyWhenRequiredAndAnyOneKindSuffices) {
  EXPECT_EQ(status()->status, 200);  // off by default
  cloud.requireAuth(true);
  const std::string key = cloud.issueBridgeKey();
  const std::string session = cloud.issueSession();
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, 401},
      {"unknown key", {{"Authorization", "Bearer zk_nope"}}, 401},
      {"key without Bearer", {{"Authorization", key}}, 401},
      {"Bearer key", {{"Authorization", "Bearer " + key}}, 200},
      {"X-Bridge-Key", {{"X-Bridge-Key", key}}, 200},
      {"session among other cookies", {{"Cookie", "a=1; zn_dg_session=" + session + "; b=2"}}, 200},
      {"session under another name", {{"Cookie", "ZN_DG_SESSION=" + session}}, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = status(c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(parsed(r)["code"], "AUTH_EXPIRED");
    }
    EXPECT_EQ(upload("alb", "a.jpg", "x", c.headers)->status, c.status);
  }
  // Revoking makes an earlier issued key fail again.
  cloud.revokeCredentials();
  EXPECT_EQ(status({{"Authorization", "Bearer " + key}})->status, 401);
}

// The account password is at least eight characters and differs between two instances over the
// same store, so it is generated per instance. The login ID is matched after trimming and without
// regard to case.
TEST_F(FakeCloudCredentials, PasswordLoginSetsSessionCookieThatBuysAStudioKey) {
  const TestAccount account = cloud.account();
  EXPECT_GE(account.password.size(), 8u);
  EXPECT_NE(FakeCloud(store).account().password, account.password);  // never a built-in secret

  auto wrong = auth({{"action", "login"}, {"loginId", account.loginId}, {"password", account.password + "x"}});
  EXPECT_EQ(wrong->status, 401);
  EXPECT_EQ(parsed(wrong)["ok"], false);
  // A failed login sets no cookie at all.
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));

  auto ok = auth({{"action", "login"}, {"loginId", " Studio@Example.com "}, {"password", account.password}});
  ASSERT_EQ(ok->status, 200);
  EXPECT_EQ(parsed(ok)["user"]["displayName"], account.displayName);
  EXPECT_EQ(parsed(ok)["user"]["studioSlug"], account.studioSlug);
  std::smatch m;
  const std::string setCookie = ok->get_header_value("Set-Cookie");
  // The session cookie is a hex value with Path=/ and HttpOnly. The name=value pair is rebuilt so
  // it can be sent back as a Cookie header.
  ASSERT_TRUE(std::regex_search(setCookie, m, std::regex("^zn_dg_session=([0-9a-f]+); Path=/; HttpOnly")));
  const std::string cookie = "zn_dg_session=" + m[1].str();

  // Issuing a studio key demands the session even though requireAuth is still off here, so this
  // action checks credentials on its own.
  EXPECT_EQ(action("issue-studio-key", {{"desktopClient", true}})->status, 401);
  auto key = action("issue-studio-key", {{"desktopClient", true}}, {{"Cookie", cookie}});
  ASSERT_EQ(key->status, 200);
  const std::string bridgeKey = parsed(key)["bridgeKey"];

  cloud.requireAuth(true);
  EXPECT_EQ(status({{"Authorization", "Bearer " + bridgeKey}})->status, 200);
  EXPECT_EQ(status({{"Cookie", cookie}})->status, 200);
}

using FakeCloudPairing = FakeCloudFixture;

// pair-init returns a token of "zp_" plus 32 hex digits, a six-character code and a device secret,
// and it records the device name. A poll must send the token as both code and pairToken along with
// the matching secret. A wrong secret gives 403, and an unknown token gives 404.
TEST_F(FakeCloudPairing, InitPollApproveRoundTrip) {
  auto init = action("pair-init", {{"desktopAuthV2", true}, {"deviceName", "Zentalo Desktop v1.5.3 (linux/amd64)"}});
  ASSERT_EQ(init->status, 200);
  const json a = parsed(init);
  const std::string token = a["pairToken"], code = a["code"], secret = a["deviceSecret"];
  EXPECT_TRUE(std::regex_match(token, std::regex("zp_[0-9a-f]{32}")));
  EXPECT_EQ(code.size(), 6u);
  EXPECT_FALSE(secret.empty());
  EXPECT_EQ(cloud.pairings().at(0).deviceName, "Zentalo Desktop v1.5.3 (linux/amd64)");

  const json poll = {{"code", token}, {"pairToken", token}, {"deviceSecret", secret}};
  EXPECT_EQ(parsed(action("pair-poll", poll))["status"], "pending");
  EXPECT_EQ(action("pair-poll", {{"code", token}, {"deviceSecret", secret}})->status, 400);  // token not repeated
  EXPECT_EQ(action("pair-poll", {{"code", token}, {"pairToken", token}, {"deviceSecret", "x"}})->status, 403);
  EXPECT_EQ(action("pair-poll", {{"code", "zp_unknown"}, {"pairToken", "zp_unknown"}})->status, 404);

  EXPECT_FALSE(cloud.approvePairing("zp_unknown"));
  // approvePairing reports false for an unknown key and true for a pending one; after approval,
  // polls return the studio name and a bridge key.
  ASSERT_TRUE(cloud.approvePairing(token));
  const json approved = parsed(action("pair-poll", poll));
  EXPECT_EQ(approved["status"], "approved");
  EXPECT_EQ(approved["studioName"], cloud.account().displayName);
  const std::string bridgeKey = approved["bridgeKey"];
  EXPECT_EQ(parsed(action("pair-poll", poll))["bridgeKey"], bridgeKey);  // polls agree

  cloud.requireAuth(true);
  EXPECT_EQ(status({{"Authorization", "Bearer " + bridgeKey}})->status, 200);
}

// With both style flags off, pair-init omits pairToken and returns an empty deviceSecret. The code
// alone then identifies the pairing for approval and polling.
TEST_F(FakeCloudPairing, CodeOnlyAndSecretlessStyles) {
  cloud.setPairingStyle({.pairToken = false, .deviceSecret = false});
  const json a = parsed(action("pair-init", {{"desktopAuthV2", true}, {"deviceName", "d"}}));
  EXPECT_FALSE(a.contains("pairToken"));
  EXPECT_EQ(a["deviceSecret"], "");
  const std::string code = a["code"];
  ASSERT_TRUE(cloud.approvePairing(code));
  const json approved = parsed(action("pair-poll", {{"code", code}, {"deviceSecret", ""}}));
  EXPECT_EQ(approved["status"], "approved");
  EXPECT_EQ(action("pair-poll", {{"code", code}, {"pairToken", code}})->status, 404);  // a code is no token
}

// The device name carries markup and the nonce carries a script-closing sequence. The page must
// embed neither raw, while still writing lp as a JSON number and pointing its script at the
// engine's wake-up path.
TEST_F(FakeCloudPairing, SignInPageApprovesAndCarriesTheWakeUpSafely) {
  const json a = parsed(action("pair-init", {{"desktopAuthV2", true}, {"deviceName", "<b>desk</b>"}}));
  const std::string token = a["pairToken"];
  const std::string hostile = "</script><script>alert(1)</script>";
  auto page = http->Get("/desktop-login?pt=" + token + "&lp=38421&ln=" + queryEscape(hostile) + "&lang=th&theme=dark");
  ASSERT_EQ(page->status, 200);
  EXPECT_EQ(page->body.find("<script>alert"), std::string::npos);
  EXPECT_EQ(page->body.find("<b>desk"), std::string::npos);
  EXPECT_NE(page->body.find("\"lp\":38421"), std::string::npos);
  EXPECT_NE(page->body.find("/api/desktop/auth-wakeup?n="), std::string::npos);

  // An unknown code or pair key answers 404. Approving the real token marks the pairing approved,
  // which is the step the engine's poll or wake-up then observes.
  EXPECT_EQ(http->Get("/desktop-login?code=NOPE12")->status, 404);
  EXPECT_EQ(http->Post("/desktop-login/approve", json{{"pairKey", "zp_x"}}.dump(), "application/json")->status, 404);
  ASSERT_EQ(http->Post("/desktop-login/approve", json{{"pairKey", token}}.dump(), "application/json")->status, 200);
  EXPECT_TRUE(cloud.pairings().at(0).approved);
}

// A magic-link request records a link that opens the same sign-in page, with pt, lp and ln placed
// in that order at the start of the query.
TEST_F(FakeCloudPairing, MagicLinkOpensTheSamePageOrIsRefused) {
  const std::string token = parsed(action("pair-init", {{"desktopAuthV2", true}, {"deviceName", "d"}}))["pairToken"];
  json req = {{"action", "request-magic-link"}, {"email", "studio@example.com"}, {"pairToken", token},
              {"loopbackPort", 38421},          {"loopbackNonce", "abcdef0123456789"}, {"lang", "en"},
              {"theme", "light"}};
  ASSERT_EQ(auth(req)->status, 200);
  ASSERT_EQ(cloud.magicLinks().size(), 1u);
  const std::string url = cloud.magicLinks()[0].url;
  EXPECT_EQ(url.rfind(cloud.origin() + "/desktop-login?pt=" + token + "&lp=38421&ln=abcdef0123456789", 0), 0u) << url;
  EXPECT_EQ(http->Get(url.substr(cloud.origin().size()))->status, 200);

  struct Case {
    const char* what;
    json change;
    std::string refusal;
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"cool-down", json::object(), "EMAIL_COOLDOWN", 429, "EMAIL_COOLDOWN"},
      {"unknown address", json::object(), "EMAIL_NOT_FOUND", 404, "EMAIL_NOT_FOUND"},
      {"unknown pairing", {{"pairToken", "zp_nope"}}, "", 400, "PAIR_NOT_FOUND"},
      {"port as text", {{"loopbackPort", "38421"}}, "", 400, ""},
  };
  // Each case copies the good request and overwrites only the keys in "change". An injected
  // refusal maps to 429 or 404 with its own code; an unknown pairing gives PAIR_NOT_FOUND; a port
  // sent as text is a bad request.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud.setMagicLinkRefusal(c.refusal);
    json body = req;
    body.update(c.change);
    auto r = auth(body);
    EXPECT_EQ(r->status, c.status);
    if (!c.code.empty()) {
      EXPECT_EQ(parsed(r)["code"], c.code);
    }
  }
  // Refused requests record no link, so only the first one remains.
  EXPECT_EQ(cloud.magicLinks().size(), 1u);
}

using FakeCloudStudio = FakeCloudFixture;

// The storage settings decide which providers status reports as connected. Each album's brandUrl
// is the origin plus "/live/" plus its albumSlug.
TEST_F(FakeCloudStudio, StatusAlbumsAndCameraTarget) {
  cloud.setStorage({.gdrive = false, .gdriveEmail = "", .dropbox = true, .dropboxName = "Studio Box"});
  const json st = parsed(status());
  EXPECT_EQ(st["studioName"], cloud.account().displayName);
  EXPECT_EQ(st["cloud"]["dropbox"], (json{{"connected", true}, {"name", "Studio Box"}}));
  EXPECT_EQ(st["cloud"]["gdrive"]["connected"], false);
  ASSERT_EQ(st["albums"].size(), 1u);
  EXPECT_EQ(st["albums"][0]["brandUrl"], cloud.origin() + "/live/" + st["albums"][0]["albumSlug"].get<std::string>());

  // Asking for a provider that is not connected, with fallback disabled, is refused with
  // CLOUD_NOT_CONNECTED rather than quietly using another store.
  auto refused = action("init-live-album", {{"provider", "gdrive"}, {"allowZnCloudFallback", false}, {"title", "x"}});
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(parsed(refused)["code"], "CLOUD_NOT_CONNECTED");

  auto made = action("init-live-album", {{"provider", "dropbox"}, {"allowZnCloudFallback", false}, {"title", "Wedding Anna"}});
  ASSERT_EQ(made->status, 200);
  const json album = parsed(made)["album"];
  EXPECT_EQ(album["title"], "Wedding Anna");
  EXPECT_EQ(parsed(status())["albums"][0], album);  // newest first

  // set-camera-target records the album that cameraTarget() then reports.
  ASSERT_EQ(action("set-camera-target", {{"albumId", album["id"]}})->status, 200);
  EXPECT_EQ(cloud.cameraTarget(), album["id"]);

  // The album's public page shows what was uploaded to it.
  ASSERT_EQ(upload(album["id"], "guest.jpg", "jpegbytes")->status, 200);
  const std::string brand = album["brandUrl"];
  auto gallery = http->Get(brand.substr(cloud.origin().size()));
  ASSERT_EQ(gallery->status, 200);
  EXPECT_NE(gallery->body.find("guest.jpg"), std::string::npos);
  // Uploads to the album are numbered from 1 on its public page, so "/1" serves the first upload's
  // bytes unchanged.
  EXPECT_EQ(http->Get(brand.substr(cloud.origin().size()) + "/1")->body, "jpegbytes");
}

// Each request that breaks the API's rules is refused by the status it expects: 400 for an unknown
// or mismatched action or a non-JSON body, 405 for status by POST, 415 for a form content type,
// and 404 for an unknown path. None of them changes the camera target.
TEST_F(FakeCloudStudio, RequestsOffTheConventionsAreRefused) {
  struct Case {
    const char* what;
    std::string method, target, body, type;
    int status;
  };
  const std::vector<Case> cases = {
      {"unknown action", "POST", "/api/live-stream?action=nope", R"({"action":"nope"})", "application/json", 400},
      {"status by POST", "POST", "/api/live-stream?action=status", R"({"action":"status"})", "application/json", 405},
      {"body action differs", "POST", "/api/live-stream?action=set-camera-target",
       R"({"action":"status","albumId":"a"})", "application/json", 400},
      {"not JSON", "POST", "/api/live-stream?action=set-camera-target", "albumId=a", "application/json", 400},
      {"form content type", "POST", "/api/live-stream?action=set-camera-target",
       R"({"action":"set-camera-target","albumId":"a"})", "application/x-www-form-urlencoded", 415},
      {"unknown path", "GET", "/api/other", "", "", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.method == "GET" ? http->Get(c.target) : http->Post(c.target, c.body, c.type);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
  }
  EXPECT_TRUE(cloud.cameraTarget().empty());
}

using FakeCloudFaults = FakeCloudFixture;

// Both fault queues are set before any request. The two injected failures are served first, then
// the one canned HTML answer, then the normal JSON reply: four requests, all recorded.
TEST_F(FakeCloudFaults, CannedAnswersForNRequestsThenNormal) {
  cloud.failNext("status", 503, 2);
  cloud.answerNext("status", {.status = 200, .body = "<html>maintenance</html>", .contentType = "text/html", .headers = {}},
                   1);
  for (int i = 0; i < 2; ++i) {
    auto r = status();
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(parsed(r), (json{{"ok", false}, {"error", "injected"}}));
  }
  EXPECT_EQ(status()->body, "<html>maintenance</html>");
  EXPECT_EQ(parsed(status())["ok"], true);
  EXPECT_EQ(cloud.requestsFor("status").size(), 4u);  // faulted requests are recorded too

  // clearFaults drops the pending login failures, so a login with no credentials reaches the real
  // handler and gets its 401.
  cloud.failNext("login", 500, 5);
  cloud.clearFaults();
  EXPECT_EQ(auth({{"action", "login"}})->status, 401);
}

// A dropped request yields no httplib result at all, and no photo is stored. The next upload goes
// through normally because the drop count was one.
TEST_F(FakeCloudFaults, DropEndsTheConnectionWithoutAnyAnswer) {
  cloud.dropNext("photosync-upload", 1);
  auto dropped = upload("alb", "a.jpg", std::string(200000, 'x'));
  EXPECT_FALSE(dropped);
  EXPECT_TRUE(cloud.photos().empty());
  EXPECT_EQ(upload("alb", "a.jpg", "x")->status, 200);

  // The engine's own client reuses connections and resends once when a reused one closes
  // with nothing back; two drops still reach it as a transport failure.
  HttpClient engineClient(5s);
  const HttpRequest get{"GET", cloud.origin() + "/api/live-stream?action=status", {}, {}};
  // This first request opens the connection the client then reuses, so the dropped request that
  // follows is on a reused connection and gets its single resend.
  ASSERT_TRUE(engineClient.send(get).ok());
  cloud.dropNext("status", 2);
  auto failed = engineClient.send(get);
  EXPECT_FALSE(failed.ok());
  auto after = engineClient.send(get);
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(after->status, 200);
}

// A delay of 300ms holds only the next status answer, so the one after it is quick.
TEST_F(FakeCloudFaults, DelayHoldsTheAnswerAndStopCutsItShort) {
  cloud.delayNext("status", 300ms, 1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(status()->status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(status()->status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 300ms);

  // A delay beyond the client's limit is a timeout; stopping does not wait it out.
  cloud.delayNext("status", 60s, 1);
  HttpClient engineClient(300ms);
  EXPECT_FALSE(engineClient.send({"GET", cloud.origin() + "/api/live-stream?action=status", {}, {}}).ok());
  t0 = std::chrono::steady_clock::now();
  // stop() must return within five seconds even while a 60-second delay is still pending for the
  // timed-out request.
  cloud.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

using FakeCloudUpdates = FakeCloudFixture;

// The manifest's windows-amd64 entry must point under /download/files/ at an installer that the
// cloud really serves. Its sha256 and integer size must match the served bytes, both for the
// built-in release and after offerRelease replaces it.
TEST_F(FakeCloudUpdates, ManifestPointsAtServedInstallersWithTheirDigest) {
  auto check = [&](const std::string& version) {
    const json m = parsed(http->Get("/download/files/latest.json"));
    EXPECT_EQ(m["version"], version);
    ASSERT_TRUE(m["platforms"].contains("windows-amd64"));
    const json asset = m["platforms"]["windows-amd64"];
    const std::string url = asset["url"];
    ASSERT_EQ(url.rfind(cloud.origin() + "/download/files/", 0), 0u);
    auto installer = http->Get(url.substr(cloud.origin().size()));
    ASSERT_EQ(installer->status, 200);
    EXPECT_EQ(asset["sha256"], sha256Hex(installer->body));
    EXPECT_EQ(asset["size"], installer->body.size());
    EXPECT_TRUE(asset["size"].is_number_integer());
  };
  check("1.5.3");
  Release release;
  release.version = "1.6.0";
  release.installerName = "Zentalo-Setup-1.6.0.exe";
  release.bytes = "MZ new build";
  cloud.offerRelease(release);
  check("1.6.0");

  // These files are written beside the store, not inside it, so "%2e%2e%2fsecret" served from the
  // store would have to climb out of it to reach "secret"; it answers 404.
  test::writeFile(dir.file("latest.json"), "not json");
  test::writeFile(dir.file("secret"), "s");
  cloud.serveUpdatesFrom(dir.path() + "/store");
  EXPECT_EQ(http->Get("/download/files/%2e%2e%2fsecret")->status, 404);
  // Serving from a folder holding latest.json returns that file verbatim. setManifest then takes
  // over, even with that file still present.
  cloud.serveUpdatesFrom(dir.path());
  EXPECT_EQ(http->Get("/download/files/latest.json")->body, "not json");
  cloud.setManifest({{"version", "2.0.0"}});
  EXPECT_EQ(parsed(http->Get("/download/files/latest.json"))["version"], "2.0.0");
}

// The executable prints a ready line with its loopback origin, and unlike the library default it
// requires credentials. It logs a login ID and password to standard error, which are used here to
// get a session cookie.
TEST(FakeCloudExecutable, PrintsReadyLineThenServesWithTheLoggedAccount) {
  test::TempDir dir;
  test::ChildProcess child(ZN_FAKECLOUD_PATH, {"-port", "0", "--store", dir.path() + "/cloud"});
  const std::string line = child.readStdoutLine();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(ZN_FAKECLOUD_READY (http://127\.0\.0\.1:(\d+))\n)"))) << line;
  httplib::Client http(m[1].str());

  auto refused = http.Get("/api/live-stream?action=status");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);  // the program checks credentials

  std::smatch pw;
  std::string err = child.stderrText();
  ASSERT_TRUE(std::regex_search(err, pw, std::regex("login (\\S+) password (\\S+)"))) << err;
  auto login = http.Post("/api/auth", json{{"action", "login"}, {"loginId", pw[1].str()}, {"password", pw[2].str()}}.dump(),
                         "application/json");
  ASSERT_EQ(login->status, 200);
  // Only the name=value part before the first ";" of Set-Cookie is sent back.
  const std::string cookie = login->get_header_value("Set-Cookie").substr(0, login->get_header_value("Set-Cookie").find(';'));
  auto up = http.Put("/api/live-stream?action=photosync-upload&albumId=alb_demo&filename=IMG_1.jpg",
                     {{"Cookie", cookie}}, "photo", "image/jpeg");
  ASSERT_EQ(up->status, 200);
  // The upload lands under the --store folder with the same counter-prefixed name the library
  // uses.
  EXPECT_EQ(test::readFile(dir.path() + "/cloud/alb_demo/0001-IMG_1.jpg"), "photo");

  // SIGTERM ends the program with status 0, and standard output holds nothing after the ready
  // line.
  child.kill(SIGTERM);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.stdoutText(), line);  // nothing but the ready line on standard output
}

// A port that is not a number ends the program with status 2 and usage text on standard error.
TEST(FakeCloudExecutable, BadCommandLineEndsWithStatus2) {
  test::ChildProcess child(ZN_FAKECLOUD_PATH, {"-port", "x"});
  EXPECT_EQ(child.wait(), 2);
  EXPECT_NE(child.stderrText().find("Usage"), std::string::npos);
}

}  // namespace
}  // namespace zn::fake
