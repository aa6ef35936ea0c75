#pragma once
// The EXIF orientation of a JPEG, read from its raw bytes without decoding the image.
#include <string_view>

namespace zn {

// 1..8 as the first EXIF Orientation entry says; 1 when there is none, when the value is out of
// range or when the data are damaged. Never reads outside `data`.
int readJpegExifOrientation(std::string_view data);

}  // namespace zn
