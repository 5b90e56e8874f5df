// The Date class (row 103): the constructor and Date(), UTC, the field
// getters and setters in local and universal time, getTime/setTime,
// getTimezoneOffset and toString, over the date record.
#include <cmath>
#include <limits>
#include <string>

#include "gc/fixed/system_malloc.h"
#include "platform/time/calendar.h"
#include "script2/core/coerce.h"
#include "script2/natives/calendar.h"
#include "script2/natives/date_record.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq::script2 {

// Doubles as the mark of ownership: attachDateRecord compares the destroy callback with this
// address to tell whether a peer is a date record.
void freeDateRecord(Script2Object*, uintptr_t record) {
  if (record) systemFree(reinterpret_cast<void*>(record));
}

void attachDateRecord(Script2Object* o, double t) {
  auto* record = static_cast<double*>(systemMallocRetry(sizeof(double), 0));
  *record = t;
  Script2ObjectExtras* e = o->extras();
  // An old record is freed only when kind and callback both show it was made here; another class's
  // peer must not go to systemFree. This happens before setNativePeer replaces the pointer.
  if (o->kind() == kObjectDate && e && e->nativePeer && e->destroyCallback == &freeDateRecord)
    freeDateRecord(o, e->nativePeer);
  o->setNativePeer(reinterpret_cast<uintptr_t>(record));
  o->setKind(kObjectDate);
  o->setNativeDestroyCallback(&freeDateRecord);
}

// Answers false and leaves *t untouched when the object carries no date record.
bool script2DateTime(Script2Object* o, double* t) {
  if (!o || o->kind() != kObjectDate || !o->extras() || !o->extras()->nativePeer) return false;
  *t = *reinterpret_cast<const double*>(o->extras()->nativePeer);
  return true;
}

bool setScript2DateTime(Script2Object* o, double t) {
  if (!o || o->kind() != kObjectDate || !o->extras() || !o->extras()->nativePeer) return false;
  *reinterpret_cast<double*>(o->extras()->nativePeer) = t;
  return true;
}

Script2Value makeScript2Date(Script2Runtime& rt, double t) {
  Script2Value v = Script2Value::newObject(rt);
  rt.host().setObjectClass(v.object(), "Date");
  attachDateRecord(v.object(), t);
  return v;
}

namespace {

// Without a timeline the host's governing version applies; a timeline that has no node counts as
// version 0.
int dateMovieVersion(NativeCallRecord* r) {
  Script2Host& host = r->rt->host();
  if (!r->timeline) return host.governingVersion();
  Script2Node* node = host.nodeOfTimeline(r->timeline);
  return node ? host.nodeMovieVersion(node) : 0;
}

Script2Value dateText(Script2Runtime& rt, double t, int version) {
  std::string text;
  formatDateText(rt.host(), text, 3, t);
  return Script2Value::fromCString(rt, text.c_str(), version);
}

}  // namespace

namespace {

// Field base (0-8) of a local or universal time value.
double dateField(uintptr_t base, double lt) {
  switch (base) {
    case 0: return calendar::yearFromTime(lt);
    case 1: return calendar::yearFromTime(lt) - 1900;
    case 2: return calendar::monthFromTime(lt);
    case 3: return calendar::dateFromTime(lt);
    case 4: return calendar::weekDay(lt);
    case 5: return calendar::hourFromTime(lt);
    case 6: return calendar::minuteFromTime(lt);
    case 7: return calendar::secondFromTime(lt);
    default: return calendar::msFromTime(lt);
  }
}

// A field getter (0-8 local, 128-136 universal) called without arguments
// converts nothing and reads no version: answered before the dispatcher's
// argument work. False for every other call.
bool answerPlainFieldGetter(NativeCallRecord* r) {
  uintptr_t method = r->method;
  bool utc = method >= 128;
  uintptr_t base = utc ? method - 128 : method;
  if (r->argc != 0 || r->construct || base > 8) return false;
  double t;
  // The call is handled even when the receiver is no date: the result is then left as it was.
  if (!script2DateTime(r->self.object(), &t)) return true;
  double lt = utc ? t : localTimeFromUtc(r->rt->host(), t);
  r->result = Script2Value::fromNumber(*r->rt, dateField(base, lt));
  return true;
}

}  // namespace

void dateNativeDispatch(NativeCallRecord* r) {
  using namespace calendar;
  if (answerPlainFieldGetter(r)) return;
  Script2Runtime& rt = *r->rt;
  Script2Host& host = rt.host();
  uintptr_t method = r->method;
  int V = dateMovieVersion(r);
  if (method == 256 && !r->construct) {
    r->result = dateText(rt, readDateClock(host), V);
    return;
  }
  // Defaults for components the caller leaves out: the date starts at 1, the rest at 0, so year
  // 2020 and month 1 alone mean 1 February 2020.
  double c[7] = {0, 0, 1, 0, 0, 0, 0};
  bool absent[7] = {false, false, false, false, false, false, false};
  int n = 0;
  for (; n < r->argc && n < 7; ++n) {
    // The first undefined ends the list, whatever follows. The constructor called with (2020,
    // undefined, 5) therefore sees one argument and takes 2020 as milliseconds.
    if (r->args[n].kind() == kKindUndefined) break;
    c[n] = script2ToNumber(rt, r->args[n]);
  }
  // Components count as universal time here, so no offset is applied. With fewer than two the
  // result stays unset.
  if (method == 257) {
    if (n >= 2) r->result = Script2Value::fromNumber(rt, makeDateFromParts(c));
    return;
  }
  // For methods other than the constructor, absent tells an omitted argument, which may take the
  // current field, from a passed NaN, which stays NaN.
  if (method != 256)
    for (int i = n; i < 7; ++i) {
      c[i] = std::numeric_limits<double>::quiet_NaN();
      absent[i] = true;
    }
  Script2Object* o = r->self.object();
  if (!o) return;
  Script2Value hold = r->self;
  if (method == 256) {
    // Only a plain object or an existing date receives a record; attaching one replaces the native
    // peer and the kind.
    if (!isPlainObject(o) && o->kind() != kObjectDate) return;
    double t;
    if (n == 0) {
      t = readDateClock(host);
      // From version 8 a new date holds whole milliseconds, rounded half up.
      if (V >= 8) t = std::floor(t + 0.5);
    } else if (n == 1) {
      t = c[0];  // neither clipped nor parsed from a text
    } else {
      t = utcFromLocalTime(host, makeDateFromParts(c));
    }
    attachDateRecord(o, t);
    return;
  }
  double t;
  if (!script2DateTime(o, &t)) return;
  switch (method) {
    case 16:
      r->result = Script2Value::fromNumber(rt, t);
      return;
    case 17: {
      double v = timeClip(c[0]);
      setScript2DateTime(o, v);
      r->result = Script2Value::fromNumber(rt, v);
      return;
    }
    case 18:
      r->result = Script2Value::fromNumber(rt, hasCalendarFields(t) ? timezoneOffsetMinutes(host, t)
                                                                    : std::numeric_limits<double>::quiet_NaN());
      return;
    case 19:
    case 147:
      r->result = dateText(rt, t, V);
      return;
    default:
      break;
  }
  bool utc = method >= 128;
  uintptr_t base = utc ? method - 128 : method;
  // Fields are read and replaced in lt, which is local time for the methods below 128 and t itself
  // for the universal ones.
  double lt = utc ? t : localTimeFromUtc(host, t);
  if (method <= 8 || (method >= 128 && method <= 136)) {
    r->result = Script2Value::fromNumber(rt, dateField(base, lt));
    return;
  }
  auto dateSetter = [&](double year, double month, double date) {
    double day = makeDay(year, month, date);
    // Keeps the time of day. Before 1970 the remainder is negative: one second before the epoch
    // gives -1000, which version 8 and later turn into 86399000, while lower versions add -1000 to
    // the new day.
    double tw = std::fmod(lt, kMsPerDay);
    if (tw < 0 && V >= 8) tw += kMsPerDay;
    return day * kMsPerDay + tw;
  };
  auto timeSetter = [&](double h, double m, double s, double ms) {
    // floor, not truncation, keeps times before 1970 on their own day: -1 ms belongs to day -1.
    return std::floor(lt / kMsPerDay) * kMsPerDay + makeTime(h, m, s, ms);
  };
  auto part = [&](int i, double fallback) { return absent[i] ? fallback : c[i]; };
  double v;
  bool isSetter = true;
  switch (method) {
    case 9: case 137: case 20: case 148: {
      double year = c[0];
      // Only methods 20 and 148 read 0 to 99 as 1900 to 1999; 9 and 137 take the year as given.
      if ((method == 20 || method == 148) && year >= 0 && year <= 99) year += 1900;
      v = dateSetter(year, part(1, monthFromTime(lt)), part(2, dateFromTime(lt)));
      break;
    }
    case 10: case 138: {
      // A NaN month counts as 0, January.
      double month = std::isnan(c[0]) ? 0 : c[0];
      double date;
      if (!absent[1]) {
        date = c[1];
      } else {
        date = dateFromTime(lt);
        double m = std::trunc(month);
        // From version 7, a date kept from the old month is cut to the new month's length: 31
        // January 2023 moved to month 1 becomes 28 February. A date passed by the caller, or a
        // month outside 0 to 11, is not cut.
        if (V >= 7 && m >= 0 && m <= 11 && hasCalendarFields(lt)) {
          int32_t y = int32_t(yearFromTime(lt));
          static const int kLength[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                             {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
          int length = kLength[isLeapYear(y) ? 1 : 0][int(m)];
          if (date > length) date = length;
        }
      }
      v = dateSetter(yearFromTime(lt), month, date);
      break;
    }
    case 11: case 139:
      v = dateSetter(yearFromTime(lt), monthFromTime(lt), c[0]);
      break;
    case 12: case 140:
      v = timeSetter(c[0], part(1, minuteFromTime(lt)), part(2, secondFromTime(lt)),
                     part(3, msFromTime(lt)));
      break;
    case 13: case 141:
      v = timeSetter(hourFromTime(lt), c[0], part(1, secondFromTime(lt)), part(2, msFromTime(lt)));
      break;
    case 14: case 142:
      v = timeSetter(hourFromTime(lt), minuteFromTime(lt), c[0], part(1, msFromTime(lt)));
      break;
    case 15: case 143:
      v = timeSetter(hourFromTime(lt), minuteFromTime(lt), secondFromTime(lt), c[0]);
      break;
    default:
      // Unknown numbers write the unchanged value back like a setter.
      isSetter = false;
      v = lt;
      break;
  }
  (void)isSetter;
  // The setters worked in local time, so the value goes back to universal time before it is
  // clipped, stored and returned. The order matters because the clip must see the value that is
  // stored.
  if (!utc) v = utcFromLocalTime(host, v);
  v = timeClip(v);
  setScript2DateTime(o, v);
  r->result = Script2Value::fromNumber(rt, v);
}

}  // namespace tq::script2
