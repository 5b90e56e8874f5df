// The libraries a library depends on. Its generated code names their
// classes with their own handle types, so the tool reads their manifests
// and declaration files (parse only: each dependency's own build checks
// it) and records which public classes and interfaces each declares.
#pragma once

#include <string>
#include <vector>

#include "analyze.h"
#include "model.h"

namespace tq::declgen {

// Reads the manifests named in `manifests` (every library `lib` depends on,
// directly or through another one, each exactly once) and their declaration
// files into lib.dependencies, and fills lib.foreign. Throws DeclError for a
// dependency whose manifest is missing, a manifest of no dependency, a
// library named twice or a library that depends on itself.
void loadDependencies(Library& lib, const std::vector<std::string>& manifests,
                      const SourceReader& read);

// "lib (file:line)" for a class another library declares.
std::string foreignPlace(const ForeignClass& c);

}  // namespace tq::declgen
