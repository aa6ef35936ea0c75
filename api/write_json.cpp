/*
 * Writes a JSON answer with no-store caching and nosniff. The three headers are erased first, so
 * each ends up set exactly once.
 */
#include "api/write_json.h"

#include "core/json_members.h"

namespace zn {

void writeJSON(httplib::Response& res, int status, const nlohmann::json& value) {
  res.status = status;
  for (const char* name : {"Cache-Control", "X-Content-Type-Options", "Content-Type"}) res.headers.erase(name);
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(dumpCompact(value) + "\n", "application/json; charset=utf-8");
}

}  // namespace zn
