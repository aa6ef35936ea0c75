#pragma once
// Small stand-ins for desktop programs (zenity, xclip, xdg-open, ...), written as
// shell scripts into a sandbox folder that becomes the whole executable search path
// while the object lives, so the machine's own programs never answer instead.
#include <string>

#include "tests/support/temp_dir.h"

namespace zn::test {

class FakePrograms {
 public:
  FakePrograms();
  ~FakePrograms();  // puts the previous search path back
  FakePrograms(const FakePrograms&) = delete;
  FakePrograms& operator=(const FakePrograms&) = delete;

  // A program whose body is run by /bin/sh; the folder is in $FAKE_DIR, and the
  // usual tools are reachable inside the script.
  void add(const std::string& name, const std::string& body);
  // A file in the sandbox folder (a record a fake program wrote).
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string read(const std::string& name) const;
  const std::string& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string savedPath_;
  bool hadPath_ = false;
};

}  // namespace zn::test
