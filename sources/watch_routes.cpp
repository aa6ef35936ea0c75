#include "sources/watch_routes.h"

#include "api/write_json.h"
#include "core/engine.h"
#include "core/json_members.h"
#include "desktop/shell.h"

namespace zn {

// Neither the folder nor the album is checked: a folder that does not exist scans as
// empty, and an empty album pauses scanning (and clears the camera target with it).
void handleWatchFolder(Engine& e, const ApiRequest& req, httplib::Response& res) {
  const nlohmann::json body = req.jsonBody();
  std::string folder = jsonString(body, "folder");
  if (folder.empty()) folder = pickNativeDirectory();
  if (folder.empty()) {
    writeJSON(res, 200, {{"ok", false}, {"canceled", true}});
    return;
  }
  {
    std::lock_guard<std::mutex> lock(e.mu);
    e.cfg.WatchFolder = folder;
    e.cfg.WatchAlbumID = jsonString(body, "albumId");
    e.cfg.WatchResize2K = jsonBool(body, "resize2K");
    e.saveConfigLocked();
  }
  writeJSON(res, 200, {{"ok", true}, {"folder", folder}});
}

// The album and the 2K flag stay: they are also the camera's target.
void handleStopWatch(Engine& e, const ApiRequest&, httplib::Response& res) {
  {
    std::lock_guard<std::mutex> lock(e.mu);
    e.cfg.WatchFolder.clear();
    e.saveConfigLocked();
  }
  writeJSON(res, 200, {{"ok", true}});
}

}  // namespace zn
