#include "pipeline/image_resample.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "pipeline/image_codecs.h"
#include "pipeline/image_test_support.h"

namespace zn {
namespace {

using test::Rgba;

// The rotation table, one pixel at a time, as written down.
RgbaImage directOrientation(const RgbaImage& s, int orientation) {
  if (orientation != 3 && orientation != 6 && orientation != 8) return s;
  const int W = s.width, H = s.height;
  RgbaImage d = orientation == 3 ? RgbaImage::blank(W, H) : RgbaImage::blank(H, W);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      int dx = y, dy = W - 1 - x;                          // 8
      if (orientation == 3) dx = W - 1 - x, dy = H - 1 - y;
      if (orientation == 6) dx = H - 1 - y, dy = x;
      std::copy_n(s.row(y) + 4 * x, 4, d.row(dy) + 4 * dx);
    }
  }
  return d;
}

// The bilinear formula, one target pixel and one channel at a time, as written down.
RgbaImage directBilinear(const RgbaImage& src, int w, int h) {
  RgbaImage dst = RgbaImage::blank(w, h);
  const int sw = src.width, sh = src.height;
  if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0) return dst;
  const double xs = static_cast<double>(sw) / w, ys = static_cast<double>(sh) / h;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double sy = (y + 0.5) * ys - 0.5;
      if (sy < 0) sy = 0;
      const int y0 = static_cast<int>(sy);
      const int y1 = y0 + 1 >= sh ? sh - 1 : y0 + 1;
      const double fy = sy - y0;
      double sx = (x + 0.5) * xs - 0.5;
      if (sx < 0) sx = 0;
      const int x0 = static_cast<int>(sx);
      const int x1 = x0 + 1 >= sw ? sw - 1 : x0 + 1;
      const double fx = sx - x0;
      for (int c = 0; c < 4; ++c) {
        const uint32_t c00 = src.row(y0)[4 * x0 + c] * 257u, c10 = src.row(y0)[4 * x1 + c] * 257u;
        const uint32_t c01 = src.row(y1)[4 * x0 + c] * 257u, c11 = src.row(y1)[4 * x1 + c] * 257u;
        const double v = c00 * (1 - fx) * (1 - fy) + c10 * fx * (1 - fy) + c01 * (1 - fx) * fy + c11 * fx * fy;
        dst.row(y)[4 * x + c] = static_cast<uint8_t>(v / 257);
      }
    }
  }
  return dst;
}

// Premultiplied noise with some fully transparent pixels, so that every channel and the
// transparent shortcut are exercised.
RgbaImage noise(int w, int h, std::mt19937& random) {
  return test::paint(w, h, [&](int, int) {
    const uint8_t a = random() % 5 == 0 ? 0 : static_cast<uint8_t>(random());
    auto channel = [&] { return static_cast<uint8_t>(a == 0 ? 0 : random() % (a + 1u)); };
    return Rgba{channel(), channel(), channel(), a};
  });
}

void expectSamePixels(const RgbaImage& got, const RgbaImage& want, const std::string& what) {
  ASSERT_EQ(got.width, want.width) << what;
  ASSERT_EQ(got.height, want.height) << what;
  for (int y = 0; y < want.height; ++y) {
    for (int x = 0; x < want.width * 4; ++x) {
      ASSERT_EQ(got.row(y)[x], want.row(y)[x]) << what << " at byte " << x << " of row " << y;
    }
  }
}

struct Scaling {
  int sw, sh;  // source, as stored
  int tw, th;  // target, upright
};

// Downscales by integer and non-integer ratios, upscales, one-pixel edges, and a size kept.
const Scaling kScalings[] = {
    {7, 5, 3, 2},  {13, 9, 5, 7},  {4, 3, 9, 11}, {1, 1, 3, 2},   {17, 1, 5, 1},
    {1, 13, 1, 4}, {31, 23, 8, 6}, {6, 4, 6, 4},  {40, 30, 7, 23}, {5, 8, 12, 3},
};

// The streaming resampler reads the unturned source and writes the upright target; it must
// give exactly what turning first and then scaling gives. Products and sums follow the same
// order in both, so no channel may differ at all. The order matters: with the weights multiplied
// together first, c x ((1 - fx)(1 - fy)), about 0.9% of the channels of a flat area come out 1
// lower or higher after truncation (measured on 2K scalings of flat 8-bit images); on noise it
// made no difference in 12 million channels.
TEST(ImageResample, TurnedStreamingMatchesTurningThenScaling) {
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  for (const Scaling& s : kScalings) {
    const RgbaImage src = noise(s.sw, s.sh, random);
    for (int orientation = 1; orientation <= 8; ++orientation) {
      const std::string what = "seed " + std::to_string(seed) + ", " + std::to_string(s.sw) + "x" +
                               std::to_string(s.sh) + " orientation " + std::to_string(orientation);
      OrientedResampler resampler;
      resampler.plan(s.sw, s.sh, orientation, s.tw, s.th);
      RgbaImage got = RgbaImage::blank(s.tw, s.th);
      ImageRows rows(src);
      ASSERT_TRUE(resampler.drawInto(rows, got).ok());
      expectSamePixels(got, directBilinear(directOrientation(src, orientation), s.tw, s.th), what);
    }
    expectSamePixels(resizeBilinear(src, s.tw, s.th), directBilinear(src, s.tw, s.th), "resizeBilinear");
  }
}

TEST(ImageResample, ResizeToNothingIsBlank) {
  const RgbaImage src = test::paint(3, 3, [](int, int) { return Rgba{1, 2, 3, 4}; });
  EXPECT_EQ(resizeBilinear(src, 0, 5).pixels.size(), 0u);
  EXPECT_EQ(resizeBilinear(RgbaImage{}, 2, 2).pixels, std::vector<uint8_t>(16, 0));
}

TEST(ImageResample, OrientationTurnsOnlyForThreeSixAndEight) {
  // 3 x 2 with every pixel distinct; the table says where pixel (x, y) lands.
  const RgbaImage src = test::paint(3, 2, [](int x, int y) { return Rgba{uint8_t(x), uint8_t(y), 7, 255}; });
  struct Case {
    int orientation, width, height;
    std::function<std::pair<int, int>(int x, int y)> to;
  };
  const Case cases[] = {
      {3, 3, 2, [](int x, int y) { return std::pair{2 - x, 1 - y}; }},
      {6, 2, 3, [](int x, int y) { return std::pair{1 - y, x}; }},
      {8, 2, 3, [](int x, int y) { return std::pair{y, 2 - x}; }},
      {1, 3, 2, [](int x, int y) { return std::pair{x, y}; }},
      {2, 3, 2, [](int x, int y) { return std::pair{x, y}; }},
      {4, 3, 2, [](int x, int y) { return std::pair{x, y}; }},
      {5, 3, 2, [](int x, int y) { return std::pair{x, y}; }},
      {7, 3, 2, [](int x, int y) { return std::pair{x, y}; }},
      {0, 3, 2, [](int x, int y) { return std::pair{x, y}; }},
      {9, 3, 2, [](int x, int y) { return std::pair{x, y}; }},
  };
  for (const Case& c : cases) {
    const RgbaImage out = applyExifOrientation(src, c.orientation);
    ASSERT_EQ(out.width, c.width) << c.orientation;
    ASSERT_EQ(out.height, c.height) << c.orientation;
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        auto [dx, dy] = c.to(x, y);
        EXPECT_EQ(test::pixelAt(out, dx, dy), test::pixelAt(src, x, y)) << c.orientation << " " << x << "," << y;
      }
    }
  }
}

// A JPEG is never held whole: rows come from the decoder two at a time. Scaled or only turned,
// the result must be what decoding the whole image, turning it and scaling it gives, for
// baseline, progressive and greyscale files alike.
TEST(ImageResample, JpegRowsMatchTheWholeDecodedImage) {
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::vector<uint8_t> ring;
  struct Case {
    Scaling s;
    int subsamp, flags;
  };
  for (const auto& [s, subsamp, flags] : {Case{{61, 45, 17, 29}, TJSAMP_420, 0}, Case{{37, 50, 80, 90}, TJSAMP_444, 0},
                                           Case{{33, 17, 33, 17}, TJSAMP_420, 0},
                                           Case{{45, 61, 20, 13}, TJSAMP_420, TJFLAG_PROGRESSIVE},
                                           Case{{45, 61, 20, 13}, TJSAMP_GRAY, 0}}) {
    const RgbaImage photo = test::paint(s.sw, s.sh, [&](int x, int y) {
      return Rgba{uint8_t(x * 4), uint8_t(y * 5), static_cast<uint8_t>(random()), 255};
    });
    const std::string jpeg = test::encodeTestJpeg(photo, 95, subsamp, flags);
    const RgbaImage whole = test::decodeTestJpeg(jpeg);
    for (int orientation = 1; orientation <= 8; ++orientation) {
      const std::string what = "seed " + std::to_string(seed) + ", " + std::to_string(s.sw) + "x" +
                               std::to_string(s.sh) + " orientation " + std::to_string(orientation);
      const bool quarter = orientation == 6 || orientation == 8;
      const int tw = quarter ? s.th : s.tw, th = quarter ? s.tw : s.th;
      RgbaImage got = RgbaImage::blank(tw, th);
      JpegRowDecoder decoder(ring);
      ASSERT_TRUE(decoder.open(jpeg).ok()) << what;
      if (tw == (quarter ? s.sh : s.sw) && th == (quarter ? s.sw : s.sh)) {
        ASSERT_TRUE(copyOriented(decoder, s.sw, s.sh, orientation, got).ok()) << what;
        expectSamePixels(got, directOrientation(whole, orientation), what);
      } else {
        OrientedResampler resampler;
        resampler.plan(s.sw, s.sh, orientation, tw, th);
        ASSERT_TRUE(resampler.drawInto(decoder, got).ok()) << what;
        expectSamePixels(got, directBilinear(directOrientation(whole, orientation), tw, th), what);
      }
      EXPECT_TRUE(decoder.finish().ok()) << what;
    }
  }
}

}  // namespace
}  // namespace zn
