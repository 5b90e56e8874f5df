#include "vm/exec/reader/builtin_library.h"

#include <atomic>
#include <memory>
#include <span>

#include "vm/core/objects/script_core.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/pool/type_env.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"
#include "vm/exec/reader/abc_reader.h"

namespace tq {

namespace {

// Keeps the type environment the builtin pool was read through alive for
// the core's lifetime (the pool refers to it).
class BuiltinLibraryState final : public ScriptCore::Extension {
 public:
  explicit BuiltinLibraryState(ScriptCore* core) : env(core) {}
  TypeEnv env;
};

// Process-wide code, not per-core data.
std::atomic<BuiltinBlockReader> blockReader{nullptr};

ConstantPool* readBuiltinBlock(TypeEnv* env, std::span<const uint8_t> bytes, ErrorRaiser* raiser,
                               const AbcLoadContext* context, int32_t apiVersion) {
  return readBlock(env, bytes, raiser, context, apiVersion);
}

void markBuiltin(MethodInfo* m) {
  if (m) m->setFlags(mflags::kBuiltinMethod);
}

// The null and void types: no declarations, final, resolved at once.
void makeSingletonTypes(ScriptCore* core, TypeEnv& env, ConstantPool* pool, ErrorRaiser* raiser) {
  static const struct {
    uint8_t number;
    ConstantString name;
  } kSingletons[] = {{builtin_types::kNull, kStrNull}, {builtin_types::kVoid, kStrVoid}};
  for (const auto& s : kSingletons) {
    Traits* t = Traits::create(pool, nullptr, 0, 0, 0, TraitsKind::Singleton, raiser);
    t->setName(env.publicNamespace(), core->constant(s.name));
    t->setFlags(tflags::kFinal);
    t->setBuiltinTypeNumber(s.number);
    t->resolveWithBases(raiser);
    env.setBuiltin(s.number, t);
    // Return types name void; type names are looked up in the domain, so it
    // is defined there (null is never named), public in every API version
    // like the library's marked names, so movies at any version see it.
    if (s.number == builtin_types::kVoid) {
      Namespace* everyVersion =
          core->internNamespace(core->newNamespace(core->emptyString(), Namespace::kNamespace, 0));
      env.defineType(everyVersion, t->name(), t, pool);
    }
  }
}

// The class-side types of the classes whose class objects native code
// makes, found by their class type names in the library's class list.
void recordClassSides(ScriptCore* core, ConstantPool* pool) {
  static const struct {
    const char* name;
    ScriptCore::BuiltinClassSide side;
  } kClassSides[] = {{"Object$", ScriptCore::kObjectClassSide},
                     {"Class$", ScriptCore::kClassClassSide},
                     {"Math$", ScriptCore::kMathClassSide},
                     {"Number$", ScriptCore::kNumberClassSide},
                     {"float$", ScriptCore::kFloatClassSide},
                     {"int$", ScriptCore::kIntClassSide},
                     {"uint$", ScriptCore::kUintClassSide},
                     {"Boolean$", ScriptCore::kBooleanClassSide},
                     {"String$", ScriptCore::kStringClassSide},
                     {"Vector$", ScriptCore::kVectorClassSide}};
  Traits** sides = core->builtinClassSideTraits();
  for (const auto& k : kClassSides) {
    sides[k.side] = nullptr;
    for (Traits* t : pool->classTraits) {
      if (t && t->name() && t->name()->equalsLatin1(k.name)) {
        sides[k.side] = t;
        break;
      }
    }
  }
}

ScriptCore::BuiltinLibraryLoaded loadBuiltinLibrary(ScriptCore* core,
                                                    const ScriptCore::BuiltinLibrary& library) {
  auto state = std::make_unique<BuiltinLibraryState>(core);
  ThrowingRaiser raiser;
  ConstantPool* pool = blockReader.load(std::memory_order_acquire)(
      &state->env, std::span<const uint8_t>(library.bytes, library.size), &raiser,
      static_cast<const AbcLoadContext*>(library.readContext), 82);
  // Builtin code is not interrupted mid-method; the list lengths are read
  // through their guards, so a tampered list ends the process here.
  for (MethodInfo* m : pool->methods) markBuiltin(m);
  for (Traits* t : pool->classTraits)
    if (t) markBuiltin(t->init());
  for (Traits* t : pool->scriptTraits)
    if (t) markBuiltin(t->init());
  // The reader stamped the types it treats specially; the rest of the
  // builtin classes get their numbers here.
  static const struct {
    const char* name;
    uint8_t number;
  } kMoreBuiltins[] = {{"Date", 4},           {"Error", 5},  {"Math", 9},
                       {"MethodClosure", 10}, {"QName", 15}, {"RegExp", 16}};
  for (Traits* t : pool->instanceTraits) {
    if (!t || !t->name() || t->builtinTypeNumber() != builtin_types::kOther) continue;
    for (const auto& b : kMoreBuiltins) {
      if (!t->name()->equalsLatin1(b.name)) continue;
      t->setBuiltinTypeNumber(b.number);
      state->env.setBuiltin(b.number, t);
    }
  }
  makeSingletonTypes(core, state->env, pool, &raiser);
  // XML values keep their content in native storage; their instances carry
  // no dynamic property table.
  for (uint8_t n : {builtin_types::kXML, builtin_types::kXMLList})
    if (Traits* t = state->env.builtin(n)) t->clearFlags(tflags::kDynamic);
  // Messages name the internal Vector classes as script code writes them.
  static const struct {
    uint8_t number;
    ConstantString display;
  } kVectorNames[] = {{builtin_types::kVectorDouble, kStrVectorNumber},
                      {builtin_types::kVectorFloat, kStrVectorFloat},
                      {builtin_types::kVectorInt, kStrVectorInt},
                      {builtin_types::kVectorUint, kStrVectorUint},
                      {builtin_types::kVectorObject, kStrVectorAny}};
  for (const auto& v : kVectorNames)
    if (Traits* t = state->env.builtin(v.number)) t->setDisplayName(core->constant(v.display));
  Traits** table = core->builtinTraits();
  for (int32_t n = 1; n < builtin_types::kOther; ++n) table[n] = state->env.builtin(uint8_t(n));
  recordClassSides(core, pool);
  ScriptCore::BuiltinLibraryLoaded loaded;
  loaded.domain = state->env.domain();
  loaded.pool = pool;
  loaded.state = state.release();
  return loaded;
}

}  // namespace

void installBuiltinLibraryLoader(BuiltinBlockReader read) {
  blockReader.store(read ? read : &readBuiltinBlock, std::memory_order_release);
  ScriptCore::setBuiltinLibraryLoader(loadBuiltinLibrary);
}

}  // namespace tq
