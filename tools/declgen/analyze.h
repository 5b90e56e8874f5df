// The analysis: loads a library (manifest and class files), resolves names,
// numbers classes and methods, binds every method (precompiled, native or
// none) and runs the checks that would otherwise fail at load time.
//
// Numbering: classes by @class(N) when the library uses it (then every class
// must), otherwise in file order. Methods follow the files in `files` order;
// within a file each class in file order (class initializer and the
// functions of its `proto` steps, constructor, then members in declaration
// order with a getter before its setter and a method's closures right after
// it), then the package-level functions, then the initializers of the
// scripts whose definitions the file holds.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model.h"

namespace tq::declgen {

// Reads a file named relative to the manifest; nullopt when it is missing.
using SourceReader = std::function<std::optional<std::string>(const std::string& path)>;

// `read(path)` for a file that `at` lists (`name` in messages): a file the
// reader refuses (one too large to be a declaration) fails at that line,
// as a missing one does.
std::string readListed(const SourceReader& read, const std::string& path, const Where& at,
                       const std::string& name);

struct Options {
  // Any @pending stub is a build error (for libraries that must be complete).
  bool noPending = false;
  // The manifests of every library this one depends on, directly or
  // through another dependency: their classes are typed as theirs.
  std::vector<std::string> dependencyManifests;
};

// Parses and analyses a whole library. Throws DeclError at the first problem.
Library loadLibrary(const std::string& manifestPath, const SourceReader& read,
                    const Options& options = {});

// The marker index of an [API("n")] version: n - 660. Throws DeclError
// (at `at`) for a value that is not a version of the table.
int apiMarkerIndex(const std::string& version, const Where& at);

}  // namespace tq::declgen
