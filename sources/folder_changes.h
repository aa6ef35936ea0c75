#pragma once
// Tells the folder watcher whether anything in the watched tree may have changed since
// its last scan, so a large tree that nobody touches is not listed twice a second.
// Whenever the system cannot promise that a change would have been noticed (no
// notification channel, a folder it cannot watch, a network or unknown file system,
// a lost notice), the answer is "maybe", and the watcher scans as if it had no help.
#include <memory>
#include <string>

namespace zn {

class FolderChanges {
 public:
  FolderChanges();
  ~FolderChanges();
  FolderChanges(const FolderChanges&) = delete;
  FolderChanges& operator=(const FolderChanges&) = delete;

  // A scan of root begins: notices about an earlier root are dropped, and every doubt
  // is cleared for the scan to earn trust again folder by folder.
  void beginScan(const std::string& root);
  // The scan is about to list this folder (root included). Called before listing, so a
  // change made after the listing always leaves a notice.
  void watchFolder(const std::string& dir);
  // The scan met something whose changes no notice would report (a link to a file
  // elsewhere): ask for scans as before.
  void distrust() { trusted_ = false; }
  // True while every change below the folders watched so far would leave a notice.
  bool trusted() const { return trusted_; }
  // False only when nothing below the folders of the last scan has changed since
  // watchFolder was called for them. Consumes the notices.
  bool mayHaveChanged();

 private:
  struct System;
  std::unique_ptr<System> sys_;
  bool trusted_ = false;
};

}  // namespace zn
