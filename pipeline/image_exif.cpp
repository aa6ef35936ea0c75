#include "pipeline/image_exif.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zn {
namespace {

constexpr std::size_t kMinJpegLength = 16;
constexpr std::size_t kMinApp1Length = 16;
constexpr uint16_t kOrientationTag = 0x0112;
constexpr std::string_view kExifPrefix{"Exif\0\0", 6};

uint8_t byteAt(std::string_view d, std::size_t i) { return static_cast<uint8_t>(d[i]); }

uint16_t bigEndian16(std::string_view d, std::size_t i) {
  return static_cast<uint16_t>(byteAt(d, i) << 8 | byteAt(d, i + 1));
}

// The TIFF block of an EXIF segment; every read is bounds-checked by the caller against size().
class TiffBlock {
 public:
  TiffBlock(std::string_view bytes, bool littleEndian) : b_(bytes), little_(littleEndian) {}
  std::size_t size() const { return b_.size(); }
  uint16_t u16(std::size_t i) const {
    uint16_t hi = byteAt(b_, little_ ? i + 1 : i), lo = byteAt(b_, little_ ? i : i + 1);
    return static_cast<uint16_t>(hi << 8 | lo);
  }
  uint32_t u32(std::size_t i) const {
    uint32_t first = u16(i), second = u16(i + 2);
    return little_ ? (second << 16 | first) : (first << 16 | second);
  }

 private:
  std::string_view b_;
  bool little_;
};

// What one EXIF segment says: a value when the walk settles the answer (found, or the block is
// broken in a way that ends the search), nothing when the search goes on with the next segment.
std::optional<int> orientationInTiff(std::string_view tiff) {
  bool little = tiff.substr(0, 2) == "II";
  if (!little && tiff.substr(0, 2) != "MM") return 1;
  TiffBlock block(tiff, little);
  std::size_t ifd = block.u32(4);
  if (ifd < 8 || ifd + 2 > block.size()) return 1;
  std::size_t count = block.u16(ifd);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t entry = ifd + 2 + 12 * i;
    if (entry + 12 > block.size()) break;
    if (block.u16(entry) != kOrientationTag) continue;
    int value = block.u16(entry + 8);
    return value >= 1 && value <= 8 ? value : 1;
  }
  return std::nullopt;
}

}  // namespace

int readJpegExifOrientation(std::string_view data) {
  const std::size_t n = data.size();
  if (n < kMinJpegLength || byteAt(data, 0) != 0xFF || byteAt(data, 1) != 0xD8) return 1;
  std::size_t pos = 2;
  while (pos + 4 < n) {
    if (byteAt(data, pos) != 0xFF) return 1;
    while (pos < n && byteAt(data, pos) == 0xFF) ++pos;
    if (pos >= n) return 1;
    const uint8_t marker = byteAt(data, pos);
    if (marker == 0xD9 || marker == 0xDA) return 1;
    if (n - pos - 1 < 2) return 1;
    const std::size_t length = bigEndian16(data, pos + 1);
    if (length < 2) return 1;
    const std::size_t next = pos + 1 + length;
    if (next > n) return 1;
    if (marker == 0xE1 && length >= kMinApp1Length) {
      std::string_view payload = data.substr(pos + 3, length - 2);
      if (payload.substr(0, kExifPrefix.size()) == kExifPrefix) {
        if (auto found = orientationInTiff(payload.substr(kExifPrefix.size()))) return *found;
      }
    }
    pos = next;
  }
  return 1;
}

}  // namespace zn
