#pragma once
// The two pages a person sees on the stand-in: the sign-in approval page the engine opens in
// the browser, and an album's public gallery (its brandUrl).
#include <string>
#include <vector>

namespace zn::fake {

struct SignInPage {
  bool known = false;  // the pair key names a pairing
  bool approved = false;
  bool registering = false;
  std::string pairKey;
  std::string code;
  std::string deviceName;
  std::string studioName;
  int loopbackPort = 0;  // 0: the engine cannot be woken
  std::string nonce;
  std::string lang;
  std::string theme;
  std::string provider;
};

std::string signInPageHtml(const SignInPage& page);

struct GalleryPhoto {
  std::string url;
  std::string fileName;
};
std::string galleryHtml(const std::string& title, const std::vector<GalleryPhoto>& photos);

}  // namespace zn::fake
