// The photographer's promise under the worst treatment: the engine is killed with
// SIGKILL again and again while two camera clients send photos and the cloud answers
// slowly. Every photo a client was told 226 for must reach the album, and the data
// directory must be whole after every kill.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "core/engine.h"
#include "pipeline/queue_file.h"
#include "sources/ftp_test_util.h"
#include "tests/support/engine_process.h"
#include "tests/support/temp_dir.h"
#include "tools/fakecloud/fake_cloud.h"
#include "update/sha256_stream.h"

namespace zn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPhotosPerClient = 100;
constexpr int kKills = 20;

unsigned chosenSeed() {
  if (const char* fixed = std::getenv("ZN_KILL_SEED")) return static_cast<unsigned>(std::strtoul(fixed, nullptr, 10));
  return std::random_device{}();
}

// The engine binary on one data directory, started again after every kill. The
// current camera port is published in a file the clients read before each attempt.
class EngineUnderFire {
 public:
  EngineUnderFire(std::string dataDir, std::string cloudOrigin, std::string portFile)
      : dataDir_(std::move(dataDir)), cloudOrigin_(std::move(cloudOrigin)), portFile_(std::move(portFile)) {}

  bool start() {
    engine_ = std::make_unique<test::ChildProcess>(
        test::enginePath(), std::vector<std::string>{"-data-dir", dataDir_, "-headless", "-gallery-origin", cloudOrigin_,
                                                     "-qr-origin", cloudOrigin_, "-ftp-port", std::to_string(ftpPort)});
    const test::ReadyLine ready = test::parseReadyLine(engine_->readStdoutLine());
    if (ready.ftpPort <= 0) return false;
    ftpPort = ready.ftpPort;
    test::writeFile(portFile_, std::to_string(ftpPort));
    return true;
  }
  void kill() {
    engine_->kill(SIGKILL);  // and reaped
    test::writeFile(portFile_, "0");
  }

  int ftpPort = 0;  // the first start takes any free port, later ones ask for the same

 private:
  std::string dataDir_, cloudOrigin_, portFile_;
  std::unique_ptr<test::ChildProcess> engine_;
};

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What a kill may never leave behind: an empty or partial store, or JSON that does not
// parse. Scratch files of a write in flight are allowed only until the next start.
void expectWholeDataDirectory(const std::string& dataDir, bool scratchAllowed) {
  for (const auto& entry : fs::recursive_directory_iterator(dataDir)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    const std::string ext = entry.path().extension().string();
    const bool scratch = ext == ".tmp" || ext == ".part";
    EXPECT_TRUE(scratchAllowed || !scratch) << "left over: " << path;
    if (scratch) continue;
    EXPECT_GT(entry.file_size(), 0u) << path;
    if (ext == ".json") {
      EXPECT_FALSE(nlohmann::json::parse(test::readFile(path), nullptr, false).is_discarded()) << path;
    }
  }
}

TEST(KillRestart, EveryAcknowledgedPhotoReachesTheAlbumAcrossTwentyKills) {
  const unsigned seed = chosenSeed();
  std::cout << "kill test seed " << seed << " (replay with ZN_KILL_SEED=" << seed << ")" << std::endl;
  SCOPED_TRACE("ZN_KILL_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);

  test::TempDir cloudDir;
  fake::FakeCloud cloud(cloudDir.path());
  ASSERT_GT(cloud.start(), 0);
  cloud.delayNext("photosync-upload", 150ms, 1'000'000);

  test::TempDir dataDir;
  std::string password;
  {
    auto e = NewEngine(dataDir.path(), cloud.origin(), cloud.origin(), "", 0, true);
    ASSERT_TRUE(e.ok());
    std::lock_guard<std::mutex> lock((*e)->mu);
    (*e)->cfg.WatchAlbumID = "under-fire";
    (*e)->cfg.WatchResize2K = false;  // photos reach the album byte for byte
    (*e)->saveConfigLocked();
    password = (*e)->cfg.FtpPass;
  }

  test::TempDir photoDir;
  std::map<std::string, std::string> hashOf;  // name -> content hash
  std::vector<std::string> curlPhotos, ftplibPhotos;
  for (int i = 0; i < 2 * kPhotosPerClient; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s_%03d.JPG", i < kPhotosPerClient ? "CURL" : "PY", i);
    const std::string bytes = test::realJpeg(400, 300, static_cast<unsigned>(i) + seed);
    test::writeFile(photoDir.file(name), bytes);
    hashOf[name] = sha256Hex(bytes);
    (i < kPhotosPerClient ? curlPhotos : ftplibPhotos).push_back(photoDir.file(name));
  }

  const std::string portFile = photoDir.file("port");
  EngineUnderFire engine(dataDir.path(), cloud.origin(), portFile);
  ASSERT_TRUE(engine.start());

  std::mutex ackMu;
  std::vector<std::string> acknowledged;
  std::thread curlClient([&] {
    for (const std::string& path : curlPhotos) {
      for (;;) {
        const std::string port = test::readFile(portFile);
        const std::string cmd = "curl -sS --max-time 20 -T '" + path + "' 'ftp://camera:" + password +
                                "@127.0.0.1:" + port + "/" + fs::path(path).filename().string() + "' 2>/dev/null";
        if (port != "0" && std::system(cmd.c_str()) == 0) break;
        std::this_thread::sleep_for(50ms);
      }
      std::lock_guard<std::mutex> lock(ackMu);
      acknowledged.push_back(fs::path(path).filename().string());
      std::this_thread::sleep_for(40ms);
    }
  });
  const std::string ftplibLog = photoDir.file("ftplib.log");
  std::vector<std::string> senderArgs{std::string(ZN_SOURCE_DIR) + "/tests/support/ftplib_sender.py", portFile,
                                      password, ftplibLog};
  senderArgs.insert(senderArgs.end(), ftplibPhotos.begin(), ftplibPhotos.end());
  test::ChildProcess ftplibClient("python3", senderArgs);

  std::uniform_int_distribution<int> uptimeMs(150, 600);
  for (int k = 0; k < kKills; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(uptimeMs(random)));
    engine.kill();
    expectWholeDataDirectory(dataDir.path(), true);
    ASSERT_TRUE(engine.start()) << "restart " << k;
  }
  curlClient.join();
  ASSERT_EQ(ftplibClient.wait(300s), 0) << ftplibClient.stderrText();
  for (const std::string& name : readLines(ftplibLog)) acknowledged.push_back(name);
  ASSERT_EQ(acknowledged.size(), static_cast<size_t>(2 * kPhotosPerClient));

  // The engine drains its queue; then every acknowledged photo is in the album.
  const std::string queuePath = dataDir.path() + "/offline_queue.json";
  std::map<std::string, std::string> storedHash;  // stored path -> content hash
  std::multiset<std::string> albumHashes;
  auto albumHolds = [&] {
    for (const auto& p : cloud.photos()) {
      if (!storedHash.count(p.path)) {
        storedHash[p.path] = sha256Hex(test::readFile(p.path));
        albumHashes.insert(storedHash[p.path]);
      }
    }
    for (const std::string& name : acknowledged) {
      if (!albumHashes.count(hashOf[name])) return false;
    }
    auto jobs = decodeQueueJson(test::readFile(queuePath));
    return jobs && jobs->empty();
  };
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  while (!albumHolds() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(albumHolds()) << albumHashes.size() << " photos in the album";
  engine.kill();

  std::set<std::string> ours;
  for (const auto& [name, hash] : hashOf) ours.insert(hash);
  for (const std::string& hash : albumHashes) EXPECT_TRUE(ours.count(hash)) << "a photo nobody sent: " << hash;
  const size_t duplicates = albumHashes.size() - std::set<std::string>(albumHashes.begin(), albumHashes.end()).size();
  std::cout << "kill test: " << albumHashes.size() << " uploads, " << duplicates << " duplicates after " << kKills
            << " kills\n";
  // A duplicate needs a photo in flight at a kill: an upload the cloud kept before the
  // engine could strike its job (three workers), or a 226 the camera never heard (two clients).
  EXPECT_LE(duplicates, static_cast<size_t>(kKills * 5));

  auto reopened = NewEngine(dataDir.path(), cloud.origin(), cloud.origin(), "", 0, true);
  ASSERT_TRUE(reopened.ok());
  expectWholeDataDirectory(dataDir.path(), false);
  for (const auto& entry : fs::directory_iterator(dataDir.path() + "/staging"))
    ADD_FAILURE() << "staged file without a job: " << entry.path();
  EXPECT_EQ((*reopened)->cfg.FtpPass, password) << "the settings survived every kill";
  EXPECT_EQ((*reopened)->cfg.WatchAlbumID, "under-fire");
}

}  // namespace
}  // namespace zn
