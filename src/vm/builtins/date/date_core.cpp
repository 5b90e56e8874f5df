/*
 * Converts time values to calendar fields and text and back, with localWith going from UTC to
 * local time and utcWith the other way. An exported conversion that needs a zone takes a
 * ZoneSnapshot and passes its pointer down, so one call sees one zone; a null pointer selects the
 * platform's rules. parse gathers fields from text and lets fromComponents build the value, while
 * setComponents splits a stored value, replaces some fields and recombines the rest. An invalid
 * date travels through the arithmetic as NaN. Threads share the override pointer and its lock; the
 * cache of the last conversion belongs to one thread.
 */
#include "vm/builtins/date/date_core.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include "platform/time/calendar.h"
#include "platform/time/clock.h"
#include "platform/time/time_zone.h"

namespace tq::date {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMsPerHour = 3600000.0;
constexpr double kMsPerMinute = 60000.0;
// Names are packed three letters each without separators, so entry i starts at 3 * i: month 11 is
// at 33, "Dec".
constexpr char kMonthNames[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr char kDayNames[] = "SunMonTueWedThuFriSat";

// A function-local static is built on first use, so the lock exists even for a caller that runs
// during static initialization.
std::mutex& overrideLock() {
  static std::mutex m;
  return m;
}
// Changed only under overrideLock(); read without it only to learn that
// there is none (the common case), which needs no reference: the platform's
// rules live as long as the process.
std::atomic<NamedTimeZone*> g_override{nullptr};

// One conversion's view of the override: a counted reference taken under
// the lock and released when the conversion ends; null, without the lock,
// when no override is set.
class ZoneSnapshot {
 public:
  // The unlocked load only decides whether to lock. zoneOverride() reads the pointer again under
  // the lock, so an override removed in between gives null here and not a dangling pointer.
  ZoneSnapshot() : zone_(g_override.load(std::memory_order_acquire) ? zoneOverride() : nullptr) {}
  ~ZoneSnapshot() {
    if (zone_) {
      // std::mutex is not recursive: a snapshot must not end while its thread already holds
      // overrideLock().
      std::lock_guard<std::mutex> g(overrideLock());
      zone_->release();
    }
  }
  // A copy would release the one counted reference twice.
  ZoneSnapshot(const ZoneSnapshot&) = delete;
  ZoneSnapshot& operator=(const ZoneSnapshot&) = delete;
  NamedTimeZone* get() const { return zone_; }

 private:
  NamedTimeZone* zone_;
};

double integer(double x) { return std::isnan(x) ? x : std::trunc(x); }
// fmod keeps the sign of x, so a time before 1970 needs the added m: -1 modulo one day gives
// 86399999, the last millisecond of the previous day.
double positiveModulo(double x, double m) {
  double r = std::fmod(x, m);
  return r < 0 ? r + m : r;
}

// The platform's rules: standard offset and daylight amount at an instant.
double standardOffset(double t) { return localTimeZoneOffsetMilliseconds(t); }
double daylight(double t) { return daylightSavingOffsetMilliseconds(t); }

// The last instant this thread converted with the platform's rules (which
// never change while the process runs) and its local time: a script reads
// several fields of one date in a row. NaN at first, which equals nothing.
struct LastLocalTime {
  double utc = kNaN;
  double local = kNaN;
};
thread_local LastLocalTime t_lastLocal;

// The override branch returns before the cache is touched, so the cache holds platform results
// alone and swapping the override cannot leave a stale entry in it.
double localWith(NamedTimeZone* zone, double t) {
  if (!std::isfinite(t)) return kNaN;
  if (zone) return t + zone->offset(t);
  // -0 and +0 compare equal and convert alike (the offsets are never -0).
  LastLocalTime& last = t_lastLocal;
  if (t == last.utc) return last.local;
  double standard, dst;
  localTimeZoneOffsets(t, &standard, &dst);
  last.utc = t;
  last.local = t + standard + dst;
  return last.local;
}

// t is a local wall time, so the platform branch first removes the standard offset and then asks
// whether daylight saving holds at the resulting instant. A wall time that occurs twice when a
// one-hour daylight period ends is read as standard time, because u then lies past the change.
double utcWith(NamedTimeZone* zone, double t) {
  if (!std::isfinite(t)) return kNaN;
  if (zone) return t - zone->offset(t);
  double u = t - standardOffset(t);
  double dst = daylight(u);
  // The hour skipped when daylight saving starts reads as the hour after.
  if (dst != 0 && daylight(u - kMsPerHour) == 0) u = t + kMsPerHour - standardOffset(t);
  return u - dst;
}

double fieldOf(double x, int field);

double componentWith(NamedTimeZone* zone, double t, int index) {
  if (std::isnan(t)) return kNaN;
  if (index == 17) return t;
  // UTC minus local, so a zone one hour east gives -60, the opposite sign to the one format()
  // prints.
  if (index == 16) return (t - localWith(zone, t)) / kMsPerMinute;
  // Indexes 8 to 15 repeat 0 to 7 in local time, and index & 7 below folds them together: 12
  // becomes 4, the local hours.
  double x = index >= 8 ? localWith(zone, t) : t;
  using namespace calendar;
  if (!hasCalendarFields(x)) return kNaN;
  return fieldOf(x, index & 7) + 0.0;  // -0 from the modulo of a negative time reads as 0
}

double fieldOf(double x, int field) {
  using namespace calendar;
  switch (field) {
    case 0: return yearFromTime(x);
    case 1: return monthFromTime(x);
    case 2: return dateFromTime(x);
    case 3: return weekDay(x);
    case 4: return hourFromTime(x);
    case 5: return minuteFromTime(x);
    case 6: return secondFromTime(x);
    default: return msFromTime(x);
  }
}

double makeDate(double day, double time) { return day * calendar::kMsPerDay + time; }

// One left-to-right scan for both text widths. Each number is assigned to a field by its size, the
// delimiter before it and the character after it, and -1 marks a field not yet seen. Filling most
// fields twice, or meeting an unknown word or character, ends the scan with NaN.
template <class Ch>
double parseUnits(const Ch* s, size_t n) {
  // -1: unset.
  double year = -1, month = -1, date = -1, hour = -1, minute = -1, second = -1;
  double offset = -1;  // minutes; -1 none given
  int prev = 0;        // the previous delimiter, 0 for none
  size_t i = 0;
  auto separator = [](uint32_t c) { return c <= ' ' || c == ',' || c == '-'; };
  while (i < n) {
    uint32_t c = s[i];
    if (c <= ' ' || c == ',' || c == '-') {
      // A minus sign counts as a zone sign only directly before a digit; elsewhere it merely
      // separates, like a space or comma.
      if (c == '-' && i + 1 < n && s[i + 1] >= '0' && s[i + 1] <= '9') prev = '-';
      ++i;
      continue;
    }
    if (c == '+' || c == '/' || c == ':') {
      prev = int(c);
      ++i;
      continue;
    }
    if (c >= '0' && c <= '9') {
      double v = 0;
      while (i < n && s[i] >= '0' && s[i] <= '9') v = v * 10 + double(s[i++] - '0');
      bool atEnd = i >= n;
      uint32_t next = atEnd ? 0 : s[i];
      auto setYear = [&]() {
        if (year != -1) return false;
        // A year must be followed by the end, a blank, a comma or a slash. "2026-12-16" therefore
        // fails at its first number.
        if (!(atEnd || next <= ' ' || next == ',' || next == '/')) return false;
        year = v < 100 ? v + 1900 : v;
        return true;
      };
      if (prev == '+' || prev == '-') {
        // A zero offset may be replaced, which lets "UTC" be followed by a signed zone; a second
        // nonzero zone is refused.
        if (offset != -1 && offset != 0) return kNaN;
        // Below 24 the number is hours, otherwise hhmm: "+2" is 120 minutes, "-0130" is 1 * 60 +
        // 30 = 90. The sign is then reversed, because the offset is what must be added to reach
        // UTC.
        double minutes = v < 24 ? v * 60 : std::floor(v / 100) * 60 + std::fmod(v, 100);
        offset = prev == '+' ? -minutes : minutes;
      } else if (v >= 70) {
        if (!setYear()) return kNaN;
      } else if (prev == '/' && month != -1 && date != -1 && year == -1) {
        if (!setYear()) return kNaN;
      } else if (next == '/') {
        if (month == -1)
          month = v - 1;
        else if (date == -1)
          date = v;
        else
          return kNaN;
      } else if (next == ':') {
        if (hour == -1)
          hour = v;
        else if (minute == -1)
          minute = v;
        else
          return kNaN;
      } else if (atEnd || separator(next)) {
        // In "13:05" the 5 has no colon after it and becomes the minute; in "13:05:09" the minute
        // is already set, so 9 becomes the second. With no time begun, or with one complete, the
        // number is the day of the month.
        if (hour != -1 && minute == -1) {
          minute = v;
        } else if (minute == -1 || second != -1) {
          if (date != -1) return kNaN;
          date = v;
        } else {
          second = v;
        }
      } else {
        return kNaN;
      }
      prev = 0;
      continue;
    }
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      size_t start = i;
      while (i < n && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) ++i;
      size_t len = i - start;
      // AM and PM adjust an hour already read, so they must follow the time. 12 AM becomes 0, 12
      // PM stays 12, and 13 PM is refused.
      if (len == 2) {
        bool am = s[start] == 'A' && s[start + 1] == 'M';
        bool pm = s[start] == 'P' && s[start + 1] == 'M';
        if ((!am && !pm) || hour < 0 || hour > 12) return kNaN;
        if (am && hour == 12) hour = 0;
        if (pm && hour != 12) hour += 12;
      } else if (len == 3) {
        // The order carries meaning: 0 to 11 are months, 12 to 18 weekdays, 19 GMT and 20 UTC.
        // Weekdays are accepted without being checked against the date. GMT alone sets no offset,
        // so the text stays local time unless a signed number follows.
        static constexpr char kWords[] = "JanFebMarAprMayJunJulAugSepOctNovDecSunMonTueWedThuFriSatGMTUTC";
        int found = -1;
        for (int w = 0; w < 21 && found < 0; ++w)
          if (s[start] == Ch(kWords[3 * w]) && s[start + 1] == Ch(kWords[3 * w + 1]) &&
              s[start + 2] == Ch(kWords[3 * w + 2]))
            found = w;
        if (found < 0) return kNaN;
        if (found < 12) month = found;
        if (found == 20) offset = 0;
      } else {
        return kNaN;
      }
      prev = 0;
      continue;
    }
    return kNaN;
  }
  if (year == -1 || month == -1 || date == -1) return kNaN;
  auto orZero = [](double x) { return x == -1 ? 0 : x; };
  // With a zone the fields are built as UTC and then shifted: 00:00 with "-0130" has offset 90 and
  // gives 01:30 UTC.
  if (offset != -1)
    return fromComponents(true, year, month, date, orZero(hour), orZero(minute), orZero(second), 0) +
           offset * kMsPerMinute;
  return fromComponents(false, year, month, date, orZero(hour), orZero(minute), orZero(second), 0);
}

// Fields are whole numbers well inside 64 bits (years up to 275760).
void two(std::string& out, double v) {
  int x = int(v);
  out += char('0' + x / 10 % 10);
  out += char('0' + x % 10);
}
void decimal(std::string& out, double v) {
  char b[24];
  int n = 0;
  int64_t x = int64_t(v);
  bool negative = x < 0;
  // Negating in unsigned arithmetic avoids overflow for the lowest int64_t value. Digits come out
  // lowest first and are appended in reverse; the do loop makes zero print as "0".
  uint64_t u = negative ? uint64_t(0) - uint64_t(x) : uint64_t(x);
  do {
    b[n++] = char('0' + u % 10);
    u /= 10;
  } while (u);
  if (negative) out += '-';
  while (n) out += b[--n];
}
// The index is not checked: callers must pass 0 to 11 for months and 0 to 6 for weekdays.
void name3(std::string& out, const char* names, double i) { out.append(names + 3 * int(i), 3); }

}  // namespace

double timeClip(double t) {
  if (!std::isfinite(t) || std::fabs(t) > calendar::kMaxTimeValue) return kNaN;
  t = std::trunc(t);
  return t == 0 ? 0.0 : t;
}

void setZoneOverride(NamedTimeZone* zone) {
  NamedTimeZone* old;
  {
    std::lock_guard<std::mutex> g(overrideLock());
    // The new zone is counted before the old one is released, so passing the current override
    // again cannot drop its last reference.
    if (zone) zone->addRef();
    old = g_override.load(std::memory_order_relaxed);
    g_override.store(zone, std::memory_order_release);
    if (old) old->release();
  }
}

NamedTimeZone* zoneOverride() {
  std::lock_guard<std::mutex> g(overrideLock());
  NamedTimeZone* z = g_override.load(std::memory_order_relaxed);
  // Counted before the lock is given up; otherwise a concurrent setZoneOverride could free the
  // zone between the load and the addRef.
  if (z) z->addRef();
  return z;
}

double localTime(double t) {
  ZoneSnapshot z;
  return localWith(z.get(), t);
}
double utcFromLocal(double t) {
  ZoneSnapshot z;
  return utcWith(z.get(), t);
}
double timezoneOffset(double t) { return component(t, 16); }

double component(double t, int index) {
  // UTC fields and the raw value never consult a zone, so they skip the snapshot.
  if (index < 8 || index == 17) return componentWith(nullptr, t, index);
  ZoneSnapshot z;
  return componentWith(z.get(), t, index);
}

double fromComponents(bool utc, double year, double month, double date, double hours, double minutes,
                      double seconds, double ms) {
  double y = integer(year);
  // Compared after truncation: 99.9 becomes 99 and then 1999. A NaN year fails the comparison and
  // stays NaN.
  if (y < 100) y += 1900;  // negative years included, as the text forms read them
  double t = makeDate(calendar::makeDay(y, month, date),
                      calendar::makeTime(hours, minutes, seconds, ms));
  return utc ? t : utcFromLocal(t);
}

double setComponents(double stored, int k, const double* args, int n) {
  bool utc = k < 0;
  // Maps k to a slot, 0 for the year up to 6 for milliseconds: k = -4 starts at the UTC hours,
  // slot 3.
  int first = (utc ? -k : k) - 1;
  if (first < 0 || first > 6) return kNaN;
  double slots[7] = {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
  for (int i = 0; i < n && first + i < 7; ++i) {
    // Rejecting a NaN argument here lets NaN in a slot mean "not given" in the code below.
    if (std::isnan(args[i])) return kNaN;
    slots[first + i] = args[i];
  }
  // One snapshot serves both the split into local fields and the way back to UTC.
  ZoneSnapshot z;
  double t = utc ? stored : localWith(z.get(), stored);
  double result;
  using namespace calendar;
  if (first <= 2) {
    // Only a supplied year revives an invalid date. t = 0 is then taken as midnight of 1970-01-01
    // in the target time, local or UTC, without conversion.
    if (std::isnan(stored)) {
      if (std::isnan(slots[0])) return kNaN;
      t = 0;
    }
    double y = std::isnan(slots[0]) ? yearFromTime(t) : slots[0];
    double m = std::isnan(slots[1]) ? monthFromTime(t) : slots[1];
    double d = std::isnan(slots[2]) ? dateFromTime(t) : slots[2];
    result = makeDate(makeDay(y, m, d), positiveModulo(t, kMsPerDay));
  } else {
    double h = std::isnan(slots[3]) ? hourFromTime(t) : slots[3];
    double mi = std::isnan(slots[4]) ? minuteFromTime(t) : slots[4];
    double s = std::isnan(slots[5]) ? secondFromTime(t) : slots[5];
    double ms = std::isnan(slots[6]) ? msFromTime(t) : slots[6];
    // floor keeps the day right before 1970: t = -1 belongs to day -1, not day 0. An invalid
    // stored date makes the day NaN, and so the result.
    result = makeDate(std::floor(t / kMsPerDay), makeTime(h, mi, s, ms));
  }
  if (!utc) result = utcWith(z.get(), result);
  return timeClip(result);
}

double parse(std::u16string_view text) { return parseUnits(text.data(), text.size()); }
double parse(std::string_view latin1) {
  // Read as unsigned bytes, so a character above 0x7F keeps its Latin-1 code where char is signed.
  return parseUnits(reinterpret_cast<const uint8_t*>(latin1.data()), latin1.size());
}

std::string format(double t, int index) {
  if (std::isnan(t) || !calendar::hasCalendarFields(t)) return "Invalid Date";
  bool utc = index == 6;
  double x = t;
  if (!utc) {
    ZoneSnapshot z;
    x = localWith(z.get(), t);
  }
  // Checked again because the zone shift can carry a value at the edge of the range past it.
  if (!calendar::hasCalendarFields(x)) return "Invalid Date";
  using namespace calendar;
  double year = yearFromTime(x), month = monthFromTime(x), date = dateFromTime(x), day = weekDay(x);
  double hours = hourFromTime(x), minutes = minuteFromTime(x), seconds = secondFromTime(x);
  // The zone part: local minus UTC in whole minutes.
  double zone = std::trunc((x - t) / kMsPerMinute);
  char sign = zone >= 0 ? '+' : '-';
  double mag = std::fabs(zone);
  if (mag > 1440) mag = 0;
  // Twelve-hour clock: 0 and 12 both show as 12, 13 as 1.
  double h12 = std::fmod(hours, 12) == 0 ? 12 : std::fmod(hours, 12);
  char ap = hours < 12 ? 'A' : 'P';
  std::string out;
  out.reserve(40);
  auto dayMonthDate = [&] {
    name3(out, kDayNames, day);
    out += ' ';
    name3(out, kMonthNames, month);
    out += ' ';
    decimal(out, date);
  };
  auto hms = [&](double h) {
    two(out, h);
    out += ':';
    two(out, minutes);
    out += ':';
    two(out, seconds);
  };
  auto gmt = [&] {
    out += " GMT";
    out += sign;
    two(out, std::floor(mag / 60));
    two(out, std::fmod(mag, 60));
  };
  switch (index) {
    case 0:
      dayMonthDate();
      out += ' ';
      hms(hours);
      gmt();
      out += ' ';
      decimal(out, year);
      break;
    case 1:
    case 4:
      dayMonthDate();
      out += ' ';
      decimal(out, year);
      break;
    case 2:
      hms(hours);
      gmt();
      break;
    case 3:
      dayMonthDate();
      out += ' ';
      decimal(out, year);
      out += ' ';
      hms(h12);
      out += ' ';
      out += ap;
      out += 'M';
      break;
    case 5:
      hms(h12);
      out += ' ';
      out += ap;
      out += 'M';
      break;
    // Form 6: here x equals t, so the fields are UTC and no offset is printed.
    default:
      dayMonthDate();
      out += ' ';
      hms(hours);
      out += ' ';
      decimal(out, year);
      out += " UTC";
      break;
  }
  return out;
}

}  // namespace tq::date
