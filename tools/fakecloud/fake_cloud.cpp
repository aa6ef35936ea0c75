#include "tools/fakecloud/fake_cloud.h"

#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "core/json_members.h"
#include "tools/fakecloud/cloud_state.h"
#include "tools/fakecloud/connection_drop.h"
#include "tools/fakecloud/text_util.h"

namespace zn::fake {
namespace {

// Each connection holds a worker while it is kept alive or delayed by a fault; the engine
// alone keeps several open, so the pool is far larger than httplib's default of eight.
constexpr size_t kWorkerThreads = 32;
// 512 << 20 is 536,870,912 bytes (512 MiB), the largest request body httplib will accept, so large
// photo uploads get through.
constexpr size_t kMaxBody = size_t{512} << 20;

// Names a request for recording and for fault lookup. latest.json is tested before the
// /download/files/ prefix, which it also starts with. The method is not considered, and unknown
// paths give an empty action.
std::string actionOf(const httplib::Request& req, const nlohmann::json& body) {
  const std::string& p = req.path;
  if (p == "/api/live-stream") return param(req, "action");
  if (p == "/api/auth") return jsonString(body, "action");
  if (p == "/desktop-login") return "desktop-login";
  if (p == "/desktop-login/approve") return "desktop-login-approve";
  if (p == "/download/files/latest.json") return "manifest";
  if (p.starts_with("/download/files/")) return "download";
  if (p.starts_with("/live/")) return "gallery";
  return {};
}

// Upload bodies are neither decoded as JSON nor copied into the record.
bool isUpload(const httplib::Request& req) {
  return req.path == "/api/live-stream" && param(req, "action") == "photosync-upload";
}

// bodySize is kept even when the body itself is left out of the record.
RecordedRequest recordOf(const httplib::Request& req, const std::string& action) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  r.action = action;
  r.query = rawQuery(req);
  r.headers = sentHeaders(req.headers);
  if (!isUpload(req)) r.body = req.body;
  r.bodySize = req.body.size();
  return r;
}

// Bad JSON and non-object values both become an empty object, so handlers can look up members
// without checks.
nlohmann::json decodeObject(const std::string& text) {
  auto v = nlohmann::json::parse(text, nullptr, false);
  return v.is_object() ? v : nlohmann::json::object();
}

// Lower-casing first lets "Application/JSON; charset=utf-8" pass as well.
bool isJsonRequest(const httplib::Request& req) {
  return toLower(req.get_header_value("Content-Type")).starts_with("application/json");
}

// httplib takes ownership of the queue that new_task_queue returns, which is why the pool is
// released from its unique_ptr.
std::unique_ptr<httplib::Server> makeServer(const httplib::Server::Handler& handler) {
  auto server = std::make_unique<httplib::Server>();
  server->new_task_queue = [] { return std::make_unique<httplib::ThreadPool>(kWorkerThreads).release(); };
  // Address reuse only: httplib's default would also let a second process onto the port.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server->set_payload_max_length(kMaxBody);
  // Every method reaches the one dispatcher, so that every request is recorded.
  server->Get(".*", handler).Post(".*", handler).Put(".*", handler).Delete(".*", handler);
  // The chain goes on for PATCH and OPTIONS, so no method is left unhandled and unrecorded.
  server->Patch(".*", handler).Options(".*", handler);
  return server;
}

// httplib writes without MSG_NOSIGNAL, so a client that hangs up mid-answer would raise SIGPIPE
// and end the host process (a test binary). Blocked on the serving thread, and on the workers,
// which inherit its mask, the signal stays pending there and the write fails with EPIPE instead.
void serveWithoutSigpipe(httplib::Server& server) {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  server.listen_after_bind();
}

Album defaultAlbum() { return Album{"alb_demo", "Demo event", "demo-event", ""}; }

Release defaultRelease() {
  Release r;
  r.version = "1.5.3";
  r.installerName = "Zentalo-Setup-1.5.3.exe";
  r.bytes = "Placeholder installer served by the Zentalo cloud stand-in.\n";
  return r;
}

}  // namespace

// Takes everything after the first '?' of the target, still percent-encoded. For example,
// "/api/live-stream?action=status&x=1" gives "action=status&x=1". A target without '?', or one
// ending in it, gives an empty string.
std::string rawQuery(const httplib::Request& req) {
  const size_t q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

std::string param(const httplib::Request& req, std::string_view key) { return queryValue(rawQuery(req), key); }

// httplib adds the connection's addresses to the headers; they were never sent.
httplib::Headers sentHeaders(const httplib::Headers& all) {
  httplib::Headers out;
  for (const auto& [name, value] : all) {
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    out.emplace(name, value);
  }
  return out;
}

void answerJson(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(dumpCompact(body), "application/json; charset=utf-8");
}

// code is added only when non-empty, so a 401 expiry gives
// {"ok":false,"error":"...","code":"AUTH_EXPIRED"}, while a 404 carries no code.
void answerError(httplib::Response& res, int status, const std::string& error, const std::string& code) {
  nlohmann::json body = {{"ok", false}, {"error", error}};
  if (!code.empty()) body["code"] = code;
  answerJson(res, status, body);
}

namespace {

// Absolute, so that the paths of stored photos still lead to them after a change of directory.
std::string absolutePath(const std::string& path) {
  // On an error the given path is returned unchanged. lexically_normal removes "." and ".."
  // segments without touching the file system.
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

}  // namespace

// Each instance starts with a random password, one demo album and the default release.
FakeCloud::Impl::Impl(std::string storeDirectory) : storeDir(absolutePath(storeDirectory)) {
  s.account.password = randomHex(6);
  s.albums.push_back(defaultAlbum());
  s.release = defaultRelease();
}

// The sink is copied under mu and called after the lock is released. A sink that calls back into
// FakeCloud therefore does not deadlock, and a setLog during the call does not destroy the running
// function.
void FakeCloud::Impl::log(const std::string& line) const {
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard<std::mutex> lock(mu);
    sink = logSink;
  }
  if (sink) sink(line);
}

// Any earlier server is stopped first, so start() also serves as a restart. On failure, the reason
// goes to startError and the log, and -1 is returned before any serving state changes.
int FakeCloud::Impl::start(int port) {
  stop();
  std::error_code ec;
  std::filesystem::create_directories(storeDir, ec);
  auto fail = [&](const std::string& why) {
    {
      std::lock_guard<std::mutex> lock(mu);
      startError = why;
    }
    log(why);
    return -1;
  };
  if (ec) return fail("cannot create the store folder " + storeDir + ": " + ec.message());

  auto server = makeServer([this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
  // Cleared so that a stale errno from earlier calls is not reported as the bind's reason.
  errno = 0;
  // bind_to_port only reports success, so the requested port stands for the bound one.
  const int bound = port == 0 ? server->bind_to_any_port("127.0.0.1")
                              : (server->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    return fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                (errno ? std::strerror(errno) : "bind failed"));
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    // Reset so that pause() after a restart does not end every delay at once.
    stopping = false;
    boundPort = bound;
    startError.clear();
  }
  server_ = std::move(server);
  // The thread holds the raw server pointer, while server_ keeps ownership until stop() has joined
  // the thread.
  listener_ = std::thread([srv = server_.get()] { serveWithoutSigpipe(*srv); });
  // httplib's stop() does nothing before its loop runs, and would leave the thread serving.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return bound;
}

// stopping is set and waiters are woken first, so workers sleeping out fault delays return at
// once. Otherwise the join below would wait for them, since httplib's loop waits for its workers
// on the way out.
void FakeCloud::Impl::stop() {
  {
    std::lock_guard<std::mutex> lock(mu);
    stopping = true;
  }
  changed.notify_all();
  if (server_) server_->stop();
  if (listener_.joinable()) listener_.join();
  server_.reset();
}

// Sleeps for up to delay but returns as soon as stopping is set. The predicate also absorbs
// spurious wakeups.
void FakeCloud::Impl::pause(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(mu);
  changed.wait_for(lock, delay, [&] { return stopping; });
}

// Under mu, takes at most one delay and then either one drop or one canned answer from the
// action's plan. It acts only after the lock is released, so other requests are served during a
// delay. Each queue entry pairs a value with a remaining count and is popped when the count
// reaches zero; for example, delayNext(a, 200ms, 2) delays the next two requests of a. Returns
// true when the answer is settled and dispatch must be skipped. A delay alone returns false.
bool FakeCloud::Impl::applyFaults(const httplib::Request& req, const std::string& action, httplib::Response& res) {
  std::optional<std::chrono::milliseconds> delay;
  std::optional<CannedAnswer> canned;
  bool drop = false;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = s.faults.find(action);
    if (it == s.faults.end()) return false;
    FaultPlan& plan = it->second;
    if (!plan.delays.empty()) {
      delay = plan.delays.front().first;
      if (--plan.delays.front().second <= 0) plan.delays.pop_front();
    }
    if (plan.drops > 0) {
      --plan.drops;
      drop = true;
    } else if (!plan.answers.empty()) {
      canned = plan.answers.front().first;
      if (--plan.answers.front().second <= 0) plan.answers.pop_front();
    }
  }
  if (delay) pause(*delay);
  // After a successful drop, res is left untouched, so its status stays at httplib's initial -1.
  if (drop) {
    Status dropped = dropConnection(req);
    if (dropped.ok()) return true;
    log("could not drop the connection: " + dropped.error());
    // If the descriptor could not be replaced, a 500 is sent, so the test sees a failure rather
    // than a normal answer.
    answerError(res, 500, "connection drop failed: " + dropped.error());
    return true;
  }
  if (!canned) return false;
  res.status = canned->status;
  for (const auto& [name, value] : canned->headers) res.headers.emplace(name, value);
  res.set_content(canned->body, canned->contentType);
  return true;
}

// Recording comes before faults and dispatch, so delayed and dropped requests also appear in
// requests() and wake waitForRequests at once.
void FakeCloud::Impl::serve(const httplib::Request& req, httplib::Response& res) {
  const nlohmann::json body = isUpload(req) ? nlohmann::json::object() : decodeObject(req.body);
  const std::string action = actionOf(req, body);
  {
    std::lock_guard<std::mutex> lock(mu);
    s.requests.push_back(recordOf(req, action));
  }
  changed.notify_all();
  std::string what = req.method + " " + req.path + (action.empty() ? "" : " (" + action + ")");
  if (applyFaults(req, action, res)) {
    // A status of -1 here can only come from a successful drop, since every other fault path sets
    // a status.
    log(what + (res.status == -1 ? " -> dropped" : " -> injected " + std::to_string(res.status)));
    return;
  }
  dispatch(Call{req, action, body}, res);
  // A handler that sets no status leaves -1, which httplib sends as 200, so the log shows 200.
  log(what + " -> " + std::to_string(res.status == -1 ? 200 : res.status));
}

// HEAD counts as GET for the page routes. A known path with the wrong method falls through to the
// 404, except /api/live-stream and /api/auth, which check methods themselves.
void FakeCloud::Impl::dispatch(const Call& c, httplib::Response& res) {
  const std::string& p = c.http.path;
  const bool get = c.http.method == "GET" || c.http.method == "HEAD";
  if (p == "/api/live-stream") return liveStream(c, res);
  if (p == "/api/auth") return auth(c, res);
  if (p == "/desktop-login" && get) return signInPage(c.http, res);
  if (p == "/desktop-login/approve" && c.http.method == "POST") return approveFromPage(c, res);
  if (p.starts_with("/download/files/") && get) return updateChannel(c.http, res);
  if (p.starts_with("/live/") && get) return galleryPage(c.http, res);
  answerError(res, 404, "not found");
}

// Checks run in this order: unknown action (400), wrong method (405), then for POST a JSON content
// type (415), an object body (400) and a body action equal to the query's (400), and last the
// credentials. For example, POST ?action=status gets 405, and a pair-init POST whose body says
// pair-poll gets 400.
void FakeCloud::Impl::liveStream(const Call& c, httplib::Response& res) {
  using Handler = void (Impl::*)(const Call&, httplib::Response&);
  struct ActionRoute {
    std::string_view action;
    std::string_view method;
    bool needsCredentials;
    Handler handler;
  };
  static constexpr ActionRoute kRoutes[] = {
      {"pair-init", "POST", false, &Impl::pairInit},
      {"pair-poll", "POST", false, &Impl::pairPoll},
      {"issue-studio-key", "POST", false, &Impl::issueStudioKey},
      {"status", "GET", true, &Impl::status},
      {"init-live-album", "POST", true, &Impl::initLiveAlbum},
      {"set-camera-target", "POST", true, &Impl::setCameraTarget},
      {"photosync-upload", "PUT", true, &Impl::upload},
  };
  const ActionRoute* route = nullptr;
  // The last match wins, which makes no difference because each action appears once in the table.
  for (const auto& r : kRoutes)
    if (r.action == c.action) route = &r;
  if (!route) return answerError(res, 400, "unknown action");
  if (c.http.method != route->method) return answerError(res, 405, "method not allowed");
  if (route->method == "POST") {
    if (!isJsonRequest(c.http)) return answerError(res, 415, "expected an application/json body");
    // The body is parsed again because c.body turns malformed JSON into an empty object, which
    // could not be told apart from a real "{}".
    if (!nlohmann::json::parse(c.http.body, nullptr, false).is_object())
      return answerError(res, 400, "the body must be a JSON object");
    if (jsonString(c.body, "action") != c.action) return answerError(res, 400, "the body's action differs from the query's");
  }
  if (route->needsCredentials) {
    // authorized() reads the key and session sets, which mu guards. The lock is released before
    // the 401 is written and ends before the handler runs.
    std::unique_lock<std::mutex> lock(mu);
    if (s.requireAuth && !authorized(c.http)) {
      lock.unlock();
      return answerError(res, 401, "Session expired, please sign in again", "AUTH_EXPIRED");
    }
  }
  (this->*route->handler)(c, res);
}

// Method and content type are checked before the action, so a GET gets 405 whatever its body says.
// A missing or unknown body action gets 400.
void FakeCloud::Impl::auth(const Call& c, httplib::Response& res) {
  if (c.http.method != "POST") return answerError(res, 405, "method not allowed");
  if (!isJsonRequest(c.http)) return answerError(res, 415, "expected an application/json body");
  if (c.action == "login") return login(c, res);
  if (c.action == "request-magic-link") return requestMagicLink(c, res);
  answerError(res, 400, "unknown action");
}

// The caller holds mu. The Bearer prefix is matched case-sensitively and its 7 characters are
// stripped. Any one of the three credentials is enough, and an empty session cookie never matches.
bool FakeCloud::Impl::authorized(const httplib::Request& req) const {
  const std::string auth = req.get_header_value("Authorization");
  if (auth.starts_with("Bearer ") && s.bridgeKeys.count(auth.substr(7))) return true;
  if (req.has_header("X-Bridge-Key") && s.bridgeKeys.count(req.get_header_value("X-Bridge-Key"))) return true;
  const std::string session = cookieValue(req.get_header_value("Cookie"), kSessionCookieName);
  return !session.empty() && s.sessions.count(session) > 0;
}

// The Locked suffix means the caller already holds mu. Keys carry the "zk_" prefix.
std::string FakeCloud::Impl::newBridgeKeyLocked() {
  std::string key = "zk_" + randomHex(24);
  s.bridgeKeys.insert(key);
  return key;
}

std::string FakeCloud::Impl::newSessionLocked() {
  std::string session = randomHex(24);
  s.sessions.insert(session);
  return session;
}

// ---- the public face: each call takes the lock once ----

FakeCloud::FakeCloud(std::string storeDir) : impl_(std::make_unique<Impl>(std::move(storeDir))) {}
// Stopping here joins the listener before Impl and its state are destroyed.
FakeCloud::~FakeCloud() { impl_->stop(); }

int FakeCloud::start(int port) { return impl_->start(port); }
void FakeCloud::stop() { impl_->stop(); }

std::string FakeCloud::startError() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->startError;
}

// stop() does not reset boundPort, so the last bound port is still reported afterwards.
int FakeCloud::port() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->boundPort;
}

std::string FakeCloud::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
// storeDir is only set at construction, so it is read without the lock.
std::string FakeCloud::storeDir() const { return impl_->storeDir; }

void FakeCloud::setLog(std::function<void(const std::string&)> log) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->logSink = std::move(log);
}

std::vector<RecordedRequest> FakeCloud::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->s.requests;
}

std::vector<RecordedRequest> FakeCloud::requestsFor(const std::string& action) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->s.requests)
    if (r.action == action) out.push_back(r);
  return out;
}

// n is a total that includes requests recorded before the call, not a number of new ones. Returns
// false when the timeout passes first.
bool FakeCloud::waitForRequests(const std::string& action, size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] {
    size_t count = 0;
    for (const auto& r : impl_->s.requests) count += r.action == action ? 1 : 0;
    return count >= n;
  });
}

std::vector<StoredPhoto> FakeCloud::photos() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->s.photos;
}

// As with requests, n counts every photo stored so far, not only photos stored after the call.
bool FakeCloud::waitForPhotos(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->s.photos.size() >= n; });
}

// Wraps the body as compact JSON, with no extra headers, in the same answer queue that answerNext
// feeds.
void FakeCloud::failNext(const std::string& action, int status, int count, nlohmann::json body) {
  answerNext(action, CannedAnswer{status, dumpCompact(body), "application/json", {}}, count);
}

// Entries are appended, so several calls for one action are used in call order. A count of zero or
// less is ignored.
void FakeCloud::answerNext(const std::string& action, CannedAnswer answer, int count) {
  if (count <= 0) return;
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->s.faults[action].answers.emplace_back(std::move(answer), count);
}

void FakeCloud::delayNext(const std::string& action, std::chrono::milliseconds delay, int count) {
  if (count <= 0) return;
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->s.faults[action].delays.emplace_back(delay, count);
}

// Drops add up: two calls of count 1 drop the next two requests.
void FakeCloud::dropNext(const std::string& action, int count) {
  if (count <= 0) return;
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->s.faults[action].drops += count;
}

// Clears delays, drops and answers for every action. A delay already taken by applyFaults still
// runs out.
void FakeCloud::clearFaults() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->s.faults.clear();
}

void FakeCloud::requireAuth(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->s.requireAuth = on;
}

void FakeCloud::setAccount(TestAccount account) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->s.account = std::move(account);
}

TestAccount FakeCloud::account() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->s.account;
}

std::string FakeCloud::issueBridgeKey() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->newBridgeKeyLocked();
}

std::string FakeCloud::issueSession() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->newSessionLocked();
}

// Pairings keep their bridgeKey strings, but those keys stop authorizing, since authorized()
// checks only bridgeKeys and sessions.
void FakeCloud::revokeCredentials() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->s.bridgeKeys.clear();
  impl_->s.sessions.clear();
}

void FakeCloud::setPairingStyle(PairingStyle style) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->s.pairingStyle = style;
}

std::vector<Pairing> FakeCloud::pairings() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->s.pairings;
}

bool FakeCloud::approvePairing(const std::string& pairKey) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->approveLocked(pairKey);
}

void FakeCloud::setMagicLinkRefusal(std::string code) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->s.magicLinkRefusal = std::move(code);
}

std::vector<MagicLink> FakeCloud::magicLinks() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->s.magicLinks;
}

// Replaces the whole list; an empty list is kept as given.
void FakeCloud::setAlbums(std::vector<Album> albums) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->s.albums = std::move(albums);
}

std::vector<Album> FakeCloud::albums() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->s.albums;
}

void FakeCloud::setStorage(StorageConnections storage) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->s.storage = std::move(storage);
}

std::string FakeCloud::cameraTarget() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->s.cameraTarget;
}

void FakeCloud::setManifest(nlohmann::json manifest) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->s.manifest = std::move(manifest);
}

void FakeCloud::offerRelease(Release release) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->s.release = std::move(release);
}

// A second call with the same name replaces the earlier bytes.
void FakeCloud::addDownload(std::string name, std::string bytes) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->s.downloads[std::move(name)] = std::move(bytes);
}

void FakeCloud::serveUpdatesFrom(std::string dir) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->s.updatesDir = std::move(dir);
}

}  // namespace zn::fake
