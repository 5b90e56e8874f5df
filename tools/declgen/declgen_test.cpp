// The tool's front end: diagnostics, numbering, markers, body scanning and
// change-only output.
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "analyze.h"
#include "body_scan.h"
#include "cpp_emit.h"
#include "diagnostics.h"
#include "json_emit.h"
#include "outputs.h"

namespace tq::declgen {
namespace {

std::optional<std::string> readDisk(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Library testLibrary() {
  return loadLibrary(std::string(TQ_DECLGEN_TESTDATA) + "/testlib/library.decl", readDisk);
}

TEST(Declgen, LoadsTheTestLibrary) {
  Library lib = testLibrary();
  ASSERT_EQ(lib.methods.size(), 30u);
  ASSERT_EQ(lib.classes.size(), 5u);
}

}  // namespace
}  // namespace tq::declgen
