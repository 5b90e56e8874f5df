// The native date operations on time values (milliseconds since
// 1970-01-01 UTC, NaN for an invalid date).
//
// Local time comes from the platform's process zone, or from the
// process-wide zone override that the script's Date.localTimeZone selects.
// The override is swapped under a lock; each conversion takes one snapshot
// (a counted reference) and uses it throughout, so a worker replacing the
// override never changes a conversion halfway or frees its zone under it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tq {

class NamedTimeZone;

namespace date {

// NaN, an infinity or a magnitude above 8.64e15 gives NaN; otherwise the
// value truncated toward zero, -0 as +0.
double timeClip(double t);

// Replaces the process-wide override (null: the platform's rules). The
// override takes its own reference; the previous one is released.
void setZoneOverride(NamedTimeZone* zone);
// A counted reference to the current override (null when none); the caller
// releases it.
NamedTimeZone* zoneOverride();

double localTime(double t);
double utcFromLocal(double t);
// (t - LocalTime(t)) / 60,000.
double timezoneOffset(double t);

// Component by index: 0-7 UTC year, month, date, weekday, hours, minutes,
// seconds, ms; 8-15 the same in local time; 16 the zone offset; 17 t.
double component(double t, int index);

// A year below 100 (negative included) has 1900 added. Local unless utc;
// not clipped.
double fromComponents(bool utc, double year, double month, double date, double hours,
                      double minutes, double seconds, double ms);

// The component setter: k in 1..7 (year .. ms), negative for UTC; args the
// converted arguments (their count n, extra ones ignored). The new clipped
// time value.
double setComponents(double stored, int k, const double* args, int n);

// The time value of a date text (NaN on any fault); not clipped.
double parse(std::u16string_view text);
double parse(std::string_view latin1);

// Text form 0-6 (toString, toDateString, toTimeString, toLocaleString,
// toLocaleDateString, toLocaleTimeString, toUTCString); "Invalid Date" for
// NaN.
std::string format(double t, int index);

}  // namespace date
}  // namespace tq
