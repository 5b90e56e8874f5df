#include <functional>
#include <random>
#include <string>

#include "script2/objects/test_host.h"

namespace tq::script2 {
namespace {

using testing::Script2Test;

int32_t intOf(Script2Runtime& rt, const Script2Value& v) {
  return script2ToInt32(rt, v);
}

// The strict readers take the length as a native's number parameter does:
// an object length reads 0 with the parameter warning, where the ordinary
// reader converts it; a pending element is answered by its record.
TEST_F(Script2Test, StrictLengthAndElementReaders) {
  Script2Value a = newArray();
  Script2Object* o = a.object();
  for (int i = 0; i < 3; ++i) o->push(num(10 + i));
  EXPECT_EQ(o->getLengthStrict(), 3);
  Script2Value out = num(-1);
  ASSERT_GT(o->pendingElements(), 0u);
  Script2Member* m = o->getElementStrict(1, &out);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(intOf(rt(), out), 11);
  EXPECT_EQ(m, o->findMemberCurrent(name("1")));
  EXPECT_EQ(o->getElementStrict(3, &out), nullptr);
  EXPECT_EQ(o->getElementStrict(-1, &out), nullptr);
  EXPECT_EQ(intOf(rt(), out), 11);

  Script2Value b = newObject();
  b.object()->setMember(name("length"), str("2"));
  EXPECT_EQ(b.object()->getLengthStrict(), 2);
  b.object()->setMember(name("0"), num(7));
  EXPECT_NE(b.object()->getElementStrict(0, &out), nullptr);
  EXPECT_EQ(intOf(rt(), out), 7);
  EXPECT_EQ(b.object()->getElementStrict(1, &out), nullptr);
  host().warnings.clear();
  Script2Value boxed = newObject();
  b.object()->setMember(name("length"), boxed);
  EXPECT_EQ(b.object()->getLengthStrict(), 0);
  EXPECT_EQ(host().warnings.size(), 1u);
}

TEST_F(Script2Test, ArrayLengthUpkeep) {
  Script2Value a = newArray();
  Script2Object* o = a.object();
  EXPECT_EQ(o->getLength(), 0);
  o->setMember(name("7"), num(1));
  EXPECT_EQ(o->getLength(), 8);
  for (int i = 0; i < 5; ++i) o->setElement(i, num(i));
  o->setMember(name("length"), num(5));
  EXPECT_EQ(o->getLength(), 5);
  EXPECT_EQ(o->findMemberCurrent(name("7")), nullptr);
  o->setMember(name("length"), num(3));
  EXPECT_EQ(o->findMemberCurrent(name("3")), nullptr);
  EXPECT_EQ(o->findMemberCurrent(name("4")), nullptr);
  EXPECT_NE(o->findMemberCurrent(name("2")), nullptr);
  // Version 6 reads "05" leniently as an index; version 7 does not.
  Script2Value b = newArray();
  b.object()->setLength(2, true);
  host().version = 7;
  b.object()->setMember(name("05"), num(1));
  EXPECT_EQ(b.object()->getLength(), 2);
  host().version = 6;
  b.object()->setMember(name("06"), num(1));
  EXPECT_EQ(b.object()->getLength(), 7);
}

TEST_F(Script2Test, LengthOfADoubleWrapsModulo) {
  struct Case {
    double length;
    int32_t expect;
  } cases[] = {{4294967297.0, 1}, {-1.0, -1}, {1e300, 0}, {2.9, 2}, {-2.9, -2}};
  for (const Case& k : cases) {
    Script2Value a = newObject();
    a.object()->setMember(name("length"), num(k.length));
    EXPECT_EQ(a.object()->getLength(), k.expect) << k.length;
  }
}

// Shortening visits the members in range, never the whole range of indexes.
TEST_F(Script2Test, SetLengthOnAHugeSparseArrayReturnsAtOnce) {
  Script2Value a = newArray();
  Script2Object* o = a.object();
  o->setMember(name("0"), num(0));
  o->setMember(name("5"), num(5));
  o->setMember(name("2147483646"), num(9));
  EXPECT_EQ(o->getLength(), 2147483647);
  o->setLength(0, false);
  EXPECT_EQ(o->getLength(), 0);
  EXPECT_EQ(order(o), "length");
  // Shifting a huge sparse array moves only what exists.
  o->setMember(name("3"), num(3));
  o->setMember(name("2147483000"), num(7));
  o->shiftElements(-2);
  EXPECT_EQ(intOf(rt(), get(o, "1")), 3);
  EXPECT_EQ(intOf(rt(), get(o, "2147482998")), 7);
  EXPECT_EQ(o->getLength(), 2147482999);
  o->shiftElements(INT32_MAX);  // a huge count visits what exists, once
  EXPECT_EQ(o->getLength(), INT32_MAX);
  EXPECT_TRUE(get(o, "1").isUndefined());
}

// On a tracked array every deletion is seen: shortening and shifting must
// delete the existing elements in range, ascending, and no other index.
TEST_F(Script2Test, ShorteningAndShiftingDeleteOnlyExistingElements) {
  static int trackingList;
  auto joined = [&] {
    std::string r;
    for (const std::string& s : host().trackedDeletes) r += (r.empty() ? "" : ",") + s;
    host().trackedDeletes.clear();
    return r;
  };
  Script2Value a = newArray();
  Script2Object* o = a.object();
  *o->getTrackingListField() = &trackingList;
  for (int i : {99999, 0, 7, 5}) o->setElement(i, num(i));
  joined();
  o->setLength(3, false);
  EXPECT_EQ(joined(), "5,7,99999,length");
  EXPECT_EQ(order(o), "length,0");

  for (int i : {50000, 9}) o->setElement(i, num(i));
  joined();
  o->shiftElements(-4);  // 0 falls off the front; 9 and 50000 move down and leave holes
  EXPECT_EQ(joined(), "0,9,50000,length");
  EXPECT_EQ(intOf(rt(), get(o, "5")), 9);
  EXPECT_EQ(intOf(rt(), get(o, "49996")), 50000);
  EXPECT_EQ(o->getLength(), 49997);
  o->shiftElements(3);  // descending; the growth past the length renews it
  EXPECT_EQ(joined(), "length,49996,5");
  EXPECT_EQ(intOf(rt(), get(o, "8")), 9);
  EXPECT_EQ(intOf(rt(), get(o, "49999")), 50000);
  EXPECT_EQ(order(o), "length,49999,8");
}

TEST_F(Script2Test, ReadOnlyDontDeleteAndFlags) {
  Script2Value v = newObject();
  Script2Object* o = v.object();
  o->setMember(name("ro"), num(1), kAttrReadOnly);
  EXPECT_EQ(o->setMember(name("ro"), num(2)), nullptr);
  EXPECT_EQ(intOf(rt(), get(o, "ro")), 1);
  EXPECT_NE(o->setMember(name("ro"), num(3), kAttrForceStore), nullptr);
  EXPECT_EQ(intOf(rt(), get(o, "ro")), 3);
  EXPECT_EQ(o->findMemberCurrent(name("ro"))->attributes() & kAttrForceStore, 0u);
  o->setMember(name("fixed"), num(1), kAttrDontDelete);
  EXPECT_FALSE(o->deleteMember(name("fixed")));
  EXPECT_NE(o->findMemberCurrent(name("fixed")), nullptr);
  EXPECT_FALSE(o->deleteMember(name("absent")));
  // Empty or non-name names are refused.
  EXPECT_EQ(o->setMember(Script2Value::fromName(rt().emptyName()), num(1)), nullptr);
  EXPECT_EQ(o->setMember(str("notAName"), num(1)), nullptr);
  // Version bits: a store by a version-7 movie clears 0x1000 unless passed.
  Script2Member* m = o->setMember(name("hidden"), num(1), kAttrHidden7);
  EXPECT_TRUE(m->attributes() & kAttrHidden7);
  host().version = 7;
  m = o->setMember(name("hidden"), num(2));
  EXPECT_FALSE(m->attributes() & kAttrHidden7);
  m = o->setMember(name("kept"), num(1), kAttrHidden7);
  EXPECT_TRUE(m->attributes() & kAttrHidden7);
}

// The common store and the small-object scan with no access question
// asked: read-only (extended) records anywhere among plain ones, counted
// values over uncounted ones and back, under both case rules.
TEST_F(Script2Test, CommonStoreAcrossExtendedRecordsAndCountedValues) {
  rt().setAccessChecked(false);
  const char* names[] = {"a", "ro1", "b", "ro2", "c", "d"};
  for (int version : {6, 7}) {
    host().version = version;
    rt().movieVersionChanged();
    Script2Value v = newObject();
    Script2Object* o = v.object();
    for (int i = 0; i < 6; ++i)
      o->setMember(name(names[i]), num(i), names[i][0] == 'r' ? uint32_t(kAttrReadOnly) : 0u);
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(std::string(names[i]) + " v" + std::to_string(version));
        Script2Member* m = o->findMember(name(names[i]), version >= 7);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->name(), rt().intern(names[i]));
        const bool readOnly = names[i][0] == 'r';
        Script2Member* s = o->setMember(name(names[i]), num(10 * round + i + 100));
        EXPECT_EQ(s, readOnly ? nullptr : m);
        EXPECT_EQ(intOf(rt(), get(o, names[i])), readOnly ? i : 10 * round + i + 100);
      }
      EXPECT_EQ(o->findMember(name("absent"), version >= 7), nullptr);
    }
    // An object over a number, the same object again, then a number over it.
    Script2Value held = newObject();
    o->setMember(name("c"), held);
    o->setMember(name("c"), held);
    EXPECT_EQ(get(o, "c").object(), held.object());
    o->setMember(name("c"), num(7));
    EXPECT_EQ(intOf(rt(), get(o, "c")), 7);
    held.object()->setMember(name("alive"), num(1));
    EXPECT_EQ(intOf(rt(), get(held.object(), "alive")), 1);
    // Ignoring case below version 7: "A" stores into "a".
    if (version < 7) {
      EXPECT_EQ(o->setMember(name("A"), num(42)), o->findMember(name("a"), false));
      EXPECT_EQ(intOf(rt(), get(o, "a")), 42);
    }
  }
}

TEST_F(Script2Test, CompactionKeepsOrderAndGrowthWhenMostlyLive) {
  Script2Value v = newObject();
  Script2Object* o = v.object();
  for (const char* n : {"a", "b", "c", "d"}) o->setMember(name(n), num(1));
  EXPECT_TRUE(o->deleteMember(name("b")));
  o->setMember(name("e"), num(2));
  EXPECT_EQ(o->capacity(), 8u);  // 3 live of 4: 3 * 4 >= 4 * 3 doubles
  EXPECT_EQ(order(o), "a,c,d,e");
  EXPECT_EQ(o->memberAt(3)->name(), rt().intern("e"));
  // Half the records dead: compacted in place, same capacity.
  for (const char* n : {"f", "g", "h"}) o->setMember(name(n), num(1));
  for (const char* n : {"a", "c", "e", "g"}) o->deleteMember(name(n));
  o->setMember(name("i"), num(3));
  EXPECT_EQ(o->capacity(), 8u);
  EXPECT_EQ(order(o), "d,f,h,i");
  EXPECT_EQ(intOf(rt(), get(o, "i")), 3);
}

// Reserving room compacts holes like growth does and keeps order, every
// member found (the index is built or grown with it), and the stores that
// follow neither grow nor move the records.
TEST_F(Script2Test, ReservingMembersKeepsOrderAndLookups) {
  Script2Value v = newObject();
  Script2Object* o = v.object();
  for (const char* n : {"a", "b", "c", "d"}) o->setMember(name(n), num(1));
  o->deleteMember(name("b"));
  o->reserveMembers(100);
  EXPECT_GE(o->capacity(), 103u);
  EXPECT_EQ(order(o), "a,c,d");
  uint32_t capacity = o->capacity();
  std::string want = "a,c,d";
  for (int i = 0; i < 100; ++i) {
    std::string n = "m" + std::to_string(i);
    o->setMember(name(n.c_str()), num(i));
    want += "," + n;
  }
  EXPECT_EQ(o->capacity(), capacity);
  EXPECT_EQ(order(o), want);
  for (int i = 0; i < 100; i += 7)
    EXPECT_EQ(intOf(rt(), get(o, ("m" + std::to_string(i)).c_str())), i);
  EXPECT_EQ(get(o, "b").kind(), kKindUndefined);
  o->reserveMembers(1);  // already room: nothing changes
  EXPECT_EQ(o->capacity(), capacity);
}

TEST_F(Script2Test, IteratorStopsWhenTheLayoutChanges) {
  Script2Value v = newObject();
  Script2Object* o = v.object();
  for (const char* n : {"a", "b", "c", "d"}) o->setMember(name(n), num(1));
  Script2MemberIterator it(o);
  EXPECT_NE(it.next(), nullptr);
  o->setMember(name("e"), num(1));  // grows the array
  EXPECT_EQ(it.next(), nullptr);
  Script2MemberIterator back(o, true);
  std::string names;
  while (Script2Member* m = back.next()) names += char(m->name()->chars()[0]);
  EXPECT_EQ(names, "edcba");
}

TEST_F(Script2Test, HandlerMaskFollowsEventNames) {
  Script2Value v = newObject();
  Script2Object* o = v.object();
  o->setMember(name("onEnterFrame"), num(1));
  EXPECT_EQ(o->handlerMask(), 1u << 1);
  EXPECT_TRUE(rt().handlerFlag);
  o->setMember(name("onConstruct"), num(1));
  o->setMember(name("onChanged"), num(1));  // not a handler bit
  EXPECT_EQ(o->handlerMask(), (1u << 1) | (1u << 18));
  o->deleteMember(name("onEnterFrame"));
  EXPECT_EQ(o->handlerMask(), 1u << 18);
  // The prototype's bits join in; character type 2 keeps only key events.
  Script2Value p = newObject();
  p.object()->setMember(name("onKeyDown"), num(1));
  p.object()->setMember(name("onPress"), num(1));
  o->setProto(p);
  EXPECT_EQ(o->collectHandlerMask(6), (1u << 18) | (1u << 6) | (1u << 10));
  EXPECT_EQ(o->collectHandlerMask(2), (1u << 6) | (1u << 10));
  EXPECT_EQ(o->collectHandlerMask(1), 1u << 10);
  // Kept as the object's own mask (the bits the character type removed
  // are gone from it); the prototype's own stays its own.
  o->refreshHandlerMask(6);
  EXPECT_EQ(o->handlerMask(), (1u << 18) | (1u << 6) | (1u << 10));
  o->refreshHandlerMask(2);
  EXPECT_EQ(o->handlerMask(), (1u << 6) | (1u << 10));
  EXPECT_EQ(p.object()->handlerMask(), (1u << 6) | (1u << 10));
  EXPECT_EQ(o->collectHandlerMask(6), (1u << 6) | (1u << 10));
}

// The special property index reaches all 26 handler names by exact text;
// the handler index only those that set a mask bit, in any case.
TEST_F(Script2Test, SpecialPropertyIndexCoversEveryHandlerName) {
  struct Case {
    const char* text;
    int special, handler;
  } cases[] = {{"onLoad", 0, 0}, {"onDragOut", 16, 16}, {"", 17, -1}, {"onConstruct", 18, 18},
               {"onChanged", 19, -1}, {"onLoadInit", 25, -1}, {"onload", -1, 0}, {"_x", -1, -1}};
  for (const Case& c : cases) {
    Script2String* n = rt().intern(c.text);
    EXPECT_EQ(rt().specialPropertyIndex(n), c.special) << c.text;
    EXPECT_EQ(rt().clipEventIndex(n), c.handler) << c.text;
  }
  EXPECT_EQ(rt().specialPropertyIndex(nullptr), -1);
}

// Objects made for code of a movie up to version 8 start outside the
// zero-count table; a reference taken and given back enters them again.
TEST_F(Script2Test, ObjectsOfVersion8CodeStartOutsideTheZeroCountTable) {
  for (int version : {-1, 5, 8, 9, 10}) {
    host().contextVersion = version;
    Script2Object* o = Script2Object::create(rt(), 4);
    const bool counted = version < 0 || version > 8;
    EXPECT_EQ(o->inZct(), counted) << version;
    EXPECT_EQ(o->refCount(), 0u) << version;
    {
      Script2Value held = Script2Value::fromObject(rt(), o);
      EXPECT_FALSE(o->inZct());
    }
    EXPECT_TRUE(o->inZct()) << version;
  }
  host().contextVersion = -1;
}

TEST_F(Script2Test, ClipHandlerMaskNeedsAContextAndAVersion6RootMovie) {
  Script2Object* clip = Script2Object::createClip(rt(), reinterpret_cast<Script2Timeline*>(8));
  Script2Value ref = Script2Value::fromObject(rt(), clip);
  Script2Value context = newObject();  // stands for a security context
  clip->setMember(name("onEnterFrame"), num(1));
  struct Case {
    bool context;
    int rootVersion;
    uint32_t mask;
  } cases[] = {{false, 7, 0}, {true, -1, 0}, {true, 5, 0}, {true, 6, 1u << 1}, {true, 10, 1u << 1}};
  for (const Case& c : cases) {
    clip->setSecurityContext(c.context ? context.object() : nullptr);
    host().rootVersion = c.rootVersion;
    EXPECT_EQ(clip->collectHandlerMask(6), c.mask) << c.context << " " << c.rootVersion;
  }
  // A plain object has no clip to ask about.
  host().rootVersion = -1;
  Script2Value plain = newObject();
  plain.object()->setMember(name("onEnterFrame"), num(1));
  EXPECT_EQ(plain.object()->collectHandlerMask(6), 1u << 1);
  clip->teardown();
}

TEST_F(Script2Test, ArrayOperations) {
  Script2Value a = newArray();
  Script2Object* o = a.object();
  for (int i = 0; i < 4; ++i) o->push(num(i * 10));
  EXPECT_EQ(o->getLength(), 4);
  Script2Value out;
  EXPECT_TRUE(o->getElement(2, &out));
  EXPECT_EQ(intOf(rt(), out), 20);
  EXPECT_FALSE(o->getElement(4, &out));
  EXPECT_TRUE(o->pop(&out));
  EXPECT_EQ(intOf(rt(), out), 30);
  EXPECT_EQ(o->getLength(), 3);
  o->shiftElements(1);  // unshift one slot
  EXPECT_EQ(o->getLength(), 4);
  EXPECT_TRUE(get(o, "0").isUndefined());
  EXPECT_EQ(intOf(rt(), get(o, "3")), 20);
  o->shiftElements(-2);
  EXPECT_EQ(o->getLength(), 2);
  EXPECT_EQ(intOf(rt(), get(o, "0")), 10);
  EXPECT_EQ(intOf(rt(), get(o, "1")), 20);
  // A plain object keeps its own length.
  Script2Value p = newObject();
  p.object()->push(num(1));
  p.object()->push(num(2));
  EXPECT_EQ(p.object()->getLength(), 2);
}

TEST_F(Script2Test, MoveElementOfAnExistingDestinationGoesToTheEnd) {
  Script2Value v = newObject(16);
  Script2Object* o = v.object();
  o->setMember(name("0"), num(0));
  o->setMember(name("1"), num(1));
  o->setMember(name("x"), num(9));
  o->moveElement(1, 0);
  EXPECT_EQ(order(o), "1,x,0");
  EXPECT_EQ(intOf(rt(), get(o, "0")), 1);
  o->moveElement(7, 1);  // a missing source moves undefined
  EXPECT_TRUE(get(o, "1").isUndefined());
}

// Member notices reach the host only while a debugger is attached; both
// store paths (a new member, an existing one) and deletion send them.
TEST_F(Script2Test, MemberNoticesOnlyWithADebuggerAttached) {
  for (bool attached : {false, true}) {
    rt().debuggerAttached = attached;
    host().changedNotices = host().deletedNotices = 0;
    Script2Value v = newObject();
    v.object()->setMember(name("a"), num(1));  // new
    v.object()->setMember(name("a"), num(2));  // existing, plain
    v.object()->deleteMember(name("a"));
    EXPECT_EQ(host().changedNotices, attached ? 2 : 0);
    EXPECT_EQ(host().deletedNotices, attached ? 1 : 0);
  }
}

// push takes a short path when nothing can see the difference; the general
// store (what push did before: the next index name through setMember) must
// give the same records, attributes, values, order and host traffic after
// any mix of steps that decide between the two: length stores of every
// kind, holes, elements past the end, watches, inherited setters, refused
// access, a debugger, marking, version changes, tracking and collections.
// A run of pushes remembers that the chain has no accessors, so the table
// also holds every change that must outdate that answer: a setter or watch
// added on either prototype level, a level swapped in or out (also through
// a bound prototype member's cell, and by the version hiding it), the
// array's own prototype replaced, a level torn down.
TEST_F(Script2Test, PushAgreesWithTheGeneralStore) {
  static int trackingList;
  auto generalPush = [&](Script2Object* o, const Script2Value& v) {
    int32_t len = o->getLength();
    Script2Value n = Script2Value::fromName(rt().names().indexName(len));
    if (*o->getTrackingListField()) rt().host().deleteMemberTracked(o, n);
    o->setMember(n, v);
  };
  struct Record {
    Script2String* name;
    uint32_t attributes;
    int kind;
    uintptr_t word;  // objects and other non-numbers compare by word
    double value;
    bool operator==(const Record& o) const {
      return name == o.name && attributes == o.attributes && kind == o.kind &&
             (word == o.word || value == o.value);
    }
  };
  auto records = [&](Script2Object* o) {
    std::vector<Record> r;
    Script2MemberIterator it(o);
    while (Script2Member* m = it.next()) {
      Script2Value v = Script2Value::fromWord(m->value.word());
      bool number = v.kind() == kKindInt || v.kind() == kKindDouble;
      r.push_back({m->name(), m->attributes(), v.kind(), v.word(), number ? v.doubleValue() : 0.0});
    }
    return r;
  };
  for (uint32_t seed = 1; seed <= 80; ++seed) {
    std::mt19937 rng(seed);
    host().version = 7;
    rt().debuggerAttached = false;
    Script2Value arrays[2] = {newArray(), newArray()};
    int watchCalls[2] = {0, 0}, setterCalls[2] = {0, 0};
    Script2Value proto = newObject();
    // The second level, and an object sharing the cell of proto's bound
    // prototype member (a store there changes proto's prototype).
    Script2Value proto2 = newObject(), cellHolder = newObject();
    Script2Value watcher[2];
    for (int k = 0; k < 2; ++k) {
      watcher[k] = host().makeFunction([&watchCalls, k](Script2Object*, Script2Value* args, uint32_t) {
        ++watchCalls[k];
        return args[2];
      });
    }
    Script2Value setter = host().makeFunction([&](Script2Object* self, Script2Value*, uint32_t) {
      ++setterCalls[self == arrays[0].object() ? 0 : 1];
      return Script2Value();
    });
    Script2Value getter = host().makeFunction(
        [](Script2Object*, Script2Value*, uint32_t) { return Script2Value(); });
    // A watch on the shared prototype (its calls are not either array's).
    Script2Value passWatch = host().makeFunction(
        [](Script2Object*, Script2Value* args, uint32_t) { return args[2]; });
    for (int step = 0; step < 150; ++step) {
      uint32_t op = rng() % 30;
      int32_t len = arrays[0].object()->getLength();
      int32_t at = int32_t(rng() % uint32_t(std::max(len, 0) + 4));
      // Mostly near the length (so later pushes can take the short path).
      const int32_t far[] = {-2, kInlineIntMax - 1, kInlineIntMax, 1 << 30};
      int32_t nearLength = std::max(len, 0) + int32_t(rng() % 8) - 4;
      int32_t farLength = far[rng() % 4];
      double value = double(rng() % 1000);
      bool refuse = rng() % 8 == 0;
      // Changes both arrays share come first, outside the compared traffic.
      if (op == 18)
        proto.object()->addProperty(name(std::to_string(len + step % 3).c_str()), getter, setter, 0);
      if (op == 20) host().version = (step & 4) ? 6 : 7;
      const std::string coming = std::to_string(len + step % 3);
      if (op == 23) proto.object()->watch(name(coming.c_str()), passWatch, Script2Value(), true);
      if (op == 24) {
        proto.object()->setProto((step & 1) ? proto2 : Script2Value::null());
        // Hidden from version 7 only: the version decides the chain.
        if (step & 2)
          proto.object()->addAttributes(
              proto.object()->findMemberCaseSensitive(rt().nameProto()), kAttrHidden7);
      }
      if (op == 25) proto2.object()->addProperty(name(coming.c_str()), getter, setter, 0);
      if (op == 26) {
        if (Script2Member* m = proto.object()->findMemberCaseSensitive(rt().nameProto())) {
          proto.object()->rebindMember(m, name("_level0:chain"));
          cellHolder.object()->setMember(name("p"), Script2Value::fromWord(m->value.word()));
        }
      }
      if (op == 27)
        cellHolder.object()->setMember(name("p"), (step & 1) ? proto2 : Script2Value::null());
      if (op == 28 && (step & 3) == 0) {
        proto2.object()->teardown();
        proto2 = newObject();
      }
      int before[4] = {host().changedNotices, host().calls, host().faults,
                       int(host().trackedDeletes.size())};
      int delta[2][4];
      for (int k = 0; k < 2; ++k) {
        Script2Object* o = arrays[k].object();
        host().refused = refuse ? o : nullptr;
        std::string index = std::to_string(at);
        if (op < 12) {
          if (k == 0)
            o->push(num(value));
          else
            generalPush(o, num(value));
        } else if (op == 12) {
          o->setMember(name("length"), num(double(nearLength) + ((step & 1) ? 0.5 : 0)));
        } else if (op == 13) {
          o->setMember(name("length"), num(double(farLength) + ((step & 1) ? 0.5 : 0)));
        } else if (op == 14) {
          o->deleteMember(name(index.c_str()));
        } else if (op == 15) {
          o->setMember(name(index.c_str()), num(value));
        } else if (op == 16) {
          o->setMember(name(("m" + index).c_str()), num(value));
        } else if (op == 17) {
          if (step & 1)
            o->watch(name((step & 2) ? "length" : std::to_string(len + step % 3).c_str()),
                     watcher[k], Script2Value(), true);
          else
            o->unwatch(name("length"));
        } else if (op == 18) {
          o->setProto(proto);
        } else if (op == 19) {
          rt().debuggerAttached = (step & 2) != 0;
        } else if (op == 20) {
          o->setMember(name("LENGTH"), num(value));
        } else if (op == 21) {
          o->markingByte = uint8_t(step & 1);
        } else if (op == 22) {
          *o->getTrackingListField() = (step & 8) ? &trackingList : nullptr;
        } else if (op >= 23 && op <= 28) {
          // Shared changes (above); pushes follow.
          if (k == 0)
            o->push(num(value));
          else
            generalPush(o, num(value));
        } else {
          c()->collect(true, true);
        }
        host().refused = nullptr;
        int after[4] = {host().changedNotices, host().calls, host().faults,
                        int(host().trackedDeletes.size())};
        for (int i = 0; i < 4; ++i) {
          delta[k][i] = after[i] - before[i];
          before[i] = after[i];
        }
      }
      ASSERT_TRUE(records(arrays[0].object()) == records(arrays[1].object()))
          << "seed " << seed << " step " << step << " op " << op << ": "
          << order(arrays[0].object()) << " / " << order(arrays[1].object());
      for (int i = 0; i < 4; ++i)
        ASSERT_EQ(delta[0][i], delta[1][i]) << "seed " << seed << " step " << step << " op " << op;
      ASSERT_EQ(watchCalls[0], watchCalls[1]);
      ASSERT_EQ(setterCalls[0], setterCalls[1]);
    }
    for (Script2Value& a : arrays) *a.object()->getTrackingListField() = nullptr;
  }
}

// A run of pushes walks the prototype chain once and remembers that it
// holds no accessors. Each change below makes a setter for the next index
// reachable after that answer was kept; the push must then call it, as the
// general store does (arrays[1]).
TEST_F(Script2Test, PushSeesEveryChangeThatReachesASetter) {
  struct Chain {
    Script2Value arrays[2], p1, p2, p3, cell;
  };
  int calls[2] = {0, 0};
  Chain* current = nullptr;
  Script2Value setter = host().makeFunction([&](Script2Object* self, Script2Value*, uint32_t) {
    ++calls[self == current->arrays[0].object() ? 0 : 1];
    return Script2Value();
  });
  Script2Value getter =
      host().makeFunction([](Script2Object*, Script2Value*, uint32_t) { return Script2Value(); });
  auto protoMember = [&](const Script2Value& o) {
    return o.object()->findMemberCaseSensitive(rt().nameProto());
  };
  auto withSetter = [&](const Script2Value& o) {
    o.object()->addProperty(name("3"), getter, setter, 0);
  };
  struct Case {
    const char* what;
    std::function<void(Chain&)> prepare, change;
  } cases[] = {
      {"setter added on the first level", [](Chain&) {}, [&](Chain& k) { withSetter(k.p1); }},
      {"setter added on the second level", [](Chain&) {}, [&](Chain& k) { withSetter(k.p2); }},
      {"second level swapped", [&](Chain& k) { withSetter(k.p3); },
       [&](Chain& k) { k.p1.object()->setProto(k.p3); }},
      {"the array's own prototype swapped", [&](Chain& k) { withSetter(k.p3); },
       [&](Chain& k) {
         for (Script2Value& a : k.arrays) a.object()->setProto(k.p3);
       }},
      {"a level swapped through a bound prototype member's cell",
       [&](Chain& k) {
         withSetter(k.p3);
         Script2Member* m = protoMember(k.p1);
         k.p1.object()->rebindMember(m, name("_level0:chain"));
         k.cell = newObject();
         k.cell.object()->setMember(name("c"), Script2Value::fromWord(m->value.word()));
       },
       [&](Chain& k) { k.cell.object()->setMember(name("c"), k.p3); }},
      {"a level hidden from version 7 shown by version 6",
       [&](Chain& k) {
         withSetter(k.p3);
         k.p2.object()->setProto(k.p3);
         k.p2.object()->addAttributes(protoMember(k.p2), kAttrHidden7);
       },
       [&](Chain&) {
         host().version = 6;
         (void)rt().movieVersion();  // asked again, as any script step does
       }},
  };
  for (const Case& c : cases) {
    host().version = 7;
    Chain k{{newArray(), newArray()}, newObject(), newObject(), newObject(), Script2Value()};
    current = &k;
    calls[0] = calls[1] = 0;
    k.p1.object()->setProto(k.p2);
    for (Script2Value& a : k.arrays) a.object()->setProto(k.p1);
    c.prepare(k);
    for (int i = 0; i < 3; ++i) {
      k.arrays[0].object()->push(num(i));
      k.arrays[1].object()->setMember(name(std::to_string(i).c_str()), num(i));
    }
    c.change(k);
    k.arrays[0].object()->push(num(3));
    k.arrays[1].object()->setMember(name("3"), num(3));
    EXPECT_EQ(calls[1], 1) << c.what;
    EXPECT_EQ(calls[0], calls[1]) << c.what;
    EXPECT_EQ(k.arrays[0].object()->getLength(), k.arrays[1].object()->getLength()) << c.what;
    current = nullptr;
  }
}

// Elements pushed onto an array stay bare values until something reads the
// records. Two arrays take the same operations; the second has its records
// made after every one (the named form), the first only when an operation
// needs them. Between those, the length, every element read by index and
// the host traffic must agree; at random checkpoints (and after
// iterations, which make the records) so must the records themselves:
// names, attributes, values and order.
TEST_F(Script2Test, PendingElementsAgreeWithTheNamedForm) {
  struct Record {
    Script2String* name;
    uint32_t attributes;
    uintptr_t word;
    double number;  // lengths past the inline range are separate doubles
    bool operator==(const Record& o) const {
      return name == o.name && attributes == o.attributes && (word == o.word || number == o.number);
    }
  };
  auto records = [&](Script2Object* o) {
    std::vector<Record> r;
    Script2MemberIterator it(o);
    while (Script2Member* m = it.next()) {
      Script2Value v = Script2Value::fromWord(m->value.word());
      double x = v.kind() == kKindDouble ? v.doubleValue() : -0.5;
      r.push_back({m->name(), m->attributes(), v.word(), x});
    }
    return r;
  };
  static int trackingList;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    host().version = 7;
    rt().debuggerAttached = false;
    Script2Value arrays[2] = {newArray(), newArray()};
    Script2Value proto = newObject();
    Script2Value fns[2][2];
    int calls[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      fns[k][0] = host().makeFunction([&calls, k](Script2Object*, Script2Value* args, uint32_t) {
        ++calls[k];
        return args[2];
      });
      fns[k][1] = host().makeFunction([&calls, k](Script2Object*, Script2Value*, uint32_t) {
        ++calls[k];
        return Script2Value();
      });
    }
    Script2Value inherited = host().makeFunction([&](Script2Object* self, Script2Value*, uint32_t) {
      for (int k = 0; k < 2; ++k)
        if (self == arrays[k].object()) ++calls[k];
      return Script2Value();
    });
    // Values pushed to both, so both hold the same words. Strings and doubles are collected, not counted: a rooted stack holds them.
    ValueStack pool(c());
    for (const Script2Value& v : {num(1.5), str("piece"), newObject(), Script2Value::null(), num(7)})
      pool.push(v);
    for (int step = 0; step < 200; ++step) {
      uint32_t op = rng() % 30;
      int32_t len = arrays[1].object()->getLength();
      int32_t at = int32_t(rng() % uint32_t(std::max(len, 0) + 3));
      Script2Value value = Script2Value::fromWord(pool.at(rng() % pool.length()));
      std::string index = std::to_string(at);
      uint32_t r = rng();
      if (op == 18) {
        // Changes both arrays share come first, outside the compared traffic.
        if (r & 1)
          proto.object()->setMember(name(std::to_string(len + r % 3).c_str()), value);
        else
          proto.object()->addProperty(name(std::to_string(len + r % 3).c_str()), inherited,
                                      inherited, 0);
      }
      if (op == 27) c()->collect(true, true);
      if (op == 26 && (r & 8)) host().version = (r & 16) ? 6 : 7;
      int before[4] = {host().changedNotices, host().calls, host().faults,
                       int(host().trackedDeletes.size())};
      int delta[2][4];
      std::string seen[2];
      Script2Value popped[2];
      for (int k = 0; k < 2; ++k) {
        Script2Object* o = arrays[k].object();
        if (op < 12) {
          int pushes = (r % 4 == 0) ? 1 + int(r % 40) : 1;
          for (int i = 0; i < pushes; ++i) o->push(value);
        } else if (op == 12) {
          o->setMember(name(index.c_str()), value);
        } else if (op == 13) {
          o->setMember(name(("m" + index).c_str()), value);
        } else if (op == 14) {
          o->deleteMember(name(index.c_str()));
        } else if (op == 15) {
          o->setMember(name("length"), num(double(std::max(len, 0) + int32_t(r % 7) - 4)));
        } else if (op == 16) {
          if (r & 1)
            o->watch(name(std::to_string(len + r % 3).c_str()), fns[k][0], Script2Value(), true);
          else
            o->unwatch(name(std::to_string(len + r % 3).c_str()));
        } else if (op == 17) {
          o->addProperty(name(std::to_string(len - 1 + r % 3).c_str()), fns[k][1], fns[k][1], 0);
        } else if (op == 18) {
          o->setProto(proto);
        } else if (op == 19) {
          o->pop(&popped[k]);
        } else if (op == 20) {
          o->shiftElements(int32_t(r % 7) - 3);
        } else if (op == 21) {
          o->moveElement(at, int32_t(r % uint32_t(len + 2)));
        } else if (op == 22) {
          // A walk that pushes as it goes sees the elements it pushed.
          Script2MemberIterator it(o);
          for (int i = 0; Script2Member* m = it.next(); ++i) {
            seen[k] += text(m->nameValue()) + ",";
            if (i < 3) o->push(value);
          }
        } else if (op == 23) {
          o->markingByte = uint8_t(r & 1);
        } else if (op == 24) {
          *o->getTrackingListField() = (r & 2) ? &trackingList : nullptr;
        } else if (op == 25) {
          rt().debuggerAttached = (r & 4) != 0;
        } else if (op == 26) {
          // With the version toggled above: "LENGTH" is length's case
          // variant, a second member from version 7 on.
          if (r & 8)
            o->setMember(name("LENGTH"), value);
          else
            o->reserveMembers(r % 64);
        } else if (op == 28) {
          Script2Value found;
          if (o->findNameOfValue(value, &found)) seen[k] = text(found);
        } else if (op == 29) {
          Script2Member* m = o->findMemberCurrent(name(index.c_str()));
          seen[k] = m ? std::to_string(m->value.word()) : "none";
        }
        if (k == 1) o->used();  // the named form: records made at once
        int after[4] = {host().changedNotices, host().calls, host().faults,
                        int(host().trackedDeletes.size())};
        for (int i = 0; i < 4; ++i) {
          delta[k][i] = after[i] - before[i];
          before[i] = after[i];
        }
      }
      Script2Object* a = arrays[0].object();
      Script2Object* b = arrays[1].object();
      const std::string where =
          "seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " +
          std::to_string(op);
      ASSERT_EQ(seen[0], seen[1]) << where;
      ASSERT_EQ(popped[0].word(), popped[1].word()) << where;
      for (int i = 0; i < 4; ++i) ASSERT_EQ(delta[0][i], delta[1][i]) << where;
      ASSERT_EQ(calls[0], calls[1]) << where;
      ASSERT_EQ(a->getLength(), b->getLength()) << where;
      for (int32_t i = -1; i <= std::min(a->getLength(), 300) + 1; ++i) {
        Script2Value ea, eb;
        bool ha = a->getElement(i, &ea), hb = b->getElement(i, &eb);
        ASSERT_EQ(ha, hb) << where << " element " << i;
        ASSERT_EQ(ea.word(), eb.word()) << where << " element " << i;
      }
      if (rng() % 8 == 0 || op == 22) {
        auto ra = records(a), rb = records(b);
        std::string detail;
        for (size_t i = 0; i < std::max(ra.size(), rb.size()); ++i) {
          if (i < ra.size()) detail += " " + std::to_string(ra[i].attributes) + ":" + std::to_string(ra[i].word);
          if (i < rb.size()) detail += "/" + std::to_string(rb[i].attributes) + ":" + std::to_string(rb[i].word);
        }
        ASSERT_TRUE(ra == rb) << where << ": " << order(a) << " / " << order(b) << detail;
      }
    }
    ASSERT_TRUE(records(arrays[0].object()) == records(arrays[1].object())) << "seed " << seed;
    for (Script2Value& a : arrays) *a.object()->getTrackingListField() = nullptr;
    rt().debuggerAttached = false;
  }
}

// --- callbacks that change the object in the middle of a store ---------------

class Script2CallbackTest : public Script2Test {
 protected:
  Script2Value fn(testing::TestFunction f) { return host().makeFunction(std::move(f)); }
};

TEST_F(Script2CallbackTest, SetterReentryByVersion) {
  for (int version : {6, 7}) {
    host().version = version;
    Script2Value v = newObject();
    Script2Object* o = v.object();
    int calls = 0;
    Script2Value getter =
        fn([](Script2Object*, Script2Value*, uint32_t) { return Script2Value(); });
    Script2Value setter = fn([&](Script2Object* self, Script2Value* args, uint32_t) {
      ++calls;
      self->setMember(name("p"), args[0]);  // stores into the same member again
      return Script2Value();
    });
    ASSERT_TRUE(o->addProperty(name("p"), getter, setter, 0));
    o->setMember(name("p"), num(1));
    EXPECT_EQ(calls, version < 7 ? 1 : 65) << version;  // depths 0 to 64
  }
}

// A version-7 length watch that stores two elements re-enters itself twice
// per level, up to 64 levels deep; only the abort flag (set here as the
// script timeout would) ends the cascade. Version 6 never re-enters.
TEST_F(Script2CallbackTest, ReenteringLengthWatchStopsAtTheAbortFlag) {
  for (int version : {6, 7}) {
    host().version = version;
    Script2Value a = newArray();
    Script2Object* o = a.object();
    int calls = 0;
    Script2Value cb = fn([&](Script2Object* self, Script2Value* args, uint32_t) {
      if (++calls == 500) rt().abortFlag = true;
      self->setElement(10, num(1));
      self->setElement(11, num(2));
      return args[2];
    });
    ASSERT_TRUE(o->watch(name("length"), cb, Script2Value(), true));
    o->setElement(0, num(0));
    EXPECT_EQ(calls, version < 7 ? 1 : 500) << version;
    rt().abortFlag = false;
  }
}

TEST_F(Script2CallbackTest, WatchThatDeletesAndGrowsLeavesNoDanglingRecord) {
  Script2Value v = newObject();
  Script2Object* o = v.object();
  for (const char* n : {"a", "b", "c"}) o->setMember(name(n), num(1));
  Script2Value cb = fn([&](Script2Object* self, Script2Value* args, uint32_t) {
    self->deleteMember(name("a"));
    for (int i = 0; i < 40; ++i) self->setMember(name(("g" + std::to_string(i)).c_str()), num(i));
    return args[2];  // the new value
  });
  ASSERT_TRUE(o->watch(name("c"), cb, Script2Value(), true));
  Script2MemberIterator it(o);
  EXPECT_NE(it.next(), nullptr);
  Script2Member* m = o->setMember(name("c"), num(5));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m, o->findMemberCurrent(name("c")));
  EXPECT_EQ(intOf(rt(), get(o, "c")), 5);
  EXPECT_EQ(it.next(), nullptr);
  c()->collect(true, true);
  EXPECT_EQ(intOf(rt(), get(o, "g39")), 39);
}

// Compaction in place keeps the array but moves records: the store after
// the watch must find the member again, and iterators must stop.
TEST_F(Script2CallbackTest, WatchThatCompactsInPlace) {
  Script2Value v = newObject(8);
  Script2Object* o = v.object();
  for (const char* n : {"a", "b", "c", "d", "e", "f", "g", "h"}) o->setMember(name(n), num(1));
  MemberArray* array = o->memberArray();
  Script2Value cb = fn([&](Script2Object* self, Script2Value* args, uint32_t) {
    for (const char* n : {"a", "b", "c", "d"}) self->deleteMember(name(n));
    self->setMember(name("z"), num(26));
    return args[2];
  });
  o->watch(name("h"), cb, Script2Value(), true);
  Script2MemberIterator it(o);
  EXPECT_NE(it.next(), nullptr);
  Script2Member* m = o->setMember(name("h"), num(8));
  EXPECT_EQ(o->memberArray(), array);  // compacted, not replaced
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m, o->findMemberCurrent(name("h")));
  EXPECT_EQ(intOf(rt(), get(o, "h")), 8);
  EXPECT_EQ(intOf(rt(), get(o, "z")), 26);
  EXPECT_EQ(order(o), "e,f,g,h,z");
  EXPECT_EQ(it.next(), nullptr);
}

TEST_F(Script2CallbackTest, WatchThatDeletesTheWatchedMember) {
  Script2Value v = newObject();
  Script2Object* o = v.object();
  o->setMember(name("w"), num(1));
  Script2Value cb = fn([&](Script2Object* self, Script2Value* args, uint32_t) {
    self->deleteMember(name("w"));
    return args[2];
  });
  o->watch(name("w"), cb, Script2Value(), true);
  EXPECT_EQ(o->setMember(name("w"), num(2)), nullptr);
  EXPECT_EQ(o->findMemberCurrent(name("w")), nullptr);
}

TEST_F(Script2CallbackTest, SetterThatTearsTheObjectDown) {
  GCRoot<GCWeakRef> weak(c());
  Script2Value keep;
  tq::testing::inFreshFrame([&] {
    Script2Value v = newObject();
    Script2Object* o = v.object();
    weak = gcGetWeakRef(o);
    Script2Value getter =
        fn([](Script2Object*, Script2Value*, uint32_t) { return Script2Value(); });
    Script2Value setter = fn([&](Script2Object* self, Script2Value*, uint32_t) {
      keep = Script2Value();
      self->teardown();
      return Script2Value();
    });
    o->addProperty(name("p"), getter, setter, 0);
    for (int i = 0; i < 20; ++i) o->setMember(name(("m" + std::to_string(i)).c_str()), num(i));
    keep = v;
    v.release();
    Script2MemberIterator it(o);
    EXPECT_EQ(o->setMember(name("p"), num(1)), nullptr);
    EXPECT_EQ(it.next(), nullptr);
    EXPECT_EQ(o->setMember(name("q"), num(1)), nullptr);
    EXPECT_EQ(o->getLength(), 0);
  });
  tq::testing::wipeStack();
  c()->collect(false, true);
  c()->zct().reap(false);
  EXPECT_EQ(weak->get(), nullptr);
}

TEST_F(Script2CallbackTest, WatchCallbackReplacesTheStoredValue) {
  Script2Value v = newObject();
  Script2Object* o = v.object();
  std::string seen;
  Script2Value same = fn([&](Script2Object*, Script2Value* args, uint32_t argc) {
    EXPECT_EQ(argc, 4u);
    seen = text(args[0]) + "|" + text(args[1]) + "|" + text(args[2]) + "|" + text(args[3]);
    return args[2];
  });
  o->setMember(name("x"), num(1));
  o->watch(name("x"), same, str("data"), true);
  o->setMember(name("x"), num(2));
  EXPECT_EQ(seen, "x|1|2|data");
  EXPECT_EQ(intOf(rt(), get(o, "x")), 2);
  Script2Value constant =
      fn([](Script2Object*, Script2Value*, uint32_t) { return Script2Value(); });
  o->watch(name("x"), constant, Script2Value(), true);
  o->setMember(name("x"), num(3));
  EXPECT_TRUE(get(o, "x").isUndefined());
  // A new member's old value comes from the prototype.
  Script2Value proto = newObject();
  proto.object()->setMember(name("y"), num(7));
  o->setProto(proto);
  o->watch(name("y"), same, Script2Value(), true);
  o->setMember(name("y"), num(8));
  EXPECT_EQ(seen, "y|7|8|undefined");
}

// Callbacks that run collections while they change the object, with the
// heap verifier and poisoned frees on.
class Script2VerifiedCallbackTest : public Script2CallbackTest {
 protected:
  void SetUp() override {
    Script2CallbackTest::SetUp();
    c()->setVerifyHeap(true);
    c()->setPoisonFrees(true);
  }
  void TearDown() override {
    c()->collect(true, true);
    EXPECT_EQ(c()->verifierFailures(), 0u);
    Script2CallbackTest::TearDown();
  }
};

// A watch on the length that tears the array down ends every array operation.
TEST_F(Script2VerifiedCallbackTest, LengthWatchTearsTheArrayDown) {
  for (int what = 0; what < 5; ++what) {
    Script2Value a = newArray();
    Script2Object* o = a.object();
    for (int i = 0; i < 12; ++i) o->setElement(i, num(i));
    Script2Value cb = fn([&](Script2Object* self, Script2Value* args, uint32_t) {
      self->teardown();
      c()->collect(true, true);
      return args[2];
    });
    o->watch(name("length"), cb, Script2Value(), true);
    switch (what) {
      case 0:
        o->setElement(40, num(1));
        break;
      case 1:
        o->shiftElements(3);
        break;
      case 2:
        o->shiftElements(-3);
        break;
      case 3:
        o->setLength(2, false);
        break;
      case 4: {
        Script2Value out;
        o->pop(&out);
        o->push(num(3));
        break;
      }
    }
    EXPECT_TRUE(o->tornDown());
    EXPECT_EQ(o->getLength(), 0);
  }
}

// Element watches that grow the array and delete elements while a shift
// moves them.
TEST_F(Script2VerifiedCallbackTest, ElementWatchesGrowAndDeleteDuringAShift) {
  for (int k : {-3, -1, 1, 5}) {
    Script2Value a = newArray();
    Script2Object* o = a.object();
    for (int i = 0; i < 20; ++i) o->setElement(i, num(i));
    int calls = 0;
    Script2Value cb = fn([&](Script2Object* self, Script2Value* args, uint32_t) {
      ++calls;
      for (int i = 0; i < 60; ++i) self->push(num(100 + i));
      for (int i = 0; i < 30; i += 2) self->deleteMember(name(std::to_string(i).c_str()));
      c()->startIncrementalMark();
      c()->collect(true, true);
      return args[2];
    });
    for (int i = 0; i < 20; ++i)
      o->watch(name(std::to_string(i).c_str()), cb, Script2Value(), true);
    o->shiftElements(k);
    EXPECT_GT(calls, 0);
    Script2MemberIterator it(o);
    while (Script2Member* m = it.next()) ASSERT_GT(m->name()->length(), 0u);
  }
}

// An inherited setter that tears down its prototype, the storing object or
// both: the store is dropped.
TEST_F(Script2VerifiedCallbackTest, InheritedSetterTearsDownPrototypeOrChild) {
  for (int what = 0; what < 3; ++what) {
    Script2Value proto = newObject();
    Script2Value child = newObject();
    Script2Value getter =
        fn([](Script2Object*, Script2Value*, uint32_t) { return Script2Value(); });
    Script2Value keepP = proto, keepC = child;
    Script2Value setter = fn([&](Script2Object* self, Script2Value*, uint32_t) {
      if (what == 0 || what == 2) {
        Script2Object* p = keepP.object();
        keepP = Script2Value();
        p->teardown();
      }
      if (what >= 1) {
        keepC = Script2Value();
        self->teardown();
      }
      c()->collect(true, true);
      return Script2Value();
    });
    proto.object()->addProperty(name("p"), getter, setter, 0);
    child.object()->setProto(proto);
    Script2Object* co = child.object();
    proto.release();
    child.release();
    EXPECT_EQ(co->setMember(name("p"), num(1)), nullptr);
    EXPECT_EQ(co->findMemberCurrent(name("p")), nullptr);
  }
}

// A watch that drops every other hold on the value being stored and reaps.
TEST_F(Script2VerifiedCallbackTest, WatchDropsEveryOtherHoldOnTheStoredValue) {
  Script2Value holder = newObject();
  Script2Object* o = holder.object();
  o->setMember(name("x"), num(1));
  Script2Value stored = newObject();
  stored.object()->setMember(name("mark"), num(9));
  Script2Value cb = fn([&](Script2Object*, Script2Value* args, uint32_t) {
    stored = Script2Value();
    c()->collect(true, true);
    c()->zct().reap(false);
    return args[2];
  });
  o->watch(name("x"), cb, Script2Value(), true);
  const Script2Value& ref = stored;
  o->setMember(name("x"), ref);
  Script2Value got = get(o, "x");
  ASSERT_TRUE(got.isObject());
  EXPECT_EQ(script2ToInt32(rt(), get(got.object(), "mark")), 9);
}

}  // namespace
}  // namespace tq::script2
