/*
 * Decides by name which files are photos, RAW files or ignored folders, checks by content whether
 * bytes are a JPEG stream or a HEIF file type box, and judges whether a file in a watched folder
 * has stopped being written. Every extension check goes through lowerExtension, which looks only
 * at the last path element, and compares against fixed lowercase tables. isFileReady combines two
 * stats separated by a sleep, a full read, and, for JPEG names, a scan of the tail for the end
 * marker.
 */
#include "sources/photo_rules.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <thread>

#include "core/file_io.h"
#include "sources/ascii_text.h"

namespace zn {
namespace {

constexpr std::array<std::string_view, 5> kPhotoExtensions{".jpg", ".jpeg", ".heic", ".heif", ".hif"};
constexpr std::array<std::string_view, 11> kRawExtensions{".arw", ".cr2", ".cr3", ".dng", ".nef", ".nrw",
                                                          ".orf", ".pef", ".raf", ".rw2", ".srw"};
constexpr std::array<std::string_view, 6> kHeifBrands{"heic", "heix", "heim", "heis", "mif1", "msf1"};
// Entries are lowercase because isIgnoredWatchDir lowers the name before comparing.
constexpr std::array<std::string_view, 4> kIgnoredDirs{"__macosx", "node_modules", "$recycle.bin",
                                                       "system volume information"};
// Both size checks in isFileReady use this: a 127-byte file is never ready, a 128-byte one can be.
constexpr std::size_t kMinReadyBytes = 128;
// The FF D9 pair must start within the last 16 bytes, so at most 14 bytes may follow it: a
// 200-byte JPEG plus 14 trailing zeros (n = 214, marker at 198, back = 16) passes; with 15 (back =
// 17) it does not.
constexpr std::size_t kEndMarkerWindow = 16;

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

bool hasExtensionIn(std::string_view name, auto const& set) {
  // A name starting with a dot is refused before its extension is looked at, so "._IMG_0001.JPG"
  // is neither photo nor RAW.
  if (name.empty() || name.front() == '.') return false;
  return contains(set, lowerExtension(name));
}

bool sameLook(const struct stat& a, const struct stat& b) {
  // Nanoseconds are compared too, so a same-size rewrite within one second still counts as a
  // change where the file system keeps sub-second times.
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A writer that stops before the end marker (a card reader pulled out, a tool
// still flushing) leaves a JPEG without FF D9 near its end.
bool endsLikeCompleteJpeg(std::string_view data) {
  // The data must also start with the FF D8 start marker; a .jpg file of plain 'x' bytes fails
  // here.
  if (data.size() < 2 || static_cast<unsigned char>(data[0]) != 0xFF || static_cast<unsigned char>(data[1]) != 0xD8)
    return false;
  const std::size_t n = data.size();
  // back also stops at n, so data shorter than the window is scanned whole; back starts at 2 so i
  // + 1 stays inside the data.
  for (std::size_t back = 2; back <= kEndMarkerWindow && back <= n; ++back) {
    const std::size_t i = n - back;
    if (static_cast<unsigned char>(data[i]) == 0xFF && static_cast<unsigned char>(data[i + 1]) == 0xD9) return true;
  }
  return false;
}

}  // namespace

std::string lowerExtension(std::string_view name) {
  // Walks backwards from the end; the first dot met before any separator starts the extension, so
  // "photo." yields ".", which no table holds.
  for (std::size_t i = name.size(); i-- > 0;) {
    const char c = name[i];
    if (c == '.') return lowerAscii(name.substr(i));
    if (c == '/' || c == '\\') break;
  }
  return {};
}

bool isSupportedPhoto(std::string_view name) { return hasExtensionIn(name, kPhotoExtensions); }

bool isRawCameraFile(std::string_view name) { return hasExtensionIn(name, kRawExtensions); }

bool isAuthenticCameraPhotoBytes(std::string_view data) {
  if (data.size() < 16) return false;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  if (byte(0) == 0xFF && byte(1) == 0xD8 && byte(2) == 0xFF) return true;
  // The box type must be lowercase "ftyp" exactly, while the brand is lowered first, so "MIF1"
  // passes and "FTYP" does not.
  return data.substr(4, 4) == "ftyp" && contains(kHeifBrands, lowerAscii(data.substr(8, 4)));
}

bool isIgnoredWatchDir(std::string_view name) {
  const std::string n = lowerAscii(name);
  return (!n.empty() && n.front() == '.') || contains(kIgnoredDirs, n);
}

FileReadiness isFileReady(const std::string& path, std::chrono::milliseconds settle) {
  struct stat first {};
  if (::stat(path.c_str(), &first) != 0 || S_ISDIR(first.st_mode) ||
      first.st_size < static_cast<off_t>(kMinReadyBytes))
    return {};
  // A size or timestamp change across this sleep means a writer is still active; the caller then
  // gets ready false with empty content.
  std::this_thread::sleep_for(settle);
  struct stat second {};
  if (::stat(path.c_str(), &second) != 0 || !sameLook(first, second)) return {};
  auto content = readWholeFile(path);
  // Checked again on the bytes read, since the file can change between the second stat and the
  // read.
  if (!content.ok() || content->size() < kMinReadyBytes) return {};
  const std::string ext = lowerExtension(path);
  // Only .jpg and .jpeg names get the end-marker check; a .heic name of 200 arbitrary bytes is
  // ready.
  if ((ext == ".jpg" || ext == ".jpeg") && !endsLikeCompleteJpeg(*content)) return {};
  return {true, std::move(*content)};
}

}  // namespace zn
