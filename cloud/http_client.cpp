#include "cloud/http_client.h"

#include <curl/curl.h>

#include <cctype>

namespace zn {
namespace {

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

void initCurlOnce() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

bool hasHeader(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (h.name.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(h.name[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return true;
  }
  return false;
}

// The request's own headers, and blanks that stop libcurl from adding its defaults.
HeaderList buildHeaders(const HttpRequest& request) {
  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next) list = next;
  };
  for (const auto& h : request.headers) append(h.name + ": " + h.value);
  append("Accept:");
  append("Expect:");
  if (!hasHeader(request.headers, "Content-Type")) append("Content-Type:");
  return HeaderList(list);
}

struct Exchange {
  HttpResponse response;
  const HttpClient::BodySink* sink = nullptr;
  bool headComplete = false;
  bool sinkRefused = false;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line starts a new head (after an interim 1xx answer).
    ex->response.headers.clear();
    ex->headComplete = false;
  } else if (line.empty()) {
    ex->headComplete = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    ex->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (ex->sink) {
    if (!(*ex->sink)(std::string_view(data, n))) {
      ex->sinkRefused = true;
      return 0;
    }
  } else {
    ex->response.body.append(data, n);
  }
  return n;
}

}  // namespace

void HttpClient::EasyCleanup::operator()(void* easy) const { curl_easy_cleanup(static_cast<CURL*>(easy)); }

HttpClient::HttpClient(std::chrono::milliseconds totalLimit) : totalLimitMs_(totalLimit.count()) { initCurlOnce(); }

HttpClient::~HttpClient() = default;

HttpClient::HandlePtr HttpClient::takeHandle() const {
  {
    std::lock_guard<std::mutex> lock(poolMu_);
    if (!pool_.empty()) {
      HandlePtr h = std::move(pool_.back());
      pool_.pop_back();
      return h;
    }
  }
  return HandlePtr(curl_easy_init());
}

void HttpClient::returnHandle(HandlePtr h) const {
  std::lock_guard<std::mutex> lock(poolMu_);
  pool_.push_back(std::move(h));
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const { return send(request, BodySink()); }

Result<HttpResponse> HttpClient::send(const HttpRequest& request, const BodySink& sink) const {
  HandlePtr handle = takeHandle();
  if (!handle) return Error{request.method + " \"" + request.url + "\": cannot create HTTP handle"};
  CURL* curl = static_cast<CURL*>(handle.get());
  curl_easy_reset(curl);

  Exchange ex;
  if (sink) ex.sink = &sink;
  HeaderList headers = buildHeaders(request);
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(totalLimitMs_.load()));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
  }

  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  returnHandle(std::move(handle));

  const std::string why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  if (rc != CURLE_OK && !ex.headComplete) {
    return Error{request.method + " \"" + request.url + "\": " + why};
  }
  ex.response.status = status;
  if (rc != CURLE_OK) ex.response.bodyError = ex.sinkRefused ? "body refused by receiver" : why;
  return std::move(ex.response);
}

}  // namespace zn
