/*
 * Builds and sends the engine's calls to the cloud service through the engine's shared HttpClient.
 * actionCall forms a live-stream action request. queryEscape and isSendableHeaderValue keep the
 * URL and the header block intact. sendCloudCall copies the credentials under the engine's mutex,
 * adds the headers, sends, and keeps the answer's body only when it decodes to a JSON object.
 * writeTransportFailure turns a send error into the local 502 reply.
 */
#include "cloud/cloud_request.h"

#include <httplib.h>

#include "api/write_json.h"
#include "core/engine.h"
#include "core/json_members.h"

namespace zn {

CloudCall actionCall(const std::string& action, nlohmann::json body) {
  CloudCall call;
  // The action goes both into the escaped query and into the body, so "pair-init" gives
  // "?action=pair-init" and {"action":"pair-init",...}.
  call.pathAndQuery = "/api/live-stream?action=" + queryEscape(action);
  body["action"] = action;
  call.body = std::move(body);
  return call;
}

std::string queryEscape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The high nibble comes first: byte 0xC3 gives 12 and 3, so "%C3".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool isSendableHeaderValue(std::string_view value) {
  // The explicit length 3 keeps the NUL in the set; the bare literal would end at it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Result<CloudAnswer> sendCloudCall(Engine& engine, const CloudCall& call) {
  std::string origin, bridgeKey, cookie;
  {
    std::lock_guard<std::mutex> lock(engine.mu);
    if (call.withCredentials) {
      bridgeKey = engine.cfg.BridgeKey;
      cookie = engine.cfg.SessionCookie;
    }
  }
  origin = call.origin == CloudOrigin::Gallery ? engine.galleryOrigin : engine.qrOrigin;
  if (!call.cookieOverride.empty()) cookie = call.cookieOverride;

  HttpRequest request;
  request.method = call.method;
  request.url = origin + call.pathAndQuery;
  // request.body is a string_view, so this string must live until the send below returns.
  std::string body;
  if (call.body) {
    body = dumpCompact(*call.body);
    request.body = body;
    request.headers.push_back({"Content-Type", "application/json"});
  }
  if (!bridgeKey.empty()) request.headers.push_back({"Authorization", "Bearer " + bridgeKey});
  if (!cookie.empty()) request.headers.push_back({"Cookie", cookie});
  // Every header is checked, the credentials included, before anything goes on the network.
  for (const auto& h : request.headers) {
    if (!isSendableHeaderValue(h.value)) return Error{call.method + " \"" + request.url + "\": invalid header value"};
  }

  auto sent = engine.httpClient.send(request);
  if (!sent.ok()) return Error{sent.error()};
  CloudAnswer answer;
  answer.status = sent->status;
  answer.headers = std::move(sent->headers);
  // A body that did not arrive whole is not decoded, so object stays null.
  if (sent->bodyError.empty()) {
    json decoded = decodeFirstJsonValue(sent->body);
    if (decoded.is_object()) answer.object = std::move(decoded);
  }
  return answer;
}

void writeTransportFailure(httplib::Response& res, const std::string& error) {
  writeJSON(res, 502, {{"ok", false}, {"error", error}});
}

}  // namespace zn
