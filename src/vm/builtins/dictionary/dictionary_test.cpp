// Dictionaries: identity keys, the ordinary path for other keys, weak keys
// collected between enumeration steps and under incremental marking.
#include <algorithm>
#include <string>
#include <vector>

#include "gc/collector/test_support.h"
#include "vm/builtins/array/test_support.h"
#include "vm/builtins/dictionary/dictionary.h"

namespace tq {
namespace {

// The test world binds Dictionary's record at a placeholder class (37); the
// library's own number comes when its class is declared.
constexpr uint32_t kDictionarySlot = 37;

class DictionaryTest : public ::testing::Test, public testing::ArrayWorld {
 protected:
  void SetUp() override { setUpWorld(CollectorConfig()); }
  void setUpWorld(const CollectorConfig& config) {
    static const NativeClassRecord record = [] {
      NativeClassRecord r = kDictionaryNativeClassRecord;
      r.classNumber = int32_t(kDictionarySlot);
      return r;
    }();
    setUpArrays(config, true, {{kDictionarySlot, &record}});
  }
  void TearDown() override {
    c()->collect(true, false);
    EXPECT_EQ(c()->verifierFailures(), 0u);
    tearDownArrays();
  }
  DictionaryObject* dict(bool weak) {
    Atom argv[1] = {kNullObjectAtom};
    auto* d = static_cast<DictionaryObject*>(
        atomPointer(top()->builtinClass(kDictionarySlot)->construct(0, argv)));
    d->init(weak);
    return d;
  }
  ScriptObject* object() {
    ClassClosure* o = top()->objectClass();
    return ScriptObject::create(o->instanceVTable(), o->prototype());
  }
  // "key=value;" for each entry the enumeration yields.
  std::string entries(DictionaryObject* d) {
    std::string out;
    for (int32_t k = d->nextNameIndex(0); k; k = d->nextNameIndex(k)) {
      Atom key = d->nextName(k);
      out += (atomIsObject(key) ? std::string("obj") : text(key)) + "=" + text(d->nextValue(k)) + ";";
    }
    return out;
  }
};

TEST_F(DictionaryTest, KeysByIdentity) {
  for (bool weak : {false, true}) {
    SCOPED_TRACE(weak);
    DictionaryObject* d = dict(weak);
    ScriptObject* a = object();
    ScriptObject* b = object();
    d->setAtomProperty(a->toAtom(), i(1));
    d->setAtomProperty(b->toAtom(), i(2));
    d->setAtomProperty(a->toAtom(), i(3));
    EXPECT_EQ(text(d->getAtomProperty(a->toAtom())), "3");
    EXPECT_EQ(text(d->getAtomProperty(b->toAtom())), "2");
    // The string form of an object is another key.
    d->setAtomProperty(str("[object Object]"), i(4));
    EXPECT_EQ(text(d->getAtomProperty(a->toAtom())), "3");
    EXPECT_TRUE(d->hasAtomProperty(str("[object Object]")));
    // Numbers and strings take the ordinary path: "7" and 7 are one key.
    d->setAtomProperty(i(7), i(5));
    EXPECT_EQ(text(d->getAtomProperty(str("7"))), "5");
    EXPECT_EQ(entries(d).size(), std::string("obj=3;obj=2;[object Object]=4;7=5;").size());
    // Deleting an absent object key still answers true.
    EXPECT_TRUE(d->deleteAtomProperty(object()->toAtom()));
    EXPECT_TRUE(d->deleteAtomProperty(b->toAtom()));
    EXPECT_FALSE(d->hasAtomProperty(b->toAtom()));
    EXPECT_EQ(text(d->getAtomProperty(b->toAtom())), "undefined");
    EXPECT_EQ(d->tableObject()->holdsKeysWeakly(), weak);
  }
}

// Stores an entry under a fresh object nothing else keeps, in a frame of
// its own. Callers wipe the stack before they collect: the conservative
// scan would otherwise find the key in what is left of that frame, in the
// slots the collector's own frames do not overwrite (which ones depends on
// how the library code was compiled).
[[gnu::noinline]] void addTemporaryKey(DictionaryTest* t, DictionaryObject* d, int32_t v) {
  ClassClosure* o = t->top()->objectClass();
  ScriptObject* key = ScriptObject::create(o->instanceVTable(), o->prototype());
  d->setAtomProperty(key->toAtom(), atomFromInt32(v));
}

TEST_F(DictionaryTest, WeakKeysLeaveWithTheirObjects) {
  testing::RcRoot<ScriptObject> strong(c(), dict(false));
  testing::RcRoot<ScriptObject> weak(c(), dict(true));
  auto* s = static_cast<DictionaryObject*>(strong.get());
  auto* w = static_cast<DictionaryObject*>(weak.get());
  ScriptObject* kept = object();
  w->setAtomProperty(kept->toAtom(), i(1));
  addTemporaryKey(this, s, 2);
  addTemporaryKey(this, w, 2);
  testing::wipeStack();
  c()->collect(true, false);
  c()->collect(true, false);
  EXPECT_EQ(entries(s), "obj=2;");
  EXPECT_EQ(entries(w), "obj=1;");
  // The enumeration removed the dead entry: nothing dead is left to skip.
  EXPECT_EQ(entries(w), "obj=1;");
  EXPECT_EQ(text(w->getAtomProperty(kept->toAtom())), "1");
}

// A key collected between the index step and the name step: the name reads
// as undefined (under ASan a read of the dead object would be caught).
TEST_F(DictionaryTest, KeyCollectedBetweenIndexAndName) {
  testing::RcRoot<ScriptObject> weak(c(), dict(true));
  auto* w = static_cast<DictionaryObject*>(weak.get());
  addTemporaryKey(this, w, 9);
  int32_t index = w->nextNameIndex(0);
  ASSERT_NE(index, 0);
  testing::wipeStack();
  c()->collect(true, false);
  c()->collect(true, false);
  EXPECT_EQ(text(w->nextName(index)), "undefined");
  EXPECT_EQ(w->nextNameIndex(0), 0);
}

// Keys made after a cycle, then reaps and collections forced: a key that
// only the weak table holds goes at the next reap of the zero-count table,
// with no collection run, and its entry with it; a key a counted reference
// holds outlives every reap and collection. (A round trip through an
// encoder cannot count on the first kind of entry staying.)
TEST_F(DictionaryTest, WeakKeysMadeAfterACycleGoAtTheNextReap) {
  testing::RcRoot<ScriptObject> weak(c(), dict(true));
  auto* w = static_cast<DictionaryObject*>(weak.get());
  ArrayObject* keep = arrays()->newArray();
  testing::RcRoot<ScriptObject> keepRoot(c(), keep);
  c()->collect(true, false);
  const uint64_t slices = c()->sliceCount();
  testing::inFreshFrame([&] {
    for (int32_t k = 0; k < 6; ++k) {
      ScriptObject* key = object();
      w->setAtomProperty(key->toAtom(), i(k));
      if (k % 2 == 0) {
        Atom a = key->toAtom();
        keep->push(1, &a);
      }
    }
  });
  // Entries come in address order: compare them sorted.
  auto sorted = [&] {
    std::vector<std::string> all;
    for (int32_t k = w->nextNameIndex(0); k; k = w->nextNameIndex(k))
      all.push_back((atomIsObject(w->nextName(k)) ? "obj=" : "?=") + text(w->nextValue(k)));
    std::sort(all.begin(), all.end());
    std::string out;
    for (const std::string& e : all) out += e + ";";
    return out;
  };
  testing::wipeStack();
  c()->zct().reap(true);
  EXPECT_EQ(c()->sliceCount(), slices);
  EXPECT_EQ(sorted(), "obj=0;obj=2;obj=4;");
  c()->zct().reap(true);
  c()->collect(true, false);
  c()->collect(true, false);
  EXPECT_EQ(sorted(), "obj=0;obj=2;obj=4;");
  for (uint32_t k = 0; k < keep->getLength(); ++k)
    EXPECT_EQ(text(w->getAtomProperty(keep->getUintProperty(k))), std::to_string(k * 2));
}

// Reference reports for the memory profiler: a dictionary reports its table
// object, the table's block and every entry, weak keys as weak and dead ones
// not at all; a plain object its dynamic table; an array its dense block and
// elements (holes left out) before its named properties.
TEST_F(DictionaryTest, ReferencesReportTablesAndElements) {
  testing::RcRoot<ScriptObject> strong(c(), dict(false));
  testing::RcRoot<ScriptObject> weak(c(), dict(true));
  auto* s = static_cast<DictionaryObject*>(strong.get());
  auto* w = static_cast<DictionaryObject*>(weak.get());
  ScriptObject* key = object();
  Atom name = str("name");
  s->setAtomProperty(key->toAtom(), i(1));
  s->setAtomProperty(name, str("text"));
  w->setAtomProperty(key->toAtom(), i(2));
  addTemporaryKey(this, w, 3);
  testing::wipeStack();
  c()->collect(true, false);
  c()->collect(true, false);
  {
    testing::HeapGraphRecorder r(s);
    s->visitReferences(r);
    ASSERT_EQ(r.blocks.size(), 2u);
    EXPECT_EQ(r.blocks.at[0], reinterpret_cast<uintptr_t>(s->tableObject()));
    EXPECT_EQ(r.values.size(), 4u);
    for (Atom a : {key->toAtom(), i(1), name, str("text")}) EXPECT_TRUE(r.holds(a));
    EXPECT_TRUE(r.weakValues.empty());
  }
  {
    testing::HeapGraphRecorder r(w);
    w->visitReferences(r);
    EXPECT_EQ(r.blocks.size(), 2u);
    EXPECT_TRUE(r.weakValues == (std::initializer_list<uintptr_t>{key->toAtom()}));
    EXPECT_TRUE(r.values == (std::initializer_list<uintptr_t>{i(2)}));
  }
  ScriptObject* plain = object();
  plain->setAtomProperty(name, key->toAtom());
  {
    testing::HeapGraphRecorder r(plain);
    plain->visitReferences(r);
    EXPECT_EQ(r.blocks.size(), 1u);
    EXPECT_TRUE(r.values == (std::initializer_list<uintptr_t>{name, key->toAtom()}));
  }
  ArrayObject* a = sized(4);
  a->setUintProperty(0, key->toAtom());
  a->setUintProperty(2, i(7));
  a->setAtomProperty(name, i(8));
  {
    testing::HeapGraphRecorder r(a);
    a->visitReferences(r);
    EXPECT_EQ(r.blocks.size(), 2u);
    EXPECT_TRUE(r.values == (std::initializer_list<uintptr_t>{key->toAtom(), i(7), name, i(8)}));
  }
}

class DictionaryStressTest : public DictionaryTest {
 protected:
  void SetUp() override {
    CollectorConfig config;
    config.initialPages = 64;
    config.oneMillisecondSlices = true;
    setUpWorld(config);
  }
};

// Weak dictionaries filled and read while incremental marking runs: the
// verifier's final pause checks nothing was missed; the live keys stay, the
// dropped ones leave.
TEST_F(DictionaryStressTest, WeakKeysUnderIncrementalMarking) {
  testing::RcRoot<ScriptObject> weak(c(), dict(true));
  auto* w = static_cast<DictionaryObject*>(weak.get());
  ArrayObject* keep = arrays()->newArray();
  testing::RcRoot<ScriptObject> keepRoot(c(), keep);
  // The keys are made in a frame of their own, wiped before the collection
  // (see addTemporaryKey).
  testing::inFreshFrame([&] {
    for (int32_t k = 0; k < 4000; ++k) {
      ScriptObject* key = object();
      w->setAtomProperty(key->toAtom(), i(k));
      if (k % 3 == 0) {
        Atom a = key->toAtom();
        keep->push(1, &a);
      }
    }
  });
  testing::wipeStack();
  c()->collect(true, false);
  c()->collect(true, false);
  int32_t seen = 0;
  for (int32_t k = w->nextNameIndex(0); k; k = w->nextNameIndex(k)) {
    Atom key = w->nextName(k);
    ASSERT_TRUE(atomIsObject(key));
    ++seen;
  }
  EXPECT_EQ(seen, int32_t(keep->getLength()));
  for (uint32_t k = 0; k < keep->getLength(); ++k)
    EXPECT_EQ(text(w->getAtomProperty(keep->getUintProperty(k))), std::to_string(k * 3));
}

}  // namespace
}  // namespace tq
