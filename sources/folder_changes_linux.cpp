// Linux: one inotify instance with a watch on every folder the scan lists. Only local
// file systems are trusted; changes made on a network share by another computer leave
// no notice here.
#ifndef _WIN32

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>

#include <array>

#include "core/unique_fd.h"
#include "sources/folder_changes.h"

namespace zn {

struct FolderChanges::System {
  Fd inotify;
  std::string root;
};

namespace {

constexpr uint32_t kChangeEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool isLocalFileSystem(const std::string& dir) {
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:  // vfat
    case EXFAT_SUPER_MAGIC:
    case 0x5346544eUL:  // ntfs and ntfs3
    case 0x2fc12fc1UL:  // zfs
      return true;
    default:
      return false;
  }
}

}  // namespace

FolderChanges::FolderChanges() : sys_(std::make_unique<System>()) {
  sys_->inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
}

FolderChanges::~FolderChanges() = default;

void FolderChanges::beginScan(const std::string& root) {
  // A new root: a fresh instance drops every watch on the old tree at once.
  if (root != sys_->root && sys_->inotify.open()) sys_->inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  sys_->root = root;
  trusted_ = sys_->inotify.open();
}

void FolderChanges::watchFolder(const std::string& dir) {
  if (!trusted_) return;
  // Out of watches (fs.inotify.max_user_watches) or not allowed: no promise possible.
  if (!isLocalFileSystem(dir) || ::inotify_add_watch(sys_->inotify.get(), dir.c_str(), kChangeEvents) < 0) {
    trusted_ = false;
  }
}

bool FolderChanges::mayHaveChanged() {
  bool noticed = false;
  if (sys_->inotify.open()) {
    // Each notice (a lost-notices overflow and a vanished folder included) only needs
    // to be counted, never read.
    alignas(inotify_event) std::array<char, 16384> buf;
    while (::read(sys_->inotify.get(), buf.data(), buf.size()) > 0) noticed = true;
  }
  return noticed || !trusted_;
}

}  // namespace zn

#endif
