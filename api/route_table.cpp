/*
 * Wraps each request so its body is read at most once, either streamed through the content reader
 * or taken from the buffered request. Requests are dispatched by exact path. Every exit from
 * dispatch drains whatever the handler or the refusal left unread.
 */
#include "api/route_table.h"


#include "api/request_guard.h"
#include "api/static_files.h"
#include "api/write_json.h"
#include "core/json_members.h"

namespace zn {

const httplib::ContentReader* ApiRequest::reader() const {
  // Handing out the reader counts as consuming, since the caller streams the body itself; a later
  // body() returns empty and drain does nothing.
  consumed_ = true;
  return reader_;
}

std::string ApiRequest::body() const {
  if (consumed_) return {};
  consumed_ = true;
  // Without a reader, the library has already buffered the body.
  if (!reader_) return http_.body;
  std::string out;
  (*reader_)([&](const char* data, size_t n) {
    out.append(data, n);
    return true;
  });
  return out;
}

nlohmann::json ApiRequest::jsonBody() const { return decodeJsonObject(body()); }

void ApiRequest::drain() const {
  if (!reader_ || consumed_) return;
  consumed_ = true;
  (*reader_)([](const char*, size_t) { return true; });
}

nlohmann::json decodeJsonObject(std::string_view text) {
  nlohmann::json value = decodeFirstJsonValue(text);
  return value.is_object() ? value : nlohmann::json::object();
}

void RouteTable::add(std::string path, bool guarded, RouteHandler handler) {
  // A duplicate path replaces the earlier route.
  routes_[std::move(path)] = Route{guarded, std::move(handler)};
}

void RouteTable::dispatch(const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader* reader) const {
  ApiRequest request(req, reader);
  auto it = routes_.find(req.path);
  if (it == routes_.end()) {
    request.drain();
    serveStaticFile(req, res);
    return;
  }
  if (it->second.guarded) {
    if (auto refusal = checkRequestGuard(req, token_)) {
      request.drain();
      writeJSON(res, refusal->status, {{"ok", false}, {"error", refusal->error}});
      return;
    }
  }
  it->second.handler(request, res);
  request.drain();
}

}  // namespace zn
