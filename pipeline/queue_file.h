#pragma once
// The offline queue as it is stored in offline_queue.json.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/upload_job.h"

namespace zn {

// One JSON array, two-space indentation, the nine keys of each job in declaration order.
std::string encodeQueueJson(const std::vector<UploadJob>& queue);

// The jobs of a stored queue; nullopt when the text is not a JSON array (or null).
// Members are read by type; unknown keys are ignored.
std::optional<std::vector<UploadJob>> decodeQueueJson(std::string_view text);

// The staged file's extension: from the last '.' of the name's last path element,
// lower-cased; ".jpg" when there is none.
std::string stagedExtension(std::string_view fileName);

}  // namespace zn
