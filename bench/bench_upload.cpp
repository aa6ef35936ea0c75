// Upload throughput with processing off: 100 photos of 8 MB enqueued in an engine and
// uploaded by its workers to the stand-in over loopback, beside the floor measured in
// the same run: the same 100 PUTs sent by three threads through the same HTTP client.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cloud/http_client.h"
#include "core/engine.h"
#include "tests/support/temp_dir.h"
#include "tools/fakecloud/fake_cloud.h"

namespace zn::bench {
namespace {

constexpr int kPhotos = 100;
constexpr size_t kPhotoBytes = 8'000'000;
constexpr int kSenders = 3;

using Clock = std::chrono::steady_clock;

std::string photoBytes(int i) {
  std::string bytes(kPhotoBytes, static_cast<char>(i));
  bytes[0] = '\xFF';
  bytes[1] = '\xD8';
  return bytes;
}

double engineSeconds(const std::vector<std::string>& photos) {
  test::TempDir cloudDir, dataDir;
  fake::FakeCloud cloud(cloudDir.path());
  cloud.start();
  auto created = NewEngine(dataDir.path(), cloud.origin(), cloud.origin(), "", 0, true);
  if (!created.ok()) return -1;
  Engine& e = **created;
  e.StartUploadLoop();
  const auto start = Clock::now();
  for (int i = 0; i < kPhotos; ++i) {
    // Processing off: no 2K resize and no frame, so the staged bytes go up as they are.
    (void)e.EnqueueBytes("gallery", "bench", "IMG_" + std::to_string(i) + ".JPG", false, false, photos[i]);
  }
  cloud.waitForPhotos(kPhotos, std::chrono::minutes(10));
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double floorSeconds(const std::vector<std::string>& photos) {
  test::TempDir cloudDir;
  fake::FakeCloud cloud(cloudDir.path());
  cloud.start();
  HttpClient client;
  std::atomic<int> next{0};
  const auto start = Clock::now();
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&] {
      for (int i = next++; i < kPhotos; i = next++) {
        const std::string url = cloud.origin() + "/api/live-stream?action=photosync-upload&albumId=floor&filename=" +
                                std::to_string(i) + ".jpg";
        (void)client.send({"PUT", url, {{"Content-Type", "image/jpeg"}}, photos[i]});
      }
    });
  }
  for (auto& t : senders) t.join();
  cloud.waitForPhotos(kPhotos, std::chrono::minutes(10));
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void print(const char* name, double seconds) {
  const double mb = kPhotos * static_cast<double>(kPhotoBytes) / 1e6;
  std::printf("%-36s %7.2f s  %7.1f photos/s  %7.1f MB/s\n", name, seconds, kPhotos / seconds, mb / seconds);
}

}  // namespace
}  // namespace zn::bench

int main() {
  using namespace zn::bench;
  std::vector<std::string> photos;
  for (int i = 0; i < kPhotos; ++i) photos.push_back(photoBytes(i));
  const double floor = floorSeconds(photos);
  const double engine = engineSeconds(photos);
  std::printf("%d photos of %zu bytes over loopback\n", kPhotos, kPhotoBytes);
  print("engine: enqueue, stage, upload", engine);
  print("floor: the same PUTs, 3 threads", floor);
  std::printf("ratio %.2f\n", engine / floor);
  return 0;
}
