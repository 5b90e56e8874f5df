// ApplicationDomain: handles of definition domains over
// player/script/application_domains.h. The guarded members need a
// toplevel, a running caller's security context and the handle's own
// context (else they answer empty), then the caller's sandbox access to
// that context (SecurityError 2047; hasDefinition answers false instead).
#include "bodies/Domain.bodies.h"
#include "Domain.native.h"
#include "api/glint/system/ApplicationDomain.h"
#include "player/script/application_domains.h"
#include "player/script/native_checks.h"
#include "player/script/package_natives.h"
#include "player/script/player_script_core.h"

namespace api::impl {

using api::glint_system::ApplicationDomain;

namespace {

ApplicationDomainObject* domainObject(tq::ScriptObject* p) { return static_cast<ApplicationDomainObject*>(p); }

// The running code's security context; null outside movie code.
tq::SecurityContext* callerContext(pc::Frame& f) {
  auto* core = static_cast<tq::PlayerScriptCore*>(f.core());
  return core->securityContextOfCode(core->currentCodeContext());
}

ApplicationDomainClass* domainClass(pc::Frame& f) {
  return static_cast<ApplicationDomainClass*>(f.classOf<ApplicationDomain>().p);
}

// Whether a guarded lookup may go on: false for the empty answer; a
// refused caller raises 2047 unless `quiet`.
bool lookupAllowed(pc::Frame& f, ApplicationDomainObject* d, const char* operation, bool quiet) {
  tq::SecurityContext* caller = callerContext(f);
  if (!d->toplevel.get() || !caller || !d->securityContext.get()) return false;
  if (quiet) return tq::domainLookupAllowed(caller, d->securityContext.get());
  tq::checkDomainLookup(f.toplevel(), caller, d->securityContext.get(), operation);
  return true;
}

}  // namespace

void ApplicationDomain_ctor(pc::FrameOf<ApplicationDomain>& f, NN<ApplicationDomain> self,
                            ApplicationDomain parentDomain) {
  ApplicationDomainObject* d = domainObject(self.p);
  tq::SecurityContext* caller = callerContext(f);
  ApplicationDomainObject* parent = parentDomain.p ? domainObject(parentDomain.p) : nullptr;
  tq::Toplevel* toplevel = parent && parent->toplevel.get() ? parent->toplevel.get() : f.toplevel();
  // Under a parent, its environment; without one, a domain of its own
  // over the system one (nothing of the caller's movie is visible).
  tq::DomainEnv* base = parent && parent->domainEnv.get() ? parent->domainEnv.get() : tq::systemDomainEnv(toplevel);
  d->toplevel = toplevel;
  d->sandboxDomain = caller ? caller->exactDomain.get() : nullptr;
  d->domainEnv = tq::newDomainEnvOver(toplevel, base);
  d->ownEnv = parent ? parent->ownEnv.get() : nullptr;
  d->securityContext = nullptr;  // a loader gives it the content's
}

ApplicationDomain ApplicationDomain_static_get_currentDomain(pc::Frame& f, NN<ApplicationDomain::Class> self) {
  auto* core = static_cast<tq::PlayerScriptCore*>(f.core());
  tq::DomainEnv* env = core->currentDomainEnv(f.toplevel());  // 2000 outside movie code
  tq::SecurityContext* caller = callerContext(f);
  ApplicationDomainObject* d = domainClass(f)->newHandle();
  d->domainEnv = env;
  d->ownEnv = env;
  d->toplevel = f.toplevel();
  d->securityContext = caller;
  d->sandboxDomain = caller ? caller->exactDomain.get() : nullptr;
  return pc::handleOf<ApplicationDomain>(d);
}

uint32_t ApplicationDomain_static_get_MIN_DOMAIN_MEMORY_LENGTH(pc::Frame& f, NN<ApplicationDomain::Class> self) {
  return tq::kMinDomainMemoryLength;
}

ApplicationDomain ApplicationDomain_get_parentDomain(pc::FrameOf<ApplicationDomain>& f, NN<ApplicationDomain> self) {
  ApplicationDomainObject* d = domainObject(self.p);
  tq::Toplevel* toplevel = d->toplevel.get();
  if (!toplevel) return ApplicationDomain{};
  tq::DomainEnv* parent = tq::visibleParentEnv(toplevel, d->domainEnv.get(), d->ownEnv.get());
  if (!parent) return ApplicationDomain{};
  ApplicationDomainObject* made = domainClass(f)->newHandle();
  made->domainEnv = parent;
  made->ownEnv = d->ownEnv.get();
  made->toplevel = toplevel;
  made->securityContext = d->securityContext.get();
  return pc::handleOf<ApplicationDomain>(made);
}

pc::Value ApplicationDomain_getDefinition(pc::FrameOf<ApplicationDomain>& f, NN<ApplicationDomain> self, String* name) {
  ApplicationDomainObject* d = domainObject(self.p);
  if (!lookupAllowed(f, d, "getDefinition", false)) return pc::Value::null();
  tq::throwIfNull(f.toplevel(), name, "definitionName");
  return pc::Value::fromWord(tq::getDefinitionInDomain(d->toplevel.get(), d->domainEnv.get(), name));
}

bool ApplicationDomain_hasDefinition(pc::FrameOf<ApplicationDomain>& f, NN<ApplicationDomain> self, String* name) {
  ApplicationDomainObject* d = domainObject(self.p);
  if (!name || !lookupAllowed(f, d, "hasDefinition", true)) return false;
  return tq::hasDefinitionInDomain(d->toplevel.get(), d->domainEnv.get(), name);
}

pc::Value ApplicationDomain_getQualifiedDefinitionNames(pc::FrameOf<ApplicationDomain>& f, NN<ApplicationDomain> self) {
  ApplicationDomainObject* d = domainObject(self.p);
  // The operation's name is spelled as the system has always spelled it.
  if (!lookupAllowed(f, d, "getQualifidDefinitionNames", false)) return pc::Value::null();
  return pc::Value::ofObject(tq::qualifiedDefinitionNames(d->toplevel.get(), d->domainEnv->domain()));
}

pc::ObjectHandle ApplicationDomain_get_domainMemory(pc::FrameOf<ApplicationDomain>& f, NN<ApplicationDomain> self) {
  ApplicationDomainObject* d = domainObject(self.p);
  if (!lookupAllowed(f, d, "globalMemory", false)) return pc::ObjectHandle{};
  return pc::handleOf<pc::ObjectHandle>(tq::domainMemoryOf(d->domainEnv.get()));
}

void ApplicationDomain_set_domainMemory(pc::FrameOf<ApplicationDomain>& f, NN<ApplicationDomain> self,
                                        pc::ObjectHandle mem) {
  ApplicationDomainObject* d = domainObject(self.p);
  if (!lookupAllowed(f, d, "globalMemory", false)) return;
  tq::setDomainMemoryOf(f.toplevel(), d->domainEnv.get(), pc::Value::ofObject(mem.p).word());
}

}  // namespace api::impl
