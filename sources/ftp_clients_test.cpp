// Uploads by FTP clients no one here wrote (libcurl in-process with EPSV and
// PASV, the curl command, Python's ftplib), from the camera to the stand-in's album.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "sources/ftp_test_util.h"
#include "tools/fakecloud/fake_cloud.h"

namespace zn {
namespace {

using namespace std::chrono_literals;

// Serves data to a libcurl upload from memory.
struct Source {
  // The bytes not yet handed to libcurl; each read call shrinks this from the front.
  std::string_view data;
  // libcurl's read callback copies at most size*n bytes. For example, a 5000-byte photo read
  // through a 4096-byte buffer goes out as 4096 and then 904 bytes, and the return of 0 once data
  // is empty ends the upload.
  static size_t read(char* out, size_t size, size_t n, void* self) {
    auto* s = static_cast<Source*>(self);
    const size_t take = std::min(size * n, s->data.size());
    std::memcpy(out, s->data.data(), take);
    s->data.remove_prefix(take);
    return take;
  }
};

// One STOR through libcurl; a handle that is used again keeps its control connection, as a camera does.
CURLcode curlUpload(CURL* curl, const std::string& url, std::string_view data, bool epsv) {
  // src lives in this frame and READDATA points at it, so the transfer must end inside
  // curl_easy_perform. Options stay on a reused handle, which is why every call sets all of them
  // again.
  Source src{data};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Source::read);
  curl_easy_setopt(curl, CURLOPT_READDATA, &src);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.size()));
  // true makes libcurl ask for EPSV and false for PASV, so the tests exercise both passive
  // replies.
  curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, epsv ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  return curl_easy_perform(curl);
}

// Embeds the camera user and the engine's password and targets the loopback address on the
// engine's port. path must begin with '/', or it would run into the port digits.
std::string ftpUrl(test::FtpEngine& f, const std::string& path) {
  return "ftp://camera:" + f.password() + "@127.0.0.1:" + std::to_string(f.port()) + path;
}

// The stand-in cloud and an engine that uploads to it.
struct CameraToCloud {
  // Members are built in declaration order. The directory exists before the cloud, and the cloud
  // is started before the engine is given its origin; tests assert cloudPort is positive before
  // going on.
  test::TempDir cloudDir;
  fake::FakeCloud cloud{cloudDir.path()};
  int cloudPort = cloud.start();
  test::FtpEngine f{{}, cloud.origin()};
};

// Uses a multiset so a photo delivered twice appears twice and fails the comparison. Along the
// way, every photo must be in album and must exist on disk.
std::multiset<std::string> deliveredNames(const fake::FakeCloud& cloud, const std::string& album) {
  std::multiset<std::string> names;
  for (const auto& p : cloud.photos()) {
    EXPECT_EQ(p.albumId, album);
    EXPECT_TRUE(std::filesystem::exists(p.path)) << p.path;
    names.insert(p.fileName);
  }
  return names;
}

// All four uploads are queued before the upload loop starts, so queuedNames sees them in arrival
// order before any is delivered.
TEST(FtpClients, ThirdPartyClientsDeliverPhotosToTheAlbum) {
  CameraToCloud t;
  ASSERT_GT(t.cloudPort, 0);
  test::FtpEngine& f = t.f;
  const std::string photo = test::realJpeg(64, 48);

  // A fresh handle for each upload, one with EPSV and one with PASV, so each opens its own control
  // connection.
  CURL* curl = curl_easy_init();
  EXPECT_EQ(curlUpload(curl, ftpUrl(f, "/DCIM/100CANON/IMG_0001.JPG"), photo, true), CURLE_OK);
  curl_easy_cleanup(curl);
  curl = curl_easy_init();
  EXPECT_EQ(curlUpload(curl, ftpUrl(f, "/DCIM/100CANON/IMG_0002.JPG"), photo, false), CURLE_OK);
  curl_easy_cleanup(curl);

  const std::string file = f.dir.file("upload.jpg");
  test::writeFile(file, photo);
  // The quotes keep the file path and the URL as single shell words.
  const std::string curlCmd = "curl -sS --max-time 60 -T '" + file + "' '" + ftpUrl(f, "/DCIM/100CANON/IMG_0003.JPG") + "'";
  EXPECT_EQ(std::system(curlCmd.c_str()), 0) << curlCmd;
  // ftplib's default passive mode and storbinary make this a binary STOR over a passive data
  // connection; the script logs in, stores and quits.
  const std::string python =
      "python3 -c \"import ftplib,sys; c=ftplib.FTP(); c.connect('127.0.0.1', " + std::to_string(f.port()) +
      ", timeout=60); c.login('camera', '" + f.password() +
      "'); c.storbinary('STOR /DCIM/100CANON/IMG_0004.JPG', open('" + file + "', 'rb')); c.quit()\"";
  EXPECT_EQ(std::system(python.c_str()), 0) << python;

  // Queue order equals upload order because each client finishes before the next one starts.
  EXPECT_EQ(f.queuedNames(), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "IMG_0004.JPG"}));
  f.engine->StartUploadLoop();
  ASSERT_TRUE(t.cloud.waitForPhotos(4, 60s));
  EXPECT_EQ(deliveredNames(t.cloud, "album-1"),
            (std::multiset<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "IMG_0004.JPG"}));
}

// Each thread keeps one handle, so every camera reuses its control connection for 20 STORs. Even
// cameras use EPSV and odd ones PASV. The upload loop already runs, so delivery overlaps with
// receiving.
TEST(FtpClients, EightCamerasSendingTwentyPhotosEachAtOnceLoseNothing) {
  constexpr int kCameras = 8;
  constexpr int kPhotos = 20;
  CameraToCloud t;
  ASSERT_GT(t.cloudPort, 0);
  test::FtpEngine& f = t.f;
  f.engine->StartUploadLoop();
  const std::string photo = test::realJpeg(64, 48);

  // Atomic because all eight camera threads may increment it.
  std::atomic<int> failures{0};
  std::vector<std::thread> cameras;
  for (int cam = 0; cam < kCameras; ++cam) {
    // cam is captured by value because the loop variable changes. Everything else, f included, is
    // captured by reference, which holds because every thread is joined before t leaves scope.
    cameras.emplace_back([&, cam] {
      CURL* curl = curl_easy_init();
      for (int i = 0; i < kPhotos; ++i) {
        const std::string name = "CAM" + std::to_string(cam) + "_" + std::to_string(i) + ".JPG";
        if (curlUpload(curl, ftpUrl(f, "/DCIM/" + name), photo, cam % 2 == 0) != CURLE_OK) ++failures;
      }
      curl_easy_cleanup(curl);
    });
  }
  for (auto& c : cameras) c.join();
  EXPECT_EQ(failures.load(), 0);

  // 8 × 20 = 160 photos; on timeout the message shows how many arrived.
  ASSERT_TRUE(t.cloud.waitForPhotos(kCameras * kPhotos, 120s)) << t.cloud.photos().size();
  std::multiset<std::string> expected;
  for (int cam = 0; cam < kCameras; ++cam)
    for (int i = 0; i < kPhotos; ++i) expected.insert("CAM" + std::to_string(cam) + "_" + std::to_string(i) + ".JPG");
  EXPECT_EQ(deliveredNames(t.cloud, "album-1"), expected);
  // Delivered jobs leave the queue; nothing waits for a second send.
  for (int i = 0; i < 100 && !f.queue().empty(); ++i) std::this_thread::sleep_for(50ms);
  // After up to 100 polls of 50 ms, about 5 s, the queue must be empty.
  EXPECT_TRUE(f.queue().empty());
}

}  // namespace
}  // namespace zn
