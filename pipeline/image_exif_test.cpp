/*
 * Tests readJpegExifOrientation on a small encoded JPEG into which the helpers insert APP1
 * segments. It covers valid values in both byte orders, searches that must carry on past segments
 * that settle nothing, answers of 1 for broken input, and reads that stay inside the data under
 * truncation and random mutation. The byte offsets used for damage follow the segment layout: 2
 * marker bytes, 2 length bytes, the 6-byte Exif prefix, then the TIFF block.
 */
#include "pipeline/image_exif.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "pipeline/image_test_support.h"

namespace zn {
namespace {

using test::app1Segment;
using test::exifSegment;
using test::withSegment;
using namespace std::string_view_literals;

std::string smallJpeg() { return test::encodeTestJpeg(test::paint(16, 16, [](int, int) { return test::Rgba{90, 120, 150, 255}; })); }

TEST(ImageExif, ReadsOrientationInEitherByteOrder) {
  const std::string jpeg = smallJpeg();
  struct Case {
    unsigned stored;
    int read;
  };
  // 0, 9 and 0xFFFF are outside 1..8, so they read as 1.
  for (Case c : {Case{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {0, 1}, {9, 1}, {0xFFFF, 1}}) {
    for (bool little : {true, false}) {
      SCOPED_TRACE(testing::Message() << "stored " << c.stored << (little ? " II" : " MM"));
      EXPECT_EQ(readJpegExifOrientation(withSegment(jpeg, exifSegment(c.stored, little))), c.read);
    }
  }
}

TEST(ImageExif, LooksPastSegmentsThatAreNotExif) {
  const std::string jpeg = smallJpeg();
  // This payload lacks the Exif prefix, so the reader skips the segment.
  const std::string xmp = app1Segment("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>"sv);
  EXPECT_EQ(readJpegExifOrientation(withSegment(jpeg, xmp + exifSegment(6, false))), 6);
  // An APP1 too short to be considered, then the real one.
  EXPECT_EQ(readJpegExifOrientation(withSegment(jpeg, app1Segment("Exif") + exifSegment(8, true))), 8);
  // A first EXIF block without an orientation entry does not end the search.
  std::string noEntry = exifSegment(6, false);
  // 4 bytes of marker and length, 6 of prefix, 8 of TIFF header and 2 of entry count, then the
  // second byte of the big-endian tag.
  noEntry[4 + 6 + 8 + 2 + 1] = 0x10;  // the entry's tag becomes 0x0110
  EXPECT_EQ(readJpegExifOrientation(withSegment(jpeg, noEntry + exifSegment(3, false))), 3);
}

TEST(ImageExif, AnswersOneWhenThereIsNothingToRead) {
  const std::string jpeg = smallJpeg();
  const std::string exif6 = exifSegment(6, true);
  std::string badOrder = exif6;
  // Index 10 is the first byte-order byte, right after marker, length and prefix.
  badOrder[10] = 'X';  // neither II nor MM
  std::string lowOffset = exif6;
  // Index 14 is the low byte of the little-endian directory offset; 4 points inside the 8-byte
  // TIFF header.
  lowOffset[14] = 4;  // first directory inside the TIFF header
  std::string farOffset = exif6;
  farOffset[14] = 0x7F;  // first directory past the segment
  std::string oversized = exif6;
  // Raising the low byte of the length by 100 puts the segment's end past the file.
  oversized[3] = static_cast<char>(oversized[3] + 100);  // segment claims bytes beyond the file
  struct Case {
    const char* name;
    std::string data;
  };
  // Each case fails a different check: the FF D8 start, the 16-byte minimum, the stop at the scan
  // marker, byte order, directory offset, segment length, and a byte other than 0xFF where a
  // marker should start.
  const Case cases[] = {
      {"no EXIF", jpeg},
      {"not a JPEG", "\x89PNG\r\n\x1a\n" + exif6},
      {"shorter than 16 bytes", std::string("\xFF\xD8", 2) + exif6.substr(0, 12)},
      {"EXIF after the scan starts", jpeg.substr(0, jpeg.find("\xFF\xDA")) + "\xFF\xDA\x00\x02" + exif6},
      {"unknown byte order", withSegment(jpeg, badOrder)},
      {"directory offset below 8", withSegment(jpeg, lowOffset)},
      {"directory offset past the data", withSegment(jpeg, farOffset)},
      {"segment longer than the file", std::string("\xFF\xD8", 2) + oversized.substr(0, 30)},
      {"garbage instead of a marker", std::string("\xFF\xD8\x00", 3) + exif6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readJpegExifOrientation(c.data), 1) << c.name;
  }
}

// Copies into an allocation of exactly the data's size, so that AddressSanitizer sees any read
// past the end (a std::string's spare capacity would hide it).
int readFromExactBuffer(std::string_view data) {
  auto exact = std::make_unique<char[]>(data.size());
  std::memcpy(exact.get(), data.data(), data.size());
  return readJpegExifOrientation(std::string_view(exact.get(), data.size()));
}

TEST(ImageExif, DamagedHeadersNeverReadOutsideTheData) {
  const std::string header = std::string("\xFF\xD8", 2) + app1Segment("http://ns.adobe.com/xap/1.0/\0x"sv) +
                             exifSegment(6, true) + exifSegment(3, false);
  // Every prefix length from 0 up to the whole header, so cuts fall inside length fields, prefixes
  // and directory entries.
  for (std::size_t n = 0; n <= header.size(); ++n) {
    const int o = readFromExactBuffer(std::string_view(header).substr(0, n));
    EXPECT_TRUE(o >= 1 && o <= 8) << "truncated to " << n;
  }
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  // Printing the seed lets a failing run be repeated.
  std::cout << "[ seed     ] " << seed << "\n";
  for (int round = 0; round < 3000; ++round) {
    std::string mutated = header;
    // Overwrites one to four random bytes, then truncates to a random length between 0 and the
    // full size.
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i) mutated[random() % mutated.size()] = static_cast<char>(random());
    mutated.resize(random() % (mutated.size() + 1));
    const int o = readFromExactBuffer(mutated);
    // ASSERT stops at the first bad round, so the seed and round number identify it.
    ASSERT_TRUE(o >= 1 && o <= 8) << "seed " << seed << " round " << round;
  }
}

}  // namespace
}  // namespace zn
