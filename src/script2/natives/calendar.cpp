/*
 * Converts between universal and local milliseconds with offsets asked from the host, builds times
 * from components, reads the clock and writes date text. The formatter checks both the universal
 * and the shifted time before it takes fields from them.
 */
#include "script2/natives/calendar.h"

#include <cmath>
#include <cstdio>

#include "platform/port/port.h"
#include "platform/time/calendar.h"
#include "script2/objects/runtime.h"

namespace tq::script2 {

double localTimeFromUtc(Script2Host& host, double t) {
  if (std::isnan(t)) return t;
  double zone, daylight;
  host.localTimeOffsets(t, &zone, &daylight);
  return zone + t + daylight;
}

double utcFromLocalTime(Script2Host& host, double t) {
  if (std::isnan(t)) return t;
  double zone, daylight;
  host.localTimeOffsets(t, &zone, &daylight);
  double t1 = t - zone;
  double zone1, daylight1;
  // The daylight offset is asked for again at the time with the zone already removed. With a
  // two-hour zone and one hour of daylight time, local 15:00 becomes 13:00, then 12:00.
  host.localTimeOffsets(t1, &zone1, &daylight1);
  return t1 - daylight1;
}

double timezoneOffsetMinutes(Script2Host& host, double t) {
  return (t - localTimeFromUtc(host, t)) / 60000.0;
}

double makeDateFromParts(const double* c) {
  double year = c[0];
  // 99 becomes 1999, and negative years shift too: -1 becomes 1899. NaN fails the test and passes
  // on into the result.
  if (year < 100) year += 1900;
  using namespace calendar;
  return makeDay(year, c[1], c[2]) * kMsPerDay + makeTime(c[3], c[4], c[5], c[6]);
}

// The caller must read the clock right after this returns and then wait the returned ticks, or the
// total wait falls short of the jitter.
uint32_t beginJitteredClockRead(Script2Host& host) {
  int32_t jitter = host.timerJitter();
  if (jitter <= 0) return 0;
  if (jitter > kMaxTimerJitterUs) jitter = kMaxTimerJitterUs;
  uint32_t before = 0;
  uint32_t after = 0;
  randomTimingJitter(uint32_t(jitter), &before, &after);
  spinWaitTicks(before);
  return after;
}

double readDateClock(Script2Host& host) {
  if (host.timerJitter() <= 0) return host.dateClockMs();
  // The read falls at a random point of a busy wait of the whole jitter, so
  // how long it took says nothing about when the clock was read.
  uint32_t after = beginJitteredClockRead(host);
  double now = std::floor(host.dateClockMs() + 0.5);
  if (after) spinWaitTicks(after);
  return now;
}

void formatDateText(Script2Host& host, std::string& out, int layout, double t) {
  using namespace calendar;
  if (!hasCalendarFields(t)) {
    out += "Invalid Date";
    return;
  }
  double local = localTimeFromUtc(host, t);
  // The offset can push a time near the limit out of range, so the local value needs its own
  // check.
  if (!hasCalendarFields(local) || monthFromTime(local) > 11 || weekDay(local) > 6) {
    out += "Invalid Date";
    return;
  }
  char buffer[96];
  auto i = [](double x) { return int(x); };  // fields here lie well inside int
  switch (layout) {
    case 0:
      std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d-%02d-%02d-%02d", i(yearFromTime(t)),
                    i(monthFromTime(t)) + 1, i(dateFromTime(t)), i(hourFromTime(t)),
                    i(minuteFromTime(t)), i(secondFromTime(t)));
      break;
    case 1:
      std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d", i(yearFromTime(t)),
                    i(monthFromTime(t)) + 1, i(dateFromTime(t)));
      break;
    case 2:
      std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", i(hourFromTime(t)),
                    i(minuteFromTime(t)), i(secondFromTime(t)));
      break;
    case 3: {
      static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
      static const char kDays[] = "SunMonTueWedThuFriSat";
      // The offset comes from the two times themselves: -330 minutes prints as GMT-0530, the sign
      // being written apart from the absolute value.
      double minutes = std::trunc((local - t) / 60000.0);
      int offset = int(std::fabs(minutes));
      std::snprintf(buffer, sizeof buffer, "%.3s %.3s %d %02d:%02d:%02d GMT%c%02d%02d %d",
                    kDays + 3 * i(weekDay(local)), kMonths + 3 * i(monthFromTime(local)),
                    i(dateFromTime(local)), i(hourFromTime(local)), i(minuteFromTime(local)),
                    i(secondFromTime(local)), minutes < 0 ? '-' : '+', offset / 60, offset % 60,
                    i(yearFromTime(local)));
      break;
    }
    default:
      return;
  }
  out += buffer;
}

}  // namespace tq::script2
