#pragma once
#include <httplib.h>

#include <string_view>

namespace zn {

// Answers a request for one of the embedded page files: "/" is the page itself,
// "/index.html" redirects to "/", anything else unknown is a plain-text 404.
void serveStaticFile(const httplib::Request& req, httplib::Response& res);

std::string_view contentTypeForPath(std::string_view path);

}  // namespace zn
