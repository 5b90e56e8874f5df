/*
 * Links static entries into one list as they are constructed, and finds functions by walking it
 * from the newest entry to the oldest.
 */
#include "player/core/extensions/extension_symbols.h"

#include <cstring>

namespace tq {

namespace {

// Static entries prepend themselves before main runs; later entries are
// searched first, so the walk reverses them to find the first entered.
const ExtensionSymbolEntry*& tableHead() {
  // Local to the function, so the head is ready whichever source file's entries are constructed
  // first.
  static const ExtensionSymbolEntry* head = nullptr;
  return head;
}

bool sameName(const char* a, const char* b) { return std::strncmp(a, b, kExtensionSymbolNameLimit) == 0; }

}  // namespace

ExtensionSymbolEntry::ExtensionSymbolEntry(const char* name, TQExtInitializer initializer)
    : name_(name), initializer_(initializer), next_(tableHead()) {
  tableHead() = this;
}

ExtensionSymbolEntry::ExtensionSymbolEntry(const char* name, TQExtFinalizer finalizer)
    : name_(name), finalizer_(finalizer), next_(tableHead()) {
  tableHead() = this;
}

TQExtInitializer findExtensionInitializer(const char* name) {
  if (!name || !*name) return nullptr;
  TQExtInitializer found = nullptr;
  // Does not stop at a match: with A entered before B under one name, the walk meets B, then A,
  // and found ends as A.
  for (const ExtensionSymbolEntry* e = tableHead(); e; e = e->next_)
    if (e->name_ && sameName(e->name_, name)) found = e->initializer_;
  return found;
}

TQExtFinalizer findExtensionFinalizer(const char* name) {
  if (!name || !*name) return nullptr;
  TQExtFinalizer found = nullptr;
  for (const ExtensionSymbolEntry* e = tableHead(); e; e = e->next_)
    if (e->name_ && sameName(e->name_, name)) found = e->finalizer_;
  return found;
}

}  // namespace tq
