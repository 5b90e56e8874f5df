// Three levels of overrides and a subclass that overrides nothing: each
// override reaches its base class's version through the typed view, one
// through the call by name as well.
#include "bodies/Tiers.bodies.h"
#include "pctest/tq/pc/Tier1.h"
#include "pctest/tq/pc/Tier2.h"
#include "pctest/tq/pc/Tier3.h"
#include "pctest/tq/pc/Tier3Plain.h"
#include "pctest/tq/pc/Tier4.h"
#include "pctest/tq/pc/Gadget.h"
#include "pctest/tq/pc/GadgetPlus.h"

namespace pctest::impl {

using tq_pc::Gadget;
using tq_pc::GadgetPlus;
using tq_pc::Tier1;
using tq_pc::Tier2;
using tq_pc::Tier3;
using tq_pc::Tier3Plain;
using tq_pc::Tier4;

namespace {

String* wrap(pc::Frame& f, pc::StrLit open, String* inner, pc::StrLit close) {
  return f.concat(f.concat(f.str(open), inner), f.str(close));
}

String* peerBase(pc::Frame& f, Tier3 other) { return f.super_<Tier2>(f.deref(other)).baseName(); }

}  // namespace

void Tier1_ctor(pc::FrameOf<Tier1>&, NN<Tier1> self, String* tag) { set__tag(self, tag); }
String* Tier1_name(pc::FrameOf<Tier1>& f, NN<Tier1>) { return f.str("one"_s); }
String* Tier1_greet(pc::FrameOf<Tier1>& f, NN<Tier1>, String* who, int32_t times) {
  return f.concat(f.concat(who, f.str("*"_s)), f.toString(times));
}
// Object's view has no members, but taking it checks that the builtin
// handle names the table Tier1's base really has.
int32_t Tier1_level(pc::FrameOf<Tier1>& f, NN<Tier1> self) {
  (void)f.super_<builtin::Object>(self);
  return 1;
}
void Tier1_set_tag(pc::FrameOf<Tier1>&, NN<Tier1> self, String* v) { set__tag(self, v); }

void Tier2_ctor(pc::FrameOf<Tier2>& f, NN<Tier2> self, String* tag) { f.superConstruct<Tier1>(self, tag); }
String* Tier2_name(pc::FrameOf<Tier2>& f, NN<Tier2> self) {
  return wrap(f, "two<"_s, f.super_<Tier1>(self).name(), ">"_s);
}
String* Tier2_greet(pc::FrameOf<Tier2>& f, NN<Tier2> self, String* who, int32_t times) {
  return f.concat(f.str("2:"_s), f.super_<Tier1>(self).greet(who, times + 1));
}
String* Tier2_get_tag(pc::FrameOf<Tier2>& f, NN<Tier2> self) { return wrap(f, "["_s, f.super_<Tier1>(self).tag(), "]"_s); }
void Tier2_set_tag(pc::FrameOf<Tier2>& f, NN<Tier2> self, String* v) {
  f.super_<Tier1>(self).set_tag(f.concat(v, f.str("!"_s)));
}
String* Tier2_baseName(pc::FrameOf<Tier2>& f, NN<Tier2> self) { return f.super_<Tier1>(self).name(); }
String* Tier2_baseNameByName(pc::FrameOf<Tier2>& f, NN<Tier2> self) {
  return f.coerceString(f.callSuper(self, "name"_n));
}

// A view asked for through another handle than self, in a helper with a
// plain frame: Tier3's base is Tier2, but the running method is Tier2's,
// whose base is Tier1. Only the run-time check can see it here (a body's
// own FrameOf<Tier2> refuses it at compile time).
String* Tier2_peerBaseName(pc::FrameOf<Tier2>& f, NN<Tier2>, Tier3 other) {
  return peerBase(f, other);
}

String* Tier3_name(pc::FrameOf<Tier3>& f, NN<Tier3> self) {
  return wrap(f, "three<"_s, f.super_<Tier2>(self).name(), ">"_s);
}
// Tier2 does not override level: its table holds Tier1's.
int32_t Tier3_level(pc::FrameOf<Tier3>& f, NN<Tier3> self) { return f.super_<Tier2>(self).level() + 2; }

String* Tier3Plain_viaBase(pc::FrameOf<Tier3Plain>& f, NN<Tier3Plain> self) {
  auto base = f.super_<Tier2>(self);
  return f.concat(f.concat(base.name(), f.str("|"_s)), base.greet(f.str("x"_s), 1));
}

void Tier4_ctor(pc::FrameOf<Tier4>& f, NN<Tier4> self, int32_t count) { f.superConstruct<Tier1>(self, count); }

// Twice the size, through the native's own setter.
void GadgetPlus_set_size(pc::FrameOf<GadgetPlus>& f, NN<GadgetPlus> self, int32_t v) {
  f.super_<Gadget>(self).set_size(v * 2);
}

}  // namespace pctest::impl
