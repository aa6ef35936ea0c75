/*
 * Turns names that arrive over the network into single path elements, and writes each uploaded
 * photo under a numbered name that never replaces an existing file. safeName filters bytes, guards
 * the first and last characters, then shortens the result. writePhotoFile applies safeName to both
 * the album ID and the file name. It then draws numbers from the caller's counter until an
 * exclusive create succeeds. appendRecord adds one JSON line per photo and leaves the ordering
 * between concurrent writers to its caller.
 */
#include "tools/fakecloud/photo_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

#include "core/unique_fd.h"

namespace zn::fake {
namespace {

// Refuses control bytes, DEL, and the characters Windows refuses in file names, including both
// separators; bytes 0x80 and above pass, so UTF-8 names stay readable.
bool refusedByte(unsigned char c) {
  if (c < 0x20 || c == 0x7f) return true;
  return std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
}

// Cuts s to at most n bytes without splitting a UTF-8 sequence.
std::string cutUtf8(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n));
}

std::string shorten(const std::string& name, size_t maxBytes) {
  if (name.size() <= maxBytes) return name;
  size_t dot = name.rfind('.');
  // An extension of up to 16 bytes, dot included, is kept whole; e.g. a 130-byte name ending in
  // ".jpeg" with limit 120 becomes its first 115 bytes plus ".jpeg".
  std::string ext = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : "";
  return cutUtf8(name, maxBytes - ext.size()) + ext;
}

Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // EINTR retries the same write, and a short write loops on the remaining bytes; a zero-byte
    // write counts as a failure rather than being retried.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error{std::strerror(errno)};
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::string safeName(std::string_view raw, size_t maxBytes) {
  std::string out;
  for (unsigned char c : raw) out.push_back(refusedByte(c) ? '_' : static_cast<char>(c));
  // A leading dot could form ".." or a hidden file; e.g. ".." becomes "_." here and then "__"
  // after the trailing-dot rule below.
  if (!out.empty() && out.front() == '.') out.front() = '_';
  // Windows drops trailing dots and spaces, which would merge names that differ only there.
  if (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.back() = '_';
  out = shorten(out, maxBytes);
  // Empty input stays empty through every step, so "_" is returned to keep the result a usable
  // path element.
  return out.empty() ? "_" : out;
}

Result<std::filesystem::path> writePhotoFile(const std::filesystem::path& store, std::string_view albumId,
                                             std::string_view fileName, std::string_view bytes,
                                             const std::function<int()>& nextNumber) {
  const std::filesystem::path folder = store / safeName(albumId);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Error{"create " + folder.string() + ": " + ec.message()};
  const std::string name = safeName(fileName);
  for (;;) {
    char prefix[24];
    // Each attempt draws a fresh number; "%04d" pads to at least four digits, e.g. 7 gives
    // "0007-beach.jpg", while 12345 prints all five digits.
    std::snprintf(prefix, sizeof prefix, "%04d-", nextNumber());
    const std::filesystem::path path = folder / (prefix + name);
    // O_EXCL makes the create fail with EEXIST when the name already exists, so a number left by
    // an earlier run is skipped instead of overwritten.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0 && errno == EEXIST) continue;
    if (fd.get() < 0) return Error{"create " + path.string() + ": " + std::strerror(errno)};
    Status written = writeAll(fd.get(), bytes);
    // close can report a delayed write error; it is used only when the write itself succeeded, so
    // the first error is the one kept.
    if (::close(fd.release()) != 0 && written.ok()) written = Error{std::strerror(errno)};
    if (!written.ok()) {
      // A partly written file is removed so the store holds only complete photos; a failure to
      // remove it is ignored.
      std::filesystem::remove(path, ec);
      return Error{"write " + path.string() + ": " + written.error()};
    }
    return path;
  }
}

Status appendRecord(const std::filesystem::path& jsonLinesFile, const nlohmann::json& record) {
  // The file is opened in append mode for each record; a failure in opening, writing or flushing
  // shows up in the stream state checked below.
  std::ofstream out(jsonLinesFile, std::ios::app | std::ios::binary);
  // Writes compact one-line JSON; invalid UTF-8 in strings is replaced instead of throwing, so odd
  // headers or names still get a record.
  out << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  out.flush();
  if (!out) return Error{"append " + jsonLinesFile.string()};
  return {};
}

}  // namespace zn::fake
