// Reads the hand-written body files of a library: collects the "…"_s string
// and "…"_n name literals the bodies use (so the pool holds them) and lints
// what bodies may not do. Bodies run in any of several cores on several
// threads, so nothing static may hold a core's object; the collector scans
// locals, not the heap of std containers; script exceptions unwind only
// through the frame's try scope.
#pragma once

#include <string>
#include <vector>

#include "block_emit.h"

namespace tq::declgen {

struct BodyFile {
  std::string path;
  std::string text;
};

// Literals in first-seen order, without repeats. Throws DeclError with the
// file and line of the first lint finding:
// - a variable of static or thread storage duration other than a constexpr;
// - a std:: container of Value or of a handle (NN<...>);
// - new, malloc or noexcept;
// - catch outside f.tryCatch (a C++ catch would swallow the VM's unwinding).
Literals scanBodies(const std::vector<BodyFile>& files);

}  // namespace tq::declgen
