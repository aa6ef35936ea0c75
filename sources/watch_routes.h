#pragma once
// /api/desktop/watch-folder and /api/desktop/stop-watch: which folder the watcher scans.
#include <httplib.h>

#include "api/route_table.h"

namespace zn {

class Engine;

void handleWatchFolder(Engine& e, const ApiRequest& req, httplib::Response& res);
void handleStopWatch(Engine& e, const ApiRequest& req, httplib::Response& res);

}  // namespace zn
