// Temps: bodies that hold new objects only in TempValues while the
// collector runs, gather call arguments in one, and throw past them.
#include "bodies/Temps.bodies.h"
#include "pctest/tq/pc/Kinds.h"
#include "pctest/tq/pc/Point.h"
#include "pctest/tq/pc/Temps.h"

namespace pctest::impl {

using tq_pc::Point;
using tq_pc::Temps;

namespace {

// Value i is a new Point (i, -i).
void fillPoints(pc::Frame& f, pc::TempValues& values) {
  for (uint32_t i : f.loop(values.size())) values[i] = f.toValue(f.construct<Point>(double(i), -double(i)));
}

// How many of the values are still the Points fillPoints made.
int32_t intactPoints(pc::Frame& f, const pc::TempValues& values) {
  int32_t intact = 0;
  for (uint32_t i : f.loop(values.size())) {
    if (!f.is<Point>(values[i])) continue;
    NN<Point> p = f.deref<Point>(values[i]);
    if (p.x() == double(i) && p.y() == -double(i)) ++intact;
  }
  return intact;
}

}  // namespace

int32_t Temps_static_hold(pc::Frame& f, NN<Temps::Class> self, int32_t n) {
  pc::TempValues points(f, uint32_t(n));
  for (uint32_t i : f.loop(points.size()))
    if (!points[i].isUndefined()) return -1;
  fillPoints(f, points);
  self.collect();
  // Garbage made after the collections takes any memory it freed.
  for (uint32_t i : f.loop(uint32_t(n))) (void)f.construct<Point>(-1.0, double(i));
  self.collect();
  return intactPoints(f, points);
}

int32_t Temps_static_gather(pc::Frame& f, NN<Temps::Class>, tq_pc::Kinds k, int32_t n) {
  // count(first, ...rest): the receiver, then n arguments.
  pc::TempValues args(f, uint32_t(n) + 1);
  args[0] = f.toValue(f.deref(k));
  for (uint32_t i : f.loop(uint32_t(n))) args[i + 1] = pc::Value::of(int32_t(i + 100));
  return f.toInt32(f.callByName("count"_n, n, args.data()));
}

bool Temps_static_catchHolding(pc::Frame& f, NN<Temps::Class> self, int32_t held, int32_t inner) {
  pc::TempValues small(f, 3);
  pc::TempValues first(f, uint32_t(held));
  pc::TempValues second(f, uint32_t(held));
  fillPoints(f, small);
  fillPoints(f, first);
  fillPoints(f, second);
  double before = self.scannedTop();
  bool restoredInCatch = f.tryCatch(
      [&] {
        self.throwHolding(inner);
        return false;
      },
      pc::onAny([&](pc::Value) { return self.scannedTop() == before; }));
  self.collect();
  return restoredInCatch && self.scannedTop() == before && intactPoints(f, small) == 3 &&
         intactPoints(f, first) == held && intactPoints(f, second) == held;
}

void Temps_static_throwHolding(pc::Frame& f, NN<Temps::Class>, int32_t inner) {
  pc::TempValues a(f, uint32_t(inner));
  pc::TempValues b(f, uint32_t(inner));
  fillPoints(f, a);
  fillPoints(f, b);
  f.throwValue(b[uint32_t(inner) - 1]);
}

pc::Value Temps_static_activation(pc::Frame& f, NN<Temps::Class>) { return f.newActivation(); }
pc::Value Temps_static_intActivation(pc::Frame& f, NN<Temps::Class>) { return f.newActivation(); }

}  // namespace pctest::impl
