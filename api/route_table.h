#pragma once
// The local API's route table: exact paths under /api/desktop/, each with its
// handler and whether the request guard stands in front of it. Every other path
// is served from the embedded page files.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace zn {

// One request as a route handler sees it. The body is read on demand, so a
// route that streams a large upload never holds it whole.
class ApiRequest {
 public:
  ApiRequest(const httplib::Request& http, const httplib::ContentReader* reader) : http_(http), reader_(reader) {}
  const httplib::Request& http() const { return http_; }
  // The streaming reader of a request that carries a body; null for GET and HEAD.
  const httplib::ContentReader* reader() const;
  std::string body() const;
  // The first JSON value of the body when it is an object, else an empty object:
  // a missing, empty or malformed body reads as an object whose members are all absent.
  nlohmann::json jsonBody() const;
  // Reads and drops whatever body the handler left unread, so the connection stays usable.
  void drain() const;

 private:
  const httplib::Request& http_;
  const httplib::ContentReader* reader_;
  mutable bool consumed_ = false;
};

using RouteHandler = std::function<void(const ApiRequest&, httplib::Response&)>;

struct Route {
  bool guarded = true;
  RouteHandler handler;
};

class RouteTable {
 public:
  explicit RouteTable(std::string sessionToken) : token_(std::move(sessionToken)) {}
  void add(std::string path, bool guarded, RouteHandler handler);
  // Runs the guard and the route, or serves a page file.
  void dispatch(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) const;

 private:
  std::string token_;
  std::map<std::string, Route, std::less<>> routes_;
};

// Decodes the first JSON value of a text; anything but an object gives an empty object.
nlohmann::json decodeJsonObject(std::string_view text);

}  // namespace zn
