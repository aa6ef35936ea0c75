#pragma once
// What the page cannot do from inside the browser: put a text on the clipboard,
// open a link in the system browser, choose or clear the PNG frame.
#include "api/route_table.h"

namespace zn {

class Engine;

void handleCopyText(Engine& engine, const ApiRequest& req, httplib::Response& res);
void handleOpenURL(Engine& engine, const ApiRequest& req, httplib::Response& res);
void handlePickFrame(Engine& engine, const ApiRequest& req, httplib::Response& res);

}  // namespace zn
