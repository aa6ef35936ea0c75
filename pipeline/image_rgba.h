#pragma once
// The working image of photo processing: 8-bit RGBA with alpha-premultiplied colour, rows
// top to bottom, origin at (0, 0).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zn {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;  // bytes from one row to the next
  std::vector<uint8_t> pixels;

  uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * stride; }
  const uint8_t* row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * stride; }

  // Gives the image a new size while keeping its allocation when it is big enough; pixels that
  // were there keep stale values, so callers that reuse an image write every pixel.
  void reshape(int w, int h) {
    width = w;
    height = h;
    stride = static_cast<std::size_t>(w) * 4;
    pixels.resize(stride * static_cast<std::size_t>(h));
  }

  // A transparent black image.
  static RgbaImage blank(int w, int h) {
    RgbaImage image;
    if (w > 0 && h > 0) image.reshape(w, h);
    return image;
  }
};

}  // namespace zn
