// Windows: one change notification on the whole tree below the root, re-armed after
// each scan that it triggered.
#ifdef _WIN32

#include <windows.h>

#include "desktop/windows_api.h"
#include "sources/folder_changes.h"

namespace zn {

struct FolderChanges::System {
  HANDLE notice = INVALID_HANDLE_VALUE;
  std::string root;

  ~System() { close(); }
  void close() {
    if (notice != INVALID_HANDLE_VALUE) ::FindCloseChangeNotification(notice);
    notice = INVALID_HANDLE_VALUE;
  }
};

namespace {

constexpr DWORD kChangeFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;

}  // namespace

FolderChanges::FolderChanges() : sys_(std::make_unique<System>()) {}

FolderChanges::~FolderChanges() = default;

void FolderChanges::beginScan(const std::string& root) {
  if (root != sys_->root || sys_->notice == INVALID_HANDLE_VALUE) {
    sys_->close();
    sys_->root = root;
    sys_->notice = ::FindFirstChangeNotificationW(win::widen(root).c_str(), TRUE, kChangeFilter);
  }
  trusted_ = sys_->notice != INVALID_HANDLE_VALUE;
}

// The one notification covers the whole tree.
void FolderChanges::watchFolder(const std::string&) {}

bool FolderChanges::mayHaveChanged() {
  if (sys_->notice == INVALID_HANDLE_VALUE) return true;
  if (::WaitForSingleObject(sys_->notice, 0) != WAIT_OBJECT_0) return !trusted_;
  if (!::FindNextChangeNotification(sys_->notice)) sys_->close();
  return true;
}

}  // namespace zn

#endif
