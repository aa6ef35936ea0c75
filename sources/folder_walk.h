#pragma once
// Walks a folder tree the way the photo sources read it: depth-first, the entries of
// each folder in byte order of their names, passing over whatever cannot be read.
#include <cstdint>
#include <functional>
#include <string>

namespace zn {

// The path with redundant separators, "." and ".." elements and a trailing separator
// removed; "." for an empty path, "/" for the root.
std::string cleanFolderPath(const std::string& path);

struct WalkEntry {
  std::string path;  // the walked root joined with the names below it
  std::string name;  // the last element
  bool isDir = false;
  int level = 0;          // folders between the root and the entry (0: in the root itself)
  int64_t size = 0;       // files only
  int64_t mtimeMillis = 0;  // files only, Unix milliseconds
  bool viaLink = false;     // files only: reached through a symbolic link
};

enum class WalkStep {
  Continue,  // go on (and enter the folder, when the entry is one)
  Skip,      // do not enter this folder
  Stop,      // end the walk
};

// Folders reached through a symbolic link are not entered (a link back up the tree
// would never end), while a link to a file counts as that file. Entries that are
// neither folders nor regular files (pipes, sockets, devices) are not reported.
// False when the walk was stopped.
bool walkFolder(const std::string& root, const std::function<WalkStep(const WalkEntry&)>& visit);

}  // namespace zn
