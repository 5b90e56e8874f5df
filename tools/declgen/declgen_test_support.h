// Test helper: the tool's first test library, read from the source tree.
#pragma once

#include <string>

#include "analyze.h"
#include "outputs.h"

namespace tq::declgen {

inline Library testLibrary() {
  return loadLibrary(std::string(TQ_DECLGEN_TESTDATA) + "/testlib/library.decl", readFileText);
}

}  // namespace tq::declgen
