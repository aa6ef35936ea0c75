#pragma once
// A queued photo and an entry of the recent-photos list.
#include <cstdint>
#include <string>

namespace zn {

struct UploadJob {
  std::string ID;
  std::string Product;
  std::string AlbumID;
  std::string FileName;
  std::string StagedPath;
  bool Resize2K = false;
  bool ApplyFrame = false;
  int64_t Attempts = 0;
  int64_t QueuedAt = 0;
};

struct RecentPhoto {
  std::string FileName;
  std::string Status;
  int64_t When = 0;
};

}  // namespace zn
