// Date's precompiled half: setTime, the text-form methods and the K3
// setters over the natives of vm/builtins/date (called directly on the
// instance: the bodies cannot name private methods), the accessors over
// the K3 methods (through the method table, so a subclass's override
// answers), and the prototype functions, which coerce the receiver to Date
// (1034) first.
#include "bodies/Date.bodies.h"
#include "builtin/Array.h"
#include "builtin/Date.h"
#include "builtin/TimeZone.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/date/date_object.h"
#include "vm/core/model/toplevel.h"

namespace builtin::impl {

namespace {

// Carries out Date's instance methods, its accessors and its prototype functions, which reach the
// same natives by different routes. Instance methods cast self to the DateObject and call it
// directly. Accessors call the K3 method by name on the receiver. Prototype functions accept any
// value as receiver, so they check it first and then mostly go on by K3 name, ending in the
// instance methods when nothing is overridden. The component setters meet in setFromArguments,
// where the size of k picks the component and its sign picks local time or UTC. The cast itself
// checks nothing and relies on self being typed as a Date.
tq::DateObject* dateOf(NN<builtin::Date> self) { return static_cast<tq::DateObject*>(self.p); }

// The receiver of a prototype function as a Date (TypeError 1034 otherwise).
pc::Value dateReceiver(pc::Frame& f, pc::Value self) {
  // The coercion comes first, so callers may cast the returned value's object to DateObject
  // without testing it again.
  return pc::Value::ofObject(f.deref(f.coerce<builtin::Date>(self)).p);
}

// A K3 setter's whole argument list, as the component setter reads it:
// only the first seven can land in a component.
double setFromArguments(pc::Frame& f, NN<builtin::Date> self, int k, NN<builtin::Array> arguments) {
  // The count comes from the argument list and not from the declared parameters, because a
  // parameter that was left out cannot be told from one passed as undefined. setHours(5) gives n =
  // 1, while setHours(5, undefined) gives n = 2.
  uint32_t n = f.toUint32(f.get(pc::Value::ofObject(arguments.p), "length"_n));
  // This limit must stay ahead of the loop, since words has exactly seven slots. With nine
  // arguments n becomes 7, and the elements at 7 and 8 are never read.
  if (n > 7) n = 7;
  uint64_t words[7];
  // Elements are stored as raw value words, without conversion to Number here. Slots from n
  // upwards stay uninitialised, so n has to be handed on together with the array.
  for (uint32_t i = 0; i < n; ++i) words[i] = f.getIndex(pc::Value::ofObject(arguments.p), i).word();
  // k is 1 for the year, 2 month, 3 date, 4 hours, 5 minutes, 6 seconds and 7 milliseconds, and
  // negative for the UTC form. setUTCHours(5, 30) arrives as k = -4, n = 2, with the words of 5
  // and 30.
  return dateOf(self)->set(k, int32_t(n), words);
}

// A prototype setter: the receiver's K3 method applied to the function's
// own argument list (its count included).
// A prototype setter: the receiver checked, then its K3 setter applied to
// the prototype function's own argument list.
template <class Name>
double applyK3Setter(pc::Frame& f, pc::Value self, Name name, NN<builtin::Array> arguments) {
  // The check runs before the method is looked up, so a receiver of another type fails here and
  // never has its own method of that name called.
  pc::Value d = dateReceiver(f, self);
  // The method is fetched as a function value and run through apply, with d as its receiver and
  // the array as its arguments. This keeps the caller's argument count: two arguments given to the
  // prototype function reach the K3 setter as two, however many parameters it declares. An
  // override may return any value, hence the conversion to Number.
  return f.toNumber(f.call(f.get(d, name), "K3::apply"_n, d, arguments));
}

// A prototype getter. A receiver of exactly Date (no subclass) has Date's
// own natives as its K3 methods, and no dynamic property can take a K3
// name, so the component is read from it directly instead of by a call by
// name. Anything else is checked (1034) and its K3 method called through
// the method table, so a subclass's override answers.
template <class Name>
double protoGet(pc::Frame& f, pc::Value self, double (tq::DateObject::*own)(), Name name) {
  // A receiver that holds no object skips the shortcut and is left to the check in the last line,
  // which raises the error.
  if (tq::ScriptObject* o = self.object()) {
    // Looked up, not made: an exact Date exists only once its class does.
    tq::ClassClosure* date = f.toplevel()->classTable()->lookup(tq::DateObject::kClassNumber);
    // Comparing vtables is an exact class test: an instance of a subclass has a vtable of its own
    // and fails it. The test also has to precede the cast, because own is a member pointer called
    // on the object with no further check. If the lookup gave null, the object cannot be an exact
    // Date and the slow path decides.
    if (date && o->vtable() == date->instanceVTable()) return (static_cast<tq::DateObject*>(o)->*own)();
  }
  // The slow path covers subclasses and wrong receivers alike. The result is converted because an
  // overriding method may return something other than a Number.
  return f.toNumber(f.call(dateReceiver(f, self), name));
}

}  // namespace

// Takes the one value itself instead of the argument list, so it bypasses setFromArguments and has
// no component number.
double Date_setTime(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, pc::Value t) { return dateOf(self)->_setTime(f.toNumber(t)); }

// The number passed to _toString selects the text form: 0 full, 1 date only, 2 time only, 3 to 5
// the locale forms of those three in the same order, and 6 UTC. It must agree with the native's
// own numbering, as nothing here checks it.
String* Date_toString(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return dateOf(self)->_toString(0); }
String* Date_toDateString(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return dateOf(self)->_toString(1); }
String* Date_toTimeString(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return dateOf(self)->_toString(2); }
// The locale forms are the plain forms shifted by three: 3 matches 0, 4 matches 1 and 5 matches 2.
String* Date_toLocaleString(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return dateOf(self)->_toString(3); }
String* Date_toLocaleDateString(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return dateOf(self)->_toString(4); }
String* Date_toLocaleTimeString(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return dateOf(self)->_toString(5); }
String* Date_toUTCString(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return dateOf(self)->_toString(6); }

// The unnamed parameters are declared but not read, here and in the other component setters. The
// values come from arguments, which alone shows how many were really passed.
double Date_setFullYear(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, pc::Value, pc::Value, pc::Value, NN<builtin::Array> arguments) {
  return setFromArguments(f, self, 1, arguments);
}
double Date_setMonth(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, pc::Value, pc::Value, NN<builtin::Array> arguments) {
  return setFromArguments(f, self, 2, arguments);
}
double Date_setDate(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, pc::Value, NN<builtin::Array> arguments) {
  return setFromArguments(f, self, 3, arguments);
}
// Hours can be followed by minutes, seconds and milliseconds, which is why four parameters are
// declared. A call with 5 and 30 passes k = 4 and n = 2, so the native is told of two values only.
double Date_setHours(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, pc::Value, pc::Value, pc::Value, pc::Value, NN<builtin::Array> arguments) {
  return setFromArguments(f, self, 4, arguments);
}
double Date_setMinutes(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, pc::Value, pc::Value, pc::Value, NN<builtin::Array> arguments) {
  return setFromArguments(f, self, 5, arguments);
}
double Date_setSeconds(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, pc::Value, pc::Value, NN<builtin::Array> arguments) {
  return setFromArguments(f, self, 6, arguments);
}
double Date_setMilliseconds(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, pc::Value, NN<builtin::Array> arguments) {
  return setFromArguments(f, self, 7, arguments);
}
// From here on k is negative: each UTC setter uses the number of its local counterpart with the
// sign turned, so -1 pairs with the 1 of Date_setFullYear. A wrong sign would still compile and
// would set the component in the wrong time frame.
double Date_setUTCFullYear(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, pc::Value, pc::Value, pc::Value, NN<builtin::Array> arguments) {
  return setFromArguments(f, self, -1, arguments);
}
double Date_setUTCMonth(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, pc::Value, pc::Value, NN<builtin::Array> arguments) {
  return setFromArguments(f, self, -2, arguments);
}
double Date_setUTCDate(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, pc::Value, NN<builtin::Array> arguments) {
  return setFromArguments(f, self, -3, arguments);
}
double Date_setUTCHours(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, pc::Value, pc::Value, pc::Value, pc::Value, NN<builtin::Array> arguments) {
  return setFromArguments(f, self, -4, arguments);
}
double Date_setUTCMinutes(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, pc::Value, pc::Value, pc::Value, NN<builtin::Array> arguments) {
  return setFromArguments(f, self, -5, arguments);
}
double Date_setUTCSeconds(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, pc::Value, pc::Value, NN<builtin::Array> arguments) {
  return setFromArguments(f, self, -6, arguments);
}
// The component numbers run from 1 to 7 and from -7 to -1. Zero is not used, since it could not
// carry the sign that tells UTC from local time.
double Date_setUTCMilliseconds(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, pc::Value, NN<builtin::Array> arguments) {
  return setFromArguments(f, self, -7, arguments);
}

// The accessors: one component each; a setter passes its value alone.
double Date_get_fullYear(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return f.toNumber(f.call(pc::Value::ofObject(self.p), "K3::getFullYear"_n)); }
// The result of the K3 setter, the new time value, is dropped because a property setter returns
// nothing. With no override, assigning 2024 leads to Date_setFullYear with an argument list of
// length 1, so the native gets n = 1 and no month or date.
void Date_set_fullYear(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, double value) { f.call(pc::Value::ofObject(self.p), "K3::setFullYear"_n, value); }
double Date_get_month(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return f.toNumber(f.call(pc::Value::ofObject(self.p), "K3::getMonth"_n)); }
void Date_set_month(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, double value) { f.call(pc::Value::ofObject(self.p), "K3::setMonth"_n, value); }
double Date_get_date(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return f.toNumber(f.call(pc::Value::ofObject(self.p), "K3::getDate"_n)); }
void Date_set_date(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, double value) { f.call(pc::Value::ofObject(self.p), "K3::setDate"_n, value); }
double Date_get_hours(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return f.toNumber(f.call(pc::Value::ofObject(self.p), "K3::getHours"_n)); }
// Assigning 5 here passes hours only: Date_setHours sees n = 1, and no minutes, seconds or
// milliseconds are supplied.
void Date_set_hours(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, double value) { f.call(pc::Value::ofObject(self.p), "K3::setHours"_n, value); }
double Date_get_minutes(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return f.toNumber(f.call(pc::Value::ofObject(self.p), "K3::getMinutes"_n)); }
void Date_set_minutes(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, double value) { f.call(pc::Value::ofObject(self.p), "K3::setMinutes"_n, value); }
double Date_get_seconds(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return f.toNumber(f.call(pc::Value::ofObject(self.p), "K3::getSeconds"_n)); }
void Date_set_seconds(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, double value) { f.call(pc::Value::ofObject(self.p), "K3::setSeconds"_n, value); }
double Date_get_milliseconds(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return f.toNumber(f.call(pc::Value::ofObject(self.p), "K3::getMilliseconds"_n)); }
void Date_set_milliseconds(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, double value) { f.call(pc::Value::ofObject(self.p), "K3::setMilliseconds"_n, value); }
// In the UTC accessors the property name ends in UTC, while the K3 method has UTC after get or
// set: fullYearUTC maps to getUTCFullYear. The names are looked up at run time, so a misspelt one
// is not caught by the C++ compiler.
double Date_get_fullYearUTC(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return f.toNumber(f.call(pc::Value::ofObject(self.p), "K3::getUTCFullYear"_n)); }
void Date_set_fullYearUTC(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, double value) { f.call(pc::Value::ofObject(self.p), "K3::setUTCFullYear"_n, value); }
double Date_get_monthUTC(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return f.toNumber(f.call(pc::Value::ofObject(self.p), "K3::getUTCMonth"_n)); }
void Date_set_monthUTC(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, double value) { f.call(pc::Value::ofObject(self.p), "K3::setUTCMonth"_n, value); }
double Date_get_dateUTC(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return f.toNumber(f.call(pc::Value::ofObject(self.p), "K3::getUTCDate"_n)); }
void Date_set_dateUTC(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, double value) { f.call(pc::Value::ofObject(self.p), "K3::setUTCDate"_n, value); }
double Date_get_hoursUTC(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return f.toNumber(f.call(pc::Value::ofObject(self.p), "K3::getUTCHours"_n)); }
void Date_set_hoursUTC(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, double value) { f.call(pc::Value::ofObject(self.p), "K3::setUTCHours"_n, value); }
double Date_get_minutesUTC(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return f.toNumber(f.call(pc::Value::ofObject(self.p), "K3::getUTCMinutes"_n)); }
void Date_set_minutesUTC(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, double value) { f.call(pc::Value::ofObject(self.p), "K3::setUTCMinutes"_n, value); }
double Date_get_secondsUTC(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return f.toNumber(f.call(pc::Value::ofObject(self.p), "K3::getUTCSeconds"_n)); }
void Date_set_secondsUTC(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, double value) { f.call(pc::Value::ofObject(self.p), "K3::setUTCSeconds"_n, value); }
double Date_get_millisecondsUTC(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return f.toNumber(f.call(pc::Value::ofObject(self.p), "K3::getUTCMilliseconds"_n)); }
void Date_set_millisecondsUTC(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, double value) { f.call(pc::Value::ofObject(self.p), "K3::setUTCMilliseconds"_n, value); }
double Date_get_time(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return f.toNumber(f.call(pc::Value::ofObject(self.p), "K3::getTime"_n)); }
// Reaches Date_setTime through the method table, so a subclass that overrides setTime also sees
// assignments to time.
void Date_set_time(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self, double value) { f.call(pc::Value::ofObject(self.p), "K3::setTime"_n, value); }
// This accessor and the two for the day of the week have getters only. Their values follow from
// the time and the zone and are not components that set can write, as the numbers 1 to 7 show.
double Date_get_timezoneOffset(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return f.toNumber(f.call(pc::Value::ofObject(self.p), "K3::getTimezoneOffset"_n)); }
double Date_get_day(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return f.toNumber(f.call(pc::Value::ofObject(self.p), "K3::getDay"_n)); }
double Date_get_dayUTC(pc::FrameOf<builtin::Date>& f, NN<builtin::Date> self) { return f.toNumber(f.call(pc::Value::ofObject(self.p), "K3::getUTCDay"_n)); }

// --- prototype functions ---------------------------------------------------------------

double Date_proto_setTime(pc::Frame& f, pc::Value self, pc::Value t) {
  // The receiver is checked before t is converted. Converting an object may run script code, and a
  // call on a wrong receiver must fail before that happens.
  pc::Value d = dateReceiver(f, self);
  // Calls the native directly, so an override of setTime in a subclass is not consulted here,
  // unlike in the component setters below.
  return static_cast<tq::DateObject*>(d.object())->_setTime(f.toNumber(t));
}
double Date_proto_valueOf(pc::Frame& f, pc::Value self) {
  // Goes by name with no shortcut for an exact Date, so each call pays for the method lookup. The
  // same holds for the text functions below that use a K3 name.
  return f.toNumber(f.call(dateReceiver(f, self), "K3::valueOf"_n));
}
String* Date_proto_toString(pc::Frame& f, pc::Value self) {
  // Uses the native's full form for every Date, subclasses included. An overridden toString is
  // therefore not called from here, although Date_proto_toJSON does call it.
  return static_cast<tq::DateObject*>(dateReceiver(f, self).object())->_toString(0);
}
String* Date_proto_toDateString(pc::Frame& f, pc::Value self) {
  // A subclass may answer with any value, so the result is coerced to String before it is returned
  // as one.
  return f.coerceString(f.call(dateReceiver(f, self), "K3::toDateString"_n));
}
String* Date_proto_toTimeString(pc::Frame& f, pc::Value self) {
  return f.coerceString(f.call(dateReceiver(f, self), "K3::toTimeString"_n));
}
String* Date_proto_toLocaleString(pc::Frame& f, pc::Value self) {
  return f.coerceString(f.call(dateReceiver(f, self), "K3::toLocaleString"_n));
}
String* Date_proto_toLocaleDateString(pc::Frame& f, pc::Value self) {
  return f.coerceString(f.call(dateReceiver(f, self), "K3::toLocaleDateString"_n));
}
String* Date_proto_toLocaleTimeString(pc::Frame& f, pc::Value self) {
  return f.coerceString(f.call(dateReceiver(f, self), "K3::toLocaleTimeString"_n));
}
String* Date_proto_toUTCString(pc::Frame& f, pc::Value self) {
  return f.coerceString(f.call(dateReceiver(f, self), "K3::toUTCString"_n));
}
// The key is ignored.
String* Date_proto_toJSON(pc::Frame& f, pc::Value self, String*) {
  // Calls K3::toString and not the prototype's toString, so a subclass that overrides the method
  // decides its own JSON text.
  return f.coerceString(f.call(dateReceiver(f, self), "K3::toString"_n));
}
double Date_proto_getUTCFullYear(pc::Frame& f, pc::Value self) {
  // The member pointer and the name must stand for the same component. An exact Date is answered
  // through the pointer and any subclass through the name, so a mismatched pair would give the two
  // different results for the same time. This applies to each getter below.
  return protoGet(f, self, &tq::DateObject::getUTCFullYear, "K3::getUTCFullYear"_n);
}
double Date_proto_getUTCMonth(pc::Frame& f, pc::Value self) {
  return protoGet(f, self, &tq::DateObject::getUTCMonth, "K3::getUTCMonth"_n);
}
double Date_proto_getUTCDate(pc::Frame& f, pc::Value self) {
  return protoGet(f, self, &tq::DateObject::getUTCDate, "K3::getUTCDate"_n);
}
double Date_proto_getUTCDay(pc::Frame& f, pc::Value self) {
  return protoGet(f, self, &tq::DateObject::getUTCDay, "K3::getUTCDay"_n);
}
double Date_proto_getUTCHours(pc::Frame& f, pc::Value self) {
  return protoGet(f, self, &tq::DateObject::getUTCHours, "K3::getUTCHours"_n);
}
double Date_proto_getUTCMinutes(pc::Frame& f, pc::Value self) {
  return protoGet(f, self, &tq::DateObject::getUTCMinutes, "K3::getUTCMinutes"_n);
}
double Date_proto_getUTCSeconds(pc::Frame& f, pc::Value self) {
  return protoGet(f, self, &tq::DateObject::getUTCSeconds, "K3::getUTCSeconds"_n);
}
double Date_proto_getUTCMilliseconds(pc::Frame& f, pc::Value self) {
  return protoGet(f, self, &tq::DateObject::getUTCMilliseconds, "K3::getUTCMilliseconds"_n);
}
double Date_proto_getFullYear(pc::Frame& f, pc::Value self) {
  // The local getters differ from the UTC ones only in the pair they pass. Both halves have to be
  // changed together.
  return protoGet(f, self, &tq::DateObject::getFullYear, "K3::getFullYear"_n);
}
double Date_proto_getMonth(pc::Frame& f, pc::Value self) {
  return protoGet(f, self, &tq::DateObject::getMonth, "K3::getMonth"_n);
}
double Date_proto_getDate(pc::Frame& f, pc::Value self) {
  return protoGet(f, self, &tq::DateObject::getDate, "K3::getDate"_n);
}
double Date_proto_getDay(pc::Frame& f, pc::Value self) {
  return protoGet(f, self, &tq::DateObject::getDay, "K3::getDay"_n);
}
double Date_proto_getHours(pc::Frame& f, pc::Value self) {
  return protoGet(f, self, &tq::DateObject::getHours, "K3::getHours"_n);
}
double Date_proto_getMinutes(pc::Frame& f, pc::Value self) {
  return protoGet(f, self, &tq::DateObject::getMinutes, "K3::getMinutes"_n);
}
double Date_proto_getSeconds(pc::Frame& f, pc::Value self) {
  return protoGet(f, self, &tq::DateObject::getSeconds, "K3::getSeconds"_n);
}
double Date_proto_getMilliseconds(pc::Frame& f, pc::Value self) {
  return protoGet(f, self, &tq::DateObject::getMilliseconds, "K3::getMilliseconds"_n);
}
double Date_proto_getTimezoneOffset(pc::Frame& f, pc::Value self) {
  // The offset takes the same shortcut as the components: for an exact Date it is read from the
  // native, with no call by name.
  return protoGet(f, self, &tq::DateObject::getTimezoneOffset, "K3::getTimezoneOffset"_n);
}
double Date_proto_getTime(pc::Frame& f, pc::Value self) {
  // An exact Date gets its time value straight from the native here, whereas Date_proto_valueOf
  // always goes through the K3 method.
  return protoGet(f, self, &tq::DateObject::getTime, "K3::getTime"_n);
}
double Date_proto_setFullYear(pc::Frame& f, pc::Value self, pc::Value, pc::Value, pc::Value, NN<builtin::Array> arguments) {
  // For a plain Date called with 2024 and 0, applyK3Setter applies K3::setFullYear to the same two
  // arguments. That runs Date_setFullYear, which passes k = 1, n = 2 and the two words to the
  // native. The unnamed parameters play no part.
  return applyK3Setter(f, self, "K3::setFullYear"_n, arguments);
}
double Date_proto_setMonth(pc::Frame& f, pc::Value self, pc::Value, pc::Value, NN<builtin::Array> arguments) {
  return applyK3Setter(f, self, "K3::setMonth"_n, arguments);
}
double Date_proto_setDate(pc::Frame& f, pc::Value self, pc::Value, NN<builtin::Array> arguments) {
  return applyK3Setter(f, self, "K3::setDate"_n, arguments);
}
double Date_proto_setHours(pc::Frame& f, pc::Value self, pc::Value, pc::Value, pc::Value, pc::Value, NN<builtin::Array> arguments) {
  return applyK3Setter(f, self, "K3::setHours"_n, arguments);
}
double Date_proto_setMinutes(pc::Frame& f, pc::Value self, pc::Value, pc::Value, pc::Value, NN<builtin::Array> arguments) {
  return applyK3Setter(f, self, "K3::setMinutes"_n, arguments);
}
double Date_proto_setSeconds(pc::Frame& f, pc::Value self, pc::Value, pc::Value, NN<builtin::Array> arguments) {
  return applyK3Setter(f, self, "K3::setSeconds"_n, arguments);
}
double Date_proto_setMilliseconds(pc::Frame& f, pc::Value self, pc::Value, NN<builtin::Array> arguments) {
  return applyK3Setter(f, self, "K3::setMilliseconds"_n, arguments);
}
double Date_proto_setUTCFullYear(pc::Frame& f, pc::Value self, pc::Value, pc::Value, pc::Value, NN<builtin::Array> arguments) {
  // The UTC setters differ from the local ones in the name alone. The negative component number is
  // added later, in the instance method that the name resolves to.
  return applyK3Setter(f, self, "K3::setUTCFullYear"_n, arguments);
}
double Date_proto_setUTCMonth(pc::Frame& f, pc::Value self, pc::Value, pc::Value, NN<builtin::Array> arguments) {
  return applyK3Setter(f, self, "K3::setUTCMonth"_n, arguments);
}
double Date_proto_setUTCDate(pc::Frame& f, pc::Value self, pc::Value, NN<builtin::Array> arguments) {
  return applyK3Setter(f, self, "K3::setUTCDate"_n, arguments);
}
double Date_proto_setUTCHours(pc::Frame& f, pc::Value self, pc::Value, pc::Value, pc::Value, pc::Value, NN<builtin::Array> arguments) {
  return applyK3Setter(f, self, "K3::setUTCHours"_n, arguments);
}
double Date_proto_setUTCMinutes(pc::Frame& f, pc::Value self, pc::Value, pc::Value, pc::Value, NN<builtin::Array> arguments) {
  return applyK3Setter(f, self, "K3::setUTCMinutes"_n, arguments);
}
double Date_proto_setUTCSeconds(pc::Frame& f, pc::Value self, pc::Value, pc::Value, NN<builtin::Array> arguments) {
  return applyK3Setter(f, self, "K3::setUTCSeconds"_n, arguments);
}
double Date_proto_setUTCMilliseconds(pc::Frame& f, pc::Value self, pc::Value, NN<builtin::Array> arguments) {
  // With one argument of 250 on a plain Date, this ends in set with k = -7 and n = 1.
  return applyK3Setter(f, self, "K3::setUTCMilliseconds"_n, arguments);
}

}  // namespace builtin::impl
