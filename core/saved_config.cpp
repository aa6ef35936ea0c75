/*
 * Converts SavedConfig to and from JSON through one key-to-field table, so both directions share
 * the same names and order; encoding uses an ordered object, so members come out in table order.
 */
#include "core/saved_config.h"

#include <nlohmann/json.hpp>

#include "core/json_members.h"

namespace zn {
namespace {

template <class Visitor>
void forEachMember(SavedConfig& c, Visitor&& visit) {
  visit("bridgeKey", c.BridgeKey);
  visit("sessionCookie", c.SessionCookie);
  visit("studioName", c.StudioName);
  visit("preferredCloud", c.PreferredCloud);
  visit("watchFolder", c.WatchFolder);
  visit("watchAlbumId", c.WatchAlbumID);
  visit("watchResize2K", c.WatchResize2K);
  visit("framePngPath", c.FramePngPath);
  visit("ftpPass", c.FtpPass);
  visit("lang", c.Lang);
  visit("theme", c.Theme);
}

}  // namespace

std::string encodeSettingsJson(const SavedConfig& cfg) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // The table takes a mutable config, so encoding visits a copy.
  SavedConfig copy = cfg;
  forEachMember(copy, [&](const char* key, const auto& value) { out[key] = value; });
  return dumpCompact(out);
}

bool decodeSettingsJson(std::string_view text, SavedConfig& cfg) {
  json in = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!in.is_object()) return false;
  bool clean = true;
  forEachMember(cfg, [&](const char* key, auto& field) {
    auto it = in.find(key);
    // Missing or null members leave the field's current value.
    if (it == in.end() || it->is_null()) return;
    using Field = std::decay_t<decltype(field)>;
    if constexpr (std::is_same_v<Field, bool>) {
      // A member of the wrong type keeps the old value and marks the result unclean, but the
      // remaining members are still read.
      if (it->is_boolean()) field = it->template get<bool>();
      else clean = false;
    } else {
      if (it->is_string()) field = it->template get<std::string>();
      else clean = false;
    }
  });
  return clean;
}

}  // namespace zn
