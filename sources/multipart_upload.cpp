#include "sources/multipart_upload.h"

#include "api/state_routes.h"
#include "api/write_json.h"
#include "core/engine.h"
#include "sources/multipart_form.h"

namespace zn {
namespace {

Status stageFormFile(Engine& e, StreamedForm& form, FormFile& file) {
  const std::string product = form.value("product");
  const std::string albumId = form.value("albumId");
  const std::string name = lastPathElement(file.fileName);
  // Anything but exactly "0" asks for 2K, a missing field included.
  const bool resize2K = form.value("resize2K") != "0";
  const bool applyFrame = product == "qr";
  if (file.spoolPath.empty()) return e.EnqueueBytes(product, albumId, name, resize2K, applyFrame, file.bytes);
  const std::string spoolPath = file.spoolPath;
  form.releaseSpool();
  return e.EnqueueFile(product, albumId, name, resize2K, applyFrame, spoolPath);
}

}  // namespace

// No test of name or content: whatever file the page posts is queued. A photo that
// could not be staged is answered with 500 and ok false, so the page does not count
// it as queued.
void handleUploadMultipart(Engine& e, const ApiRequest& req, httplib::Response& res) {
  StreamedForm form("file", e.stagingDir);
  const FormOutcome outcome = form.read(req);
  if (outcome == FormOutcome::SpoolFailed) {
    writeJSON(res, 500, {{"ok", false}, {"error", form.error()}});
    return;
  }
  if (outcome == FormOutcome::Malformed) {
    writeJSON(res, 400, {{"ok", false}, {"error", form.error()}});
    return;
  }
  FormFile* file = form.file();
  if (!file) {
    writeJSON(res, 400, {{"ok", false}, {"error", "http: no such file"}});
    return;
  }
  if (Status staged = stageFormFile(e, form, *file); !staged.ok()) {
    writeJSON(res, 500, {{"ok", false}, {"error", staged.error()}});
    return;
  }
  writeJSON(res, 200, {{"ok", true}});
}

}  // namespace zn
