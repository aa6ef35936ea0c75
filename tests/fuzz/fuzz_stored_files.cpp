// The loaders of what the engine keeps on disk and what the update channel serves:
// a damaged or hostile file must be refused, never crash the engine at start.
#include "core/saved_config.h"
#include "pipeline/queue_file.h"
#include "sources/seen_files.h"
#include "tests/fuzz/fuzz_input.h"
#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = zn::fuzz::asText(data, size);
  zn::SavedConfig cfg;
  (void)zn::decodeSettingsJson(text, cfg);
  if (auto jobs = zn::decodeQueueJson(text)) (void)zn::encodeQueueJson(*jobs);
  if (auto seen = zn::decodeSeenFiles(text)) (void)zn::encodeSeenFiles(*seen);
  (void)zn::decodeReleaseManifest(text);
  return 0;
}
