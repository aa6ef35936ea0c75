#pragma once
// /api/desktop/upload-multipart: one photo posted by the page (drag and drop or its
// file picker), queued for the album the form names.
#include <httplib.h>

#include "api/route_table.h"

namespace zn {

class Engine;

void handleUploadMultipart(Engine& e, const ApiRequest& req, httplib::Response& res);

}  // namespace zn
