#pragma once
// Makes the engine's own file calls fail the way a failing disk does. The test
// executable is linked with the system's write, fsync and rename wrapped (see
// tests/CMakeLists.txt); while a fault is armed, each call on a path that contains
// the fault's text fails with its errno instead of reaching the disk.
#include <string>

namespace zn::test {

enum class FileCall { Write, Sync, Rename };

// Armed for the lifetime of the object; one at a time.
class FileFault {
 public:
  FileFault(FileCall call, std::string pathContains, int error);
  ~FileFault();
  FileFault(const FileFault&) = delete;
  FileFault& operator=(const FileFault&) = delete;

  // How many calls it failed so far.
  int hits() const;
};

}  // namespace zn::test
