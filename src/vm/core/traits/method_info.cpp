/*
 * Builds a method's signature from its declaration record and body header, and turns its declarer
 * and flags into a readable name. A method is first created, then bound with setDeclarer or made a
 * closure with makeFunction; both leave flags that build reads to pick the receiver and the
 * argument rules. A signature built before that step keeps the old choice until it is dropped or
 * resolved. getSignature builds on demand without judging the frame, while resolveSignature builds
 * anew and refuses a negative one.
 */
#include "vm/core/traits/method_info.h"

#include <algorithm>
#include <cstdint>

#include "vm/core/pool/abc_cursor.h"
#include "vm/core/traits/traits.h"

namespace tq {

MethodInfo::MethodInfo(ConstantPool* pool, int32_t id, size_t declOffset, uint32_t flags)
    : id_(id), declOffset_(declOffset), flags_(flags) {
  // Runs for each method made, but the hooks are installed just once per process.
  installTypePrinterHooks();
  pool_ = pool;
}

MethodInfo* MethodInfo::create(ConstantPool* pool, int32_t id, size_t declOffset, uint32_t flags,
                               bool hasMachineCode) {
  flags |=
      hasMachineCode ? (mflags::kNativeHandler | mflags::kCompiledBody) : mflags::kNoMachineCode;
  return new (pool->collector()) MethodInfo(pool, id, declOffset, flags);
}

MethodInfo* MethodInfo::createSynthetic(ConstantPool* pool, Traits* declarer) {
  // 0x300000 is kResolved with kNoMachineCode, and the next line takes the second away. Being
  // marked resolved, the method passes straight through resolveSignature, and its signature comes
  // from the first getSignature.
  auto* m = new (pool->collector()) MethodInfo(pool, -1, 0, 0x300000);
  m->clearFlags(mflags::kNoMachineCode);
  m->declarer_ = declarer;
  return m;
}

// A collected member added to the class needs a line here, or the collector may not see that it is
// in use.
bool MethodInfo::gcTrace(Collector* c, size_t) {
  pool_.trace(c);
  declarer_.trace(c);
  activation_.trace(c);
  declaringScope_.trace(c);
  signature_.trace(c);
  return false;
}

bool MethodSignature::gcTrace(Collector* c, size_t) {
  returnType.trace(c);
  types.trace(c);
  optionalValues.trace(c);
  return false;
}

bool MethodInfo::setDeclarer(Traits* t) {
  extra_ |= mextra::kOfferedToClass;
  if (declarer_) {
    TypeEnv* env = pool_->env();
    if (env->core()->isVerboseFor(kVerboseTraits)) {
      TextPrinter& out = env->core()->console();
      out.writeCString("WARNING: method ");
      print(out);
      out.writeCString(" was already bound to ");
      Traits::print(out, declarer_);
      out.writeChar('\n');
    }
    return false;
  }
  // The first declarer stays for good. Pointer and flag are set together because build takes the
  // declarer as receiver only when it finds both.
  declarer_ = t;
  flags_ |= mflags::kBoundToClass;
  return true;
}

void MethodInfo::makeFunction(ErrorRaiser* raiser) {
  if (extra_ & mextra::kOfferedToClass)
    raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kCorrupt);
  // Must precede the resolution: build looks at kClosure to decide whether missing and extra
  // arguments are accepted.
  flags_ |= mflags::kClosure;
  resolveSignature(raiser);
}

MethodSignature* MethodInfo::build(ErrorRaiser* raiser) {
  auto* sig = new (Collector::collectorOf(this)) MethodSignature(Collector::collectorOf(this));
  TypeEnv* env = pool_->env();
  Traits* receiver =
      (flags_ & mflags::kBoundToClass) && declarer_ ? declarer_.get() : env->objectTraits();
  sig->native = isNative();
  if (id_ < 0 || declOffset_ == 0) {
    // Made at run time: an empty body.
    sig->returnType = env->builtin(builtin_types::kVoid);
    // Two stack entries and one local give the frame of 3; parameter count and scope depth stay 0.
    sig->maxStack = 2;
    sig->localCount = 1;
    sig->frameSize = 3;
    sig->types.push_back(receiver);
    return sig;
  }
  AbcCursor c(pool_->abcStart(), pool_->abcEnd(), pool_->at(declOffset_), raiser);
  uint32_t paramCount = c.u30();
  uint32_t ret = c.u30();
  sig->paramCount = int32_t(paramCount);
  sig->returnType = pool_->typeForName(ret, raiser, true);
  sig->types.push_back(receiver);
  // Stays true for a method without parameters, so that one is flagged kAllUntyped too.
  bool allUntyped = true;
  for (uint32_t i = 0; i < paramCount; ++i) {
    Traits* t = pool_->typeForName(c.u30(), raiser, false);
    allUntyped &= t == nullptr;
    sig->types.push_back(t);
  }
  if (allUntyped) flags_ |= mflags::kAllUntyped;
  // Name and flags are read only to move the cursor on to the optional values, which follow them
  // in the record.
  c.u30();  // name
  c.u8();   // flags, already in flags_
  if (flags_ & mflags::kHasOptional) {
    uint32_t n = c.u30();
    if (n > paramCount) c.corrupt();  // the reader refuses it; names-only reads too
    sig->optionalCount = int32_t(n);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t index = c.u30();
      uint8_t kind = c.u8();
      // Optional values belong to the last parameters, and types[0] is the receiver. With 5
      // parameters and 2 optional values, i = 0 gives 5 - 2 + 0 + 1 = 4 and i = 1 gives 5. The
      // index stays in range only while n is at most paramCount.
      Traits* type = sig->types[paramCount - n + i + 1];
      std::string typeName = type ? Traits::print(type) : std::string();
      DeclaredType declared{type != nullptr, type ? type->builtinTypeNumber() : uint8_t(28),
                            typeName};
      sig->optionalValues.add(pool_->slotDefault(raiser, index, kind, declared));
    }
  }
  // An untyped closure accepts fewer or more arguments than it declares.
  if ((flags_ & mflags::kClosure) && allUntyped && sig->optionalCount == 0 && !sig->returnType) {
    if (paramCount == 0) {
      flags_ |= mflags::kIgnoreRest;
    } else {
      flags_ |= mflags::kIgnoreRest | mflags::kHasOptional;
      extra_ |= mextra::kAllOptional;
      // With two parameters requiredCount() becomes 2 - 2 = 0, and an argument left out reads as
      // undefined.
      sig->optionalCount = sig->paramCount;
      sig->optionalValues.clear();
      for (uint32_t i = 0; i < paramCount; ++i) sig->optionalValues.add(kUndefinedAtom);
    }
  }
  // Computed after the closure step, which may just have set kIgnoreRest.
  sig->acceptsExtra = flags_ & (mflags::kNeedArguments | mflags::kNeedRest | mflags::kIgnoreRest);
  // Native methods and methods without a body skip this and keep zeros for stack, locals, scope
  // depth and code offset.
  if (!sig->native && bodyOffset_) {
    AbcCursor b(pool_->abcStart(), pool_->abcEnd(), pool_->at(bodyOffset_), raiser);
    b.u30();  // method
    sig->maxStack = int32_t(b.u30());
    sig->localCount = int32_t(b.u30());
    int32_t initScope = int32_t(b.u30());
    int32_t maxScope = int32_t(b.u30());
    b.u30();  // code length
    sig->codeOffset = pool_->offsetOf(b.pos());
    // Limits near 2^31 would overflow the sums; such a frame counts as
    // negative, which resolution refuses.
    int64_t depth = int64_t(maxScope) - int64_t(initScope);
    // Stack 4, locals 3 and scopes from 1 to 5 give a depth of 4 and a frame of 4 + 3 + 4 = 11.
    int64_t frame = int64_t(sig->maxStack) + int64_t(sig->localCount) + depth;
    sig->scopeDepth = depth < INT32_MIN || depth > INT32_MAX ? -1 : int32_t(depth);
    sig->frameSize = frame < INT32_MIN || frame > INT32_MAX ? -1 : int32_t(frame);
  }
  return sig;
}

const MethodSignature* MethodInfo::getSignature(ErrorRaiser* raiser) {
  if (!signature_) signature_ = build(raiser);
  return signature_;
}

void MethodInfo::resolveSignature(ErrorRaiser* raiser) {
  if (flags_ & mflags::kResolved) return;
  // Replaces a signature getSignature may have built earlier, since binding or kClosure can have
  // changed the receiver or argument rules since.
  signature_ = build(raiser);
  const MethodSignature* s = signature_;
  if (!s->native && (s->frameSize < 0 || s->localCount < 0 || s->scopeDepth < 0))
    raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kCorrupt);
  if (s->types[0] && s->types[0]->isInterface()) flags_ &= ~mflags::kNoMachineCode;
  // Set last, so a call that leaves by raising an error does not mark the method resolved.
  flags_ |= mflags::kResolved;
}

size_t MethodInfo::bytesUsed() {
  // May build the signature. Three parameters give 112 + 48 = 160; the max keeps a negative count
  // from turning into a huge size.
  return 112 + 16 * size_t(std::max(0, getSignature()->paramCount));
}

bool MethodInfo::isInitializerOf(const Traits* t) const {
  return t && t->init() == this;
}

void MethodInfo::print(TextPrinter& out) const {
  std::string own = id_ >= 0 ? pool_->methodName(uint32_t(id_)) : std::string();
  if (own.empty() && !declarer_) {
    out.writeCString("MethodInfo-");
    out.writeInt(id_);
    return;
  }
  if (own.empty()) own = "<anonymous>";
  if (!declarer_) {
    out.write(own);
    return;
  }
  // Internal Vector classes go by the names scripts know them by.
  static const struct {
    const char* internal;
    const char* shown;
  } kVectorNames[] = {{"Vector$double", "Vector.<Number>"},
                      {"Vector$int", "Vector.<int>"},
                      {"Vector$uint", "Vector.<uint>"},
                      {"Vector$object", "Vector.<*>"}};
  std::string declarerName = utf8Text(declarer_->name());
  const char* shown = nullptr;
  bool classType = false;
  for (const auto& v : kVectorNames) {
    std::string_view name = declarerName;
    std::string_view in = v.internal;
    // The class type of a Vector class carries a trailing "$" as well.
    if (name == in ||
        (name.size() == in.size() + 1 && name.substr(0, in.size()) == in && name.back() == '$')) {
      // "Vector$int$" is one character longer than its table entry, so it prints as "Vector.<int>"
      // with "$" put back after it.
      shown = v.shown;
      classType = name.size() != in.size();
    }
  }
  if (shown) {
    const Namespace* ns = declarer_->ns();
    if (ns && ns->uri() && !ns->uri()->isEmpty()) {
      out.writeString(ns->uri());
      out.write("::");
    }
    out.writeCString(shown);
    if (classType) out.writeChar('$');
  } else {
    Traits::print(out, declarer_);
  }
  // Initializers end here without a slash or a name of their own; one of an instance type prints
  // as the type's name alone.
  if (isInitializerOf(declarer_)) {
    if (declarer_->kind() == TraitsKind::Class)
      out.writeCString("cinit");
    else if (declarer_->kind() == TraitsKind::Script)
      out.writeCString("$init");
    return;
  }
  out.writeCString(isGetter() ? "/get " : isSetter() ? "/set " : "/");
  out.write(own);
}

std::string MethodInfo::getName() const {
  TextPrinter out;
  out.setOutputStream(&out.buffer());
  print(out);
  return std::string(out.text());
}

}  // namespace tq
