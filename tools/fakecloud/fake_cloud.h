#pragma once
// A stand-in for the Zentalo cloud service on 127.0.0.1, for tests and for running the engine
// without the real service. It answers the cloud's side of every request the engine sends
// (pairing, sign-in, albums, photo uploads, the update channel), records each request as it
// arrived, and stores uploaded photos as ordinary files a person can open.
//
// Fault names ("action" below) are the query `action` on /api/live-stream ("status",
// "photosync-upload", ...), the body `action` on /api/auth ("login", "request-magic-link"),
// and for the other paths: "desktop-login", "desktop-login-approve", "manifest" (the update
// manifest), "download" (installers) and "gallery" (an album's public page).
#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zn::fake {

// Pair tokens begin with this; the engine tells tokens from plain pairing codes by it.
inline constexpr const char* kPairTokenPrefix = "zp_";
inline constexpr const char* kSessionCookieName = "zn_dg_session";

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string action;  // see the fault names above; empty for unknown paths
  std::string query;   // raw, as sent (still percent-encoded)
  httplib::Headers headers;
  std::string body;  // empty for photo uploads: their bytes are in the store (photos())
  size_t bodySize = 0;
};

struct StoredPhoto {
  std::string albumId;   // decoded from the query
  std::string fileName;  // decoded from the query
  std::string contentType;
  std::string path;  // the stored file
  httplib::Headers headers;
  std::string query;
  size_t size = 0;
};

// brandUrl left empty is filled with the stand-in's own gallery page for the album.
struct Album {
  std::string id;
  std::string title;
  std::string albumSlug;
  std::string brandUrl;
};

struct StorageConnections {
  bool gdrive = true;
  std::string gdriveEmail = "studio@example.com";
  bool dropbox = false;
  std::string dropboxName;
};

// The one studio account. displayName is also the studio name of status and pairing answers.
struct TestAccount {
  std::string loginId = "studio@example.com";
  std::string password;  // random per FakeCloud unless set
  std::string displayName = "Studio Example";
  std::string studioSlug = "studio-example";
};

// What pair-init hands out: a pair token beside the code, or only the code; a device secret,
// or an empty one (as for a pairing begun in the browser).
struct PairingStyle {
  bool pairToken = true;
  bool deviceSecret = true;
};

struct Pairing {
  std::string pairToken;  // empty when only a code was issued
  std::string code;
  std::string deviceSecret;
  std::string deviceName;
  bool approved = false;
  std::string bridgeKey;  // issued at approval
};

struct MagicLink {
  std::string email;
  std::string pairKey;
  std::string url;  // opens the same approval page as the browser sign-in
};

// Any answer at all, for faults the JSON helpers cannot express (an HTML error page,
// a second Set-Cookie, a body that is not JSON).
struct CannedAnswer {
  int status = 500;
  std::string body;
  std::string contentType = "application/json";
  httplib::Headers headers;
};

// An installer offered through the update channel; its manifest entry carries the URL under
// this stand-in's /download/files/, the SHA-256 and the size of bytes.
struct Release {
  std::string version;
  std::string installerName;
  std::string bytes;
  std::string releaseNotesTh;
  std::vector<std::string> platforms{"windows-amd64", "linux-amd64"};
};

class FakeCloud {
 public:
  // Photos land below storeDir, which is created at start() when missing.
  explicit FakeCloud(std::string storeDir);
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // Binds 127.0.0.1:port (0 = any free port) and serves on threads of its own.
  // Returns the bound port, or -1 (the reason goes to the log and to startError()).
  int start(int port = 0);
  void stop();
  std::string startError() const;
  int port() const;
  std::string origin() const;  // "http://127.0.0.1:<port>"
  std::string storeDir() const;
  // One line per request and per notable event (magic links, approvals).
  void setLog(std::function<void(const std::string&)> log);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsFor(const std::string& action) const;
  bool waitForRequests(const std::string& action, size_t n, std::chrono::milliseconds timeout) const;
  std::vector<StoredPhoto> photos() const;
  bool waitForPhotos(size_t n, std::chrono::milliseconds timeout) const;

  // Faults for the next `count` requests of an action. Delays come first, then drops, then
  // canned answers; several calls for one action queue up in order. A delay ends early at stop().
  void failNext(const std::string& action, int status, int count,
                nlohmann::json body = {{"ok", false}, {"error", "injected"}});
  void answerNext(const std::string& action, CannedAnswer answer, int count);
  void delayNext(const std::string& action, std::chrono::milliseconds delay, int count);
  // Ends the connection without any HTTP answer. A client that reuses connections may resend
  // once on a fresh one (the engine's client does when nothing came back), so drop 2 to be sure it fails.
  void dropNext(const std::string& action, int count);
  void clearFaults();

  // Off by default: status, init-live-album, set-camera-target and photosync-upload then
  // answer whatever credentials come. On: they need a bridge key (Authorization "Bearer <key>"
  // or X-Bridge-Key) or a live session cookie, else 401 with code "AUTH_EXPIRED".
  void requireAuth(bool on);
  void setAccount(TestAccount account);
  TestAccount account() const;
  std::string issueBridgeKey();  // a key the stand-in accepts from now on
  std::string issueSession();    // a live zn_dg_session value
  void revokeCredentials();      // every key and session stops working

  void setPairingStyle(PairingStyle style);
  std::vector<Pairing> pairings() const;
  // Approves by pair token or code, as the sign-in page's button does; false when unknown.
  bool approvePairing(const std::string& pairKey);
  // "" (links are sent), "EMAIL_NOT_FOUND" (404) or "EMAIL_COOLDOWN" (429).
  void setMagicLinkRefusal(std::string code);
  std::vector<MagicLink> magicLinks() const;

  void setAlbums(std::vector<Album> albums);
  std::vector<Album> albums() const;
  void setStorage(StorageConnections storage);
  std::string cameraTarget() const;

  // The update channel under /download/files/. The manifest is, in this order of precedence,
  // the one set here, latest.json of the updates folder, or the one built from the release
  // (by default the engine's own version 1.5.3, so no update is offered).
  void setManifest(nlohmann::json manifest);
  void offerRelease(Release release);
  void addDownload(std::string name, std::string bytes);
  void serveUpdatesFrom(std::string dir);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zn::fake
