// Parsers of the library manifest (library.decl) and of class declaration
// files (<Class>.decl). They check syntax only; names, numbers and load rules
// are the analysis's. Errors throw DeclError with file and line.
#pragma once

#include <string>

#include "model.h"

namespace tq::declgen {

Manifest parseManifest(const std::string& file, const std::string& source);
DeclFile parseDeclFile(const std::string& file, const std::string& source);

}  // namespace tq::declgen
