/*
 * Runs the Array natives of class 252 against small arrays and checks both the returned value and
 * what is left in the receiver. Most tests compare against fixed texts, the slice test compares
 * against an array stored element by element, and the last one replays random programs in Node.
 * The fixture's call helper serves the plain cases; tests that need a calling timeline or a
 * prepared argument array make the native function and call it themselves. Further tests cover
 * comparators that change the array, throw, collect garbage or remove the calling clip, and
 * lengths too large to walk.
 */
#include <climits>
#include <cmath>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "script2/core/node_peer.h"
#include "script2/natives/array_sorter.h"
#include "script2/natives/natives_test_support.h"

namespace tq::script2 {
namespace {

using testing::NativesTest;
using testing::TreeHost;

class ArrayNativesTest : public NativesTest {
 protected:
  std::string items(const Script2Value& v) {
    Script2Object* a = toObject(rt(), v);
    if (!a) return "<none>";
    std::string r;
    for (int32_t i = 0; i < a->getLength(); ++i) {
      Script2Value e;
      bool has = a->getElement(i, &e);
      if (i) r += ",";
      r += has ? text(e) : "_";
    }
    return "[" + r + "]";
  }
  // Fills the array by pushes and not through the constructor, so numbers({3}) is [3] and not
  // three holes.
  Script2Value numbers(std::initializer_list<double> xs) {
    Script2Value a = newArray();
    for (double x : xs) a.object()->push(num(x));
    return a;
  }
  Script2Value texts(std::initializer_list<const char*> xs) {
    Script2Value a = newArray();
    for (const char* x : xs) a.object()->push(str(x));
    return a;
  }
};

// Covers the constructor and every method but the sorts, mostly with the result checked first and
// then the receiver.
TEST_F(ArrayNativesTest, ConstructionAndEdits) {
  Script2Value three = call(252, 0, undef(), {num(3)});
  EXPECT_EQ(three.object()->getLength(), 3);
  EXPECT_EQ(items(three), "[_,_,_]");
  // The text "3" is no number kind, so it becomes the one element and not a length.
  EXPECT_EQ(items(call(252, 0, undef(), {str("3")})), "[3]");
  EXPECT_EQ(items(call(252, 0, undef(), {})), "[]");
  EXPECT_EQ(call(252, 0, undef(), {num(-5)}).object()->getLength(), 0);
  Script2Value o = newObject();
  // The trailing true makes this a construct call: o itself turns into the array, which the next
  // two checks read from o.
  call(252, 0, o, {num(1), num(2)}, true);
  EXPECT_EQ(o.object()->kind(), kObjectArray);
  EXPECT_EQ(items(o), "[1,2]");

  Script2Value a = numbers({1, 2, 3});
  // With length 3, -2 means index 1. In the next check the end 1 lies before the start 2, which
  // gives an empty copy.
  EXPECT_EQ(items(call(252, 6, a, {num(-2)})), "[2,3]");
  EXPECT_EQ(items(call(252, 6, a, {num(2), num(1)})), "[]");
  EXPECT_EQ(items(call(252, 6, a, {})), "[1,2,3]");

  Script2Value s1 = numbers({1, 2, 3});
  EXPECT_EQ(items(call(252, 8, s1, {num(1)})), "[2,3]");
  EXPECT_EQ(items(s1), "[1]");
  Script2Value s2 = numbers({1, 2, 3});
  // An undefined count and a negative one both end the call early. The check of s2 after them
  // proves that neither touched the array, so the next splice can go on with it.
  EXPECT_EQ(call(252, 8, s2, {num(1), undef()}).kind(), kKindUndefined);
  EXPECT_EQ(call(252, 8, s2, {num(1), num(-1)}).kind(), kKindUndefined);
  EXPECT_EQ(items(s2), "[1,2,3]");
  // Start -2 + 3 = 1 and count 1 take out the 2, and x and y go in at its place.
  EXPECT_EQ(items(call(252, 8, s2, {num(-2), num(1), str("x"), str("y")})), "[2]");
  EXPECT_EQ(items(s2), "[1,x,y,3]");

  // An array inside an array argument: concat opens nested, but must leave inner as it is.
  Script2Value inner = numbers({6});
  Script2Value nested = newArray();
  nested.object()->push(num(5));
  nested.object()->push(inner);
  Script2Value c = call(252, 3, numbers({1}), {num(4), nested});
  EXPECT_EQ(c.object()->getLength(), 4);
  EXPECT_EQ(items(c), "[1,4,5,[type Object]]");  // no Array class here: no join text
  Script2Value e3;
  c.object()->getElement(3, &e3);
  // The nested array is passed on as the same object, not as a copy.
  EXPECT_EQ(toObject(rt(), e3), inner.object());

  // Method 9 must ignore the "-" that method 7 uses two lines below.
  EXPECT_EQ(s(call(252, 9, numbers({1, 2}), {str("-")})), "1,2");
  EXPECT_EQ(s(call(252, 7, numbers({1, 2}), {})), "1,2");
  EXPECT_EQ(s(call(252, 7, numbers({1, 2}), {str("-")})), "1-2");
  // The player version decides how undefined reads as text. The same two holes join to "," under 6
  // and to "undefined,undefined" under 7.
  host().version = 6;
  Script2Value holes = call(252, 0, undef(), {num(2)});
  EXPECT_EQ(s(call(252, 9, holes, {})), ",");
  host().version = 7;
  EXPECT_EQ(s(call(252, 9, holes, {})), "undefined,undefined");

  // One array runs through all four edits, so each expected value depends on the step before:
  // [1,2,3,4,5], then [1,2,3,4], then [2,3,4], then [8,9,2,3,4].
  Script2Value q = numbers({1, 2, 3});
  EXPECT_EQ(d(call(252, 1, q, {num(4), num(5)})), 5.0);
  EXPECT_EQ(d(call(252, 2, q, {})), 5.0);
  EXPECT_EQ(d(call(252, 4, q, {})), 1.0);
  EXPECT_EQ(d(call(252, 5, q, {num(8), num(9)})), 5.0);
  EXPECT_EQ(items(q), "[8,9,2,3,4]");
  EXPECT_EQ(items(call(252, 11, q, {})), "[4,3,2,9,8]");
  EXPECT_EQ(call(252, 2, newArray(), {}).kind(), kKindUndefined);
  // A null receiver does not convert to an object, so the push does nothing and gives undefined.
  EXPECT_EQ(call(252, 1, Script2Value::null(), {num(1)}).kind(), kKindUndefined);
}

// slice keeps its copy as pending values on an array that makes its
// records late; everything a script or the debugger can see must equal the
// element-by-element stores on an array made at full size: records (names,
// attributes, values, order), capacity, the index, and what later pushes,
// stores and a walk that stores while it runs make of it.
TEST_F(ArrayNativesTest, SliceEqualsTheElementStores) {
  // Writes out the stored records and not just the elements: capacity, used count, whether an
  // index exists, then each record's name, attributes and value in storage order. Two arrays with
  // equal elements can still differ here.
  auto records = [&](Script2Object* o) {
    std::string r = "cap " + std::to_string(o->capacity()) + " used " + std::to_string(o->used()) +
                    (o->memberIndex() ? " indexed" : "") + ":";
    for (uint32_t i = 0; i < o->used(); ++i) {
      Script2Member* m = o->memberAt(i);
      if (m->isEmpty()) {
        r += " _";
        continue;
      }
      Script2String* n = m->name();
      r += " ";
      for (uint32_t k = 0; k < n->length(); ++k) r += char(n->chars()[k]);
      r += "/" + std::to_string(m->attributes()) + "=" + text(Script2Value::fromWord(m->value.word()));
    }
    return r;
  };
  // What slice made before: the array at full size, then each element stored.
  auto reference = [&](Script2Object* from, int32_t s, int32_t count) {
    // These are the same calls, in the same order, as the element loop in slice. A change to that
    // loop must be made here as well.
    Script2Value out = Script2Value::fromObject(rt(), newArrayObject(rt(), uint32_t(count)));
    out.object()->setLength(count, true);
    for (int32_t i = 0; i < count; ++i) {
      Script2Value v;
      if (from->getElement(s + i, &v)) out.object()->setElement(i, v);
    }
    return out;
  };
  // Pushes, a named member, and a walk that appends as it goes (it stops
  // where the records grow, so the capacity shows).
  auto useAfterwards = [&](Script2Object* o) {
    o->push(str("p1"));
    o->setMember(name("extra"), num(7));
    std::string walked;
    int added = 0;
    Script2MemberIterator it(o);
    while (Script2Member* m = it.next()) {
      walked += text(Script2Value::fromWord(m->value.word())) + ";";
      // The cap of 40 ends the walk. Each push can add a record that the iterator still reaches,
      // so without a limit the loop could feed itself forever.
      if (added < 40) o->push(num(100 + added++));
    }
    return walked + " " + records(o);
  };
  // begin and end are passed to slice as they stand, so negative ones count from the end. settled
  // asks for the source's records to be made before the copy.
  struct Case {
    const char* what;
    int size;
    bool settled, hole, plainObject, debugger;
    double begin, end;
  };
  const Case cases[] = {
      {"pending source", 40, false, false, false, false, 3, -2},
      {"settled source", 40, true, false, false, false, 0, 40},
      {"negative range", 12, false, false, false, false, -9, -1},
      {"small copy", 5, false, false, false, false, 1, 3},
      {"one element", 3, true, false, false, false, 2, 3},
      {"hole in the source", 20, false, true, false, false, 0, 20},
      {"plain object source", 10, false, false, true, false, 1, 9},
      {"debugger attached", 20, false, false, false, true, 0, 20},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Script2Value src = k.plainObject ? newObject() : newArray();
    Script2Object* o = src.object();
    if (k.plainObject) {
      o->setMemberByName("length", num(k.size));
      // Stored from the last index to the first, so the order of the records is the reverse of the
      // index order. A copy that followed the records would come out backwards.
      for (int i = k.size - 1; i >= 0; --i) o->setElement(i, num(i * 10));
    } else {
      // Every third element is a text and the others are numbers, for example s0, 1, 2, s3, so
      // both sorts of value pass through the copy.
      for (int i = 0; i < k.size; ++i) o->push(i % 3 ? num(i) : str(("s" + std::to_string(i)).c_str()));
    }
    if (k.hole) {
      // Index 7 lies inside the range 0 to 20 of this case, so the copy must show a hole there.
      Script2Value n = Script2Value::fromName(rt().names().indexName(7));
      o->deleteMember(n);
    }
    // Called for its effect, not its result: asking for the used count makes the records of a
    // source that still holds pending values.
    if (k.settled) o->used();
    int32_t L = o->getLength();
    // Repeats slice's range arithmetic for the reference. With 40 elements, (3, -2) runs from 3 to
    // 38 and gives 35; with 12, (-9, -1) runs from 3 to 11 and gives 8.
    auto norm = [&](double p) { return int32_t(p < 0 ? std::max(p + L, 0.0) : std::min<double>(p, L)); };
    int32_t s = norm(k.begin), count = std::max(norm(k.end) - s, 0);
    // Set before both arrays are made, so the reference and the slice are built under the same
    // condition.
    rt().debuggerAttached = k.debugger;
    std::string expected = records(reference(o, s, count).object());
    Script2Value got = call(252, 6, src, {num(k.begin), num(k.end)});
    ASSERT_TRUE(got.object());
    // Only the hole and the debugger cases may fall back to element stores. The check has to come
    // before records(got), which asks for the used count and can thereby turn the pending values
    // into records.
    EXPECT_EQ(got.object()->pendingElements() > 0, !k.hole && !k.debugger);
    EXPECT_EQ(records(got.object()), expected);
    // A second copy, because records() has already looked into the first. The later pushes and
    // stores should meet values that are still pending.
    Script2Value again = call(252, 6, src, {num(k.begin), num(k.end)});
    EXPECT_EQ(useAfterwards(again.object()), useAfterwards(reference(o, s, count).object()));
    rt().debuggerAttached = false;
  }
}

// The options are sums of bits: 18 is 16 + 2, a numeric sort in descending order, and 26 adds 8
// for an index list. For 3, 1, 2 with 24, the ascending order sits at indexes 1, 2, 0; with 26
// that list is reversed to 0, 2, 1. Without 16 the elements compare as texts, which puts 10 before
// 9. With 5, A and a count as equal, so the result is 0 and the receiver stays as it was.
TEST_F(ArrayNativesTest, SortOptions) {
  struct Case {
    std::vector<const char*> input;  // numbers when they parse, else texts
    std::vector<double> options;     // empty: none
    const char* result;
    const char* receiver;  // the receiver afterwards
  } cases[] = {
      {{"10", "9", "1"}, {}, "[1,10,9]", "[1,10,9]"},
      {{"10", "9", "1"}, {16}, "[1,9,10]", "[1,9,10]"},
      {{"10", "9", "1"}, {18}, "[10,9,1]", "[10,9,1]"},
      {{"10", "9", "1"}, {2}, "[9,10,1]", "[9,10,1]"},
      {{"c", "a", "b"}, {8}, "[1,2,0]", "[c,a,b]"},
      {{"b", "A", "a"}, {5}, "0", "[b,A,a]"},
      {{"b", "A", "c"}, {1}, "[A,b,c]", "[A,b,c]"},
      {{"b", "A", "c"}, {}, "[A,b,c]", "[A,b,c]"},
      {{"b", "a", "c"}, {4}, "[a,b,c]", "[a,b,c]"},
      {{"3", "1", "2"}, {24}, "[1,2,0]", "[3,1,2]"},
      {{"3", "1", "2"}, {26}, "[0,2,1]", "[3,1,2]"},
      {{"x", "10", "9"}, {16}, "[9,10,x]", "[9,10,x]"},
      {{}, {}, "[]", "[]"},
      {{"1"}, {16}, "[1]", "[1]"},
  };
  for (const Case& k : cases) {
    Script2Value a = newArray();
    for (const char* t : k.input) {
      char* end;
      double x = std::strtod(t, &end);
      // strtod stops at the first character it cannot use. If that is not the end of the text, the
      // entry is pushed as a text, as "x" is.
      a.object()->push(*end ? str(t) : num(x));
    }
    Script2Value args[8];  // on the stack, where the collector sees them
    int32_t argc = 0;
    for (double o : k.options) args[argc++] = num(o);
    Script2Value f;
    makeNativeFunction(rt(), 252, 10, false, &f);
    Script2Value r = callNativeFunction(rt(), f.object(), a, args, argc, false);
    // A unique sort that finds duplicates returns the number 0 and no array, so that result is
    // shown as a plain value.
    std::string got = r.kind() == kKindInt ? text(r) : items(r);
    std::string label = std::string("options ") + (k.options.empty() ? "-" : std::to_string(int(k.options[0])));
    EXPECT_EQ(got, k.result) << label;
    EXPECT_EQ(items(a), k.receiver) << label;
  }
  // Case-insensitive: the pair A, a stays together before b.
  Script2Value mixed = texts({"b", "A", "a"});
  call(252, 10, mixed, {num(1)});
  std::string order = items(mixed);
  // Equal elements may come out in either order; the test only asks that b is last.
  EXPECT_TRUE(order == "[A,a,b]" || order == "[a,A,b]") << order;
}

// Sorts records by one field, by several fields and by a field that one record lacks. The array is
// reused, so each sort starts from the order the previous one left.
TEST_F(ArrayNativesTest, SortOnFields) {
  auto record = [&](const char* name, double age) {
    Script2Value o = newObject();
    // A null name leaves the member out altogether. this-> is needed because the parameter hides
    // the fixture's name helper.
    if (name) o.object()->setMember(this->name("name"), str(name));
    o.object()->setMember(this->name("age"), num(age));
    return o;
  };
  Script2Value a = newArray();
  a.object()->push(record("bo", 30));
  a.object()->push(record("al", 4));
  a.object()->push(record("cy", 100));
  // With 16 the ages compare as the numbers 4, 30, 100. As texts they would come out as 100, 30,
  // 4.
  call(252, 12, a, {str("age"), num(16)});
  auto names = [&]() {
    std::string r;
    for (int32_t i = 0; i < a.object()->getLength(); ++i) {
      Script2Value e;
      a.object()->getElement(i, &e);
      r += text(get(e.object(), "name")) + " ";
    }
    return r;
  };
  EXPECT_EQ(names(), "al bo cy ");
  call(252, 12, a, {str("age"), num(18)});
  EXPECT_EQ(names(), "cy bo al ");
  // A list of field names without options sorts by text, ascending.
  call(252, 12, a, {texts({"name"})});
  EXPECT_EQ(names(), "al bo cy ");
  // Two names and two option entries, so each field gets its own bits. Age is compared as text and
  // descending, which gives 4, 30, 100 and thus al, bo, cy.
  call(252, 12, a, {texts({"age", "name"}), numbers({2, 0})});
  EXPECT_EQ(names(), "al bo cy ");  // per-field bit 2 is no global reverse: "100" < "30" < "4" reversed
  // The array is already in order of name, so the index list is 0, 1, 2.
  Script2Value listed = call(252, 12, a, {str("name"), num(8)});
  EXPECT_EQ(items(listed), "[0,1,2]");
  // A field that some records lack compares them against undefined.
  Script2Value partial = newArray();
  partial.object()->push(record(nullptr, 1));
  partial.object()->push(record("zz", 2));
  host().version = 6;  // undefined reads as the empty text
  call(252, 12, partial, {str("name")});
  Script2Value first;
  partial.object()->getElement(0, &first);
  EXPECT_EQ(get(first.object(), "name").kind(), kKindUndefined);
}

TEST_F(ArrayNativesTest, ComparatorsAndTheTimelineFlag) {
  Script2Timeline* t = TreeHost::timeline(level0);
  // Passes t as the calling timeline, which is what makes the sort set its flag on the timeline.
  auto sortWith = [&](const Script2Value& a, const Script2Value& f) {
    Script2Value fn;
    makeNativeFunction(rt(), 252, 10, false, &fn);
    Script2Value args[1] = {f};
    return callNativeFunction(rt(), fn.object(), a, args, 1, false, t);
  };
  // The comparison sequence: a compare function sees the elements in the
  // order of the first-element quicksort.
  std::vector<std::string> seen;
  Script2Value cmp = fn([&](Script2Object*, Script2Value* args, uint32_t) {
    seen.push_back(text(args[0]) + "<>" + text(args[1]));
    return num(args[0].doubleValue() - args[1].doubleValue());
  });
  Script2Value a = numbers({3, 1, 2});
  sortWith(a, cmp);
  EXPECT_EQ(items(a), "[1,2,3]");
  // The first element, 3, is compared with 1 and then with 2. Both are smaller, and the part left
  // over then starts with 2, which gives the last pair.
  EXPECT_EQ(seen, (std::vector<std::string>{"3<>1", "3<>2", "2<>1"}));
  // The flag is set once and cleared once for the whole sort, not once for each comparison.
  EXPECT_EQ(tree().stateFlagCalls, (std::vector<int>{1, -1}));

  // A comparator that empties and refills the array: the sort works on its
  // copy and writes back only the positions whose element moved (the
  // middle one stays as the comparator left it: a hole).
  Script2Value m = numbers({5, 4, 3, 2, 1});
  // Runs at every comparison, so the array holds just the 99 whenever the sort goes on. The values
  // passed in come from the sorter's own copy.
  Script2Value mutating = fn([&](Script2Object*, Script2Value* args, uint32_t) {
    m.object()->setLength(0, true);
    m.object()->push(num(99));
    return num(args[0].doubleValue() - args[1].doubleValue());
  });
  sortWith(m, mutating);
  // The 99 at index 0 is overwritten by the 1 that moves there. The 3 sits at index 2 both before
  // and after the sort, so nothing is written for it.
  EXPECT_EQ(items(m), "[1,2,_,4,5]");

  // A comparator that unwinds: the flag is cleared all the same.
  tree().stateFlagCalls.clear();
  // The return type is spelled out because the body only throws, and the lambda would otherwise be
  // deduced to return void.
  Script2Value thrower = fn([&](Script2Object*, Script2Value*, uint32_t) -> Script2Value {
    throw std::runtime_error("script exception");
  });
  EXPECT_THROW(sortWith(numbers({2, 1}), thrower), std::runtime_error);
  // The exception leaves the call halfway, so the argument stack and the call depth are put back
  // by hand before the next sort.
  rt().argumentStack().drop(rt().argumentStack().length());
  host().callDepth = 0;
  EXPECT_EQ(tree().stateFlagCalls, (std::vector<int>{1, -1}));

  // A comparator that removes the calling clip: the flag is not cleared on
  // a dead timeline.
  tree().stateFlagCalls.clear();
  Script2Value remover = fn([&](Script2Object*, Script2Value* args, uint32_t) {
    // Tears the clip down while the sort still runs, so the flag's destructor finds a dead object
    // and makes no second call. This block comes last because level0 is of no use to a sort after
    // it.
    tree().objectOf(level0)->teardown();
    return num(args[0].doubleValue() - args[1].doubleValue());
  });
  sortWith(numbers({2, 1, 3}), remover);
  EXPECT_EQ(tree().stateFlagCalls, (std::vector<int>{1}));
}

// The elements are texts and the comparator makes garbage, so an element or a name the sorter
// failed to keep reachable could be collected in the middle of the sort.
TEST_F(ArrayNativesTest, ComparatorsThatAllocateAcrossCollections) {
  Script2Value a = newArray();
  // 7919 and 300 have no common factor, so the remainders run through 0 to 299 once each, in mixed
  // order, and the sorted array must hold i at index i.
  for (int i = 0; i < 300; ++i) a.object()->push(str(std::to_string((i * 7919) % 300).c_str()));
  int n = 0;
  Script2Value cmp = fn([&](Script2Object*, Script2Value* args, uint32_t) {
    // Garbage, and now and then a full collection in the middle of a sort.
    for (int k = 0; k < 4; ++k) Script2Value::newObject(rt()).object()->setMember(name("k"), num(k));
    // A full collection at every 500th comparison falls while the sorter still holds its
    // partitions and its copy.
    if (++n % 500 == 0) c()->collect();
    // The elements are texts, so they are converted first. In text order, 10 would come before 9.
    return num(script2ToNumber(rt(), args[0]) - script2ToNumber(rt(), args[1]));
  });
  call(252, 10, a, {cmp});
  for (int i = 0; i < 300; ++i) {
    Script2Value e;
    a.object()->getElement(i, &e);
    ASSERT_EQ(text(e), std::to_string(i));
  }
}

// Lengths script controls: 2^31 - 1 on every length-reading method is
// refused with a warning instead of walking or allocating for it.
TEST_F(ArrayNativesTest, HostileLengths) {
  Script2Value huge = newArray();
  // Only the length is raised here; a single element is stored at index 0.
  huge.object()->setLength(INT32_MAX, true);
  huge.object()->setElement(0, num(1));
  // The Strings stay on the stack, where the collector sees them.
  const Script2Value dash = str("-"), ex = str("x");
  // Splice and sortOn are given arguments because without a first one they return before they look
  // at the length, and no warning would come. Push, pop, shift and unshift are not listed, since
  // they do not go through the length check.
  struct Case {
    int method;
    int32_t argc;
    Script2Value args[2];
  } cases[] = {{3, 0, {}}, {6, 0, {}}, {7, 1, {dash}}, {8, 2, {num(0), num(1)}}, {9, 0, {}},
               {10, 0, {}}, {11, 0, {}}, {12, 1, {ex}}};
  for (Case& k : cases) {
    // Counted anew for each method, so that each refusal must add exactly one warning.
    size_t warnings = host().warnings.size();
    Script2Value f;
    makeNativeFunction(rt(), 252, uint32_t(k.method), false, &f);
    Script2Value r = callNativeFunction(rt(), f.object(), huge, k.args, k.argc, false);
    EXPECT_EQ(r.kind(), kKindUndefined) << k.method;
    EXPECT_EQ(host().warnings.size(), warnings + 1) << k.method;
    // A refused method must also leave the length as it was.
    EXPECT_EQ(huge.object()->getLength(), INT32_MAX) << k.method;
  }
  // The constructor is asked for the same length as a number. It refuses, and clears the result it
  // had already prepared.
  EXPECT_EQ(call(252, 0, undef(), {num(2147483647.0)}).kind(), kKindUndefined);
  // The former fatal case: a length of 2^30 and a sort.
  Script2Value big = newArray();
  // 0x40000000 is 2^30, far above the ceiling of 16777216, so the sort returns before it builds an
  // index list.
  big.object()->setLength(0x40000000, true);
  EXPECT_EQ(call(252, 10, big, {}).kind(), kKindUndefined);
  Script2Value f = fn([](Script2Object*, Script2Value*, uint32_t) { return Script2Value(); });
  // Class 101 meets the huge array too: method 11 gets it as an argument, and method 12 finds it
  // in the member _listeners.
  EXPECT_EQ(call(101, 11, f, {newObject(), huge}).kind(), kKindUndefined);
  Script2Value source = newObject();
  source.object()->setMember(name("_listeners"), huge);
  // Taken just before the call, so the check below counts the warnings of method 12 alone.
  size_t warnings = host().warnings.size();
  EXPECT_EQ(call(101, 12, source, {name("onEvent")}).kind(), kKindUndefined);
  EXPECT_EQ(host().warnings.size(), warnings + 1);
}

// Sorted input makes the first-element quicksort quadratic (kept: the
// comparison order is observable) and n partitions deep; the partitions
// wait on a heap stack, so the depth costs no native stack.
TEST_F(ArrayNativesTest, SortedInputNeedsNoNativeRecursion) {
  // With the first element as pivot and the input already sorted, each partition splits off one
  // element. That makes about n * n / 2, or 200 million, comparisons, so a larger n costs time
  // quickly.
  const int n = 20000;
  Script2Value a = newArray();
  for (int i = 0; i < n; ++i) a.object()->push(num(i));
  call(252, 10, a, {num(16)});
  Script2Value e;
  a.object()->getElement(n - 1, &e);
  EXPECT_EQ(e.doubleValue(), double(n - 1));
}

// Makes 120 random programs of four steps each, writes them out as one script for Node, then runs
// the same steps through the natives. After every step both the result and the array must match.
// The seed is fixed, so a failure can be repeated.
TEST_F(ArrayNativesTest, DifferentialWithPeer) {
  std::mt19937 rng(777);
  std::string script = "const out = [];\n";
  struct Step {
    int method;
    std::vector<double> args;
  };
  std::vector<std::pair<std::vector<double>, std::vector<Step>>> runs;
  for (int run = 0; run < 120; ++run) {
    std::vector<double> init;
    int n = int(rng() % 9);
    // Distinct keys: ties would let the two sorts order them differently.
    std::vector<double> pool;
    // 40 distinct numbers from -50 to 67 in steps of 3. After the shuffle the first n of them, at
    // most 8, become the array.
    for (int i = 0; i < 40; ++i) pool.push_back(i * 3 - 50);
    std::shuffle(pool.begin(), pool.end(), rng);
    for (int i = 0; i < n; ++i) init.push_back(pool[size_t(i)]);
    std::vector<Step> steps;
    for (int s = 0; s < 4; ++s) {
      int kind = int(rng() % 10);
      // Both lie between -5 and 8, so as positions they also fall before the start and past the
      // end of the short arrays.
      int a = int(rng() % 14) - 5, b = int(rng() % 14) - 5;
      switch (kind) {
        case 0: steps.push_back({1, {double(a)}}); break;
        case 1: steps.push_back({2, {}}); break;
        case 2: steps.push_back({4, {}}); break;
        case 3: steps.push_back({5, {double(a), double(b)}}); break;
        case 4: steps.push_back({6, {double(a), double(b)}}); break;
        // Start, a count from 0 to 3 and the value 77 to insert. The script text below writes the
        // 77 itself, so the two must agree.
        case 5: steps.push_back({8, {double(a), double(rng() % 4), 77}}); break;
        case 6: steps.push_back({11, {}}); break;
        case 7: steps.push_back({10, {double(rng() % 2 ? 16 : 18)}}); break;
        case 8: steps.push_back({3, {double(a), double(b)}}); break;
        default: steps.push_back({7, {}}); break;
      }
    }
    runs.push_back({init, steps});
  }
  auto list = [](const std::vector<double>& xs) {
    std::string r = "[";
    for (size_t i = 0; i < xs.size(); ++i) r += (i ? "," : "") + std::to_string(int(xs[i]));
    return r + "]";
  };
  for (auto& [init, steps] : runs) {
    // Each run gets a block of its own, so a and r can be declared again.
    script += "{ const a = " + list(init) + "; let r;\n";
    for (const Step& st : steps) {
      std::string x = st.args.size() > 0 ? std::to_string(int(st.args[0])) : "";
      std::string y = st.args.size() > 1 ? std::to_string(int(st.args[1])) : "";
      switch (st.method) {
        case 1: script += "r = a.push(" + x + ");"; break;
        case 2: script += "r = a.pop();"; break;
        case 4: script += "r = a.shift();"; break;
        case 5: script += "r = a.unshift(" + x + "," + y + ");"; break;
        case 6: script += "r = a.slice(" + x + "," + y + ");"; break;
        case 8: script += "r = a.splice(" + x + "," + y + ",77);"; break;
        // JavaScript's reverse returns the array itself. Both sides compare a slice taken
        // afterwards, here and for the sort.
        case 11: script += "r = a.reverse().slice();"; break;
        case 10:
          // Option 16 stands for ascending numbers and 18 for descending ones, written out as
          // comparators because the default JavaScript sort compares texts.
          script += x == "16" ? "a.sort((p,q)=>p-q); r = a.slice();"
                              : "a.sort((p,q)=>q-p); r = a.slice();";
          break;
        // The second argument is wrapped in an array, so one call covers a plain value and a
        // flattened array. The native side builds the same pair further down.
        case 3: script += "r = a.concat(" + x + ",[" + y + "]);"; break;
        default: script += "r = a.join('-');"; break;
      }
      // One line per step, with the result, a blank and the array. The loop that checks them reads
      // the lines in the same order.
      script += " out.push(JSON.stringify(r) + ' ' + JSON.stringify(a));\n";
    }
    script += "}\n";
  }
  script += "console.log(out.join('\\n'));\n";
  auto peer = testing::runNode(script);
  // Without Node there is nothing to compare with, so the test is skipped and does not fail.
  if (!peer) GTEST_SKIP() << "no peer runtime";
  std::istringstream lines(*peer);
  // Writes a value the way the script prints it. It covers just what these steps can return:
  // undefined, the joined text, numbers and flat arrays of numbers.
  auto json = [&](const Script2Value& v) -> std::string {
    if (v.kind() == kKindUndefined) return "undefined";
    if (v.kind() == kKindString || v.kind() == kKindName) return "\"" + text(v) + "\"";
    Script2Object* o = v.object();
    if (!o) return text(v);
    std::string r = "[";
    for (int32_t i = 0; i < o->getLength(); ++i) {
      Script2Value e;
      o->getElement(i, &e);
      r += (i ? "," : "") + text(e);
    }
    return r + "]";
  };
  for (auto& [init, steps] : runs) {
    // The array lives through all steps of its run, so a difference in one step can show up again
    // in the ones after it.
    Script2Value a = newArray();
    for (double x : init) a.object()->push(num(x));
    for (const Step& st : steps) {
      // On the stack, where the collector sees the collected arguments.
      Script2Value args[8];
      int32_t argc = 0;
      for (double x : st.args)
        if (argc < 8) args[argc++] = num(x);
      // Replaces the plain number stored by the loop above with a one-element array, as in the
      // script.
      if (st.method == 3) args[1] = numbers({st.args[1]});
      // The step carries no arguments, so the separator is added here. Without it the native would
      // join with a comma and the script with "-".
      if (st.method == 7) {
        args[0] = str("-");
        argc = 1;
      }
      Script2Value f;
      makeNativeFunction(rt(), 252, uint32_t(st.method), false, &f);
      Script2Value r = callNativeFunction(rt(), f.object(), a, args, argc, false);
      // The script prints a slice after a sort or a reverse, so the native result is replaced by
      // one as well.
      if (st.method == 10 || st.method == 11) r = call(252, 6, a, {});
      std::string want;
      // One line is taken for each step. If the peer printed too few, the test stops here and does
      // not compare against an empty text.
      ASSERT_TRUE(std::getline(lines, want));
      std::string got = json(r) + " " + json(a);
      // The peer writes no "undefined" into JSON for a missing result.
      if (want.rfind(" ") != std::string::npos && want.substr(0, want.find(' ')).empty())
        want = "undefined" + want;
      EXPECT_EQ(got, want) << "method " << st.method << " on " << list(init);
    }
  }
}

}  // namespace
}  // namespace tq::script2
