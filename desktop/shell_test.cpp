/*
 * Checks the desktop operations against fake programs added through FakePrograms: shell scripts
 * that write their arguments, one a line, and their standard input into files under FAKE_DIR,
 * which the tests read back. The picker tests check which program ran, that only the ends of the
 * answer are trimmed, and that a cancelled or failed first picker is final. The clipboard tests
 * check byte-exact input, fallthrough to the next program found, and survival of a child that
 * ignores its input. The link test checks the filter and that openSystemURL does not wait for the
 * opener.
 */
#include "desktop/shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/support/fake_programs.h"

namespace zn {
namespace {

using test::FakePrograms;

// Writes its arguments, one a line, to <name>.args and answers with the given output and status.
std::string pickerScript(const std::string& name, const std::string& output, int status) {
  // For pickerScript("zenity", "/x\n", 0) the fake writes its arguments to zenity.args, prints
  // "/x" and a newline, and exits 0; the output sits inside single quotes, so the test outputs
  // contain none.
  return "printf '%s\\n' \"$@\" > \"$FAKE_DIR/" + name + ".args\"\nprintf '%s' '" + output + "'\nexit " +
         std::to_string(status);
}

// Keeps its standard input in <name>.in.
std::string clipboardScript(const std::string& name, int status) {
  // cat stores the whole standard input byte for byte before the arguments are written.
  return "cat > \"$FAKE_DIR/" + name + ".in\"\nprintf '%s\\n' \"$@\" > \"$FAKE_DIR/" + name + ".args\"\nexit " +
         std::to_string(status);
}

// Polls every 20 ms, for up to 10 s, until the file holds at least the given number of lines;
// openSystemURL returns before the opener has written anything.
bool waitForText(const FakePrograms& fakes, const std::string& name, size_t lines) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = fakes.read(name);
    if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(ShellPickers, FirstPickerFoundAnswersAndItsOutputIsTrimmedOnlyAtTheEnds) {
  struct Case {
    std::string name;
    // Which fake pickers exist for the case.
    bool zenity, kdialog;
    std::string output;  // of the picker that should answer
    int status;
    std::string want;
    std::string ran;  // the one program that ran, empty for none
  };
  // The double space inside the name must survive trimming.
  const std::string thai = "/home/studio/งานแต่ง สมชาย  และ นิด/Export 01";
  for (const Case& c : std::vector<Case>{
           {"path with Thai letters and spaces", true, true, " \t" + thai + " \n", 0, thai, "zenity"},
           {"cancelled", true, true, "", 1, "", "zenity"},
           {"failed with output", true, false, "/tmp/x\n", 5, "", "zenity"},
           {"only kdialog", false, true, thai + "\n", 0, thai, "kdialog"},
           {"no picker at all", false, false, "", 0, "", ""},
       }) {
    // Labels any failure with the case name.
    SCOPED_TRACE(c.name);
    // A fresh FakePrograms for each case, so no args file from an earlier case is seen.
    FakePrograms fakes;
    if (c.zenity) fakes.add("zenity", pickerScript("zenity", c.output, c.status));
    if (c.kdialog) fakes.add("kdialog", pickerScript("kdialog", c.output, c.status));
    // "failed with output" wants an empty answer even though the picker printed a path, because
    // its status is 5.
    EXPECT_EQ(pickNativeDirectory(), c.want);
    // A cancelled first picker must not be followed by a second dialog.
    EXPECT_EQ(test::fileExists(fakes.file("zenity.args")), c.ran == "zenity");
    // Checked before the PNG picker runs, while only the folder call has written args files.
    EXPECT_EQ(test::fileExists(fakes.file("kdialog.args")), c.ran == "kdialog");
    // The same fakes answer the PNG picker with the same trimmed result.
    EXPECT_EQ(pickNativePngFile(), c.want);
  }
}

TEST(ShellPickers, AskForAFolderOrAPngFile) {
  FakePrograms fakes;
  fakes.add("zenity", pickerScript("zenity", "/x\n", 0));
  // The trailing newline is trimmed.
  ASSERT_EQ(pickNativeDirectory(), "/x");
  const std::string folderArgs = fakes.read("zenity.args");
  EXPECT_NE(folderArgs.find("--file-selection\n"), std::string::npos);
  EXPECT_NE(folderArgs.find("--directory\n"), std::string::npos);
  ASSERT_EQ(pickNativePngFile(), "/x");
  const std::string pngArgs = fakes.read("zenity.args");
  // The PNG call must not reuse the folder flag but must carry the *.png filter.
  EXPECT_EQ(pngArgs.find("--directory"), std::string::npos);
  EXPECT_NE(pngArgs.find("*.png"), std::string::npos);
}

TEST(ShellClipboard, TextArrivesUnchangedOnStandardInput) {
  // Quotes, CRLF, command substitution and backticks must reach the program unchanged, as they
  // travel on standard input.
  const std::string text = "He said \"ครับ\" & 'left'\r\nline two\n$(touch pwned) `x`\n\tend";
  FakePrograms fakes;
  fakes.add("xclip", clipboardScript("xclip", 0));
  ASSERT_TRUE(copyNativeClipboard(text).ok());
  EXPECT_EQ(fakes.read("xclip.in"), text);
  // Exactly the two arguments, each on its own line.
  EXPECT_EQ(fakes.read("xclip.args"), "-selection\nclipboard\n");
}

TEST(ShellClipboard, TriesEachClipboardProgramFoundInTurn) {
  struct Case {
    std::string name;
    // Absent programs are simply not added.
    std::vector<std::pair<std::string, int>> programs;  // present, with their exit status
    bool ok;
    std::string receivedBy;  // the program whose run succeeded
  };
  for (const Case& c : std::vector<Case>{
           {"wl-copy first", {{"wl-copy", 0}, {"xclip", 0}, {"xsel", 0}}, true, "wl-copy"},
           {"wl-copy without a Wayland display", {{"wl-copy", 1}, {"xsel", 0}}, true, "xsel"},
           {"all fail", {{"wl-copy", 1}, {"xclip", 2}}, false, ""},
           {"no clipboard program", {}, false, ""},
       }) {
    SCOPED_TRACE(c.name);
    FakePrograms fakes;
    for (const auto& [name, status] : c.programs) fakes.add(name, clipboardScript(name, status));
    Status s = copyNativeClipboard("ภาพ");
    // A failure must carry a message, such as "xclip: exit status 2" or "no clipboard program
    // found".
    EXPECT_EQ(s.ok(), c.ok) << s.error();
    if (!c.ok) {
      EXPECT_FALSE(s.error().empty());
    }
    if (!c.receivedBy.empty()) {
      EXPECT_EQ(fakes.read(c.receivedBy + ".in"), "ภาพ");
    }
  }
}

TEST(ShellClipboard, EmptyTextStartsNothingAndAProgramThatIgnoresItsInputIsSurvived) {
  FakePrograms fakes;
  // This fake never reads its standard input.
  fakes.add("xclip", "touch \"$FAKE_DIR/ran\"\nexit 0");
  // Empty text returns before any program is looked up, so the marker file stays absent.
  EXPECT_TRUE(copyNativeClipboard("").ok());
  EXPECT_FALSE(test::fileExists(fakes.file("ran")));
  // More than a pipe holds, to a program that exits without reading: the write breaks,
  // which must not end the engine.
  EXPECT_TRUE(copyNativeClipboard(std::string(4 << 20, 'x')).ok());
  // The marker shows the program ran, and the call still succeeded despite the broken write.
  EXPECT_TRUE(test::fileExists(fakes.file("ran")));
}

TEST(ShellOpenURL, OpensHttpsAndTheEnginesOwnAddressOnly) {
  FakePrograms fakes;
  // Records the link, then lingers: the caller must not wait for it.
  fakes.add("xdg-open", "printf '%s\\n' \"$*\" >> \"$FAKE_DIR/opened\"\nsleep 1");
  // Refused: other schemes, uppercase or space-prefixed https, the name localhost, loopback
  // look-alikes with extra host text or user info, and 127.0.0.10.
  const std::vector<std::string> refused = {
      "http://example.com/",         "http://localhost:38421/",      "file:///etc/passwd",
      "mailto:studio@example.com",   "javascript:alert(1)",          "HTTPS://example.com/",
      " https://example.com/",       "http://127.0.0.1.evil.example/", "http://127.0.0.1@evil.example/",
      "http://127.0.0.1:80@evil.example/", "http://127.0.0.10/",     "",
  };
  const std::vector<std::string> opened = {
      "https://gallery.zentalo.com/live/a?x=1&y=$(touch pwned)",
      "http://127.0.0.1:38421/?t=" + std::string(64, 'a'),
      "http://127.0.0.1",
      "http://127.0.0.1/",
  };
  for (const std::string& url : refused) openSystemURL(url);
  // Each opener sleeps 1 s, so four calls under 800 ms show that none was awaited.
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& url : opened) openSystemURL(url);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
  // Wait for the four opened links.
  ASSERT_TRUE(waitForText(fakes, "opened", opened.size()));
  // Extra time for a refused link that might be logged late.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<std::string> got;
  std::string text = fakes.read("opened");
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    got.push_back(text.substr(at, nl - at));
  // The openers run at the same time, so the order they append in is not fixed.
  std::sort(got.begin(), got.end());
  std::vector<std::string> want = opened;
  std::sort(want.begin(), want.end());
  // Exactly as given: no shell ever read the link.
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace zn
