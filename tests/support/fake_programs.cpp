/*
 * Saves PATH and replaces it with the sandbox folder while the object lives, then restores or
 * unsets it. Each added program is an executable shell script in that folder.
 */
#include "tests/support/fake_programs.h"

#include <sys/stat.h>

#include <cstdlib>

namespace zn::test {

FakePrograms::FakePrograms() {
  if (const char* p = std::getenv("PATH")) {
    hadPath_ = true;
    savedPath_ = p;
  }
  ::setenv("PATH", dir_.path().c_str(), 1);
}

FakePrograms::~FakePrograms() {
  if (hadPath_) {
    ::setenv("PATH", savedPath_.c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
}

void FakePrograms::add(const std::string& name, const std::string& body) {
  const std::string path = dir_.file(name);
  // The script resets PATH for itself, so its body can still use system tools.
  writeFile(path, "#!/bin/sh\nPATH=/usr/bin:/bin\nFAKE_DIR='" + dir_.path() + "'\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

// Empty when the fake program wrote no such record.
std::string FakePrograms::read(const std::string& name) const { return readFile(dir_.file(name)); }

}  // namespace zn::test
