#include "vm/exec/pcrt/object_model_calls.h"

#include <bit>

#include "vm/core/model/method_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/type_env.h"
#include "vm/core/strings/string.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"

namespace tq::pc {

Atom addValues(Toplevel* toplevel, Atom a, Atom b) {
  ScriptCore* core = toplevel->core();
  if (atomIsInteger(a) && atomIsInteger(b))
    return atomFromDouble(core->collector(), double(atomGetInt(a)) + double(atomGetInt(b)));
  Atom pa = atomToPrimitive(a), pb = atomToPrimitive(b);
  if (atomIsString(pa) || atomIsString(pb))
    return core->concatStrings(core->atomToString(pa), core->atomToString(pb))->toAtom();
  return atomFromDouble(core->collector(), atomToNumber(pa) + atomToNumber(pb));
}

uint64_t bitsForType(Toplevel* toplevel, Traits* t, Atom value) {
  if (!t) return value;
  switch (t->builtinTypeNumber()) {
    case builtin_types::kBoolean: return atomToBoolean(value) ? 1 : 0;
    case builtin_types::kInt:
    case builtin_types::kUint: return uint32_t(atomToInt32(value));
    case builtin_types::kNumber: return std::bit_cast<uint64_t>(atomToNumber(value));
    case builtin_types::kFloat: return std::bit_cast<uint32_t>(atomToFloat(value));
    case builtin_types::kObject: return atomIsUndefined(value) ? kNullObjectAtom : value;
    case builtin_types::kVoid: return value;
    default: break;
  }
  Atom coerced = toplevel->coerce(value, t);
  return atomIsNull(coerced) ? 0 : uintptr_t(atomPointer(coerced));
}

Atom atomForType(Toplevel* toplevel, Traits* t, uint64_t bits) {
  if (!t) return Atom(bits);
  Collector* c = toplevel->core()->collector();
  switch (t->builtinTypeNumber()) {
    case builtin_types::kBoolean: return uint32_t(bits) ? kTrueAtom : kFalseAtom;
    case builtin_types::kInt: return atomFromInt32(int32_t(uint32_t(bits)));
    case builtin_types::kUint: return atomFromDouble(c, double(uint32_t(bits)));
    case builtin_types::kNumber: return atomFromDouble(c, std::bit_cast<double>(bits));
    case builtin_types::kFloat: return atomBoxFloat(c, std::bit_cast<float>(uint32_t(bits)));
    case builtin_types::kObject:
    case builtin_types::kVoid: return Atom(bits);
    case builtin_types::kString: return bits ? Atom(bits) | kAtomString : kNullStringAtom;
    case builtin_types::kNamespace: return bits ? Atom(bits) | kAtomNamespace : kNullNamespaceAtom;
    default: return bits ? Atom(bits) | kAtomObject : kNullObjectAtom;
  }
}

namespace {

// Receivers arrive as value words for closures, script initializers and
// Object's own methods, as object pointers for every other class.
bool receiverIsValue(const MethodInfo* m, Toplevel* toplevel) {
  Traits* d = m->declarer();
  if (!d || d->kind() == TraitsKind::Script) return true;
  return d->builtinTypeNumber() == builtin_types::kObject ||
         d == toplevel->objectClass()->instanceTraits();
}

}  // namespace

Atom invokeTypedFromAtoms(MethodEnv* env, int32_t argc, Atom* argv) {
  Toplevel* toplevel = env->toplevel();
  MethodInfo* m = env->method();
  const MethodSignature* sig = m->getSignature(toplevel->raiser());
  // On the machine stack, which the collector scans.
  auto* a = static_cast<uint64_t*>(__builtin_alloca(sizeof(uint64_t) * size_t(argc + 1)));
  Atom self = argv[0];
  a[0] = receiverIsValue(m, toplevel) || !atomIsObject(self) ? self : uintptr_t(atomPointer(self));
  for (int32_t i = 1; i <= argc; ++i)
    a[i] = i <= sig->paramCount ? bitsForType(toplevel, sig->paramType(i), argv[i]) : argv[i];
  uint64_t r = env->callTyped(argc, a);
  if (m->isSetter()) return kUndefinedAtom;
  return atomForType(toplevel, sig->returnType.get(), r);
}

}  // namespace tq::pc
