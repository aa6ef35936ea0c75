#pragma once
// Where a photo goes while a camera sends it: straight into a file of the staging
// folder, so a 64 MB picture never sits in memory and is mostly on the disk already
// when the camera's stream ends. The engine's intake then takes the file by a rename.
#include <cstdint>
#include <string>
#include <string_view>

namespace zn {

class FtpSpool {
 public:
  explicit FtpSpool(const std::string& stagingDir);
  // Removes the file unless it was handed over.
  ~FtpSpool();
  FtpSpool(const FtpSpool&) = delete;
  FtpSpool& operator=(const FtpSpool&) = delete;

  // Counts every byte; writes them while the file is healthy. A failed write is
  // remembered, and the transfer goes on so the camera still gets its answer.
  void append(std::string_view bytes);
  int64_t size() const { return size_; }
  // The first bytes, for telling a camera's photo from another file.
  std::string_view head() const { return head_; }
  bool ok() const { return fd_ >= 0; }
  // Closes the file and gives its path to the caller, who from then on owns it;
  // empty when the file is not healthy.
  std::string handOver();

 private:
  void discard();

  int fd_ = -1;
  std::string path_;
  int64_t size_ = 0;
  int64_t flushedUpTo_ = 0;
  std::string head_;
};

}  // namespace zn
