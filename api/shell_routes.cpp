#include "api/shell_routes.h"

#include <mutex>

#include "api/state_routes.h"
#include "api/write_json.h"
#include "core/engine.h"
#include "core/json_members.h"
#include "desktop/shell.h"

namespace zn {
namespace {

// Under mu: the frame setting, saved; the page shows only the file's name.
std::string storeFrameLocked(Engine& e, const std::string& path) {
  e.cfg.FramePngPath = path;
  e.saveConfigLocked();
  return frameNameOf(path);
}

}  // namespace

void handleCopyText(Engine&, const ApiRequest& req, httplib::Response& res) {
  const Status copied = copyNativeClipboard(jsonString(req.jsonBody(), "text"));
  if (!copied.ok()) return writeJSON(res, 500, {{"ok", false}, {"error", copied.error()}});
  writeJSON(res, 200, {{"ok", true}});
}

void handleOpenURL(Engine&, const ApiRequest& req, httplib::Response& res) {
  // Which links may be opened is the opener's decision; the page learns nothing either way.
  openSystemURL(jsonString(req.jsonBody(), "url"));
  writeJSON(res, 200, {{"ok", true}});
}

void handlePickFrame(Engine& e, const ApiRequest& req, httplib::Response& res) {
  const nlohmann::json body = req.jsonBody();
  if (jsonBool(body, "clearFrame")) {
    std::lock_guard<std::mutex> lock(e.mu);
    storeFrameLocked(e, "");
    return writeJSON(res, 200, {{"ok", true}, {"frameName", ""}});
  }
  std::string path = jsonString(body, "framePath");
  // The dialog can stay open for minutes; mu stays free so polling and uploads go on.
  if (path.empty() && !e.headless) path = pickNativePngFile();

  std::lock_guard<std::mutex> lock(e.mu);
  if (!path.empty()) return writeJSON(res, 200, {{"ok", true}, {"frameName", storeFrameLocked(e, path)}});
  writeJSON(res, 200, {{"ok", true}, {"canceled", true}, {"frameName", frameNameOf(e.cfg.FramePngPath)}});
}

}  // namespace zn
