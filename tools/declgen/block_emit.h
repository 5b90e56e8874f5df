// Writes a library's bytecode block through the block writer: constant pool,
// one method description per method number, metadata, classes in class
// number order, scripts in manifest order and one body record (code length
// 0) per precompiled method. Definition names of a versioned library carry
// their API version marker; references never do.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model.h"
#include "vm/blockwriter/encoding.h"

namespace tq::declgen {

// Strings and public names the hand-written bodies use ("…"_s, "…"_n); they
// join the pool after everything else, so adding one moves no other index.
struct Literals {
  std::vector<std::string> strings;
  std::vector<std::string> names;  // "name", "pkg::name" or "K3::name"
  // What the scan read in each body file (by its path beside the
  // declarations, "Kinds.cpp"): the file's compile checks that every
  // literal the compiler sees in it is one of these.
  struct OfFile {
    std::vector<std::string> strings, names;
  };
  std::map<std::string, OfFile> byFile;
  // Where each function defined outside other functions sits in its body
  // file (the first definition of a name wins): the line of its name, of
  // the first token inside its braces and of its closing brace. A debugger
  // shows a precompiled method at these lines.
  struct Place {
    std::string file;
    int line = 0, bodyLine = 0, lastLine = 0;
  };
  std::map<std::string, Place> places;
};

// The pool indexes the literals got: string indexes of `strings`, multiname
// indexes of `names`, in the literals' order.
struct LiteralIndexes {
  std::vector<uint32_t> strings;
  std::vector<uint32_t> names;
};

blockwriter::Bytes emitBlock(const Library& lib, const Literals& literals = {},
                             LiteralIndexes* indexes = nullptr);

// The namespace (block kind, URI without version marker) of a trait or
// definition name with these attributes. Throws DeclError for an alias the
// manifest does not declare.
std::pair<int, std::string> traitNamespace(const Library& lib, const Attrs& attrs,
                                           const std::string& pkg, const Definition* cls,
                                           const Where& at, bool member);

// The marker character (UTF-8) for index i: U+E294 + i.
std::string versionMarker(int index);

}  // namespace tq::declgen
