/*
 * Reads a multipart form through the HTTP library's streaming content reader. StreamedForm::read
 * hands part headers and data chunks to a Sink, which routes each chunk to a text value, the
 * chosen file in memory, a spool file, or nowhere. The in-memory choice is made once from the
 * declared Content-Length, so a body without one is always spooled. Failures are recorded in the
 * form's error text and mapped to a FormOutcome. A spool file that was not released is removed
 * when the form is destroyed.
 */
#include "sources/multipart_form.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <utility>

#include "core/file_io.h"
#include "core/random_hex.h"

namespace zn {
namespace {

// A missing header, or one holding anything but digits (trailing text, a sign, overflow), yields
// nullopt, which sends the file part to disk.
std::optional<size_t> declaredLength(const httplib::Request& http) {
  if (!http.has_header("Content-Length")) return std::nullopt;
  const std::string text = http.get_header_value("Content-Length");
  size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

// Receives the parser's parts one after the other and puts each byte where it belongs.
class StreamedForm::Sink {
 public:
  // The whole body's length bounds the file part. A body of at most memoryLimit therefore keeps
  // the file in memory, with one reservation of that size.
  Sink(StreamedForm& form, std::optional<size_t> bodyLength)
      : form_(form), fileInMemory_(bodyLength && *bodyLength <= form.memoryLimit_), bodyLength_(bodyLength) {}
  ~Sink() {
    if (fd_ >= 0) ::close(fd_);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  bool header(const httplib::MultipartFormData& part) {
    target_ = Target::Ignore;
    if (!part.filename.empty()) {
      // Only the first file part under fileField is kept; later ones, and files under other names,
      // are ignored.
      if (part.name != form_.fileField_ || form_.hasFile_) return true;
      form_.hasFile_ = true;
      form_.file_.fileName = part.filename;
      target_ = Target::File;
      if (fileInMemory_) {
        form_.file_.bytes.reserve(*bodyLength_);
        return true;
      }
      return openSpool();
    }
    // A text part whose name was seen before is ignored. A part named like the file field but
    // without a file name is stored as text, so it never counts as the file.
    if (!form_.values_.emplace(part.name, std::string()).second) return true;  // the first value counts
    textName_ = part.name;
    target_ = Target::Text;
    return true;
  }

  bool data(const char* bytes, size_t n) {
    switch (target_) {
      case Target::Ignore:
        return true;
      case Target::Text:
        // textBytes_ totals all text parts together. Crossing memoryLimit ends parsing, and read
        // then reports Malformed with this message.
        textBytes_ += n;
        if (textBytes_ > form_.memoryLimit_) {
          form_.error_ = "multipart: message too large";
          return false;
        }
        form_.values_[textName_].append(bytes, n);
        return true;
      case Target::File:
        if (fileInMemory_) {
          form_.file_.bytes.append(bytes, n);
          return true;
        }
        return spool(bytes, n);
    }
    return false;
  }

  bool finish() {
    if (fd_ < 0) return true;
    // The descriptor is taken out of fd_ before closing, so the destructor never closes it a
    // second time.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return spoolFailure("close", errno);
    return true;
  }

  bool spoolFailed() const { return spoolFailed_; }

 private:
  enum class Target { Ignore, Text, File };

  bool openSpool() {
    const std::string suffix = randomHex(8);
    if (suffix.empty()) return spoolFailure("name", EIO);
    form_.file_.spoolPath = joinPath(form_.spoolDir_, "zn_upload_" + suffix + ".part");
    // O_EXCL with a random name refuses to reuse an existing file; mode 0600 gives read and write
    // to the owner only.
    fd_ = ::open(form_.file_.spoolPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      const int err = errno;
      // Cleared so the destructor does not unlink a path this form never created.
      form_.file_.spoolPath.clear();
      return spoolFailure("open", err);
    }
    return true;
  }

  bool spool(const char* bytes, size_t n) {
    // write may take fewer bytes than asked, so the rest is written on the next pass.
    while (n > 0) {
      const ssize_t w = ::write(fd_, bytes, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return spoolFailure("write", errno);
      }
      bytes += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  bool spoolFailure(const char* op, int err) {
    spoolFailed_ = true;
    form_.error_ = fileError(op, form_.file_.spoolPath.empty() ? form_.spoolDir_ : form_.file_.spoolPath, err).message;
    return false;
  }

  StreamedForm& form_;
  const bool fileInMemory_;
  const std::optional<size_t> bodyLength_;
  Target target_ = Target::Ignore;
  std::string textName_;
  size_t textBytes_ = 0;
  int fd_ = -1;
  bool spoolFailed_ = false;
};

StreamedForm::StreamedForm(std::string fileField, std::string spoolDir, size_t memoryLimit)
    : fileField_(std::move(fileField)), spoolDir_(std::move(spoolDir)), memoryLimit_(memoryLimit) {}

StreamedForm::~StreamedForm() {
  if (!file_.spoolPath.empty()) ::unlink(file_.spoolPath.c_str());
}

FormOutcome StreamedForm::read(const ApiRequest& req) {
  const httplib::ContentReader* reader = req.reader();
  // The parser of the HTTP library can only be asked for parts of a multipart body.
  if (!reader || !req.http().is_multipart_form_data()) {
    error_ = "request Content-Type isn't multipart/form-data";
    return FormOutcome::Malformed;
  }
  Sink sink(*this, declaredLength(req.http()));
  const bool complete = (*reader)([&](const httplib::MultipartFormData& part) { return sink.header(part); },
                                  [&](const char* data, size_t n) { return sink.data(data, n); });
  const bool closed = sink.finish();
  // A spool failure returns false from the data callback, which also makes the parse incomplete.
  // It is checked first so it reports SpoolFailed rather than Malformed.
  if (sink.spoolFailed() || !closed) return FormOutcome::SpoolFailed;
  if (!complete) {
    if (error_.empty()) error_ = "multipart: the form is malformed or was cut short";
    return FormOutcome::Malformed;
  }
  return FormOutcome::Read;
}

std::string StreamedForm::value(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? std::string() : it->second;
}

}  // namespace zn
