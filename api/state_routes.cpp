/*
 * Builds the page's polled state and applies its language and theme preferences under the engine
 * mutex, then writes the answer after the lock is released. The state poll also records the
 * client's heartbeat. Helpers reduce a stored frame path to the file name the page shows.
 */
#include "api/state_routes.h"

#include "api/write_json.h"
#include "core/build_info.h"
#include "core/clock.h"
#include "core/engine.h"
#include "core/json_members.h"
#include "sources/lan_address.h"

namespace zn {
namespace {

nlohmann::json recentPhotosLocked(const Engine& e) {
  // No recent photos reads as JSON null, not an empty array.
  if (e.recent.empty()) return nullptr;
  nlohmann::json list = nlohmann::json::array();
  for (const RecentPhoto& r : e.recent) list.push_back({{"fileName", r.FileName}, {"status", r.Status}, {"when", r.When}});
  return list;
}

}  // namespace

std::string lastPathElement(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
  auto sep = trimmed.find_last_of("/\\");
  return sep == std::string::npos ? trimmed : trimmed.substr(sep + 1);
}

std::string frameNameOf(const std::string& framePngPath) {
  return framePngPath.empty() ? std::string() : lastPathElement(framePngPath);
}

void handleState(Engine& e, const ApiRequest&, httplib::Response& res) {
  nlohmann::json answer;
  {
    std::lock_guard<std::mutex> lock(e.mu);
    // Every poll is the heartbeat: it marks the client as seen and stamps the time in
    // milliseconds.
    e.clientSeen = true;
    e.lastClientPing = nowUnixMillis();
    const SavedConfig& c = e.cfg;
    answer = {{"ok", true},
              {"version", kEngineVersion},
              {"os", kOsName},
              {"arch", kArchName},
              {"lang", c.Lang},
              {"theme", c.Theme},
              {"authenticated", !c.BridgeKey.empty() || !c.SessionCookie.empty()},
              {"studioName", c.StudioName},
              {"watchFolder", c.WatchFolder},
              {"watchAlbumId", c.WatchAlbumID},
              {"watchResize2K", c.WatchResize2K},
              {"frameName", frameNameOf(c.FramePngPath)},
              {"ftpIp", detectLanIPv4()},
              {"ftpPort", e.ftpPort},
              {"ftpPass", c.FtpPass},
              {"queuePending", e.queue.size()},
              {"uploadedTotal", e.uploadedTotal},
              {"failedCount", e.failedCount},
              {"lastErrorCode", e.lastErrorCode},
              {"lastErrorMsg", e.lastErrorMsg},
              {"recentPhotos", recentPhotosLocked(e)}};
  }
  writeJSON(res, 200, answer);
}

void handlePrefs(Engine& e, const ApiRequest& req, httplib::Response& res) {
  const nlohmann::json body = req.jsonBody();
  const std::string lang = jsonString(body, "lang");
  const std::string theme = jsonString(body, "theme");
  nlohmann::json answer;
  {
    std::lock_guard<std::mutex> lock(e.mu);
    // Each value is taken only when it matches exactly. An accepted value is saved even when
    // unchanged, and an unknown one leaves the current setting. For lang "en" with theme "sepia",
    // only the language is written, and the answer shows the old theme.
    bool accepted = false;
    if (lang == "th" || lang == "en") {
      e.cfg.Lang = lang;
      accepted = true;
    }
    if (theme == "light" || theme == "dark") {
      e.cfg.Theme = theme;
      accepted = true;
    }
    if (accepted) e.saveConfigLocked();
    answer = {{"ok", true}, {"lang", e.cfg.Lang}, {"theme", e.cfg.Theme}};
  }
  writeJSON(res, 200, answer);
}

}  // namespace zn
