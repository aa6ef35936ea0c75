// Processing a 24-megapixel camera photo for upload, beside the codec floor measured in the same
// run: decoding the photo and encoding an image of the upload's size, with TurboJPEG.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "bench/bench_photos.h"
#include "pipeline/image_processing.h"
#include "pipeline/image_test_support.h"
#include "tests/support/temp_dir.h"

namespace zn::bench {
namespace {

struct Fixture {
  test::TempDir dir;
  std::string photo = makeCameraPhoto(6000, 4000, 6);
  std::string framePath = dir.file("frame.png");
  RgbaImage upload;  // the processed photo, decoded: what the floor encodes

  Fixture() {
    test::writeFile(framePath, makeFramePng(1000, 1000));
    upload = test::decodeTestJpeg(processImageBytes(photo, true, "").bytes);
  }
};

// `reused`: one processor for all photos, as each upload thread keeps one; otherwise
// processImageBytes, which starts from nothing every time.
void processPhoto(benchmark::State& state, const Fixture& f, bool framed, bool reused) {
  ImageProcessor processor;
  const std::string frame = framed ? f.framePath : "";
  for (auto _ : state) {
    state.PauseTiming();
    std::string staged = f.photo;  // the upload worker moves in bytes it read from disk
    state.ResumeTiming();
    ProcessedImage out = reused ? processor.process(std::move(staged), true, frame)
                                : processImageBytes(std::move(staged), true, frame);
    benchmark::DoNotOptimize(out.bytes.data());
  }
  state.counters["photo_MB"] = f.photo.size() / 1e6;
}

void codecFloor(benchmark::State& state, const Fixture& f) {
  test::TjHandle decoder(tjInitDecompress()), encoder(tjInitCompress());
  std::vector<unsigned char> decoded(6000u * 4000u * 3u);
  const auto* jpeg = reinterpret_cast<const unsigned char*>(f.photo.data());
  for (auto _ : state) {
    tjDecompress2(decoder.get(), jpeg, f.photo.size(), decoded.data(), 6000, 0, 4000, TJPF_RGB, 0);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(encoder.get(), f.upload.pixels.data(), f.upload.width, static_cast<int>(f.upload.stride),
                f.upload.height, TJPF_RGBA, &out, &size, TJSAMP_420, 88, 0);
    tjFree(out);
    benchmark::DoNotOptimize(decoded.data());
  }
}

void registerAll(const Fixture& f) {
  auto configure = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->MinTime(3); };
  configure(benchmark::RegisterBenchmark("BM_CodecFloor", [&f](benchmark::State& s) { codecFloor(s, f); }));
  for (bool reused : {false, true}) {
    for (bool framed : {false, true}) {
      const std::string name = std::string(reused ? "BM_ReusedProcessor" : "BM_ProcessImageBytes") +
                               (framed ? "_2K_Frame" : "_2K");
      configure(benchmark::RegisterBenchmark(
          name.c_str(), [&f, framed, reused](benchmark::State& s) { processPhoto(s, f, framed, reused); }));
    }
  }
}

// Keeps each benchmark's time so that the ratios to the floor can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      times_[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // CPU time beside wall time: on a machine shared with other work the wall clock also counts
  // waiting for a core.
  void printRatios() const {
    auto floor = times_.find("BM_CodecFloor");
    if (floor == times_.end()) return;
    for (const auto& [name, t] : times_) {
      if (name == floor->first) continue;
      std::printf("%-30s / BM_CodecFloor: wall %.2f, CPU %.2f\n", name.c_str(), t.first / floor->second.first,
                  t.second / floor->second.second);
    }
  }

 private:
  std::map<std::string, std::pair<double, double>> times_;  // wall, CPU
};

}  // namespace
}  // namespace zn::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const zn::bench::Fixture fixture;  // generating the photo costs more than processing it
  zn::bench::registerAll(fixture);
  zn::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
