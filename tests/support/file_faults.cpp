/*
 * Replaces write, fsync and rename, through the linker's __wrap_ and __real_ symbols, with
 * versions that fail when a FileFault is armed for that call. One shared ArmedFault holds the call
 * kind, path text, errno and hit count. FileFault's constructor fills it under the mutex and arms
 * it last, and its destructor disarms it. Each wrapper checks the atomic flag first, so the
 * unarmed path takes no lock. Only the most recent FileFault's settings apply, and destroying any
 * FileFault disarms.
 */
#include "tests/support/file_faults.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

extern "C" {
ssize_t __real_write(int fd, const void* buf, size_t count);
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);
ssize_t __wrap_write(int fd, const void* buf, size_t count);
int __wrap_fsync(int fd);
int __wrap_rename(const char* from, const char* to);
}

namespace zn::test {
namespace {

struct ArmedFault {
  // Read without the mutex as a quick check, and set only after the other fields are filled.
  std::atomic<bool> armed{false};
  std::mutex mu;
  FileCall call = FileCall::Write;
  std::string pathContains;
  int error = 0;
  std::atomic<int> hits{0};
};

// Test-only state: the wrapped calls have no other way to reach the test that armed them.
ArmedFault& fault() {
  // A function-local static is built on first use, even when a wrapped call comes first.
  static ArmedFault f;
  return f;
}

std::string pathOfDescriptor(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  // readlink does not append a terminator, so the string is built from n. A failed lookup gives an
  // empty path.
  const ssize_t n = ::readlink(link, target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// True when the call must fail; errno is then set.
bool injected(FileCall call, const std::string& path) {
  ArmedFault& f = fault();
  if (!f.armed.load()) return false;
  std::lock_guard<std::mutex> lock(f.mu);
  // An empty pathContains matches every path, because find of an empty string returns 0.
  if (f.call != call || path.find(f.pathContains) == std::string::npos) return false;
  f.hits.fetch_add(1);
  errno = f.error;
  return true;
}

}  // namespace

FileFault::FileFault(FileCall call, std::string pathContains, int error) {
  ArmedFault& f = fault();
  std::lock_guard<std::mutex> lock(f.mu);
  f.call = call;
  f.pathContains = std::move(pathContains);
  f.error = error;
  f.hits = 0;
  f.armed = true;
}

FileFault::~FileFault() { fault().armed = false; }

int FileFault::hits() const { return fault().hits.load(); }

}  // namespace zn::test

using zn::test::FileCall;

ssize_t __wrap_write(int fd, const void* buf, size_t count) {
  // Descriptors 0 to 2 are never failed, so test output and logs keep working while a fault is
  // armed.
  if (fd > 2 && zn::test::fault().armed.load() && zn::test::injected(FileCall::Write, zn::test::pathOfDescriptor(fd)))
    return -1;
  return __real_write(fd, buf, count);
}

int __wrap_fsync(int fd) {
  if (zn::test::fault().armed.load() && zn::test::injected(FileCall::Sync, zn::test::pathOfDescriptor(fd))) return -1;
  return __real_fsync(fd);
}

int __wrap_rename(const char* from, const char* to) {
  // Rename is matched on its source path only.
  if (zn::test::fault().armed.load() && zn::test::injected(FileCall::Rename, from)) return -1;
  return __real_rename(from, to);
}
