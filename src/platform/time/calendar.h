// Calendar arithmetic on time values (UTC milliseconds since 1970, proleptic
// Gregorian), after the ECMAScript time model: day numbers, the fields of a
// time and the making of days and times. Pure arithmetic, shared by both
// script engines' Date classes; each keeps its own rules on top (local time,
// the two-digit year rule, clipping, text forms, the clock).
//
// Field getters answer NaN for a value that is not finite or beyond
// +-8.64e15 (a date may hold such a value: its constructor does not clip),
// so no 32-bit conversion ever sees an out-of-range year.
#pragma once

#include <cstdint>

namespace tq::calendar {

inline constexpr double kMsPerDay = 86400000.0;
inline constexpr double kMaxTimeValue = 8.64e15;

bool isLeapYear(int32_t y);
double dayFromYear(double y);
// Whether the calendar fields of t are defined (finite, |t| <= 8.64e15).
inline bool hasCalendarFields(double t) { return t >= -kMaxTimeValue && t <= kMaxTimeValue; }

double yearFromTime(double t);
double monthFromTime(double t);
double dateFromTime(double t);
double weekDay(double t);
double hourFromTime(double t);
double minuteFromTime(double t);
double secondFromTime(double t);
double msFromTime(double t);

double makeTime(double h, double m, double s, double ms);
double makeDay(double year, double month, double date);
// NaN, an infinity or a magnitude above 8.64e15 gives NaN; otherwise the
// value truncated toward zero, -0 as +0.
double timeClip(double x);

}  // namespace tq::calendar
