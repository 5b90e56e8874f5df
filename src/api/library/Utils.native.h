// Responder's native object: besides its two functions (script slots) it
// keeps the security context of the code that created it, taken when the
// object is made (null outside movie code), so a remote call's answer runs
// its callbacks with the creator's rights, not those of whoever delivers
// it.
#pragma once

#include "gc/collector/gc_object.h"
#include "net/security/context_table.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"

namespace api {

class ResponderObject final : public tq::ScriptObject {
 public:
  ResponderObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {
    auto* core = static_cast<tq::PlayerScriptCore*>(this->core());
    creatorContext_ = core->securityContextOfCode(core->currentCodeContext());
  }
  bool gcTrace(tq::Collector* c, size_t cursor) override {
    creatorContext_.trace(c);
    return ScriptObject::gcTrace(c, cursor);
  }
  tq::SecurityContext* creatorContext() const { return creatorContext_.get(); }

 private:
  tq::GCMember<tq::SecurityContext> creatorContext_;
};

class ResponderClass final : public tq::ClassClosure {
 public:
  ResponderClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api
