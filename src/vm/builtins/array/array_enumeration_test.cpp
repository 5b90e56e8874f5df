// Enumeration of arrays whose shape changes under it: deletes that empty the
// dense part or move the array to sparse, pops and truncations, and a
// collection in the middle. Every element still there when its turn comes,
// and every named property, must be visited exactly once.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vm/builtins/array/test_support.h"

namespace tq {
namespace {

using testing::ArrayTest;

constexpr uint32_t kBornSparseIndex = 0x80000000u;

enum class Step { kDeleteEach, kDeleteNext, kDeleteAllLater };

class ArrayEnumerationTest : public ArrayTest {
 protected:
  // Elements base .. base+n-1 holding their offset, and "name" holding -1.
  // A born sparse array moved to its table before it held any element.
  ArrayObject* filled(uint32_t n, bool bornSparse, uint32_t base = 0) {
    ArrayObject* a = arrays()->newArray();
    if (bornSparse) {
      a->setUintProperty(kBornSparseIndex, i(0));
      a->delUintProperty(kBornSparseIndex);
      a->setLength(0);
    }
    for (uint32_t k = 0; k < n; ++k) a->setUintProperty(base + k, i(int32_t(k)));
    a->setAtomProperty(str("name"), i(-1));
    return a;
  }

  // Runs the enumeration with `body` after each visit, checking against a
  // model of what is present: a visited name is there and not yet visited,
  // its value is the one stored, and at the end everything still there has
  // been visited.
  void enumerate(ArrayObject* a, uint32_t n, const std::function<void(const std::string&)>& body,
                 std::map<std::string, int>& present) {
    std::map<std::string, int> visited;
    for (int32_t k = a->nextNameIndex(0); k; k = a->nextNameIndex(k)) {
      std::string name = text(a->nextName(k));
      ASSERT_TRUE(present.count(name)) << name << " visited after it went";
      ASSERT_EQ(visited[name]++, 0) << name << " visited twice";
      EXPECT_EQ(text(a->nextValue(k)), std::to_string(present[name]));
      body(name);
      ASSERT_LT(visited.size(), size_t(n) + 2) << "runaway enumeration";
    }
    for (auto& [name, value] : present) EXPECT_EQ(visited.count(name), 1u) << name << " skipped";
  }

  static std::map<std::string, int> contents(uint32_t n, uint32_t base) {
    std::map<std::string, int> m{{"name", -1}};
    for (uint32_t k = 0; k < n; ++k) m[std::to_string(base + k)] = int(k);
    return m;
  }
};

TEST_F(ArrayEnumerationTest, DeletesDuringEnumerationSkipNothingThatStays) {
  struct Case {
    uint32_t n;
    bool bornSparse;
    Step step;
    uint32_t base;
  };
  std::vector<Case> cases;
  for (Step step : {Step::kDeleteEach, Step::kDeleteNext, Step::kDeleteAllLater}) {
    for (uint32_t n : {3u, 40u, 1000u})
      for (bool bornSparse : {false, true}) cases.push_back({n, bornSparse, step, 0});
    // Indexes from 2^28 on are keyed by their names in the table.
    cases.push_back({40, false, step, 0x10000000u - 20});
  }
  for (const Case& t : cases) {
    SCOPED_TRACE("n=" + std::to_string(t.n) + (t.bornSparse ? " born sparse" : " dense") +
                 " step=" + std::to_string(int(t.step)) + " base=" + std::to_string(t.base));
    ArrayObject* a = filled(t.n, t.bornSparse, t.base);
    ASSERT_EQ(a->isSparse(), t.bornSparse);
    std::map<std::string, int> present = contents(t.n, t.base);
    int steps = 0;
    auto remove = [&](uint32_t k) {
      a->delUintProperty(t.base + k);
      present.erase(std::to_string(t.base + k));
    };
    enumerate(
        a, t.n,
        [&](const std::string& name) {
          uint32_t k = 0;
          bool isIndex = name != "name";
          if (isIndex) k = uint32_t(std::stoul(name)) - t.base;
          switch (t.step) {
            case Step::kDeleteEach:
              a->deleteAtomProperty(str(name.c_str()));
              present.erase(name);
              break;
            case Step::kDeleteNext:
              if (isIndex && k + 1 < t.n) remove(k + 1);
              break;
            case Step::kDeleteAllLater:
              if (isIndex)
                for (uint32_t j = k + 1; j < t.n; ++j) remove(j);
              break;
          }
          if (++steps == int(t.n / 2)) c()->collect(true, false);
        },
        present);
    // What stays is still there and nothing deleted came back.
    for (uint32_t k = t.base; k < t.base + t.n; ++k)
      EXPECT_EQ(a->hasUintProperty(k), present.count(std::to_string(k)) == 1) << k;
  }
}

TEST_F(ArrayEnumerationTest, ShrinkingTheDensePartSkipsNoNamedProperty) {
  struct Case {
    const char* what;
    std::function<void(ArrayObject*)> shrink;
    uint32_t keep;
  };
  const Case cases[] = {
      {"pop", [](ArrayObject* a) { a->pop(); }, 0},
      {"length = 3", [](ArrayObject* a) { a->setLength(3); }, 3},
      {"length = 0", [](ArrayObject* a) { a->setLength(0); }, 0},
      {"shift", [this](ArrayObject* a) { arrays()->_shift(a->toAtom()); }, 0},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    ArrayObject* a = filled(10, false);
    a->setAtomProperty(str("other"), i(-2));
    std::vector<std::string> names;
    for (int32_t k = a->nextNameIndex(0); k; k = a->nextNameIndex(k)) {
      std::string name = text(a->nextName(k));
      names.push_back(name);
      ASSERT_LT(names.size(), 20u);
      if (name == "4") t.shrink(a);
      if (name == "name") a->pop();
    }
    EXPECT_EQ(std::count(names.begin(), names.end(), "name"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "other"), 1);
    // Elements below the new end were visited before the shrink came.
    for (uint32_t k = 0; k < std::min(t.keep, 5u); ++k)
      EXPECT_EQ(std::count(names.begin(), names.end(), std::to_string(k)), 1) << k;
  }
}

TEST_F(ArrayEnumerationTest, GrowingTheDensePartAmongTheNamedPropertiesRepeatsNone) {
  // Once the loop is among the table's entries, elements pushed or stored in
  // the dense part must not turn its cursor back into an element cursor (and
  // from there lead to the table's first entry again).
  struct Case {
    const char* what;
    std::function<void(ArrayObject*)> grow;
  };
  const Case cases[] = {
      {"push", [](ArrayObject* a) { a->push(1, &kUndefinedAtom); }},
      {"push 20",
       [](ArrayObject* a) {
         for (int k = 0; k < 20; ++k) a->push(1, &kUndefinedAtom);
       }},
      {"truncate, then push 20",
       [](ArrayObject* a) {
         a->setLength(0);
         for (int k = 0; k < 20; ++k) a->push(1, &kUndefinedAtom);
       }},
      {"store past the end", [this](ArrayObject* a) { a->setUintProperty(12, i(12)); }},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    ArrayObject* a = filled(3, false);
    a->setAtomProperty(str("other"), i(-2));
    std::vector<std::string> names;
    bool grown = false;
    for (int32_t k = a->nextNameIndex(0); k; k = a->nextNameIndex(k)) {
      std::string name = text(a->nextName(k));
      names.push_back(name);
      ASSERT_LT(names.size(), 40u);
      if (!grown && (name == "name" || name == "other")) {
        grown = true;
        t.grow(a);
      }
    }
    EXPECT_EQ(std::count(names.begin(), names.end(), "name"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "other"), 1);
    EXPECT_TRUE(a->isDense());
  }
}

TEST_F(ArrayEnumerationTest, MovingToSparseAmongTheNamedPropertiesRepeatsNone) {
  // The move fills the table with the former dense indexes (integer keys
  // enumerate first, and the table grows and rehashes): a loop already among
  // the named properties must still visit each of them exactly once. Nested
  // loops over the same array hold cursors of both kinds at once.
  struct Case {
    const char* what;
    uint32_t names;
    std::function<void(ArrayObject*)> grow;
  };
  const Case cases[] = {
      {"store far past the end", 3, [this](ArrayObject* a) { a->setUintProperty(100000, i(7)); }},
      {"store at 2^31", 3, [this](ArrayObject* a) { a->setUintProperty(0x80000000u, i(7)); }},
      {"push 300, then store far", 40,
       [this](ArrayObject* a) {
         for (int k = 0; k < 300; ++k) a->push(1, &kUndefinedAtom);
         a->setUintProperty(5000, i(7));
       }},
  };
  for (const Case& t : cases) {
    for (uint32_t at : {0u, 1u, t.names - 1}) {
      SCOPED_TRACE(std::string(t.what) + ", moved at named property " + std::to_string(at));
      ArrayObject* a = filled(20, false);
      std::vector<std::string> expected{"name"};
      for (uint32_t k = 1; k < t.names; ++k) {
        expected.push_back("p" + std::to_string(k));
        a->setAtomProperty(str(expected.back().c_str()), i(int32_t(k)));
      }
      std::vector<std::string> names, inner;
      uint32_t seen = 0;
      bool moved = false;
      for (int32_t k = a->nextNameIndex(0); k; k = a->nextNameIndex(k)) {
        std::string name = text(a->nextName(k));
        if (name[0] < '0' || name[0] > '9') {
          names.push_back(name);
          std::string value = name == "name" ? "-1" : name.substr(1);
          EXPECT_EQ(text(a->nextValue(k)), value);
          if (seen++ == at && !moved) {
            moved = true;
            // An inner loop that started before the move and ends after it.
            int32_t j = a->nextNameIndex(0);
            for (; j && text(a->nextName(j)) != name; j = a->nextNameIndex(j)) {
            }
            t.grow(a);
            for (j = j ? a->nextNameIndex(j) : 0; j; j = a->nextNameIndex(j)) {
              std::string n = text(a->nextName(j));
              if (n[0] < '0' || n[0] > '9') inner.push_back(n);
            }
          }
        }
        ASSERT_LT(names.size(), size_t(t.names) * 2);
      }
      EXPECT_FALSE(a->isDense());
      std::vector<std::string> sorted = names;
      std::sort(sorted.begin(), sorted.end());
      std::vector<std::string> want = expected;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(sorted, want);
      // The inner loop went on after `name` with exactly the outer loop's rest.
      EXPECT_EQ(inner, std::vector<std::string>(names.begin() + at + 1, names.end()));
    }
  }
}

TEST_F(ArrayEnumerationTest, HiddenIndexesStayHiddenAfterTheMove) {
  // An index entry the table marks not enumerable is left out whether the
  // array was sparse from the start or moved there from dense.
  for (bool bornSparse : {true, false}) {
    SCOPED_TRACE(bornSparse ? "born sparse" : "moved");
    ArrayObject* a = filled(40, bornSparse);
    for (uint32_t k = 0; k < 36; ++k) a->delUintProperty(k);
    ASSERT_TRUE(a->isSparse());
    a->setAtomPropertyIsEnumerable(str("37"), false);
    std::vector<std::string> names;
    for (int32_t k = a->nextNameIndex(0); k; k = a->nextNameIndex(k))
      names.push_back(text(a->nextName(k)));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"36", "38", "39", "name"}));
  }
}

TEST_F(ArrayEnumerationTest, StoresInFrontOfTheDensePartRepeatNoElement) {
  // A store in front of the dense part moves its first index down; the
  // elements the loop has visited must not come again under the new
  // offsets. A store too far in front moves the array to sparse instead.
  for (uint32_t front : {99u, 80u, 0u}) {
    SCOPED_TRACE(front);
    ArrayObject* a = arrays()->newArray();
    for (uint32_t k = 100; k < 104; ++k) a->setUintProperty(k, i(int32_t(k)));
    a->setAtomProperty(str("name"), i(-1));
    std::map<std::string, int> visited;
    for (int32_t k = a->nextNameIndex(0); k; k = a->nextNameIndex(k)) {
      std::string name = text(a->nextName(k));
      ASSERT_LT(++visited[name], 2) << name << " visited twice";
      if (name == "101") a->setUintProperty(front, i(-3));
    }
    EXPECT_EQ(a->isSparse(), front == 0);
    for (const char* name : {"100", "101", "102", "103", "name"})
      EXPECT_EQ(visited[name], 1) << name;
  }
}

TEST_F(ArrayEnumerationTest, CursorsOfAnUnchangedArrayFollowTheDensePart) {
  // Dense: the elements' cursors are their offsets plus one, the table's
  // start above every element cursor (so a move to sparse can tell them).
  ArrayObject* a = sized(20);
  for (uint32_t k = 10; k < 14; ++k) a->setUintProperty(k, i(int32_t(k)));
  a->setAtomProperty(str("name"), i(-1));
  std::vector<int32_t> cursors;
  for (int32_t k = a->nextNameIndex(0); k; k = a->nextNameIndex(k)) cursors.push_back(k);
  const int32_t named = ArrayObject::kNamedCursorBase + 1;
  EXPECT_EQ(cursors, (std::vector<int32_t>{1, 2, 3, 4, named}));
  EXPECT_EQ(text(a->nextName(1)), "10");
  EXPECT_EQ(text(a->nextName(named)), "name");
  // Sparse from the start: the table's cursors as they are.
  ArrayObject* b = filled(2, true);
  cursors.clear();
  for (int32_t k = b->nextNameIndex(0); k; k = b->nextNameIndex(k)) cursors.push_back(k);
  EXPECT_EQ(cursors, (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(ArrayEnumerationTest, MovedArraysWalkTheirFormerDenseIndexesInOrder) {
  // After the move, elements of the indexes the dense part held come in
  // index order (those from 2^28 on are keyed by name in the table), and
  // elements added later come once, with the table's.
  constexpr uint32_t base = 0x10000000u - 20;
  ArrayObject* a = filled(40, false, base);
  for (uint32_t k = 0; k < 36; ++k) a->delUintProperty(base + k);
  ASSERT_TRUE(a->isSparse());
  a->setUintProperty(5000, i(5000));
  a->setUintProperty(base + 1, i(1));
  a->setUintProperty(0x10000064u, i(7));
  std::vector<std::string> names;
  for (int32_t k = a->nextNameIndex(0); k; k = a->nextNameIndex(k)) {
    names.push_back(text(a->nextName(k)));
    EXPECT_EQ(a->nextValue(k), a->getAtomProperty(str(names.back().c_str()))) << names.back();
    ASSERT_LT(names.size(), 20u);
  }
  ASSERT_EQ(names.size(), 8u);
  EXPECT_EQ(
      std::vector<std::string>(names.begin(), names.begin() + 5),
      (std::vector<std::string>{"268435437", "268435472", "268435473", "268435474", "268435475"}));
  for (const char* rest : {"5000", "268435556", "name"})
    EXPECT_EQ(std::count(names.begin() + 5, names.end(), rest), 1) << rest;
  // Truncated, it walks what the length keeps.
  a->setLength(base + 38);
  names.clear();
  for (int32_t k = a->nextNameIndex(0); k; k = a->nextNameIndex(k))
    names.push_back(text(a->nextName(k)));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"268435437", "268435472", "268435473", "5000", "name"}));
}

}  // namespace
}  // namespace tq
