#include "vm/exec/loader/script_init.h"

#include "vm/core/model/method_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/exec/loader/block_loader.h"

namespace tq {

namespace {

// "No entry point was found."
constexpr int32_t kNoEntryPoint = 1047;

}  // namespace

ScriptEnv* initScripts(ScriptCore* /*core*/, Toplevel* toplevel, AbcEnv* abcEnv) {
  ConstantPool* pool = abcEnv->pool();
  const uint32_t n = uint32_t(pool->scriptTraits.size());
  if (n == 0) return nullptr;
  // The entry script's environment comes first: its initializer is the
  // one the caller runs, and the others are found from its definitions.
  ScriptEnv* entry = toplevel->scriptEnv(abcEnv, n - 1);
  for (uint32_t i = 0; i + 1 < n; ++i) toplevel->scriptEnv(abcEnv, i);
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

}  // namespace tq
