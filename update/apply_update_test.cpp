/*
 * Tests the apply-update route against a local download server. Dry runs, digest mismatches and
 * unreadable bodies go through the served engine's HTTP route. apply() calls answerApplyUpdate
 * directly, so an injected UpdateHandover can record what would be started and when the engine
 * would end. The fixture serves a small shell script as setup.exe and builds request bodies whose
 * digest matches it.
 */
#include "update/apply_update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/support/served_engine.h"
#include "tests/support/temp_dir.h"
#include "tools/fakecloud/fake_cloud.h"
#include "update/sha256_stream.h"
#include "update/update_routes.h"

namespace zn {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The error_code form yields an end iterator when the folder cannot be opened, so a missing folder
// reads as empty.
bool folderEmpty(const std::string& dir) {
  std::error_code ec;
  return std::filesystem::directory_iterator(dir, ec) == std::filesystem::directory_iterator();
}

class UpdateApply : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(cloud.start(0), 0);
    cloud.addDownload("setup.exe", installer);
    served = std::make_unique<test::ServedEngine>(dataDir.path(), test::ServedEngineOptions{});
  }
  json request(bool dryRun) const {
    return {{"downloadUrl", cloud.origin() + "/download/files/setup.exe"}, {"sha256", sha256Hex(installer)},
            {"dryRun", dryRun}};
  }
  // The route as the real table serves it, but with the hand-over observed.
  std::pair<int, json> apply(const json& body, const UpdateHandover& handover) {
    httplib::Request http;
    http.body = body.dump();
    httplib::Response res;
    // The test's handover replaces defaultUpdateHandover, so no installer runs and the process
    // does not exit.
    answerApplyUpdate(served->engine(), ApiRequest(http, nullptr), res, handover);
    // With exceptions off, a body that is not JSON parses to a discarded value and the comparison
    // simply fails.
    return {res.status, json::parse(res.body, nullptr, false)};
  }

  const std::string installer = "#!/bin/sh\nexit 0\n";
  test::TempDir dataDir, cloudDir;
  fake::FakeCloud cloud{cloudDir.path()};
  std::unique_ptr<test::ServedEngine> served;
};

TEST_F(UpdateApply, DryRunVerifiesThenDeletesAndFailuresAnswer400) {
  auto [status, body] = served->post("/api/desktop/apply-update", request(true));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, (json{{"ok", true}, {"dryRun", true}, {"verifiedSha256", sha256Hex(installer)}}));
  // A dry run verifies the download and then leaves nothing in the updates folder.
  EXPECT_TRUE(folderEmpty(dataDir.file("updates")));

  json mismatch = request(false);
  // Sixty-four 'b's pass the length check, so the failure comes from comparing digests, and the
  // message quotes the first 12 expected characters.
  mismatch["sha256"] = std::string(64, 'b');
  auto [badStatus, bad] = served->post("/api/desktop/apply-update", mismatch);
  EXPECT_EQ(badStatus, 400);
  EXPECT_EQ(bad["ok"], false);
  EXPECT_EQ(bad["error"].get<std::string>().rfind("SHA-256 verification failed (expected bbbbbbbbbbbb, got ", 0), 0u);

  // A body that is no JSON object reads as empty members: no URL, so no trusted source.
  httplib::Client client("127.0.0.1", served->port());
  // "[1,2" is unfinished JSON. Its empty URL is refused by the trust check before any digest rule.
  auto junk = client.Post("/api/desktop/apply-update", {{"X-ZN-Token", served->token()}}, "[1,2", "text/plain");
  ASSERT_TRUE(junk);
  EXPECT_EQ(junk->status, 400);
  EXPECT_EQ(json::parse(junk->body)["error"], "blocked untrusted update URL origin");
}

TEST_F(UpdateApply, AHandOverThatStartsEndsTheEngineAfterTheAnswerOneThatFailsKeepsItRunning) {
  // The delay is shortened so the end can be awaited, and the later check confirms end() ran at
  // least this long after the answer.
  served->engine().intervals.updateExitDelay = 150ms;
  std::atomic<int> ends{0};
  std::string handedOver;
  const UpdateHandover refused{[](const std::string&) -> Status { return Error{"start cmd: not found"}; },
                               [&] { ++ends; }};
  auto [failStatus, failed] = apply(request(false), refused);
  // A start that fails yields 500 with its own message and schedules no end task.
  EXPECT_EQ(failStatus, 500);
  EXPECT_EQ(failed, (json{{"ok", false}, {"error", "start cmd: not found"}}));

  const auto answeredAt = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point endedAt;
  const UpdateHandover started{[&](const std::string& path) -> Status {
                                 handedOver = path;
                                 return {};
                               },
                               [&] {
                                 endedAt = std::chrono::steady_clock::now();
                                 ++ends;
                               }};
  auto [status, body] = apply(request(false), started);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, (json{{"ok", true}, {"verifiedSha256", sha256Hex(installer)}, {"restarting", true}}));
  // end() waits updateExitDelay on its own task, so it cannot have run when the answer comes back.
  EXPECT_EQ(ends, 0) << "the engine must outlive its answer";
  // The installer handed over is the verified file, and it stays for the interpreter.
  EXPECT_TRUE(test::readFile(handedOver) == installer);
  ASSERT_TRUE(test::waitUntil([&] { return ends == 1; }, 5s));
  EXPECT_GE(endedAt - answeredAt, 150ms);
  // The extra 300ms gives any second end() time to show up; the refused hand-over must not have
  // scheduled one.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ends, 1) << "the failed hand-over must not end the engine";
}

}  // namespace
}  // namespace zn
