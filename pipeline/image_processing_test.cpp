/*
 * Checks image processing end to end through processImageBytes and a reused ImageProcessor. It
 * covers scaled sizes and EXIF turns, untouched bytes when nothing is asked or decoding fails,
 * size limits taken from headers alone, frame compositing on the pre-encode canvas, and a reused
 * processor matching a fresh one. Inputs are built in memory with the test support encoders, some
 * with headers rewritten to declare sizes their data does not hold.
 */
#include "pipeline/image_processing.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pipeline/image_codecs.h"
#include "pipeline/image_test_support.h"
#include "tests/support/temp_dir.h"

namespace zn {
namespace {

using test::Rgba;
using namespace std::string_literals;

constexpr Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255};
// A HEIC file start, padded with filler, that sniffs as no image type and that neither decoder
// takes.
const std::string kHeic = "\0\0\0\x18" "ftypheic\0\0\0\0mif1heic\0\0\0\0"s + std::string(64, '\x42');

std::string flatJpeg(int w, int h, Rgba colour = {128, 128, 128, 255}) {
  return test::encodeTestJpeg(test::paint(w, h, [&](int, int) { return colour; }));
}

// Orientation 0 adds no EXIF segment at all.
std::string withOrientation(std::string jpeg, int orientation) {
  return orientation ? test::withSegment(std::move(jpeg), test::exifSegment(orientation, false)) : jpeg;
}

std::pair<int, int> jpegSize(const std::string& jpeg) {
  const RgbaImage image = test::decodeTestJpeg(jpeg);
  return {image.width, image.height};
}

// Every marker segment before the scan: an upload must carry no APPn or comment segment.
bool hasMetadataSegment(std::string_view jpeg) {
  // Starts past the two-byte start-of-image marker and hops from segment to segment. Each
  // big-endian length counts itself but not its marker, hence the extra 2. Returns false at the
  // start of scan (0xDA), at a byte that is no marker, or with under 4 bytes left.
  std::size_t pos = 2;
  while (pos + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[pos]) == 0xFF) {
    const uint8_t marker = static_cast<uint8_t>(jpeg[pos + 1]);
    if (marker == 0xDA) return false;
    if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) return true;
    pos += 2 + (static_cast<uint8_t>(jpeg[pos + 2]) << 8 | static_cast<uint8_t>(jpeg[pos + 3]));
  }
  return false;
}

// Compares colour only, each channel within the tolerance; alpha is skipped because a decoded JPEG
// is opaque.
bool near(Rgba got, Rgba want, int tolerance) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(got[c] - want[c]) > tolerance) return false;
  }
  return true;
}

TEST(ImageProcessing, ScalesTheLongEdgeTo2048) {
  struct Case {
    int w, h, orientation;
    int outW, outH;
  };
  // Orientation 6 makes 4000 x 3000 upright 3000 x 4000, hence 1536 x 2048. Turned by 8, 1 x 3000
  // is 3000 x 1 upright, whose short edge truncates to 0 and is raised to 1.
  const Case cases[] = {
      {4000, 3000, 0, 2048, 1536}, {3000, 4000, 0, 1536, 2048}, {6000, 4000, 0, 2048, 1365},
      {5000, 5000, 0, 2048, 2048}, {5000, 1, 0, 2048, 1},       {2048, 1000, 0, 2048, 1000},
      {4000, 3000, 6, 1536, 2048}, {1, 3000, 8, 2048, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " orientation " << c.orientation);
    const std::string photo = withOrientation(flatJpeg(c.w, c.h), c.orientation);
    const ProcessedImage out = processImageBytes(photo, true, "");
    EXPECT_EQ(out.contentType, "image/jpeg");
    EXPECT_NE(out.bytes, photo);  // re-encoded even when no scaling was needed
    EXPECT_EQ(jpegSize(out.bytes), std::pair(c.outW, c.outH));
    EXPECT_FALSE(hasMetadataSegment(out.bytes));
  }
}

// Quality 95 with unsubsampled chroma (TJSAMP_444) keeps each quadrant's colour within the
// tolerance of 12 at the probed points.
TEST(ImageProcessing, TurnsUprightButLeavesMirroredPhotosAlone) {
  // Quadrants 32 x 32, aligned to JPEG blocks so their colours stay clean.
  const std::string photo = test::encodeTestJpeg(test::paint(64, 32, [](int x, int y) {
    return y < 16 ? (x < 32 ? kRed : kGreen) : (x < 32 ? kBlue : kWhite);
  }), 95, TJSAMP_444);
  struct Case {
    int orientation, outW, outH;
    std::pair<int, int> red, green;  // where the top-left and top-right quadrants end up
  };
  // Each probe sits 8 pixels inside a quadrant. Turned by 3, red moves to the bottom right; by 6,
  // the image is 32 x 64 with red at the top right; by 8, red is at the bottom left. The mirrors
  // 2, 4, 5 and 7, and the invalid 9, come out like 1.
  const Case cases[] = {
      {1, 64, 32, {8, 8}, {56, 8}},  {3, 64, 32, {56, 24}, {8, 24}}, {6, 32, 64, {24, 8}, {24, 56}},
      {8, 32, 64, {8, 56}, {8, 8}},  {2, 64, 32, {8, 8}, {56, 8}},   {4, 64, 32, {8, 8}, {56, 8}},
      {5, 64, 32, {8, 8}, {56, 8}},  {7, 64, 32, {8, 8}, {56, 8}},   {9, 64, 32, {8, 8}, {56, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "orientation " << c.orientation);
    const RgbaImage out = test::decodeTestJpeg(processImageBytes(withOrientation(photo, c.orientation), true, "").bytes);
    ASSERT_EQ(std::pair(out.width, out.height), std::pair(c.outW, c.outH));
    EXPECT_TRUE(near(test::pixelAt(out, c.red.first, c.red.second), kRed, 12));
    EXPECT_TRUE(near(test::pixelAt(out, c.green.first, c.green.second), kGreen, 12));
  }
}

TEST(ImageProcessing, SendsTheBytesUnchangedWhenNothingIsAsked) {
  struct Case {
    std::string data, type;
  };
  // With resize off and no frame, even an orientation-6 JPEG goes out as staged. The type is the
  // sniffed one, or image/jpeg for HEIC and text.
  const Case cases[] = {
      {withOrientation(flatJpeg(40, 30), 6), "image/jpeg"},
      {test::encodeTestPng(test::paint(4, 4, [](int, int) { return kRed; })), "image/png"},
      {"GIF89a\1\0\1\0"s, "image/gif"},
      {kHeic, "image/jpeg"},
      {"just some text", "image/jpeg"},
  };
  for (const Case& c : cases) {
    const ProcessedImage out = processImageBytes(c.data, false, "");
    EXPECT_EQ(out.bytes, c.data);
    EXPECT_EQ(out.contentType, c.type);
  }
}

uint32_t crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (char ch : bytes) {
    crc ^= static_cast<uint8_t>(ch);
    // Bitwise CRC-32 with the reflected polynomial, as PNG chunks use. 0 - (crc & 1) is all ones
    // when the low bit is set, which picks the polynomial without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

void putBigEndian32(std::string& s, std::size_t at, uint32_t v) {
  // Writes v most significant byte first; the string must already hold at + 4 bytes.
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A small, valid PNG whose header declares w x h (with a correct checksum).
std::string pngDeclaring(uint32_t w, uint32_t h) {
  std::string png = test::encodeTestPng(test::paint(16, 16, [](int, int) { return kRed; }));
  // IHDR follows the 8-byte signature and its own 4-byte length and type, so the width sits at 16
  // and the height at 20; the pixel data stays 16 x 16.
  putBigEndian32(png, 16, w);
  putBigEndian32(png, 20, h);
  // The chunk checksum at 29 covers its type and 13 data bytes: 17 bytes from offset 12.
  putBigEndian32(png, 29, crc32(std::string_view(png).substr(12, 17)));
  return png;
}

// A small, valid JPEG whose frame header declares w x h.
std::string jpegDeclaring(unsigned w, unsigned h) {
  std::string jpeg = flatJpeg(16, 16);
  const std::size_t sof = jpeg.find("\xFF\xC0");
  // The frame header's 2-byte length and 1-byte precision follow its marker, so the height starts
  // 5 bytes in, followed by the width.
  jpeg.replace(sof + 5, 4, test::bigEndian16(h) + test::bigEndian16(w));
  return jpeg;
}

TEST(ImageProcessing, SendsTheInputWhenThePhotoDoesNotDecode) {
  const std::string jpeg = flatJpeg(64, 64);
  std::string damagedPng = test::encodeTestPng(test::paint(16, 16, [](int x, int) { return Rgba{uint8_t(x), 1, 2, 255}; }));
  // Flips bits four bytes into the first IDAT chunk's data, inside its compressed stream.
  damagedPng[damagedPng.find("IDAT") + 8] ^= 0x55;
  struct Case {
    const char* name;
    std::string data, type;
  };
  // GIF sniffs as an image but neither decoder takes it. The second JPEG lacks only its last two
  // bytes, the end-of-image marker. 20000 x 20000 is twice the pixel count accepted below.
  const Case cases[] = {
      {"HEIC", kHeic, "image/jpeg"},
      {"GIF", "GIF89a\1\0\1\0\0\0\0;"s, "image/gif"},
      {"cut-short JPEG", jpeg.substr(0, jpeg.size() * 2 / 3), "image/jpeg"},
      {"JPEG without its end", jpeg.substr(0, jpeg.size() - 2), "image/jpeg"},
      {"damaged PNG", damagedPng, "image/png"},
      {"JPEG declaring 20000 x 20000", jpegDeclaring(20000, 20000), "image/jpeg"},
      {"PNG declaring 20000 x 20000", pngDeclaring(20000, 20000), "image/png"},
  };
  for (const Case& c : cases) {
    const ProcessedImage out = processImageBytes(c.data, true, "");
    EXPECT_EQ(out.bytes, c.data) << c.name;
    EXPECT_EQ(out.contentType, c.type) << c.name;
  }
}

TEST(ImageProcessing, RefusesHugeImagesFromTheirHeaderAlone) {
  std::vector<uint8_t> ring;
  {
    // The first decoder lives in its own scope, so it is gone before the second one uses the same
    // ring buffer.
    JpegRowDecoder decoder(ring);
    EXPECT_TRUE(decoder.open(jpegDeclaring(20000, 10000)).ok());  // 200 million pixels exactly
  }
  JpegRowDecoder decoder(ring);
  // 20000 x 10001 is 200,020,000 pixels, one row past the limit.
  EXPECT_FALSE(decoder.open(jpegDeclaring(20000, 10001)).ok());
  RgbaImage png;
  EXPECT_FALSE(decodePng(pngDeclaring(20000, 10001), png).ok());
  EXPECT_EQ(png.pixels.capacity(), 0u) << "nothing may be allocated for a refused image";
}

// A valid progressive greyscale JPEG that refines every coefficient one bit at a time: 631 scans,
// each of which makes the decoder pass over the whole image again.
std::string jpegWithManyScans() {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = 16;
  info.image_height = 16;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  // One DC scan, then for each of the 63 AC coefficients a first scan at Al 9 and nine refinements
  // down to Al 0, which gives 1 + 63 x 10 = 631 scans. Each entry is the component count, the
  // component indices, Ss, Se, Ah and Al.
  std::vector<jpeg_scan_info> scans{{1, {0}, 0, 0, 0, 0}};
  for (int k = 1; k < 64; ++k) {
    scans.push_back({1, {0}, k, k, 0, 9});
    for (int al = 8; al >= 0; --al) scans.push_back({1, {0}, k, k, al + 1, al});
  }
  info.scan_info = scans.data();
  info.num_scans = static_cast<int>(scans.size());
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(16, 100);
  for (int y = 0; y < 16; ++y) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string jpeg(reinterpret_cast<char*>(out), size);
  // jpeg_mem_dest allocated the output with malloc, so it is released with free.
  std::free(out);
  return jpeg;
}

TEST(ImageProcessing, GivesUpOnJpegsOfAbsurdlyManyScans) {
  const std::string jpeg = jpegWithManyScans();
  ASSERT_EQ(test::decodeTestJpeg(jpeg).width, 16);  // a valid file nonetheless
  // The processing decoder refuses it, so the input goes out as staged.
  const ProcessedImage out = processImageBytes(jpeg, true, "");
  EXPECT_EQ(out.bytes, jpeg);
}

TEST(ImageProcessing, FramesAPngPhotoAndDropsItsAlpha) {
  test::TempDir dir;
  // Photo: left half transparent, right half opaque green.
  const std::string photo = test::encodeTestPng(test::paint(40, 40, [](int x, int) {
    return x < 20 ? Rgba{0, 0, 0, 0} : kGreen;
  }));
  // Frame: an opaque red band on top, a half-transparent blue band below it, clear elsewhere.
  test::writeFile(dir.file("frame.png"), test::encodeTestPng(test::paint(40, 40, [](int, int y) {
    return y < 10 ? kRed : y < 20 ? Rgba{0, 0, 255, 128} : Rgba{0, 0, 0, 0};
  })));
  ImageProcessor processor;
  // At 40 x 40 with resize off, the photo is copied exactly. The frame is already canvas-sized and
  // resamples with zero fractional weights, so every canvas value below is exact.
  const ProcessedImage out = processor.process(photo, false, dir.file("frame.png"));
  ASSERT_EQ(out.contentType, "image/jpeg");
  // Source-over of premultiplied 8-bit colour through 16 bits: blue 128/255 over green leaves
  // green at 127.
  const RgbaImage& canvas = processor.canvas();
  EXPECT_EQ(test::pixelAt(canvas, 5, 5), kRed);
  EXPECT_EQ(test::pixelAt(canvas, 30, 5), kRed);
  EXPECT_EQ(test::pixelAt(canvas, 5, 15), (Rgba{0, 0, 128, 128}));
  // Green: 255 * (65535 - 128 * 257) / 65535 = 32639, which >> 8 gives 127. Blue: 128 * 257 =
  // 32896 gives 128. Alpha sums to 65535, which gives 255.
  EXPECT_EQ(test::pixelAt(canvas, 30, 15), (Rgba{0, 127, 128, 255}));
  EXPECT_EQ(test::pixelAt(canvas, 5, 30), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(test::pixelAt(canvas, 30, 30), kGreen);
  // The encoding keeps the stored colour and drops alpha: transparent areas come out black.
  const RgbaImage sent = test::decodeTestJpeg(out.bytes);
  EXPECT_TRUE(near(test::pixelAt(sent, 5, 32), {0, 0, 0, 255}, 8));
  EXPECT_TRUE(near(test::pixelAt(sent, 34, 32), kGreen, 8));
  EXPECT_FALSE(hasMetadataSegment(out.bytes));
}

TEST(ImageProcessing, StretchesTheFrameOverTheWholePhoto) {
  test::TempDir dir;
  // The frame's left half is red: stretched, it covers the photo's left half at every height.
  test::writeFile(dir.file("frame.png"), test::encodeTestPng(test::paint(1000, 1000, [](int x, int) {
    return x < 500 ? kRed : Rgba{0, 0, 0, 0};
  })));
  ImageProcessor processor;
  // 2048 x 1536 is already within the limit, so the photo is copied and only the frame is
  // stretched, by 2.048 across and 1.536 down.
  const ProcessedImage out = processor.process(flatJpeg(2048, 1536, kBlue), true, dir.file("frame.png"));
  ASSERT_EQ(out.contentType, "image/jpeg");
  const RgbaImage& canvas = processor.canvas();
  ASSERT_EQ(std::pair(canvas.width, canvas.height), std::pair(2048, 1536));
  // Target x 1010 samples source x 492.9 (1010.5 / 2.048 - 0.5), between red pixels 492 and 493.
  // Target x 1040 samples 507.3, with clear pixels on both sides, so blue shows there.
  for (auto [x, y] : {std::pair{10, 10}, {1010, 10}, {10, 1530}, {1010, 1530}}) {
    EXPECT_TRUE(near(test::pixelAt(canvas, x, y), kRed, 2)) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{1040, 10}, {2040, 1530}}) {
    EXPECT_TRUE(near(test::pixelAt(canvas, x, y), kBlue, 2)) << x << "," << y;
  }
}

TEST(ImageProcessing, SkipsAFrameItCannotUse) {
  test::TempDir dir;
  test::writeFile(dir.file("photo.png"), flatJpeg(8, 8));
  test::writeFile(dir.file("huge.png"), pngDeclaring(20000, 20000));
  const std::string photo = flatJpeg(48, 32, kBlue);
  const std::string unframed = processImageBytes(photo, true, "").bytes;
  // A missing file and a directory fail on their size, JPEG bytes under a PNG name fail to decode,
  // and the huge header is refused. Each leaves the photo re-encoded without a frame, which at 48
  // x 32 matches resize on with no frame.
  for (const std::string& frame : {dir.file("missing.png"), dir.file("photo.png"), dir.file("huge.png"), dir.path()}) {
    const ProcessedImage out = processImageBytes(photo, false, frame);
    EXPECT_EQ(out.bytes, unframed) << frame;
    EXPECT_EQ(out.contentType, "image/jpeg") << frame;
  }
}

TEST(ImageProcessing, SendsTheInputAsJpegWhenEncodingFails) {
  // Decodes fine, but no JPEG may be wider than 65500 pixels.
  const std::string wide = test::encodeTestPng(test::paint(70000, 1, [](int, int) { return kRed; }));
  // The frame path only forces drawing, and the frame itself fails to load. Encoding then fails,
  // and the input goes out labelled image/jpeg, not image/png.
  const ProcessedImage out = processImageBytes(wide, false, "/nonexistent/frame.png");
  EXPECT_EQ(out.bytes, wide);
  EXPECT_EQ(out.contentType, "image/jpeg");
}

// A processor keeps its buffers, tables and decoded frame from one photo to the next; nothing
// of an earlier photo may show in a later one, and a frame file changed in between is used.
TEST(ImageProcessing, AReusedProcessorGivesWhatAFreshOneGives) {
  test::TempDir dir;
  const std::string frame = dir.file("frame.png");
  const std::string dotted = test::encodeTestPng(test::paint(30, 20, [](int x, int y) {
    return (x + y) % 3 ? Rgba{0, 0, 0, 0} : Rgba{200, 100, 50, 160};
  }));
  const std::string banded = test::encodeTestPng(test::paint(20, 30, [](int, int y) {
    return y % 4 ? Rgba{0, 0, 0, 0} : Rgba{10, 220, 90, 255};
  }));
  struct Step {
    std::string photo;
    bool resize;
    std::string frameFile;  // written to the frame path first; empty: no frame
  };
  // Size, format, orientation and resize change at every step: step 1 is 708 x 2048, step 3 is
  // 2048 x 39 and step 6 is 2048 x 737. Step 3 rewrites the same frame bytes after a step without
  // a frame. Steps 4 and 5 put different bytes at the same path, which the frame cache must
  // notice.
  const Step steps[] = {
      {withOrientation(flatJpeg(2600, 900, kGreen), 6), true, dotted},
      {test::encodeTestPng(test::paint(50, 30, [](int x, int) { return Rgba{uint8_t(x), 9, 9, 255}; })), true, ""},
      {withOrientation(flatJpeg(2100, 40), 3), true, dotted},
      {flatJpeg(30, 50), false, banded},
      {flatJpeg(30, 50), false, dotted},
      {withOrientation(flatJpeg(900, 2500, kRed), 8), true, ""},
  };
  ImageProcessor processor;
  for (const Step& s : steps) {
    if (!s.frameFile.empty()) test::writeFile(frame, s.frameFile);
    const std::string framePath = s.frameFile.empty() ? "" : frame;
    // processImageBytes builds a fresh processor for every step, so any state carried over in the
    // reused one would show as a byte difference.
    EXPECT_EQ(processor.process(s.photo, s.resize, framePath).bytes, processImageBytes(s.photo, s.resize, framePath).bytes);
  }
}

}  // namespace
}  // namespace zn
