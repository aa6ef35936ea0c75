#include "cloud/http_client.h"

#include <httplib.h>

#include <condition_variable>
#include <optional>
#include <stop_token>
#include <thread>

namespace zn {
namespace {

struct Target {
  std::string origin;  // scheme://host[:port], the key of the connection pool
  std::string path;    // path and query, at least "/"
};

// An absolute http or https address split for the client; nullopt for anything else.
std::optional<Target> splitURL(const std::string& url) {
  // Sent as written: callers escape their parts, and a space or control byte would
  // change the request line itself.
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return std::nullopt;
  }
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return std::nullopt;
  std::string scheme = url.substr(0, schemeEnd);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const size_t hostStart = schemeEnd + 3;
  const size_t hostEnd = std::min(url.find_first_of("/?#", hostStart), url.size());
  if (hostEnd == hostStart || url.find('@', hostStart) < hostEnd) return std::nullopt;
  std::string path = url.substr(hostEnd, url.find('#', hostEnd) - hostEnd);
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  return Target{scheme + url.substr(schemeEnd, hostEnd - schemeEnd), path};
}

std::unique_ptr<httplib::Client> newConnection(const std::string& origin) {
  auto client = std::make_unique<httplib::Client>(origin);
  client->set_keep_alive(true);
  client->set_url_encode(false);
  client->set_follow_location(false);
  client->enable_server_certificate_verification(true);
  return client;
}

// Ends the exchange on the client at the time limit, whatever stage it is stuck in.
class TimeLimit {
 public:
  TimeLimit(httplib::Client& client, std::chrono::milliseconds limit)
      : guard_([this, &client, limit](std::stop_token done) {
          std::mutex m;
          std::condition_variable_any wake;
          std::unique_lock<std::mutex> lock(m);
          if (wake.wait_for(lock, done, limit, [] { return false; }) || done.stop_requested()) return;
          reached_ = true;
          client.stop();
        }) {}
  // Stops and joins the guard before the client can be handed to another request.
  void finish() {
    guard_.request_stop();
    guard_.join();
  }
  bool reached() const { return reached_; }

 private:
  std::atomic<bool> reached_{false};
  std::jthread guard_;
};

// Success, or why no whole answer came.
httplib::Error sendOnce(httplib::Client& client, httplib::Request& req) {
  httplib::Response res;
  httplib::Error error = httplib::Error::Success;
  if (client.send(req, res, error)) return httplib::Error::Success;
  return error == httplib::Error::Success ? httplib::Error::Unknown : error;
}

}  // namespace

HttpClient::HttpClient(std::chrono::milliseconds totalLimit) : totalLimitMs_(totalLimit.count()) {}

HttpClient::~HttpClient() = default;

std::unique_ptr<httplib::Client> HttpClient::takeConnection(const std::string& origin,
                                                            std::chrono::milliseconds limit) const {
  std::unique_ptr<httplib::Client> client;
  {
    std::lock_guard<std::mutex> lock(poolMu_);
    auto it = pool_.find(origin);
    if (it != pool_.end() && !it->second.empty()) {
      client = std::move(it->second.back());
      it->second.pop_back();
    }
  }
  if (!client) client = newConnection(origin);
  // The limit may have changed since the connection was made.
  client->set_connection_timeout(limit);
  client->set_read_timeout(limit);
  client->set_write_timeout(limit);
  return client;
}

void HttpClient::returnConnection(const std::string& origin, std::unique_ptr<httplib::Client> client) const {
  std::lock_guard<std::mutex> lock(poolMu_);
  pool_[origin].push_back(std::move(client));
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const { return send(request, BodySink()); }

Result<HttpResponse> HttpClient::send(const HttpRequest& request, const BodySink& sink) const {
  const std::string what = request.method + " \"" + request.url + "\"";
  const Error malformed{what + ": not a well-formed http or https address"};
  const auto target = splitURL(request.url);
  if (!target) return malformed;
  const std::chrono::milliseconds limit(totalLimitMs_.load());
  auto client = takeConnection(target->origin, limit);
  if (!client->is_valid()) return malformed;

  HttpResponse response;
  bool headComplete = false;
  bool sinkRefused = false;
  httplib::Request req;
  req.method = request.method;
  req.path = target->path;
  for (const auto& h : request.headers) req.headers.emplace(h.name, h.value);
  req.body = std::string(request.body);
  req.response_handler = [&](const httplib::Response& head) {
    response.status = head.status;
    for (const auto& [name, value] : head.headers) response.headers.push_back({name, value});
    headComplete = true;
    return true;
  };
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    if (!sink) {
      response.body.append(data, n);
      return true;
    }
    sinkRefused = !sink(std::string_view(data, n));
    return !sinkRefused;
  };

  TimeLimit timeLimit(*client, limit);
  // A kept connection that the server has closed meanwhile ends with nothing back; the
  // request then goes once more on a new connection, as any browser would send it.
  const bool reused = client->is_socket_open() > 0;
  httplib::Error error = sendOnce(*client, req);
  const bool nothingBack = error != httplib::Error::Success && !headComplete && !timeLimit.reached();
  if (nothingBack && reused) error = sendOnce(*client, req);
  timeLimit.finish();
  returnConnection(target->origin, std::move(client));

  if (error == httplib::Error::Success) return response;
  const std::string why = timeLimit.reached() ? "time limit of " + std::to_string(limit.count()) + " ms reached"
                                              : "no complete answer (" + httplib::to_string(error) + ")";
  if (!headComplete) return Error{what + ": " + why};
  response.bodyError = sinkRefused ? "body refused by receiver" : why;
  return response;
}

}  // namespace zn
