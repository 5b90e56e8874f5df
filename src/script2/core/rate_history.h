// The pacing history of a capture device (camera frames, microphone
// packets): the time of the newest entry on the player's millisecond clock
// and the recent entries, newest first, each the interval since the entry
// before it and a value (1 a delivered frame, 0 a skipped one, or an amount
// such as a byte count). `isFrameDue` paces frames to a requested rate;
// `measure` gives the rates achieved. Plain data for the device code; one
// thread at a time.
#pragma once

#include <cstdint>
#include <deque>

#include "script2/objects/convert.h"

namespace tq::script2 {

class RateHistory {
 public:
  // The clock: milliseconds that wrap to 0 after 2^31 - 1 (the player's
  // timer by default; tests give their own).
  using Clock = int32_t (*)();
  static constexpr uint32_t kMaxEntries = 1024;

  explicit RateHistory(Clock clock = nullptr);

  // Every entry gone and the time back to 0 ("no entry yet"; the clock's
  // 0 then counts as the previous frame).
  void clear();
  // True when a frame should be taken now for `rate` frames a second: the
  // time since the newest entry reaches 1000 / rate, or the average interval
  // counting the pending one does. A due frame is recorded (value 1) and
  // its time goes to *now when given. A rate of 0, below or NaN is never
  // due and records nothing.
  bool isFrameDue(int32_t* now, double rate);
  // An entry for now with `value` (none while the history has no time yet,
  // which it then takes). The older entries are trimmed to the newest ones
  // that reach `rate` entries with at least one value among them, and never
  // more than max(rate, 1) x 4 (at most 1,024) whatever their values.
  void record(intptr_t value, double rate);
  // Over all entries: entries with a value per second and values per second
  // (0 when nothing to divide by); answers the milliseconds covered.
  int64_t measure(double* entriesPerSecond, double* valuesPerSecond) const;

  uint32_t entries() const { return uint32_t(entries_.size()); }
  int32_t time() const { return time_; }

 private:
  struct Entry {
    int32_t interval;
    intptr_t value;
  };
  int32_t now() const;
  // Milliseconds from `from` to `to` on the wrapping clock.
  static int32_t elapsed(int32_t from, int32_t to);
  void trim(double rate);

  Clock clock_;
  int32_t time_ = 0;
  std::deque<Entry> entries_;  // newest first
};

// A device native's number argument: the value as a number, with NaN and
// both infinities giving 0.
double deviceNumberArgument(Script2Runtime& rt, const Script2Value& value);
// Its integer argument: that number rounded half away from zero, then
// taken modulo 2^32 (-2.5 gives 4294967293); past the 64-bit range it
// saturates before the wrap.
uint32_t deviceIntegerArgument(Script2Runtime& rt, const Script2Value& value);
uint32_t deviceIntegerOf(double number);

}  // namespace tq::script2
