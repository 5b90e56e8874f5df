// Objects that live until the runtime ends. Each registers itself when it
// is made; the runtime's shutdown (after its final collection, before the
// player host goes) deletes every one through its virtual destructor. A
// registered object's destructor must not touch collected memory: it also
// runs after an out-of-memory abort.
//
// The initial content path, kept from start-up to shutdown, is one of them.
#pragma once

#include <cstddef>

#include "platform/text/path_string.h"

namespace tq {

class ShutdownRegistered {
 public:
  ShutdownRegistered();
  virtual ~ShutdownRegistered() = default;
  ShutdownRegistered(const ShutdownRegistered&) = delete;
  ShutdownRegistered& operator=(const ShutdownRegistered&) = delete;
};

namespace ShutdownRegistry {
void add(ShutdownRegistered* object);
// Deletes every registered object (also those registered meanwhile) and
// frees the array.
void destroyAll();
size_t size();
}  // namespace ShutdownRegistry

// Made from the first path given only (later calls keep it); freed by the
// shutdown registry. Null while there is none.
void setInitialContentPath(const char* utf8);
const PathString* initialContentPath();
void clearInitialContentPath();

}  // namespace tq
