#include "desktop/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace zn {
namespace {

TEST(Platform, RunsAProgramWithInputOutputAndStatus) {
  // More than a pipe holds in both directions at once: feeding all input before
  // reading any output would wedge both sides.
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  auto echoed = runProgram({"cat", {}, big, true});
  ASSERT_TRUE(echoed.ok()) << echoed.error();
  EXPECT_EQ(echoed->status, 0);
  EXPECT_TRUE(echoed->output == big);

  auto args = runProgram({"printf", {"%s|", "two words", "\"q\"", "$HOME", "ภาพ"}, std::nullopt, true});
  ASSERT_TRUE(args.ok());
  EXPECT_EQ(args->output, "two words|\"q\"|$HOME|ภาพ|");

  auto failed = runProgram({"sh", {"-c", "exit 7"}, std::nullopt, false});
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->status, 7);

  EXPECT_FALSE(runProgram({"zn-no-such-program", {}, std::nullopt, true}).ok());
  EXPECT_TRUE(programOnPath("sh"));
  EXPECT_FALSE(programOnPath("zn-no-such-program"));
}

TEST(Platform, ChildrenInheritNeitherTheEnginesStdoutNorItsOtherDescriptors) {
  test::TempDir dir;
  // Not close-on-exec, like a socket a library opened without the flag.
  const int opened = ::open(dir.file("open-file").c_str(), O_WRONLY | O_CREAT, 0600);
  // Well above the descriptor ls opens for the listing itself.
  const int leaky = ::fcntl(opened, F_DUPFD, 40);
  ::close(opened);
  ASSERT_GE(leaky, 40);
  auto fds = runProgram({"ls", {"/proc/self/fd"}, std::nullopt, true});
  ASSERT_TRUE(fds.ok());
  EXPECT_EQ(("\n" + fds->output).find("\n" + std::to_string(leaky) + "\n"), std::string::npos) << fds->output;
  ::close(leaky);

  // Standard output carries the ready line to a host process.
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
  const int saved = ::dup(1);
  ::dup2(p[1], 1);
  auto chatty = runProgram({"sh", {"-c", "echo to-stdout; echo to-stderr >&2"}, std::nullopt, false});
  ::dup2(saved, 1);
  ::close(saved);
  ::close(p[1]);
  char buf[64];
  EXPECT_LE(::read(p[0], buf, sizeof buf), 0);
  ::close(p[0]);
  ASSERT_TRUE(chatty.ok());
  EXPECT_EQ(chatty->status, 0);
}

}  // namespace
}  // namespace zn
