/*
 * Serves a JSON control API on a second loopback listener that reads and changes a FakeCloud
 * through its public methods. The constructor registers every route before start() binds a free
 * port and runs the listen loop on thread_. stop() ends that loop and joins the thread, and the
 * destructor calls it too. Reads answer JSON arrays built from the copies FakeCloud returns.
 * Writes read a leniently parsed body and answer {"ok":true}.
 */
#include "tools/fakecloud/control_server.h"

#include <chrono>

#include "core/json_members.h"

namespace zn::fake {
namespace {

using nlohmann::json;

// Folds the header multimap into one object, so for a name sent twice the later value in httplib's
// order overwrites the earlier one.
json headersJson(const httplib::Headers& headers) {
  json out = json::object();
  for (const auto& [name, value] : headers) out[name] = value;
  return out;
}

// Photo uploads are recorded with an empty body, so for them bodySize is the only measure of what
// arrived.
json requestJson(const RecordedRequest& r) {
  return {{"method", r.method}, {"path", r.path},         {"action", r.action}, {"query", r.query},
          {"body", r.body},     {"bodySize", r.bodySize}, {"headers", headersJson(r.headers)}};
}

// Every control answer is 200, including writes whose body fields were missing.
void answer(httplib::Response& res, const json& body) {
  res.status = 200;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

// Parsing with exceptions off yields a discarded value on bad JSON. That value and any non-object
// (an array, a number) become an empty object, so member lookups below need no checks.
json bodyOf(const httplib::Request& req) {
  json v = json::parse(req.body, nullptr, false);
  return v.is_object() ? v : json::object();
}

}  // namespace

ControlServer::ControlServer(FakeCloud& cloud) : cloud_(cloud) {
  // With action=x only that action's requests are listed. Without the parameter, or with it empty,
  // every recorded request is listed in the order it was recorded.
  server_.Get("/requests", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string action = req.get_param_value("action");
    json out = json::array();
    for (const auto& r : action.empty() ? cloud_.requests() : cloud_.requestsFor(action)) out.push_back(requestJson(r));
    answer(res, out);
  });
  server_.Get("/photos", [this](const httplib::Request&, httplib::Response& res) {
    json out = json::array();
    for (const auto& p : cloud_.photos())
      out.push_back({{"albumId", p.albumId}, {"fileName", p.fileName}, {"contentType", p.contentType},
                     {"path", p.path}, {"query", p.query}, {"size", p.size}});
    answer(res, out);
  });
  server_.Get("/albums", [this](const httplib::Request&, httplib::Response& res) {
    json out = json::array();
    for (const auto& a : cloud_.albums())
      out.push_back({{"id", a.id}, {"title", a.title}, {"albumSlug", a.albumSlug}, {"brandUrl", a.brandUrl}});
    answer(res, out);
  });
  // Replaces the whole album list: a body without an albums array sets an empty list rather than
  // leaving the albums as they were.
  server_.Post("/albums", [this](const httplib::Request& req, httplib::Response& res) {
    std::vector<Album> albums;
    const json body = bodyOf(req);
    if (const json* list = jsonMember(body, "albums"); list && list->is_array())
      for (const auto& a : *list)
        albums.push_back({jsonString(a, "id"), jsonString(a, "title"), jsonString(a, "albumSlug"), jsonString(a, "brandUrl")});
    cloud_.setAlbums(std::move(albums));
    answer(res, {{"ok", true}});
  });
  // The whole struct is replaced, so a field left out of the body does not keep its earlier
  // setting.
  server_.Post("/storage", [this](const httplib::Request& req, httplib::Response& res) {
    const json body = bodyOf(req);
    StorageConnections s;
    s.gdrive = jsonBool(body, "gdrive");
    s.gdriveEmail = jsonString(body, "gdriveEmail");
    s.dropbox = jsonBool(body, "dropbox");
    s.dropboxName = jsonString(body, "dropboxName");
    cloud_.setStorage(std::move(s));
    answer(res, {{"ok", true}});
  });
  server_.Post("/magic-link-refusal", [this](const httplib::Request& req, httplib::Response& res) {
    cloud_.setMagicLinkRefusal(jsonString(bodyOf(req), "code"));
    answer(res, {{"ok", true}});
  });
  // Without an object under body, the injected answer is {"ok":false,"error":"injected"}. A count
  // of zero or less queues nothing, because answerNext returns early.
  server_.Post("/fail-next", [this](const httplib::Request& req, httplib::Response& res) {
    const json body = bodyOf(req);
    const json* answerBody = jsonObject(body, "body");
    cloud_.failNext(jsonString(body, "action"), static_cast<int>(jsonInt(body, "status")),
                    static_cast<int>(jsonInt(body, "count")),
                    answerBody ? *answerBody : json{{"ok", false}, {"error", "injected"}});
    answer(res, {{"ok", true}});
  });
  // As with fail-next, a count of zero or less queues no delay.
  server_.Post("/delay-next", [this](const httplib::Request& req, httplib::Response& res) {
    const json body = bodyOf(req);
    cloud_.delayNext(jsonString(body, "action"), std::chrono::milliseconds(jsonInt(body, "ms")),
                     static_cast<int>(jsonInt(body, "count")));
    answer(res, {{"ok", true}});
  });
  server_.Post("/clear-faults", [this](const httplib::Request&, httplib::Response& res) {
    cloud_.clearFaults();
    answer(res, {{"ok", true}});
  });
  server_.Get("/camera-target", [this](const httplib::Request&, httplib::Response& res) {
    answer(res, {{"albumId", cloud_.cameraTarget()}});
  });
  server_.Get("/pairings", [this](const httplib::Request&, httplib::Response& res) {
    json out = json::array();
    for (const auto& p : cloud_.pairings())
      out.push_back({{"pairToken", p.pairToken}, {"code", p.code}, {"approved", p.approved}});
    answer(res, out);
  });
}

ControlServer::~ControlServer() { stop(); }

// A port of zero or less means the bind failed, and the caller gets an empty string. The wait loop
// spins until the listen loop runs, because httplib's stop() does nothing before then and would
// leave the thread serving.
std::string ControlServer::start() {
  const int port = server_.bind_to_any_port("127.0.0.1");
  if (port <= 0) return {};
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return "http://127.0.0.1:" + std::to_string(port);
}

// Without a running thread this only calls httplib's stop() and skips the join, so it may run
// again from the destructor after an explicit stop().
void ControlServer::stop() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace zn::fake
