/*
 * Builds the native side of two script classes, dates and time zones, on top of the calendar
 * functions in `date::` and a platform zone service. A date is one millisecond value: script calls
 * read or replace it, and nearly all the arithmetic is passed on with that value. A zone object
 * owns at most one counted platform zone. The two halves meet when script picks a local zone,
 * whose platform zone is then installed as the override in `date::`, and when a zone is asked for
 * its offset at a date's time. Both class objects hold script objects in members that their
 * gcTrace must report.
 */
#include "vm/builtins/date/date_object.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "platform/port/port.h"
#include "platform/time/clock.h"
#include "platform/time/time_zone.h"
#include "vm/builtins/date/date_core.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/core/errors/call_stack_entry.h"
#include "vm/core/model/builtin_seams.h"
#include "vm/core/printer/text_printer.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"
#include "vm/core/pool/abc_names.h"

namespace tq {

namespace {

// Runs as the class's instance creator. The object is constructed in collector memory of exactly
// this type's size, so a subclass with more native fields would need a creator of its own. The
// time stays NaN until the caller stores one.
ScriptObject* createDateInstance(ClassClosure* cls) {
  DispatchTable* itable = cls->instanceVTable();
  void* mem = ScriptObject::allocate(itable, sizeof(DateObject));
  return ::new (mem) DateObject(itable, cls->prototype());
}

ScriptObject* createTimeZoneInstance(ClassClosure* cls) {
  DispatchTable* itable = cls->instanceVTable();
  void* mem = ScriptObject::allocate(itable, sizeof(TimeZoneObject));
  return ::new (mem) TimeZoneObject(itable, cls->prototype());
}

double parseText(String* s) {
  return s->is8Bit() ? date::parse(s->latin1View()) : date::parse(s->utf16View());
}

ScriptObject* objectOf(Atom a) { return static_cast<ScriptObject*>(atomPointer(a)); }

// Slot 0 of argv is not an argument, so argument i sits at argv[i] and exists when argc >= i. With
// argc 2, i = 2 reads argv[2] and i = 3 gives the absent value.
double argNumber(int32_t argc, const Atom* argv, int32_t i, double absent) {
  return argc >= i ? atomToNumber(argv[i]) : absent;
}

// Plain ASCII letters compared without case, as the case-insensitive sort
// of the zone names (all ASCII) orders them.
bool lessIgnoringCase(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = uint8_t(x + 32);
    if (y >= 'A' && y <= 'Z') y = uint8_t(y + 32);
    if (x != y) return x < y;
  }
  // With an equal common part the shorter name sorts first, which keeps this a strict ordering as
  // the sort requires.
  return a.size() < b.size();
}

}  // namespace

// --- DateObject ---------------------------------------------------------------------

DateObject* DateObject::create(Toplevel* toplevel, double time) {
  auto* d = static_cast<DateObject*>(createDateInstance(toplevel->builtinClass(kClassNumber)));
  d->time_ = date::timeClip(time);
  return d;
}

double DateObject::component(int index) const { return date::component(time_, index); }

String* DateObject::_toString(int32_t index) {
  // An unknown form falls back to form 0 instead of failing, so the script call gets text for any
  // index.
  if (index < 0 || index > 6) index = 0;
  std::string text = date::format(time_, index);
  return core()->newStringLatin1(text.c_str(), int32_t(text.size()));
}

double DateObject::_setTime(double t) {
  time_ = date::timeClip(t);
  return time_;
}

// Indexes 0 to 7 are the UTC components, 8 to 15 the local ones, 16 the zone offset and 17 the
// time itself. Anything else yields NaN.
double DateObject::_get(int32_t index) { return index >= 0 && index <= 17 ? component(index) : NAN; }

double DateObject::set(int k, int32_t n, const uint64_t* args) {
  // Only the arguments that land in a component are converted: the rest
  // are ignored, as the setter ignores them.
  int32_t room = 8 - (k < 0 ? -k : k);
  // Setter k can fill the components from k to 7. For hours, k = 4 or -4 leaves room for 4 values:
  // hours, minutes, seconds and milliseconds. The largest room, 7 at k = 1 or -1, is the size of
  // the array below, so k must not be 0.
  int32_t used = std::min(n, room);
  double values[7];
  for (int32_t i = 0; i < used; ++i) values[i] = atomToNumber(Atom(args[i]));
  time_ = date::setComponents(time_, k, values, used);
  return time_;
}

// --- DateClass ----------------------------------------------------------------------

namespace {

// A Date's diagnostic text form: "<", text form 0, ">@" and its address;
// other objects go to the writer this one replaced.
std::atomic<bool (*)(TextPrinter&, const ScriptObject*)> otherDiagnosticText{nullptr};
bool writeDateDiagnosticText(TextPrinter& out, const ScriptObject* o) {
  if (auto* d = dynamic_cast<const DateObject*>(o)) {
    out.writeChar('<');
    out.write(date::format(d->time(), 0));
    out.write(">@");
    out.writeHex(reinterpret_cast<uintptr_t>(d));
    return true;
  }
  // Null either because no writer was installed before this one or because the store in
  // createClass has not happened yet. Both cases report the object as not written.
  auto other = otherDiagnosticText.load(std::memory_order_acquire);
  return other && other(out, o);
}

}  // namespace

ClassClosure* DateClass::createClass(DispatchTable* classTable, ScriptObject* delegate) {
  static std::once_flag once;
  // Once per process, however many toplevels create the class. A second exchange would return this
  // very writer, store it as the fallback and make it call itself without end for objects that are
  // not dates.
  std::call_once(once, [] {
    otherDiagnosticText.store(builtinSeams().writeDiagnosticText.exchange(&writeDateDiagnosticText));
  });
  void* mem = ScriptObject::allocate(classTable, sizeof(DateClass));
  auto* cls = ::new (mem) DateClass(classTable, delegate);
  DispatchTable* itable = classTable->instanceTable();
  void* pm = ScriptObject::allocate(itable, sizeof(DateObject));
  // The prototype is itself a date, with the invalid time NaN, so the date natives have a time
  // value to read when they are called on it. Its own delegate is the Object prototype.
  cls->setPrototype(::new (pm) DateObject(itable, cls->toplevel()->objectClass()->prototype()));
  cls->setPrototypeConstructor();
  cls->setInstanceCreator(&createDateInstance);
  return cls;
}

DateClass::DateClass(DispatchTable* t, ScriptObject* d) : ClassClosure(t, d) {}

DateClass::~DateClass() { localTimeZone_ = nullptr; }

// The own member is traced before the base class takes over, and the base's result tells the
// collector whether more work is left.
bool DateClass::gcTrace(Collector* c, size_t cursor) {
  localTimeZone_.trace(c);
  return ClassClosure::gcTrace(c, cursor);
}

double DateClass::now() {
  int32_t jitter = core()->config().timerJitterMicros;
  if (jitter <= 0) return currentTimeMillisecondsUtc();
  // The read lands at a random point of a fixed busy wait, so its cost
  // does not tell where in the interval the clock was read.
  uint32_t before = 0, after = 0;
  // Splits the wait into a part before and a part after the clock read, both spun below.
  randomTimingJitter(uint32_t(jitter), &before, &after);
  spinWaitTicks(before);
  double t = currentTimeMillisecondsUtc();
  spinWaitTicks(after);
  return t;
}

Atom DateClass::call(int32_t, Atom*) {
  // Called as a function, the class ignores its arguments and returns text, not an object.
  std::string text = date::format(date::timeClip(now()), 0);
  return core()->newStringLatin1(text.c_str(), int32_t(text.size()))->toAtom();
}

Atom DateClass::construct(int32_t argc, Atom* argv) {
  // A sampler accounts the construction (the clock read, parsing, the
  // components' conversions) to a "Date" pseudo-frame; without one none is
  // pushed.
  CallStackEntry frame(core(), samplerPseudoFrameName(core(), "Date"));
  double t;
  if (argc == 0) {
    t = now();
  } else if (argc == 1) {
    // Only a single string argument is parsed. With two or more arguments a string goes through
    // ToNumber like any other value.
    Atom v = argv[1];
    t = atomIsString(v) ? parseText(static_cast<String*>(atomPointer(v))) : atomToNumber(v);
  } else {
    // Converted in order (each may run script), extra arguments ignored.
    double c[7];
    // The day of the month counts from 1, so it alone defaults to 1. Arguments (2024, 1) give
    // 2024, 1, 1, 0, 0, 0, 0.
    for (int32_t i = 0; i < 7; ++i) c[i] = argNumber(argc, argv, i + 1, i == 2 ? 1.0 : 0.0);
    t = date::fromComponents(false, c[0], c[1], c[2], c[3], c[4], c[5], c[6]);
  }
  // Every stored value is clipped, the components' too: a component date
  // beyond +-8.64e15 is invalid, not a value no other path can hold.
  auto* d = static_cast<DateObject*>(createDateInstance(this));
  d->setTimeRaw(date::timeClip(t));
  return d->toAtom();
}

double DateClass::parse(pc::Value text) {
  return parseText(core()->atomToString(text.word()));
}

double DateClass::UTC(pc::Value year, pc::Value month, pc::Value date, pc::Value hours, pc::Value minutes,
                      pc::Value seconds, pc::Value ms, int32_t, const uint64_t*) {
  double c[7];
  pc::Value v[7] = {year, month, date, hours, minutes, seconds, ms};
  for (int i = 0; i < 7; ++i) c[i] = atomToNumber(v[i].word());
  return date::fromComponents(true, c[0], c[1], c[2], c[3], c[4], c[5], c[6]);
}

pc::Value DateClass::get_localTimeZone() {
  ScriptObject* z = localTimeZone_;
  return z ? pc::Value::ofObject(z) : pc::Value::null();
}

void DateClass::set_localTimeZone(pc::Value zone) {
  ScriptObject* o = nullptr;
  if (!zone.isNullOrUndefined()) {
    ClassClosure* tz = toplevel()->builtinClass(TimeZoneObject::kClassNumber);
    // The coercion raises for a value of another type before any state has changed, so a failed
    // assignment keeps the previous zone.
    o = objectOf(tz->coerce(zone.word()));
  }
  localTimeZone_ = o;
  // Null, or a zone object without a platform zone, removes the override.
  auto* z = dynamic_cast<TimeZoneObject*>(o);
  date::setZoneOverride(z ? z->zone() : nullptr);
}

// --- TimeZoneObject -----------------------------------------------------------------

TimeZoneObject::~TimeZoneObject() { adopt(nullptr); }

// The new reference is stored before the old one is released. Passing null just drops the
// reference, which is how the destructor uses it.
void TimeZoneObject::adopt(NamedTimeZone* zone) {
  NamedTimeZone* old = zone_;
  zone_ = zone;
  if (old) old->release();
}

String* TimeZoneObject::get_displayName() {
  if (!zone_) return nullptr;
  const std::string& n = zone_->name();
  return core()->newStringUTF8(n.c_str(), int32_t(n.size()));
}

// A zone object made by plain construction has no platform zone. It then answers false here, 0 for
// the offsets and null for the name.
bool TimeZoneObject::get_usesDaylightSavings() { return zone_ && zone_->hasDaylightSaving(); }
int32_t TimeZoneObject::get_rawOffset() { return zone_ ? zone_->standardOffset() : 0; }
int32_t TimeZoneObject::get_daylightSavingsOffset() { return zone_ ? zone_->daylightOffset() : 0; }

int32_t TimeZoneObject::getOffset(pc::Value date) {
  Toplevel* top = toplevel();
  if (date.isNullOrUndefined()) top->throwArgumentError(2007, {core()->newStringLatin1("date")});
  // Coerced before the zone is looked at, so a wrong argument raises even on an object without a
  // zone. An invalid date has no offset to look up and gives 0.
  Atom d = top->builtinClass(DateObject::kClassNumber)->coerce(date.word());
  if (!zone_) return 0;
  double t = static_cast<DateObject*>(objectOf(d))->time();
  return std::isfinite(t) ? zone_->offset(t) : 0;
}

// --- TimeZoneClass ------------------------------------------------------------------

ClassClosure* TimeZoneClass::createClass(DispatchTable* classTable, ScriptObject* delegate) {
  void* mem = ScriptObject::allocate(classTable, sizeof(TimeZoneClass));
  auto* cls = ::new (mem) TimeZoneClass(classTable, delegate);
  cls->createPrototypeObject();
  cls->setPrototypeConstructor();
  cls->setInstanceCreator(&createTimeZoneInstance);
  return cls;
}

TimeZoneClass::TimeZoneClass(DispatchTable* t, ScriptObject* d) : ClassClosure(t, d) {}

// Only a provider made by provider() is deleted here; one set from outside stays with its owner.
TimeZoneClass::~TimeZoneClass() {
  names_ = nullptr;
  if (ownsProvider_) delete provider_;
}

bool TimeZoneClass::gcTrace(Collector* c, size_t cursor) {
  names_.trace(c);
  return ClassClosure::gcTrace(c, cursor);
}

// Made on first use, so a program that never asks for zones creates no service.
TimeZoneProvider* TimeZoneClass::provider() {
  if (!provider_) {
    provider_ = new TimeZoneProvider();
    ownsProvider_ = true;
  }
  return provider_;
}

void TimeZoneClass::setProviderForTesting(TimeZoneProvider* p) {
  if (ownsProvider_) delete provider_;
  provider_ = p;
  ownsProvider_ = false;
  // The cached names came from the previous provider and must not outlive it.
  names_ = nullptr;
}

pc::Value TimeZoneClass::get_availableTimeZoneNames() {
  if (ScriptObject* cached = names_) return pc::Value::ofObject(cached);
  std::vector<std::string> known;
  provider()->knownNames(known);
  // Names that differ only in case compare equal and keep the provider's order.
  std::stable_sort(known.begin(), known.end(), lessIgnoringCase);
  Toplevel* top = toplevel();
  ScriptCore* c = core();
  VectorInstanceBase* v = newVectorOf(top, top->builtinClass(builtin_classes::kString), 0);
  // A name without a UTF-8 form of its own cannot become a String as
  // given: it is left out.
  for (const std::string& n : known)
    if (String* s = c->newStringUTF8(n.c_str(), int32_t(n.size()), true)) v->appendValue(s->toAtom());
  // Cached only once filled. Later calls return this same vector, so changes script makes to it
  // stay visible.
  names_ = v;
  return pc::Value::ofObject(v);
}

pc::Value TimeZoneClass::getTimeZone(String* name) {
  std::string n = name ? utf8Text(name) : std::string();
  // A NUL would cut the name short and open another zone.
  if (n.find('\0') != std::string::npos) return pc::Value::null();
  // The instance first: its construction may raise, and no zone reference
  // is held yet then.
  auto* tz = dynamic_cast<TimeZoneObject*>(constructNoArgsChecked());
  if (!tz) return pc::Value::null();
  // A null name reaches the provider as a null pointer, not as empty text. When the open fails,
  // the new object is simply left to the collector.
  NamedTimeZone* zone = provider()->open(name ? n.c_str() : nullptr);
  if (!zone) return pc::Value::null();
  tz->adopt(zone);
  return pc::Value::ofObject(tz);
}

}  // namespace tq
