/*
 * Tests the parser with table-driven cases: accepted syntaxes checked against the resulting
 * options, help and bad input checked for exit status and usage text, and the usage lines
 * themselves. It finally runs the built executable as a child process. Each case is traced with
 * its arguments, so a failure names its row.
 */
#include "core/command_line.h"

#include <gtest/gtest.h>

#include "core/build_info.h"
#include "tests/support/engine_process.h"
#include "tests/support/temp_dir.h"

namespace zn {
namespace {

struct ParseCase {
  std::vector<std::string> args;
  std::function<void(const CommandLineOptions&)> check;
};

TEST(CommandLine, ParsesEverySyntaxTheEngineAccepts) {
  const std::vector<ParseCase> cases = {
      {{}, [](const CommandLineOptions& o) {
         EXPECT_EQ(o.port, 0);
         EXPECT_EQ(o.ftpPort, 2125);
         EXPECT_FALSE(o.headless);
         EXPECT_EQ(o.galleryOrigin, kDefaultGalleryOrigin);
         EXPECT_EQ(o.updateManifest, kDefaultUpdateManifestURL);
       }},
      {{"-port", "9000"}, [](const CommandLineOptions& o) { EXPECT_EQ(o.port, 9000); }},
      {{"--port=9001"}, [](const CommandLineOptions& o) { EXPECT_EQ(o.port, 9001); }},
      {{"--data-dir", "/x y"}, [](const CommandLineOptions& o) { EXPECT_EQ(o.dataDir, "/x y"); }},
      {{"-token="}, [](const CommandLineOptions& o) { EXPECT_EQ(o.token, ""); }},
      {{"-token", "-looks-like-flag"}, [](const CommandLineOptions& o) { EXPECT_EQ(o.token, "-looks-like-flag"); }},
      {{"-headless"}, [](const CommandLineOptions& o) { EXPECT_TRUE(o.headless); }},
      {{"--headless=false", "-no-window=true"}, [](const CommandLineOptions& o) {
         EXPECT_FALSE(o.headless);
         EXPECT_TRUE(o.noWindow);
       }},
      // A bare boolean never takes the next argument as its value.
      {{"-headless", "false", "-port", "5"}, [](const CommandLineOptions& o) {
         EXPECT_TRUE(o.headless);
         // The "false" is a non-option and ends parsing, so the later -port is never read.
         EXPECT_EQ(o.port, 0);
       }},
      {{"-port", "7", "--", "-port", "8"}, [](const CommandLineOptions& o) { EXPECT_EQ(o.port, 7); }},
      {{"stray", "-port", "8"}, [](const CommandLineOptions& o) { EXPECT_EQ(o.port, 0); }},
      {{"-", "-port", "8"}, [](const CommandLineOptions& o) { EXPECT_EQ(o.port, 0); }},
      {{"-ftp-port=-1", "-parent-pid", "+42"}, [](const CommandLineOptions& o) {
         EXPECT_EQ(o.ftpPort, -1);
         EXPECT_EQ(o.parentPid, 42);
       }},
      {{"-gallery-origin", "http://127.0.0.1:1/", "-qr-origin=http://q", "-update-manifest", "http://m/l.json"},
       [](const CommandLineOptions& o) {
         EXPECT_EQ(o.galleryOrigin, "http://127.0.0.1:1/");
         EXPECT_EQ(o.qrOrigin, "http://q");
         EXPECT_EQ(o.updateManifest, "http://m/l.json");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ParsedCommandLine p = parseCommandLine(c.args);
    // An ASSERT failure returns from the whole test, so one refused case skips the rest; the
    // message shows the parser's reason.
    ASSERT_FALSE(p.exitStatus.has_value()) << p.message;
    c.check(p.options);
  }
}

TEST(CommandLine, EndsWithAStatusForHelpAndBadInput) {
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{"-h"}, 0},          {{"--help"}, 0},           {{"-port", "9", "-help"}, 0},
      {{"-bogus"}, 2},      {{"--port=abc"}, 2},       {{"-port"}, 2},
      {{"-port", "1.5"}, 2}, {{"-headless=maybe"}, 2}, {{"---port=1"}, 2},
      {{"-=1"}, 2},
  };
  for (const auto& [args, status] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ParsedCommandLine p = parseCommandLine(args);
    ASSERT_TRUE(p.exitStatus.has_value());
    EXPECT_EQ(*p.exitStatus, status);
    // Every early ending, help included, must carry the usage text.
    EXPECT_NE(p.message.find("Usage of"), std::string::npos);
  }
}

TEST(CommandLine, UsageNamesEveryOptionWithTypeAndNonZeroDefault) {
  const std::string usage = usageSummary();
  // A boolean row prints no type, and rows with empty default text end right after their help, as
  // the parent-pid and port lines show.
  for (const char* line : {"  -ftp-port int\n", "Local Camera Wi-Fi FTP port (default 2125)", "  -headless\n",
                           "  -data-dir string\n", "Exit when parent PID terminates\n",
                           "Local UI HTTP port (0 = preferred 38421 / auto)\n"}) {
    EXPECT_NE(usage.find(line), std::string::npos) << line;
  }
}

TEST(CommandLineProcess, ExitStatusesOfTheRealExecutable) {
  test::TempDir dir;
  // A path in the temporary folder that must still not exist after each run.
  const std::string dataDir = dir.file("never-created");
  struct Row {
    std::vector<std::string> args;
    int status;
  };
  for (const Row& row : std::vector<Row>{{{"-data-dir", dataDir, "-nonsense"}, 2},
                                         {{"-data-dir", dataDir, "-port=x"}, 2},
                                         {{"-data-dir", dataDir, "-h"}, 0}}) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    // Runs the real executable. Each row must exit before creating the data directory, print usage
    // to standard error and print nothing to standard output.
    test::ChildProcess engine(test::enginePath(), row.args);
    EXPECT_EQ(engine.wait(), row.status);
    EXPECT_NE(engine.stderrText().find("Usage of"), std::string::npos);
    EXPECT_EQ(engine.stdoutText(), "");
    EXPECT_FALSE(test::fileExists(dataDir)) << "nothing may be created before the command line is accepted";
  }
}

}  // namespace
}  // namespace zn
