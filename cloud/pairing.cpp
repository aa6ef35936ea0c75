#include "cloud/pairing.h"

#include <mutex>

#include "api/request_guard.h"
#include "api/write_json.h"
#include "core/build_info.h"
#include "core/engine.h"
#include "core/json_members.h"
#include "core/random_hex.h"
#include "desktop/shell.h"
#include "sources/ascii_text.h"

namespace zn {
namespace {

// Wake-up nonces are drawn as 32 characters; anything far outside that is not
// worth taking the lock for.
constexpr std::size_t kMinWakeupNonce = 16;
constexpr std::size_t kMaxWakeupNonce = 64;

bool isOneOf(const std::string& value, std::initializer_list<std::string_view> allowed) {
  for (std::string_view a : allowed)
    if (value == a) return true;
  return false;
}

nlohmann::json pairPollBody(const std::string& pairKey, const std::string& deviceSecret) {
  nlohmann::json body = {{"code", pairKey}, {"deviceSecret", deviceSecret}};
  // A plain code sent as pairToken would be looked up among the tokens and never found.
  if (isPairToken(pairKey)) body["pairToken"] = pairKey;
  return body;
}

// Under mu: the bookkeeping of an approving poll. The bridge key is kept for any
// approved key; only the pending pairing's own state needs the key to match.
void storeApprovalLocked(Engine& e, const std::string& pairKey, const std::string& bridgeKey,
                         const std::string& studioName) {
  e.cfg.BridgeKey = bridgeKey;
  if (!studioName.empty()) e.cfg.StudioName = studioName;
  e.saveConfigLocked();
  if (pairKey != e.pendingAuth.PairKey) return;
  e.pendingAuth.Approved = true;
  e.pendingAuth.WakeupNonce.clear();
  e.pendingAuth.StudioName = e.cfg.StudioName;
}

// Under mu: uses up the wake-up nonce when n is it, and returns the pairing to poll.
bool takeWakeupNonceLocked(Engine& e, const std::string& n, PendingAuthSession& pairing) {
  pairing = e.pendingAuth;
  const bool live = !pairing.WakeupNonce.empty() && std::chrono::system_clock::now() < pairing.ExpiresAt;
  // Compared in constant time so the answer's timing cannot reveal the nonce byte by byte.
  const bool matches = secretsEqual(n, pairing.WakeupNonce);
  if (!live || !matches) return false;
  e.pendingAuth.WakeupNonce.clear();
  return true;
}

}  // namespace

bool isPairToken(std::string_view pairKey) { return pairKey.size() >= 3 && pairKey.starts_with(kPairTokenPrefix); }

std::string pairingDeviceName() {
  return "Zentalo Desktop v" + std::string(kEngineVersion) + " (" + std::string(kOsName) + "/" +
         std::string(kArchName) + ")";
}

CloudCall pairInitCall() {
  CloudCall call = actionCall("pair-init", {{"desktopAuthV2", true}, {"deviceName", pairingDeviceName()}});
  call.withCredentials = false;
  return call;
}

PairGrant pairGrantOf(const nlohmann::json& answer) {
  PairGrant grant;
  grant.pairKey = jsonString(answer, "pairToken");
  if (grant.pairKey.empty()) grant.pairKey = jsonString(answer, "code");
  grant.deviceSecret = jsonString(answer, "deviceSecret");
  return grant;
}

OpenedPairing openPendingPairing(Engine& e, const PairGrant& grant) {
  OpenedPairing opened;
  // Should the random source fail, the nonce stays empty and no wake-up can match it.
  opened.wakeupNonce = randomHex(16);
  std::lock_guard<std::mutex> lock(e.mu);
  opened.localPort = e.localPort;
  e.pendingAuth = PendingAuthSession{};
  e.pendingAuth.PairKey = grant.pairKey;
  e.pendingAuth.DeviceSecret = grant.deviceSecret;
  e.pendingAuth.WakeupNonce = opened.wakeupNonce;
  e.pendingAuth.ExpiresAt = std::chrono::system_clock::now() + kPairingWakeupLifetime;
  return opened;
}

std::string signInQuery(const std::string& pairKey, const OpenedPairing& opened, const nlohmann::json& request) {
  std::string query = (isPairToken(pairKey) ? "pt=" : "code=") + queryEscape(pairKey);
  if (opened.localPort >= 1024 && opened.localPort <= 65535) {
    query += "&lp=" + std::to_string(opened.localPort) + "&ln=" + queryEscape(opened.wakeupNonce);
  }
  const std::string provider = jsonString(request, "provider");
  const std::string lang = jsonString(request, "lang");
  const std::string theme = jsonString(request, "theme");
  if (isOneOf(provider, {"google", "line"})) query += "&provider=" + provider;
  if (jsonString(request, "mode") == "register") query += "&mode=register";
  if (isOneOf(lang, {"en", "th"})) query += "&lang=" + lang;
  if (isOneOf(theme, {"dark", "light"})) query += "&theme=" + theme;
  return query;
}

void handlePairInit(Engine& e, const ApiRequest& req, httplib::Response& res) {
  const nlohmann::json request = req.jsonBody();
  auto sent = sendCloudCall(e, pairInitCall());
  if (!sent.ok()) return writeTransportFailure(res, sent.error());
  nlohmann::json answer = sent->isObject() ? sent->object : nlohmann::json{{"ok", false}, {"error", "Invalid response"}};

  const PairGrant grant = pairGrantOf(answer);
  if (grant.pairKey.empty()) return writeJSON(res, 200, answer);

  const OpenedPairing opened = openPendingPairing(e, grant);
  const std::string authUrl = e.qrOrigin + "/desktop-login?" + signInQuery(grant.pairKey, opened, request);
  answer["authUrl"] = authUrl;
  answer["code"] = grant.pairKey;
  if (!e.headless) openSystemURL(authUrl);
  writeJSON(res, 200, answer);
}

Result<nlohmann::json> Engine::pollPairOnce(const std::string& pairKey, const std::string& deviceSecret) {
  {
    std::lock_guard<std::mutex> lock(mu);
    if (pendingAuth.Approved && !pendingAuth.PairKey.empty() && pendingAuth.PairKey == pairKey) {
      return nlohmann::json{{"ok", true}, {"status", "approved"}, {"studioName", pendingAuth.StudioName}};
    }
  }
  CloudCall call = actionCall("pair-poll", pairPollBody(pairKey, deviceSecret));
  call.withCredentials = false;
  auto sent = sendCloudCall(*this, call);
  if (!sent.ok()) return Error{sent.error()};
  nlohmann::json answer = sent->isObject() ? sent->object : nlohmann::json{{"ok", false}};

  const std::string bridgeKey = jsonString(answer, "bridgeKey");
  if (jsonString(answer, "status") == "approved" && !bridgeKey.empty()) {
    std::lock_guard<std::mutex> lock(mu);
    storeApprovalLocked(*this, pairKey, bridgeKey, jsonString(answer, "studioName"));
  }
  return answer;
}

void handlePairPoll(Engine& e, const ApiRequest& req, httplib::Response& res) {
  const nlohmann::json body = req.jsonBody();
  std::string pairKey = jsonString(body, "pairToken");
  if (pairKey.empty()) pairKey = jsonString(body, "code");
  auto polled = e.pollPairOnce(pairKey, jsonString(body, "deviceSecret"));
  if (!polled.ok()) return writeTransportFailure(res, polled.error());
  writeJSON(res, 200, *polled);
}

void handleAuthWakeup(Engine& e, const ApiRequest& req, httplib::Response& res) {
  res.status = 204;
  const std::string n = trimSpace(req.http().get_param_value("n"));
  if (n.size() < kMinWakeupNonce || n.size() > kMaxWakeupNonce) return;

  PendingAuthSession pairing;
  bool valid = false;
  {
    std::lock_guard<std::mutex> lock(e.mu);
    valid = takeWakeupNonceLocked(e, n, pairing);
  }
  if (valid && !pairing.PairKey.empty() && !pairing.DeviceSecret.empty()) {
    // The page polls on its own as well; this poll only makes the approval show at once.
    (void)e.pollPairOnce(pairing.PairKey, pairing.DeviceSecret);
  }
  res.set_header("Cache-Control", "no-store");
}

}  // namespace zn
