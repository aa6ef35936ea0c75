#include "desktop/instance_record.h"

#include <nlohmann/json.hpp>

#include "cloud/http_client.h"
#include "core/file_io.h"
#include "core/json_members.h"
#include "desktop/process_ids.h"

namespace zn {
namespace {

constexpr const char* kRecordFile = "instance.json";

// A member of the wrong type makes the record unreadable rather than quietly zero.
std::optional<InstanceRecord> decodeRecord(const std::string& text) {
  const nlohmann::json doc = decodeFirstJsonValue(text);
  if (!doc.is_object()) return std::nullopt;
  InstanceRecord r;
  for (const auto& [key, value] : doc.items()) {
    if (value.is_null()) continue;
    if (key == "pid" || key == "port") {
      if (!value.is_number_integer()) return std::nullopt;
      (key == "pid" ? r.PID : r.Port) = value.get<int64_t>();
    } else if (key == "appUrl") {
      if (!value.is_string()) return std::nullopt;
      r.AppURL = value.get<std::string>();
    }
  }
  return r;
}

}  // namespace

void saveInstanceRecord(const std::string& dataDir, int64_t port, const std::string& appURL) {
  nlohmann::ordered_json doc = {{"pid", currentProcessId()}, {"port", port}, {"appUrl", appURL}};
  (void)writeFileDurable(joinPath(dataDir, kRecordFile), dumpCompact(doc));
}

std::optional<InstanceRecord> checkRunningInstance(const std::string& dataDir, std::chrono::milliseconds probeLimit) {
  auto text = readWholeFile(joinPath(dataDir, kRecordFile));
  if (!text.ok()) return std::nullopt;
  auto record = decodeRecord(*text);
  if (!record || record->Port <= 0 || record->AppURL.empty()) return std::nullopt;
  // The recorded pid is not consulted: ids are reused, the answering port is what counts.
  // Whatever answers 200 there counts as the engine; its body is not read.
  const HttpClient probe(probeLimit);
  auto answer = probe.send({"GET", "http://127.0.0.1:" + std::to_string(record->Port) + "/api/desktop/ping", {}, {}},
                           [](std::string_view) { return false; });
  if (!answer.ok() || answer->status != 200) return std::nullopt;
  return record;
}

}  // namespace zn
