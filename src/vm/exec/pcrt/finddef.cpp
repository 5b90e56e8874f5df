#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/core/model/finddef_table.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_cursor.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/traits/traits.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/pcrt/support.h"

namespace tq::pc {

ConstantPool* libraryPoolOf(Frame& f, const AotAbcInfo* lib) {
  // Most literals belong to the running method's own library, whose pool in
  // this core is the frame's own: no search. A frame of another library
  // (a helper called with a caller's frame) falls through to the core's list.
  // A record is its digest (of the library's name and block): a copy of a
  // record, such as a test's wrapper of its functions, reads the same pool.
  ConstantPool* own = f.abc()->pool();
  auto* ownRecord = static_cast<const AotAbcInfo*>(own->hookContext);
  if (ownRecord == lib ||
      (ownRecord && std::memcmp(ownRecord->digest.bytes, lib->digest.bytes, sizeof lib->digest.bytes) == 0))
    return own;
  ConstantPool* pool = libraryPool(f.core(), *lib);
  if (!pool) {
    std::fprintf(stderr, "internal error: a library's code runs in a core that did not load it\n");
    std::abort();
  }
  return pool;
}

void multinameOf(Frame& f, NameLit name, AbcName* out) {
  libraryPoolOf(f, name.lib)->multinameAt(name.index, out);
}

ScriptObject* findDefSlow(MethodEnv* env, uint32_t multinameIndex) {
  AbcEnv* abc = env->abcEnv();
  AbcName name;
  abc->pool()->multinameAt(multinameIndex, &name);
  bool completed = false;
  ScriptObject* global = env->finddef(name, &completed);
  // A global whose initializer has not completed may still be dropped (a
  // throwing initializer runs again on the next lookup): not cached.
  if (completed) abc->definitionCache()->set(multinameIndex, global);
  return global;
}

ScriptObject* findDefCached(MethodEnv* env, uint32_t multinameIndex) {
  if (ScriptObject* g = env->abcEnv()->definitionCache()->get(multinameIndex)) return g;
  return findDefSlow(env, multinameIndex);
}

ScriptObject* classOfTraits(Frame& f, Traits* t) {
  Toplevel* top = f.toplevel();
  ConstantPool* builtins = top->builtinEnv()->pool();
  if (t->pool() == builtins) {
    for (uint32_t i = 0; i < builtins->instanceTraits.size(); ++i)
      if (builtins->instanceTraits[i] == t) return top->builtinClass(i);
    return nullptr;
  }
  Multiname m(t->ns(), t->name());
  ScriptObject* global;
  if (t->pool() == f.abc()->pool()) {
    // The instance record starts with its name's multiname index.
    uint32_t index = 0;
    decodeU30(t->pool()->at(t->declOffset()), t->pool()->abcEnd(), &index);
    global = findDefCached(f.env(), index);
  } else {
    global = f.env()->finddef(m);
  }
  Atom cls = top->getProperty(global->toAtom(), m, global->vtable());
  return atomIsObject(cls) ? static_cast<ScriptObject*>(atomPointer(cls)) : nullptr;
}

}  // namespace tq::pc
