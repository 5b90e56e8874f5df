// The link-time table of extension entry points. No extension code is ever
// loaded from a package: an extension's initializer and finalizer are
// functions linked into the program, each entered in this table under its
// name by a registration object (TQ_EXTENSION_INITIALIZER,
// TQ_EXTENSION_FINALIZER) that runs while the program starts. A program
// that links no extension has an empty table: packages still register and
// their script movies load, but their contexts have no functions.
#pragma once

#include <cstddef>

#include "player/core/extensions/extension_abi.h"

namespace tq {

// Names are compared over at most this many bytes.
constexpr size_t kExtensionSymbolNameLimit = 120;

class ExtensionSymbolEntry {
 public:
  // Enters the function under `name` (a static text). Only from static
  // construction: the table is read without a lock once main has begun.
  ExtensionSymbolEntry(const char* name, TQExtInitializer initializer);
  ExtensionSymbolEntry(const char* name, TQExtFinalizer finalizer);
  ExtensionSymbolEntry(const ExtensionSymbolEntry&) = delete;
  ExtensionSymbolEntry& operator=(const ExtensionSymbolEntry&) = delete;

 private:
  friend TQExtInitializer findExtensionInitializer(const char* name);
  friend TQExtFinalizer findExtensionFinalizer(const char* name);
  const char* name_;
  TQExtInitializer initializer_ = nullptr;
  TQExtFinalizer finalizer_ = nullptr;
  const ExtensionSymbolEntry* next_;
};

// The function entered under the name (the first entered when several
// share their first 120 bytes); null for a null or empty name, an unknown
// one, or one entered as the other kind.
TQExtInitializer findExtensionInitializer(const char* name);
TQExtFinalizer findExtensionFinalizer(const char* name);

}  // namespace tq

#define TQ_EXTENSION_SYMBOL_JOIN2(a, b) a##b
#define TQ_EXTENSION_SYMBOL_JOIN(a, b) TQ_EXTENSION_SYMBOL_JOIN2(a, b)
// At namespace scope in the extension's source: enters `function` under
// the text `name` (with hidden symbols, "<id>_<name>").
#define TQ_EXTENSION_INITIALIZER(name, function)                                                       \
  static const ::tq::ExtensionSymbolEntry TQ_EXTENSION_SYMBOL_JOIN(tqExtensionSymbol_, __COUNTER__)( \
      name, static_cast<TQExtInitializer>(function))
#define TQ_EXTENSION_FINALIZER(name, function)                                                         \
  static const ::tq::ExtensionSymbolEntry TQ_EXTENSION_SYMBOL_JOIN(tqExtensionSymbol_, __COUNTER__)( \
      name, static_cast<TQExtFinalizer>(function))
