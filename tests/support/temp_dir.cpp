/*
 * Creates a fresh folder under the system temporary directory and deletes it recursively on
 * destruction. The free functions read, write and test for whole files.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zn::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zn-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern then holds the created path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restores owner access to the top folder first, so a test that removed it does not block
  // removal. The error code is set but never thrown.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Returns an empty string when the file cannot be opened.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
  // Write failures go unreported.
  std::ofstream(path, std::ios::binary) << bytes;
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace zn::test
