#pragma once
// /api/desktop/upload-folder: every photo of a folder tree, queued for an album that
// the page names or that is created for the folder.
#include <cstdint>
#include <string>
#include <vector>

#include <httplib.h>

#include "api/route_table.h"

namespace zn {

class Engine;

struct FolderPhotos {
  std::vector<std::string> paths;  // in the order the walk met them
  int64_t rawCount = 0;            // RAW camera files met: counted, never uploaded
};

// The whole tree, no depth limit and no folder skipped (hidden ones included).
FolderPhotos findFolderPhotos(const std::string& folder);

// The title of an album made for the folder: its last element, or the default title
// when there is none (the root, ".").
std::string autoAlbumTitle(const std::string& folder);

void handleUploadFolder(Engine& e, const ApiRequest& req, httplib::Response& res);

}  // namespace zn
