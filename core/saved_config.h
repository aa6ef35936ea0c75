#pragma once
// Settings and credentials, stored encrypted in credentials.enc.
#include <string>
#include <string_view>

namespace zn {

struct SavedConfig {
  std::string BridgeKey;
  std::string SessionCookie;
  std::string StudioName;
  std::string PreferredCloud;
  std::string WatchFolder;
  std::string WatchAlbumID;
  bool WatchResize2K = false;
  std::string FramePngPath;
  std::string FtpPass;
  std::string Lang;
  std::string Theme;
};

// All eleven members in table order, compact, without line breaks.
std::string encodeSettingsJson(const SavedConfig& cfg);

// Reads the members it knows into cfg; missing members keep their values and
// unknown ones are ignored. False when the text is not a JSON object or a member
// has the wrong type (the other members are still read).
bool decodeSettingsJson(std::string_view text, SavedConfig& cfg);

}  // namespace zn
