#pragma once
// The one outgoing HTTP client: safe for concurrent callers, reuses connections,
// verifies TLS, follows no redirects and bounds every exchange by a total time limit.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace httplib {
class Client;
}

namespace zn {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<HttpHeader> headers;
  std::string_view body;
};

struct HttpResponse {
  long status = 0;
  std::vector<HttpHeader> headers;  // as received, in order
  std::string body;
  // Set when the answer's headers arrived but its body did not arrive whole
  // (time limit, dropped connection, refused by the sink).
  std::string bodyError;
};

class HttpClient {
 public:
  using BodySink = std::function<bool(std::string_view chunk)>;

  explicit HttpClient(std::chrono::milliseconds totalLimit = std::chrono::seconds(60));
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // An error means a transport failure: no complete answer head arrived.
  Result<HttpResponse> send(const HttpRequest& request) const;
  // As send, with the body handed to sink piece by piece instead of kept.
  Result<HttpResponse> send(const HttpRequest& request, const BodySink& sink) const;
  // For requests sent from now on; tests compress the cloud's stalls with it.
  void setTotalLimit(std::chrono::milliseconds limit) { totalLimitMs_ = limit.count(); }

 private:
  // A client keeps its connection open for the next request to the same origin.
  std::unique_ptr<httplib::Client> takeConnection(const std::string& origin, std::chrono::milliseconds limit) const;
  void returnConnection(const std::string& origin, std::unique_ptr<httplib::Client> client) const;

  std::atomic<int64_t> totalLimitMs_;
  mutable std::mutex poolMu_;
  mutable std::map<std::string, std::vector<std::unique_ptr<httplib::Client>>> pool_;  // by origin
};

}  // namespace zn
