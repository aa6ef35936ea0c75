#pragma once
// The verified download of an update installer.
#include <string>
#include <string_view>

#include "core/result.h"

namespace zn {

// What Engine::DownloadAndVerifyUpdate hands back. On success the verified file and its
// digest; on failure the reason and no file (none is left on disk), and after a digest
// mismatch also the digest that was computed.
struct UpdateDownload {
  Status status;
  std::string path;
  std::string sha256;
};

// The site's download folder always; a loopback server only when headless (tests and
// host harnesses serve installers locally). Compared from the URL's first byte, letter
// case included.
bool isTrustedUpdateURL(std::string_view url, bool headless);

// ".exe" or ".dmg" from the URL path's last element, in lower case; ".exe" for any
// other extension, none, or a URL that cannot be read.
std::string installerExtension(std::string_view url);

}  // namespace zn
