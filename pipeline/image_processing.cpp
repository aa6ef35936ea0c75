/*
 * Turns staged upload bytes into what is sent. The type is sniffed first. Only when scaling or a
 * frame is asked is the photo drawn upright onto canvas_ (JPEG streamed by rows, PNG decoded
 * whole), the frame PNG stretched and composited over it, and the canvas encoded as JPEG. A failed
 * draw or encode returns the input bytes, while an unusable frame is just skipped. Buffers persist
 * between process calls, and any grown past one 2048-square canvas are freed after each drawn
 * photo.
 */
#include "pipeline/image_processing.h"

#include <filesystem>
#include <utility>

#include "core/file_io.h"
#include "pipeline/image_codecs.h"
#include "pipeline/mime_sniff.h"

namespace zn {
namespace {

constexpr int kLongEdgeLimit = 2048;
constexpr int kJpegQuality = 88;
constexpr std::string_view kFallbackType = "image/jpeg";
// A 2048 x 2048 canvas; buffers grown past this by an unusual photo are given back afterwards
// rather than held for the life of the upload thread.
constexpr std::size_t kKeptBufferBytes = std::size_t{kLongEdgeLimit} * kLongEdgeLimit * 4;
// A frame file beyond this is treated as unreadable (a frame of the largest decodable size
// compresses far below it).
constexpr std::uintmax_t kMaxFrameFileBytes = 256u << 20;

struct Size {
  int width, height;
  bool operator==(const Size&) const = default;
};

// Scales the longer upright edge to 2048 and the other by the same ratio, truncated. For example,
// 6000 x 4000 gives 2048 x 1365. A square takes the else branch, and 5000 x 1 gives a height of 0,
// which is raised to 1 below.
Size uploadSize(Size upright, bool resize2K) {
  const auto [w, h] = upright;
  if (!resize2K || (w <= kLongEdgeLimit && h <= kLongEdgeLimit)) return upright;
  Size target{kLongEdgeLimit, kLongEdgeLimit};
  if (h > w) {
    target.width = static_cast<int>(2048.0 * w / h);
  } else {
    target.height = static_cast<int>(2048.0 * h / w);
  }
  if (target.width < 1) target.width = 1;
  if (target.height < 1) target.height = 1;
  return target;
}

std::string uploadType(std::string_view data) {
  std::string sniffed = sniffContentType(data);
  return sniffed.starts_with("image/") ? sniffed : std::string(kFallbackType);
}

// Source-over of a premultiplied row onto a premultiplied canvas row, with the integer rounding
// of 8-bit RGBA compositing through 16 bits.
void compositeOver(const uint8_t* src, uint8_t* dst, int width) {
  constexpr uint32_t m = 0xffff;
  for (int x = 0; x < width; ++x, src += 4, dst += 4) {
    if (src[3] == 0 && (src[0] | src[1] | src[2]) == 0) continue;  // leaves dst exactly as it is
    // a is the 16-bit inverse of source alpha, times 257 again, so dst * a / m is the 16-bit dst
    // times (1 - alpha). Blue at alpha 128 over opaque green: a = 32639 * 257, so green becomes
    // 255 * a / m = 32639, then >> 8 = 127; blue becomes 128 * 257 = 32896, then 128.
    const uint32_t a = (m - src[3] * 0x101u) * 0x101u;
    for (int c = 0; c < 4; ++c) {
      dst[c] = static_cast<uint8_t>((dst[c] * a / m + src[c] * 0x101u) >> 8);
    }
  }
}

template <class Buffer>
void releaseIfLarge(Buffer& buffer) {
  // Swapping with a fresh buffer gives its capacity back; a buffer at or below 16 MiB
  // (kKeptBufferBytes) is kept for the next photo.
  if (buffer.capacity() > kKeptBufferBytes) Buffer().swap(buffer);
}

}  // namespace

ProcessedImage ImageProcessor::process(std::string data, bool resize2K, const std::string& framePath) {
  std::string type = uploadType(data);
  // Nothing asked: the bytes go out as staged, even with an EXIF orientation, and no buffer is
  // touched.
  if (!resize2K && framePath.empty()) return {std::move(data), std::move(type)};
  Status drawn = drawPhoto(data, resize2K);
  if (!drawn.ok()) {
    releaseLargeBuffers();
    return {std::move(data), std::move(type)};
  }
  if (!framePath.empty()) overlayFrame(framePath);
  Result<std::string> jpeg = encodeJpeg(canvas_, kJpegQuality);
  releaseLargeBuffers();
  // An encoding failure, such as a canvas wider than JPEG allows, sends the input bytes but labels
  // them image/jpeg rather than their sniffed type.
  if (!jpeg.ok()) return {std::move(data), std::string(kFallbackType)};
  return {std::move(*jpeg), std::string(kFallbackType)};
}

Status ImageProcessor::drawPhoto(std::string_view data, bool resize2K) {
  const int orientation = readJpegExifOrientation(data);
  if (looksLikeJpeg(data)) return drawJpeg(data, orientation, resize2K);
  if (!looksLikePng(data)) return Error{"neither JPEG nor PNG"};
  if (Status s = decodePng(data, decoded_); !s.ok()) return s;
  ImageRows rows(decoded_);
  return draw(rows, decoded_.width, decoded_.height, orientation, resize2K);
}

Status ImageProcessor::drawJpeg(std::string_view data, int orientation, bool resize2K) {
  JpegRowDecoder decoder(jpegRows_);
  if (Status s = decoder.open(data); !s.ok()) return s;
  if (Status s = draw(decoder, decoder.width(), decoder.height(), orientation, resize2K); !s.ok()) {
    return s;
  }
  return decoder.finish();
}

Status ImageProcessor::draw(SourceRows& rows, int sw, int sh, int orientation, bool resize2K) {
  // Only 6 and 8 swap width and height. Mirrored values such as 5 and 7 keep the source's shape,
  // since the resampler treats every value but 3, 6 and 8 as 1.
  const bool quarterTurn = orientation == 6 || orientation == 8;
  const Size upright = quarterTurn ? Size{sh, sw} : Size{sw, sh};
  const Size target = uploadSize(upright, resize2K);
  canvas_.reshape(target.width, target.height);
  // At the upright size an oriented pixel copy is exact and no resampling is done; with resize2K
  // off this is always the path.
  if (target == upright) return copyOriented(rows, sw, sh, orientation, canvas_);
  resampler_.plan(sw, sh, orientation, target.width, target.height);
  return resampler_.drawInto(rows, canvas_);
}

void ImageProcessor::overlayFrame(const std::string& framePath) {
  if (!loadFrame(framePath)) return;
  ImageRows rows(frame_);
  // Orientation 1 at the canvas's own size stretches the frame over the photo on each axis
  // separately, whatever its aspect.
  resampler_.plan(frame_.width, frame_.height, 1, canvas_.width, canvas_.height);
  (void)resampler_.forEachRow(rows, frameRow_, [&](int y, const uint8_t* row) {
    compositeOver(row, canvas_.row(y), canvas_.width);
  });
}

// The file is read every time, but decoded only when its bytes differ from last time's: a studio
// frames a whole event with one file.
bool ImageProcessor::loadFrame(const std::string& framePath) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(framePath, error);
  if (error || size > kMaxFrameFileBytes) return false;
  Result<std::string> bytes = readWholeFile(framePath);
  if (!bytes.ok()) return false;
  // Only a successful earlier decode is reused; after a failed one, the same bytes are decoded
  // again.
  if (frameDecoded_ && *bytes == frameFile_) return true;
  frameFile_ = std::move(*bytes);
  frameDecoded_ = decodePng(frameFile_, frame_).ok();
  return frameDecoded_;
}

void ImageProcessor::releaseLargeBuffers() {
  // Checked before frame_.pixels is freed below: otherwise the cached bytes would still vouch for
  // a frame whose pixels are gone, and a later identical file would be taken as decoded.
  if (frame_.pixels.capacity() > kKeptBufferBytes) {
    frameDecoded_ = false;
    std::string().swap(frameFile_);
  }
  releaseIfLarge(decoded_.pixels);
  releaseIfLarge(canvas_.pixels);
  releaseIfLarge(frame_.pixels);
  releaseIfLarge(jpegRows_);
  releaseIfLarge(frameRow_);
}

ProcessedImage processImageBytes(std::string data, bool resize2K, const std::string& framePath) {
  ImageProcessor processor;
  return processor.process(std::move(data), resize2K, framePath);
}

}  // namespace zn
