#pragma once
// The page's two update routes.
#include "api/route_table.h"
#include "update/apply_update.h"

namespace zn {

class Engine;

// /api/desktop/check-update: always 200; a failed check is only "no update".
void handleCheckUpdate(Engine& engine, const ApiRequest& req, httplib::Response& res);

// /api/desktop/apply-update: downloadUrl, sha256 and dryRun; verifies the installer and
// hands it over, after which the engine ends.
void handleApplyUpdate(Engine& engine, const ApiRequest& req, httplib::Response& res);
// The same with the hand-over given, so it can be observed without ending the process.
void answerApplyUpdate(Engine& engine, const ApiRequest& req, httplib::Response& res, const UpdateHandover& handover);

}  // namespace zn
