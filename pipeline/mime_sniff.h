#pragma once
// Content type of a file from its first bytes, by the WHATWG MIME sniffing rules as Go's
// net/http DetectContentType applies them.
#include <string>
#include <string_view>

namespace zn {

// Looks at no more than the first 512 bytes. Image types (icon, BMP, GIF, WebP, PNG, JPEG) are
// named exactly; the upload path needs nothing finer than "is it an image type", so everything
// else reads as "application/octet-stream". A signature that could also open an HTML, XML, PDF or
// text document never starts an image signature, so leaving those out changes no image answer.
std::string sniffContentType(std::string_view data);

}  // namespace zn
