/*
 * Checks the hand-over in two parts. For Windows, it checks the exact command text and the install
 * target built from plain strings. For Linux, it checks the install target under different
 * XDG_DATA_HOME values, with ScopedEnv restoring the environment, and runs a real hand-over whose
 * installer and target are scripts that record what they received. That last test times both the
 * call and the run, and puts shell syntax in the folder name to show the paths arrive as
 * arguments.
 */
#include "desktop/handover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "tests/support/served_engine.h"
#include "tests/support/temp_dir.h"

namespace zn {
namespace {

using namespace std::chrono_literals;

TEST(UpdateHandover, WindowsCommandTextAndInstallTarget) {
  EXPECT_EQ(windowsHandoverCommand(R"(C:\Users\Studio A\AppData\Roaming\ZentaloDesktop\updates\Zentalo-Update-0a1b2c3d.exe)",
                                   R"(C:\Users\Studio A\AppData\Local\Programs\Zentalo\Zentalo.exe)"),
            R"(ping 127.0.0.1 -n 2 >nul & "C:\Users\Studio A\AppData\Roaming\ZentaloDesktop\updates\Zentalo-Update-0a1b2c3d.exe" /S & start "" "C:\Users\Studio A\AppData\Local\Programs\Zentalo\Zentalo.exe")");
  EXPECT_EQ(windowsInstallTarget(R"(C:\Users\x\AppData\Local)"), R"(C:\Users\x\AppData\Local\Programs\Zentalo\Zentalo.exe)");
  // A trailing backslash on LOCALAPPDATA still gives one separator, and an empty value gives a
  // relative path.
  EXPECT_EQ(windowsInstallTarget(R"(C:\Users\x\AppData\Local\)"), R"(C:\Users\x\AppData\Local\Programs\Zentalo\Zentalo.exe)");
  EXPECT_EQ(windowsInstallTarget(""), R"(Programs\Zentalo\Zentalo.exe)");
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The previous value is saved before the change, and a null value unsets the variable for the
  // object's life.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // Restores the saved value, or unsets the variable if it had none before.
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UpdateHandover, LinuxInstallTargetIsPerUser) {
  ScopedEnv home("HOME", "/home/studio");
  {
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(installTargetPath(), "/home/studio/.local/share/Zentalo/zentalo-engine");
  }
  {
    ScopedEnv data("XDG_DATA_HOME", "/data/studio");
    EXPECT_EQ(installTargetPath(), "/data/studio/Zentalo/zentalo-engine");
  }
  {
    // A relative value is ignored and the HOME fallback is used.
    ScopedEnv data("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(installTargetPath(), "/home/studio/.local/share/Zentalo/zentalo-engine");
  }
}

TEST(UpdateHandover, LinuxPausesRunsTheInstallerSilentlyThenStartsTheTargetWithPathsNeverReadAsShellText) {
  test::TempDir dir;
  // Names a shell would act on if they were ever pasted into its text.
  const std::string folder = dir.file("it's \"odd\" $(touch PWNED); `touch PWNED2` & more");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string installer = folder + "/Zentalo-Update-0a1b2c3d.exe";
  const std::string target = folder + "/zentalo engine";
  const std::string record = dir.file("record");
  test::writeFile(installer, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + ".args'\n");
  test::writeFile(target, "#!/bin/sh\nprintf started > '" + record + ".target'\n");
  ::chmod(installer.c_str(), 0700);
  ::chmod(target.c_str(), 0700);

  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(startInstallerHandover(installer, target).ok());
  // Returning under 500 ms shows the call does not wait through the one-second pause.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms) << "the hand-over must not be waited for";
  ASSERT_TRUE(test::waitUntil([&] { return test::fileExists(record + ".target"); }, 10s));
  // At least 900 ms, because the target starts only after sleep 1.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 900ms) << "the installer waits for the engine to end";
  // The installer got exactly one argument, /S.
  EXPECT_EQ(test::readFile(record + ".args"), "/S\n");
  EXPECT_FALSE(test::fileExists(dir.file("PWNED")));
  EXPECT_FALSE(test::fileExists(dir.file("PWNED2")));
  // A relative touch would land in the working folder, so that folder is checked as well as the
  // temp folder.
  EXPECT_FALSE(test::fileExists("PWNED"));
}

}  // namespace
}  // namespace zn
