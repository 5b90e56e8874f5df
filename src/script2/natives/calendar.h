// The script-2 Date class's own rules on the shared calendar arithmetic
// (platform/time/calendar.h): local time through the host's offsets, the
// two-digit year of the component form, the jittered clock and the text
// layouts.
#pragma once

#include <cstdint>
#include <string>

namespace tq::script2 {

class Script2Host;

double localTimeFromUtc(Script2Host& host, double t);
double utcFromLocalTime(Script2Host& host, double t);
// Minutes to add to local time to get UTC (east of Greenwich negative).
double timezoneOffsetMinutes(Script2Host& host, double t);

// year, month, date, hours, minutes, seconds, ms; a year below 100 gets
// 1900 added. Not clipped.
double makeDateFromParts(const double* parts);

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
