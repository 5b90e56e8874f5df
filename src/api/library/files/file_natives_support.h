// What the file and file-reference natives share: the event and file class
// numbers they make objects of, text from the file services' UTF-8 and the
// last component of a path.
#pragma once

#include <cstdint>
#include <string>

#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"

namespace api::natives::files {

constexpr uint32_t kEventClass = 315;
constexpr uint32_t kIOErrorEventClass = 321;
constexpr uint32_t kProgressEventClass = 324;
constexpr uint32_t kFileListEventClass = 508;
constexpr uint32_t kFileClass = 434;

inline tq::String* utf8Text(tq::ScriptCore* core, const std::string& text) {
  return core->newStringUTF8(text.data(), int32_t(text.size()));
}

inline std::string lastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace api::natives::files
