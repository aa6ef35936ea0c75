/*
 * Turns a release manifest body into a ReleaseManifest. The first JSON value is parsed, and each
 * top-level member is matched by name without regard to ASCII case. "platforms" is decoded entry
 * by entry into PlatformAsset values. A value of the wrong JSON type returns an error naming the
 * member and ends decoding, so no partly filled manifest is returned.
 */
#include "update/manifest.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <sstream>

#include "sources/ascii_text.h"

namespace zn {
namespace {

using Json = nlohmann::ordered_json;  // document order, so the last of two matching names wins

bool sameName(std::string_view a, std::string_view b) { return lowerAscii(a) == lowerAscii(b); }

Error typeError(std::string_view name, std::string_view want, const Json& got) {
  // For {"version": 2} this gives "manifest: version is number, not string".
  return Error{"manifest: " + std::string(name) + " is " + got.type_name() + ", not " + std::string(want)};
}

Status readString(std::string_view name, const Json& value, std::string& into) {
  if (!value.is_string()) return typeError(name, "string", value);
  into = value.get<std::string>();
  return {};
}

// Only whole numbers within 64 bits: 12.0, 1e3 or a quoted size are refused, not rounded.
Status readInt64(std::string_view name, const Json& value, int64_t& into) {
  // Non-negative integers parse as unsigned, which is_number_integer also accepts, so values above
  // INT64_MAX are caught here before get<int64_t> could wrap them.
  if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    return Error{"manifest: " + std::string(name) + " is out of range"};
  }
  if (!value.is_number_integer()) return typeError(name, "integer", value);
  into = value.get<int64_t>();
  return {};
}

Status decodeAsset(const Json& obj, PlatformAsset& asset) {
  // A null entry keeps default fields, but its key is still recorded.
  if (obj.is_null()) return {};
  if (!obj.is_object()) return typeError("platform entry", "object", obj);
  for (const auto& [key, value] : obj.items()) {
    if (value.is_null()) continue;
    Status s;
    if (sameName(key, "url")) s = readString("url", value, asset.URL);
    else if (sameName(key, "sha256")) s = readString("sha256", value, asset.SHA256);
    else if (sameName(key, "size")) s = readInt64("size", value, asset.Size);
    if (!s.ok()) return s;
  }
  return {};
}

Status decodePlatforms(const Json& obj, std::map<std::string, PlatformAsset>& platforms) {
  if (!obj.is_object()) return typeError("platforms", "object", obj);
  for (const auto& [key, value] : obj.items()) {
    PlatformAsset asset;
    if (Status s = decodeAsset(value, asset); !s.ok()) return s;
    // Keys are stored as written, case and all; a repeated key keeps its later entry.
    platforms[key] = asset;
  }
  return {};
}

Json firstJsonValue(std::string_view body) {
  Json value;
  try {
    std::istringstream in{std::string(body)};
    in >> value;
  } catch (const Json::exception&) {
    // Parse failures become a discarded value, which the caller reports as not JSON; text after
    // the first complete value is ignored.
    return Json(Json::value_t::discarded);
  }
  return value;
}

}  // namespace

Result<ReleaseManifest> decodeReleaseManifest(std::string_view body) {
  const Json doc = firstJsonValue(body);
  if (doc.is_discarded()) return Error{"manifest: not JSON"};
  ReleaseManifest m;
  // A body of just null yields an empty manifest rather than an error.
  if (doc.is_null()) return m;
  if (!doc.is_object()) return typeError("manifest", "object", doc);
  for (const auto& [key, value] : doc.items()) {
    if (value.is_null()) continue;
    Status s;
    if (sameName(key, "version")) s = readString("version", value, m.Version);
    else if (sameName(key, "pubDate")) s = readString("pubDate", value, m.PubDate);
    else if (sameName(key, "releaseNotesTh")) s = readString("releaseNotesTh", value, m.ReleaseNotesTh);
    else if (sameName(key, "platforms")) {
      // Cleared first so a later "platforms" member replaces an earlier one instead of merging
      // with it.
      m.Platforms.clear();
      s = decodePlatforms(value, m.Platforms);
    }
    if (!s.ok()) return Error{s.error()};
  }
  return m;
}

}  // namespace zn
