// What the file and file-reference natives share: the event and file class
// numbers they make objects of, text from the file services' UTF-8, the
// last component of a path, a file's type and the check of a default name.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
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

// A file's type: the text from the last "." of its name on, none without.
inline std::optional<std::string> fileTypeOf(const std::string& path) {
  const std::string name = lastComponent(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  return name.substr(dot);
}

// A default file name of a save or download: no control characters, no
// separators or wildcards (an empty name is allowed).
inline bool isValidFileName(const std::string& name) {
  for (unsigned char c : name)
    if (c < 32 || std::strchr("/\\:*?\"<>%|", c)) return false;
  return true;
}

}  // namespace api::natives::files
