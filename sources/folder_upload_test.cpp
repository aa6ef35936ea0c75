/*
 * Drives the upload-folder route end to end by writing real files into temporary folders and
 * posting to the route over loopback. FolderUploadTest starts the fake cloud first and then serves
 * an engine built with its origin. Each test checks the whole JSON answer, the jobs the engine
 * queued and the calls the fake cloud received. A last test calls autoAlbumTitle directly on a
 * table of paths.
 */
#include "sources/folder_upload.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/support/fake_programs.h"
#include "tests/support/served_engine.h"
#include "tests/support/temp_dir.h"
#include "tools/fakecloud/fake_cloud.h"

namespace zn {
namespace {

using nlohmann::json;
using test::ServedEngine;
using test::TempDir;

// Answers are compared whole, so these must match the route's messages byte for byte.
const std::string kNoPhotos = "ไม่พบไฟล์รูป JPEG/PNG/WebP ในโฟลเดอร์ที่เลือก";
const std::string kAutoAlbumFailed = "ไม่สามารถสร้างอัลบั้มอัตโนมัติได้ กรุณาลองอีกครั้ง";
const std::string kDefaultTitle = "อัลบั้มส่งงานใหม่";

void put(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  test::writeFile(path, bytes);
}

fake::StorageConnections storage(bool gdrive, bool dropbox) {
  fake::StorageConnections s;
  s.gdrive = gdrive;
  s.dropbox = dropbox;
  // A display name is set only when Dropbox is connected.
  s.dropboxName = dropbox ? "Studio" : "";
  return s;
}

fake::CannedAnswer canned(int status, std::string body, std::string contentType) {
  fake::CannedAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.contentType = std::move(contentType);
  return a;
}

// A JPEG start marker, the tag, 100 padding bytes and the end marker: always above the 64-byte
// limit, so never skipped for size.
std::string photo(const std::string& tag) { return "\xFF\xD8\xFF\xE0" + tag + std::string(100, 'p') + "\xFF\xD9"; }

// The stand-in cloud and an engine that uses it, served over loopback.
class FolderUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cloud must report a port above zero before the engine is built with its origin.
    ASSERT_GT(cloud.start(), 0);
    served = std::make_unique<ServedEngine>(data.path(), test::ServedEngineOptions{.cloudOrigin = cloud.origin()});
  }
  std::pair<int, json> upload(const json& body) { return served->post("/api/desktop/upload-folder", body); }
  // Jobs are counted by file name alone, so same-named photos from two folders show as a count of
  // 2.
  std::map<std::string, int> queuedNames() {
    std::map<std::string, int> names;
    for (const UploadJob& j : served->jobs()) ++names[j.FileName];
    return names;
  }

  // Members are built in declaration order, so cloudDir exists before cloud is given its path.
  TempDir cloudDir, data, folder;
  fake::FakeCloud cloud{cloudDir.path()};
  std::unique_ptr<ServedEngine> served;
};

TEST_F(FolderUploadTest, QueuesEveryPhotoOfTheTreeAtAnyDepthInAnyFolder) {
  const std::string root = folder.path() + "/ส่งงาน";
  put(root + "/top.jpg", photo("top"));
  put(root + "/a/b/c/d/e/f/six-deep.JPEG", photo("deep"));
  put(root + "/.cache/hidden.jpg", photo("hidden"));
  put(root + "/web/node_modules/pkg/inside.heic", photo("nm"));
  put(root + "/day1/IMG_0001.jpg", photo("day1"));
  put(root + "/day2/IMG_0001.jpg", photo("day2"));
  // 10 and 64 bytes: both at or below the size limit, so neither is queued.
  put(root + "/stub.jpg", std::string(10, 'x'));
  put(root + "/edge.jpg", std::string(64, 'x'));
  // Two RAW files give rawCount 2; frame.png is neither a supported photo nor RAW, so it is not
  // counted at all.
  put(root + "/raw/DSC_1.NEF", "raw");
  put(root + "/raw/DSC_2.cr3", "raw");
  put(root + "/frame.png", "png");
  // Large enough, yet absent from the expected names: the name rule passes over "._" companion
  // files.
  put(root + "/._top.jpg", photo("companion"));

  // A named album: no album call is made and createdAlbum stays null.
  auto [status, answer] =
      upload({{"folder", root}, {"albumId", "alb_given"}, {"product", "gallery"}, {"resize2K", true}});
  EXPECT_EQ(status, 200);
  // Six queued: top, six-deep, hidden, inside.heic and both IMG_0001 files from day1 and day2.
  EXPECT_EQ(answer, (json{{"ok", true},
                          {"queued", 6},
                          {"rawCount", 2},
                          {"folder", root},
                          {"albumId", "alb_given"},
                          {"createdAlbum", nullptr}}));
  EXPECT_EQ(queuedNames(), (std::map<std::string, int>{{"top.jpg", 1},
                                                       {"six-deep.JPEG", 1},
                                                       {"hidden.jpg", 1},
                                                       {"inside.heic", 1},
                                                       {"IMG_0001.jpg", 2}}));
  // Each job carries the body's product, album and resize flag, and ApplyFrame is always false for
  // this route.
  for (const UploadJob& j : served->jobs()) {
    EXPECT_EQ(j.Product, "gallery");
    EXPECT_EQ(j.AlbumID, "alb_given");
    EXPECT_TRUE(j.Resize2K);
    EXPECT_FALSE(j.ApplyFrame);
  }
  EXPECT_TRUE(cloud.requestsFor("init-live-album").empty());
}

TEST_F(FolderUploadTest, FolderWithoutPhotosCreatesNoAlbum) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    int rawCount;
  };
  // RAW files counted across subfolders, PNG files that are not supported photos, and an empty
  // folder all give the same answer.
  for (const Case& c : std::vector<Case>{{"RAW only", {"A.ARW", "sub/B.cr2", "sub/deeper/C.dng"}, 3},
                                         {"PNG only", {"a.png", "b.PNG"}, 0},
                                         {"empty", {}, 0}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The content is past the size limit, so only the file names decide.
    for (const std::string& f : c.files) put(dir.file(f), "data of a file that is no photo, long enough");
    auto [status, answer] = upload({{"folder", dir.path()}, {"albumId", "__AUTO__"}, {"product", "gallery"}});
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer, (json{{"ok", false}, {"code", "NO_SUPPORTED_PHOTOS"}, {"rawCount", c.rawCount}, {"error", kNoPhotos}}));
  }
  // Checked once after all cases: none reached album creation or queued a job.
  EXPECT_TRUE(cloud.requestsFor("init-live-album").empty());
  EXPECT_TRUE(served->jobs().empty());
}

TEST_F(FolderUploadTest, AutoAlbumIsCreatedAndTitledAfterTheFolder) {
  const std::string wedding = folder.path() + "/Events/Wedding Anna";
  put(wedding + "/1.jpg", photo("1"));
  put(wedding + "/2.jpg", photo("2"));
  cloud.setStorage(storage(false, true));
  // Dropbox is connected and preferred, so the provider sent must be dropbox.
  served->configure([](SavedConfig& c) { c.PreferredCloud = "dropbox"; });
  // Both the auto marker and an empty id must create an album.
  for (const std::string albumId : {"__AUTO__", ""}) {
    SCOPED_TRACE(albumId);
    const size_t before = served->jobs().size();
    // The trailing slash is removed by cleaning, so the title is still the last folder name.
    auto [status, answer] = upload({{"folder", wedding + "/"}, {"albumId", albumId}, {"product", "gallery"}});
    ASSERT_EQ(status, 200) << answer;
    const json sent = json::parse(cloud.requestsFor("init-live-album").back().body);
    EXPECT_EQ(sent, (json{{"action", "init-live-album"},
                          {"title", "Wedding Anna"},
                          {"provider", "dropbox"},
                          {"allowZnCloudFallback", false}}));
    const fake::Album made = cloud.albums().front();
    EXPECT_EQ(made.title, "Wedding Anna");
    EXPECT_EQ(answer["albumId"], made.id);
    EXPECT_EQ(answer["createdAlbum"]["id"], made.id);
    EXPECT_EQ(answer["createdAlbum"]["title"], "Wedding Anna");
    EXPECT_EQ(answer["queued"], 2);
    const std::vector<UploadJob> jobs = served->jobs();
    // Compared with the count before the call, because the second pass adds to the first pass's
    // jobs.
    ASSERT_EQ(jobs.size(), before + 2);
    EXPECT_EQ(jobs.back().AlbumID, made.id);
  }
}

TEST_F(FolderUploadTest, FailedAlbumCreationQueuesNothing) {
  put(folder.file("1.jpg"), photo("1"));
  struct Case {
    std::string name;
    std::function<void()> fault;
    json answer;
  };
  // A not-connected body with no error field, to reach the route's fixed message.
  const json notConnected = {{"ok", false}, {"code", "CLOUD_NOT_CONNECTED"}};
  // With no storage connected the fake cloud's own message is passed through; a not-connected
  // answer without a message gets the fixed one; a 500, an album with an empty id, an HTML 502 and
  // dropped requests all give the generic failure.
  for (const Case& c : std::vector<Case>{
           {"storage not connected",
            [&] { cloud.setStorage(storage(false, false)); },
            {{"ok", false},
             {"code", "CLOUD_NOT_CONNECTED"},
             {"error", "Connect Google Drive or Dropbox on the web before creating an album"}}},
           {"not connected, no message",
            [&] { cloud.failNext("init-live-album", 400, 1, notConnected); },
            {{"ok", false}, {"code", "CLOUD_NOT_CONNECTED"},
             {"error", "กรุณาเชื่อมต่อ Google Drive หรือ Dropbox ของคุณบนเว็บก่อนสร้างงาน"}}},
           {"server error", [&] { cloud.failNext("init-live-album", 500, 1); }, {{"ok", false}, {"error", kAutoAlbumFailed}}},
           {"answer without album id",
            [&] { cloud.answerNext("init-live-album", canned(200, R"({"ok":true,"album":{"id":""}})", "application/json"), 1); },
            {{"ok", false}, {"error", kAutoAlbumFailed}}},
           {"HTML answer",
            [&] { cloud.answerNext("init-live-album", canned(502, "<html>bad gateway</html>", "text/html"), 1); },
            {{"ok", false}, {"error", kAutoAlbumFailed}}},
           {"no answer", [&] { cloud.dropNext("init-live-album", 2); }, {{"ok", false}, {"error", kAutoAlbumFailed}}},
       }) {
    SCOPED_TRACE(c.name);
    // Faults and storage are reset before each case so one case's setup cannot reach the next.
    cloud.clearFaults();
    cloud.setStorage({});
    c.fault();
    auto [status, answer] = upload({{"folder", folder.path()}, {"albumId", "__AUTO__"}, {"product", "gallery"}});
    // Every case answers 400.
    EXPECT_EQ(status, 400);
    EXPECT_EQ(answer, c.answer);
  }
  // No case queued anything.
  EXPECT_TRUE(served->jobs().empty());
}

TEST_F(FolderUploadTest, PickerChoosesTheFolderWhenNoneIsGiven) {
  put(folder.file("a/1.jpg"), photo("1"));
  put(folder.file("b/2.jpg"), photo("2"));
  test::FakePrograms fakes;
  // The fake picker prints the folder unless a cancel file exists, and then exits 1 with no
  // output.
  fakes.add("zenity", "[ -f \"$FAKE_DIR/cancel\" ] && exit 1\nprintf '%s\\n' '" + folder.path() + "'");
  // No folder in the body, so the picker is asked; the photos of both subfolders are queued.
  auto [status, answer] = upload({{"albumId", "alb_1"}, {"product", "gallery"}});
  EXPECT_EQ(status, 200);
  EXPECT_EQ(answer["queued"], 2);
  EXPECT_EQ(answer["folder"], folder.path());

  test::writeFile(fakes.file("cancel"), "");
  // The picker's failure reads as a cancel: 200 with canceled true, and no job is added.
  EXPECT_EQ(upload({{"albumId", "alb_1"}}), (std::pair<int, json>{200, {{"ok", false}, {"canceled", true}}}));
  EXPECT_EQ(served->jobs().size(), 2u);
}

TEST(FolderUpload, AlbumTitleIsTheFoldersLastElement) {
  // "/home/studio/x/.." cleans to "/home/studio", giving "studio"; "/..", "//" and "/" all clean
  // to "/", which gets the default title; a relative path keeps its last element.
  for (const auto& [folder, title] : std::vector<std::pair<std::string, std::string>>{
           {"/home/studio/Wedding Anna", "Wedding Anna"},
           {"/home/studio/Wedding Anna//", "Wedding Anna"},
           {"/home/studio/งานแต่ง/./ภาพ", "ภาพ"},
           {"/home/studio/x/..", "studio"},
           {"/", kDefaultTitle},
           {"//", kDefaultTitle},
           {"/..", kDefaultTitle},
           {".", kDefaultTitle},
           {"relative/dir", "dir"},
       }) {
    EXPECT_EQ(autoAlbumTitle(folder), title) << folder;
  }
}

}  // namespace
}  // namespace zn
