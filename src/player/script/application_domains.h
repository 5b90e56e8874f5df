// What ApplicationDomain's native half needs below the API library: new
// definition domains over a base, the parent a handle may show, the
// guarded lookups' sandbox check, the qualified names a domain defines and
// the domain memory (over plain VM types; the handle object itself is the
// library's).
//
// A handle made by script without a parent gets a new domain directly over
// the system environment (the API library's, over the builtin one) of the
// calling toplevel, with no security context: its lookups are empty until
// a Loader loads content into it, which gives it the content's toplevel
// and context (LoaderInfo.applicationDomain, once the content's code runs).
#pragma once

#include <cstdint>

#include "vm/core/values/atom.h"

namespace tq {

class Domain;
class DomainEnv;
class ScriptObject;
class SecurityContext;
class Toplevel;

// The smallest domain memory an environment takes: a shorter ByteArray is
// refused (Error 1504).
inline constexpr uint32_t kMinDomainMemoryLength = 1024;

// A new environment over a new domain whose base is `base`'s domain.
DomainEnv* newDomainEnvOver(Toplevel* toplevel, DomainEnv* base);

// The calling toplevel's system environment: the API library's domain
// environment (the builtin one without the library).
DomainEnv* systemDomainEnv(Toplevel* toplevel);

// The environment a handle's parentDomain shows: null when `env` is the
// handle's own starting environment (what currentDomain gave), has no
// base, or its base is a system environment (the system domain is never
// shown).
DomainEnv* visibleParentEnv(Toplevel* toplevel, DomainEnv* env, DomainEnv* own);

// Whether the caller may read definitions of the target context.
bool domainLookupAllowed(SecurityContext* caller, SecurityContext* target);
// The same, raising SecurityError 2047 (operation, caller URL, target URL)
// on a refusal.
void checkDomainLookup(Toplevel* toplevel, SecurityContext* caller, SecurityContext* target,
                       const char* operation);

// A new Vector.<String> of the definitions the domain itself defines
// ("uri::name", or the name alone in the unnamed package), in table order;
// empty for a system domain.
ScriptObject* qualifiedDefinitionNames(Toplevel* toplevel, Domain* domain);

// The environment's domain memory ByteArray, or null for its own scratch.
ScriptObject* domainMemoryOf(DomainEnv* env);
// Null gives the environment its own 1024 scratch bytes back; a ByteArray
// shorter than 1024 bytes is Error 1504; anything else becomes its memory
// (a previous array is let go). `value` is null or a ByteArray (the
// declared type).
void setDomainMemoryOf(Toplevel* toplevel, DomainEnv* env, Atom value);

}  // namespace tq
