// The studio's albums, storage connections and camera target, photo uploads, and the albums'
// public gallery pages.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "core/json_members.h"
#include "tools/fakecloud/cloud_state.h"
#include "tools/fakecloud/photo_store.h"
#include "tools/fakecloud/text_util.h"
#include "tools/fakecloud/web_pages.h"

namespace zn::fake {
namespace {

std::string originOf(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// Request headers as a JSON object; a header sent more than once has its values joined with ", ".
nlohmann::json headersJson(const httplib::Headers& headers) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, value] : headers) {
    auto& slot = out[name];
    slot = slot.is_string() ? slot.get<std::string>() + ", " + value : value;
  }
  return out;
}

int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// One line of uploads.jsonl: relativePath is relative to the store, and receivedAt is milliseconds
// since the Unix epoch on the system clock.
nlohmann::json uploadRecord(const StoredPhoto& photo, const std::string& relativePath) {
  return {{"file", relativePath},         {"albumId", photo.albumId}, {"fileName", photo.fileName},
          {"contentType", photo.contentType}, {"size", photo.size},       {"query", photo.query},
          {"headers", headersJson(photo.headers)}, {"receivedAt", nowMillis()}};
}

// Refusals a real service would give an upload, before anything is stored.
std::optional<std::pair<int, std::string>> uploadRefusal(const httplib::Request& req) {
  const std::string albumId = param(req, "albumId");
  if (albumId.empty() || param(req, "filename").empty())
    return std::make_pair(400, "albumId and filename are required");
  // X-Album-Id is optional, but when it is sent it must equal the query's albumId.
  if (req.has_header("X-Album-Id") && req.get_header_value("X-Album-Id") != albumId)
    return std::make_pair(400, "X-Album-Id does not match albumId");
  // Content-Type is compared in lower case, so "Image/JPEG" passes; a missing header reads as
  // empty and gets 415.
  if (!toLower(req.get_header_value("Content-Type")).starts_with("image/"))
    return std::make_pair(415, "only images can be uploaded");
  // The checks run in this order, so a request with several faults gets the earliest refusal.
  if (req.body.empty()) return std::make_pair(400, "empty upload");
  return std::nullopt;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

nlohmann::json FakeCloud::Impl::albumJsonLocked(const Album& a) const {
  const std::string brand = a.brandUrl.empty() ? originOf(boundPort) + "/live/" + queryEscape(a.albumSlug) : a.brandUrl;
  return {{"id", a.id}, {"title", a.title}, {"albumSlug", a.albumSlug}, {"brandUrl", brand}};
}

void FakeCloud::Impl::status(const Call&, httplib::Response& res) {
  std::lock_guard<std::mutex> lock(mu);
  nlohmann::json albums = nlohmann::json::array();
  for (const auto& a : s.albums) albums.push_back(albumJsonLocked(a));
  const StorageConnections& st = s.storage;
  // An email or account name is reported only while its provider is connected; otherwise the field
  // is empty.
  nlohmann::json cloud = {{"gdrive", {{"connected", st.gdrive}, {"email", st.gdrive ? st.gdriveEmail : ""}}},
                          {"dropbox", {{"connected", st.dropbox}, {"name", st.dropbox ? st.dropboxName : ""}}}};
  answerJson(res, 200, {{"ok", true}, {"studioName", s.account.displayName}, {"albums", albums}, {"cloud", cloud}});
}

void FakeCloud::Impl::initLiveAlbum(const Call& c, httplib::Response& res) {
  const std::string provider = jsonString(c.body, "provider");
  const std::string title = trim(jsonString(c.body, "title"));
  // The provider is checked before the lock is taken, so a bad request never waits on mu.
  if (provider != "gdrive" && provider != "dropbox")
    return answerError(res, 400, "Unknown storage provider", "BAD_PROVIDER");
  std::lock_guard<std::mutex> lock(mu);
  const bool connected = provider == "gdrive" ? s.storage.gdrive : s.storage.dropbox;
  // Without the studio's own storage the album could only live on the service's storage,
  // which the request has to allow explicitly.
  if (!connected && !jsonBool(c.body, "allowZnCloudFallback"))
    return answerError(res, 400, "Connect Google Drive or Dropbox on the web before creating an album",
                       "CLOUD_NOT_CONNECTED");
  Album a;
  a.id = "alb_" + randomHex(6);
  a.title = title.empty() ? "Untitled album" : title;
  // Example: "Summer Wedding!" slugifies to "summer-wedding" and then gets "-" plus four hex
  // digits; a title with no letters or digits gets "album-" plus the suffix.
  const std::string slug = slugify(title);
  a.albumSlug = (slug.empty() ? "album" : slug) + "-" + randomHex(2);
  // Inserted at the front, so status lists the newest album first.
  s.albums.insert(s.albums.begin(), a);
  answerJson(res, 200, {{"ok", true}, {"album", albumJsonLocked(a)}});
}

void FakeCloud::Impl::setCameraTarget(const Call& c, httplib::Response& res) {
  const std::string albumId = jsonString(c.body, "albumId");
  if (albumId.empty()) return answerError(res, 400, "albumId is required");
  std::lock_guard<std::mutex> lock(mu);
  // The ID is stored as given; it is not checked against the known albums.
  s.cameraTarget = albumId;
  answerJson(res, 200, {{"ok", true}});
}

void FakeCloud::Impl::upload(const Call& c, httplib::Response& res) {
  const httplib::Request& req = c.http;
  if (auto refusal = uploadRefusal(req)) return answerError(res, refusal->first, refusal->second);
  StoredPhoto photo;
  photo.albumId = param(req, "albumId");
  photo.fileName = param(req, "filename");
  photo.contentType = req.get_header_value("Content-Type");
  photo.size = req.body.size();
  photo.query = rawQuery(req);
  photo.headers = sentHeaders(req.headers);

  // Holds the lock only while drawing each number, so the file write runs outside mu;
  // writePhotoFile may call this several times when numbers are already taken.
  auto nextNumber = [this] {
    std::lock_guard<std::mutex> lock(mu);
    return s.nextPhotoNumber++;
  };
  // The file is written before anything is recorded, so a failed store leaves no JSONL line and no
  // entry in photos.
  auto written = writePhotoFile(storeDir, photo.albumId, photo.fileName, req.body, nextNumber);
  if (!written.ok()) {
    log("cannot store a photo: " + written.error());
    return answerError(res, 500, "the photo could not be stored");
  }
  photo.path = written->string();
  // The JSONL line holds the path relative to the store, e.g. "alb_x/0001-a.jpg".
  const std::string relative = std::filesystem::relative(*written, storeDir).string();
  Status recorded;
  {
    // Under the lock so that the lines of concurrent uploads never interleave.
    std::lock_guard<std::mutex> lock(mu);
    recorded = appendRecord(std::filesystem::path(storeDir) / "uploads.jsonl", uploadRecord(photo, relative));
    s.photos.push_back(photo);
  }
  // Wakes threads waiting on changed; this runs after the lock has been released.
  changed.notify_all();
  // A failed append is only logged; the photo stays in photos and the upload still gets 200.
  if (!recorded.ok()) log("cannot record a photo: " + recorded.error());
  log("stored " + photo.path + " (" + std::to_string(photo.size) + " bytes)");
  answerJson(res, 200, {{"ok", true}});
}

// /live/<slug> returns an HTML list, and /live/<slug>/<n> returns that album's n-th photo, counted
// from 1 in upload order.
void FakeCloud::Impl::galleryPage(const httplib::Request& req, httplib::Response& res) {
  const std::string rest = req.path.substr(std::string_view("/live/").size());
  const size_t slash = rest.find('/');
  const std::string slug = rest.substr(0, slash);
  std::string title;
  std::vector<StoredPhoto> photos;
  {
    std::lock_guard<std::mutex> lock(mu);
    // The album's photos are copied out under the lock, so reading files and building HTML happen
    // without it.
    auto album = std::find_if(s.albums.begin(), s.albums.end(), [&](const Album& a) { return a.albumSlug == slug; });
    if (album != s.albums.end()) {
      title = album->title;
      for (const auto& p : s.photos)
        if (p.albumId == album->id) photos.push_back(p);
    }
  }
  if (title.empty()) return answerError(res, 404, "album not found");
  if (slash == std::string::npos) {
    std::vector<GalleryPhoto> items;
    for (size_t i = 0; i < photos.size(); ++i)
      items.push_back({"/live/" + queryEscape(slug) + "/" + std::to_string(i + 1), photos[i].fileName});
    res.status = 200;
    return res.set_content(galleryHtml(title, items), "text/html; charset=utf-8");
  }
  const std::string index = rest.substr(slash + 1);
  size_t n = 0;
  // Any non-digit resets n to 0, which the range check turns into 404; e.g. "3" gives 3 and "3a"
  // gives 0, and an empty index also gives 0. A digit that arrives once n has reached 1,000,000
  // resets n too.
  for (char ch : index) n = ch >= '0' && ch <= '9' && n < 1'000'000 ? n * 10 + static_cast<size_t>(ch - '0') : 0;
  auto bytes = n >= 1 && n <= photos.size() ? readFile(photos[n - 1].path) : std::nullopt;
  if (!bytes) return answerError(res, 404, "photo not found");
  res.status = 200;
  // Served with the Content-Type the upload carried.
  res.set_content(*bytes, photos[n - 1].contentType);
}

}  // namespace zn::fake
