/*
 * Builds test inputs in code: paint fills a blank image one callback call per pixel, and pixelAt
 * reads one pixel back. The encoders own every TurboJPEG handle and every library buffer through
 * unique_ptr deleters, so each is released even when a library failure throws runtime_error. An
 * EXIF orientation is made by building a one-entry TIFF directory in either byte order, wrapping
 * it as an APP1 segment with a length field, and splicing it into an encoded JPEG just after its
 * first two bytes.
 */
#pragma once
// Test images made in code: JPEGs through TurboJPEG, PNGs through libspng, EXIF segments by hand.
#include <spng.h>
#include <turbojpeg.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pipeline/image_rgba.h"

namespace zn::test {

using Rgba = std::array<uint8_t, 4>;

// The callback runs row by row, left to right, so a callback that draws from a seeded generator
// gives the same image for the same seed; with a non-positive size the image stays empty and the
// callback is never called.
inline RgbaImage paint(int w, int h, const std::function<Rgba(int x, int y)>& colour) {
  RgbaImage image = RgbaImage::blank(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Rgba c = colour(x, y);
      std::copy(c.begin(), c.end(), image.row(y) + 4 * x);
    }
  }
  return image;
}

// x and y must lie inside the image: the address is row(y) plus 4 * x, with nothing checked.
inline Rgba pixelAt(const RgbaImage& image, int x, int y) {
  const uint8_t* p = image.row(y) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

struct TjDestroy {
  void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjDestroy>;
// tjCompress2 allocates the output itself, so that buffer goes back through tjFree.
struct TjFree {
  void operator()(unsigned char* p) const { tjFree(p); }
};

// Alpha is ignored; quality 95 with 4:2:0 chroma, baseline, unless asked otherwise.
inline std::string encodeTestJpeg(const RgbaImage& image, int quality = 95, int subsamp = TJSAMP_420,
                                  int flags = 0) {
  TjHandle tj(tjInitCompress());
  unsigned char* raw = nullptr;
  unsigned long size = 0;
  if (tjCompress2(tj.get(), image.pixels.data(), image.width, static_cast<int>(image.stride),
                  image.height, TJPF_RGBA, &raw, &size, subsamp, quality, flags) != 0) {
    throw std::runtime_error(tjGetErrorStr2(tj.get()));
  }
  // Taken over before the copy, so the library buffer is freed only after the string has been
  // built from it.
  std::unique_ptr<unsigned char, TjFree> owned(raw);
  return std::string(reinterpret_cast<char*>(raw), size);
}

inline RgbaImage decodeTestJpeg(std::string_view jpeg) {
  TjHandle tj(tjInitDecompress());
  int w = 0, h = 0, subsamp = 0, colourspace = 0;
  auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  if (tjDecompressHeader3(tj.get(), data, jpeg.size(), &w, &h, &subsamp, &colourspace) != 0) {
    throw std::runtime_error(tjGetErrorStr2(tj.get()));
  }
  RgbaImage image = RgbaImage::blank(w, h);
  if (tjDecompress2(tj.get(), data, jpeg.size(), image.pixels.data(), w, static_cast<int>(image.stride),
                    h, TJPF_RGBA, 0) != 0) {
    throw std::runtime_error(tjGetErrorStr2(tj.get()));
  }
  return image;
}

// Unpremultiplied RGBA in, 8-bit RGBA PNG out.
inline std::string encodeTestPng(const RgbaImage& image) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(image.width);
  ihdr.height = static_cast<uint32_t>(image.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx.get(), &ihdr);
  // The pixels go in as one block, so rows must be packed with stride equal to width * 4, which
  // reshape ensures.
  if (spng_encode_image(ctx.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG,
                        SPNG_ENCODE_FINALIZE) != 0) {
    throw std::runtime_error("PNG encoding failed");
  }
  std::size_t size = 0;
  int error = 0;
  std::unique_ptr<void, decltype(&std::free)> buffer(spng_get_png_buffer(ctx.get(), &size, &error), std::free);
  if (!buffer) throw std::runtime_error("PNG encoding failed");
  return std::string(static_cast<const char*>(buffer.get()), size);
}

inline std::string bigEndian16(unsigned v) {
  return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
}

// The length counts its own two bytes and the payload but not the marker: a 30-byte payload gives
// 32; bigEndian16 keeps 16 bits, so payloads must stay within 65533 bytes.
inline std::string app1Segment(std::string_view payload) {
  return "\xFF\xE1" + bigEndian16(static_cast<unsigned>(payload.size() + 2)) + std::string(payload);
}

// An EXIF APP1 segment whose first directory holds one entry: Orientation = `orientation`.
inline std::string exifSegment(unsigned orientation, bool littleEndian) {
  auto u16 = [&](unsigned v) {
    std::string be = bigEndian16(v);
    return littleEndian ? std::string{be[1], be[0]} : be;
  };
  // The low half goes first for II and the high half first for MM, so u32(8) is 08 00 00 00 or 00
  // 00 00 08.
  auto u32 = [&](unsigned v) { return littleEndian ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF); };
  std::string tiff = (littleEndian ? "II" : "MM") + u16(42) + u32(8);
  tiff += u16(1);                                              // one entry
  // A two-byte value fits inside the entry's four-byte value field, so it is stored there directly
  // rather than at an offset.
  tiff += u16(0x0112) + u16(3) + u32(1) + u16(orientation) + u16(0);  // SHORT, count 1, padded
  tiff += u32(0);                                              // no next directory
  // The explicit length keeps both NUL bytes, which a bare C string would cut at the first one.
  return app1Segment(std::string("Exif\0\0", 6) + tiff);
}

// The segment goes right after the start-of-image marker.
inline std::string withSegment(std::string jpeg, std::string_view segment) {
  return jpeg.insert(2, segment);
}

}  // namespace zn::test
