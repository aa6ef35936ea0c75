// The page's state poll and its preferences, over real HTTP on a real engine.
#include "api/state_routes.h"

#include <gtest/gtest.h>

#include "core/build_info.h"
#include "core/clock.h"
#include "core/engine.h"
#include "sources/lan_address.h"
#include "tests/account_harness.h"

namespace zn {
namespace {

using nlohmann::json;
using test::AccountHarness;

// A fresh engine has not seen the page until the first state poll. That poll sets clientSeen and a
// heartbeat from within the last second, and a later poll moves the heartbeat forward.
TEST(StateRoute, FreshEngineAndTheHeartbeat) {
  AccountHarness h;
  EXPECT_FALSE(h.withEngine([](Engine& e) { return e.clientSeen; }));

  json state = h.get("/api/desktop/state").body;
  const int64_t now = nowUnixMillis();
  const std::string ftpPass = h.withEngine([](Engine& e) { return e.cfg.FtpPass; });
  // This is the full snapshot of a fresh engine, with defaults such as lang th and theme light, an
  // empty queue and null recent photos. ftpPass is read back from the engine because the test does
  // not choose it.
  EXPECT_EQ(state, (json{{"ok", true},
                         {"version", "1.5.3"},
                         {"os", ZN_OS_NAME},
                         {"arch", ZN_ARCH_NAME},
                         {"lang", "th"},
                         {"theme", "light"},
                         {"authenticated", false},
                         {"studioName", ""},
                         {"watchFolder", ""},
                         {"watchAlbumId", ""},
                         {"watchResize2K", false},
                         {"frameName", ""},
                         {"ftpIp", detectLanIPv4()},
                         {"ftpPort", 2125},
                         {"ftpPass", ftpPass},
                         {"queuePending", 0},
                         {"uploadedTotal", 0},
                         {"failedCount", 0},
                         {"lastErrorCode", ""},
                         {"lastErrorMsg", ""},
                         {"recentPhotos", nullptr}}));
  EXPECT_FALSE(state["ftpIp"].get<std::string>().empty());

  const int64_t firstPing = h.withEngine([&](Engine& e) {
    EXPECT_TRUE(e.clientSeen);
    EXPECT_LE(e.lastClientPing, now);
    EXPECT_GT(e.lastClientPing, now - 1000);
    return e.lastClientPing;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The 5 ms pause makes the second stamp strictly later than the first.
  ASSERT_EQ(h.get("/api/desktop/state").status, 200);
  EXPECT_GT(h.withEngine([](Engine& e) { return e.lastClientPing; }), firstPing);
}

TEST(StateRoute, ReportsTheEngineAsItIs) {
  AccountHarness h;
  h.withEngine([](Engine& e) {
    e.cfg.StudioName = "Studio";
    e.cfg.WatchFolder = "/photos";
    e.cfg.WatchAlbumID = "alb_1";
    e.cfg.WatchResize2K = true;
    e.cfg.FramePngPath = "C:\\Frames\\gold.png";
    // Only the queue's size is reported, so three empty entries give queuePending 3.
    e.queue.resize(3);
    e.uploadedTotal = 7;
    e.failedCount = 2;
    e.lastErrorCode = "OFFLINE";
    e.lastErrorMsg = "no network";
    e.recent = {{"b.jpg", "queued", 20}, {"a.jpg", "done", 10}};
  });
  // Fields set directly on the engine appear unchanged in the poll, and recent photos keep their
  // order.
  json state = h.get("/api/desktop/state").body;
  EXPECT_EQ(state["studioName"], "Studio");
  EXPECT_EQ(state["watchFolder"], "/photos");
  EXPECT_EQ(state["watchAlbumId"], "alb_1");
  EXPECT_EQ(state["watchResize2K"], true);
  EXPECT_EQ(state["frameName"], "gold.png");
  EXPECT_EQ(state["queuePending"], 3);
  EXPECT_EQ(state["uploadedTotal"], 7);
  EXPECT_EQ(state["failedCount"], 2);
  EXPECT_EQ(state["lastErrorCode"], "OFFLINE");
  EXPECT_EQ(state["lastErrorMsg"], "no network");
  EXPECT_EQ(state["recentPhotos"], (json{{{"fileName", "b.jpg"}, {"status", "queued"}, {"when", 20}},
                                         {{"fileName", "a.jpg"}, {"status", "done"}, {"when", 10}}}));

  struct Case {
    std::string bridgeKey, cookie;
    bool authenticated;
  };
  // authenticated is true when either the bridge key or the session cookie is non-empty, and false
  // only when both are empty.
  for (const Case& c : std::vector<Case>{{"bk", "", true}, {"", "zn_dg_session=s", true}, {"bk", "c", true}, {"", "", false}}) {
    h.withEngine([&](Engine& e) {
      e.cfg.BridgeKey = c.bridgeKey;
      e.cfg.SessionCookie = c.cookie;
    });
    EXPECT_EQ(h.get("/api/desktop/state").body["authenticated"], c.authenticated) << c.bridgeKey << "/" << c.cookie;
  }
}

TEST(FrameName, LastElementOfEitherSeparator) {
  struct Case {
    std::string path, name;
  };
  // Both separators count, a trailing slash is ignored, and an empty path gives an empty name.
  for (const Case& c : std::vector<Case>{{"C:\\Frames\\gold.png", "gold.png"},
                                         {"/home/studio/frames/ทอง.png", "ทอง.png"},
                                         {"gold.png", "gold.png"},
                                         {"/frames/gold.png/", "gold.png"},
                                         {"", ""}}) {
    EXPECT_EQ(frameNameOf(c.path), c.name) << c.path;
  }
}

TEST(PrefsRoute, AcceptsOnlyExactValuesAndSavesOnlyThen) {
  AccountHarness h;
  struct Step {
    json request;
    std::string lang, theme;
    bool saved;
  };
  // The steps run in order on one engine, so each expects the settings left by those before it. A
  // step saves only when at least one value is accepted exactly. Case differences, other words and
  // non-string values change nothing, while repeating a valid current value still writes the file.
  for (const Step& s : std::vector<Step>{
           {{{"lang", "en"}}, "en", "light", true},
           {{{"lang", "EN"}}, "en", "light", false},
           {{{"theme", "dark"}}, "en", "dark", true},
           {{{"lang", "fr"}, {"theme", "Dark"}}, "en", "dark", false},
           {{{"lang", 1}, {"theme", true}}, "en", "dark", false},
           {json::object(), "en", "dark", false},
           {{{"lang", "en"}}, "en", "dark", true},  // the same value is saved again
           {{{"lang", "th"}, {"theme", "light"}}, "th", "light", true},
           {{{"lang", "en"}, {"theme", "sepia"}}, "en", "light", true},
       }) {
    SCOPED_TRACE(s.request.dump());
    // Comparing the settings file before and after tells whether the route saved.
    const std::string before = h.settingsFileBytes();
    EXPECT_EQ(h.post("/api/desktop/prefs", s.request).body, (json{{"ok", true}, {"lang", s.lang}, {"theme", s.theme}}));
    EXPECT_EQ(h.settingsFileBytes() != before, s.saved);
  }
  // A malformed body decodes to an empty object, so nothing changes and the answer reports the
  // settings from the last step.
  EXPECT_EQ(h.postRaw("/api/desktop/prefs", "{not json").body, (json{{"ok", true}, {"lang", "en"}, {"theme", "light"}}));

  // A second engine over the same data folder reads back what was saved.
  auto reopened = NewEngine(h.dataDir(), "", "", "", 0, true);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ((*reopened)->cfg.Lang, "en");
  EXPECT_EQ((*reopened)->cfg.Theme, "light");
}

}  // namespace
}  // namespace zn
