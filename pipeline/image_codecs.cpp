/*
 * Wraps libjpeg and libspng for the photo pipeline. Every libjpeg step runs inside runTrapped,
 * which sets the jump point in a JpegErrorTrap. The trap's error_exit jumps back there, so a fatal
 * error becomes a false return, while damage warnings only set a flag that turns a finished call
 * into a failure. JpegRowDecoder opens a JPEG and then decodes rows on demand into a two-row ring,
 * and finish decodes whatever is left. JpegEncoder feeds rows in batches of 16 and writes the
 * output into a string that grows as needed. decodePng checks the declared pixel count, decodes to
 * RGBA8 and premultiplies.
 */
#include "pipeline/image_codecs.h"

#include <jerror.h>
#include <spng.h>

#include <array>
#include <memory>

namespace zn {
namespace {

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};
// Ancillary PNG chunks (text, ICC profiles) may be compressed; bound what they inflate to.
constexpr std::size_t kPngChunkLimit = 64u << 20;
// Rows handed to each jpeg_write_scanlines call.
constexpr int kEncodeBatchRows = 16;
// A progressive JPEG may hold any number of scans, each a pass over the whole image; real files
// have about ten, and a few hundred bytes per scan could otherwise buy minutes of work.
constexpr int kMaxJpegScans = 500;

// Both dimensions come from 32-bit header fields, so their product cannot overflow 64 bits.
bool tooManyPixels(uint64_t width, uint64_t height) { return width * height > kMaxDecodedPixels; }

[[noreturn]] void jumpBack(j_common_ptr info) {
  // err points at trap.mgr, the first member of JpegErrorTrap, so the cast recovers the trap; the
  // jump lands in runTrapped's setjmp, which then returns false.
  std::longjmp(reinterpret_cast<JpegErrorTrap*>(info->err)->jump, 1);
}

// Warnings that mean the image data is cut short or broken; the rest (stray bytes between
// segments, an unknown JFIF revision) leave the pixels intact.
bool isDamageWarning(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_HUFF_BAD_CODE:
      return true;
    default:
      return false;
  }
}

void noteWarning(j_common_ptr info, int level) {
  // libjpeg passes -1 for warnings and 0 or more for trace messages; only warnings are examined.
  if (level >= 0) return;  // trace messages
  auto* trap = reinterpret_cast<JpegErrorTrap*>(info->err);
  // Decoding carries on after a damage warning. The flag is never cleared, so every later trapped
  // call on this trap also returns false.
  if (isDamageWarning(info->err->msg_code)) trap->damaged = true;
}

// Replaces libjpeg's default output_message, which writes to stderr.
void stayQuiet(j_common_ptr) {}

void limitScans(j_common_ptr info) {
  // The progress monitor runs during decoding; passing 500 scans takes the same jump as a fatal
  // error.
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans) jumpBack(info);
}

void installTrap(JpegErrorTrap& trap) {
  jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = jumpBack;
  trap.mgr.emit_message = noteWarning;
  trap.mgr.output_message = stayQuiet;
}

// Calls `call` with libjpeg's fatal errors turned into a false return. Nothing with a destructor
// lives between here and the libjpeg call, so jumping back over it skips no clean-up.
template <class Call>
bool runTrapped(JpegErrorTrap& trap, Call&& call) {
  // setjmp returns nonzero only when jumpBack lands here.
  if (setjmp(trap.jump) != 0) return false;
  call();
  // A call that returned normally but raised a damage warning still counts as a failure.
  return !trap.damaged;
}

// Encoder output straight into the string that is handed to the caller.
struct StringDestination {
  jpeg_destination_mgr mgr;
  std::string* out;

  static void init(j_compress_ptr info) {
    auto* self = reinterpret_cast<StringDestination*>(info->dest);
    // The encoder writes straight into the string's buffer, which encode has already sized.
    self->mgr.next_output_byte = reinterpret_cast<JOCTET*>(self->out->data());
    self->mgr.free_in_buffer = self->out->size();
  }
  static boolean grow(j_compress_ptr info) {
    auto* self = reinterpret_cast<StringDestination*>(info->dest);
    const std::size_t used = self->out->size();
    // libjpeg calls this only when the buffer is full, so used equals the whole size; doubling
    // keeps the written bytes and hands the encoder the new back half. For example, 8192 bytes
    // grow to 16384, with 8192 free.
    self->out->resize(used * 2);
    self->mgr.next_output_byte = reinterpret_cast<JOCTET*>(self->out->data() + used);
    self->mgr.free_in_buffer = self->out->size() - used;
    return TRUE;
  }
  static void term(j_compress_ptr info) {
    auto* self = reinterpret_cast<StringDestination*>(info->dest);
    // Drops the unused tail, so that out holds exactly the encoded bytes.
    self->out->resize(self->out->size() - self->mgr.free_in_buffer);
  }
};

class JpegEncoder {
 public:
  // err must be set before jpeg_create_compress runs.
  JpegEncoder() { installTrap(trap_); info_.err = &trap_.mgr; }
  ~JpegEncoder() {
    // created_ is set only after create has returned, so a failed create is never destroyed.
    if (created_) jpeg_destroy_compress(&info_);
  }
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  Result<std::string> encode(const RgbaImage& image, int quality) {
    // Starts at a quarter byte per pixel plus 4096: 4000×3000 gives 3,004,096 bytes. grow doubles
    // it if that is too little.
    std::string out(static_cast<std::size_t>(image.width) * image.height / 4 + 4096, '\0');
    StringDestination dest{{}, &out};
    dest.mgr.init_destination = StringDestination::init;
    dest.mgr.empty_output_buffer = StringDestination::grow;
    dest.mgr.term_destination = StringDestination::term;
    // After a failed step, the && chain skips both writing the rows and finishing.
    bool ok = runTrapped(trap_, [&] {
      jpeg_create_compress(&info_);
      created_ = true;
      info_.dest = &dest.mgr;
      setUp(image, quality);
      jpeg_start_compress(&info_, TRUE);
    });
    ok = ok && writeRows(image) && runTrapped(trap_, [&] { jpeg_finish_compress(&info_); });
    if (!ok) return Error{"JPEG encoding failed"};
    return out;
  }

 private:
  void setUp(const RgbaImage& image, int quality) {
    info_.image_width = static_cast<JDIMENSION>(image.width);
    info_.image_height = static_cast<JDIMENSION>(image.height);
    info_.input_components = 4;
    // JCS_EXT_RGBX reads 4 bytes per pixel and ignores the fourth, which drops alpha without a
    // conversion pass.
    info_.in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(&info_);
    // TRUE forces quantisation tables that stay within baseline limits.
    jpeg_set_quality(&info_, quality, TRUE);
    info_.write_JFIF_header = FALSE;
    info_.write_Adobe_marker = FALSE;
  }

  bool writeRows(const RgbaImage& image) {
    std::array<JSAMPROW, kEncodeBatchRows> rows{};
    for (int y = 0; y < image.height; y += kEncodeBatchRows) {
      // The last batch may be shorter: a height of 40 gives batches of 16, 16 and 8.
      const int n = std::min(kEncodeBatchRows, image.height - y);
      // JSAMPROW is non-const, but the encoder only reads these rows.
      for (int i = 0; i < n; ++i) rows[i] = const_cast<JSAMPROW>(image.row(y + i));
      if (!runTrapped(trap_, [&] { jpeg_write_scanlines(&info_, rows.data(), n); })) {
        return false;
      }
    }
    return true;
  }

  JpegErrorTrap trap_;
  jpeg_compress_struct info_{};
  bool created_ = false;
};

// Premultiplies as drawing an unpremultiplied pixel onto an 8-bit premultiplied canvas does:
// through 16 bits, then the high byte.
void premultiply(RgbaImage& image) {
  for (int y = 0; y < image.height; ++y) {
    uint8_t* p = image.row(y);
    for (int x = 0; x < image.width; ++x, p += 4) {
      const uint32_t a = p[3];
      if (a == 255) continue;
      // a * 0x101 widens alpha to 16 bits (255 becomes 65535). For c = 200 and a = 128: 200 ×
      // 32896 / 255 = 25800, and 25800 >> 8 = 100. Skipping a = 255 loses nothing, because c ×
      // 65535 / 255 >> 8 equals c.
      const uint32_t a16 = a * 0x101;
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * a16 / 0xff) >> 8);
    }
  }
}

using PngContext = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

}  // namespace

// Checks only the two-byte JPEG start-of-image marker.
bool looksLikeJpeg(std::string_view data) { return data.substr(0, 2) == "\xFF\xD8"; }

bool looksLikePng(std::string_view data) { return data.substr(0, kPngSignature.size()) == kPngSignature; }

JpegRowDecoder::JpegRowDecoder(std::vector<uint8_t>& ring) : ring_(ring) {
  installTrap(trap_);
  info_.err = &trap_.mgr;
  // progress_ is attached to info_ in open, after info_ has been created.
  progress_.progress_monitor = limitScans;
}

JpegRowDecoder::~JpegRowDecoder() {
  if (created_) jpeg_destroy_decompress(&info_);
}

template <class Call>
bool JpegRowDecoder::guarded(Call&& call) {
  return runTrapped(trap_, std::forward<Call>(call));
}

Status JpegRowDecoder::open(std::string_view data) {
  bool supported = true;
  const bool ok = guarded([&] {
    jpeg_create_decompress(&info_);
    created_ = true;
    info_.progress = &progress_;
    // The memory source reads from data in place, so data must stay alive until decoding is
    // finished.
    jpeg_mem_src(&info_, reinterpret_cast<const unsigned char*>(data.data()),
                 static_cast<unsigned long>(data.size()));
    // A stream holding only tables does not return JPEG_HEADER_OK and counts as unsupported.
    if (jpeg_read_header(&info_, TRUE) != JPEG_HEADER_OK) {
      supported = false;
      return;
    }
    const J_COLOR_SPACE model = info_.jpeg_color_space;
    // Rejects CMYK and YCCK, and oversized images, before any pixel is decoded.
    supported = (model == JCS_GRAYSCALE || model == JCS_YCbCr || model == JCS_RGB) &&
                !tooManyPixels(info_.image_width, info_.image_height);
    if (!supported) return;
    // JCS_EXT_RGBA fills the fourth byte with 0xFF, which makes every row opaque.
    info_.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info_);
  });
  if (!ok) return Error{"not a readable JPEG"};
  if (!supported) return Error{"JPEG colour model or size not supported"};
  // Two rows of output_width × 4 bytes each: even rows go in the first half and odd rows in the
  // second.
  ring_.resize(static_cast<std::size_t>(info_.output_width) * 4 * 2);
  // Resets the row count, so that row 0 is the next one decoded.
  decoded_ = -1;
  return {};
}

bool JpegRowDecoder::readNextRow() {
  const int next = decoded_ + 1;
  // The slot is chosen by the row's parity, matching row().
  JSAMPROW dst = ring_.data() + static_cast<std::size_t>(next & 1) * info_.output_width * 4;
  JDIMENSION got = 0;
  // Reading zero lines also fails.
  if (!guarded([&] { got = jpeg_read_scanlines(&info_, &dst, 1); }) || got != 1) return false;
  decoded_ = next;
  return true;
}

const uint8_t* JpegRowDecoder::row(int y) {
  // Only the two latest rows are kept: with decoded_ at 10, rows 9 and 10 are available, while row
  // 8 has already been overwritten and gives nullptr. Later rows are decoded on demand.
  if (y < decoded_ - 1 || y >= height()) return nullptr;
  while (decoded_ < y) {
    if (!readNextRow()) return nullptr;
  }
  return ring_.data() + static_cast<std::size_t>(y & 1) * info_.output_width * 4;
}

Status JpegRowDecoder::finish() {
  // Rows that were never asked for are still decoded, so that data cut short near the end is
  // noticed.
  while (decoded_ + 1 < height()) {
    if (!readNextRow()) return Error{"the JPEG data ended or is damaged"};
  }
  if (!guarded([&] { jpeg_finish_decompress(&info_); })) {
    return Error{"the JPEG data ended or is damaged"};
  }
  return {};
}

Result<std::string> encodeJpeg(const RgbaImage& image, int quality) {
  // Zero or negative sizes are refused before libjpeg sees them.
  if (image.width <= 0 || image.height <= 0) return Error{"nothing to encode"};
  JpegEncoder encoder;
  return encoder.encode(image, quality);
}

Status decodePng(std::string_view data, RgbaImage& out) {
  PngContext ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return Error{"out of memory"};
  // Caps both the size of a single chunk and the total kept for ancillary chunks at 64 MiB.
  spng_set_chunk_limits(ctx.get(), kPngChunkLimit, kPngChunkLimit);
  spng_ihdr header{};
  if (spng_set_png_buffer(ctx.get(), data.data(), data.size()) != 0 ||
      spng_get_ihdr(ctx.get(), &header) != 0) {
    return Error{"not a readable PNG"};
  }
  // Checked from the header before anything is allocated: 20000×20000 is 400 million pixels, over
  // the limit.
  if (tooManyPixels(header.width, header.height)) return Error{"PNG too large"};
  std::size_t size = 0;
  // The byte size of RGBA8 output (width × height × 4); spng reports overflow as an error.
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) return Error{"PNG too large"};
  out.reshape(static_cast<int>(header.width), static_cast<int>(header.height));
  // SPNG_DECODE_TRNS turns a tRNS chunk's transparency into alpha.
  if (spng_decode_image(ctx.get(), out.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) {
    return Error{"the PNG data ended or is damaged"};
  }
  // spng produces unpremultiplied colour; this converts it in place.
  premultiply(out);
  return {};
}

}  // namespace zn
