#pragma once
// Members of decoded JSON are read by type: a member that is missing, null or
// of another type counts as absent and takes its empty value.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace zn {

using nlohmann::json;

inline const json* jsonMember(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

inline std::string jsonString(const json& obj, std::string_view key) {
  const json* m = jsonMember(obj, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

inline bool jsonBool(const json& obj, std::string_view key) {
  const json* m = jsonMember(obj, key);
  return m && m->is_boolean() && m->get<bool>();
}

inline int64_t jsonInt(const json& obj, std::string_view key) {
  const json* m = jsonMember(obj, key);
  return m && m->is_number_integer() ? m->get<int64_t>() : 0;
}

inline const json* jsonObject(const json& obj, std::string_view key) {
  const json* m = jsonMember(obj, key);
  return m && m->is_object() ? m : nullptr;
}

// The first JSON value of a text, ignoring whatever follows it (as a streaming
// decoder reads a body); a discarded value when the text does not start with one.
inline json decodeFirstJsonValue(std::string_view text) {
  json value;
  try {
    std::istringstream in{std::string(text)};
    in >> value;
  } catch (const json::exception&) {
    return json(json::value_t::discarded);
  }
  return value;
}

// Compact JSON text; text that is not valid UTF-8 is replaced rather than failing the whole answer.
template <class J>
std::string dumpCompact(const J& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zn
