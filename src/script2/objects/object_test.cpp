/*
 * Checks script objects and the storage beneath them: member arrays with their hash index,
 * attribute and sync bits, extras, the property hash table, chunked marking, sound cells and
 * handles. The tests build values through the fixture, change them through the object's or table's
 * own methods, then read back both the results and the internal counts. Two tests replay random
 * operations on a std::map and compare the answers, with full collections in between so that an
 * entry the collector misses would show. Case rules depend on the host's version field, which
 * tests set before the look-ups that rely on it.
 */
#include <map>
#include <random>
#include <string>
#include <thread>

#include "script2/objects/test_host.h"

namespace tq::script2 {
namespace {

using testing::Script2Test;

// Capacity has a floor of 4, and from 8 up an index exists whose slot count is a power of two:
// asking for 9 keeps capacity 9 but gives 16 slots, and 100 gives 128.
TEST_F(Script2Test, CapacityAndIndexBySize) {
  struct Case {
    uint32_t asked, capacity, indexSlots;  // 0: no index
  } cases[] = {{3, 4, 0}, {0, 4, 0}, {8, 8, 8}, {9, 9, 16}, {100, 100, 128}};
  for (const Case& k : cases) {
    Script2Value v = newObject(k.asked);
    Script2Object* o = v.object();
    EXPECT_EQ(o->capacity(), k.capacity);
    // The null guard turns a missing index into 0, so the case fails with its size printed and
    // does not crash.
    if (k.indexSlots)
      EXPECT_EQ(o->memberIndex() ? o->memberIndex()->capacity() : 0u, k.indexSlots) << k.asked;
    else
      EXPECT_EQ(o->memberIndex(), nullptr) << k.asked;
  }
  // An object reaching 8 members gets an index of 16 slots.
  Script2Value v = newObject();
  // Nine stores cross the threshold of 8 and still fit 16 slots without a rehash: the ninth sees 8
  // * 5 + 5 = 45, below 64.
  for (int i = 0; i < 9; ++i)
    v.object()->setMember(name(("k" + std::to_string(i)).c_str()), num(i));
  ASSERT_NE(v.object()->memberIndex(), nullptr);
  EXPECT_EQ(v.object()->memberIndex()->capacity(), 16u);
}

// The member is stored once and the version changed afterwards, so the case rule has to be applied
// at look-up and not fixed when the name is stored. findMemberIgnoringCase disregards the version,
// which is why it still matches "FOO" under 7.
TEST_F(Script2Test, CaseRuleFollowsTheMovieVersion) {
  for (uint32_t capacity : {4u, 16u}) {  // the scan and the index
    Script2Value v = newObject(capacity);
    v.object()->setMember(name("foo"), num(1));
    host().version = 6;
    EXPECT_NE(v.object()->findMemberCurrent(name("Foo")), nullptr);
    EXPECT_NE(v.object()->findMemberByCString("FOO"), nullptr);
    host().version = 7;
    EXPECT_EQ(v.object()->findMemberCurrent(name("Foo")), nullptr);
    EXPECT_NE(v.object()->findMemberIgnoringCase("FOO"), nullptr);
  }
}

// Visibility is not a plain minimum version: 0x1000 is hidden at 5 and 7 yet visible at 6, 8 and
// 10. The last two rows show that a word without version bits hides nothing.
TEST_F(Script2Test, AttributeVisibilityByVersion) {
  struct Case {
    uint32_t attribute;
    int version;
    bool visible;
  } cases[] = {
      {0x1000, 5, false}, {0x1000, 6, true},  {0x1000, 7, false}, {0x1000, 8, true},
      {0x1000, 10, true}, {0x400, 6, false},  {0x400, 7, true},   {0x80, 5, false},
      {0x80, 6, true},    {0x2000, 8, false}, {0x4000, 9, false}, {0x4000, 10, true},
      {0, 4, true},       {0x1, 5, true},
  };
  // std::hex stays in force on the stream, so std::dec is needed before the version is printed.
  for (const Case& k : cases)
    EXPECT_EQ(memberVisibleTo(k.attribute, k.version), k.visible)
        << std::hex << k.attribute << " v" << std::dec << k.version;
}

// The name word carries the name together with low flag bits. Bit 4 tells whether an extended
// record is in use, so code must go through name() and attributes() and not read the word as a
// pointer.
TEST_F(Script2Test, AttributesAndSyncStateLiveInTheNameWord) {
  Script2Value v = newObject();
  Script2Object* o = v.object();
  Script2Member* m = o->setMember(name("a"), num(1));
  o->addAttributes(m, 0x1);
  EXPECT_EQ(m->nameWord & 4, 0u);  // no extended record for the low bits
  o->addAttributes(m, 0x4 | 0x2);
  EXPECT_EQ(m->attributes(), 0x7u);
  // Attribute 0x4 does not fit in the word itself, so the member has moved to an extended record;
  // name() must still give the same interned string.
  EXPECT_NE(m->nameWord & 4, 0u);
  EXPECT_EQ(m->name(), rt().intern("a"));
  // Clearing is by mask: 0x7 without 0x5 leaves 0x2.
  o->clearAttributes(m, 0x5);
  EXPECT_EQ(m->attributes(), 0x2u);
  o->setSyncState(m, 2);
  EXPECT_TRUE(m->isSyncDirty());
  o->markSyncPending(m);
  EXPECT_TRUE(m->isSyncPending());
  Script2Member* b = o->setMember(name("b"), num(2));
  // State 0 is what a fresh member already has, so setting it must not allocate a record.
  o->setSyncState(b, 0);
  EXPECT_EQ(b->nameWord & 4, 0u);
}

// Extras are copy-on-write. Objects begin by pointing at one record owned by the runtime, and the
// first write that changes a value gives the object its own.
TEST_F(Script2Test, ExtrasAreSharedUntilWritten) {
  Script2Value v = newObject();
  Script2Object* o = v.object();
  EXPECT_FALSE(o->ownsExtras());
  EXPECT_EQ(o->extras(), rt().sharedExtras());
  o->setSerializationIndex(-1);  // unchanged: stays shared
  EXPECT_FALSE(o->ownsExtras());
  o->setSerializationIndex(3);
  EXPECT_TRUE(o->ownsExtras());
  EXPECT_EQ(o->extras()->serializationIndex, 3);
  // Objects without extras of their own read this record, so a write that reached it would change
  // them all.
  EXPECT_EQ(rt().sharedExtras()->serializationIndex, -1);
  o->setRegisteredName("my.Class");
  EXPECT_STREQ(o->extras()->registeredName, "my.Class");
  // A second name replaces the first, so the setter can't assume the field is empty.
  o->setRegisteredName("other");
  EXPECT_STREQ(o->extras()->registeredName, "other");
}

// The function name and the marker word read through the shared extras
// (null, 0) until set; writing the value already read keeps them shared;
// the name is kept through a collection, and teardown lets it go.
TEST_F(Script2Test, FunctionNameAndMarkerLiveInTheExtras) {
  Script2Value v = newObject();
  Script2Object* o = v.object();
  EXPECT_EQ(o->functionName(), nullptr);
  EXPECT_EQ(o->marker(), 0u);
  o->setFunctionName(nullptr);
  o->setMarker(0);
  EXPECT_FALSE(o->ownsExtras());
  Script2Value n = name("onPress");
  o->setFunctionName(static_cast<Script2String*>(n.untaggedPointer()));
  o->setMarker(kGlobalObjectMarker);
  EXPECT_TRUE(o->ownsExtras());
  EXPECT_EQ(rt().sharedExtras()->functionName.get(), nullptr);
  EXPECT_EQ(rt().sharedExtras()->marker, 0u);
  // The test's own hold has to go first; otherwise it would keep the string alive and the
  // collection would prove nothing about the extras.
  n = Script2Value();
  rt().collector()->collect();
  ASSERT_NE(o->functionName(), nullptr);
  char* text = o->functionName()->toUtf8();
  EXPECT_STREQ(text, "onPress");
  // toUtf8 hands over a malloc'ed buffer, which the caller frees.
  std::free(text);
  EXPECT_EQ(o->marker(), 0xFFFFFFFEu);
  o->teardown();
  EXPECT_EQ(o->functionName(), nullptr);
}

// The check runs before a store and compares (used + 1) * 5 with capacity * 4. With 11 used that
// is 60 against 64, so the twelfth member fits; with 12 used it is 65 and the table doubles.
TEST_F(Script2Test, MemberIndexRehashesAtEightyPercent) {
  Script2Value v = newObject(16);
  Script2Object* o = v.object();
  // The pointer is fetched once and used after the growth, so a rehash must change this index in
  // place and not replace it.
  MemberIndex* index = o->memberIndex();
  ASSERT_EQ(index->capacity(), 16u);
  for (int i = 0; i < 12; ++i) o->setMember(name(("r" + std::to_string(i)).c_str()), num(i));
  EXPECT_EQ(index->capacity(), 16u);
  EXPECT_EQ(index->used(), 12u);
  o->setMember(name("r12"), num(12));  // 12 * 5 + 5 >= 64: doubles
  EXPECT_EQ(index->capacity(), 32u);
  // Slot positions depend on the capacity, so each member has to be found again after the
  // doubling.
  for (int i = 0; i <= 12; ++i)
    EXPECT_EQ(script2ToInt32(rt(), get(o, ("r" + std::to_string(i)).c_str())), i);
}

// Deleted slots are not reused, so deleting and storing members again (a
// sort writing its elements back) fills the index with them. With 3000 live
// members in 4096 slots, rehashing to the same size bought fewer than 300
// stores each (about 30 rehashes here); the rehash now leaves half the slots
// free.
TEST_F(Script2Test, MemberIndexChurnRehashesRarely) {
  Script2Value v = newObject(16);
  Script2Object* o = v.object();
  auto key = [](int i) { return "e" + std::to_string(i); };
  for (int i = 0; i < 3000; ++i) o->setMember(name(key(i).c_str()), num(i));
  MemberIndex* index = o->memberIndex();
  // 3000 members need 4096 slots: 3000 * 5 = 15000 stays below 4096 * 4 = 16384, while 2048 slots
  // would rehash at 1638 members.
  ASSERT_EQ(index->capacity(), 4096u);
  // Taken after the fill, so the rehashes of the initial growth are not counted.
  uint32_t before = index->rehashes();
  for (int round = 1; round <= 3; ++round)
    for (int i = 0; i < 3000; ++i) {
      // Each pair leaves one deleted slot and uses a new one, so a round consumes 3000 slots while
      // the live count stays the same.
      ASSERT_TRUE(o->deleteMember(name(key(i).c_str())));
      o->setMember(name(key(i).c_str()), num(i + round));
    }
  EXPECT_LE(index->rehashes() - before, 4u);
  // The capacity is bounded too, so that few rehashes can't be bought by growing without end;
  // 16384 allows two doublings from 4096.
  EXPECT_LE(index->capacity(), 16384u);
  // The last round stored i + 3, so an older value here means a stale slot was found.
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(script2ToInt32(rt(), get(o, key(i).c_str())), i + 3);
}

// Names whose probes start at the same slot of a 16-slot table.
// Every name made is held by a rooted stack until the caller holds the two.
std::pair<Script2String*, Script2String*> collidingNames(Script2Runtime& rt) {
  ValueStack made(rt.collector());
  std::map<uint32_t, uint32_t> seen;  // probe start -> position in made
  // No upper bound is needed: there are 16 possible starts, so by the seventeenth distinct name
  // two must share one.
  for (int i = 0;; ++i) {
    Script2String* s = rt.intern(("c" + std::to_string(i)).c_str());
    made.push(Script2Value::fromName(s));
    // This repeats the table's own slot choice: the address of the lower-case twin, shifted by 3
    // and masked to 16 slots. If the table's hash changes, this line must change with it, or the
    // names no longer collide.
    uint32_t start = uint32_t(reinterpret_cast<uintptr_t>(s->lowerTwin()) >> 3) & 15;
    // emplace keeps the earlier position when the start is taken, so it->second leads back to the
    // first of the two names.
    auto [it, fresh] = seen.emplace(start, made.length() - 1);
    if (!fresh) return {Script2Value::fromWord(made.at(it->second)).string(), s};
  }
}

// Re-inserting a name that lies past a tombstone must find and replace it,
// not fill the tombstone with a second copy.
TEST_F(Script2Test, PropertyHashTableTombstoneDoesNotDuplicate) {
  GCRoot<PropertyTableHolder> holder(c(), new (c()) PropertyTableHolder());
  PropertyHashTable& t = holder->table;
  t.init(c(), 16, false);
  auto [a, b] = collidingNames(rt());
  // The stack that rooted both names ended with the helper, so these values take over the hold.
  Script2Value keepA = Script2Value::fromName(a), keepB = Script2Value::fromName(b);
  t.insert(a, 1, true);
  t.insert(b, 2, true);
  EXPECT_EQ(t.count(), 2u);
  // a sat at the shared start slot and b further along the probe, so the tombstone now lies in
  // front of b.
  EXPECT_TRUE(t.remove(a, true));
  EXPECT_EQ(t.deleted(), 1u);
  t.insert(b, 3, true);
  // count() includes tombstones: 2 here is one live entry and one deleted. A duplicate b would
  // have shown as deleted() dropping to 0.
  EXPECT_EQ(t.count(), 2u);
  EXPECT_EQ(t.deleted(), 1u);
  uintptr_t d = 0;
  EXPECT_TRUE(t.lookup(b, &d, true));
  EXPECT_EQ(d, 3u);
  EXPECT_TRUE(t.remove(b, true));
  EXPECT_FALSE(t.lookup(b, &d, true));
  // A removed name inserted again takes its tombstone back.
  t.insert(a, 4, true);
  EXPECT_EQ(t.count(), 2u);
  EXPECT_EQ(t.deleted(), 1u);
  // next() returns the position to continue from, 0 at the end, and passes over tombstones, so a
  // count of 2 with 1 deleted yields one entry.
  uint32_t n = 0, pos = 0;
  Script2String* nm;
  while ((pos = t.next(pos, &nm, &d)) != 0) ++n;
  EXPECT_EQ(n, 1u);
}

// A counting table holds one reference per entry: taken on insert, given
// back on replace, remove and releaseAll.
TEST_F(Script2Test, CountingTableKeepsReferencesBalanced) {
  GCRoot<PropertyTableHolder> holder(c(), new (c()) PropertyTableHolder());
  PropertyHashTable& t = holder->table;
  t.init(c(), 4, true);
  Script2Value a = newObject(), b = newObject();
  // The test's own values hold references as well, so the checks compare against these starting
  // counts.
  uint32_t ra = a.object()->refCount(), rb = b.object()->refCount();
  Script2String* k = rt().intern("key");
  t.insert(k, reinterpret_cast<uintptr_t>(a.object()), true);
  EXPECT_EQ(a.object()->refCount(), ra + 1);
  // Same key, new object: the table must take b's reference and give a's back in one store.
  t.insert(k, reinterpret_cast<uintptr_t>(b.object()), true);
  EXPECT_EQ(a.object()->refCount(), ra);
  EXPECT_EQ(b.object()->refCount(), rb + 1);
  t.insert(rt().intern("other"), reinterpret_cast<uintptr_t>(a.object()), true);
  t.releaseAll();
  EXPECT_EQ(a.object()->refCount(), ra);
  EXPECT_EQ(b.object()->refCount(), rb);
  // releaseAll leaves the table usable, so an insert may follow it.
  t.insert(k, reinterpret_cast<uintptr_t>(a.object()), true);
  EXPECT_TRUE(t.remove(k, true));
  EXPECT_EQ(a.object()->refCount(), ra);
  for (int i = 0; i < 40; ++i)  // growth moves the references along
    t.insert(rt().intern(("g" + std::to_string(i)).c_str()),
             reinterpret_cast<uintptr_t>(b.object()), true);
  // All 40 entries name the same object, so exactly 40 references must remain; neither growth nor
  // a full collection may take or drop one.
  c()->collect(true, true);
  EXPECT_EQ(b.object()->refCount(), rb + 40);
  t.releaseAll();
  EXPECT_EQ(b.object()->refCount(), rb);
}

// Random inserts, removes and case-insensitive look-ups against a map.
TEST_F(Script2Test, PropertyHashTableMatchesAMapModel) {
  for (bool caseSensitive : {true, false}) {
    GCRoot<PropertyTableHolder> holder(c(), new (c()) PropertyTableHolder());
    PropertyHashTable& t = holder->table;
    // Starting at 2 makes the table grow repeatedly during the run.
    t.init(c(), 2, false);
    Script2Value keep = newObject(128);  // keeps the names alive
    ValueStack held(c());                // the names by position, rooted
    for (int i = 0; i < 96; ++i) {
      std::string s = "Key" + std::to_string(i % 48);
      // Names i and i + 48 differ only in case: 5 is "Key5" and 53 is "key5".
      if (i >= 48)
        for (char& ch : s) ch = char(std::tolower(ch));
      Script2String* n = rt().intern(s.c_str());
      keep.object()->setMember(name(("slot" + std::to_string(i)).c_str()),
                               Script2Value::fromName(n));
      held.push(Script2Value::fromName(n));
    }
    auto names = [&](int i) { return Script2Value::fromWord(held.at(uint32_t(i))).string(); };
    // Without case sensitivity, 5 and 53 are one entry, so both map to model key 5.
    auto key = [&](int i) { return caseSensitive ? i : i % 48; };
    std::map<int, uintptr_t> model;
    // Fixed seeds make a failing step repeatable.
    std::mt19937 rng(caseSensitive ? 7 : 8);
    for (int step = 0; step < 20000; ++step) {
      int i = int(rng() % 96);
      uintptr_t d = 0;
      switch (rng() % 3) {
        case 0:
          // The step number makes stored data distinct, so a look-up that returns an older entry's
          // data fails.
          t.insert(names(i), uintptr_t(step + 2), caseSensitive);
          model[key(i)] = uintptr_t(step + 2);
          break;
        case 1:
          // Both sides remove, and they must agree on whether there was anything to remove.
          ASSERT_EQ(t.remove(names(i), caseSensitive), model.erase(key(i)) == 1) << step;
          break;
        default: {
          bool found = t.lookup(names(i), &d, caseSensitive);
          auto it = model.find(key(i));
          ASSERT_EQ(found, it != model.end()) << step;
          if (found) {
            ASSERT_EQ(d, it->second) << step;
          }
        }
      }
      if (step % 5000 == 0) c()->collect(true, true);
    }
    uint32_t n = 0, pos = 0;
    Script2String* nm;
    uintptr_t d;
    while ((pos = t.next(pos, &nm, &d)) != 0) ++n;
    // A final walk catches entries the look-ups can't reveal, such as a second copy behind the
    // first.
    EXPECT_EQ(n, model.size());
  }
}

// Members of an object (scan below 8, member index above) against a map,
// looked up case-insensitively under version 6.
TEST_F(Script2Test, MemberLookupMatchesAMapModel) {
  Script2Value v = newObject();
  Script2Object* o = v.object();
  std::map<std::string, int> model;  // lower-case text
  std::mt19937 rng(11);
  for (int step = 0; step < 20000; ++step) {
    int i = int(rng() % 40);
    bool upper = rng() & 1;
    std::string s = (upper ? "M" : "m") + std::to_string(i);
    std::string lower = "m" + std::to_string(i);
    // Under version 6 "M5" and "m5" are one member, which is why the model is keyed by the
    // lower-case text.
    host().version = 6;
    switch (rng() % 3) {
      case 0:
        ASSERT_NE(o->setMember(name(s.c_str()), num(step)), nullptr);
        model[lower] = step;
        break;
      case 1:
        ASSERT_EQ(o->deleteMember(name(s.c_str())), model.erase(lower) == 1) << step;
        break;
      default: {
        Script2Member* m = o->findMemberCurrent(name(s.c_str()));
        auto it = model.find(lower);
        ASSERT_EQ(m != nullptr, it != model.end()) << step << " " << s;
        if (m) {
          ASSERT_EQ(script2ToInt32(rt(), Script2Value::fromWord(m->value.word())), it->second);
        }
      }
    }
    if (step % 4000 == 0) c()->collect(true, true);
  }
  size_t n = 0;
  Script2MemberIterator it(o);
  while (it.next()) ++n;
  EXPECT_EQ(n, model.size());
}

// Arrays are marked in chunks of 250 records, the cursor choosing the chunk. For 600, cursor 2
// starts at 500 and covers the last 100; cursor 3 is past the end. An exact 250 reports no further
// chunk.
TEST_F(Script2Test, ChunkedTraceOfCollectedArrays) {
  struct Case {
    uint32_t capacity;
    size_t cursor;
    bool traces;
    uint32_t count;
    bool more;
  } cases[] = {
      {600, 0, true, 250, true}, {600, 1, true, 250, true},  {600, 2, true, 100, false},
      {600, 3, false, 0, false}, {250, 0, true, 250, false}, {250, 1, false, 0, false},
      {0, 0, false, 0, false},
  };
  for (const Case& k : cases) {
    uint32_t first = 0, count = 0;
    bool more = false;
    EXPECT_EQ(traceChunkRange(k.capacity, k.cursor, &first, &count, &more), k.traces);
    if (k.traces) {
      EXPECT_EQ(first, uint32_t(k.cursor * 250));
      EXPECT_EQ(count, k.count);
      EXPECT_EQ(more, k.more);
    }
  }
  // A 600-record member array answers through the collector's cursor protocol.
  MemberArray* a = MemberArray::create(c(), 600);
  // The return value means that another chunk follows, so cursor 2 answers false although it still
  // traces records.
  EXPECT_TRUE(a->gcTrace(c(), 0));
  EXPECT_TRUE(a->gcTrace(c(), 1));
  EXPECT_FALSE(a->gcTrace(c(), 2));
  EXPECT_FALSE(a->gcTrace(c(), 3));
  // The traces were called by hand, outside a collection, so marking is abandoned here before the
  // collector is used again.
  c()->abortMark();
}

TEST_F(Script2Test, HashSlotsTraceNamesButNotDeletedMarks) {
  GCRoot<PropertyTableHolder> holder(c(), new (c()) PropertyTableHolder());
  holder->table.init(c(), 16, false);
  GCRoot<GCWeakRef> weak(c());
  // The names are made in a separate frame and the stack is wiped afterwards, so that no leftover
  // pointer keeps the string alive in the table's stead.
  tq::testing::inFreshFrame([&] {
    Script2String* n = rt().intern("onlyInTheTable");
    weak = gcGetWeakRef(n);
    holder->table.insert(n, 0, true);
    Script2String* gone = rt().intern("removed");
    holder->table.insert(gone, 0, true);
    // This leaves a deleted mark in a slot, which the collector must not follow as if it were a
    // string.
    holder->table.remove(gone, true);
  });
  tq::testing::wipeStack();
  c()->collect(false, true);
  EXPECT_NE(weak->get(), nullptr);  // the table keeps its names
  uintptr_t d;
  EXPECT_TRUE(holder->table.lookup(static_cast<Script2String*>(weak->get()), &d, true));
}

// Kinds without a name of their own, such as 21 and 39, and numbers outside the range, such as 99,
// fall back to "Object".
TEST_F(Script2Test, KindClassNames) {
  EXPECT_STREQ(script2KindClassName(0), "Object");
  EXPECT_STREQ(script2KindClassName(7), "Array");
  EXPECT_STREQ(script2KindClassName(24), "GapPacket");
  EXPECT_STREQ(script2KindClassName(39), "Object");
  EXPECT_STREQ(script2KindClassName(41), "NetGroup");
  EXPECT_STREQ(script2KindClassName(46), "LocalConnection");
  EXPECT_STREQ(script2KindClassName(21), "Object");
  EXPECT_STREQ(script2KindClassName(99), "Object");
}

TEST_F(Script2Test, SoundCellIsSharedNativeMemory) {
  Script2Value v = newObject(4, kObjectSound);
  Script2Object* o = v.object();
  EXPECT_EQ(o->getSoundCellValue(), 0);
  o->setSoundCellValue(44100);
  SampleCountCell* cell = o->soundCell(false);
  ASSERT_NE(cell, nullptr);
  // add() returns the new total: 44100 + 100.
  EXPECT_EQ(cell->add(100), 44200);
  // The mixer thread adds under its own hold while the object's thread
  // sets; the cell is all they share, and it outlives the object.
  cell->retain();
  std::thread mixer([cell] {
    for (int i = 0; i < 10000; ++i) cell->add(1);
  });
  // The two threads interleave freely, so the value afterwards is unpredictable and is not
  // checked; the test is that concurrent access holds up.
  for (int i = 0; i < 1000; ++i) o->setSoundCellValue(i);
  mixer.join();
  o->teardown();
  // Teardown gave up the object's hold, so only the retain() above keeps this memory valid. The
  // release() below must be the last use.
  cell->set(7);
  EXPECT_EQ(cell->get(), 7);
  cell->release();
  Script2Value plain = newObject();
  plain.object()->setSoundCellValue(5);
  EXPECT_EQ(plain.object()->getSoundCellValue(), 0);  // sound objects only
}

TEST_F(Script2Test, HandlesResolveThroughTheirWeakReference) {
  GCRoot<ObjectHandle> handle(c());
  GCRoot<ClipHandle> clip(c());
  tq::testing::inFreshFrame([&] {
    Script2Value v = newObject();
    handle = v.object()->getObjectHandle();
    clip = v.object()->getClipHandle();
    EXPECT_EQ(handle->resolve(), v.object());
    // Asking twice gives the same handle while it is alive, not a second one.
    EXPECT_EQ(v.object()->getObjectHandle(), handle.get());
    // v still refers to the object here, yet the handles stop resolving: teardown cuts them,
    // without waiting for a collection.
    v.object()->teardown();
    EXPECT_EQ(clip->resolve(), nullptr);
  });
  EXPECT_EQ(handle->resolve(), nullptr);
}

}  // namespace
}  // namespace tq::script2
