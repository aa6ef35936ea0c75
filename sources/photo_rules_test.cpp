/*
 * Tests the photo rules against tables of names, byte prefixes and real files. Readiness cases
 * write files into a temporary folder and call isFileReady with a short settle, and one case
 * appends to a file from a second thread halfway through the settle to show that a change between
 * the two looks is caught.
 */
#include "sources/photo_rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tests/support/temp_dir.h"

namespace zn {
namespace {

// Short, so the cases stay quick; what matters is that a change between the looks is seen.
constexpr std::chrono::milliseconds kSettle{60};

// Builds a string from int values, so bytes such as 0xFF can be written without escapes.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// A JPEG stream of exactly n bytes ending in the end marker.
std::string jpegOfSize(std::size_t n) {
  // For n = 200: four header bytes, 194 'x' bytes, then FF D9, so the end marker is always the
  // last two bytes.
  std::string s = bytes({0xFF, 0xD8, 0xFF, 0xE1});
  s.resize(n - 2, 'x');
  return s + bytes({0xFF, 0xD9});
}

TEST(PhotoRules, NamesArePhotosOrRawByTheirLastElementsExtension) {
  struct Case {
    const char* name;
    bool photo;
    bool raw;
  };
  // Dot-names fail both checks even with a known extension; a dot in a folder name never counts,
  // as "DCIM/x.jpg/IMG_0001" and its backslash form show, while "DCIM.jpg/IMG_0001.srw" is RAW by
  // its last element.
  const Case cases[] = {
      {"IMG_0001.JPG", true, false},    {"photo.jpeg", true, false},       {"DSCF1234.HIF", true, false},
      {"x.HEIC", true, false},          {"y.heif", true, false},           {"photo.png", false, false},
      {"photo.webp", false, false},     {"photo", false, false},           {"._IMG_0001.JPG", false, false},
      {"DSC_0001.ARW", false, true},    {"IMG_0001.CR3", false, true},     {"raw.dng", false, true},
      {".DSC_0001.NEF", false, false},  {"a.RW2", false, true},            {"DCIM/x.jpg/IMG_0001", false, false},
      {"C:\\DCIM\\x.nef\\IMG_0001", false, false}, {"DCIM.jpg/IMG_0001.srw", false, true}, {"photo.", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isSupportedPhoto(c.name), c.photo) << c.name;
    EXPECT_EQ(isRawCameraFile(c.name), c.raw) << c.name;
  }
}

TEST(PhotoRules, OnlyJpegStreamsAndHeifBoxesOfSixteenBytesAreCameraMade) {
  // Twelve pad bytes after a four-byte prefix make exactly the 16-byte minimum; pad.substr(1)
  // leaves 15.
  const std::string pad(12, 'x');
  struct Case {
    std::string data;
    bool authentic;
  };
  // The HEIF cases are 4 size bytes, "ftyp", a 4-byte brand and 4 pad bytes, 16 in all; uppercase
  // brands pass, an uppercase box type does not, and a brand outside the table fails.
  const Case cases[] = {
      {bytes({0xFF, 0xD8, 0xFF, 0xE1}) + pad, true},
      {bytes({0xFF, 0xD8, 0xFF, 0xE1}) + pad.substr(1), false},  // 15 bytes
      {bytes({0xFF, 0xD8, 0x00, 0xE1}) + pad, false},
      {bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) + pad, false},
      {bytes({0, 0, 0, 0x18}) + "ftypheic" + "0000", true},
      {bytes({0, 0, 0, 0x18}) + "ftypMIF1" + "0000", true},
      {bytes({0, 0, 0, 0x18}) + "ftypHEIX" + "0000", true},
      {bytes({0, 0, 0, 0x18}) + "FTYPheic" + "0000", false},
      {bytes({0, 0, 0, 0x18}) + "ftypavif" + "0000", false},
      {bytes({0, 0, 0, 0x18}) + "ftypheic", false},  // 12 bytes
  };
  for (const Case& c : cases) EXPECT_EQ(isAuthenticCameraPhotoBytes(c.data), c.authentic) << testing::PrintToString(c.data);
}

TEST(PhotoRules, WatcherSkipsHiddenAndSystemFolders) {
  // Matching is case-insensitive but exact: "Node_Modules" is skipped, "node_modules_old" is not.
  for (const char* ignored : {".git", ".Trashes", "Node_Modules", "System Volume Information", "$RECYCLE.BIN",
                              "__MACOSX"})
    EXPECT_TRUE(isIgnoredWatchDir(ignored)) << ignored;
  for (const char* kept : {"DCIM", "100CANON", "node_modules_old", "photos"}) EXPECT_FALSE(isIgnoredWatchDir(kept)) << kept;
}

TEST(PhotoRules, FileIsReadyOnlyWhenSettledLargeEnoughAndEndedLikeAJpeg) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    bool ready;
  };
  const std::string jpeg = jpegOfSize(200);
  // 127 bytes is one under the minimum and 128 meets it; 14 trailing bytes after the marker still
  // pass while 15 push it out of the window; a .heic name needs only the size.
  const Case cases[] = {
      {"complete.jpg", jpeg, true},
      {"small.jpg", jpegOfSize(127), false},
      {"exact.JPEG", jpegOfSize(128), true},
      {"trailing14.jpg", jpeg + std::string(14, '\0'), true},
      {"trailing15.jpg", jpeg + std::string(15, '\0'), false},
      {"notjpeg.jpg", std::string(200, 'x'), false},
      {"noend.jpg", bytes({0xFF, 0xD8}) + std::string(300, 'x'), false},
      {"any.heic", std::string(200, 'x'), true},
      {"small.heic", std::string(127, 'x'), false},
  };
  // All files are written before any is checked, so each has already settled when its two looks
  // happen.
  for (const Case& c : cases) test::writeFile(dir.file(c.name), c.content);
  for (const Case& c : cases) {
    FileReadiness r = isFileReady(dir.file(c.name), kSettle);
    EXPECT_EQ(r.ready, c.ready) << c.name;
    // Content comes back only with ready; every refusal returns it empty.
    EXPECT_EQ(r.content, c.ready ? c.content : "") << c.name;
  }
  EXPECT_FALSE(isFileReady(dir.file("missing.jpg"), kSettle).ready);
  // A folder with a photo's name is refused by the directory check on the first stat.
  std::filesystem::create_directory(dir.file("folder.jpg"));
  EXPECT_FALSE(isFileReady(dir.file("folder.jpg"), kSettle).ready);
}

TEST(PhotoRules, FileGrowingBetweenTheTwoLooksIsNotReady) {
  test::TempDir dir;
  const std::string path = dir.file("growing.jpg");
  test::writeFile(path, jpegOfSize(200));
  std::thread writer([&] {
    // Appends at half the settle so the growth lands between the first and second stat; the file
    // becomes 400 bytes.
    std::this_thread::sleep_for(kSettle / 2);
    std::ofstream(path, std::ios::binary | std::ios::app) << jpegOfSize(200);
  });
  EXPECT_FALSE(isFileReady(path, kSettle).ready);
  writer.join();
  // Nothing writes now and the 400-byte file ends with the appended stream's FF D9, so this call
  // is ready.
  EXPECT_TRUE(isFileReady(path, kSettle).ready);
}

}  // namespace
}  // namespace zn
