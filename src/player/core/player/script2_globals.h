// The _global objects of script-2 content, one per security context, and
// the broadcasts of player events to the global listener objects ("Stage",
// "Selection", "Mouse", "Key") in every context.
//
// Entries live in a collected, append-only list the player roots; each
// keeps its context and its global object. A broadcast walks only the
// entries that existed when it started, so listener code that makes new
// contexts cannot make the walk run on.
//
// A new global object gets its native entry points, constants and first
// classes (installScript2Globals), "System" with its "capabilities" object
// filled from the player's capabilities record (script2_capabilities.cpp).
// Each entry also keeps its context's class registry. Not here yet:
// telling stages apart (one stage here, so a broadcast restricted to a
// stage reaches every context).
#pragma once

#include <cstdint>

#include "gc/collector/gc_bases.h"
#include "gc/collector/gc_object.h"

namespace tq {

class SecurityContext;

namespace script2 {
class Script2Object;
}

class Script2GlobalEntry final : public GCTraceableObject {
 public:
  Script2GlobalEntry(SecurityContext* context, script2::Script2Object* global);
  bool gcTrace(Collector* c, size_t cursor) override;
  SecurityContext* context() const { return context_.get(); }
  script2::Script2Object* global() const { return global_.get(); }
  void releaseGlobal() {
    global_ = nullptr;
    registry_ = nullptr;
  }
  // The context's class registry (see CorePlayer::getClassRegistry).
  script2::Script2Object* registry() const { return registry_.get(); }
  void setRegistry(script2::Script2Object* registry) { registry_ = registry; }
  GCMember<Script2GlobalEntry> next;

 private:
  GCMember<SecurityContext> context_;
  GCMemberRC<script2::Script2Object> global_;
  GCMemberRC<script2::Script2Object> registry_;
};

class Script2GlobalList final : public GCTraceableObject {
 public:
  bool gcTrace(Collector* c, size_t cursor) override;
  Script2GlobalEntry* first() const { return head_.get(); }
  uint32_t count() const { return count_; }
  Script2GlobalEntry* find(SecurityContext* context) const;
  void append(Script2GlobalEntry* entry);
  // Lets every global object go (the player's teardown, while they are
  // alive: the collector's last sweep finalizes in no order, so an entry's
  // count must not be dropped there).
  void releaseAll();

 private:
  GCMember<Script2GlobalEntry> head_;
  GCMember<Script2GlobalEntry> tail_;
  uint32_t count_ = 0;
};

}  // namespace tq
