// Calendar arithmetic of the script-2 Date class on time values (UTC
// milliseconds since 1970), after the ECMAScript time model. Field getters
// answer NaN for a value that is not finite or beyond +-8.64e15 (a date may
// hold such a value: its constructor does not clip), so no 32-bit
// conversion ever sees an out-of-range year.
#pragma once

#include <cstdint>
#include <string>

namespace tq::script2 {

class Script2Host;

inline constexpr double kMsPerDay = 86400000.0;
inline constexpr double kMaxTimeValue = 8.64e15;

bool isLeapYear(int32_t y);
double dayFromYear(double y);
// Whether the calendar fields of t are defined (finite, |t| <= 8.64e15).
bool hasCalendarFields(double t);

double yearFromTime(double t);
double monthFromTime(double t);
double dateFromTime(double t);
double weekDay(double t);
double hourFromTime(double t);
double minuteFromTime(double t);
double secondFromTime(double t);
double msFromTime(double t);

double localTimeFromUtc(Script2Host& host, double t);
double utcFromLocalTime(Script2Host& host, double t);
// Minutes to add to local time to get UTC (east of Greenwich negative).
double timezoneOffsetMinutes(Script2Host& host, double t);

double makeTime(double h, double m, double s, double ms);
double makeDay(double year, double month, double date);
// year, month, date, hours, minutes, seconds, ms; a year below 100 gets
// 1900 added. Not clipped.
double makeDateFromParts(const double* parts);
double timeClip(double x);

// With a timer jitter J (microseconds), splits J at a random point, waits
// the first part and answers the ticks still to wait after the clock read;
// 0 at once without a jitter.
uint32_t beginJitteredClockRead(Script2Host& host);
// The clock for a new date: unrounded without a jitter; with one, rounded
// half up to a whole millisecond and bracketed by busy waits adding up to J.
double readDateClock(Script2Host& host);

// Appends the text of t: layout 0 "y-mm-dd-hh-mm-ss", 1 "y-mm-dd", 2
// "hh:mm:ss" (fields of t itself), 3 "Www Mmm d hh:mm:ss GMT+hhmm y" in local
// time; "Invalid Date" when t has no calendar fields.
void formatDateText(Script2Host& host, std::string& out, int layout, double t);

}  // namespace tq::script2
