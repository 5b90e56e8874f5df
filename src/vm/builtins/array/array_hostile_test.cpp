// Held-out checks of the natives against a plain model: random sequences of
// every native over dense, holey and sparse arrays, holes kept apart from
// undefined values (a block shortcut keeps a hole, the element-by-element
// form reads it as undefined and writes that back), and sorts whose
// comparisons mutate the receiver, throw part way or run the collector.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vm/builtins/array/test_support.h"

namespace tq {
namespace {

using testing::ArrayTest;
using testing::ArrayWorld;

// Elements by index: a value's code, kUndefinedCode for a present
// undefined value; an index that is absent is missing.
constexpr int64_t kUndefinedCode = -1;
struct NativeModel {
  std::map<uint32_t, int64_t> elements;
  uint32_t length = 0;
};

class NativeMutator {
 public:
  static constexpr uint32_t kArrays = 6;
  // Operations that walk the whole length are only drawn below this length.
  static constexpr uint32_t kWalkable = 3000;

  NativeMutator(ArrayWorld* w, uint32_t seed) : w_(w), rng_(seed), models_(kArrays) {
    holder_ = w_->arrays()->newArray(kArrays);
    root_ = std::make_unique<testing::RcRoot<ArrayObject>>(w_->c(), holder_);
    for (uint32_t k = 0; k < kArrays; ++k) holder_->setUintProperty(k, w_->arrays()->newArray()->toAtom());
    static NativeMutator* self;
    self = this;
    byValue_ = w_->function([](MethodEnv* env, int32_t, Atom* argv) {
      return atomFromDouble(Collector::collectorOf(env),
                            double(self->decode(argv[1]) - self->decode(argv[2])));
    });
    holder_->setUintProperty(kArrays, byValue_->toAtom());
  }

  void run(int steps) {
    for (int s = 0; s < steps && !::testing::Test::HasFailure(); ++s) {
      uint32_t which = uint32_t(rng_() % kArrays);
      ArrayObject* a = array(which);
      NativeModel& m = models_[which];
      SCOPED_TRACE("step " + std::to_string(s) + " on " + shape(a));
      step(which, a, m);
      SCOPED_TRACE("op " + std::to_string(lastOp_));
      if (::testing::Test::HasFailure()) return;
      check(a, m);
    }
  }

 private:
  ArrayObject* array(uint32_t k) {
    return static_cast<ScriptObject*>(atomPointer(holder_->getUintProperty(k)))->toArrayObject();
  }
  static std::string shape(ArrayObject* a) { return ArrayWorld::shape(a); }
  Atom encode(int64_t code) {
    if (code & 1) return atomFromInt32(int32_t(code));
    return w_->core()->newStringLatin1(("s" + std::to_string(code)).c_str())->toAtom();
  }
  int64_t decode(Atom v) {
    if (atomIsInteger(v)) return atomGetInt(v);
    std::string t = w_->text(v);
    if (t.empty() || t[0] != 's') {
      ADD_FAILURE() << "unexpected value " << t << " word " << std::hex << v;
      return 0;
    }
    return std::stoll(t.substr(1));
  }
  bool same(Atom got, const NativeModel& m, uint32_t k) {
    auto it = m.elements.find(k);
    if (it == m.elements.end() || it->second == kUndefinedCode) return atomIsUndefined(got);
    return !atomIsUndefined(got) && decode(got) == it->second;
  }
  // An element-by-element move of [from, to) by `by`: a missing element is
  // read as undefined and written as such.
  static void moveRangeReading(NativeModel& m, uint32_t from, uint32_t to, int64_t by) {
    for (uint32_t k = from; k < to; ++k)
      if (!m.elements.count(k)) m.elements[k] = kUndefinedCode;
    moveRange(m, from, to, by);
  }
  uint32_t pickIndex(const NativeModel& m) {
    uint32_t r = rng_() % 100;
    if (r < 75) return uint32_t(rng_() % (uint64_t(m.length) + 5));
    if (r < 97) return uint32_t(rng_() % (uint64_t(m.length) + 100));
    return uint32_t(rng_() % 0xFFFFFFFFu);
  }
  int32_t pickRelative(const NativeModel& m) {
    int64_t span = int64_t(m.length) + 6;
    return int32_t(int64_t(rng_() % uint64_t(2 * span)) - span);
  }
  // A start or count as a script number: mostly integers around the
  // length, sometimes fractions, NaN or an infinity.
  Atom pickNumber(const NativeModel& m) {
    uint32_t r = rng_() % 20;
    if (r == 0) return w_->num(std::nan(""));
    if (r == 1) return w_->num(INFINITY);
    if (r == 2) return w_->num(-INFINITY);
    if (r == 3) return w_->num(pickRelative(m) + 0.5);
    return atomFromInt32(pickRelative(m));
  }
  static double toInteger(double d) { return std::isnan(d) ? 0 : std::trunc(d); }
  static uint32_t relative(double d, uint32_t len) {
    d = toInteger(d);
    if (d < 0) return uint32_t(std::max(double(len) + d, 0.0));
    return d > len ? len : uint32_t(d);
  }
  static uint32_t position(int32_t index, uint32_t len) {
    if (index < 0) return uint32_t(std::max<int64_t>(int64_t(len) + index, 0));
    return std::min<uint32_t>(uint32_t(index), len);
  }
  // Elements [from, to) of a model, shifted by `by`.
  static void moveRange(NativeModel& m, uint32_t from, uint32_t to, int64_t by) {
    std::map<uint32_t, int64_t> out;
    for (auto& [k, v] : m.elements) {
      if (k >= from && k < to)
        out[uint32_t(k + by)] = v;
      else
        out[k] = v;
    }
    m.elements.swap(out);
  }
  static void eraseFrom(NativeModel& m, uint32_t from, uint32_t to) {
    for (auto it = m.elements.lower_bound(from); it != m.elements.end() && it->first < to;)
      it = m.elements.erase(it);
  }
  // Appends model b's elements to r (as concat does).
  static void appendModel(NativeModel& r, const NativeModel& b) {
    for (auto& [k, v] : b.elements)
      if (k < b.length) r.elements[r.length + k] = v;
    r.length += b.length;
  }
  std::vector<int64_t> newCodes(uint32_t n) {
    std::vector<int64_t> codes;
    for (uint32_t k = 0; k < n; ++k) codes.push_back(next_++);
    return codes;
  }

  void step(uint32_t which, ArrayObject* a, NativeModel& m) {
    ArrayClass* cls = w_->arrays();
    bool walkable = m.length <= kWalkable;
    uint32_t op = rng_() % 100;
    lastOp_ = op;
    if (op < 25) {
      uint32_t i = pickIndex(m);
      int64_t code = next_++;
      a->setUintProperty(i, encode(code));
      m.elements[i] = code;
      if (i != 0xFFFFFFFFu && i >= m.length) m.length = i + 1;
    } else if (op < 30) {
      uint32_t i = pickIndex(m);
      a->delUintProperty(i);
      m.elements.erase(i);
    } else if (op < 38) {
      if (m.length > 0xFFFFFF00u) return;
      auto codes = newCodes(1 + rng_() % 3);
      // Fresh values stay on the stack (scanned) until an array holds them.
      Atom vs[3] = {0, 0, 0};
      for (size_t k = 0; k < codes.size(); ++k) vs[k] = encode(codes[k]);
      EXPECT_EQ(a->push(int32_t(codes.size()), vs), m.length + codes.size());
      for (int64_t c : codes) m.elements[m.length++] = c;
    } else if (op < 42) {
      uint32_t n = uint32_t(rng_() % (uint64_t(m.length) + 40));
      a->setLength(n);
      eraseFrom(m, n, 0xFFFFFFFFu);
      m.length = n;
    } else if (op < 48) {
      if (!walkable) return;
      int32_t index = pickRelative(m);
      int64_t code = next_++;
      uint32_t pos = position(index, m.length);
      bool block = a->isDense() && pos >= uint32_t(a->denseStart()) && pos - uint32_t(a->denseStart()) <= a->denseLength();
      a->insertAt(index, encode(code));
      if (block)
        moveRange(m, pos, m.length, 1);
      else
        moveRangeReading(m, pos, m.length, 1);
      m.elements[pos] = code;
      ++m.length;
    } else if (op < 54) {
      if (!walkable) return;
      int32_t index = pickRelative(m);
      uint32_t pos = position(index, m.length);
      bool block = a->isDense() && pos >= uint32_t(a->denseStart()) && pos - uint32_t(a->denseStart()) < a->denseLength();
      Atom got = a->removeAt(index);
      if (m.length == 0) { EXPECT_TRUE(atomIsUndefined(got)); return; }
      if (pos >= m.length) { EXPECT_TRUE(atomIsUndefined(got)); return; }
      EXPECT_TRUE(same(got, m, pos)) << "removeAt " << index;
      m.elements.erase(pos);
      if (block) {
        moveRange(m, pos + 1, m.length, -1);
      } else {
        moveRangeReading(m, pos + 1, m.length, -1);
        m.elements.erase(m.length - 1);
      }
      --m.length;
    } else if (op < 64) {
      if (!walkable) return;
      uint32_t argc = rng_() % 6;
      ArrayObject* args = cls->newArray();
      double numbers[2] = {0, 0};
      for (uint32_t k = 0; k < std::min<uint32_t>(argc, 2); ++k) {
        Atom x = pickNumber(m);
        numbers[k] = atomToNumber(x);
        args->push(1, &x);
      }
      auto codes = newCodes(argc > 2 ? argc - 2 : 0);
      for (int64_t c : codes) {
        Atom x = encode(c);
        args->push(1, &x);
      }
      uint32_t len = m.length;
      uint32_t start = relative(numbers[0], len);
      uint32_t dc = len - start;
      if (argc > 1) {
        double d = toInteger(numbers[1]);
        dc = std::min<uint32_t>(d < 0 ? 0 : uint32_t(numeric::modularDoubleToInt32(d)), len - start);
      }
      uint64_t denseEnd = uint64_t(uint32_t(a->denseStart())) + a->denseLength();
      bool block = a->isDense() && start >= uint32_t(a->denseStart()) && start + uint64_t(dc) <= denseEnd;
      ArrayObject* removed = cls->_splice(a->toAtom(), args);
      if (argc == 0) { EXPECT_EQ(removed, nullptr); return; }
      ASSERT_NE(removed, nullptr);
      NativeModel r;
      r.length = dc;
      for (uint32_t k = 0; k < dc; ++k) {
        if (m.elements.count(start + k))
          r.elements[k] = m.elements[start + k];
        else if (!block)
          r.elements[k] = kUndefinedCode;
      }
      check(removed, r);
      if (::testing::Test::HasFailure()) return;
      eraseFrom(m, start, start + dc);
      int64_t diff = int64_t(codes.size()) - dc;
      if (block || diff == 0) {
        moveRange(m, start + dc, len, diff);
      } else {
        moveRangeReading(m, start + dc, len, diff);
        if (diff < 0) eraseFrom(m, uint32_t(len + diff), len);
      }
      for (uint32_t k = 0; k < codes.size(); ++k) m.elements[start + k] = codes[k];
      m.length = uint32_t(len + codes.size() - dc);
    } else if (op < 69) {
      if (!walkable) return;
      Atom s = pickNumber(m), e = pickNumber(m);
      ArrayObject* r = cls->_slice(a->toAtom(), atomToNumber(s), atomToNumber(e));
      uint32_t from = relative(atomToNumber(s), m.length), to = relative(atomToNumber(e), m.length);
      NativeModel expect;
      expect.length = to > from ? to - from : 0;
      for (uint32_t k = 0; k < expect.length; ++k)
        expect.elements[k] = m.elements.count(from + k) ? m.elements[from + k] : kUndefinedCode;
      check(r, expect);
    } else if (op < 75) {
      // concat of the array with values and other arrays (itself too).
      uint64_t total = m.length;
      ArrayObject* args = cls->newArray();
      NativeModel expect = m;
      expect.elements.erase(expect.elements.lower_bound(m.length), expect.elements.end());
      for (uint32_t k = 0, n = rng_() % 4; k < n; ++k) {
        if (rng_() % 2) {
          uint32_t other = rng_() % kArrays;
          total += models_[other].length;
          Atom x = array(other)->toAtom();
          args->push(1, &x);
          appendModel(expect, models_[other]);
        } else {
          int64_t code = next_++;
          Atom x = encode(code);
          args->push(1, &x);
          ++total;
          expect.elements[expect.length++] = code;
        }
      }
      if (total > kWalkable) return;
      check(cls->_concat(a->toAtom(), args), expect, /*holesExact=*/false);
    } else if (op < 79) {
      if (!walkable) return;
      bool block = a->denseReachesLength();
      EXPECT_EQ(cls->_reverse(a->toAtom()), a->toAtom());
      if (!block) {
        // Every swapped pair is written, holes as undefined; an odd middle
        // element stays as it is.
        for (uint32_t k = 0; m.length > 0 && k < m.length - 1 - k; ++k) {
          if (!m.elements.count(k)) m.elements[k] = kUndefinedCode;
          if (!m.elements.count(m.length - 1 - k)) m.elements[m.length - 1 - k] = kUndefinedCode;
        }
      }
      std::map<uint32_t, int64_t> out;
      for (auto& [k, v] : m.elements) out[k < m.length ? m.length - 1 - k : k] = v;
      m.elements.swap(out);
    } else if (op < 84) {
      if (!walkable) return;
      // An argument array with holes, sometimes starting late.
      uint32_t argc = rng_() % 5;
      ArrayObject* args = w_->arrays()->newArray();
      std::vector<std::pair<uint32_t, int64_t>> put;
      for (uint32_t k = 0; k < argc; ++k) {
        if (rng_() % 3 == 0) continue;
        int64_t code = next_++;
        args->setUintProperty(k, encode(code));
        put.push_back({k, code});
      }
      args->setLength(argc);
      // The block path keeps the argument array's holes, the one at a time
      // path reads them as undefined; which one runs depends on the density
      // measure, so those few slots take what the array says.
      EXPECT_EQ(cls->_unshift(a->toAtom(), args), m.length + argc);
      moveRange(m, 0, m.length, argc);
      for (uint32_t k = 0; k < argc; ++k) {
        if (a->hasUintProperty(k))
          m.elements[k] = kUndefinedCode;
        else
          m.elements.erase(k);
      }
      for (auto [k, code] : put) m.elements[k] = code;
      m.length += argc;
    } else if (op < 88) {
      if (!walkable) return;
      bool shift = rng_() % 2;
      bool block = a->isDense();
      Atom got = shift ? cls->_shift(a->toAtom()) : cls->_pop(a->toAtom());
      if (m.length == 0) { EXPECT_TRUE(atomIsUndefined(got)); return; }
      uint32_t at = shift ? 0 : m.length - 1;
      EXPECT_TRUE(same(got, m, at)) << (shift ? "_shift" : "_pop");
      m.elements.erase(at);
      if (shift && block) {
        moveRange(m, 1, m.length, -1);
      } else if (shift) {
        moveRangeReading(m, 1, m.length, -1);
        m.elements.erase(m.length - 1);
      }
      --m.length;
    } else if (op < 94) {
      if (!walkable) return;
      // Searches for a present value, for undefined, and for an absent one.
      Atom x;
      std::function<bool(uint32_t)> hit;
      uint32_t kind = rng_() % 3;
      int64_t code = kUndefinedCode;
      if (kind == 0 && !m.elements.empty()) {
        auto it = m.elements.begin();
        std::advance(it, rng_() % m.elements.size());
        code = it->second;
      }
      if (code != kUndefinedCode) {
        x = encode(code);
        hit = [&m, code](uint32_t k) { auto f = m.elements.find(k); return f != m.elements.end() && f->second == code; };
      } else if (kind <= 1) {
        x = kUndefinedAtom;
        hit = [&m](uint32_t k) { return !m.elements.count(k) || m.elements.at(k) == kUndefinedCode; };
      } else {
        x = encode(next_++);
        hit = [](uint32_t) { return false; };
      }
      int32_t from = pickRelative(m);
      uint32_t start = position(from, m.length);
      int32_t first = -1, last = -1;
      for (uint32_t k = start; k < m.length; ++k)
        if (hit(k)) {
          first = int32_t(k);
          break;
        }
      uint32_t ls = start == m.length && m.length > 0 ? start - 1 : start;
      if (m.length > 0)
        for (uint32_t k = ls + 1; k-- > 0;)
          if (hit(k)) {
            last = int32_t(k);
            break;
          }
      EXPECT_EQ(cls->_indexOf(a->toAtom(), x, from), first) << "from " << from;
      EXPECT_EQ(cls->_lastIndexOf(a->toAtom(), x, from), last) << "from " << from;
    } else if (op < 98) {
      if (!walkable || m.elements.count(0xFFFFFFFFu)) return;
      Atom f = byValue_->toAtom();
      cls->_sort(a->toAtom(), cls->newArrayFromValues(&f, 1));
      std::vector<int64_t> values;
      uint32_t undefinedCount = 0;
      for (auto& [k, v] : m.elements)
        if (k < m.length) (v == kUndefinedCode ? ++undefinedCount : (values.push_back(v), 0));
      std::sort(values.begin(), values.end());
      values.insert(values.end(), undefinedCount, kUndefinedCode);
      eraseFrom(m, 0, m.length);
      for (uint32_t k = 0; k < values.size(); ++k) m.elements[k] = values[k];
    } else {
      // The array goes into another one for a while (a reference to keep).
      holder_->setUintProperty(kArrays + 1 + which, a->toAtom());
    }
  }

  void check(ArrayObject* a, const NativeModel& m, bool holesExact = true) {
    ASSERT_EQ(a->getLength(), m.length) << shape(a);
    auto one = [&](uint32_t k) {
      ASSERT_TRUE(same(a->getUintProperty(k), m, k)) << "index " << k << " of " << shape(a);
      if (holesExact) {
        auto it = m.elements.find(k);
        bool present = it != m.elements.end();
        ASSERT_EQ(a->hasUintProperty(k), present) << "index " << k << " of " << shape(a);
      }
    };
    for (auto& [k, v] : m.elements) one(k);
    // Everything else is missing: the first indexes and some probes.
    for (uint32_t k = 0; k < std::min<uint32_t>(m.length, 64); ++k) one(k);
    for (int probe = 0; probe < 8; ++probe) one(pickIndex(m));
    if (a->isDense()) {
      uint32_t used = 0;
      for (uint32_t k = 0; k < a->denseLength(); ++k) used += a->denseAt(k) != kNoValueAtom;
      ASSERT_EQ(used, a->denseUsed()) << shape(a);
      ASSERT_LE(uint64_t(uint32_t(a->denseStart())) + a->denseLength(), a->getLength()) << shape(a);
    }
  }

  ArrayWorld* w_;
  std::mt19937 rng_;
  std::vector<NativeModel> models_;
  ArrayObject* holder_;
  std::unique_ptr<testing::RcRoot<ArrayObject>> root_;
  FunctionObject* byValue_;
  int64_t next_ = 1;
  uint32_t lastOp_ = 0;
};

TEST(ArrayHostileTest, EveryNativeAgainstAModel) {
  CollectorConfig config;
  config.initialPages = 64;
  config.oneMillisecondSlices = true;
  ArrayWorld w;
  w.setUpArrays(config, /*poisonFrees=*/true);
  uint32_t base = 0;
  if (const char* e = std::getenv("TQ_STRESS_SEED_BASE")) base = uint32_t(std::strtoul(e, nullptr, 10));
  for (uint32_t seed = base + 1; seed <= base + 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    NativeMutator m(&w, seed);
    m.run(6000);
    ASSERT_FALSE(::testing::Test::HasFailure());
  }
  w.c()->collect(true, true);
  EXPECT_EQ(w.c()->verifierFailures(), 0u);
  w.tearDownArrays();
}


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
