/*
 * Serves the local sign-in endpoints by relaying them to the cloud. A magic-link request first
 * opens a pairing (pair-init, then openPendingPairing). Only then does it ask the cloud to mail a
 * link carrying the pair key, loopback port and nonce, so the link can later be answered through
 * that pairing. A password login forwards the credentials, takes the session cookie from the
 * answer's Set-Cookie headers and uses it at once to ask for a bridge key. Login and logout change
 * Engine's cfg only while holding e.mu, and persist it with saveConfigLocked before releasing the
 * lock.
 */
#include "cloud/sign_in.h"

#include <mutex>

#include "api/write_json.h"
#include "cloud/cloud_request.h"
#include "cloud/pairing.h"
#include "core/engine.h"
#include "core/json_members.h"
#include "sources/ascii_text.h"

namespace zn {
namespace {

const char* const kCannotConnect = "เชื่อมต่อเซิร์ฟเวอร์ไม่ได้";
const char* const kCannotStartPairing = "ไม่สามารถเริ่มการเชื่อมต่อได้ กรุณาลองใหม่อีกครั้ง";
const char* const kInvalidEmail = "กรุณากรอกอีเมลให้ถูกต้อง";

// Allowed cookie-value bytes are printable ASCII from space up to tilde, minus double quote,
// semicolon and backslash; so "a\b" is refused while "abc123" passes.
bool validCookieValueByte(unsigned char b) { return b >= 0x20 && b < 0x7f && b != '"' && b != ';' && b != '\\'; }

// The value of "name=value" after the attributes are cut off, as a cookie parser
// yields it; false when it holds bytes that no cookie may carry.
bool cookieValue(std::string_view raw, std::string& value) {
  std::string v = trimSpace(raw);
  // Trimming comes before unquoting, and only one pair of enclosing quotes is removed: ` "q1" `
  // gives q1, while a lone quote is kept and then fails the byte check.
  if (v.size() > 1 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  for (unsigned char b : v)
    if (!validCookieValueByte(b)) return false;
  value = std::move(v);
  return true;
}

CloudCall requestMagicLinkCall(const std::string& email, const std::string& pairKey, const OpenedPairing& opened,
                               const nlohmann::json& request) {
  CloudCall call;
  call.pathAndQuery = "/api/auth";
  call.withCredentials = false;
  // No stored credentials go with this call. lang becomes "en" and theme "dark" only on an exact,
  // case-sensitive match, so "EN" gives "th" and "Dark" gives "light".
  call.body = nlohmann::json{{"action", "request-magic-link"},
                             {"email", email},
                             {"pairToken", pairKey},
                             {"loopbackPort", opened.localPort},
                             {"loopbackNonce", opened.wakeupNonce},
                             {"lang", jsonString(request, "lang") == "en" ? "en" : "th"},
                             {"theme", jsonString(request, "theme") == "dark" ? "dark" : "light"}};
  return call;
}

CloudCall loginCall(const nlohmann::json& request) {
  CloudCall call;
  // Password sign-in is sent to the Gallery origin and, like the link request, without stored
  // credentials.
  call.origin = CloudOrigin::Gallery;
  call.pathAndQuery = "/api/auth";
  call.withCredentials = false;
  call.body = nlohmann::json{
      {"action", "login"}, {"loginId", jsonString(request, "loginId")}, {"password", jsonString(request, "password")}};
  return call;
}

// Asks for this device's bridge key with the sign-in cookie just received, never
// with a key stored earlier; empty when none came back.
std::string issueStudioKey(Engine& e, const std::string& cookie) {
  CloudCall call = actionCall("issue-studio-key", {{"desktopClient", true}});
  call.withCredentials = false;
  // Stored credentials are off so the saved session is not sent; the override puts the fresh
  // cookie in its place.
  call.cookieOverride = cookie;
  auto sent = sendCloudCall(e, call);
  // A failed send gives an empty key, and the caller then keeps the earlier BridgeKey.
  return sent.ok() ? jsonString(sent->object, "bridgeKey") : std::string();
}

}  // namespace

std::string sessionCookieFrom(const std::vector<HttpHeader>& headers) {
  for (const HttpHeader& h : headers) {
    if (lowerAscii(h.name) != "set-cookie") continue;
    std::string_view line = h.value;
    // Attributes after the first ';' are dropped before looking for '=', so "zn_dg_session=abc;
    // Path=/" leaves "zn_dg_session=abc". The name is trimmed and compared case-sensitively, so
    // "ZN_DG_SESSION" or "zn_dg_session2" never match.
    line = line.substr(0, line.find(';'));
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (trimSpace(line.substr(0, eq)) != kSessionCookieName) continue;
    std::string value;
    // An unusable value skips only this header; a later header with the same name can still supply
    // the cookie.
    if (!cookieValue(line.substr(eq + 1), value)) continue;
    return std::string(kSessionCookieName) + "=" + value;
  }
  return {};
}

std::string studioNameOf(const nlohmann::json& loginAnswer) {
  const nlohmann::json* user = jsonObject(loginAnswer, "user");
  if (!user) return "Zentalo";
  // An empty or non-string displayName falls through to studioSlug, and an empty slug to the fixed
  // fallback name.
  for (const char* key : {"displayName", "studioSlug"}) {
    std::string name = jsonString(*user, key);
    if (!name.empty()) return name;
  }
  return "Zentalo";
}

std::string normaliseEmail(const std::string& email) { return trimSpace(lowerAscii(email)); }

void handleMagicLink(Engine& e, const ApiRequest& req, httplib::Response& res) {
  const nlohmann::json request = req.jsonBody();
  const std::string email = normaliseEmail(jsonString(request, "email"));
  // The only check is that an '@' is present after normalising, so "@" alone is accepted and
  // passed to the cloud.
  if (email.find('@') == std::string::npos) {
    return writeJSON(res, 400, {{"ok", false}, {"code", "INVALID_EMAIL"}, {"error", kInvalidEmail}});
  }

  // If pair-init fails or lacks a key or secret, the handler returns before openPendingPairing, so
  // the pending pairing is left as it was.
  auto init = sendCloudCall(e, pairInitCall());
  if (!init.ok()) return writeJSON(res, 502, {{"ok", false}, {"error", kCannotConnect}});
  const PairGrant grant = pairGrantOf(init->object);
  // The link is answered by polling with both; without either the studio could never be signed in.
  if (grant.pairKey.empty() || grant.deviceSecret.empty()) {
    return writeJSON(res, 502, {{"ok", false}, {"error", kCannotStartPairing}});
  }

  // The pairing is replaced before the link is requested, and it stays replaced even when that
  // request fails.
  const OpenedPairing opened = openPendingPairing(e, grant);
  auto sent = sendCloudCall(e, requestMagicLinkCall(email, grant.pairKey, opened, request));
  if (!sent.ok()) return writeJSON(res, 502, {{"ok", false}, {"error", kCannotConnect}});
  nlohmann::json answer = sent->isObject() ? sent->object : nlohmann::json{{"ok", false}};
  if (!jsonBool(answer, "ok")) {
    // Only statuses 400 to 599 are passed on. Anything else, such as a 200 with ok false or a 302,
    // becomes 400, while a 503 HTML page stays 503 with body {"ok":false}.
    const int status = sent->status >= 400 && sent->status <= 599 ? static_cast<int>(sent->status) : 400;
    return writeJSON(res, status, answer);
  }
  // Both fields carry the same pair key; the caller also gets the device secret used with it.
  answer["code"] = grant.pairKey;
  answer["pairToken"] = grant.pairKey;
  answer["deviceSecret"] = grant.deviceSecret;
  writeJSON(res, 200, answer);
}

void handleLogin(Engine& e, const ApiRequest& req, httplib::Response& res) {
  auto sent = sendCloudCall(e, loginCall(req.jsonBody()));
  if (!sent.ok()) return writeJSON(res, 502, {{"ok", false}, {"error", kCannotConnect}});
  // A refusal forwards the cloud's body with 401; when that body was not JSON the reply is the
  // JSON null.
  if (!jsonBool(sent->object, "ok")) return writeJSON(res, 401, sent->object);

  const std::string cookie = sessionCookieFrom(sent->headers);
  const std::string studioName = studioNameOf(sent->object);
  // Without a cookie no key is requested, and the earlier BridgeKey survives below.
  const std::string bridgeKey = cookie.empty() ? std::string() : issueStudioKey(e, cookie);
  {
    // Both cloud calls have finished before the lock is taken, so e.mu is not held during the
    // network I/O here.
    std::lock_guard<std::mutex> lock(e.mu);
    // A cookie from an earlier sign-in belongs to whoever signed in then.
    e.cfg.SessionCookie = cookie;
    if (!bridgeKey.empty()) e.cfg.BridgeKey = bridgeKey;
    e.cfg.StudioName = studioName;
    e.saveConfigLocked();
  }
  writeJSON(res, 200, {{"ok", true}, {"studioName", studioName}});
}

void handleLogout(Engine& e, const ApiRequest&, httplib::Response& res) {
  {
    std::lock_guard<std::mutex> lock(e.mu);
    // The queue stays: photos already taken still belong in their albums.
    SavedConfig& c = e.cfg;
    c.BridgeKey.clear();
    c.SessionCookie.clear();
    c.StudioName.clear();
    c.PreferredCloud.clear();
    c.WatchFolder.clear();
    c.WatchAlbumID.clear();
    // Counters and recent photos are reset, while pendingAuth and personal settings such as
    // language and theme are left as they are.
    e.recent.clear();
    e.uploadedTotal = 0;
    e.failedCount = 0;
    e.lastErrorCode.clear();
    e.lastErrorMsg.clear();
    e.saveConfigLocked();
  }
  writeJSON(res, 200, {{"ok", true}});
}

}  // namespace zn
