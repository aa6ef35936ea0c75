/*
 * Answers liveness with the app name and engine version as JSON.
 */
#include "api/ping_route.h"

#include "api/write_json.h"
#include "core/build_info.h"

namespace zn {

void handlePing(const ApiRequest&, httplib::Response& res) {
  writeJSON(res, 200, {{"ok", true}, {"app", kAppName}, {"version", kEngineVersion}});
}

}  // namespace zn
