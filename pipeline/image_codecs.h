#pragma once
// The JPEG and PNG codecs behind photo processing: libjpeg for photos read a scanline at a time
// and for the upload encoding, libspng for PNG photos and frames.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <jpeglib.h>

#include "core/result.h"
#include "pipeline/image_resample.h"
#include "pipeline/image_rgba.h"

namespace zn {

// Photos or frames whose header declares more pixels than this are not decoded: a few hundred
// bytes can declare gigabytes of pixels.
constexpr uint64_t kMaxDecodedPixels = 200'000'000;

bool looksLikeJpeg(std::string_view data);
bool looksLikePng(std::string_view data);

// libjpeg reports fatal errors by calling back instead of returning; the trap carries the jump
// back to the call that was in progress, plus whether the data turned out damaged.
struct JpegErrorTrap {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool damaged = false;
};

// A JPEG decoded scanline by scanline into opaque RGBA, keeping only the two latest rows (in
// `ring`, reused across photos).
class JpegRowDecoder final : public SourceRows {
 public:
  explicit JpegRowDecoder(std::vector<uint8_t>& ring);
  ~JpegRowDecoder() override;
  JpegRowDecoder(const JpegRowDecoder&) = delete;
  JpegRowDecoder& operator=(const JpegRowDecoder&) = delete;

  // Reads the header and starts decoding; refuses colour models other than grey and YCbCr/RGB,
  // and images above kMaxDecodedPixels.
  Status open(std::string_view data);
  int width() const { return static_cast<int>(info_.output_width); }
  int height() const { return static_cast<int>(info_.output_height); }
  const uint8_t* row(int y) override;
  // Decodes what is left, so that data cut short anywhere counts as damaged.
  Status finish();

 private:
  template <class Call>
  bool guarded(Call&& call);
  bool readNextRow();

  JpegErrorTrap trap_;
  jpeg_progress_mgr progress_{};
  jpeg_decompress_struct info_{};
  bool created_ = false;
  std::vector<uint8_t>& ring_;
  int decoded_ = -1;  // the latest row decoded
};

// Baseline JPEG with 4:2:0 chroma at `quality`, no metadata segments at all (not even JFIF); alpha
// is ignored and the stored colour values are encoded as they are.
Result<std::string> encodeJpeg(const RgbaImage& image, int quality);

// Decodes a PNG into premultiplied RGBA (reusing `out`'s allocation). Colour is premultiplied the
// way compositing an unpremultiplied image onto an 8-bit canvas does it.
Status decodePng(std::string_view data, RgbaImage& out);

}  // namespace zn
