#include "script2/core/rate_history.h"

#include <algorithm>
#include <cmath>

#include "platform/numeric/double_to_int_core.h"
#include "platform/time/clock.h"

namespace tq::script2 {

RateHistory::RateHistory(Clock clock) : clock_(clock ? clock : &getTimerMilliseconds) {}

int32_t RateHistory::now() const { return clock_(); }

int32_t RateHistory::elapsed(int32_t from, int32_t to) {
  int64_t d = int64_t(to) - int64_t(from);
  if (d < 0) d += int64_t(1) << 31;  // the clock wrapped in between
  return int32_t(d);
}

void RateHistory::clear() {
  entries_.clear();
  time_ = 0;
}

bool RateHistory::isFrameDue(int32_t* out, double rate) {
  // Never due at a rate that cannot be paced (and nothing divides by it).
  if (!(rate > 0)) return false;
  const int32_t t = now();
  const double target = 1000.0 / rate;
  const int32_t d = elapsed(time_, t);
  bool due = target <= double(d);
  if (!due) {
    int64_t sum = d;
    for (const Entry& e : entries_) sum += e.interval;
    due = target <= double(sum) / double(entries_.size() + 1);
  }
  if (!due) return false;
  if (out) *out = t;
  record(1, rate);
  return true;
}

void RateHistory::record(intptr_t value, double rate) {
  const int32_t t = now();
  if (time_ != 0) entries_.push_front({elapsed(time_, t), value});
  time_ = t;
  trim(rate);
}

void RateHistory::trim(double rate) {
  // Enough entries to reach the rate with one valued among them; an
  // unvalued run (a camera whose frames are all skipped) is bounded too.
  const double cap = std::min(double(kMaxEntries), std::max(rate > 0 ? rate : 0.0, 1.0) * 4);
  const size_t limit = size_t(cap);
  size_t keep = entries_.size();
  bool valued = false;
  for (size_t k = 0; k < entries_.size(); ++k) {
    valued = valued || entries_[k].value != 0;
    if (double(k + 1) >= rate && valued) {
      keep = k + 1;
      break;
    }
  }
  keep = std::min(keep, limit);
  if (entries_.size() > keep) entries_.resize(keep);
}

int64_t RateHistory::measure(double* entriesPerSecond, double* valuesPerSecond) const {
  int64_t span = 0;
  int64_t valued = 0;
  double values = 0;
  for (const Entry& e : entries_) {
    span += e.interval;
    if (e.value != 0) ++valued;
    values += double(e.value);
  }
  if (entriesPerSecond) *entriesPerSecond = span > 0 ? double(valued) * 1000.0 / double(span) : 0;
  // Values over no time at all are no rate either.
  if (valuesPerSecond) *valuesPerSecond = valued > 0 && span > 0 ? values * 1000.0 / double(span) : 0;
  return span;
}

double deviceNumberArgument(Script2Runtime& rt, const Script2Value& value) {
  const double n = script2ToNumber(rt, value);
  return std::isfinite(n) ? n : 0;
}

uint32_t deviceIntegerOf(double number) {
  if (!std::isfinite(number)) return 0;
  const double rounded = std::trunc(number >= 0 ? number + 0.5 : number - 0.5);
  return uint32_t(uint64_t(numeric::saturatingDoubleToInt64(rounded)));
}

uint32_t deviceIntegerArgument(Script2Runtime& rt, const Script2Value& value) {
  return deviceIntegerOf(deviceNumberArgument(rt, value));
}

}  // namespace tq::script2
