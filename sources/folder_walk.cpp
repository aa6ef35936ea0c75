/*
 * Lists a folder tree depth-first for the photo sources, calling a visitor for each folder and
 * regular file. walkBelow reads each folder's names through sortedNames and fills an entry with
 * describe. It descends into a folder only when the visitor returns Continue, and a Stop unwinds
 * every level at once. cleanFolderPath normalises a path as text, without touching the file
 * system.
 */
#include "sources/folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/file_io.h"

namespace zn {
namespace {

std::vector<std::string> sortedNames(const std::string& dir) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  // A folder that cannot be opened gives no names, so it is passed over silently.
  if (!d) return names;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  // std::string comparison orders by byte value, so "Z.jpg" comes before "a.jpg".
  std::sort(names.begin(), names.end());
  return names;
}

int64_t mtimeMillis(const struct stat& st) {
  // Seconds and nanoseconds to milliseconds, truncating: 12 s and 999,999,999 ns give 12999.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Fills the entry from the file system; false when it is to be passed over.
bool describe(WalkEntry& entry) {
  struct stat st {};
  // lstat does not follow links, so a link to a folder is not seen as a folder and is never
  // entered.
  if (::lstat(entry.path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    entry.isDir = true;
    return true;
  }
  entry.viaLink = S_ISLNK(st.st_mode);
  // A broken link fails stat and is dropped; a link to a folder fails the regular-file test below.
  if (entry.viaLink && ::stat(entry.path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  entry.size = static_cast<int64_t>(st.st_size);
  entry.mtimeMillis = mtimeMillis(st);
  return true;
}

bool walkBelow(const std::string& dir, int level, const std::function<WalkStep(const WalkEntry&)>& visit) {
  for (const std::string& name : sortedNames(dir)) {
    WalkEntry entry;
    entry.path = joinPath(dir, name);
    entry.name = name;
    entry.level = level;
    if (!describe(entry)) continue;
    const WalkStep step = visit(entry);
    if (step == WalkStep::Stop) return false;
    // A Stop at any depth makes the nested call return false, which each level passes up at once.
    if (entry.isDir && step == WalkStep::Continue && !walkBelow(entry.path, level + 1, visit)) return false;
  }
  return true;
}

}  // namespace

std::string cleanFolderPath(const std::string& path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  // The <= lets the part after the last slash be read; find gives npos there, which min caps to
  // the size.
  while (i <= path.size()) {
    const size_t slash = std::min(path.find('/', i), path.size());
    const std::string part = path.substr(i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A leading ".." is dropped on a rooted path ("/.." gives "/") and kept on a relative one
      // ("../a" stays "../a").
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) out += (k ? "/" : "") + parts[k];
  return out.empty() ? "." : out;
}

bool walkFolder(const std::string& root, const std::function<WalkStep(const WalkEntry&)>& visit) {
  // The root itself is never reported; its own entries are at level 0.
  return walkBelow(root, 0, visit);
}

}  // namespace zn
