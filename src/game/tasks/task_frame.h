// The frame every task generator shares: whole random numbers, the number
// a recognised answer array spells, the no-repeat list of recent task
// records, and the bound on how often a task is drawn again.
//
// The late-bound names it calls come from the body file that uses it: the
// literal scan reads each body file on its own, so a header writes none.
//
// A generator's draw is retried while its record repeats a remembered one;
// a rule with no more distinct tasks than the list is deep would retry for
// ever, so after kMaxTaskDraws draws the last one is kept.
#pragma once

#include <cmath>
#include <cstdint>

#include "vm/builtins/core/number_natives.h"
#include "vm/exec/pc/frame.h"

namespace game::tasks {

// Draws of one task before the last is kept although it repeats.
inline constexpr int32_t kMaxTaskDraws = 1000;

// What the frame calls by name: Math's random, Number's toFixed.
struct FrameNames {
  pc::NameLit math, random, toFixed;
};

// Math.random looked up once for a run of draws (Math is final and its
// method cannot be replaced, so every draw would find the same function):
// each draw is then one call of that function, not a lookup by name.
class RandomDraws {
 public:
  RandomDraws(pc::Frame& f, const FrameNames& n) : f_(f), math_(f.getDefinition(n.math)), fn_(f.get(math_, n.random)) {}
  // A fresh draw, uniform in [0, 1).
  double next() { return f_.toNumber(f_.callValue(fn_, math_)); }

 private:
  pc::Frame& f_;
  pc::Value math_, fn_;
};

// A fresh draw of Math.random, uniform in [0, 1).
inline double randomNumber(pc::Frame& f, const FrameNames& n) {
  return f.toNumber(f.call(f.getDefinition(n.math), n.random));
}

// from + (to - from + 1) * r in doubles, cut toward zero.
inline int32_t randomInt(double r, int32_t from, int32_t to) {
  return pc::toInt32(double(from) + (double(to) - double(from) + 1) * r);
}
inline int32_t randomInt(pc::Frame& f, const FrameNames& n, int32_t from, int32_t to) {
  return randomInt(randomNumber(f, n), from, to);
}

// x through its fixed-point text with six decimals and read back: the code
// behind toFixed(6), so a stored number equals what script reads back from
// it, and 0.1 + 0.2 is 0.3. Every generator rounds through this one routine.
inline double fix6(pc::Frame& f, double x) {
  return f.toNumber(pc::Value::of(tq::numberConvert(f.toplevel(), x, 6, tq::kNumberModeFixed)));
}

// The number the answer array spells: elements 1 to 6 the digits (-1 absent,
// skipped without moving the units place), 7 the minus flag, 8 the digits
// before the separator; rounded to six decimals through toFixed. A missing
// element counts as present with the value NaN, so the answer is NaN.
inline double answerNumber(pc::Frame& f, const FrameNames& n, pc::Value result) {
  NN<builtin::Array> a = f.deref(f.coerce<builtin::Array>(result));
  const pc::Value absent = pc::Value::of(-1);
  auto present = [&](uint32_t i) { return !f.equals(a.at(i), absent); };
  double value = 0, weight = 1;
  for (uint32_t i = 6; i >= 1; --i)
    if (present(i)) {
      value += weight * f.toNumber(a.at(i));
      weight *= 10;
    }
  if (present(8)) {
    int32_t digits = 1;
    for (uint32_t i = 2; i <= 6; ++i)
      if (present(i)) ++digits;
    const int32_t k = pc::toInt32(double(digits) - f.toNumber(a.at(8)));
    static constexpr double kTens[] = {10, 100, 1000, 10000, 100000, 1000000};
    if (k >= 1 && k <= 6) value = value / kTens[k - 1];
  }
  if (f.equals(a.at(7), pc::Value::of(1))) value = -value;
  return fix6(f, value);
}

// Whether a remembered record has the task's length and loosely equal
// elements (NaN equals nothing). A list not made yet is a null error.
inline bool taskWasUsed(pc::Frame& f, builtin::Array list, NN<builtin::Array> task) {
  NN<builtin::Array> l = f.deref(list);
  const uint32_t count = l.length(), size = task.length();
  for (uint32_t i = 0; i < count; ++i) {
    NN<builtin::Array> old = f.deref(f.coerce<builtin::Array>(l.at(i)));
    if (old.length() != size) continue;
    bool same = true;
    for (uint32_t j = 0; j < size && same; ++j) same = f.equals(old.at(j), task.at(j));
    if (same) return true;
  }
  return false;
}

// Whether the task of draw number `draw` (from 1) is the one kept: its
// record repeats none of the list's, or it is the last draw allowed.
inline bool taskIsKept(pc::Frame& f, builtin::Array list, NN<builtin::Array> task, int32_t draw) {
  return !taskWasUsed(f, list, task) || draw >= kMaxTaskDraws;
}

// Appends the record while the list is shorter than its depth (the pointer
// back at 0), else replaces the record at the pointer, oldest first. The
// list is the generator's own dense array: an indexed store at its length
// is its push, one at the pointer its one-element splice, without the
// calls by name and the argument and result arrays they make.
inline void rememberTask(pc::Frame& f, builtin::Array list, uint32_t depth, uint32_t& pointer,
                         NN<builtin::Array> task) {
  NN<builtin::Array> l = f.deref(list);
  const uint32_t count = l.length();
  if (count < depth) {
    f.setIndex(l, count, task);
    pointer = 0;
    return;
  }
  f.setIndex(l, pointer < count ? pointer : count, task);
  if (++pointer >= depth) pointer = 0;
}

}  // namespace game::tasks
