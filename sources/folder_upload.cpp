/*
 * Serves the folder-upload route. It walks a chosen folder tree for photos, makes an album through
 * a cloud call when the request names none, and stages each photo into the engine's queue.
 * handleUploadFolder runs the steps in order: the folder comes from the body or the native picker,
 * findFolderPhotos lists photos and counts RAW files, createFolderAlbum runs only for an empty id
 * or the auto marker, and queueFolderPhotos enqueues the files. The search runs before the album
 * call, so a folder without photos never creates an album. Each failure ends the request with a
 * JSON answer before anything is queued.
 */
#include "sources/folder_upload.h"

#include "api/write_json.h"
#include "cloud/cloud_request.h"
#include "core/engine.h"
#include "core/file_io.h"
#include "core/json_members.h"
#include "desktop/shell.h"
#include "sources/folder_walk.h"
#include "sources/photo_rules.h"

namespace zn {
namespace {

constexpr const char* kDefaultAlbumTitle = "อัลบั้มส่งงานใหม่";
// An album id equal to this marker, like an empty one, asks for a new album titled after the
// folder.
constexpr const char* kAutoAlbum = "__AUTO__";
// A file this small cannot be a photo (a stub a sync tool left, a broken export).
constexpr size_t kLargestSkippedFile = 64;

// Failed is the default outcome, so every early return in createFolderAlbum reports failure; only
// Created fills id and album.
struct FolderAlbum {
  enum class Outcome { Created, CloudNotConnected, Failed } outcome = Outcome::Failed;
  std::string id;
  nlohmann::json album;  // the cloud's album object
  std::string error;     // for CloudNotConnected
};

FolderAlbum createFolderAlbum(Engine& e, const std::string& folder) {
  std::string preferred;
  {
    std::lock_guard<std::mutex> lock(e.mu);
    preferred = e.cfg.PreferredCloud;
  }
  // Any preferred cloud other than "dropbox", an empty setting included, sends "gdrive".
  const std::string provider = preferred == "dropbox" ? "dropbox" : "gdrive";
  auto answer = sendCloudCall(e, actionCall("init-live-album", {{"title", autoAlbumTitle(folder)},
                                                                {"provider", provider},
                                                                {"allowZnCloudFallback", false}}));
  FolderAlbum out;
  // With no usable answer the outcome stays Failed; the tests reach this with a 500, an HTML page
  // and dropped requests.
  if (!answer.ok()) return out;
  const nlohmann::json& obj = answer->object;
  // Checked before the album, so a not-connected answer is told apart from a plain failure; the
  // cloud's own message is kept, with a fixed message when it sends none.
  if (jsonString(obj, "code") == "CLOUD_NOT_CONNECTED") {
    out.outcome = FolderAlbum::Outcome::CloudNotConnected;
    out.error = jsonString(obj, "error");
    if (out.error.empty()) out.error = "กรุณาเชื่อมต่อ Google Drive หรือ Dropbox ของคุณบนเว็บก่อนสร้างงาน";
    return out;
  }
  const nlohmann::json* album = jsonObject(obj, "album");
  // A missing album, or one whose id is empty, counts as failure.
  if (!album || jsonString(*album, "id").empty()) return out;
  out.outcome = FolderAlbum::Outcome::Created;
  out.id = jsonString(*album, "id");
  out.album = *album;
  return out;
}

// Photos are staged one after the other, one photo's bytes in memory at a time.
int64_t queueFolderPhotos(Engine& e, const std::vector<std::string>& paths, const std::string& product,
                          const std::string& albumId, bool resize2K) {
  int64_t queued = 0;
  for (const std::string& path : paths) {
    auto bytes = readWholeFile(path);
    // Unreadable files and files of at most kLargestSkippedFile bytes are passed over: a 64-byte
    // file is dropped, a 65-byte one is staged.
    if (!bytes.ok() || bytes->size() <= kLargestSkippedFile) continue;
    // The name is what follows the last '/', or the whole path when there is none; photos with the
    // same name in different folders are each queued under that name.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    // Only successful enqueues are counted, so the result can be below the number of paths; the
    // false leaves ApplyFrame unset on the job, as the tests check.
    if (e.EnqueueBytes(product, albumId, name, resize2K, false, *bytes).ok()) ++queued;
  }
  return queued;
}

}  // namespace

FolderPhotos findFolderPhotos(const std::string& folder) {
  FolderPhotos found;
  // Folders always get Continue, so every folder at every depth is entered; only files are
  // classified.
  walkFolder(cleanFolderPath(folder), [&](const WalkEntry& entry) {
    if (entry.isDir) return WalkStep::Continue;
    if (isSupportedPhoto(entry.name)) {
      found.paths.push_back(entry.path);
    } else if (isRawCameraFile(entry.name)) {
      ++found.rawCount;
    }
    return WalkStep::Continue;
  });
  return found;
}

std::string autoAlbumTitle(const std::string& folder) {
  const std::string clean = cleanFolderPath(folder);
  // Cleaning first turns "/..", "//" and "/" into "/" and an empty path into ".", and both get the
  // default title.
  if (clean == "." || clean == "/") return kDefaultAlbumTitle;
  return clean.substr(clean.find_last_of('/') + 1);
}

void handleUploadFolder(Engine& e, const ApiRequest& req, httplib::Response& res) {
  const nlohmann::json body = req.jsonBody();
  std::string albumId = jsonString(body, "albumId");
  const std::string product = jsonString(body, "product");
  const bool resize2K = jsonBool(body, "resize2K");
  std::string folder = jsonString(body, "folder");
  // With no folder in the body the native picker is asked; an empty result from it is read as a
  // cancel.
  if (folder.empty()) folder = pickNativeDirectory();
  if (folder.empty()) {
    writeJSON(res, 200, {{"ok", false}, {"canceled", true}});
    return;
  }

  const FolderPhotos found = findFolderPhotos(folder);
  // Answered with 200 and ok false, carrying the RAW count; no album is made and nothing is
  // queued.
  if (found.paths.empty()) {
    writeJSON(res, 200, {{"ok", false},
                         {"code", "NO_SUPPORTED_PHOTOS"},
                         {"rawCount", found.rawCount},
                         {"error", "ไม่พบไฟล์รูป JPEG/PNG/WebP ในโฟลเดอร์ที่เลือก"}});
    return;
  }

  // Stays null when the page named an album, so the answer shows whether one was made.
  nlohmann::json createdAlbum = nullptr;
  if (albumId.empty() || albumId == kAutoAlbum) {
    FolderAlbum made = createFolderAlbum(e, folder);
    // Both failure outcomes answer 400 before any photo is queued.
    if (made.outcome == FolderAlbum::Outcome::CloudNotConnected) {
      writeJSON(res, 400, {{"ok", false}, {"code", "CLOUD_NOT_CONNECTED"}, {"error", made.error}});
      return;
    }
    if (made.outcome == FolderAlbum::Outcome::Failed) {
      writeJSON(res, 400, {{"ok", false}, {"error", "ไม่สามารถสร้างอัลบั้มอัตโนมัติได้ กรุณาลองอีกครั้ง"}});
      return;
    }
    albumId = made.id;
    createdAlbum = made.album;
  }

  const int64_t queued = queueFolderPhotos(e, found.paths, product, albumId, resize2K);
  writeJSON(res, 200, {{"ok", true},
                       {"queued", queued},
                       {"rawCount", found.rawCount},
                       {"folder", folder},
                       {"albumId", albumId},
                       {"createdAlbum", createdAlbum}});
}

}  // namespace zn
