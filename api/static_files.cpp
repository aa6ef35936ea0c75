/*
 * Serves the page files built into the program. A lookup built once from embeddedUiFiles maps each
 * file's path, without a leading slash, to its bytes. serveStaticFile turns the request path into
 * that key. contentTypeForPath picks the Content-Type from the key's ending.
 */
#include "api/static_files.h"

#include <string>
#include <unordered_map>

#include "api/embedded_ui.h"

namespace zn {
namespace {

const std::unordered_map<std::string_view, std::string_view>& filesByPath() {
  // Built on the first call; C++ runs a function-local static's initializer once, even when calls
  // race. If a path is listed twice, the later entry's data wins.
  static const auto index = [] {
    std::unordered_map<std::string_view, std::string_view> m;
    for (const auto& f : embeddedUiFiles()) m[f.path] = f.data;
    return m;
  }();
  return index;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string_view contentTypeForPath(std::string_view path) {
  if (endsWith(path, ".html")) return "text/html; charset=utf-8";
  if (endsWith(path, ".js")) return "text/javascript; charset=utf-8";
  if (endsWith(path, ".css")) return "text/css; charset=utf-8";
  if (endsWith(path, ".svg")) return "image/svg+xml";
  if (endsWith(path, ".woff2")) return "font/woff2";
  if (endsWith(path, ".txt")) return "text/plain; charset=utf-8";
  if (endsWith(path, ".png")) return "image/png";
  return "application/octet-stream";
}

void serveStaticFile(const httplib::Request& req, httplib::Response& res) {
  if (req.path == "/index.html") {
    res.set_redirect("/", 301);
    return;
  }
  // "/" becomes the key "index.html"; "/app.js" becomes "app.js" by dropping the slash.
  std::string_view path = req.path == "/" ? std::string_view("index.html") : std::string_view(req.path).substr(1);
  const auto& files = filesByPath();
  // A path that does not start with '/' never matches, so it gets the 404 below.
  auto it = req.path.empty() || req.path[0] != '/' ? files.end() : files.find(path);
  if (it == files.end()) {
    res.status = 404;
    res.set_content("404 page not found\n", "text/plain; charset=utf-8");
    return;
  }
  res.status = 200;
  // The type comes from the key, not the request, so "/" goes out as HTML.
  res.set_content(std::string(it->second), std::string(contentTypeForPath(path)));
}

}  // namespace zn
