/*
 * Names a content type for a byte buffer by testing an ordered list of leading-byte image
 * signatures against at most its first 512 bytes, returning the first hit's type or
 * "application/octet-stream". Each signature pairs a pattern with an optional mask that is ANDed
 * onto the data bytes before they are compared.
 */
#include "pipeline/mime_sniff.h"

#include <array>
#include <cstddef>

namespace zn {
namespace {

constexpr std::size_t kSniffLength = 512;

struct ImageSignature {
  std::string_view pattern;
  std::string_view mask;  // empty: every byte of the pattern must match
  std::string_view type;
};

using namespace std::string_view_literals;

// In the order the sniffing table lists them; the first match wins.
constexpr std::array<ImageSignature, 8> kImageSignatures{{
    {"\x00\x00\x01\x00"sv, {}, "image/x-icon"sv},
    {"\x00\x00\x02\x00"sv, {}, "image/x-icon"sv},
    {"BM"sv, {}, "image/bmp"sv},
    {"GIF87a"sv, {}, "image/gif"sv},
    {"GIF89a"sv, {}, "image/gif"sv},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"sv},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, {}, "image/png"sv},
    {"\xFF\xD8\xFF"sv, {}, "image/jpeg"sv},
}};

// A non-empty mask is indexed alongside the pattern, so it must be at least as long as the
// pattern; a zero mask byte against a zero pattern byte lets any data byte pass at that position.
bool matches(std::string_view data, const ImageSignature& sig) {
  if (data.size() < sig.pattern.size()) return false;
  for (std::size_t i = 0; i < sig.pattern.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(data[i]);
    if (!sig.mask.empty()) b &= static_cast<unsigned char>(sig.mask[i]);
    if (b != static_cast<unsigned char>(sig.pattern[i])) return false;
  }
  return true;
}

}  // namespace

std::string sniffContentType(std::string_view data) {
  data = data.substr(0, kSniffLength);
  for (const ImageSignature& sig : kImageSignatures) {
    if (matches(data, sig)) return std::string(sig.type);
  }
  return "application/octet-stream";
}

}  // namespace zn
