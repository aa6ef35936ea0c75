#pragma once
// Uploaded photos become files a person can open: <store>/<album>/<NNNN>-<file name>, with one
// JSON line per photo in <store>/uploads.jsonl saying what came with it.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zn::fake {

// A name from the network as one path element that cannot leave its folder: separators,
// control bytes and characters Windows refuses become "_", as does a leading dot ("..",
// hidden files); long names are cut at a UTF-8 boundary, keeping a short extension.
std::string safeName(std::string_view raw, size_t maxBytes = 120);

// Writes bytes under the store without ever replacing a file: a number already taken, by this
// run or an earlier one, is skipped. Returns the path written.
Result<std::filesystem::path> writePhotoFile(const std::filesystem::path& store, std::string_view albumId,
                                             std::string_view fileName, std::string_view bytes,
                                             const std::function<int()>& nextNumber);

Status appendRecord(const std::filesystem::path& jsonLinesFile, const nlohmann::json& record);

}  // namespace zn::fake
