// The installer is streamed to disk through SHA-256 and never held whole: installers
// run to hundreds of megabytes and the engine must stay light.
#include "update/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "core/build_info.h"
#include "core/engine.h"
#include "core/file_io.h"
#include "core/random_hex.h"
#include "sources/ascii_text.h"
#include "update/sha256_stream.h"

namespace zn {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A bare "http://127.0.0.1:" prefix would also let http://127.0.0.1:80@host.example/
// through, whose host is not the loopback address at all: the port must end the authority.
bool isLoopbackInstallerURL(std::string_view url) {
  constexpr std::string_view kLoopback = "http://127.0.0.1:";
  if (!url.starts_with(kLoopback)) return false;
  url.remove_prefix(kLoopback.size());
  size_t digits = 0;
  while (digits < url.size() && isDigit(url[digits])) ++digits;
  return digits > 0 && (digits == url.size() || url[digits] == '/' || url[digits] == '?' || url[digits] == '#');
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decoded path of a URL; none when the URL cannot be read (a control character or a
// broken percent escape).
std::optional<std::string> urlPath(std::string_view url) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  url = url.substr(0, url.find_first_of("?#"));
  if (const size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    const size_t slash = url.find('/');
    url = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
  }
  std::string path;
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] != '%') {
      path.push_back(url[i]);
      continue;
    }
    if (i + 2 >= url.size() || hexValue(url[i + 1]) < 0 || hexValue(url[i + 2]) < 0) return std::nullopt;
    path.push_back(static_cast<char>(hexValue(url[i + 1]) * 16 + hexValue(url[i + 2])));
    i += 2;
  }
  return path;
}

// The installer being written: created on its first bytes (so an error page is never
// kept), fed through SHA-256 on the way, and removed unless it is kept.
class InstallerFile {
 public:
  explicit InstallerFile(std::string path) : path_(std::move(path)) {}
  ~InstallerFile() {
    if (fd_ >= 0) ::close(fd_);
    if (created_ && !kept_) ::unlink(path_.c_str());
  }
  InstallerFile(const InstallerFile&) = delete;
  InstallerFile& operator=(const InstallerFile&) = delete;

  // False once anything failed; error() then says what.
  bool write(std::string_view bytes) {
    if (!error_.ok() || !create()) return false;
    sha_.update(bytes);
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = fileError("write", path_, errno);
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Closes the file (created even when no bytes came) and gives its digest.
  Result<std::string> finish() {
    if (!error_.ok() || !create()) return Error{error_.error()};
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return fileError("close", path_, errno);
    std::string digest = sha_.finishHex();
    if (digest.empty()) return Error{"SHA-256 computation failed"};
    return digest;
  }

  const Status& error() const { return error_; }
  void keep() { kept_ = true; }
  const std::string& path() const { return path_; }

 private:
  bool create() {
    if (created_) return true;
    (void)makeDirs(parentDir(path_));  // when this fails, so does the open below, and says why
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
    if (fd_ < 0) {
      error_ = fileError("open", path_, errno);
      return false;
    }
    created_ = true;
    if (!sha_.ok()) error_ = Error{"SHA-256 computation failed"};
    return error_.ok();
  }

  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  bool kept_ = false;
  Status error_;
  Sha256Stream sha_;
};

UpdateDownload failed(std::string message, std::string computed = {}) {
  return {Error{std::move(message)}, {}, std::move(computed)};
}

}  // namespace

bool isTrustedUpdateURL(std::string_view url, bool headless) {
  return url.starts_with(kSiteDownloadPrefix) || (headless && isLoopbackInstallerURL(url));
}

std::string installerExtension(std::string_view url) {
  const std::optional<std::string> path = urlPath(url);
  if (!path) return ".exe";
  const size_t sep = path->find_last_of("/\\");
  const std::string_view base = sep == std::string::npos ? std::string_view(*path) : std::string_view(*path).substr(sep + 1);
  const size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return ".exe";
  const std::string ext = lowerAscii(base.substr(dot));
  return ext == ".dmg" ? ext : ".exe";
}

UpdateDownload Engine::DownloadAndVerifyUpdate(const std::string& url, const std::string& expectedSha256) {
  // The source is judged first: nothing about an untrusted URL is worth looking at.
  if (!isTrustedUpdateURL(url, headless)) return failed("blocked untrusted update URL origin");
  const std::string expected = lowerAscii(trimSpace(expectedSha256));
  if (expected.size() != 64) return failed("invalid expected SHA-256 digest");
  const std::string suffix = randomHex(4);
  if (suffix.empty()) return failed("secure random source failed");

  InstallerFile file(joinPath(joinPath(dataDir, "updates"), "Zentalo-Update-" + suffix + installerExtension(url)));
  auto answer = httpClient.send({"GET", url, {}, {}}, [&file](std::string_view chunk) { return file.write(chunk); });
  if (!answer.ok()) return failed(answer.error());
  if (answer->status != 200) return failed("download HTTP " + std::to_string(answer->status));
  if (!file.error().ok()) return failed(file.error().error());
  if (!answer->bodyError.empty()) return failed(answer->bodyError);
  auto digest = file.finish();
  if (!digest.ok()) return failed(digest.error());
  if (*digest != expected) {
    return failed("SHA-256 verification failed (expected " + expected.substr(0, 12) + ", got " +
                      digest->substr(0, 12) + ")",
                  *digest);
  }
  file.keep();
  return {Status(), file.path(), *digest};
}

}  // namespace zn
