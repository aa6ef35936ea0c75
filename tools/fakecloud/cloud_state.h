#pragma once
// The stand-in's inside: its state behind one mutex, and the handlers that answer each path.
// Handlers never hold the mutex while they sleep or touch the disk.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "tools/fakecloud/fake_cloud.h"

namespace zn::fake {

struct FaultPlan {
  std::deque<std::pair<std::chrono::milliseconds, int>> delays;
  int drops = 0;
  std::deque<std::pair<CannedAnswer, int>> answers;
};

struct CloudState {
  TestAccount account;
  bool requireAuth = false;
  PairingStyle pairingStyle;
  std::string magicLinkRefusal;
  std::vector<Album> albums;
  StorageConnections storage;
  std::string cameraTarget;
  std::set<std::string> bridgeKeys;
  std::set<std::string> sessions;
  std::vector<Pairing> pairings;
  std::vector<MagicLink> magicLinks;
  std::vector<RecordedRequest> requests;
  std::vector<StoredPhoto> photos;
  std::map<std::string, FaultPlan> faults;
  std::optional<nlohmann::json> manifest;
  Release release;
  std::map<std::string, std::string> downloads;
  std::string updatesDir;
  int nextPhotoNumber = 1;
};

// One request as an action handler sees it: the JSON body is decoded once, up front.
struct Call {
  const httplib::Request& http;
  const std::string& action;
  nlohmann::json body;  // an empty object unless the request carried a JSON object
};

class FakeCloud::Impl {
 public:
  explicit Impl(std::string storeDirectory);

  int start(int port);
  void stop();
  void log(const std::string& line) const;

  // Credentials
  bool authorized(const httplib::Request& req) const;  // expects mu held
  std::string newBridgeKeyLocked();
  std::string newSessionLocked();

  // Actions on /api/live-stream and /api/auth
  void pairInit(const Call& c, httplib::Response& res);
  void pairPoll(const Call& c, httplib::Response& res);
  void issueStudioKey(const Call& c, httplib::Response& res);
  void login(const Call& c, httplib::Response& res);
  void requestMagicLink(const Call& c, httplib::Response& res);
  void status(const Call& c, httplib::Response& res);
  void initLiveAlbum(const Call& c, httplib::Response& res);
  void setCameraTarget(const Call& c, httplib::Response& res);
  void upload(const Call& c, httplib::Response& res);

  // Pages and files
  void signInPage(const httplib::Request& req, httplib::Response& res);
  void approveFromPage(const Call& c, httplib::Response& res);
  void galleryPage(const httplib::Request& req, httplib::Response& res);
  void updateChannel(const httplib::Request& req, httplib::Response& res);

  bool approveLocked(const std::string& pairKey);
  Pairing* findPairingLocked(const std::string& pairKey);
  nlohmann::json albumJsonLocked(const Album& a) const;
  nlohmann::json manifestJsonLocked() const;

  const std::string storeDir;
  mutable std::mutex mu;
  mutable std::condition_variable changed;  // a request or photo arrived, or stop began
  CloudState s;
  bool stopping = false;
  int boundPort = 0;
  std::string startError;
  std::function<void(const std::string&)> logSink;

 private:
  void serve(const httplib::Request& req, httplib::Response& res);
  void dispatch(const Call& c, httplib::Response& res);
  void liveStream(const Call& c, httplib::Response& res);
  void auth(const Call& c, httplib::Response& res);
  // Applies the action's pending faults; true when the request is fully answered (or dropped).
  bool applyFaults(const httplib::Request& req, const std::string& action, httplib::Response& res);
  void pause(std::chrono::milliseconds delay);

  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
};

// Answers helpers shared by the handlers.
void answerJson(httplib::Response& res, int status, const nlohmann::json& body);
void answerError(httplib::Response& res, int status, const std::string& error, const std::string& code = {});
// A query parameter of the request as the client escaped it.
std::string param(const httplib::Request& req, std::string_view key);
// The raw query of the request, still escaped.
std::string rawQuery(const httplib::Request& req);
// The headers as the client sent them, without the connection details httplib adds.
httplib::Headers sentHeaders(const httplib::Headers& all);

}  // namespace zn::fake
