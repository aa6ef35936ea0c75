/*
 * Provides POSIX file helpers: whole-file reads, durable and atomic writes, recursive folder
 * creation, path joins and removal of leftover temporary files. writeFileAtomic writes a sibling
 * with the ".tmp" suffix, flushes it, renames it over the target and flushes the folder.
 * removeInterruptedWrites deletes such siblings after a crash, so both depend on that suffix.
 * Files created here get mode 0600 and folders 0700.
 */
#include "core/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/unique_fd.h"

namespace zn {
namespace {

Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  // Loops because write may accept fewer bytes than asked; EINTR retries instead of failing.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Writes, flushes and closes; close errors count because NFS and full disks report there.
Status writeSyncClose(const std::string& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fileError("open", path, errno);
  // An existing file keeps its mode through O_TRUNC; secrets must not stay readable to others.
  if (::fchmod(fd.get(), 0600) != 0) return fileError("chmod", path, errno);
  if (Status s = writeAll(fd.get(), bytes, path); !s.ok()) return s;
  if (::fsync(fd.get()) != 0) return fileError("sync", path, errno);
  if (::close(fd.release()) != 0) return fileError("close", path, errno);
  return {};
}

// A rename or a new name is durable only once its folder is flushed.
void syncDir(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened is skipped, and the write still counts as done.
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

Error fileError(std::string_view op, const std::string& path, int err) {
  return Error{std::string(op) + " " + path + ": " + std::strerror(err)};
}

std::string parentDir(const std::string& path) {
  auto slash = path.find_last_of('/');
  // A bare name has "." as its parent and "/x" has "/"; "a/b/c" gives "a/b".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

Result<std::string> readWholeFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fileError("open", path, errno);
  std::string out;
  struct stat st {};
  // The size only presizes the buffer; reading runs to end of file, so a file that grows meanwhile
  // is still read whole.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

namespace {
constexpr std::string_view kTemporarySuffix = ".tmp";
}  // namespace

Status writeFileAtomic(const std::string& path, std::string_view bytes) {
  const std::string tmp = path + std::string(kTemporarySuffix);
  if (Status s = writeSyncClose(tmp, bytes); !s.ok()) {
    ::unlink(tmp.c_str());
    return s;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fileError("rename", tmp, err);
  }
  // rename replaces the target in one step, so a reader sees either the whole old file or the
  // whole new one.
  syncDir(parentDir(path));
  return {};
}

Status writeFileDurable(const std::string& path, std::string_view bytes) {
  if (Status s = writeSyncClose(path, bytes); !s.ok()) return s;
  syncDir(parentDir(path));
  return {};
}

Status makeDirs(const std::string& path) {
  if (path.empty()) return Error{"mkdir: empty path"};
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips the slash just found, so "/a/b" tries "/a" then "/a/b", and
    // "a/b" tries "a" then "a/b".
    size_t next = path.find('/', pos + 1);
    partial = path.substr(0, next);
    pos = next;
    if (partial.empty() || partial == "/") continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return fileError("mkdir", partial, errno);
  }
  struct stat st {};
  // EEXIST also hides a plain file of that name, so the final stat confirms the whole path is a
  // folder.
  if (::stat(path.c_str(), &st) != 0) return fileError("mkdir", path, errno);
  if (!S_ISDIR(st.st_mode)) return fileError("mkdir", path, ENOTDIR);
  return {};
}

void removeInterruptedWrites(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return;
  while (const dirent* entry = ::readdir(d.get())) {
    const std::string_view name = entry->d_name;
    // A name that is exactly ".tmp" is kept; any longer name ending in it is deleted, whichever
    // file it belonged to.
    if (name.size() > kTemporarySuffix.size() && name.ends_with(kTemporarySuffix))
      ::unlink(joinPath(dir, std::string(name)).c_str());
  }
}

}  // namespace zn
