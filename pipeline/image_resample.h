#pragma once
// Turning a photo upright and scaling it, from source rows that arrive top to bottom.
//
// A decoder hands out scanlines in order, and the upright, scaled canvas is far smaller than the
// photo, so neither the decoded photo nor its upright copy is ever held: each target line (a row,
// or for the quarter turns a column) is computed as soon as the two source rows it reads are in.
// Every target pixel samples the same four source pixels with the same weights, summed in the
// same order, as scaling the upright image would, so the result is bit for bit the same.
#include <cstdint>
#include <functional>
#include <vector>

#include "core/result.h"
#include "pipeline/image_rgba.h"

namespace zn {

// Rows of an RGBA source, asked for in non-decreasing order (a row may be asked for again, and so
// may the one before the latest).
class SourceRows {
 public:
  virtual ~SourceRows() = default;
  // Null when the source cannot deliver the row (a damaged file).
  virtual const uint8_t* row(int y) = 0;
};

// Rows of an image already in memory.
class ImageRows final : public SourceRows {
 public:
  explicit ImageRows(const RgbaImage& image) : image_(image) {}
  const uint8_t* row(int y) override { return image_.row(y); }

 private:
  const RgbaImage& image_;
};

// EXIF orientations that are corrected; the mirrored ones (2, 4, 5, 7) and unknown values are not.
bool turnsImage(int orientation);

// Writes the source of sw x sh, turned by `orientation`, onto `out` (already the upright size).
Status copyOriented(SourceRows& rows, int sw, int sh, int orientation, RgbaImage& out);

// The bilinear scaling of an upright view of the source. Source indices and weights depend only
// on the target row or only on the target column, so they are tabled once per image rather than
// worked out per pixel; the tables keep their allocation from one image to the next.
class OrientedResampler {
 public:
  // A source of sw x sh, turned by `orientation`, scaled to tw x th; all sizes positive.
  void plan(int sw, int sh, int orientation, int tw, int th);
  // Fills `out`, which must be tw x th.
  Status drawInto(SourceRows& rows, RgbaImage& out) const;
  // For an unturned plan: hands each target row to `use` in order, from a buffer reused for all.
  Status forEachRow(SourceRows& rows, std::vector<uint8_t>& buffer,
                    const std::function<void(int y, const uint8_t* row)>& use) const;

  struct Sample {
    int i0, i1;     // source rows for a line, byte offsets within a row for a position
    double w0, w1;  // 1 - f and f
  };

 private:
  template <class Emit>
  Status runLines(SourceRows& rows, Emit&& emit) const;

  bool transposed_ = false;  // target columns follow source rows
  bool reversed_ = false;    // lines are visited last first, so their source rows ascend
  int sw_ = 0, sh_ = 0, orientation_ = 1, tw_ = 0, th_ = 0;
  std::vector<Sample> lines_, positions_;
};

// The upright image: a new one for orientations 3, 6 and 8, the same one otherwise.
RgbaImage applyExifOrientation(RgbaImage image, int orientation);

// A new w x h image sampled bilinearly from 16-bit premultiplied values (8-bit v reads as
// v * 257), each channel the truncated quotient by 257. Blank when any size is not positive.
RgbaImage resizeBilinear(const RgbaImage& src, int w, int h);

}  // namespace zn
