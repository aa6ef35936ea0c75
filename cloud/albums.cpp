#include "cloud/albums.h"

#include <mutex>

#include "api/write_json.h"
#include "cloud/cloud_request.h"
#include "core/engine.h"
#include "core/json_members.h"

namespace zn {
namespace {

bool storageConnected(const nlohmann::json& cloud, std::string_view name) {
  const nlohmann::json* storage = jsonObject(cloud, name);
  return storage && jsonBool(*storage, "connected");
}

// The first album's id, which becomes the camera target when none is chosen yet.
std::string firstAlbumId(const nlohmann::json& answer) {
  const nlohmann::json* albums = jsonMember(answer, "albums");
  if (!albums || !albums->is_array() || albums->empty()) return {};
  return jsonString(albums->front(), "id");
}

// Under mu: what the status answer taught; the settings are saved only when they changed.
void learnFromStatusLocked(Engine& e, const nlohmann::json& answer) {
  bool changed = false;
  if (const nlohmann::json* cloud = jsonObject(answer, "cloud")) {
    const std::string preferred = preferredCloudOf(*cloud);
    if (preferred != e.cfg.PreferredCloud) {
      e.cfg.PreferredCloud = preferred;
      changed = true;
    }
  }
  // A target the user chose is never replaced by the list's order.
  const std::string first = firstAlbumId(answer);
  if (!first.empty() && e.cfg.WatchAlbumID.empty()) {
    e.cfg.WatchAlbumID = first;
    changed = true;
  }
  if (changed) e.saveConfigLocked();
}

}  // namespace

std::string preferredCloudOf(const nlohmann::json& cloud) {
  if (storageConnected(cloud, "gdrive")) return "gdrive";
  if (storageConnected(cloud, "dropbox")) return "dropbox";
  return {};
}

std::string albumProvider(const nlohmann::json& request, const std::string& preferredCloud) {
  const std::string asked = jsonString(request, "provider");
  if (asked == "gdrive" || asked == "dropbox") return asked;
  return preferredCloud == "dropbox" ? "dropbox" : "gdrive";
}

void handleStatus(Engine& e, const ApiRequest&, httplib::Response& res) {
  std::string savedStudioName;
  {
    std::lock_guard<std::mutex> lock(e.mu);
    savedStudioName = e.cfg.StudioName;
  }
  CloudCall call;
  call.method = "GET";
  call.pathAndQuery = "/api/live-stream?action=status";
  auto sent = sendCloudCall(e, call);
  if (!sent.ok()) return writeTransportFailure(res, sent.error());
  nlohmann::json answer = sent->isObject() ? sent->object : nlohmann::json{{"ok", false}};

  if (!savedStudioName.empty() && !jsonMember(answer, "studioName")) answer["studioName"] = savedStudioName;
  {
    std::lock_guard<std::mutex> lock(e.mu);
    learnFromStatusLocked(e, answer);
  }
  writeJSON(res, 200, answer);
}

void handleCreateAlbum(Engine& e, const ApiRequest& req, httplib::Response& res) {
  nlohmann::json body = req.jsonBody();
  std::string preferredCloud;
  {
    std::lock_guard<std::mutex> lock(e.mu);
    preferredCloud = e.cfg.PreferredCloud;
  }
  body["provider"] = albumProvider(body, preferredCloud);
  // An album quietly made on the service's own storage would fill a quota the studio never chose.
  body["allowZnCloudFallback"] = false;
  auto sent = sendCloudCall(e, actionCall("init-live-album", std::move(body)));
  if (!sent.ok()) return writeTransportFailure(res, sent.error());
  writeJSON(res, static_cast<int>(sent->status), sent->object);
}

void handleSetTarget(Engine& e, const ApiRequest& req, httplib::Response& res) {
  const nlohmann::json body = req.jsonBody();
  const std::string albumId = jsonString(body, "albumId");
  const nlohmann::json* resize2K = jsonMember(body, "resize2K");
  std::string target;
  {
    std::lock_guard<std::mutex> lock(e.mu);
    if (!albumId.empty()) {
      e.cfg.WatchAlbumID = albumId;
      if (e.lastErrorCode == "NO_TARGET_ROOM") {
        e.lastErrorCode.clear();
        e.lastErrorMsg.clear();
      }
    }
    if (resize2K && resize2K->is_boolean()) e.cfg.WatchResize2K = resize2K->get<bool>();
    target = e.cfg.WatchAlbumID;
    e.saveConfigLocked();
  }
  // The cloud's copy of the target is a convenience; the local setting already holds.
  if (!target.empty()) (void)sendCloudCall(e, actionCall("set-camera-target", {{"albumId", target}}));
  writeJSON(res, 200, {{"ok", true}});
}

}  // namespace zn
