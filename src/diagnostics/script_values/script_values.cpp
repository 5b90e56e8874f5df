#include "diagnostics/script_values/script_values.h"

#include <cmath>
#include <memory>
#include <unordered_map>

#include "gc/collector/gc_object.h"
#include "vm/builtins/amf/amf3.h"
#include "vm/builtins/amf/object_streams.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/date/date_object.h"
#include "vm/builtins/dictionary/dictionary.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/builtins/xml/xml_classes.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/names/namespace.h"
#include "vm/core/traits/traits.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"
#include "vm/core/strings/utf8.h"
#include "vm/core/tables/atom_table_object.h"

namespace tq {

namespace {

std::string utf8Of(const String* s) {
  Utf8Temp t(s);
  return std::string(t.c_str(), static_cast<size_t>(t.length()));
}

// A display list's movie clip is sent as null: its class is found by name
// (the display classes live above this library).
bool isMovieClip(const ScriptObject* o) {
  for (const Traits* t = o->traits(); t; t = t->base()) {
    const String* name = t->name();
    const Namespace* ns = t->ns();
    if (name && name->equalsLatin1("MovieClip") && ns && ns->uri() && ns->uri()->equalsLatin1("glint.display"))
      return true;
  }
  return false;
}

bool isFunctionAtom(Atom v) {
  return atomIsObject(v) && !atomIsNull(v) && ScriptObject::isFunction(static_cast<ScriptObject*>(atomPointer(v)));
}

// Runs `body` inside a try frame: false when it threw (the throw is
// dropped).
template <class F>
bool guardedCall(ScriptCore* core, F body) {
  TryFrame frame;
  frame.beginTry(core);
  try {
    body();
    frame.endTry();
    return true;
  } catch (const ScriptException&) {
    frame.beginCatch();
    frame.endTry();
    return false;
  }
}

// Takes nothing: the dynamic property writer's output below never writes
// bytes.
class NoBytes final : public DataOutput {
 public:
  explicit NoBytes(Toplevel* top) : top_(top) {}
  Toplevel* toplevel() const override { return top_; }
  void write(const void*, uint32_t) override {}

 private:
  Toplevel* top_;
};

// What a dynamic property writer writes lands on the collecting object, by
// name, and is sent from there.
class TelemetryDynamicPropertyOutput final : public Amf3ObjectOutput {
 public:
  TelemetryDynamicPropertyOutput(Toplevel* top, DataOutput& sink, ScriptObject* into)
      : Amf3ObjectOutput(top, sink), into_(into) {}
  void writeDynamicProperty(String* name, Atom value) override {
    if (!name) toplevel()->throwTypeError(2007, {toplevel()->text("name")});
    into_->setAtomProperty(toplevel()->core()->internString(name)->toAtom(), value);
  }

 private:
  ScriptObject* into_;  // rooted by the caller for the call
};

// The script output is attached to the native one only while the writer
// runs.
struct AttachedOutput {
  DynamicPropertyOutputObject* script;
  AttachedOutput(DynamicPropertyOutputObject* s, Amf3ObjectOutput* native) : script(s) { script->attach(native); }
  ~AttachedOutput() { script->attach(nullptr); }
};

// One conversion: objects met so far (by address, only to find them again;
// the objects themselves stay reachable from the value being converted) and
// the cycle group every container made joins.
class ToTelemetry {
 public:
  explicit ToTelemetry(Toplevel* top) : top_(top), core_(top->core()) {}
  ~ToTelemetry() {
    if (group_) group_->close();  // from now on only outside references count
  }

  AMF3Value convert(Atom v) {
    core_->checkStack(top_);
    if (atomIsUndefined(v) || atomIsNull(v)) return AMF3Value::null();
    switch (atomTag(v)) {
      case kAtomBoolean:
        return AMF3Value::boolean(v == kTrueAtom);
      case kAtomInteger: {
        int64_t i = atomGetInt(v);
        if (i >= INT32_MIN && i <= INT32_MAX) return AMF3Value::integer(static_cast<int32_t>(i));
        return AMF3Value::number(static_cast<double>(i));
      }
      case kAtomDouble:
        return AMF3Value::number(atomDoubleValue(v));
      case kAtomString:
        return AMF3Value::string(utf8Of(static_cast<String*>(atomPointer(v))).c_str());
      case kAtomObject:
        break;
      default:  // a namespace, a boxed float
        return AMF3Value::null();
    }
    auto* o = static_cast<ScriptObject*>(atomPointer(v));
    if (ScriptObject::isFunction(o) || isMovieClip(o)) return AMF3Value::null();
    auto key = reinterpret_cast<uintptr_t>(o);
    auto seen = made_.find(key);
    if (seen != made_.end()) return AMF3Value::object(seen->second.first, seen->second.second);
    if (XMLObject* x = XMLObject::asXML(v)) return enter(key, amf3kind::kXml, new AMF3Xml(utf8Of(x->toXMLString()), false));
    if (auto* d = dynamic_cast<DateObject*>(o)) return enter(key, amf3kind::kDate, new AMF3Date(d->time()));
    if (ByteArrayObject* b = ByteArrayObject::asByteArray(v)) {
      // All the bytes, whatever the position.
      const ByteArray& bytes = b->bytes();
      const uint8_t* p = bytes.readableData();
      return enter(key, amf3kind::kByteArray, new AMF3ByteArray(std::vector<uint8_t>(p, p + bytes.length())));
    }
    if (o->toArrayObject()) return convertArray(key, o);
    // Before version 10 a Dictionary goes out as a plain object.
    if (dynamic_cast<DictionaryObject*>(o) && core_->rootMovieAboveVersion9())
      return convertDictionary(key, static_cast<DictionaryObject*>(o));
    if (auto* vec = dynamic_cast<VectorInstanceBase*>(o)) return convertVector(key, vec);
    return convertObject(key, o);
  }

 private:
  AMF3Value enter(uintptr_t key, uint8_t kind, AMF3Counted* made) {
    if (!group_) group_ = new AMF3CycleGroup();
    group_->join(made);
    made_.emplace(key, std::make_pair(kind, made));
    return AMF3Value::object(kind, made);
  }

  AMF3Value convertArray(uintptr_t key, ScriptObject* a) {
    auto* out = new AMF3Array();
    AMF3Value result = enter(key, amf3kind::kArray, out);
    // Dense: the elements present from 0 without a gap, cut before the
    // first function; every later enumerated entry (that function's too)
    // goes by name.
    uint32_t length = a->getLengthProperty();
    uint32_t dense = 0;
    while (dense < length && a->hasUintProperty(dense) && !isFunctionAtom(a->getUintProperty(dense))) ++dense;
    bool stoppedAtFunction = dense < length && a->hasUintProperty(dense);
    for (uint32_t i = 0; i < dense; ++i) out->dense.push_back(convert(a->getUintProperty(i)));
    uint32_t skipped = 0;
    uint32_t skip = dense + (stoppedAtFunction ? 1 : 0);
    for (int32_t i = a->nextNameIndex(0); i > 0; i = a->nextNameIndex(i)) {
      if (skipped < skip) {
        ++skipped;
        continue;
      }
      addMember(out->associative, a->nextName(i), a->nextValue(i));
    }
    return result;
  }

  // Keys and values in the table's order, an integer key as its decimal
  // name; a weak key that died is passed over.
  AMF3Value convertDictionary(uintptr_t key, DictionaryObject* d) {
    auto* out = new AMF3Dictionary();
    AMF3Value result = enter(key, amf3kind::kDictionary, out);
    AtomTableObject* table = d->tableObject();
    for (int32_t i = table->nextIndex(0); i > 0; i = table->nextIndex(i)) {
      Atom k = table->keyAt(i);
      if (atomIsUndefined(k)) continue;
      if (atomTag(k) == kAtomInteger) k = core_->atomToString(k)->toAtom();
      Atom v = table->valueAt(i);
      AMF3Value name = convert(k);
      AMF3Value value = convert(v);
      out->set(name, value);
    }
    return result;
  }

  template <class V, class T>
  AMF3Value copyNumbers(uintptr_t key, V* from) {
    auto* out = new T();
    AMF3Value result = enter(key, T::kKind, out);
    out->fixed = from->isFixed();
    const uint32_t n = from->length();
    out->items.reserve(n);
    for (uint32_t i = 0; i < n; ++i) out->items.push_back(from->list().get(i));
    return result;
  }

  // int, uint and Number vectors as they are; any other element type (float
  // included) element by element under the element class's alias ("*"
  // without one).
  AMF3Value convertVector(uintptr_t key, VectorInstanceBase* v) {
    if (auto* i = dynamic_cast<IntVectorObject*>(v)) return copyNumbers<IntVectorObject, AMF3IntVector>(key, i);
    if (auto* u = dynamic_cast<UIntVectorObject*>(v)) return copyNumbers<UIntVectorObject, AMF3UintVector>(key, u);
    if (auto* d = dynamic_cast<DoubleVectorObject*>(v)) return copyNumbers<DoubleVectorObject, AMF3DoubleVector>(key, d);
    auto* out = new AMF3ObjectVector();
    AMF3Value result = enter(key, amf3kind::kObjectVector, out);
    out->fixed = v->isFixed();
    VectorFamilyClass* family = v->vectorClass();
    Traits* element = family ? family->elementTraits() : nullptr;
    const bool any = !element || family == top_->builtinClass(ObjectVectorClass::kClassNumber);
    if (!any) out->typeName = utf8Of(top_->getAliasForTraits(element));
    // The elements are taken first: converting one may run script (a
    // typed member's getter) that changes the vector.
    const uint32_t n = v->length();
    AtomList elements(core_->collector(), n ? n : 1);
    for (uint32_t i = 0; i < n; ++i) elements.add(v->elementAtom(i));
    out->items.reserve(n);
    for (uint32_t i = 0; i < n; ++i) out->items.push_back(convert(elements.get(i)));
    return result;
  }

  AMF3Value convertObject(uintptr_t key, ScriptObject* o) {
    auto* out = new ScriptObjectValue();
    AMF3Value result = enter(key, amf3kind::kObject, out);
    Traits* type = o->traits();
    out->classTraits.set(utf8Of(top_->getAliasForTraits(type)), !type || type->isDynamic());
    if (type) {
      // Read by public name, through the class's getters; an externalizable
      // class lists none (and throws without an alias, to the caller).
      AtomList names(core_->collector(), 4);
      amf3SealedMemberNames(top_, type, names);
      for (uint32_t i = 0; i < names.length(); ++i) {
        auto* name = static_cast<String*>(atomPointer(names.get(i)));
        Atom value = top_->getProperty(o->toAtom(), Multiname(top_->publicNamespace(), name), o->vtable());
        out->classTraits.addMember(utf8Of(name));
        out->sealed.push_back(convert(value));
      }
    }
    ScriptObject* writer = out->classTraits.isDynamic() ? dynamicPropertyWriterOf(top_) : nullptr;
    if (writer) return writtenMembers(result, out, o, writer);
    for (int32_t i = o->nextNameIndex(0); i > 0; i = o->nextNameIndex(i))
      addMember(out->members, o->nextName(i), o->nextValue(i));
    return result;
  }

  // With ObjectEncoding.dynamicPropertyWriter set, the dynamic members are
  // the ones it writes, gathered on a plain object; a writer that throws
  // (or is no function) leaves none.
  AMF3Value writtenMembers(AMF3Value result, ScriptObjectValue* out, ScriptObject* o, ScriptObject* writer) {
    GCRootRC<ScriptObject> collected(core_->collector(), top_->objectClass()->constructNoArgsChecked());
    ScriptObject* into = collected.get();
    guardedCall(core_, [&] {
      Atom fn = top_->getPublicProperty(writer->toAtom(), "writeDynamicProperties");
      auto* output = static_cast<DynamicPropertyOutputObject*>(
          DynamicPropertyOutputObject::createInstance(top_->builtinClass(DynamicPropertyOutputObject::kClassNumber)));
      NoBytes sink(top_);
      TelemetryDynamicPropertyOutput native(top_, sink, into);
      AttachedOutput attached(output, &native);
      Atom argv[3] = {writer->toAtom(), o->toAtom(), output->toAtom()};
      if (!atomIsObject(fn) || atomIsNull(fn)) top_->throwTypeError(1006, {top_->text("writeDynamicProperties")});
      static_cast<ScriptObject*>(atomPointer(fn))->call(2, argv);
    });
    for (int32_t i = into->nextNameIndex(0); i > 0; i = into->nextNameIndex(i))
      addMember(out->members, into->nextName(i), into->nextValue(i));
    return result;
  }

  // A member by name; an empty name or a function value is passed over.
  void addMember(std::vector<std::pair<std::string, AMF3Value>>& to, Atom name, Atom value) {
    if (atomIsUndefined(name) || atomIsNull(name) || isFunctionAtom(value)) return;
    std::string text = utf8Of(core_->atomToString(name));
    if (text.empty()) return;
    AMF3Value v = convert(value);
    to.emplace_back(std::move(text), std::move(v));
  }

  Toplevel* top_;
  ScriptCore* core_;
  AMF3CycleGroup* group_ = nullptr;
  std::unordered_map<uintptr_t, std::pair<uint8_t, AMF3Counted*>> made_;
};

// The reverse: every object made is kept in a rooted array (reached from
// it, nothing made can be collected while the rest is built), and found
// again by the telemetry object it came from.
class FromTelemetry {
 public:
  explicit FromTelemetry(Toplevel* top)
      : top_(top), core_(top->core()), kept_(core_->collector(), newArrayOf(top)) {}

  Atom convert(const AMF3Value& v) {
    core_->checkStack(top_);
    switch (v.kind()) {
      case amf3kind::kUndefined:
        return kUndefinedAtom;
      case amf3kind::kNull:
        return kNullObjectAtom;
      case amf3kind::kFalse:
        return kFalseAtom;
      case amf3kind::kTrue:
        return kTrueAtom;
      case amf3kind::kInteger:
        return atomFromInt32(v.asInt());
      case amf3kind::kDouble:
        return atomFromDouble(core_->collector(), v.asDouble());
      case amf3kind::kString:
        return core_->internStringUTF8(v.asString())->toAtom();
      default:
        break;
    }
    AMF3Counted* from = v.asCounted();
    if (!from) return kUndefinedAtom;
    auto seen = made_.find(from);
    if (seen != made_.end()) return kept_->getUintProperty(seen->second);
    switch (v.kind()) {
      case amf3kind::kXmlDocument:
      case amf3kind::kXml: {
        auto* x = v.as<AMF3Xml>();
        ClassClosure* xmlClass = top_->builtinClass(XMLObject::kClassNumber);
        Atom argv[2] = {xmlClass->toAtom(),
                        core_->newStringUTF8(x->text.c_str(), static_cast<int32_t>(x->text.size()))->toAtom()};
        return keep(from, xmlClass->construct(1, argv));
      }
      case amf3kind::kDate: {
        double ms = v.as<AMF3Date>()->ms;
        // Clipped as the Date class clips a time.
        ms = std::isfinite(ms) && std::fabs(ms) <= 8.64e15 ? std::trunc(ms) + 0.0 : std::nan("");
        return keep(from, DateObject::create(top_, ms)->toAtom());
      }
      case amf3kind::kByteArray: {
        auto* in = v.as<AMF3ByteArray>();
        ByteArrayObject* b = byteArrayClassOf(top_)->constructNoArgs();
        Atom made = keep(from, b->toAtom());
        if (in->length()) b->bytes().write(in->data(), in->length());
        b->bytes().setPosition(0);
        return made;
      }
      case amf3kind::kArray: {
        auto* in = v.as<AMF3Array>();
        ArrayObject* a = newArrayOf(top_, static_cast<uint32_t>(in->dense.size()));
        Atom made = keep(from, a->toAtom());
        for (size_t i = 0; i < in->dense.size(); ++i) a->setUintProperty(static_cast<uint32_t>(i), convert(in->dense[i]));
        for (const auto& [name, value] : in->associative) setNamed(a, name.c_str(), value);
        return made;
      }
      case amf3kind::kObject:
        return convertObject(from, v.as<AMF3Object>());
      case amf3kind::kIntVector:
        return copyNumbers<VectorIntFamily>(from, v.as<AMF3IntVector>());
      case amf3kind::kUintVector:
        return copyNumbers<VectorUIntFamily>(from, v.as<AMF3UintVector>());
      case amf3kind::kDoubleVector:
        return copyNumbers<VectorDoubleFamily>(from, v.as<AMF3DoubleVector>());
      case amf3kind::kObjectVector:
        return convertObjectVector(from, v.as<AMF3ObjectVector>());
      case amf3kind::kDictionary:
        return convertDictionary(from, v.as<AMF3Dictionary>());
      default:
        return kUndefinedAtom;
    }
  }

 private:
  Atom keep(AMF3Counted* from, Atom made) {
    uint32_t at = kept_->getLengthProperty();
    kept_->setUintProperty(at, made);
    made_.emplace(from, at);
    return made;
  }

  void setNamed(ScriptObject* o, const char* name, const AMF3Value& value) {
    Atom v = convert(value);
    o->setAtomProperty(core_->internStringUTF8(name)->toAtom(), v);
  }

  template <class F>
  bool guarded(F body) {
    return guardedCall(core_, body);
  }

  // An instance of the class registered under the name, made with no
  // arguments; a plain Object when the name is empty, nothing is registered
  // under it, or the class cannot be made that way.
  ScriptObject* instanceOfAlias(const char* name) {
    ScriptObject* made = nullptr;
    if (name && *name) {
      String* alias = core_->internStringUTF8(name);
      guarded([&] {
        ClassClosure* cls = top_->getClassByAlias(alias);
        Atom argv[1] = {cls->toAtom()};
        Atom v = cls->construct(0, argv);
        if (atomIsObject(v) && !atomIsNull(v)) made = static_cast<ScriptObject*>(atomPointer(v));
      });
    }
    return made ? made : top_->objectClass()->constructNoArgsChecked();
  }

  // By public name, through the class's setters; a store the object does
  // not take (a sealed class, a read-only or typed member) is passed over.
  void storeNamed(ScriptObject* o, const char* name, const AMF3Value& value) {
    Atom v = convert(value);
    guarded([&] { top_->setPublicProperty(o->toAtom(), name, v); });
  }

  template <class F, class T>
  Atom copyNumbers(AMF3Counted* from, T* in) {
    using V = TypedVectorObject<F>;
    auto* family = static_cast<VectorFamilyClass*>(top_->builtinClass(F::kClassNumber));
    const uint32_t n = static_cast<uint32_t>(in->items.size());
    auto* out = static_cast<V*>(family->createVector(n, in->fixed));
    Atom made = keep(from, out->toAtom());
    for (uint32_t i = 0; i < n; ++i) out->setAtUintIndex(i, in->items[i]);
    return made;
  }

  // Of the class registered under the type name (the toplevel's fallback
  // for a name nobody registered), of any type for "*" or no name. An
  // element the vector's type refuses keeps the default there.
  Atom convertObjectVector(AMF3Counted* from, AMF3ObjectVector* in) {
    auto* generic = static_cast<VectorClass*>(top_->builtinClass(VectorClass::kClassNumber));
    const bool any = in->typeName.empty() || in->typeName == "*";
    ClassClosure* element = any ? nullptr : top_->findClassByAliasName(core_->internStringUTF8(in->typeName.c_str()));
    VectorFamilyClass* family = generic->specialize(element);
    const uint32_t n = static_cast<uint32_t>(in->items.size());
    VectorInstanceBase* out = family->createVector(n, in->fixed);
    Atom made = keep(from, out->toAtom());
    for (uint32_t i = 0; i < n; ++i) {
      Atom value = convert(in->items[i]);
      guarded([&] { out->setUintProperty(i, value); });
    }
    return made;
  }

  // Only a non-null string (interned) or object key is stored; an entry
  // under any other key is dropped.
  Atom convertDictionary(AMF3Counted* from, AMF3Dictionary* in) {
    ClassClosure* cls = top_->builtinClass(DictionaryClass::kClassNumber);
    Atom argv[2] = {cls->toAtom(), kFalseAtom};
    Atom made = keep(from, cls->construct(1, argv));
    auto* d = static_cast<ScriptObject*>(atomPointer(made));
    for (const auto& [k, value] : in->entries()) {
      if (k.kind() != amf3kind::kString && !k.isObjectKind()) continue;
      Atom key = convert(k);
      if (!atomIsObject(key) && !atomIsString(key)) continue;
      if (atomIsNull(key) || atomIsUndefined(key)) continue;
      Atom v = convert(value);
      d->setAtomProperty(key, v);
    }
    return made;
  }

  Atom convertObject(AMF3Counted* from, AMF3Object* in) {
    const AMF3Traits* t = in ? in->traits() : nullptr;
    ScriptObject* o = instanceOfAlias(t ? t->className() : nullptr);
    Atom made = keep(from, o->toAtom());
    if (!in) return made;
    if (auto* dyn = dynamic_cast<AMF3DynamicObject*>(in)) {
      for (int32_t i = 0; t && i < t->memberCount(); ++i) {
        const char* name = t->memberName(i);
        if (const AMF3Value* value = name ? dyn->sealed(name) : nullptr) storeNamed(o, name, *value);
      }
      for (size_t i = 0; i < dyn->dynamicCount(); ++i)
        storeNamed(o, dyn->dynamicAt(i).first.c_str(), dyn->dynamicAt(i).second);
    } else if (auto* sv = dynamic_cast<ScriptObjectValue*>(in)) {
      for (size_t i = 0; i < sv->sealed.size(); ++i)
        storeNamed(o, sv->classTraits.memberName(static_cast<int32_t>(i)), sv->sealed[i]);
      for (const auto& [name, value] : sv->members) storeNamed(o, name.c_str(), value);
    }
    return made;
  }

  Toplevel* top_;
  ScriptCore* core_;
  GCRootRC<ArrayObject> kept_;
  std::unordered_map<AMF3Counted*, uint32_t> made_;
};

}  // namespace

const AMF3Traits* ScriptObjectValue::traits() const { return &classTraits; }

const char* ScriptObjectValue::nextDynamicMemberName() {
  if (next_ >= members.size()) {
    next_ = 0;
    return nullptr;
  }
  return members[next_++].first.c_str();
}

void ScriptObjectValue::writeDynamicMemberValue(AMF3Writer& w) {
  if (next_ > 0 && next_ <= members.size()) w.writeValue(members[next_ - 1].second);
}

void ScriptObjectValue::writeSealedMembers(AMF3Writer& w) const {
  for (const AMF3Value& v : sealed) w.writeValue(v);
}

void ScriptObjectValue::forEachChild(const std::function<void(AMF3Counted*)>& fn) const {
  for (const auto& v : sealed) fn(v.asCounted());
  for (const auto& m : members) fn(m.second.asCounted());
}

AMF3Value telemetryValueFromAtom(Toplevel* toplevel, Atom value) {
  AMF3Value out;
  {
    ToTelemetry conversion(toplevel);
    out = conversion.convert(value);
  }
  return out;
}

void writeAtomAsTelemetryValue(AMF3Writer& writer, Toplevel* toplevel, Atom value) {
  AMF3Value v = telemetryValueFromAtom(toplevel, value);
  writer.writeValue(v);
}

Atom atomFromTelemetryValue(const AMF3Value& value, Toplevel* toplevel) {
  FromTelemetry conversion(toplevel);
  return conversion.convert(value);
}

}  // namespace tq
