/*
 * Checks that sniffContentType names an image type only from a signature starting at the very
 * first byte, and gives application/octet-stream for other formats, cut-short signatures, shifted
 * signatures and empty input.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "pipeline/mime_sniff.h"

namespace zn {
namespace {

using namespace std::string_literals;

TEST(ImageSniff, NamesImageSignaturesAndNothingElse) {
  struct Case {
    std::string data;
    std::string type;
  };
  // The s suffix makes each literal a std::string that keeps its embedded NUL bytes, which a plain
  // char pointer would stop at.
  const Case cases[] = {
      {"\xFF\xD8\xFF\xE1rest"s, "image/jpeg"},
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
      {"GIF87a..."s, "image/gif"},
      {"GIF89a..."s, "image/gif"},
      {"BM6\0\0\0"s, "image/bmp"},
      {"\0\0\1\0\1\0"s, "image/x-icon"},
      {"\0\0\2\0\1\0"s, "image/x-icon"},
      {"RIFF\x10\x20\x30\x40WEBPVP8 "s, "image/webp"},
      // Near misses and other formats are not images.
      {"RIFF\x10\x20\x30\x40WAVEfmt "s, "application/octet-stream"},
      {"RIFF\x10\x20\x30\x40WEBP"s, "application/octet-stream"},  // too short for the VP tag
      {"\xFF\xD8"s, "application/octet-stream"},
      {"GIF88a"s, "application/octet-stream"},
      {"\0\0\0\x18" "ftypheic\0\0\0\0mif1heic"s, "application/octet-stream"},
      {"   \xFF\xD8\xFF"s, "application/octet-stream"},  // signatures are matched at the first byte
      {"<html><body>"s, "application/octet-stream"},
      {""s, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    // PrintToString shows a failing input with its unprintable bytes escaped.
    EXPECT_EQ(sniffContentType(c.data), c.type) << testing::PrintToString(c.data);
  }
}

}  // namespace
}  // namespace zn
