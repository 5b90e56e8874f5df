// JSON's precompiled half: stringify's argument checks (replacer, property
// list, indentation text), parse's null check and the reviver walk
// (Walker). Parsing and writing are the natives of vm/builtins/json, called
// directly on the class object (the bodies cannot name private statics).
#include <cmath>

#include "bodies/JSON.bodies.h"
#include "builtin/Array.h"
#include "builtin/Boolean.h"
#include "builtin/Function.h"
#include "builtin/JSON.h"
#include "builtin/Number.h"
#include "builtin/Object.h"
#include "builtin/String.h"
#include "builtin/SyntaxError.h"
#include "builtin/TypeError.h"
#include "builtin/Walker.h"
#include "builtin/float.h"
#include "vm/builtins/json/json_class.h"
#include "vm/core/model/script_object.h"
#include "vm/core/pool/abc_names.h"
#include "vm/exec/pcrt/support.h"

namespace builtin::impl {

namespace {

bool isNumeric(pc::Frame& f, pc::Value v) { return f.is<builtin::Number>(v) || f.is<builtin::float_>(v); }

// Coerced to Object: undefined becomes null, anything else stays.
pc::Value toObjectType(pc::Value v) { return v.isUndefined() ? pc::Value::null() : v; }

}  // namespace

// The K3 namespace as this library's pool carries it: the writer looks
// toJSON up there before the public namespace.
void JSON_cinit_call(pc::Frame& f, NN<builtin::JSON::Class> self) {
  tq::AbcName name;
  tq::pc::multinameOf(f, "K3::toJSON"_n, &name);
  init_as3ns(self, name.ns());
}

pc::Value JSON_static_parse(pc::Frame& f, NN<builtin::JSON::Class> self, String* text, builtin::Function reviver) {
  if (!text) f.throwError(f.classOf<builtin::SyntaxError>(), 1132);
  pc::Value value = static_cast<tq::JSONClass*>(self.p)->parseCore(text);
  if (reviver.isNull()) return value;
  pc::Value walker = pc::Value::ofObject(f.construct<builtin::Walker>(reviver).p);
  pc::Value holder = pc::Value::ofObject(f.construct<builtin::Object>().p);
  holder.object()->setAtomProperty(f.str(""_s)->toAtom(), value.word());
  return toObjectType(f.call(walker, "walk"_n, holder, f.str(""_s)));
}

String* JSON_static_stringify(pc::Frame& f, NN<builtin::JSON::Class> self, pc::Value value, pc::Value replacer,
                              pc::Value space) {
  bool isFunction = f.is<builtin::Function>(replacer);
  bool isArray = f.is<builtin::Array>(replacer);
  // Strictly null: undefined is refused like any other value.
  if (!replacer.isNull() && !isFunction && !isArray) f.throwError(f.classOf<builtin::TypeError>(), 1131);

  // Only null, a String or a number choose the indentation; anything else is none.
  if (!space.isNull() && !f.is<builtin::K3_String>(space) && !isNumeric(f, space)) space = pc::Value::null();
  String* gap = f.str(""_s);
  if (f.is<builtin::K3_String>(space)) {
    gap = f.toString(space);
    if (gap->length() > 10) gap = f.toString(f.call(space, "K3::substring"_n, 0.0, 10.0));
  } else if (isNumeric(f, space)) {
    // Math.min(10, Math.floor(n)) blanks; substring treats NaN and negatives as 0.
    double n = std::floor(f.toNumber(space));
    double count = std::isnan(n) ? 0 : std::fmin(10, n);
    gap = f.toString(f.call(pc::Value::of(f.str("          "_s)), "K3::substring"_n, 0.0, count));
  }

  pc::Value list = pc::Value::null();
  pc::Value fn = pc::Value::null();
  if (isArray)
    list = pc::Value::ofObject(
        JSON_static_computePropertyList(f, self, builtin::Array(f.coerce<builtin::Array>(replacer))).p);
  else if (isFunction)
    fn = replacer;
  return static_cast<tq::JSONClass*>(self.p)->stringifySpecializedToString(value, list, fn, gap);
}

// The names of r's own elements in index order, first appearance only:
// Strings as they are, numbers as their text, anything else nothing.
builtin::Array JSON_static_computePropertyList(pc::Frame& f, NN<builtin::JSON::Class>, builtin::Array r) {
  pc::Value source = pc::Value::ofObject(f.deref(r).p);
  NN<builtin::Array> result = f.construct<builtin::Array>();
  pc::Value out = pc::Value::ofObject(result.p);
  pc::Value taken = pc::Value::ofObject(f.construct<builtin::Object>().p);
  uint32_t length = f.toUint32(f.get(source, "length"_n));
  uint32_t next = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (!f.toBoolean(f.call(source, "hasOwnProperty"_n, pc::Value::of(i)))) continue;  // a hole
    pc::Value v = f.getIndex(source, i);
    if (!f.is<builtin::K3_String>(v) && !isNumeric(f, v)) continue;
    String* name = f.toString(v);
    if (f.toBoolean(f.call(taken, "hasOwnProperty"_n, name))) continue;
    taken.object()->setAtomProperty(name->toAtom(), pc::Value::of(true).word());
    out.object()->setUintProperty(next++, pc::Value::of(name).word());
  }
  return builtin::Array(result);
}

void Walker_ctor(pc::FrameOf<builtin::Walker>& f, NN<builtin::Walker> self, builtin::Function reviver) {
  f.superConstruct<builtin::Object>(self);
  set_reviver(self, reviver);
}

// Post-order: the members of holder[name] first (undefined deletes one),
// then the reviver on (name, value) with holder as receiver.
pc::Value Walker_walk(pc::FrameOf<builtin::Walker>& f, NN<builtin::Walker> self, pc::Value holder, String* name) {
  pc::Value me = pc::Value::ofObject(self.p);
  pc::Value val = toObjectType(f.getByValue(holder, pc::Value::of(name)));
  if (f.is<builtin::Array>(val)) {
    tq::ScriptObject* a = val.object();
    uint32_t length = f.toUint32(f.get(val, "length"_n));
    for (uint32_t i = 0; i < length; ++i) {
      pc::Value element = f.call(me, "walk"_n, val, f.toString(pc::Value::of(i)));
      if (element.isUndefined())
        a->delUintProperty(i);
      else
        a->setUintProperty(i, element.word());
    }
  } else if (val.isObject() && !f.is<builtin::Boolean>(val) && !isNumeric(f, val) &&
             !f.is<builtin::K3_String>(val)) {
    // The object's own enumerable names; the walk stops at the first name
    // that is no longer its own (one deleted by an earlier reviver call).
    tq::ScriptObject* o = val.object();
    for (int32_t index = o->nextNameIndex(0); index > 0; index = o->nextNameIndex(index)) {
      pc::Value key = pc::Value::fromWord(o->nextName(index));
      if (!f.toBoolean(f.call(val, "hasOwnProperty"_n, key))) break;
      pc::Value member = f.call(me, "walk"_n, val, f.toString(key));
      if (member.isUndefined())
        o->deleteAtomProperty(key.word());
      else
        o->setAtomProperty(key.word(), member.word());
    }
  }
  return f.callValue(pc::Value::ofObject(reviver(self).p), holder, name, val);
}

}  // namespace builtin::impl
