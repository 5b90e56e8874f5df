// ApplicationDomain's native object: the handle of one domain environment,
// the toplevel its lookups run in, the security context owning its
// definitions (null: every lookup is empty), the sandbox domain of the code
// that made it, and the environment its currentDomain read started from
// (whose parent is never shown).
#pragma once

#include "gc/collector/gc_object.h"
#include "netbase/security/context_table.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"

namespace api {

class ApplicationDomainObject final : public tq::ScriptObject {
 public:
  ApplicationDomainObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override {
    domainEnv.trace(c);
    toplevel.trace(c);
    securityContext.trace(c);
    sandboxDomain.trace(c);
    ownEnv.trace(c);
    return ScriptObject::gcTrace(c, cursor);
  }

  tq::GCMember<tq::DomainEnv> domainEnv;
  tq::GCMember<tq::Toplevel> toplevel;
  tq::GCMember<tq::SecurityContext> securityContext;
  tq::GCMember<tq::SandboxDomain> sandboxDomain;
  tq::GCMember<tq::DomainEnv> ownEnv;
};

class ApplicationDomainClass final : public tq::ClassClosure {
 public:
  ApplicationDomainClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  // A handle with every field null, made without running the constructor.
  ApplicationDomainObject* newHandle() {
    return static_cast<ApplicationDomainObject*>(instanceCreator()(this));
  }
};

}  // namespace api
