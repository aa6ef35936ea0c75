/*
 * Turns the upload queue into the text of the queue file and back, and picks a staged file's
 * extension from a job's file name. Decoding accepts partial data: entries that are not objects
 * are skipped, and each member is read through the shared member helpers.
 */
#include "pipeline/queue_file.h"

#include <nlohmann/json.hpp>

#include "core/json_members.h"

namespace zn {

std::string encodeQueueJson(const std::vector<UploadJob>& queue) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const UploadJob& j : queue) {
    out.push_back({{"id", j.ID},
                   {"product", j.Product},
                   {"albumId", j.AlbumID},
                   {"fileName", j.FileName},
                   {"stagedPath", j.StagedPath},
                   {"resize2K", j.Resize2K},
                   {"applyFrame", j.ApplyFrame},
                   {"attempts", j.Attempts},
                   {"queuedAt", j.QueuedAt}});
  }
  // The replace handler swaps invalid UTF-8 for a replacement character instead of throwing, so an
  // odd file name cannot stop the queue from being saved.
  return out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::vector<UploadJob>> decodeQueueJson(std::string_view text) {
  json in = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Literal null text reads as an empty queue; unparsable text gives a discarded value, which is
  // not null and falls through to the nullopt below.
  if (in.is_null() && !in.is_discarded()) return std::vector<UploadJob>{};
  if (!in.is_array()) return std::nullopt;
  std::vector<UploadJob> queue;
  queue.reserve(in.size());
  for (const json& item : in) {
    if (!item.is_object()) continue;
    UploadJob j;
    j.ID = jsonString(item, "id");
    j.Product = jsonString(item, "product");
    j.AlbumID = jsonString(item, "albumId");
    j.FileName = jsonString(item, "fileName");
    j.StagedPath = jsonString(item, "stagedPath");
    j.Resize2K = jsonBool(item, "resize2K");
    j.ApplyFrame = jsonBool(item, "applyFrame");
    j.Attempts = jsonInt(item, "attempts");
    j.QueuedAt = jsonInt(item, "queuedAt");
    queue.push_back(std::move(j));
  }
  return queue;
}

std::string stagedExtension(std::string_view fileName) {
  // Walking back from the end stops at a path separator: "a.b/photo" gives ".jpg", "IMG.JPG" gives
  // ".jpg" and "x.tar.GZ" gives ".gz".
  for (size_t i = fileName.size(); i-- > 0;) {
    const char c = fileName[i];
    if (c == '/' || c == '\\') break;
    if (c == '.') {
      std::string ext(fileName.substr(i));
      for (char& ch : ext)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      return ext;
    }
  }
  return ".jpg";
}

}  // namespace zn
