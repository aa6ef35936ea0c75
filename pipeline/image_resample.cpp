#include "pipeline/image_resample.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zn {
namespace {

constexpr int kBytesPerPixel = 4;

Error sourceFailed() { return Error{"the image data ended or is damaged"}; }

// Where target index t of n samples a source axis of `length`, read through the (possibly
// reversed) upright axis. `scale` bytes per index turns source indices into byte offsets.
OrientedResampler::Sample axisSample(int t, int n, int length, bool reverse, int scale) {
  const double ratio = static_cast<double>(length) / n;
  double s = (t + 0.5) * ratio - 0.5;
  if (s < 0) s = 0;
  const int i0 = static_cast<int>(s);
  const int i1 = i0 + 1 >= length ? length - 1 : i0 + 1;
  const double f = s - i0;
  auto place = [&](int i) { return (reverse ? length - 1 - i : i) * scale; };
  return {place(i0), place(i1), 1 - f, f};
}

void fillAxis(std::vector<OrientedResampler::Sample>& axis,
              int n, int length, bool reverse, int scale) {
  axis.resize(n);
  for (int t = 0; t < n; ++t) axis[t] = axisSample(t, n, length, reverse, scale);
}

// The four neighbours of a target pixel, from rows a (the line's i0) and b (its i1). In a
// transposed plan the line runs along the target's y axis, so c10 comes from b and c01 from a.
template <bool Transposed>
struct Neighbours {
  const uint8_t *p00, *p10, *p01, *p11;
  Neighbours(const uint8_t* a, const uint8_t* b, const OrientedResampler::Sample& pos)
      : p00(a + pos.i0),
        p10(Transposed ? b + pos.i0 : a + pos.i1),
        p01(Transposed ? a + pos.i1 : b + pos.i0),
        p11(b + pos.i1) {}
};

uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One target pixel: each channel's four neighbours as 16-bit values, weighted and summed in the
// fixed order c00, c10, c01, c11, each product taken left to right, then truncated.
#if defined(__GNUC__)
// The four channels go through as one vector of doubles: lane-wise IEEE operations in the same
// order as the scalar formula, so the results are identical, just four at a time.
using Lanes = double __attribute__((vector_size(32)));
using Int4 = int32_t __attribute__((vector_size(16)));
using Byte16 = uint8_t __attribute__((vector_size(16)));

// One pixel's four bytes, widened to 16-bit values in doubles. Written through a reference:
// returning a 32-byte vector would tie the baseline build's ABI to AVX. The byte shuffles spell
// out the zero extension, which the compiler otherwise does one lane at a time.
inline __attribute__((always_inline)) void sixteenBit(const uint8_t* p, Lanes& v) {
  Byte16 bytes{};
  std::memcpy(&bytes, p, 4);
#ifdef __clang__  // the fuzzing build
  const Byte16 spread =
      __builtin_shufflevector(bytes, Byte16{}, 0, 16, 16, 16, 1, 16, 16, 16, 2, 16, 16, 16, 3, 16, 16, 16);
#else
  const Byte16 spread = __builtin_shuffle(
      bytes, Byte16{}, Byte16{0, 16, 16, 16, 1, 16, 16, 16, 2, 16, 16, 16, 3, 16, 16, 16});
#endif
  v = __builtin_convertvector(reinterpret_cast<const Int4&>(spread), Lanes) * 257.0;
}

inline __attribute__((always_inline)) void storeBytes(const Lanes& v, uint8_t* out) {
  const Int4 q = __builtin_convertvector(v, Int4);
  const Byte16 wide = reinterpret_cast<const Byte16&>(q);
#ifdef __clang__
  const Byte16 packed = __builtin_shufflevector(wide, wide, 0, 4, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
#else
  const Byte16 packed = __builtin_shuffle(wide, Byte16{0, 4, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
#endif
  std::memcpy(out, &packed, 4);
}

inline __attribute__((always_inline)) void blendPixel(const uint8_t* p00, const uint8_t* p10,
                                                      const uint8_t* p01, const uint8_t* p11,
                                                      double wx0, double wx1, double wy0,
                                                      double wy1, uint8_t* out) {
  Lanes c00, c10, c01, c11;
  sixteenBit(p00, c00), sixteenBit(p10, c10), sixteenBit(p01, c01), sixteenBit(p11, c11);
  const Lanes v = c00 * wx0 * wy0 + c10 * wx1 * wy0 + c01 * wx0 * wy1 + c11 * wx1 * wy1;
  storeBytes(v / 257.0, out);
}
#else
inline void blendPixel(const uint8_t* p00, const uint8_t* p10, const uint8_t* p01,
                       const uint8_t* p11, double wx0, double wx1, double wy0, double wy1,
                       uint8_t* out) {
  for (int c = 0; c < kBytesPerPixel; ++c) {
    const double v = static_cast<double>(p00[c] * 257) * wx0 * wy0 +
                     static_cast<double>(p10[c] * 257) * wx1 * wy0 +
                     static_cast<double>(p01[c] * 257) * wx0 * wy1 +
                     static_cast<double>(p11[c] * 257) * wx1 * wy1;
    out[c] = static_cast<uint8_t>(v / 257);
  }
}
#endif

template <bool Transposed>
inline __attribute__((always_inline)) void blendLineBody(
    const uint8_t* a, const uint8_t* b, const OrientedResampler::Sample& line,
    const std::vector<OrientedResampler::Sample>& positions, uint8_t* out, std::ptrdiff_t step) {
  for (const OrientedResampler::Sample& pos : positions) {
    const Neighbours<Transposed> n(a, b, pos);
    if ((load32(n.p00) | load32(n.p10) | load32(n.p01) | load32(n.p11)) == 0) {
      // Transparent black all round stays exactly that; frames are mostly this.
      std::memset(out, 0, kBytesPerPixel);
    } else if (Transposed) {
      blendPixel(n.p00, n.p10, n.p01, n.p11, line.w0, line.w1, pos.w0, pos.w1, out);
    } else {
      blendPixel(n.p00, n.p10, n.p01, n.p11, pos.w0, pos.w1, line.w0, line.w1, out);
    }
    out += step;
  }
}

// Built twice on x86-64, for the baseline and for AVX2 machines, and picked at load time. Not
// with FMA: a fused multiply-add rounds once where the formula rounds twice, and the compiler
// would fuse these sums of products. Not under ThreadSanitizer, whose instrumented load-time
// picker would run before the sanitizer itself is ready.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_THREAD__)
#define ZN_WITH_AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#else
#define ZN_WITH_AVX2_CLONE
#endif

ZN_WITH_AVX2_CLONE
void blendRowLine(const uint8_t* a, const uint8_t* b, const OrientedResampler::Sample& line,
                  const std::vector<OrientedResampler::Sample>& positions, uint8_t* out,
                  std::ptrdiff_t step) {
  blendLineBody<false>(a, b, line, positions, out, step);
}

ZN_WITH_AVX2_CLONE
void blendColumnLine(const uint8_t* a, const uint8_t* b, const OrientedResampler::Sample& line,
                     const std::vector<OrientedResampler::Sample>& positions, uint8_t* out,
                     std::ptrdiff_t step) {
  blendLineBody<true>(a, b, line, positions, out, step);
}

void copyRowOriented(const uint8_t* src, int y, int sw, int sh, int orientation, RgbaImage& out) {
  const std::size_t px = kBytesPerPixel;
  switch (orientation) {
    case 3: {
      uint8_t* dst = out.row(sh - 1 - y) + (sw - 1) * px;
      for (int x = 0; x < sw; ++x, dst -= px) std::memcpy(dst, src + x * px, px);
      return;
    }
    case 6: {  // source row y becomes target column sh - 1 - y, top to bottom
      uint8_t* dst = out.row(0) + (sh - 1 - y) * px;
      for (int x = 0; x < sw; ++x, dst += out.stride) std::memcpy(dst, src + x * px, px);
      return;
    }
    case 8: {  // source row y becomes target column y, bottom to top
      uint8_t* dst = out.row(sw - 1) + y * px;
      for (int x = 0; x < sw; ++x, dst -= out.stride) std::memcpy(dst, src + x * px, px);
      return;
    }
    default:
      std::memcpy(out.row(y), src, sw * px);
  }
}

}  // namespace

bool turnsImage(int orientation) { return orientation == 3 || orientation == 6 || orientation == 8; }

Status copyOriented(SourceRows& rows, int sw, int sh, int orientation, RgbaImage& out) {
  if (!turnsImage(orientation)) orientation = 1;
  for (int y = 0; y < sh; ++y) {
    const uint8_t* src = rows.row(y);
    if (!src) return sourceFailed();
    copyRowOriented(src, y, sw, sh, orientation, out);
  }
  return {};
}

void OrientedResampler::plan(int sw, int sh, int orientation, int tw, int th) {
  if (!turnsImage(orientation)) orientation = 1;
  sw_ = sw, sh_ = sh, orientation_ = orientation, tw_ = tw, th_ = th;
  transposed_ = orientation == 6 || orientation == 8;
  // Upright axes run against the source's for these turns: 3 and 6 read source rows bottom up,
  // 3 and 8 read source columns right to left.
  reversed_ = orientation == 3 || orientation == 6;
  const bool columnsReversed = orientation == 3 || orientation == 8;
  fillAxis(lines_, transposed_ ? tw : th, sh, reversed_, 1);
  fillAxis(positions_, transposed_ ? th : tw, sw, columnsReversed, kBytesPerPixel);
}

template <class Emit>
Status OrientedResampler::runLines(SourceRows& rows, Emit&& emit) const {
  const int n = static_cast<int>(lines_.size());
  for (int k = 0; k < n; ++k) {
    const int t = reversed_ ? n - 1 - k : k;
    const Sample& line = lines_[t];
    // Ask for the later row first: a streaming source then still holds the earlier one.
    const uint8_t* later = rows.row(std::max(line.i0, line.i1));
    const uint8_t* earlier = rows.row(std::min(line.i0, line.i1));
    if (!later || !earlier) return sourceFailed();
    const bool i0Later = line.i0 > line.i1;
    emit(t, i0Later ? later : earlier, i0Later ? earlier : later, line);
  }
  return {};
}

Status OrientedResampler::drawInto(SourceRows& rows, RgbaImage& out) const {
  if (transposed_) {
    return runLines(rows, [&](int t, const uint8_t* a, const uint8_t* b, const Sample& line) {
      blendColumnLine(a, b, line, positions_, out.row(0) + t * kBytesPerPixel,
                      static_cast<std::ptrdiff_t>(out.stride));
    });
  }
  return runLines(rows, [&](int t, const uint8_t* a, const uint8_t* b, const Sample& line) {
    blendRowLine(a, b, line, positions_, out.row(t), kBytesPerPixel);
  });
}

Status OrientedResampler::forEachRow(SourceRows& rows, std::vector<uint8_t>& buffer,
                                     const std::function<void(int, const uint8_t*)>& use) const {
  buffer.resize(static_cast<std::size_t>(tw_) * kBytesPerPixel);
  return runLines(rows, [&](int t, const uint8_t* a, const uint8_t* b, const Sample& line) {
    blendRowLine(a, b, line, positions_, buffer.data(), kBytesPerPixel);
    use(t, buffer.data());
  });
}

RgbaImage applyExifOrientation(RgbaImage image, int orientation) {
  if (!turnsImage(orientation)) return image;
  const bool quarter = orientation != 3;
  RgbaImage out = RgbaImage::blank(quarter ? image.height : image.width,
                                   quarter ? image.width : image.height);
  ImageRows rows(image);
  (void)copyOriented(rows, image.width, image.height, orientation, out);  // rows in memory never fail
  return out;
}

RgbaImage resizeBilinear(const RgbaImage& src, int w, int h) {
  RgbaImage out = RgbaImage::blank(w, h);
  if (src.width <= 0 || src.height <= 0 || w <= 0 || h <= 0) return out;
  OrientedResampler resampler;
  resampler.plan(src.width, src.height, 1, w, h);
  ImageRows rows(src);
  (void)resampler.drawInto(rows, out);  // rows in memory never fail
  return out;
}

}  // namespace zn
