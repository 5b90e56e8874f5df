// The script classes Date (36) and TimeZone (35), native halves: instances
// and class objects bound to the declared library's natives. The time
// arithmetic, parser and text forms are date_core's.
#pragma once

#include <cstdint>
#include <limits>

#include "gc/collector/gc_object.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/exec/pc/value.h"

namespace tq {

class NamedTimeZone;
class String;
class TimeZoneProvider;

// A Date: one time value, NaN for an invalid date.
class DateObject final : public ScriptObject {
 public:
  static constexpr uint32_t kClassNumber = 36;

  // A new Date of the toplevel's Date class holding a clipped time value.
  static DateObject* create(Toplevel* toplevel, double time);

  DateObject(DispatchTable* table, ScriptObject* delegate) : ScriptObject(table, delegate) {}
  double time() const { return time_; }
  // Stores the value as it comes (callers clip).
  void setTimeRaw(double t) { time_ = t; }

  // --- natives -------------------------------------------------------------------
  double valueOf() { return time_; }
  String* _toString(int32_t index);
  double _setTime(double t);
  double _get(int32_t index);

  double getUTCFullYear() { return component(0); }
  double getUTCMonth() { return component(1); }
  double getUTCDate() { return component(2); }
  double getUTCDay() { return component(3); }
  double getUTCHours() { return component(4); }
  double getUTCMinutes() { return component(5); }
  double getUTCSeconds() { return component(6); }
  double getUTCMilliseconds() { return component(7); }
  double getFullYear() { return component(8); }
  double getMonth() { return component(9); }
  double getDate() { return component(10); }
  double getDay() { return component(11); }
  double getHours() { return component(12); }
  double getMinutes() { return component(13); }
  double getSeconds() { return component(14); }
  double getMilliseconds() { return component(15); }
  double getTimezoneOffset() { return component(16); }
  double getTime() { return component(17); }

  // The component setters: every argument through ToNumber, placed from
  // the named component on (extra ones ignored), the result clipped.
  double _setFullYear(int32_t n, const uint64_t* a) { return set(1, n, a); }
  double _setMonth(int32_t n, const uint64_t* a) { return set(2, n, a); }
  double _setDate(int32_t n, const uint64_t* a) { return set(3, n, a); }
  double _setHours(int32_t n, const uint64_t* a) { return set(4, n, a); }
  double _setMinutes(int32_t n, const uint64_t* a) { return set(5, n, a); }
  double _setSeconds(int32_t n, const uint64_t* a) { return set(6, n, a); }
  double _setMilliseconds(int32_t n, const uint64_t* a) { return set(7, n, a); }
  double _setUTCFullYear(int32_t n, const uint64_t* a) { return set(-1, n, a); }
  double _setUTCMonth(int32_t n, const uint64_t* a) { return set(-2, n, a); }
  double _setUTCDate(int32_t n, const uint64_t* a) { return set(-3, n, a); }
  double _setUTCHours(int32_t n, const uint64_t* a) { return set(-4, n, a); }
  double _setUTCMinutes(int32_t n, const uint64_t* a) { return set(-5, n, a); }
  double _setUTCSeconds(int32_t n, const uint64_t* a) { return set(-6, n, a); }
  double _setUTCMilliseconds(int32_t n, const uint64_t* a) { return set(-7, n, a); }

  // Setter k (1..7, negative for UTC) over value words.
  double set(int k, int32_t n, const uint64_t* args);

 private:
  double component(int index) const;

  double time_ = std::numeric_limits<double>::quiet_NaN();
};

// Date's class object: construction (now, one value, or local components,
// clipped), calling (the current time as text form 0), the statics and the
// script-selected local time zone.
class DateClass final : public ClassClosure {
 public:
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  DateClass(DispatchTable* classTable, ScriptObject* delegate);
  ~DateClass() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  Atom call(int32_t argc, Atom* argv) override;
  Atom construct(int32_t argc, Atom* argv) override;

  // The platform clock in ms, surrounded by the core's timer jitter.
  double now();

  // --- static natives --------------------------------------------------------------
  double parse(pc::Value text);
  // The declared rest values are ignored.
  double UTC(pc::Value year, pc::Value month, pc::Value date, pc::Value hours, pc::Value minutes,
             pc::Value seconds, pc::Value ms, int32_t restCount, const uint64_t* rest);
  pc::Value get_localTimeZone();
  // A TimeZone (or null) becomes the process-wide local zone.
  void set_localTimeZone(pc::Value zone);

 private:
  GCMemberRC<ScriptObject> localTimeZone_;
};

// A TimeZone: one counted reference to a platform zone, or none.
class TimeZoneObject final : public ScriptObject {
 public:
  static constexpr uint32_t kClassNumber = 35;

  TimeZoneObject(DispatchTable* table, ScriptObject* delegate) : ScriptObject(table, delegate) {}
  ~TimeZoneObject() override;
  NamedTimeZone* zone() const { return zone_; }
  // Takes over the caller's reference (the previous one is released).
  void adopt(NamedTimeZone* zone);

  // --- natives -------------------------------------------------------------------
  String* get_displayName();
  bool get_usesDaylightSavings();
  int32_t get_rawOffset();
  int32_t get_daylightSavingsOffset();
  // ArgumentError 2007 for null; a value that is no Date raises 1034.
  int32_t getOffset(pc::Value date);

 private:
  NamedTimeZone* zone_ = nullptr;
};

// TimeZone's class object: the platform's zone service and the cached,
// sorted list of its zone names.
class TimeZoneClass final : public ClassClosure {
 public:
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  TimeZoneClass(DispatchTable* classTable, ScriptObject* delegate);
  ~TimeZoneClass() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  // --- static natives --------------------------------------------------------------
  // The same Vector.<String> on every call (null without a zone service).
  pc::Value get_availableTimeZoneNames();
  // A new TimeZone for the name (null: the system zone), or null.
  pc::Value getTimeZone(String* name);

  // A test's own service in place of the platform's (owned by the caller;
  // the name list is made again on the next request).
  void setProviderForTesting(TimeZoneProvider* provider);

 private:
  TimeZoneProvider* provider();

  TimeZoneProvider* provider_ = nullptr;
  bool ownsProvider_ = false;
  GCMemberRC<ScriptObject> names_;
};

}  // namespace tq
