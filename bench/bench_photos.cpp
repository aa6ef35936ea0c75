/*
 * Builds the synthetic photos used by the benchmarks. makeCameraPhoto adds per-axis sine shading
 * tables and seeded noise into an RGBA image, encodes it as a JPEG and can add an EXIF orientation
 * segment. makeFramePng paints a bordered overlay and encodes it as PNG.
 */
#include "bench/bench_photos.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "pipeline/image_test_support.h"

namespace zn::bench {
namespace {

// Low-frequency shading along one axis, one table per channel.
std::vector<int> shading(int n, double period, double phase) {
  std::vector<int> v(n);
  // Values stay within -60..60. For example, i = 0, period 700 and phase 0.3 give 60 * sin(0.3) ≈
  // 17.7, which truncates to 17.
  for (int i = 0; i < n; ++i) v[i] = static_cast<int>(60 * std::sin(i / period + phase));
  return v;
}

uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

std::string makeCameraPhoto(int width, int height, int orientation) {
  RgbaImage image = RgbaImage::blank(width, height);
  const auto rx = shading(width, 700, 0.3), gx = shading(width, 1100, 1.9), bx = shading(width, 450, 4.0);
  const auto ry = shading(height, 900, 2.2), gy = shading(height, 600, 0.7), by = shading(height, 1300, 5.1);
  // A fixed seed makes every run produce the same pixels, so each run's JPEG size matches.
  std::minstd_rand random(42);
  for (int y = 0; y < height; ++y) {
    uint8_t* p = image.row(y);
    for (int x = 0; x < width; ++x, p += 4) {
      // The grain is -9..9 and is shared by all three channels; green also gets its own -2..2.
      const int grain = static_cast<int>(random() % 19) - 9;
      // The sum can reach 128 + 60 + 60 + 9 = 257 or fall below 0, so clampByte holds it to
      // 0..255.
      p[0] = clampByte(128 + rx[x] + ry[y] + grain);
      p[1] = clampByte(120 + gx[x] + gy[y] + grain + static_cast<int>(random() % 5) - 2);
      p[2] = clampByte(110 + bx[x] + by[y] + grain);
      p[3] = 255;
    }
  }
  std::string jpeg = test::encodeTestJpeg(image, 95, TJSAMP_420);
  // An orientation of 0 adds no EXIF segment.
  return orientation ? test::withSegment(std::move(jpeg), test::exifSegment(orientation, true)) : jpeg;
}

std::string makeFramePng(int width, int height) {
  // For a width of 1000 the border is 50 pixels on every side.
  const int border = width / 20;
  return test::encodeTestPng(test::paint(width, height, [&](int x, int y) -> test::Rgba {
    if (x < border || y < border || x >= width - border || y >= height - border) return {240, 235, 220, 255};
    // For a height of 1000 the band covers rows 800..899, dark and with alpha 150.
    if (y >= height * 4 / 5 && y < height * 9 / 10) return {20, 20, 20, 150};
    return {0, 0, 0, 0};
  }));
}

}  // namespace zn::bench
