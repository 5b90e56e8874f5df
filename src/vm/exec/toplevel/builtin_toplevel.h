// A core's builtin toplevel: the builtin classes and scripts over the pool
// initBuiltins read. The player asks for one per movie that runs script
// code; each gets its own domain environment over the core's builtin domain.
//
// Seams, not filled here: the host's own toplevel kind (the core's
// createToplevel; this tree's toplevel has no host subclass yet, so the
// builtin toplevel is always the object model's), and the execution
// manager's "block ready" notice, which does nothing in this system.
#pragma once

#include <cstdint>

namespace tq {

class CompatibilityFlags;
class DomainEnv;
class ScriptCore;
class Toplevel;

// Supplies the code context of the builtin code of each new toplevel (the
// player gives the movie's). Without a factory the context stays empty.
class CodeContextFactory {
 public:
  virtual ~CodeContextFactory() = default;
  virtual void* codeContext(DomainEnv* env, CompatibilityFlags* builtinFlags) = 0;
};

// Called once per builtin toplevel, after Object and Class exist and before
// any builtin code runs: a worker's core whose start code is running moves
// to "toplevel ready" here. Process-wide; the worker layer installs it.
using ToplevelReadyHook = void (*)(ScriptCore* core);
void setWorkerToplevelReadyHook(ToplevelReadyHook hook);

// Creates a toplevel over the core's builtin pool, inside a "[newclass]"
// pseudo-frame when the core has a sampler: Object and Class with their class initializers, the entry
// script's environment over the builtin global, the environments of the
// other builtin scripts (registered with the domain environment), a class
// table as long as the library's, then the entry script's initializer with
// the global as receiver, and the Error class (19). Errors the builtin code
// raises pass through. A library without Error, or a core whose
// initBuiltins read no library, ends the process: a build or host fault.
Toplevel* createBuiltinToplevel(ScriptCore* core, CodeContextFactory* factory);

}  // namespace tq
