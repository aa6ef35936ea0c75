#pragma once
// A multipart form read as it streams in: text parts are kept, and the one file part
// the route wants is kept in memory when the whole body is small enough, else written
// to a temporary file as it arrives, so no upload size can exhaust the engine's memory.
#include <cstddef>
#include <map>
#include <string>

#include "api/route_table.h"

namespace zn {

// At most this much of a form is held in memory.
inline constexpr size_t kFormMemoryLimit = 64 * 1024 * 1024;

struct FormFile {
  std::string fileName;   // as the client sent it
  std::string bytes;      // the content, when it was kept in memory
  std::string spoolPath;  // otherwise the temporary file that holds it
};

enum class FormOutcome {
  Read,
  Malformed,    // not a multipart form, cut short, or more text than memory allows
  SpoolFailed,  // the temporary file could not be written
};

class StreamedForm {
 public:
  // Temporary files are made in spoolDir under a "zn_" name, so the staging folder's
  // sweep at start-up removes one that a crash left behind.
  StreamedForm(std::string fileField, std::string spoolDir, size_t memoryLimit = kFormMemoryLimit);
  ~StreamedForm();  // removes a temporary file that was not taken over
  StreamedForm(const StreamedForm&) = delete;
  StreamedForm& operator=(const StreamedForm&) = delete;

  FormOutcome read(const ApiRequest& req);
  const std::string& error() const { return error_; }
  // The first value of a text part; empty when there is none.
  std::string value(const std::string& name) const;
  // The first part named fileField that carries a file name; null when there is none.
  FormFile* file() { return hasFile_ ? &file_ : nullptr; }
  // The caller now owns the temporary file (it moved or removed it).
  void releaseSpool() { file_.spoolPath.clear(); }

  class Sink;

 private:
  std::string fileField_;
  std::string spoolDir_;
  size_t memoryLimit_;
  std::map<std::string, std::string> values_;
  FormFile file_;
  bool hasFile_ = false;
  std::string error_;
};

}  // namespace zn
