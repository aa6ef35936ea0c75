#pragma once
// Which files count as photos, for every photo source: the camera receiver,
// the folder watcher and the folder upload. No state, no locks.
#include <chrono>
#include <string>
#include <string_view>

namespace zn {

// The lower-cased extension with its dot (".jpg"), or empty when the last path
// element has no dot. Both '/' and '\' end the search, so a dot in a folder name
// never counts.
std::string lowerExtension(std::string_view name);

// A photo the engine takes: .jpg, .jpeg, .heic, .heif, .hif, never a dot-name
// (hidden files and the "._" companions some systems write beside each photo).
bool isSupportedPhoto(std::string_view name);

// A camera RAW file (.arw, .cr2, .cr3, .dng, ...), never a dot-name.
bool isRawCameraFile(std::string_view name);

// Content a camera wrote: a JPEG stream (FF D8 FF) or a HEIF file type box,
// at least 16 bytes. Catches other files given a photo's name.
bool isAuthenticCameraPhotoBytes(std::string_view data);

// Folders the watcher never enters (last path element only).
bool isIgnoredWatchDir(std::string_view name);

struct FileReadiness {
  bool ready = false;
  std::string content;  // the whole file, only when ready
};

// Whether a file in a watched folder has finished being written: at least 128
// bytes, unchanged across a second look `settle` later, and for JPEG names an
// end marker within the last 16 bytes. Blocks for `settle`.
FileReadiness isFileReady(const std::string& path, std::chrono::milliseconds settle);

}  // namespace zn
