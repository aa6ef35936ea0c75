/*
 * Tests the update download in two layers. The pure URL rules, which origins are trusted and which
 * extension the saved file gets, run as case tables. DownloadAndVerifyUpdate runs against a local
 * download server with a headless engine, so loopback URLs are trusted. The download cases check
 * the saved file's name, content and mode, the order of refusals, how many download requests each
 * refusal caused, and that no file is left in the updates folder after any failure.
 */
#include "update/download.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "core/build_info.h"
#include "core/engine.h"
#include "tests/support/temp_dir.h"
#include "tools/fakecloud/fake_cloud.h"
#include "update/sha256_stream.h"

namespace zn {
namespace {

// A missing folder gives an empty list, so "no files" also holds when the folder was never
// created.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  return names;
}

TEST(UpdateSource, OnlyTheSiteDownloadFolderAndLoopbackWhenHeadlessAreTrusted) {
  const std::string site(kSiteDownloadPrefix);
  ASSERT_EQ(site.rfind("https://", 0), 0u) << "the site's download folder is served over HTTPS";
  std::string plainHttp = site;
  plainHttp.replace(0, 8, "http://");
  std::string upperScheme = site;
  upperScheme.replace(0, 5, "HTTPS");
  struct Case {
    std::string url;
    bool headless, trusted;
  };
  // The rows cover the prefix alone, a wrong scheme or case, and a sibling folder made by changing
  // the final slash. They also cover a foreign host even when headless, loopback with and without
  // headless, and loopback forms whose authority does not end at the port.
  for (const Case& c : std::vector<Case>{
           {site, false, true},  // the prefix alone passes; the download then fails on its own
           {site + "Zentalo-Setup-1.6.0.exe", false, true},
           {plainHttp + "Zentalo-Setup.exe", false, false},
           {upperScheme + "Zentalo-Setup.exe", false, false},
           {site.substr(0, site.size() - 1) + "s/Zentalo-Setup.exe", false, false},
           {"https://evil.example/download/files/Zentalo-Setup.exe", true, false},
           {"http://127.0.0.1:8080/download/files/x.exe", false, false},
           {"http://127.0.0.1:8080/download/files/x.exe", true, true},
           {"http://127.0.0.1:8080", true, true},
           {"http://127.0.0.1:80@evil.example/x.exe", true, false},
           {"http://127.0.0.1:/x.exe", true, false},
           {"https://127.0.0.1:8080/x.exe", true, false},
       }) {
    SCOPED_TRACE(c.url + (c.headless ? " headless" : ""));
    EXPECT_EQ(isTrustedUpdateURL(c.url, c.headless), c.trusted);
  }
}

TEST(UpdateSource, InstallerExtensionFollowsTheLastPathElement) {
  for (const auto& [url, ext] : std::vector<std::pair<std::string, std::string>>{
           {"https://s/download/files/Zentalo-Setup.EXE", ".exe"},
           {"https://s/download/files/Zentalo.dmg", ".dmg"},
           {"https://s/download/files/Zentalo.DMG?v=1.exe", ".dmg"},
           {"https://s/download/files/Zentalo.msi", ".exe"},
           {"https://s/download/files/Zentalo", ".exe"},
           {"https://s/download/files/", ".exe"},
           {"https://s/download/files.dmg/Zentalo", ".exe"},
           {"https://s/download/files/a.dmg\\Zentalo", ".exe"},
           {"https://s/download/files/Zentalo%2Edmg", ".dmg"},
           {"https://s/download/files/Zentalo%zz.dmg", ".exe"},
           {"https://s.dmg", ".exe"},
       }) {
    SCOPED_TRACE(url);
    EXPECT_EQ(installerExtension(url), ext);
  }
}

class UpdateDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(cloud.start(0), 0);
    // Loopback URLs from the local server are trusted here only because the engine is headless;
    // LoopbackIsRefusedUnlessHeadless turns that off.
    auto made = NewEngine(dataDir.path(), cloud.origin(), cloud.origin(), "", 0, true);
    ASSERT_TRUE(made.ok()) << made.error();
    engine = std::move(*made);
  }
  std::string url(const std::string& name) { return cloud.origin() + "/download/files/" + name; }
  std::string updatesDir() const { return dataDir.file("updates"); }

  test::TempDir dataDir, cloudDir;
  fake::FakeCloud cloud{cloudDir.path()};
  std::unique_ptr<Engine> engine;
};

TEST_F(UpdateDownloadTest, AVerifiedInstallerIsKeptOwnerOnlyUnderARandomName) {
  // Several megabytes arrive in many pieces; the digest must cover them all in order.
  std::string bytes(3 << 20, '\0');
  // 3 << 20 is 3 MiB. The pattern mixes i with i >> 9, so bytes hashed out of order would change
  // the digest.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31) ^ (i >> 9));
  cloud.addDownload("Zentalo-Setup.EXE", bytes);
  std::string expected = sha256Hex(bytes);
  // The expected digest is upper-cased and wrapped in whitespace in the call below, to show it is
  // trimmed and lower-cased before comparison.
  for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const UpdateDownload got = engine->DownloadAndVerifyUpdate(url("Zentalo-Setup.EXE"), " \t" + expected + "\n");
  ASSERT_TRUE(got.status.ok()) << got.status.error();
  EXPECT_EQ(got.sha256, sha256Hex(bytes));
  // The file lands in dataDir/updates under the fixed prefix plus 8 hex characters from 4 random
  // bytes, with ".EXE" lower-cased to ".exe".
  EXPECT_EQ(std::filesystem::path(got.path).parent_path(), std::filesystem::path(updatesDir()));
  EXPECT_TRUE(std::regex_match(std::filesystem::path(got.path).filename().string(),
                               std::regex("Zentalo-Update-[0-9a-f]{8}\\.exe")))
      << got.path;
  EXPECT_TRUE(test::readFile(got.path) == bytes);
  struct stat file {}, folder {};
  ASSERT_EQ(::stat(got.path.c_str(), &file), 0);
  ASSERT_EQ(::stat(updatesDir().c_str(), &folder), 0);
  // The test expects mode 0700 on both the file and its folder.
  EXPECT_EQ(file.st_mode & 0777, 0700u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  const UpdateDownload second = engine->DownloadAndVerifyUpdate(url("Zentalo-Setup.EXE"), expected);
  ASSERT_TRUE(second.status.ok());
  // A second download of the same file gets a new random name instead of replacing the first.
  EXPECT_NE(second.path, got.path);
}

TEST_F(UpdateDownloadTest, RefusalsComeInOrderAndLeaveNoFileBehind) {
  const std::string bytes = "#!/bin/sh\necho installer\n";
  cloud.addDownload("setup.exe", bytes);
  const std::string good = sha256Hex(bytes);
  const std::string wrong(64, 'a');
  struct Case {
    std::string name;
    std::string url;
    std::string digest;
    std::string error;  // the whole text, or its start when it ends in "*"
    bool requested;     // whether the download was asked for at all
  };
  // The rows follow the order of the checks: trust before the digest's form, form before any
  // request, then HTTP status, then comparison. Sixty-four 'z's pass the length check and fail
  // only at comparison after a download.
  for (const Case& c : std::vector<Case>{
           {"untrusted before the digest", "https://evil.example/download/files/setup.exe", "0123456789",
            "blocked untrusted update URL origin", false},
           {"63 characters", url("setup.exe"), good.substr(1), "invalid expected SHA-256 digest", false},
           {"65 characters", url("setup.exe"), good + "0", "invalid expected SHA-256 digest", false},
           {"missing", url("nothing-here.exe"), good, "download HTTP 404", true},
           {"mismatch", url("setup.exe"), wrong,
            "SHA-256 verification failed (expected aaaaaaaaaaaa, got " + good.substr(0, 12) + ")", true},
           {"not hexadecimal", url("setup.exe"), std::string(64, 'z'),
            "SHA-256 verification failed (expected zzzzzzzzzzzz, got " + good.substr(0, 12) + ")", true},
       }) {
    SCOPED_TRACE(c.name);
    // The request count shows whether a refusal came before the network; the origin and
    // digest-length checks cost no request.
    const size_t before = cloud.requestsFor("download").size();
    const UpdateDownload got = engine->DownloadAndVerifyUpdate(c.url, c.digest);
    ASSERT_FALSE(got.status.ok());
    EXPECT_EQ(got.status.error(), c.error);
    EXPECT_EQ(got.path, "");
    EXPECT_EQ(cloud.requestsFor("download").size() - before, c.requested ? 1u : 0u);
    EXPECT_TRUE(filesIn(updatesDir()).empty());
  }
  // After a mismatch the computed digest comes back beside the failure.
  EXPECT_EQ(engine->DownloadAndVerifyUpdate(url("setup.exe"), wrong).sha256, good);
}

TEST_F(UpdateDownloadTest, LoopbackIsRefusedUnlessHeadless) {
  cloud.addDownload("setup.exe", "bytes");
  engine->headless = false;
  EXPECT_EQ(engine->DownloadAndVerifyUpdate(url("setup.exe"), sha256Hex("bytes")).status.error(),
            "blocked untrusted update URL origin");
  EXPECT_TRUE(cloud.requestsFor("download").empty());
}

TEST_F(UpdateDownloadTest, ABrokenTransferOrAFileThatCannotBeCreatedFails) {
  // A server that promises more than it sends, then hangs up.
  httplib::Server server;
  server.Get("/download/files/cut.exe", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1 << 20, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      // The provider declares 1 MiB but stops after 256 KiB in 64 KiB pieces, and returning false
      // ends the response, so the client sees a cut transfer.
      if (offset >= (256 << 10)) return false;
      const std::string chunk(64 << 10, 'x');
      sink.write(chunk.data(), chunk.size());
      return true;
    });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The failure must come from the transfer rather than the digest comparison, which the message
  // check below confirms.
  const UpdateDownload cut =
      engine->DownloadAndVerifyUpdate("http://127.0.0.1:" + std::to_string(port) + "/download/files/cut.exe",
                                      std::string(64, '0'));
  server.stop();
  serving.join();
  EXPECT_FALSE(cut.status.ok());
  EXPECT_EQ(cut.status.error().find("SHA-256"), std::string::npos) << cut.status.error();
  EXPECT_TRUE(filesIn(updatesDir()).empty()) << "the partial file is deleted";

  cloud.addDownload("setup.exe", "bytes");
  std::filesystem::remove_all(updatesDir());
  // A plain file where the updates folder belongs makes both folder creation and the open fail;
  // the error names the open and the full path.
  test::writeFile(updatesDir(), "a file where the folder belongs");
  const UpdateDownload blocked = engine->DownloadAndVerifyUpdate(url("setup.exe"), sha256Hex("bytes"));
  EXPECT_EQ(blocked.status.error().rfind("open " + updatesDir() + "/Zentalo-Update-", 0), 0u)
      << blocked.status.error();
}

}  // namespace
}  // namespace zn
