// The generated C++ of a library, as a map from output file name (relative
// to the output directory) to its text. Written against the support layer's
// names (pc::Frame, MethodEnv, handles, link cells, literal operators);
// the functions a file calls are the support layer's and the hand-written
// bodies', never defined here.
//
// Files: <lib>.abc (the block) and <lib>_block.S (its .incbin, with the
// digest in a comment so the object changes with the block), <lib>.digest,
// <lib>_record.cpp (record, native method and class tables, URI list, class
// count, expect counts as static_asserts), <lib>_functions.cpp (invokers by
// method number), <lib>_gen_<k>.cpp (invokers, pattern and @pending bodies,
// interface initializers, link entries and cells, sharded by class name),
// <folder>_thunks.cpp (native thunks, per folder of the declarations),
// <lib>_handles.h, include/<lib>/<pkg>/<Class>.h (typed operations),
// bodies/<Class>.bodies.h (body prototypes), <lib>_literals.cpp and
// <lib>.decl.json.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "block_emit.h"
#include "model.h"

namespace tq::declgen {

struct GenOptions {
  // Generated definitions are spread over this many shards whatever the
  // library's size, so adding a class never adds a compile unit.
  int shards = 4;
  // Body files compiled together: each batch becomes bodies/<name>.cpp,
  // which checks the literals of all its files and includes them (paths
  // relative to bodyDir, the declarations' folder).
  struct Batch {
    std::string name;
    std::vector<std::string> files;
  };
  std::vector<Batch> batches;
  std::string bodyDir;
};

// A class's handle type name in generated code (K3_ for names the support
// layer takes, a trailing _ for keywords).
std::string handleTypeName(const std::string& className);

std::map<std::string, std::string> generateOutputs(const Library& lib, const Literals& literals,
                                                   const GenOptions& options = {});

// The same outputs, each handed to `emit` (name, text) as soon as it is
// complete, so the caller can write early ones while later ones are built.
// A name comes once.
using OutputSink = std::function<void(std::string name, std::string text)>;
void generateOutputs(const Library& lib, const Literals& literals, const GenOptions& options,
                     const OutputSink& emit);

// A public package function of a library this one depends on, reached
// through <lib>_imports.h; `name` is its qualified name as a name literal
// reads it ("pkg::name").
struct ImportedFunction {
  std::string library;
  const Definition* def = nullptr;
  std::string name;
};
std::vector<ImportedFunction> importedFunctions(const Library& lib);

// SHA-1 of the library name followed by the block, as the record's identity.
std::string libraryDigestHex(const std::string& name, const blockwriter::Bytes& block);

}  // namespace tq::declgen
