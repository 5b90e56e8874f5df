// Test helpers: in-memory sources and the tool's first test library, read from
// the source tree.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "analyze.h"
#include "outputs.h"

namespace tq::declgen {

// In-memory files by path; a library's manifest is "library.decl".
struct Sources {
  std::map<std::string, std::string> files;
  SourceReader reader() const {
    return [this](const std::string& path) -> std::optional<std::string> {
      auto it = files.find(path);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
  }
};

inline Library testLibrary() {
  return loadLibrary(std::string(TQ_DECLGEN_TESTDATA) + "/testlib/library.decl", readFileText);
}

}  // namespace tq::declgen
