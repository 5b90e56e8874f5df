#include "vm/exec/toplevel/builtin_toplevel.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "vm/core/domains/domain.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/errors/call_stack_entry.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/objects/script_object.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"
#include "vm/exec/loader/script_init.h"

namespace tq {

namespace {

// A function, not a per-core object.
std::atomic<ToplevelReadyHook> toplevelReadyHook{nullptr};

}  // namespace

void setWorkerToplevelReadyHook(ToplevelReadyHook hook) {
  toplevelReadyHook.store(hook, std::memory_order_release);
}

Toplevel* createBuiltinToplevel(ScriptCore* core, CodeContextFactory* factory) {
  auto* pool = static_cast<ConstantPool*>(core->builtinPool());
  auto* domain = static_cast<Domain*>(const_cast<void*>(core->builtinDomain()));
  if (!pool || !domain) {
    std::fputs("createBuiltinToplevel: the core has read no builtin library\n", stderr);
    std::abort();
  }
  DomainEnv* domainEnv = DomainEnv::create(core->collector(), domain, nullptr);
  Toplevel::BootstrapSteps steps;
  if (factory) steps.codeContext = factory->codeContext(domainEnv, core->builtinCompatibility());
  steps.beforeClassInits = toplevelReadyHook.load(std::memory_order_acquire);

  // A sampler accounts everything the builtin classes and scripts do here to
  // one pseudo-frame, popped however this ends; without one none is pushed.
  CallStackEntry frame(core, samplerPseudoFrameName(core, "[newclass]"));
  Toplevel* toplevel = Toplevel::create(pool, domainEnv, steps);
  // The entry script's environment is the bootstrap's, over the builtin
  // global; the others are found by their definitions and run on first use.
  ScriptEnv* entry = initScripts(core, toplevel, toplevel->builtinEnv());
  Atom argv[1] = {toplevel->builtinGlobal()->toAtom()};
  entry->invoke(0, argv);
  // Every error the VM raises is an instance of Error or a subclass: a
  // library without it could not even report that it is broken.
  if (!toplevel->builtinClass(builtin_classes::kError)) {
    std::fputs("createBuiltinToplevel: the builtin library has no Error class\n", stderr);
    std::abort();
  }
  return toplevel;
}

}  // namespace tq
