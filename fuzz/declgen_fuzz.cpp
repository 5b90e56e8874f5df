// Declaration tool on arbitrary input: a class file, or a manifest and a
// class file separated by a line "%%", optionally followed by a dependency's
// manifest and its files' text (every file the dependency names reads that
// text). Refusing the input with a diagnostic is fine; any other exception,
// crash or sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "analyze.h"
#include "block_emit.h"
#include "body_scan.h"
#include "cpp_emit.h"
#include "diagnostics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq::declgen;
  std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  for (size_t at = 0;;) {
    size_t split = input.find("\n%%\n", at);
    parts.push_back(input.substr(at, split == std::string::npos ? std::string::npos : split - at));
    if (split == std::string::npos || parts.size() == 4) break;
    at = split + 4;
  }
  std::map<std::string, std::string> files;
  if (parts.size() == 1) {
    files["library.decl"] =
        "library f { kind api; uris \"p\"; namespace K3 = \"k\"; files \"A.decl\";"
        " scripts per-file entry \"A.decl\"; }";
    files["A.decl"] = input;
  } else {
    files["library.decl"] = parts[0];
    files["A.decl"] = parts[1];
  }
  Options options;
  std::string depText;
  if (parts.size() >= 3) {
    files["dep/library.decl"] = parts[2];
    depText = parts.size() == 4 ? parts[3] : "";
    options.dependencyManifests.push_back("dep/library.decl");
  }
  SourceReader read = [&](const std::string& path) -> std::optional<std::string> {
    auto it = files.find(path);
    if (it != files.end()) return it->second;
    if (!depText.empty() && path.starts_with("dep/")) return depText;
    return std::nullopt;
  };
  try {
    scanBodies({{"A.cpp", files["A.decl"]}});
  } catch (const DeclError&) {
  }
  try {
    Library lib = loadLibrary("library.decl", read, options);
    generateOutputs(lib, {});
  } catch (const DeclError&) {
  }
  return 0;
}
