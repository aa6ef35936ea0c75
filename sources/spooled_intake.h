#pragma once
// Intake of a photo too large to hold in memory: it already lies in a temporary file
// of the staging folder and becomes the staged file by a rename, so its bytes are
// never read into memory. Otherwise it is queued exactly as EnqueueBytes queues.
#include <string>

#include "core/result.h"

namespace zn {

class Engine;

// On success the temporary file has become the staged file; on failure it is gone too.
Status enqueueSpooledPhoto(Engine& e, const std::string& product, const std::string& albumId,
                           const std::string& fileName, bool resize2K, bool applyFrame, const std::string& spoolPath);

}  // namespace zn
