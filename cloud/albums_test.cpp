// Album listing, album creation and the camera target over real HTTP against the stand-in.
#include "cloud/albums.h"

#include <gtest/gtest.h>

#include "core/engine.h"
#include "tests/account_harness.h"

namespace zn {
namespace {

using nlohmann::json;
using test::AccountHarness;
using test::bodyOf;
using test::LocalAnswer;

// Builds a canned cloud reply from a status, body and content type, JSON unless told otherwise.
fake::CannedAnswer canned(int status, std::string body, std::string type = "application/json") {
  fake::CannedAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.contentType = std::move(type);
  return a;
}

TEST(AlbumsStatus, PreferredCloudFollowsTheConnectedStorage) {
  AccountHarness h;
  struct Case {
    bool gdrive, dropbox;
    std::string preferred;
  };
  // All cases share one harness, so settings carry over between them. The last case repeats
  // dropbox so the loop below starts from PreferredCloud "dropbox".
  for (const Case& c : std::vector<Case>{{true, true, "gdrive"},
                                         {false, true, "dropbox"},
                                         {true, false, "gdrive"},
                                         {false, false, ""},
                                         {false, true, "dropbox"}}) {
    SCOPED_TRACE(std::to_string(c.gdrive) + std::to_string(c.dropbox));
    h.cloud().setStorage({.gdrive = c.gdrive, .dropbox = c.dropbox, .dropboxName = "Studio box"});
    LocalAnswer a = h.get("/api/desktop/status");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body["cloud"]["gdrive"]["connected"], c.gdrive);
    // preferredCloudOf checks Google Drive first, so with both connected it gives "gdrive". With
    // neither connected it gives empty, and that is stored like any other change.
    EXPECT_EQ(h.withEngine([](Engine& e) { return e.cfg.PreferredCloud; }), c.preferred);
  }
  // Without a cloud object the answer teaches nothing about storage.
  for (const std::string body : {R"({"ok":true,"cloud":"gdrive"})", R"({"ok":true})"}) {
    // jsonObject fails for a string or a missing cloud member, so learnFromStatusLocked skips the
    // storage rule and the earlier "dropbox" stays.
    h.cloud().answerNext("status", canned(200, body), 1);
    EXPECT_EQ(h.get("/api/desktop/status").body, json::parse(body));
    EXPECT_EQ(h.withEngine([](Engine& e) { return e.cfg.PreferredCloud; }), "dropbox");
  }
}

TEST(AlbumsStatus, FirstAlbumBecomesTheTargetOnlyWhenNoneIsSet) {
  struct Case {
    std::string name;
    std::vector<fake::Album> albums;
    std::string targetBefore, targetAfter;
  };
  // firstAlbumId takes the front of the list, so "alb_1" wins over "alb_2". A non-empty
  // WatchAlbumID blocks adoption. An empty list gives an empty id, and nothing is set.
  for (const Case& c : std::vector<Case>{
           {"adopted", {{"alb_1", "One", "one", ""}, {"alb_2", "Two", "two", ""}}, "", "alb_1"},
           {"chosen target kept", {{"alb_1", "One", "one", ""}}, "alb_mine", "alb_mine"},
           {"no albums", {}, "", ""},
       }) {
    SCOPED_TRACE(c.name);
    AccountHarness h;
    h.cloud().setAlbums(c.albums);
    h.withEngine([&](Engine& e) { e.cfg.WatchAlbumID = c.targetBefore; });
    LocalAnswer a = h.get("/api/desktop/status");
    ASSERT_EQ(a.status, 200);
    // handleStatus passes the albums through as they are; it only fills in a missing studioName.
    ASSERT_EQ(a.body["albums"].size(), c.albums.size());
    if (!c.albums.empty()) {
      // The page relies on each album's id, title, slug and public address.
      const json& first = a.body["albums"][0];
      EXPECT_EQ(first["id"], c.albums[0].id);
      EXPECT_EQ(first["title"], c.albums[0].title);
      EXPECT_EQ(first["albumSlug"], c.albums[0].albumSlug);
      EXPECT_FALSE(first.value("brandUrl", "").empty());
    }
    EXPECT_EQ(h.withEngine([](Engine& e) { return e.cfg.WatchAlbumID; }), c.targetAfter);
  }
}

TEST(AlbumsStatus, OddAnswersAndTheSavedStudioName) {
  struct Case {
    std::string name;
    fake::CannedAnswer cloud;
    json local;
  };
  // The expected answers show that a null studioName counts as missing and is filled from the
  // settings, while an empty one is kept. A non-object body, such as the HTML page, becomes
  // {"ok":false}. A cloud 401 still reaches the page as 200, because handleStatus writes 200
  // whenever the call was sent.
  for (const Case& c : std::vector<Case>{
           {"studio name missing", canned(200, R"({"ok":true})"), {{"ok", true}, {"studioName", "Saved Studio"}}},
           {"studio name null", canned(200, R"({"ok":true,"studioName":null})"),
            {{"ok", true}, {"studioName", "Saved Studio"}}},
           {"studio name empty is passed on", canned(200, R"({"ok":true,"studioName":""})"),
            {{"ok", true}, {"studioName", ""}}},
           {"401 reaches the page as 200", canned(401, R"({"ok":false,"code":"AUTH_EXPIRED"})"),
            {{"ok", false}, {"code", "AUTH_EXPIRED"}, {"studioName", "Saved Studio"}}},
           {"HTML error page", canned(502, "<html><body>Bad gateway</body></html>", "text/html"),
            {{"ok", false}, {"studioName", "Saved Studio"}}},
           {"albums of the wrong shape", canned(200, R"({"ok":true,"albums":[{"id":7},"alb_x"],"studioName":"S"})"),
            {{"ok", true}, {"albums", {{{"id", 7}}, "alb_x"}}, {"studioName", "S"}}},
       }) {
    SCOPED_TRACE(c.name);
    AccountHarness h;
    h.withEngine([](Engine& e) {
      e.cfg.StudioName = "Saved Studio";
      e.cfg.PreferredCloud = "dropbox";
    });
    // None of these answers may change the saved settings. None has a cloud object, and a numeric
    // album id gives no string for a target.
    const std::string settings = h.settingsFileBytes();
    h.cloud().answerNext("status", c.cloud, 1);
    LocalAnswer a = h.get("/api/desktop/status");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, c.local);
    EXPECT_EQ(h.settingsFileBytes(), settings);
    h.withEngine([](Engine& e) {
      EXPECT_EQ(e.cfg.PreferredCloud, "dropbox");
      EXPECT_EQ(e.cfg.WatchAlbumID, "");
      EXPECT_EQ(e.cfg.StudioName, "Saved Studio");
    });
  }

  AccountHarness h;
  // Dropping two status requests makes sendCloudCall fail. writeTransportFailure then answers 502
  // with ok false and an error text.
  h.cloud().dropNext("status", 2);
  LocalAnswer failed = h.get("/api/desktop/status");
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.body["ok"], false);
  EXPECT_FALSE(failed.body.value("error", "").empty());
}

TEST(AlbumsCreate, ProviderRuleAndNoFallbackToTheServiceStorage) {
  AccountHarness h;
  h.cloud().setStorage({.gdrive = true, .dropbox = true, .dropboxName = "Studio box"});
  struct Case {
    json request;
    std::string preferred;
    std::string provider;
  };
  // albumProvider accepts only the exact lowercase names. "Dropbox" and the number 1 therefore
  // fall back to the preferred cloud, and "onedrive" with no preference falls back to gdrive.
  for (const Case& c : std::vector<Case>{
           {{{"title", "Wedding"}, {"provider", "dropbox"}}, "gdrive", "dropbox"},
           {{{"title", "Wedding"}, {"provider", "gdrive"}}, "dropbox", "gdrive"},
           {{{"title", "Wedding"}, {"provider", "Dropbox"}}, "dropbox", "dropbox"},
           {{{"title", "Wedding"}, {"provider", "onedrive"}}, "", "gdrive"},
           {{{"title", "Wedding"}}, "", "gdrive"},
           {{{"title", "Wedding"}, {"provider", 1}}, "dropbox", "dropbox"},
       }) {
    SCOPED_TRACE(c.request.dump() + " preferred " + c.preferred);
    h.withEngine([&](Engine& e) { e.cfg.PreferredCloud = c.preferred; });
    json request = c.request;
    // Other fields from the page are forwarded as they are. provider is set, the fallback flag is
    // forced to false, and action is replaced by the call's own action name.
    request["allowZnCloudFallback"] = true;
    request["action"] = "delete-everything";
    request["note"] = {{"kept", true}};
    LocalAnswer a = h.post("/api/desktop/create-album", request);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body["ok"], true);
    const json sent = bodyOf(h.cloud().requestsFor("init-live-album").back());
    json expected = request;
    expected["action"] = "init-live-album";
    expected["provider"] = c.provider;
    expected["allowZnCloudFallback"] = false;
    EXPECT_EQ(sent, expected);
  }
  // Creating stores nothing; the new album is the cloud's to list.
  EXPECT_EQ(h.withEngine([](Engine& e) { return e.cfg.WatchAlbumID; }), "");
  // All six albums are titled Wedding, so the first one listed must be too.
  EXPECT_EQ(h.get("/api/desktop/status").body["albums"][0]["title"], "Wedding");
}

TEST(AlbumsCreate, CloudStatusAndAnswerPassOnUnchanged) {
  AccountHarness h;
  h.cloud().setStorage({.gdrive = false, .dropbox = false, .dropboxName = ""});
  LocalAnswer refused = h.post("/api/desktop/create-album", {{"title", "T"}, {"allowZnCloudFallback", true}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body["code"], "CLOUD_NOT_CONNECTED");
  EXPECT_EQ(refused.body["ok"], false);

  struct Case {
    fake::CannedAnswer cloud;
    int status;
    std::string raw;
  };
  // The raw text is compared byte for byte. nlohmann::json keeps object keys sorted, so "error"
  // comes before "ok". A non-JSON body leaves the object null, so the page gets the cloud's status
  // with the body "null".
  for (const Case& c : std::vector<Case>{
           {canned(429, R"({"ok":false,"error":"slow down"})"), 429, R"({"error":"slow down","ok":false})"},
           {canned(201, R"({"ok":true,"album":{"id":"alb_9"}})"), 201, R"({"album":{"id":"alb_9"},"ok":true})"},
           {canned(503, "<html>maintenance</html>", "text/html"), 503, "null"},
       }) {
    SCOPED_TRACE(c.cloud.body);
    h.cloud().answerNext("init-live-album", c.cloud, 1);
    LocalAnswer a = h.post("/api/desktop/create-album", {{"title", "T"}});
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.raw, c.raw + "\n");
  }
  // A transport failure, unlike a cloud error status, becomes 502 through writeTransportFailure.
  h.cloud().dropNext("init-live-album", 2);
  LocalAnswer failed = h.post("/api/desktop/create-album", {{"title", "T"}});
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.body["ok"], false);
}

TEST(AlbumsSetTarget, StoresLocallyAndTellsTheCloudWhenThereIsATarget) {
  AccountHarness h;
  auto targetsSent = [&] {
    std::vector<std::string> ids;
    for (const auto& r : h.cloud().requestsFor("set-camera-target")) ids.push_back(bodyOf(r).value("albumId", "?"));
    return ids;
  };
  struct Step {
    std::string name;
    std::string errorBefore;
    json request;
    std::string target;
    bool resize2K;
    std::string errorAfter;
    std::vector<std::string> sent;  // every target sent so far
  };
  // Steps share one harness and run in order, so the target, the resize flag and the sent list
  // build on earlier steps. An empty albumId keeps the stored target, and that target is still
  // sent again. A non-boolean resize2K such as "yes" leaves the flag unchanged. Only
  // NO_TARGET_ROOM is cleared, and only when an albumId is given.
  for (const Step& s : std::vector<Step>{
           {"nothing stored, nothing given", "", json::object(), "", false, "", {}},
           {"resize alone, still no target", "", {{"resize2K", true}}, "", true, "", {}},
           {"target chosen clears a missing-target error", "NO_TARGET_ROOM", {{"albumId", "alb_1"}}, "alb_1", true, "",
            {"alb_1"}},
           {"empty id keeps the target and sends it again", "OFFLINE", {{"albumId", ""}, {"resize2K", false}}, "alb_1",
            false, "OFFLINE", {"alb_1", "alb_1"}},
           {"other errors stay", "UPLOAD_FAILED", {{"albumId", "alb_2"}, {"resize2K", "yes"}}, "alb_2", false,
            "UPLOAD_FAILED", {"alb_1", "alb_1", "alb_2"}},
       }) {
    SCOPED_TRACE(s.name);
    h.withEngine([&](Engine& e) {
      e.lastErrorCode = s.errorBefore;
      e.lastErrorMsg = s.errorBefore.empty() ? "" : "message";
    });
    const std::string settings = h.settingsFileBytes();
    EXPECT_EQ(h.post("/api/desktop/set-target", s.request).body, (json{{"ok", true}}));
    EXPECT_NE(h.settingsFileBytes(), settings);  // saved whether or not anything changed
    h.withEngine([&](Engine& e) {
      EXPECT_EQ(e.cfg.WatchAlbumID, s.target);
      EXPECT_EQ(e.cfg.WatchResize2K, s.resize2K);
      EXPECT_EQ(e.lastErrorCode, s.errorAfter);
      EXPECT_EQ(e.lastErrorMsg, s.errorAfter.empty() ? "" : "message");
    });
    EXPECT_EQ(targetsSent(), s.sent);
  }
  EXPECT_EQ(h.cloud().cameraTarget(), "alb_2");

  // The cloud's outcome is never the page's concern.
  h.cloud().dropNext("set-camera-target", 2);
  EXPECT_EQ(h.post("/api/desktop/set-target", {{"albumId", "alb_3"}}).status, 200);
  h.cloud().failNext("set-camera-target", 500, 1);
  EXPECT_EQ(h.post("/api/desktop/set-target", {{"albumId", "alb_4"}}).body, (json{{"ok", true}}));
  EXPECT_EQ(h.withEngine([](Engine& e) { return e.cfg.WatchAlbumID; }), "alb_4");
}

}  // namespace
}  // namespace zn
