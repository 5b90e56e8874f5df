// Searches past 2^31, and sorts whose comparisons or conversions mutate the
// receiver, throw part way or run the collector, over long arrays with holes
// and undefined values mixed in.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "vm/builtins/array/test_support.h"

namespace tq {
namespace {

using testing::ArrayTest;

// Searches in arrays longer than 2^31: an index from 2^31 on is a position
// like any other, not a negative number next to the "not found" -1.
TEST_F(ArrayTest, SearchesFindIndexesFrom2To31On) {
  ArrayClass* cls = arrays();
  struct Case {
    uint32_t length, at;
    int32_t from;
    double first, last;  // _indexOf, _lastIndexOf
  } cases[] = {
      {0x80000010u, 0x80000005u, -11, 2147483653.0, 2147483653.0},
      {0x80000010u, 0x80000005u, -1, -1, 2147483653.0},
      {0x80000010u, 0x80000005u, 0x7FFFFFFF, 2147483653.0, -1},
      {0xFFFFFFFFu, 0xFFFFFFFEu, -1, 4294967294.0, 4294967294.0},
      {0xFFFFFFFFu, 0xFFFFFFFDu, -2, 4294967293.0, 4294967293.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.at) + " from " + std::to_string(k.from));
    ArrayObject* a = sized(k.length);
    a->setUintProperty(k.at, i(7));
    a->setUintProperty(k.at - 40, i(8));  // a far neighbour keeps the array sparse
    EXPECT_EQ(cls->_indexOf(a->toAtom(), i(7), k.from), k.first);
    // (A search down from 2^31 - 1 would walk two billion indexes.)
    if (k.from < 0) {
      EXPECT_EQ(cls->_lastIndexOf(a->toAtom(), i(7), k.from), k.last);
    }
  }
}

// --- sorts whose comparisons misbehave --------------------------------------------

class HostileSortTest : public ArrayTest {
 protected:
  void SetUp() override {
    CollectorConfig config;
    config.initialPages = 64;
    config.oneMillisecondSlices = true;
    setUpArrays(config, /*poisonFrees=*/true);
  }
  // n elements: fresh strings "s<v>" for a shuffled 0..n-1, every 7th
  // undefined, every 11th missing (deleted).
  ArrayObject* mixed(uint32_t n, uint32_t seed) {
    std::vector<uint32_t> order(n);
    for (uint32_t k = 0; k < n; ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    ArrayObject* a = arrays()->newArray();
    for (uint32_t k = 0; k < n; ++k) {
      Atom v = k % 7 == 3 ? kUndefinedAtom : core()->newStringLatin1(("s" + std::to_string(order[k])).c_str())->toAtom();
      a->push(1, &v);
    }
    for (uint32_t k = 5; k < n; k += 11) a->delUintProperty(k);
    return a;
  }
  static int64_t numberOf(ScriptCore* core, Atom v) {
    std::string t = utf8Text(core->atomToString(v));
    return std::stoll(t.substr(1));
  }
  // What the sort must leave: the strings in order of their numbers, then
  // the undefined values, then the missing elements.
  std::vector<std::string> expected(ArrayObject* a) {
    std::vector<int64_t> values;
    uint32_t undefinedCount = 0, missing = 0;
    for (uint32_t k = 0; k < a->getLength(); ++k) {
      if (!a->hasUintProperty(k))
        ++missing;
      else if (atomIsUndefined(a->getUintProperty(k)))
        ++undefinedCount;
      else
        values.push_back(numberOf(core(), a->getUintProperty(k)));
    }
    std::sort(values.begin(), values.end());
    std::vector<std::string> out;
    for (int64_t v : values) out.push_back("s" + std::to_string(v));
    out.insert(out.end(), undefinedCount, "u");
    out.insert(out.end(), missing, "_");
    return out;
  }
  std::vector<std::string> prefix(ScriptObject* a, uint32_t n) {
    std::vector<std::string> out;
    for (uint32_t k = 0; k < n; ++k) {
      if (!a->hasUintProperty(k))
        out.push_back("_");
      else if (atomIsUndefined(a->getUintProperty(k)))
        out.push_back("u");
      else
        out.push_back(text(a->getUintProperty(k)));
    }
    return out;
  }
};

// Long arrays with holes and undefined values mixed in, on either side of
// the stack/temporary split, in text order (ascending and descending) and as
// an indexed result: the values in order, then the undefined values, then
// the missing elements, each of those two groups in index order.
TEST_F(HostileSortTest, LongMixedArraysInTextOrder) {
  for (uint32_t n : {1000u, 1001u, 4001u}) {
    for (int32_t options : {0, array_sort::kDescending, array_sort::kReturnIndexedArray}) {
      SCOPED_TRACE(std::to_string(n) + " options " + std::to_string(options));
      ArrayObject* a = mixed(n, 3 * n);
      std::vector<std::pair<std::string, uint32_t>> values;
      std::vector<uint32_t> undefinedAt, missingAt;
      for (uint32_t k = 0; k < n; ++k) {
        if (!a->hasUintProperty(k))
          missingAt.push_back(k);
        else if (atomIsUndefined(a->getUintProperty(k)))
          undefinedAt.push_back(k);
        else
          values.push_back({text(a->getUintProperty(k)), k});
      }
      std::sort(values.begin(), values.end());
      if (options & array_sort::kDescending) std::reverse(values.begin(), values.end());
      std::vector<std::string> before = prefix(a, n);
      Atom o = atomFromInt32(options);
      Atom result = arrays()->_sort(a->toAtom(), arrays()->newArrayFromValues(&o, 1));
      if (options & array_sort::kReturnIndexedArray) {
        std::vector<uint32_t> want;
        for (auto& v : values) want.push_back(v.second);
        want.insert(want.end(), undefinedAt.begin(), undefinedAt.end());
        want.insert(want.end(), missingAt.begin(), missingAt.end());
        ArrayObject* order = static_cast<ScriptObject*>(atomPointer(result))->toArrayObject();
        ASSERT_EQ(order->getLength(), n);
        std::vector<uint32_t> got;
        for (uint32_t k = 0; k < n; ++k) got.push_back(uint32_t(atomToNumber(order->getUintProperty(k))));
        EXPECT_EQ(got, want);
        EXPECT_EQ(prefix(a, n), before);
        continue;
      }
      std::vector<std::string> want;
      for (auto& v : values) want.push_back(v.first);
      want.insert(want.end(), undefinedAt.size(), "u");
      want.insert(want.end(), missingAt.size(), "_");
      EXPECT_EQ(prefix(a, n), want);
    }
  }
}

// sortOn over objects lacking a field, holding it as undefined, non-objects,
// undefined elements and holes. Each element is named by its "id".
TEST_F(HostileSortTest, SortOnWithMissingFields) {
  auto object = [&](const char* id, std::initializer_list<std::pair<const char*, Atom>> props) {
    ClassClosure* o = top()->objectClass();
    ScriptObject* x = ScriptObject::create(o->instanceVTable(), o->prototype());
    x->setAtomProperty(str("id"), str(id));
    for (const auto& [k, v] : props) x->setAtomProperty(str(k), v);
    return x->toAtom();
  };
  auto fixture = [&] {
    ArrayObject* a = arr({object("p", {{"a", i(2)}, {"b", str("x")}}), object("q", {{"a", i(1)}}),
                          object("r", {{"b", str("y")}}), object("s", {{"a", kUndefinedAtom}, {"b", str("z")}}),
                          i(5), kUndefinedAtom, i(0), object("t", {{"a", i(0)}, {"b", str("a")}})});
    a->delUintProperty(6);
    return a;
  };
  auto ids = [&](ArrayObject* a) {
    std::string out;
    for (uint32_t k = 0; k < a->getLength(); ++k) {
      if (k) out += ",";
      Atom e = a->getUintProperty(k);
      out += !a->hasUintProperty(k) ? "_" : atomIsObject(e) ? text(top()->getPublicProperty(e, "id")) : atomIsUndefined(e) ? "u" : text(e);
    }
    return out;
  };
  ArrayClass* cls = arrays();
  Atom twoFields = arr({str("a"), str("b")})->toAtom();
  struct Case {
    Atom names;
    int32_t options;
    const char* want;
  } cases[] = {
      // Several fields: undefined last, an own undefined before a lacking
      // field, ties to the next field; non-objects after the objects.
      {twoFields, 0, "t,q,p,s,r,5,u,_"},
      // Descending reverses each field and puts non-objects first.
      {twoFields, array_sort::kDescending, "5,r,s,p,q,t,u,_"},
      // One field: non-objects are not sorted; a missing field reads as
      // undefined, compared as text here and as NaN (last) by number.
      {str("a"), 0, "t,q,p,r|s,5,u,_"},
      {str("a"), array_sort::kNumeric, "t,q,p,r|s,5,u,_"},
      {str("a"), array_sort::kNumeric | array_sort::kDescending, "r|s,p,q,t,5,u,_"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.want);
    ArrayObject* a = fixture();
    EXPECT_EQ(cls->_sortOn(a->toAtom(), k.names, atomFromInt32(k.options)), a->toAtom());
    std::string got = ids(a), want = k.want;
    // "r|s": the two tie, in either order.
    if (size_t bar = want.find("r|s"); bar != std::string::npos) {
      std::string alt = want;
      want.replace(bar, 3, "r,s");
      alt.replace(bar, 3, "s,r");
      if (got == alt) want = alt;
    }
    EXPECT_EQ(got, want);
  }
}

// The comparison empties the receiver, turns it sparse with a far element,
// and runs the collector while the gathered values are held by the sort
// alone: the sorted values are still written back in full, the missing
// positions deleted, and what the comparison added stays.
TEST_F(HostileSortTest, ComparisonsThatEmptyTheReceiverAndCollect) {
  static ArrayObject* receiver;
  static Collector* collector;
  static uint32_t calls;
  collector = c();
  FunctionObject* byNumber = function([](MethodEnv* env, int32_t, Atom* argv) {
    ScriptCore* core = env->core();
    if (calls++ == 0) {
      receiver->setLength(0);
      receiver->setUintProperty(0x80000007u, atomFromInt32(-7));
    }
    if (calls % 200 == 0) collector->collect(true, false);
    return atomFromInt32(int32_t(numberOf(core, argv[1]) - numberOf(core, argv[2])));
  });
  for (uint32_t n : {1000u, 1001u, 4001u}) {
    SCOPED_TRACE(n);
    ArrayObject* a = mixed(n, n);
    std::vector<std::string> want = expected(a);
    receiver = a;
    calls = 0;
    Atom f = byNumber->toAtom();
    EXPECT_EQ(arrays()->_sort(a->toAtom(), arrays()->newArrayFromValues(&f, 1)), a->toAtom());
    receiver = nullptr;
    EXPECT_GT(calls, n);
    EXPECT_EQ(prefix(a, n), want);
    EXPECT_EQ(a->getLength(), 0x80000008u);
    EXPECT_EQ(a->getUintProperty(0x80000007u), atomFromInt32(-7));
  }
}

// A comparison that throws part way leaves the receiver as it was (form
// included), and the sort's temporaries are given back: the next sort works.
TEST_F(HostileSortTest, AComparisonThatThrowsLeavesTheReceiverAsItWas) {
  static uint32_t calls, throwAt;
  static Collector* collector;
  collector = c();
  FunctionObject* failing = function([](MethodEnv* env, int32_t, Atom* argv) {
    if (++calls == throwAt) env->toplevel()->throwRangeError(1125);
    if (calls % 97 == 0) collector->collect(true, false);
    ScriptCore* core = env->core();
    return atomFromInt32(int32_t(numberOf(core, argv[1]) - numberOf(core, argv[2])));
  });
  for (uint32_t n : {1000u, 1001u, 4001u}) {
    for (uint32_t at : {1u, 2u, n / 2, 3 * n}) {
      SCOPED_TRACE(std::to_string(n) + " throwing at call " + std::to_string(at));
      ArrayObject* a = mixed(n, n + at);
      std::vector<std::string> before = prefix(a, n), want = expected(a);
      std::string form = shape(a);
      calls = 0;
      throwAt = at;
      Atom f = failing->toAtom();
      ArrayObject* args = arrays()->newArrayFromValues(&f, 1);
      auto [id, cls] = raised([&] { arrays()->_sort(a->toAtom(), args); });
      if (at > calls) {
        // Fewer comparisons than that: the sort finished.
        EXPECT_EQ(id, 0);
        EXPECT_EQ(prefix(a, n), want);
        continue;
      }
      EXPECT_EQ(id, 1125);
      EXPECT_EQ(prefix(a, n), before);
      EXPECT_EQ(shape(a), form);
      throwAt = 0;
      arrays()->_sort(a->toAtom(), args);
      EXPECT_EQ(prefix(a, n), want);
    }
  }
}

// valueOf and toString of the elements run while the values are gathered;
// one that empties the receiver and collects must not cost the values
// already gathered, nor the element being converted.
TEST_F(HostileSortTest, ConversionsThatEmptyTheReceiverWhileGathering) {
  static ArrayObject* receiver;
  static Collector* collector;
  static int32_t conversions;
  collector = c();
  FunctionObject* convert = function([](MethodEnv* env, int32_t, Atom* argv) {
    auto* self = static_cast<ScriptObject*>(atomPointer(argv[0]));
    if (++conversions == 3) {
      receiver->setLength(0);
      collector->collect(true, false);
    }
    return self->toplevel()->getPublicProperty(argv[0], "v");
  });
  for (int32_t how : {0, array_sort::kNumeric}) {
    SCOPED_TRACE(how);
    ArrayObject* a = arrays()->newArray();
    for (int32_t k = 0; k < 1001; ++k) {
      ClassClosure* o = top()->objectClass();
      ScriptObject* x = ScriptObject::create(o->instanceVTable(), o->prototype());
      x->setAtomProperty(str("v"), atomFromInt32((k * 37) % 1001));
      x->setAtomProperty(str("valueOf"), convert->toAtom());
      x->setAtomProperty(str("toString"), convert->toAtom());
      Atom v = x->toAtom();
      a->push(1, &v);
    }
    receiver = a;
    conversions = 0;
    Atom options = atomFromInt32(how);
    ArrayObject* args = arrays()->newArrayFromValues(&options, 1);
    auto [id, cls] = raised([&] { arrays()->_sort(a->toAtom(), args); });
    receiver = nullptr;
    c()->collect(true, false);
    if (how == array_sort::kNumeric) {
      // The elements missing by then read as undefined, which a numeric
      // sort refuses; the receiver stays as the conversion left it.
      EXPECT_EQ(id, 1034);
      EXPECT_EQ(a->getLength(), 0u);
      continue;
    }
    // Gathering runs from the top index down: the three elements read
    // first (1000, 999, 998) are the ones sorted; the rest were missing by
    // then, and the write-back sets the length to what it writes.
    ASSERT_EQ(id, 0);
    ASSERT_EQ(a->getLength(), 3u);
    std::vector<int32_t> got;
    for (uint32_t k = 0; k < 3; ++k) got.push_back(atomToInt32(top()->getPublicProperty(a->getUintProperty(k), "v")));
    std::vector<int32_t> want = {(1000 * 37) % 1001, (999 * 37) % 1001, (998 * 37) % 1001};
    std::sort(want.begin(), want.end(), [](int32_t x, int32_t y) { return std::to_string(x) < std::to_string(y); });
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace tq
