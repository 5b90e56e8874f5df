#include "vm/exec/loader/script_init.h"

#include "vm/core/model/method_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/pool/type_env.h"
#include "vm/core/traits/traits.h"
#include "vm/exec/loader/block_loader.h"

namespace tq {

namespace {

// "No entry point was found."
constexpr int32_t kNoEntryPoint = 1047;

// A script initializer whose activation the record gives an initializer
// function gets that initializer before anything runs; then the script's
// traits are completed.
void prepareScriptInitializer(Toplevel* toplevel, Traits* scriptTraits) {
  attachActivationInitializer(toplevel, scriptTraits->init());
  prepareTraits(toplevel, scriptTraits);
}

ScriptEnv* initScript(Toplevel* toplevel, AbcEnv* abcEnv, uint32_t index) {
  prepareScriptInitializer(toplevel, abcEnv->pool()->scriptTraits[index]);
  return toplevel->scriptEnv(abcEnv, index);
}

}  // namespace

const pc::ActivationInit* activationInitEntry(const MethodInfo* method) {
  auto* record = static_cast<const pc::AotAbcInfo*>(method->pool()->hookContext);
  if (!record || !record->activationInits || method->id() < 0 ||
      uint64_t(method->id()) >= record->methodCount)
    return nullptr;
  const pc::ActivationInit& entry = record->activationInits[method->id()];
  return entry.init ? &entry : nullptr;
}

void attachActivationInitializer(Toplevel* toplevel, MethodInfo* method) {
  Traits* activation = method->activationTraits();
  if (!method->hasFlag(mflags::kNeedActivation) || !activation || activation->init()) return;
  const pc::ActivationInit* entry = activationInitEntry(method);
  if (!entry) return;
  MethodInfo* m = MethodInfo::create(method->pool(), entry->method, 0, mflags::kNative, true);
  m->setExtraFlags(mextra::kPrecompiled);
  m->setThunk(entry->init);
  m->setDeclarer(activation);
  activation->setInit(m);
  prepareTraits(toplevel, activation);
}

ScriptEnv* initScripts(ScriptCore* /*core*/, Toplevel* toplevel, AbcEnv* abcEnv) {
  ConstantPool* pool = abcEnv->pool();
  const uint32_t n = uint32_t(pool->scriptTraits.size());
  if (n == 0) return nullptr;
  // The entry script's environment comes first: its initializer is the
  // one the caller runs, and the others are found from its definitions.
  ScriptEnv* entry = initScript(toplevel, abcEnv, n - 1);
  for (uint32_t i = 0; i + 1 < n; ++i) initScript(toplevel, abcEnv, i);
  executionManagerOf(toplevel->core())->notifyBlockReady(toplevel, abcEnv);
  return entry;
}

ScriptEnv* loadAndInitBlock(TypeEnv* env, std::span<const uint8_t> bytes, Toplevel* toplevel,
                            DomainEnv* domainEnv, void* codeContext, int32_t apiVersion,
                            const AbcLoadContext* context) {
  ConstantPool* pool = loadAbcBlock(env, bytes, toplevel->raiser(), context, apiVersion);
  if (pool->scriptTraits.empty()) toplevel->throwVerifyError(kNoEntryPoint);
  AbcEnv* abcEnv = AbcEnv::create(pool, domainEnv);
  abcEnv->setCodeContext(codeContext);
  return initScripts(toplevel->core(), toplevel, abcEnv);
}

namespace {

void loadDependentsOf(TypeEnv* env, Toplevel* toplevel, DomainEnv* domainEnv, void* codeContext,
                      const pc::AotAbcInfo& record) {
  if (!record.dependents) return;
  ScriptCore* core = env->core();
  for (const pc::AotAbcInfo* const* d = record.dependents; *d; ++d) {
    const pc::AotAbcInfo& dep = **d;
    if (libraryPool(core, dep)) continue;  // read already, and its dependents with it
    AbcLoadContext context = AbcLoadContext::forRecord(dep, /*withNatives=*/false);
    loadAndInitBlock(env, {dep.block, size_t(dep.blockLength)}, toplevel, domainEnv, codeContext,
                     core->defaultApiVersion(), &context);
    loadDependentsOf(env, toplevel, domainEnv, codeContext, dep);
  }
}

}  // namespace

void loadDependentBlocks(TypeEnv* env, Toplevel* toplevel, DomainEnv* domainEnv, void* codeContext) {
  // A snapshot: loading adds the dependents' pools to the core's list.
  for (const pc::AotAbcInfo* record : loadedRecordsWithoutNatives(env->core()))
    loadDependentsOf(env, toplevel, domainEnv, codeContext, *record);
}

}  // namespace tq
