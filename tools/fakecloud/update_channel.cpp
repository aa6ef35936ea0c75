// The release side: the update manifest and the installers it points at.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/fakecloud/cloud_state.h"
#include "tools/fakecloud/text_util.h"

namespace zn::fake {
namespace {

constexpr std::string_view kDownloadPrefix = "/download/files/";

// Installer names are single path elements; anything else would reach outside the folder.
bool plainFileName(const std::string& name) {
  // A leading dot rules out ".." and hidden files; an embedded NUL is refused as well.
  return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::error_code ec;
  // Directories and missing paths give nullopt, which the caller answers with 404.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

// Called with mu held. Every platform key gets the same asset, which points back at this server's
// download route with the in-memory installer's digest and size; pubDate is always today in UTC.
nlohmann::json FakeCloud::Impl::manifestJsonLocked() const {
  const Release& r = s.release;
  nlohmann::json asset = {{"url", "http://127.0.0.1:" + std::to_string(boundPort) + std::string(kDownloadPrefix) +
                                      queryEscape(r.installerName)},
                          {"sha256", sha256Hex(r.bytes)},
                          {"size", r.bytes.size()}};
  nlohmann::json platforms = nlohmann::json::object();
  for (const auto& key : r.platforms) platforms[key] = asset;
  return {{"version", r.version}, {"pubDate", todayUtc()}, {"releaseNotesTh", r.releaseNotesTh}, {"platforms", platforms}};
}

void FakeCloud::Impl::updateChannel(const httplib::Request& req, httplib::Response& res) {
  const std::string name = req.path.substr(kDownloadPrefix.size());
  if (!plainFileName(name)) return answerError(res, 404, "not found");
  std::optional<std::string> bytes;
  std::string dir;
  {
    // Only what is needed is copied under the lock, and the disk read below runs without mu. A
    // matching installer name overrides a stored manifest, and other downloads only fill an empty
    // result.
    std::lock_guard<std::mutex> lock(mu);
    dir = s.updatesDir;
    if (name == "latest.json" && s.manifest) bytes = s.manifest->dump();
    if (name == s.release.installerName) bytes = s.release.bytes;
    if (auto it = s.downloads.find(name); !bytes && it != s.downloads.end()) bytes = it->second;
  }
  // The updates folder is read only when the state held nothing for this name, so in-memory
  // content shadows files that have the same name.
  if (!bytes && !dir.empty()) bytes = readFile(std::filesystem::path(dir) / name);
  // Without a stored manifest or a latest.json file, a manifest is built from the current release.
  if (!bytes && name == "latest.json") {
    std::lock_guard<std::mutex> lock(mu);
    bytes = manifestJsonLocked().dump();
  }
  if (!bytes) return answerError(res, 404, "not found");
  const bool manifest = name == "latest.json";
  res.status = 200;
  // no-store makes each client check fetch a fresh copy rather than a cached one.
  res.set_header("Cache-Control", "no-store");
  res.set_content(*bytes, manifest ? "application/json" : "application/octet-stream");
}

}  // namespace zn::fake
