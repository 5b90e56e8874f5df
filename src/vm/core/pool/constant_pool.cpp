#include "vm/core/pool/constant_pool.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/numeric/double_to_int.h"
#include "vm/core/pool/abc_cursor.h"
#include "vm/core/pool/block_kinds.h"

namespace tq::abc {

using namespace constant_kinds;

ConstantPool* ConstantPool::create(TypeEnv* env, std::vector<uint8_t> bytes, int32_t apiVersion) {
  Collector* c = env->collector();
  auto* pool = new (c) ConstantPool(c, env, std::move(bytes), apiVersion);
  env->addPool(pool);
  return pool;
}

ConstantPool::ConstantPool(Collector* c, TypeEnv* env, std::vector<uint8_t> bytes,
                           int32_t apiVersion)
    : doubles{std::numeric_limits<double>::quiet_NaN()},
      floats{std::numeric_limits<float>::quiet_NaN()},
      methods(c),
      instanceTraits(c),
      classTraits(c),
      scriptTraits(c),
      env_(env),
      serial_(env->nextPoolSerial()),
      bytes_(std::move(bytes)),
      apiVersion_(apiVersion) {
  if (bytes_.size() >= 4)
    version_ = uint32_t(bytes_[0]) | (uint32_t(bytes_[1]) << 8) | (uint32_t(bytes_[2]) << 16) |
               (uint32_t(bytes_[3]) << 24);
}

ConstantPool::~ConstantPool() = default;

bool ConstantPool::gcTrace(Collector* c, size_t) {
  methods.trace(c);
  instanceTraits.trace(c);
  classTraits.trace(c);
  scriptTraits.trace(c);
  return false;
}

AbcNamespaceSet* ConstantPool::newNamespaceSet() {
  sets_.push_back(std::make_unique<AbcNamespaceSet>());
  return sets_.back().get();
}

std::string_view ConstantPool::stringAt(uint32_t index) const {
  if (index == 0 || index >= stringOffsets.size()) return {};
  const uint8_t* p = at(stringOffsets[index]);
  uint32_t len = 0;
  size_t n = decodeU30(p, abcEnd(), &len);  // checked by the reader
  return std::string_view(reinterpret_cast<const char*>(p + n), len);
}

void ConstantPool::decodeMultiname(const uint8_t* pos, AbcName* out) const {
  // The reader has checked every record, so the fields are read unchecked
  // but never past the block.
  AbcCursor c(abcStart(), abcEnd(), pos, nullptr);
  uint8_t kind = c.u8();
  auto str = [&](uint32_t i) {
    out->hasName = i != 0;
    out->name = i ? stringAt(i) : std::string_view();
  };
  auto nsAt = [&](uint32_t i) { return i < namespaces.size() ? namespaces[i] : nullptr; };
  auto setAt = [&](uint32_t i) { return i < namespaceSets.size() ? namespaceSets[i] : nullptr; };
  uint8_t attr = 0;
  switch (kind) {
    case kQNameA:
      attr = Multiname::kAttribute;
      [[fallthrough]];
    case kQName: {
      out->ns = nsAt(c.u30());
      out->set = nullptr;
      str(c.u30());
      out->flags = Multiname::kQualified | attr;
      break;
    }
    case kMultinameA:
      attr = Multiname::kAttribute;
      [[fallthrough]];
    case kMultiname: {
      str(c.u30());
      out->set = setAt(c.u30());
      out->ns = nullptr;
      out->flags = Multiname::kNamespaceSet | attr;
      break;
    }
    case kRTQNameA:
      attr = Multiname::kAttribute;
      [[fallthrough]];
    case kRTQName:
      str(c.u30());
      out->ns = nullptr;
      out->set = nullptr;
      out->flags = Multiname::kQualified | Multiname::kRuntimeNamespace | attr;
      break;
    case kRTQNameLA:
      attr = Multiname::kAttribute;
      [[fallthrough]];
    case kRTQNameL:
      out->hasName = false;
      out->name = {};
      out->ns = nullptr;
      out->set = nullptr;
      out->flags =
          Multiname::kQualified | Multiname::kRuntimeNamespace | Multiname::kRuntimeName | attr;
      break;
    case kMultinameLA:
      attr = Multiname::kAttribute;
      [[fallthrough]];
    case kMultinameL:
      out->hasName = false;
      out->name = {};
      out->ns = nullptr;
      out->set = setAt(c.u30());
      out->flags = Multiname::kNamespaceSet | Multiname::kRuntimeName | attr;
      break;
    case kTypeName: {
      uint32_t base = c.u30();
      c.u30();  // parameter count; only one parameter is read
      uint32_t param = c.u30();
      if (base > 0 && base < multinameOffsets.size()) {
        // The reader has refused a type name whose base is a type name.
        decodeMultiname(at(multinameOffsets[base]), out);
      }
      out->flags = out->flags | Multiname::kParameterized;
      out->typeParameter = param;
      return;
    }
    default:
      return;  // other kinds leave the record as it was
  }
  out->typeParameter = 0;
}

void ConstantPool::declarationName(uint32_t index, AbcName* out, ErrorRaiser* raiser) const {
  if (index == 0 || index >= multinameCount())
    raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kCpoolIndexRange,
               {std::to_string(index), std::to_string(multinameCount())});
  *out = AbcName();
  multinameAt(index, out);
  bool ok = !out->isAttribute() && !out->isRuntime() && out->hasName && (out->ns || out->set) &&
            !out->isTypeName() && (out->isQualified() || (hasNatives && out->hasNamespaceSet()));
  if (!ok)
    raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kCpoolWrongType,
               {std::to_string(index)});
}

Traits* ConstantPool::lookupPlainType(const AbcName& n, ErrorRaiser* raiser) const {
  Traits* found = nullptr;
  if (!n.hasName || n.isRuntime()) return nullptr;
  auto lookIn = [&](const AbcNamespace* ns) {
    Traits* t = env_->findType(ns, n.name);
    if (!t) return;
    if (found && found != t)
      raiseOrDie(raiser, ErrorClass::ReferenceError, error_ids::kAmbiguous, {nameText(n)});
    found = t;
  };
  if (n.hasNamespaceSet()) {
    if (n.set)
      for (const AbcNamespace* ns : n.set->namespaces) lookIn(ns);
  } else if (n.ns) {
    lookIn(n.ns);
  }
  return found;
}

Traits* ConstantPool::typeForName(uint32_t index, ErrorRaiser* raiser, bool allowVoid) const {
  if (index == 0) return nullptr;
  auto checkIndex = [&](uint32_t i) {
    if (i >= multinameCount())
      raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kCpoolIndexRange,
                 {std::to_string(i), std::to_string(multinameCount())});
  };
  checkIndex(index);
  // A parameterized name may nest (Vector.<Vector.<int>>): follow the
  // parameters to the innermost name, then instantiate outwards, without
  // recursion however deep the nesting.
  std::vector<AbcName> chain;
  uint32_t at = index;
  for (;;) {
    AbcName n;
    multinameAt(at, &n);
    chain.push_back(n);
    if (!n.isTypeName() || n.typeParameter == 0) break;
    if (chain.size() >= multinameCount())  // a cycle; the reader refuses them
      raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kCorrupt);
    at = n.typeParameter;
    checkIndex(at);
  }
  Traits* inner = nullptr;  // an untyped parameter
  for (size_t k = chain.size(); k-- > 0;) {
    const AbcName& n = chain[k];
    Traits* t = lookupPlainType(n, raiser);
    if (t && n.isTypeName()) {
      GenericInstantiator make = env_->instantiator();
      t = make ? make(raiser, t, inner) : nullptr;
    }
    if (!t) raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kClassNotFound, {nameText(n)});
    if (k > 0 && t == env_->builtin(builtin_types::kVoid))
      raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kVoidOnlyReturn);
    inner = t;
  }
  if (!allowVoid && inner == env_->builtin(builtin_types::kVoid))
    raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kVoidOnlyReturn);
  return inner;
}

bool ConstantPool::metadataListHasName(size_t offset, std::string_view name) const {
  AbcCursor c(abcStart(), abcEnd(), at(offset), nullptr);
  for (uint32_t n = c.u30(); n > 0; --n) {
    uint32_t index = c.u30();
    if (index < metadataNames.size() && stringAt(metadataNames[index]) == name) return true;
  }
  return false;
}

std::string ConstantPool::methodName(uint32_t methodIndex) const {
  if (methodIndex >= methodNames.size()) return {};
  int32_t n = methodNames[methodIndex];
  if (n >= 0) return std::string(stringAt(uint32_t(n)));
  AbcName name;
  uint32_t mn = uint32_t(-int64_t(n));
  if (mn >= multinameCount()) return {};
  multinameAt(mn, &name);
  return name.hasName ? std::string(name.name) : std::string();
}

}  // namespace tq::abc

namespace tq::abc {

bool DefaultValue::isZeroFor(bool hasType, uint8_t n) const {
  if (!hasType || n == builtin_types::kObject) return false;  // null and undefined are not 0
  switch (n) {
    case builtin_types::kBoolean:
      return kind == Kind::Boolean && !boolean;
    case builtin_types::kFloat: {
      if (kind != Kind::Float) return false;
      uint32_t bits;
      std::memcpy(&bits, &single, 4);
      return bits == 0;
    }
    case builtin_types::kInt:
    case builtin_types::kUint:
      return (kind == Kind::Integer && integer == 0) || (kind == Kind::Double && number == 0);
    case builtin_types::kNumber:
      if (kind == Kind::Integer) return integer == 0;
      return kind == Kind::Double && number == 0 && !std::signbit(number);
    default:
      return kind == Kind::Null;
  }
}

DefaultValue ConstantPool::slotDefault(ErrorRaiser* raiser, uint32_t index, uint8_t kind,
                                       const DeclaredType& type) const {
  using K = DefaultValue::Kind;
  namespace bt = builtin_types;
  DefaultValue v;
  uint8_t n = type.present ? type.builtinNumber : bt::kAny;
  if (index == 0) {
    switch (type.present ? n : 255) {
      case 255:
        v.kind = K::Undefined;
        break;
      case bt::kBoolean:
        v.kind = K::Boolean;
        break;
      case bt::kFloat:
        v.kind = K::Float;
        v.single = std::numeric_limits<float>::quiet_NaN();
        break;
      case bt::kInt:
      case bt::kUint:
        v.kind = K::Integer;
        break;
      case bt::kNumber:
        v.kind = K::Double;
        v.number = std::numeric_limits<double>::quiet_NaN();
        break;
      default:
        v.kind = K::Null;
        break;
    }
    return v;
  }
  auto range = [&](size_t count) {
    if (index >= count)
      raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kCpoolIndexRange,
                 {std::to_string(index), std::to_string(count)});
  };
  bool known = true;
  switch (kind) {
    case kUtf8:
      range(stringOffsets.size());
      v.kind = K::String;
      v.stringIndex = index;
      break;
    case kFloat:
      range(floats.size());
      v.kind = K::Float;
      v.single = floats[index];
      break;
    case kInt:
      range(ints.size());
      v.kind = K::Integer;
      v.integer = ints[index];
      break;
    case kUint:
      range(uints.size());
      v.kind = K::Integer;
      v.integer = uints[index];
      break;
    case kDouble:
      range(doubles.size());
      v.kind = K::Double;
      v.number = doubles[index];
      break;
    case kPrivateNs:
    case kNamespace:
    case kPackageNamespace:
    case kPackageInternalNs:
    case kProtectedNamespace:
    case kExplicitNamespace:
    case kStaticProtectedNs:
      range(namespaces.size());
      v.kind = K::Namespace;
      v.ns = namespaces[index];
      break;
    case kFalse:
    case kTrue:
      v.kind = K::Boolean;
      v.boolean = kind == kTrue;
      break;
    case kNull:
      v.kind = K::Null;
      break;
    default:
      known = false;
      break;
  }
  bool fits = known;
  if (known && type.present) {
    switch (n) {
      case bt::kBoolean:
        fits = v.kind == K::Boolean;
        break;
      case bt::kFloat:
        fits = v.kind == K::Float;
        break;
      case bt::kInt:
        fits = (v.kind == K::Integer && v.integer >= INT32_MIN && v.integer <= INT32_MAX) ||
               (v.kind == K::Double && std::trunc(v.number) == v.number &&
                v.number >= double(INT32_MIN) && v.number <= double(INT32_MAX));
        break;
      case bt::kUint:
        fits =
            (v.kind == K::Integer && v.integer >= 0 && v.integer <= int64_t(UINT32_MAX)) ||
            (v.kind == K::Double && double(numeric::modularDoubleToUint32(v.number)) == v.number);
        break;
      case bt::kNumber:
        fits = v.kind == K::Integer || v.kind == K::Double;
        break;
      case bt::kNamespace:
        fits = v.kind == K::Namespace || v.kind == K::Null;
        break;
      case bt::kString:
        fits = v.kind == K::String || v.kind == K::Null;
        break;
      case bt::kObject:
        fits = v.kind != K::Undefined;
        break;
      default:
        fits = v.kind == K::Null;
        break;
    }
  }
  if (!fits) {
    if (type.present)
      raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kIllegalDefault,
                 {std::string(type.name)});
    raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kCorrupt);
  }
  return v;
}

}  // namespace tq::abc
