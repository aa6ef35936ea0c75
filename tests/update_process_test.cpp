// A whole update as the built engine carries it out: verified download, hand-over, exit.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include "tests/support/engine_process.h"
#include "tests/support/served_engine.h"
#include "tests/support/temp_dir.h"
#include "tools/fakecloud/fake_cloud.h"
#include "update/sha256_stream.h"

namespace zn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The engine inherits the variable; the install target then lies in a sandbox.
class ScopedDataHome {
 public:
  // Remembers any previous value so the destructor can restore it, or unset the variable if there
  // was none.
  explicit ScopedDataHome(const std::string& dir) {
    if (const char* v = std::getenv("XDG_DATA_HOME")) old_ = v;
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  }
  ~ScopedDataHome() { old_ ? ::setenv("XDG_DATA_HOME", old_->c_str(), 1) : ::unsetenv("XDG_DATA_HOME"); }

 private:
  std::optional<std::string> old_;
};

TEST(UpdateProcess, AVerifiedInstallerIsHandedOverAndTheEngineEndsForIt) {
  test::TempDir dataDir, cloudDir, dataHome, records;
  // The installer records how it was run and installs a program that says it was started.
  test::writeFile(records.file("installed-program"), "#!/bin/sh\necho started > '" + records.file("started") + "'\n");
  // The installer writes each argument on its own line, then copies the program into the install
  // folder under the sandboxed data home.
  const std::string installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + records.file("installer.args") +
                                "'\nmkdir -p '" + dataHome.path() + "/Zentalo'\ncp '" + records.file("installed-program") +
                                "' '" + dataHome.path() + "/Zentalo/zentalo-engine'\nchmod 700 '" + dataHome.path() +
                                "/Zentalo/zentalo-engine'\n";
  fake::FakeCloud cloud(cloudDir.path());
  ASSERT_GT(cloud.start(0), 0);
  cloud.addDownload("Zentalo-Setup.exe", installer);
  // The digest is taken over exactly the bytes the cloud serves, so the engine's check passes.
  Sha256Stream sha;
  sha.update(installer);
  const std::string digest = sha.finishHex();

  // Set before the engine starts, so the child inherits the sandbox.
  ScopedDataHome home(dataHome.path());
  test::ChildProcess engine(test::enginePath(), {"-data-dir", dataDir.path(), "-headless", "-ftp-port", "0",
                                                 "-gallery-origin", cloud.origin(), "-qr-origin", cloud.origin()});
  const test::ReadyLine ready = test::parseReadyLine(engine.readStdoutLine());
  ASSERT_GT(ready.port, 0);
  httplib::Client page("127.0.0.1", ready.port);
  page.set_read_timeout(30, 0);
  // Carries the CSRF token from the ready line, and the download URL and digest of the installer.
  auto answer = page.Post("/api/desktop/apply-update", {{"X-ZN-Token", ready.token}},
                          json{{"downloadUrl", cloud.origin() + "/download/files/Zentalo-Setup.exe"}, {"sha256", digest}}
                              .dump(),
                          "application/json");
  // Taken when the answer arrives, for the later check that the engine stayed up at least 250 ms
  // after answering.
  const auto answeredAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(json::parse(answer->body, nullptr, false),
            (json{{"ok", true}, {"verifiedSha256", digest}, {"restarting", true}}));

  // A nonzero or timed-out exit prints the engine's stderr.
  EXPECT_EQ(engine.wait(10s), 0) << engine.stderrText();
  EXPECT_GE(std::chrono::steady_clock::now() - answeredAt, 250ms) << "the engine lives on for its answer";
  // The installer script never runs the program it copies, so "started" appears only after the
  // hand-over runs it.
  ASSERT_TRUE(test::waitUntil([&] { return test::fileExists(records.file("started")); }, 15s));
  // The installer got exactly one argument, /S.
  EXPECT_EQ(test::readFile(records.file("installer.args")), "/S\n");
}

}  // namespace
}  // namespace zn
