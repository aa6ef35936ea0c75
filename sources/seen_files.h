#pragma once
// The folder watcher's memory of what it has queued: path -> change stamp, kept in
// seen_files.json so a restart does not queue a watched folder again.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zn {

using SeenFiles = std::map<std::string, int64_t>;

// Above this many remembered paths the record is pruned.
inline constexpr size_t kSeenFilesLimit = 5000;

// A file's size in bytes XOR its modification time in Unix milliseconds: a file that
// is replaced by another version almost always changes one or the other.
inline int64_t changeStamp(int64_t size, int64_t mtimeMillis) { return size ^ mtimeMillis; }

// The stamp the file at path has now; nullopt when it is gone or cannot be looked at.
std::optional<int64_t> currentChangeStamp(const std::string& path);

// One compact JSON object of path -> integer stamp.
std::string encodeSeenFiles(const SeenFiles& seen);
// nullopt when the text is not a JSON object; members whose value is no integer are left out.
std::optional<SeenFiles> decodeSeenFiles(std::string_view text);

}  // namespace zn
