// Declaration tool on arbitrary input: a class file, or a manifest and a
// class file separated by a line "%%". Refusing the input with a diagnostic
// is fine; any other exception, crash or sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "analyze.h"
#include "block_emit.h"
#include "body_scan.h"
#include "cpp_emit.h"
#include "diagnostics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq::declgen;
  std::string input(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string> files;
  size_t split = input.find("\n%%\n");
  if (split == std::string::npos) {
    files["library.decl"] =
        "library f { kind api; uris \"p\"; namespace K3 = \"k\"; files \"A.decl\";"
        " scripts per-file entry \"A.decl\"; }";
    files["A.decl"] = input;
  } else {
    files["library.decl"] = input.substr(0, split);
    files["A.decl"] = input.substr(split + 4);
  }
  SourceReader read = [&](const std::string& path) -> std::optional<std::string> {
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  try {
    scanBodies({{"A.cpp", files["A.decl"]}});
  } catch (const DeclError&) {
  }
  try {
    Library lib = loadLibrary("library.decl", read);
    generateOutputs(lib, {});
  } catch (const DeclError&) {
  }
  return 0;
}
