/*
 * Answers the two update routes through the engine. A check always replies 200. An apply has the
 * engine download and verify the installer, then deletes it on a dry run or passes it to the OS
 * hand-over.
 */
#include "update/update_routes.h"

#include <unistd.h>

#include "api/write_json.h"
#include "core/build_info.h"
#include "core/engine.h"
#include "core/json_members.h"
#include "update/download.h"

namespace zn {

void handleCheckUpdate(Engine& engine, const ApiRequest&, httplib::Response& res) {
  auto answer = engine.CheckForUpdate();
  if (!answer.ok()) {
    // The page shows no offer; why the check failed is no use to the user.
    writeJSON(res, 200, {{"ok", false}, {"currentVersion", kEngineVersion}, {"updateAvailable", false}});
    return;
  }
  writeJSON(res, 200, *answer);
}

void handleApplyUpdate(Engine& engine, const ApiRequest& req, httplib::Response& res) {
  answerApplyUpdate(engine, req, res, defaultUpdateHandover());
}

void answerApplyUpdate(Engine& engine, const ApiRequest& req, httplib::Response& res, const UpdateHandover& handover) {
  const nlohmann::json body = req.jsonBody();
  const UpdateDownload got = engine.DownloadAndVerifyUpdate(jsonString(body, "downloadUrl"), jsonString(body, "sha256"));
  if (!got.status.ok()) {
    // Download or verification failures are answered 400; a failed hand-over below gets 500.
    writeJSON(res, 400, {{"ok", false}, {"error", got.status.error()}});
    return;
  }
  // A dry run removes the verified file and reports its digest without handing it over.
  if (jsonBool(body, "dryRun")) {
    ::unlink(got.path.c_str());
    writeJSON(res, 200, {{"ok", true}, {"dryRun", true}, {"verifiedSha256", got.sha256}});
    return;
  }
  if (Status s = applyVerifiedUpdateOS(engine, got.path, handover); !s.ok()) {
    writeJSON(res, 500, {{"ok", false}, {"error", s.error()}});
    return;
  }
  writeJSON(res, 200, {{"ok", true}, {"verifiedSha256", got.sha256}, {"restarting", true}});
}

}  // namespace zn
