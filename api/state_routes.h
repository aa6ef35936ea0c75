#pragma once
#include <string>

#include "api/route_table.h"

namespace zn {

class Engine;

// The snapshot the page polls; also the page's heartbeat for the idle watchdog.
void handleState(Engine& engine, const ApiRequest& req, httplib::Response& res);
// Language and theme of the page.
void handlePrefs(Engine& engine, const ApiRequest& req, httplib::Response& res);

// The last element of a path, whichever separator it uses.
std::string lastPathElement(const std::string& path);
// The frame as the page shows it: the file's name, empty when none is set.
std::string frameNameOf(const std::string& framePngPath);

}  // namespace zn
