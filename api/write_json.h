#pragma once
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace zn {

// Every local API answer goes out through here: one compact JSON document and a line feed.
void writeJSON(httplib::Response& res, int status, const nlohmann::json& value);

}  // namespace zn
