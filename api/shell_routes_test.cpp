// The shell routes over real HTTP, with stand-in desktop programs first on PATH
// recording what the engine asked of them.
#include "api/shell_routes.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "core/engine.h"
#include "tests/account_harness.h"

namespace zn {
namespace {

using nlohmann::json;
using test::AccountHarness;
using test::FakePrograms;
using test::HarnessOptions;
using test::recorded;

// Reads the stored frame path through the harness's engine access.
std::string framePath(AccountHarness& h) {
  return h.withEngine([](Engine& e) { return e.cfg.FramePngPath; });
}

TEST(ShellPickFrame, GivenPathClearAndNothingChosenWhenHeadless) {
  AccountHarness h;
  struct Step {
    json request;
    json answer;
    std::string stored;
  };
  // The steps share one headless engine, so each starts from the frame the previous step left. An
  // empty request opens no dialog when headless and reports canceled with the stored name. The
  // string "true" does not count as clearFrame, while a real true clears the frame even when a
  // framePath is also given.
  for (const Step& s : std::vector<Step>{
           {{{"framePath", "C:\\Frames\\gold.png"}}, {{"ok", true}, {"frameName", "gold.png"}}, "C:\\Frames\\gold.png"},
           {json::object(), {{"ok", true}, {"canceled", true}, {"frameName", "gold.png"}}, "C:\\Frames\\gold.png"},
           {{{"clearFrame", "true"}}, {{"ok", true}, {"canceled", true}, {"frameName", "gold.png"}},
            "C:\\Frames\\gold.png"},
           // Stored as given: whether it is a PNG is found out when photos are framed.
           {{{"framePath", "/no/such/file.txt"}}, {{"ok", true}, {"frameName", "file.txt"}}, "/no/such/file.txt"},
           {{{"clearFrame", true}, {"framePath", "/other.png"}}, {{"ok", true}, {"frameName", ""}}, ""},
           {json::object(), {{"ok", true}, {"canceled", true}, {"frameName", ""}}, ""},
       }) {
    SCOPED_TRACE(s.request.dump());
    const std::string before = h.settingsFileBytes();
    EXPECT_EQ(h.post("/api/desktop/pick-frame", s.request).body, s.answer);
    EXPECT_EQ(framePath(h), s.stored);
    // The settings file changes exactly when a frame was stored or cleared, never on a canceled
    // pick.
    EXPECT_EQ(h.settingsFileBytes() != before, !s.answer.contains("canceled"));
    // The state poll shows the same frame name as the pick answer.
    EXPECT_EQ(h.get("/api/desktop/state").body["frameName"], s.answer["frameName"]);
  }
}

TEST(ShellPickFrame, DialogChoosesOrCancelsWithAWindow) {
  FakePrograms programs;
  AccountHarness h({.headless = false});
  const std::string chosen = "/home/studio/กรอบ frames/ทอง gold.png";
  // The fake dialog records each run and prints the chosen path with leading spaces; those spaces
  // reach neither the stored path nor the name.
  programs.add("zenity", "echo run >> \"$FAKE_DIR/zenity.record\"\nprintf '  %s\\n' '" + chosen + "'");
  EXPECT_EQ(h.post("/api/desktop/pick-frame").body, (json{{"ok", true}, {"frameName", "ทอง gold.png"}}));
  EXPECT_EQ(framePath(h), chosen);

  // A path from the page needs no dialog.
  EXPECT_EQ(h.post("/api/desktop/pick-frame", {{"framePath", "/f/silver.png"}}).body["frameName"], "silver.png");
  // Only the first pick opened the dialog; the given path skipped it.
  EXPECT_EQ(recorded(programs, "zenity"), "run\n");

  // A dialog that exits with failure reads as canceled and keeps the previous frame.
  programs.add("zenity", "exit 1");
  EXPECT_EQ(h.post("/api/desktop/pick-frame").body, (json{{"ok", true}, {"canceled", true}, {"frameName", "silver.png"}}));
  EXPECT_EQ(framePath(h), "/f/silver.png");
}

TEST(ShellCopyText, TextReachesTheClipboardUnchanged) {
  FakePrograms programs;
  for (const char* name : {"wl-copy", "xclip", "xsel"}) test::addStdinRecorder(programs, name);
  AccountHarness h;
  // The recordings of all three clipboard programs are joined, so the text must arrive exactly
  // once, byte for byte, at whichever program is used.
  auto clipboard = [&] { return recorded(programs, "wl-copy") + recorded(programs, "xclip") + recorded(programs, "xsel"); };
  const std::string text = "line one\r\nline \"two\" ไทย $HOME `id` \\n";
  EXPECT_EQ(h.post("/api/desktop/copy-text", {{"text", text}}).body, (json{{"ok", true}}));
  EXPECT_EQ(clipboard(), text);

  // Nothing to copy starts nothing.
  for (const json& body : {json::object(), json{{"text", ""}}, json{{"text", 12}}}) {
    EXPECT_EQ(h.post("/api/desktop/copy-text", body).body, (json{{"ok", true}}));
  }
  EXPECT_EQ(clipboard(), text);

  // With the recorders re-added using 3, the copy fails, and the answer carries a 500 and an error
  // message.
  for (const char* name : {"wl-copy", "xclip", "xsel"}) test::addStdinRecorder(programs, name, 3);
  test::LocalAnswer failed = h.post("/api/desktop/copy-text", {{"text", "x"}});
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body["ok"], false);
  EXPECT_FALSE(failed.body.value("error", "").empty());
}

TEST(ShellOpenURL, OpensOnlyHttpsAndTheEnginesOwnAddress) {
  FakePrograms programs;
  test::addArgRecorder(programs, "xdg-open");
  AccountHarness h;
  const std::vector<std::string> dropped = {
      "http://127.0.0.1.example.com/", "http://127.0.0.1@evil.example/", "http://127.0.0.10/",
      "http://example.com/",           "file:///etc/passwd",             "javascript:alert(1)",
      "HTTPS://zentalo.com/",          " https://zentalo.com/",          "",
  };
  const std::vector<std::string> opened = {
      "https://zentalo.com/a?b=c d", "http://127.0.0.1:38421/?t=abc", "http://127.0.0.1", "http://127.0.0.1/x",
  };
  // Every link answers ok true whether it was opened or dropped, so the page cannot tell which.
  for (const auto& url : dropped) EXPECT_EQ(h.post("/api/desktop/open-url", {{"url", url}}).body, (json{{"ok", true}}));
  for (const auto& url : opened) EXPECT_EQ(h.post("/api/desktop/open-url", {{"url", url}}).body, (json{{"ok", true}}));

  // The opener is not waited for; wait for every accepted link to arrive.
  for (const auto& url : opened) EXPECT_TRUE(test::waitForRecord(programs, "xdg-open", url + "\n")) << url;
  // The extra wait gives a dropped link time to appear before the recorded set must equal exactly
  // the opened links.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::set<std::string> lines;
  std::istringstream in(recorded(programs, "xdg-open"));
  for (std::string line; std::getline(in, line);) lines.insert(line);
  EXPECT_EQ(lines, std::set<std::string>(opened.begin(), opened.end()));
}

}  // namespace
}  // namespace zn
