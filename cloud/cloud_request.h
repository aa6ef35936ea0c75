#pragma once
// How the engine talks to the cloud service: which origin, which headers from
// the stored credentials, JSON bodies with keys in lexical order, and answers
// read as JSON objects whose members are read by type.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "cloud/http_client.h"
#include "core/result.h"

namespace httplib {
struct Response;
}

namespace zn {

class Engine;

enum class CloudOrigin { Gallery, Qr };

struct CloudCall {
  std::string method = "POST";
  CloudOrigin origin = CloudOrigin::Qr;
  std::string pathAndQuery;            // begins with "/"
  std::optional<nlohmann::json> body;  // sent as JSON when present
  bool withCredentials = true;         // Authorization and Cookie from the stored settings
  std::string cookieOverride;          // sent as the only credential when not empty
};

struct CloudAnswer {
  long status = 0;
  nlohmann::json object;  // the answer when it is a JSON object, else null
  std::vector<HttpHeader> headers;
  bool isObject() const { return object.is_object(); }
};

// POST /api/live-stream?action=<action> to the QR origin, with "action" repeated in the body.
CloudCall actionCall(const std::string& action, nlohmann::json body = nlohmann::json::object());

// URL query component escaping: letters, digits and "-_.~" stay, a space becomes
// "+", every other byte becomes "%XX" with upper-case hexadecimal digits.
std::string queryEscape(std::string_view value);

// Header values that would split or end the header block cannot be sent.
bool isSendableHeaderValue(std::string_view value);

// Sends one call through the engine's shared client: the credentials are copied
// under mu, which is never held while the request is on the network. An error
// is a transport failure; an answer that is not a JSON object has a null object.
Result<CloudAnswer> sendCloudCall(Engine& engine, const CloudCall& call);

// The local answer to a transport failure: 502 with the failure's description.
void writeTransportFailure(httplib::Response& res, const std::string& error);

}  // namespace zn
