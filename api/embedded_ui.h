#pragma once
// The page files, compiled into the executable at build time.
#include <string_view>
#include <vector>

namespace zn {

struct EmbeddedFile {
  std::string_view path;  // relative to the page folder, "/" separated
  std::string_view data;
};

const std::vector<EmbeddedFile>& embeddedUiFiles();

}  // namespace zn
