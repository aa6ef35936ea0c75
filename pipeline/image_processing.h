#pragma once
// What happens to a photo just before upload: turned upright by its EXIF orientation, scaled to
// 2048 pixels on its long edge when asked, overlaid with the studio's PNG frame when asked, and
// re-encoded as JPEG. Any failure sends the staged bytes unchanged, so processing never stops an
// upload.
#include <string>
#include <vector>

#include "pipeline/image_exif.h"
#include "pipeline/image_resample.h"
#include "pipeline/image_rgba.h"

namespace zn {

struct ProcessedImage {
  std::string bytes;
  std::string contentType;
};

// Holds the buffers that processing reuses from one photo to the next; each upload thread owns
// one. Not for use from two threads at once.
class ImageProcessor {
 public:
  // `data` is taken by value: callers move the staged bytes in, and the paths that send them
  // unchanged move them back out.
  ProcessedImage process(std::string data, bool resize2K, const std::string& framePath);

  // The canvas of the last photo that was drawn (upright, scaled, framed), before encoding;
  // empty when it was too large to keep.
  const RgbaImage& canvas() const { return canvas_; }

 private:
  Status drawPhoto(std::string_view data, bool resize2K);
  Status drawJpeg(std::string_view data, int orientation, bool resize2K);
  Status draw(SourceRows& rows, int sw, int sh, int orientation, bool resize2K);
  void overlayFrame(const std::string& framePath);
  bool loadFrame(const std::string& framePath);
  void releaseLargeBuffers();

  OrientedResampler resampler_;
  std::vector<uint8_t> jpegRows_;
  RgbaImage decoded_;  // a PNG photo, which is decoded whole
  RgbaImage canvas_;
  std::string frameFile_;  // the frame file's bytes when frame_ was decoded from them
  RgbaImage frame_;
  bool frameDecoded_ = false;
  std::vector<uint8_t> frameRow_;
};

// One photo with a fresh processor.
ProcessedImage processImageBytes(std::string data, bool resize2K, const std::string& framePath);

}  // namespace zn
