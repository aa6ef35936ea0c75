// Pairing, password and magic-link sign-in, studio keys, and the browser's approval page.
#include <charconv>

#include "core/json_members.h"
#include "tools/fakecloud/cloud_state.h"
#include "tools/fakecloud/text_util.h"
#include "tools/fakecloud/web_pages.h"

namespace zn::fake {
namespace {

// Pair tokens are told apart from plain codes only by their prefix.
bool isPairToken(const std::string& key) { return key.starts_with(kPairTokenPrefix); }

// A loopback port as the sign-in page may use it; 0 when it is not one.
int loopbackPort(std::string_view text) {
  int port = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (err != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) return 0;
  return port;
}

// Callers pass only a member already checked to be an integer. The range check runs on the 64-bit
// value, so a huge number becomes 0 rather than wrapping.
int loopbackPort(const nlohmann::json* port) {
  if (!port) return 0;
  const int64_t v = port->get<int64_t>();
  return v >= 1 && v <= 65535 ? static_cast<int>(v) : 0;
}

std::string signInUrl(const std::string& origin, const std::string& pairKey, int lp, const std::string& ln,
                      const std::string& lang, const std::string& theme) {
  std::string url = origin + "/desktop-login?" + (isPairToken(pairKey) ? "pt=" : "code=") + queryEscape(pairKey);
  if (lp > 0 && !ln.empty()) url += "&lp=" + std::to_string(lp) + "&ln=" + queryEscape(ln);
  if (!lang.empty()) url += "&lang=" + queryEscape(lang);
  if (!theme.empty()) url += "&theme=" + queryEscape(theme);
  return url;
}

}  // namespace

Pairing* FakeCloud::Impl::findPairingLocked(const std::string& pairKey) {
  // Without this check, an empty key would match every pairing whose pairToken is empty.
  if (pairKey.empty()) return nullptr;
  for (auto& p : s.pairings)
    if (p.pairToken == pairKey || p.code == pairKey) return &p;
  return nullptr;
}

bool FakeCloud::Impl::approveLocked(const std::string& pairKey) {
  Pairing* p = findPairingLocked(pairKey);
  if (!p) return false;
  // Approving again keeps the existing bridge key, so repeated approvals are harmless.
  if (!p->approved) {
    p->approved = true;
    p->bridgeKey = newBridgeKeyLocked();
  }
  return true;
}

void FakeCloud::Impl::pairInit(const Call& c, httplib::Response& res) {
  Pairing p;
  p.deviceName = jsonString(c.body, "deviceName");
  p.code = randomCode(6);
  {
    std::lock_guard<std::mutex> lock(mu);
    // pairingStyle is part of the shared state, so it is read under mu.
    if (s.pairingStyle.pairToken) p.pairToken = kPairTokenPrefix + randomHex(16);
    if (s.pairingStyle.deviceSecret) p.deviceSecret = randomHex(24);
    s.pairings.push_back(p);
  }
  // Built from the local copy p, which stays valid after push_back. deviceSecret is always sent,
  // even when empty, while pairToken is sent only when set.
  nlohmann::json answer = {{"ok", true}, {"code", p.code}, {"deviceSecret", p.deviceSecret}, {"expiresIn", 600}};
  if (!p.pairToken.empty()) answer["pairToken"] = p.pairToken;
  answerJson(res, 200, answer);
}

void FakeCloud::Impl::pairPoll(const Call& c, httplib::Response& res) {
  const std::string token = jsonString(c.body, "pairToken");
  std::lock_guard<std::mutex> lock(mu);
  // A pairToken names a token and nothing else: a plain code sent as one finds no pairing.
  const Pairing* p = token.empty() ? findPairingLocked(jsonString(c.body, "code")) : findPairingLocked(token);
  // When a token is given, the lookup may still match a pairing by its code. For example, a
  // pairToken of "ABC123" equal to some pairing's code yields 404.
  if (p && !token.empty() && p->pairToken != token) p = nullptr;
  if (!p) return answerError(res, 404, "Pairing not found", "PAIR_NOT_FOUND");
  // A pairing that has a token cannot be polled by its code alone.
  if (!p->pairToken.empty() && token != p->pairToken)
    return answerError(res, 400, "pairToken is required for a pair token", "PAIR_TOKEN_REQUIRED");
  if (!p->deviceSecret.empty() && jsonString(c.body, "deviceSecret") != p->deviceSecret)
    return answerError(res, 403, "This device did not start the pairing", "PAIR_FORBIDDEN");
  // The checks run in order: not found, token required, wrong device, then pending or approved.
  if (!p->approved) return answerJson(res, 200, {{"ok", true}, {"status", "pending"}});
  answerJson(res, 200,
             {{"ok", true}, {"status", "approved"}, {"bridgeKey", p->bridgeKey}, {"studioName", s.account.displayName}});
}

void FakeCloud::Impl::issueStudioKey(const Call& c, httplib::Response& res) {
  const std::string session = cookieValue(c.http.get_header_value("Cookie"), kSessionCookieName);
  std::lock_guard<std::mutex> lock(mu);
  if (session.empty() || !s.sessions.count(session)) return answerError(res, 401, "Not signed in", "AUTH_EXPIRED");
  // Each call with a valid session creates a new bridge key.
  answerJson(res, 200, {{"ok", true}, {"bridgeKey", newBridgeKeyLocked()}});
}

void FakeCloud::Impl::login(const Call& c, httplib::Response& res) {
  const std::string loginId = jsonString(c.body, "loginId");
  const std::string password = jsonString(c.body, "password");
  std::lock_guard<std::mutex> lock(mu);
  const TestAccount& a = s.account;
  // The login ID is trimmed and compared case-insensitively. The password must match exactly and
  // must not be empty.
  if (password.empty() || password != a.password || toLower(trim(loginId)) != toLower(a.loginId))
    return answerError(res, 401, "Wrong login ID or password", "INVALID_CREDENTIALS");
  const std::string session = newSessionLocked();
  res.set_header("Set-Cookie", std::string(kSessionCookieName) + "=" + session + "; Path=/; HttpOnly; SameSite=Lax");
  answerJson(res, 200,
             {{"ok", true},
              {"user", {{"displayName", a.displayName}, {"studioSlug", a.studioSlug}, {"email", a.loginId}}}});
}

void FakeCloud::Impl::requestMagicLink(const Call& c, httplib::Response& res) {
  const std::string email = trim(jsonString(c.body, "email"));
  // The field may hold a code as well as a pair token, because findPairingLocked accepts either.
  const std::string pairKey = jsonString(c.body, "pairToken");
  const nlohmann::json* port = jsonMember(c.body, "loopbackPort");
  // Validation runs in order: port type, then e-mail format, then the pairing, then any refusal
  // mode set by the test.
  if (port && !port->is_number_integer()) return answerError(res, 400, "loopbackPort must be a number");
  if (email.find('@') == std::string::npos) return answerError(res, 400, "Invalid e-mail address", "INVALID_EMAIL");
  MagicLink link;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!findPairingLocked(pairKey)) return answerError(res, 400, "Pairing not found", "PAIR_NOT_FOUND");
    if (s.magicLinkRefusal == "EMAIL_NOT_FOUND")
      return answerError(res, 404, "No account uses this e-mail address", "EMAIL_NOT_FOUND");
    if (s.magicLinkRefusal == "EMAIL_COOLDOWN")
      return answerError(res, 429, "A link was sent a moment ago; please wait before asking again", "EMAIL_COOLDOWN");
    // The link points back at this cloud's own bound port.
    const std::string origin = "http://127.0.0.1:" + std::to_string(boundPort);
    const std::string url = signInUrl(origin, pairKey, loopbackPort(port), jsonString(c.body, "loopbackNonce"),
                                      jsonString(c.body, "lang"), jsonString(c.body, "theme"));
    link = MagicLink{email, pairKey, url + "&via=email"};
    s.magicLinks.push_back(link);
  }
  // Logged after the lock is released, so a log sink never runs under mu.
  log("magic link for " + email + ": " + link.url);
  answerJson(res, 200, {{"ok", true}});
}

void FakeCloud::Impl::signInPage(const httplib::Request& req, httplib::Response& res) {
  SignInPage page;
  // pt takes precedence when both pt and code are present.
  page.pairKey = param(req, "pt").empty() ? param(req, "code") : param(req, "pt");
  page.loopbackPort = loopbackPort(param(req, "lp"));
  page.nonce = param(req, "ln");
  page.lang = param(req, "lang");
  page.theme = param(req, "theme");
  page.provider = param(req, "provider");
  page.registering = param(req, "mode") == "register";
  {
    std::lock_guard<std::mutex> lock(mu);
    const Pairing* p = findPairingLocked(page.pairKey);
    page.known = p != nullptr;
    if (p) {
      page.deviceName = p->deviceName;
      page.code = p->code;
      page.approved = p->approved;
    }
    page.studioName = s.account.displayName;
  }
  // An unknown pairing still gets the rendered page, but with status 404.
  res.status = page.known ? 200 : 404;
  res.set_header("Cache-Control", "no-store");
  res.set_content(signInPageHtml(page), "text/html; charset=utf-8");
}

void FakeCloud::Impl::approveFromPage(const Call& c, httplib::Response& res) {
  const std::string key = jsonString(c.body, "pairKey");
  std::string studio;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!approveLocked(key)) return answerError(res, 404, "Pairing not found", "PAIR_NOT_FOUND");
    studio = s.account.displayName;
  }
  // The key is logged after the lock is released.
  log("pairing " + key + " approved in the browser");
  answerJson(res, 200, {{"ok", true}, {"studioName", studio}});
}

}  // namespace zn::fake
