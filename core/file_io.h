#pragma once
// Whole-file reads and the writes every store uses. Files are created owner-only (0600).
#include <string>
#include <string_view>

#include "core/result.h"

namespace zn {

Result<std::string> readWholeFile(const std::string& path);

// Replaces path in one step: the bytes go to path + ".tmp", are flushed to the
// disk, then renamed over path, and the folder is flushed so the rename itself
// survives a power loss. A crash at any instant leaves the old file or the new one.
Status writeFileAtomic(const std::string& path, std::string_view bytes);
// Removes what writeFileAtomic leaves in `dir` when the process dies mid-write: a
// temporary file that may be empty or partial and that no reader ever opens.
void removeInterruptedWrites(const std::string& dir);

// Writes path in place and flushes it (and its folder) to the disk before returning,
// for files that are new under their name, so no rename is needed.
Status writeFileDurable(const std::string& path, std::string_view bytes);

// Creates path and every missing parent as owner-only folders.
Status makeDirs(const std::string& path);

std::string parentDir(const std::string& path);
std::string joinPath(const std::string& dir, const std::string& name);

// "op path: description of errno", the form every file error takes.
Error fileError(std::string_view op, const std::string& path, int err);

}  // namespace zn
