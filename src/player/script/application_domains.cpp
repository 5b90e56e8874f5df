// Definition domains for ApplicationDomain's native half (see
// application_domains.h).
#include "player/script/application_domains.h"

#include <string>

#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/core/domains/domain.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/namespace.h"
#include "vm/core/names/string_text.h"
#include "vm/core/strings/string.h"

namespace tq {

// Both chains grow together: the new domain sits on the base's domain, the new environment on the
// base itself. `base` is read at once, so it must not be null.
DomainEnv* newDomainEnvOver(Toplevel* toplevel, DomainEnv* base) {
  Collector* c = toplevel->core()->collector();
  return DomainEnv::create(c, Domain::create(c, base->domain()), base);
}

DomainEnv* systemDomainEnv(Toplevel* toplevel) {
  auto* core = static_cast<PlayerScriptCore*>(toplevel->core());
  if (DomainEnv* api = core->apiDomainEnv(toplevel)) return api;
  return toplevel->builtinEnv()->domainEnv();
}

// With the chain builtin, library, A, B, a handle on B shows A unless B is its own starting
// environment; a handle on A shows null, as its base is the library.
DomainEnv* visibleParentEnv(Toplevel* toplevel, DomainEnv* env, DomainEnv* own) {
  if (!env || env == own) return nullptr;
  DomainEnv* base = env->base();
  if (!base || !base->base()) return nullptr;
  // The system environments: the library's and the builtin one below it.
  if (base == systemDomainEnv(toplevel) || base == toplevel->builtinEnv()->domainEnv()) return nullptr;
  return base;
}

bool domainLookupAllowed(SecurityContext* caller, SecurityContext* target) {
  return caller && target && sandboxAccessCheck(caller, target, false);
}

// Unlike domainLookupAllowed, this needs both contexts to be non-null: a refusal reads the URL of
// each for the message.
void checkDomainLookup(Toplevel* toplevel, SecurityContext* caller, SecurityContext* target,
                       const char* operation) {
  if (sandboxAccessCheck(caller, target, false)) return;
  ScriptCore* core = toplevel->core();
  auto urlOf = [&](SecurityContext* s) {
    const char* u = s->loadedUrl.url.text();
    return core->newStringUTF8(u ? u : "", -1);
  };
  toplevel->throwError(kSecurityErrorClassNumber, 2047,
                       {core->newStringUTF8(operation, -1), urlOf(caller), urlOf(target)});
}

ScriptObject* qualifiedDefinitionNames(Toplevel* toplevel, Domain* domain) {
  ClassClosure* stringClass = toplevel->builtinClass(builtin_classes::kString);
  VectorInstanceBase* names = newVectorOf(toplevel, stringClass, 0);
  ScriptTable* table = domain ? domain->namedScripts() : nullptr;
  // Both system layers are compared, since with the library present systemDomainEnv gives only the
  // library's environment. A null domain has no table and also ends here with an empty vector.
  if (!table || domain == systemDomainEnv(toplevel)->domain() ||
      domain == toplevel->builtinEnv()->domainEnv()->domain())
    return names;
  ScriptCore* core = toplevel->core();
  uint32_t n = 0;
  // Position 0 both starts the walk and marks its end.
  for (int32_t p = table->next(0); p; p = table->next(p)) {
    String* local = table->nameAt(p);
    Namespace* ns = table->namespaceAt(p);
    String* uri = ns ? ns->uri() : nullptr;
    // URI "a.b" with local name "C" gives "a.b::C"; a null namespace, or a null or empty URI,
    // gives plain "C".
    String* name = uri && uri->length() > 0
                       ? core->concatStrings(core->concatStrings(uri, core->newStringLatin1("::")), local)
                       : local;
    // Each write lands at the vector's current length, which extends it by one.
    names->setUintProperty(n++, name->toAtom());
  }
  return names;
}

ScriptObject* domainMemoryOf(DomainEnv* env) {
  return env ? dynamic_cast<ByteArrayObject*>(env->memoryObject()) : nullptr;
}

void setDomainMemoryOf(Toplevel* toplevel, DomainEnv* env, Atom value) {
  auto* bytes = ByteArrayObject::asByteArray(value);
  if (!bytes) {
    env->installGlobalMemory(nullptr);
    return;
  }
  // The length is tested before installing, so a refused array leaves the current memory in place:
  // 1023 bytes throws, 1024 goes on. This relies on throwError not returning.
  if (bytes->bytes().length() < kMinDomainMemoryLength) toplevel->throwError(builtin_classes::kError, 1504);
  if (!env->installGlobalMemory(bytes)) toplevel->throwError(builtin_classes::kError, 1504);
}

}  // namespace tq
