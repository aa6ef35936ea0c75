#pragma once
#include "api/route_table.h"

namespace zn {

// Unguarded liveness answer; a second start probes it to find a running engine.
void handlePing(const ApiRequest& req, httplib::Response& res);

}  // namespace zn
