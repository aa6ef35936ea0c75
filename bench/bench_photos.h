#pragma once
// Photos and frames for measuring processing: big enough, and noisy enough, to cost what a
// camera's do.
#include <string>

namespace zn::bench {

// A JPEG at quality 95 of smooth gradients plus sensor-like noise, with an EXIF orientation
// (0: no EXIF). A 6000 x 4000 one comes out at about 10 MB, like a 24-megapixel camera's.
std::string makeCameraPhoto(int width, int height, int orientation);

// An RGBA PNG frame: an opaque border, a half-transparent caption band, clear in the middle.
std::string makeFramePng(int width, int height);

}  // namespace zn::bench
