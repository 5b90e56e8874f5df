#include "vm/core/pool/constant_pool.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/numeric/double_to_int.h"
#include "vm/core/pool/abc_cursor.h"
#include "vm/core/pool/block_kinds.h"

namespace tq {

using namespace constant_kinds;

ConstantPool* ConstantPool::create(TypeEnv* env, std::vector<uint8_t> bytes, int32_t apiVersion) {
  Collector* c = env->collector();
  auto* pool = new (c) ConstantPool(c, env, std::move(bytes), apiVersion);
  env->addPool(pool);
  // The core keeps a weak holder of every pool made on it.
  env->core()->registerLivePool(pool);
  return pool;
}

ConstantPool::ConstantPool(Collector* c, TypeEnv* env, std::vector<uint8_t> bytes,
                           int32_t apiVersion)
    : doubles{std::numeric_limits<double>::quiet_NaN()},
      floats{std::numeric_limits<float>::quiet_NaN()},
      strings(c),
      namespaces(c),
      namespaceSets(c),
      methods(c),
      instanceTraits(c),
      classTraits(c),
      scriptTraits(c),
      typeNames_(c),
      env_(env),
      serial_(env->nextPoolSerial()),
      bytes_(std::move(bytes)),
      apiVersion_(apiVersion) {
  strings.push_back(nullptr);
  namespaces.push_back(nullptr);
  namespaceSets.push_back(nullptr);
  definitions_.set(c, this, PoolDefinitions::create(c, env->domain()));
  if (bytes_.size() >= 4)
    version_ = uint32_t(bytes_[0]) | (uint32_t(bytes_[1]) << 8) | (uint32_t(bytes_[2]) << 16) |
               (uint32_t(bytes_[3]) << 24);
}

ConstantPool::~ConstantPool() = default;

bool ConstantPool::gcTrace(Collector* c, size_t) {
  strings.trace(c);
  namespaces.trace(c);
  namespaceSets.trace(c);
  methods.trace(c);
  instanceTraits.trace(c);
  classTraits.trace(c);
  scriptTraits.trace(c);
  typeNames_.trace(c);
  definitions_.trace(c);
  return false;
}

String* ConstantPool::internedString(uint32_t index) const {
  if (index == 0 || index >= strings.size()) return nullptr;
  if (String* s = strings[index]) return s;
  std::string_view text = stringAt(index);
  String* s = env_->core()->internStringUTF8(text.data(), int32_t(text.size()));
  strings.set(index, s);
  return s;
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
  auto str = [&](uint32_t i) { return internedString(i); };
  auto nsAt = [&](uint32_t i) { return i < namespaces.size() ? namespaces[i] : nullptr; };
  auto setAt = [&](uint32_t i) { return i < namespaceSets.size() ? namespaceSets[i] : nullptr; };
  uint32_t attr = 0;
  switch (kind) {
    case kQNameA:
      attr = Multiname::kAttribute;
      [[fallthrough]];
    case kQName: {
      Namespace* ns = nsAt(c.u30());
      out->setNamespace(ns);
      out->setName(str(c.u30()));
      out->setFlags(Multiname::kQualified | attr);
      break;
    }
    case kMultinameA:
      attr = Multiname::kAttribute;
      [[fallthrough]];
    case kMultiname: {
      out->setName(str(c.u30()));
      out->setNamespaceSet(setAt(c.u30()));
      out->setFlags(Multiname::kNamespaceSet | attr);
      break;
    }
    case kRTQNameA:
      attr = Multiname::kAttribute;
      [[fallthrough]];
    case kRTQName:
      out->setName(str(c.u30()));
      out->setNamespace(nullptr);
      out->setFlags(Multiname::kQualified | Multiname::kRuntimeNamespace | attr);
      break;
    case kRTQNameLA:
      attr = Multiname::kAttribute;
      [[fallthrough]];
    case kRTQNameL:
      out->setName(nullptr);
      out->setNamespace(nullptr);
      out->setFlags(Multiname::kQualified | Multiname::kRuntimeNamespace | Multiname::kRuntimeName |
                    attr);
      break;
    case kMultinameLA:
      attr = Multiname::kAttribute;
      [[fallthrough]];
    case kMultinameL:
      out->setName(nullptr);
      out->setNamespaceSet(setAt(c.u30()));
      out->setFlags(Multiname::kNamespaceSet | Multiname::kRuntimeName | attr);
      break;
    case kTypeName: {
      uint32_t base = c.u30();
      c.u30();  // parameter count; only one parameter is read
      uint32_t param = c.u30();
      if (base > 0 && base < multinameOffsets.size()) {
        // The reader has refused a type name whose base is a type name.
        decodeMultiname(at(multinameOffsets[base]), out);
      }
      out->setFlags(out->flags() | Multiname::kParameterized);
      out->setNextIndex(int32_t(param));
      return;
    }
    default:
      return;  // other kinds leave the record as it was
  }
  out->setNextIndex(0);
}

void ConstantPool::declarationName(uint32_t index, AbcName* out, ErrorRaiser* raiser) const {
  if (index == 0 || index >= multinameCount())
    raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kCpoolIndexRange,
               {std::to_string(index), std::to_string(multinameCount())});
  out->reset();
  multinameAt(index, out);
  bool ok = !out->isAttribute() && !out->isRuntime() && out->hasName() && out->rawNamespace() &&
            !out->isTypeName() && (out->isQualified() || (hasNatives && out->hasNamespaceSet()));
  if (!ok)
    raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kCpoolWrongType,
               {std::to_string(index)});
}

void ConstantPool::checkDeclarationName(uint32_t index, ErrorRaiser* raiser) const {
  if (index == 0 || index >= multinameCount())
    raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kCpoolIndexRange,
               {std::to_string(index), std::to_string(multinameCount())});
  // What declarationName accepts: a plain qualified name (not an attribute)
  // with a name and a namespace, or, with native bindings, a plain
  // namespace-set name with a name. Indexes are in range (the reader has
  // checked every record); entry 0 is "no name" and "no namespace".
  AbcCursor c(abcStart(), abcEnd(), at(multinameOffsets[index]), nullptr);
  bool ok = false;
  switch (c.u8()) {
    case kQName: {
      uint32_t ns = c.u30();
      uint32_t name = c.u30();
      ok = ns < namespaces.size() && namespaces[ns] && name != 0 && name < strings.size();
      break;
    }
    case kMultiname: {
      uint32_t name = c.u30();
      uint32_t set = c.u30();
      ok = hasNatives && name != 0 && name < strings.size() && set < namespaceSets.size() &&
           namespaceSets[set];
      break;
    }
    default:
      break;
  }
  if (!ok)
    raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kCpoolWrongType,
               {std::to_string(index)});
}

Traits* ConstantPool::lookupPlainType(const AbcName& n, ErrorRaiser* raiser) const {
  if (!n.hasName() || n.isRuntime()) return nullptr;
  if (!n.hasNamespaceSet()) return n.ns() ? env_->findType(n.ns(), n.name()) : nullptr;
  Traits* found = env_->findType(n.set(), n.name());
  if (found == ambiguousTraits())
    raiseOrDie(raiser, ErrorClass::ReferenceError, error_ids::kAmbiguous, {nameText(n)});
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
  // A plain name, most of them, is decoded and looked up once, with no
  // chain to keep.
  {
    AbcName n;
    multinameAt(index, &n);
    if (!n.isTypeName()) {
      Traits* t = lookupPlainType(n, raiser);
      if (!t) raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kClassNotFound, {nameText(n)});
      if (!allowVoid && t == env_->builtin(builtin_types::kVoid))
        raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kVoidOnlyReturn);
      return t;
    }
  }
  // A parameterized name may nest (Vector.<Vector.<int>>): follow the
  // parameters to the innermost name (or to one already instantiated), then
  // instantiate outwards, without recursion however deep the nesting.
  // The chain holds multiname indexes; each name is decoded again on the
  // way out (decoded names hold collected pointers, which stay on the
  // stack).
  std::vector<uint32_t> chain;
  uint32_t at = index;
  Traits* inner = nullptr;  // an untyped parameter
  for (;;) {
    if (at < typeNames_.size() && typeNames_[at]) {
      inner = typeNames_[at];  // a Vector type, never void
      break;
    }
    AbcName n;
    multinameAt(at, &n);
    chain.push_back(at);
    if (!n.isTypeName() || n.typeParameter() == 0) break;
    if (chain.size() >= multinameCount())  // a cycle; the reader refuses them
      raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kCorrupt);
    at = n.typeParameter();
    checkIndex(at);
  }
  // The types are made first and remembered after: a store into the memo
  // list while the collector marks makes it scan the whole list again, and
  // making a level's type allocates enough for a marking step to run between
  // two levels, so remembering each level as it was made cost the square of
  // the depth. Once made, asking the instantiator again for a level gives the
  // same type without allocating, so the second walk stores them all with no
  // marking in between.
  Traits* innermost = inner;
  bool remember = false;
  for (size_t k = chain.size(); k-- > 0;) {
    AbcName n;
    multinameAt(chain[k], &n);
    Traits* t = lookupPlainType(n, raiser);
    if (t && n.isTypeName()) {
      GenericInstantiator make = env_->instantiator();
      t = make ? make(raiser, t, inner) : nullptr;
      remember = true;
    }
    if (!t) raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kClassNotFound, {nameText(n)});
    if (k > 0 && t == env_->builtin(builtin_types::kVoid))
      raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kVoidOnlyReturn);
    inner = t;
  }
  if (remember) {
    typeNames_.resize(multinameCount());
    Traits* made = innermost;
    for (size_t k = chain.size(); k-- > 0;) {
      AbcName n;
      multinameAt(chain[k], &n);
      Traits* t = lookupPlainType(n, raiser);
      if (n.isTypeName()) {
        t = env_->instantiator()(raiser, t, made);
        typeNames_.set(chain[k], t);
      }
      made = t;
    }
    inner = made;
  }
  if (!allowVoid && inner == env_->builtin(builtin_types::kVoid))
    raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kVoidOnlyReturn);
  return inner;
}

void ConstantPool::forgetTypeNames() const {
  for (size_t i = 0; i < typeNames_.size(); ++i) typeNames_.set(i, nullptr);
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
  // Qualified, so pkg::area and other::area stay apart in traces and errors.
  return qualifiedText(name.firstNamespace(), name.name());
}

}  // namespace tq

namespace tq {

namespace {

bool atomIsZeroNumber(Atom v) {
  if (atomIsInteger(v)) return atomGetInt(v) == 0;
  return atomIsDouble(v) && atomDoubleValue(v) == 0;
}

}  // namespace

bool defaultIsZeroFor(Atom v, bool hasType, uint8_t n) {
  if (!hasType || n == builtin_types::kObject) return false;  // null and undefined are not 0
  switch (n) {
    case builtin_types::kBoolean:
      return v == kFalseAtom;
    case builtin_types::kFloat: {
      if (!atomIsFloat(v)) return false;
      float f = atomFloatValue(v);
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      return bits == 0;
    }
    case builtin_types::kInt:
    case builtin_types::kUint:
      return atomIsZeroNumber(v);
    case builtin_types::kNumber:
      if (atomIsInteger(v)) return atomGetInt(v) == 0;
      return atomIsDouble(v) && atomDoubleValue(v) == 0 && !std::signbit(atomDoubleValue(v));
    default:
      return atomIsNull(v);
  }
}

Atom ConstantPool::slotDefault(ErrorRaiser* raiser, uint32_t index, uint8_t kind,
                               const DeclaredType& type) const {
  namespace bt = builtin_types;
  Collector* c = collector();
  uint8_t n = type.present ? type.builtinNumber : bt::kAny;
  if (index == 0) {
    switch (type.present ? n : 255) {
      case 255:
        return kUndefinedAtom;
      case bt::kBoolean:
        return kFalseAtom;
      case bt::kFloat:
        return atomBoxFloat(c, std::numeric_limits<float>::quiet_NaN());
      case bt::kInt:
      case bt::kUint:
        return atomFromInt32(0);
      case bt::kNumber:
        return atomBoxDouble(c, std::numeric_limits<double>::quiet_NaN());
      case bt::kString:
        return kNullStringAtom;
      case bt::kNamespace:
        return kNullNamespaceAtom;
      default:
        return kNullObjectAtom;
    }
  }
  auto range = [&](size_t count) {
    if (index >= count)
      raiseOrDie(raiser, ErrorClass::VerifyError, error_ids::kCpoolIndexRange,
                 {std::to_string(index), std::to_string(count)});
  };
  bool known = true;
  Atom v = kUndefinedAtom;
  switch (kind) {
    case kUtf8:
      range(strings.size());
      v = internedString(index)->toAtom();
      break;
    case kFloat:
      range(floats.size());
      v = atomBoxFloat(c, floats[index]);
      break;
    case kInt:
      range(ints.size());
      v = atomFromInt32(ints[index]);
      break;
    case kUint:
      range(uints.size());
      v = atomFromUint32(uints[index]);
      break;
    case kDouble:
      range(doubles.size());
      v = atomBoxDouble(c, doubles[index]);
      break;
    case kPrivateNs:
    case kNamespace:
    case kPackageNamespace:
    case kPackageInternalNs:
    case kProtectedNamespace:
    case kExplicitNamespace:
    case kStaticProtectedNs:
      range(namespaces.size());
      v = namespaces[index]->toAtom();
      break;
    case kFalse:
    case kTrue:
      v = atomFromBool(kind == kTrue);
      break;
    case kNull:
      v = kNullObjectAtom;
      break;
    default:
      known = false;
      break;
  }
  bool fits = known;
  if (known && type.present) {
    switch (n) {
      case bt::kBoolean:
        fits = atomIsBoolean(v);
        break;
      case bt::kFloat:
        fits = atomIsFloat(v);
        break;
      case bt::kInt:
        fits = (atomIsInteger(v) && atomGetInt(v) >= INT32_MIN && atomGetInt(v) <= INT32_MAX) ||
               (atomIsDouble(v) && std::trunc(atomDoubleValue(v)) == atomDoubleValue(v) &&
                atomDoubleValue(v) >= double(INT32_MIN) && atomDoubleValue(v) <= double(INT32_MAX));
        break;
      case bt::kUint:
        fits = (atomIsInteger(v) && atomGetInt(v) >= 0 && atomGetInt(v) <= int64_t(UINT32_MAX)) ||
               (atomIsDouble(v) &&
                double(numeric::modularDoubleToUint32(atomDoubleValue(v))) == atomDoubleValue(v));
        break;
      case bt::kNumber:
        fits = atomIsInteger(v) || atomIsDouble(v);
        break;
      case bt::kNamespace:
        fits = atomIsNamespace(v) || atomIsNull(v);
        break;
      case bt::kString:
        fits = atomIsString(v) || atomIsNull(v);
        break;
      case bt::kObject:
        fits = v != kUndefinedAtom;
        break;
      default:
        fits = atomIsNull(v);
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

}  // namespace tq
