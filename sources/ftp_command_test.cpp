/*
 * Checks storFileName against a table of arguments and expected names. The cases cover slash and
 * backslash paths, drive prefixes, trailing separators, embedded spaces and arguments that name
 * nothing, and ".." is expected back unchanged.
 */
#include "sources/ftp_command.h"

#include <gtest/gtest.h>

namespace zn {
namespace {

TEST(FtpCommand, StorArgumentNamesTheFileByItsLastPathElement) {
  const std::pair<const char*, const char*> cases[] = {
      {"/DCIM/100CANON/IMG_0001.JPG", "IMG_0001.JPG"},
      {"IMG_0002.JPG", "IMG_0002.JPG"},
      {"DCIM\\100NIKON\\DSC_0003.JPG", "DSC_0003.JPG"},
      {"C:\\DCIM\\IMG_0004.JPG", "IMG_0004.JPG"},
      {"C:IMG_0005.JPG", "IMG_0005.JPG"},
      {"/DCIM/IMG_0006.JPG/", "IMG_0006.JPG"},
      {"a b/My Photo.jpg", "My Photo.jpg"},
      {"", ""},
      {"/", ""},
      {".", ""},
      {"/DCIM/.", ""},
      {"C:", ""},
      {"..", ".."},
  };
  for (const auto& [arg, name] : cases) EXPECT_EQ(storFileName(arg), name) << arg;
}


}  // namespace
}  // namespace zn
