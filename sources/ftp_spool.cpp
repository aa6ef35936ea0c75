#include "sources/ftp_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_io.h"
#include "core/random_hex.h"

namespace zn {
namespace {

constexpr std::size_t kHeadBytes = 16;
// Writeback is started for each such stretch as it fills, so the sync before the
// photo is acknowledged finds little left to write.
constexpr int64_t kWritebackStretch = 8 << 20;

}  // namespace

FtpSpool::FtpSpool(const std::string& stagingDir) {
  const std::string suffix = randomHex(8);
  if (suffix.empty()) return;
  // The zn_ prefix puts a file left by a crash under the start-up sweep of the staging folder.
  path_ = joinPath(stagingDir, "zn_ftp_" + suffix + ".part");
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ < 0) path_.clear();
}

FtpSpool::~FtpSpool() { discard(); }

void FtpSpool::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

void FtpSpool::append(std::string_view bytes) {
  if (head_.size() < kHeadBytes) head_.append(bytes.substr(0, kHeadBytes - head_.size()));
  size_ += static_cast<int64_t>(bytes.size());
  while (fd_ >= 0 && !bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return discard();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (fd_ >= 0 && size_ - flushedUpTo_ >= kWritebackStretch) {
    (void)::sync_file_range(fd_, flushedUpTo_, size_ - flushedUpTo_, SYNC_FILE_RANGE_WRITE);
    flushedUpTo_ = size_;
  }
}

std::string FtpSpool::handOver() {
  if (fd_ < 0) return {};
  if (::close(fd_) != 0) {
    fd_ = -1;
    discard();
    return {};
  }
  fd_ = -1;
  std::string path = std::move(path_);
  path_.clear();
  return path;
}

}  // namespace zn
