// Internals of the support library shared by its files: the pools of
// libraries, names of literals, class objects by type and the definition
// cache of block environments.
#pragma once

#include <cstdint>

#include "vm/exec/pc/frame.h"

namespace tq {

class AbcName;
class ConstantPool;
class ScriptObject;
class Traits;

namespace pc {

// The running core's pool of a library; aborts when the core has not
// loaded it (a body of a library always runs in a core that loaded it).
ConstantPool* libraryPoolOf(Frame& f, const AotAbcInfo* lib);
// The multiname a name literal stands for in its own library's pool.
void multinameOf(Frame& f, NameLit name, AbcName* out);
Traits* instanceTraitsOf(Frame& f, const ClassRef& cls);
// The class object of an instance type: builtin classes from the toplevel's
// table, the frame's own block's classes through its definition cache, any
// other by definition lookup.
ScriptObject* classOfTraits(Frame& f, Traits* instanceTraits);

// The global object of the script defining multiname `index` of the
// environment's pool, from the block's definition cache; the slow path
// fills the entry, only once that script's initializer has completed.
ScriptObject* findDefCached(MethodEnv* env, uint32_t multinameIndex);
ScriptObject* findDefSlow(MethodEnv* env, uint32_t multinameIndex);

}  // namespace pc
}  // namespace tq
