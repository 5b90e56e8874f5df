// Reads the hand-written body files of a library: collects the "…"_s string
// and "…"_n name literals the bodies use (so the pool holds them) and lints
// what bodies may not do. Bodies run in any of several cores on several
// threads, so nothing static may hold a core's object; the collector scans
// locals, not the heap of std containers; script exceptions unwind only
// through the frame's try scope.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "block_emit.h"
#include "model.h"

namespace tq::declgen {

struct BodyFile {
  std::string path;
  std::string text;
};

// Literals in first-seen order, without repeats. Throws DeclError with the
// file and line of the first lint finding:
// - a variable declared static or thread_local other than a constexpr: at
//   block scope every such declaration (a block-scope function declaration
//   cannot be static); at namespace or class scope a declarator whose
//   parentheses hold an initializer rather than parameters;
// - a std:: template naming Value, NN<...>, a collected pointer type
//   (String, Namespace, ScriptObject), the support layer's handle types or
//   TempValues, one of `handles` or any name under builtin:: or a
//   dependency's namespace;
// - new, malloc or noexcept;
// - catch outside f.tryCatch (a C++ catch would swallow the VM's unwinding).
// The scan has no type information: an alias of a handle type, or a
// namespace-scope variable without `static`, is left to review.
Literals scanBodies(const std::vector<BodyFile>& files, const std::set<std::string>& handles = {});

// The type names a library's bodies see for its classes and scripts, and the
// namespaces of the libraries it depends on, directly or not.
std::set<std::string> handleTypeNames(const Library& lib);

}  // namespace tq::declgen
