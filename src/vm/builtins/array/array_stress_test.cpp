// A randomised mutator over dense and sparse arrays under incremental
// marking with the heap verifier and poisoned frees, checked against a plain
// model of every array after each step. Values are ints and fresh strings
// (counted, held only by the arrays). Besides the element operations it runs
// every static native (splice, slice, concat, reverse, unshift, shift, pop,
// the searches, insertAt, removeAt): the model keeps holes apart from
// undefined values, since a block shortcut keeps a hole where the element by
// element form reads it as undefined and writes that back.
// TQ_STRESS_SEED_BASE shifts the seeds.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/numeric/double_to_int.h"
#include "vm/builtins/array/test_support.h"

namespace tq {
namespace {

using testing::ArrayWorld;

struct Model {
  std::map<uint32_t, int64_t> elements;
  uint32_t length = 0;
};

class ArrayMutator {
 public:
  static constexpr uint32_t kArrays = 12;

  ArrayMutator(ArrayWorld* w, uint32_t seed) : w_(w), rng_(seed), models_(kArrays) {
    holder_ = w_->arrays()->newArray(kArrays);
    holderRoot_ = std::make_unique<testing::RcRoot<ArrayObject>>(w_->c(), holder_);
    for (uint32_t k = 0; k < kArrays; ++k) holder_->setUintProperty(k, w_->arrays()->newArray()->toAtom());
    static ArrayMutator* self;
    self = this;
    byValue_ = w_->function([](MethodEnv* env, int32_t, Atom* argv) {
      int64_t d = self->decode(argv[1]) - self->decode(argv[2]);
      return atomFromDouble(Collector::collectorOf(env), double(d));
    });
    holder_->setUintProperty(kArrays, byValue_->toAtom());
  }

  void run(int steps) {
    for (int s = 0; s < steps; ++s) {
      uint32_t which = uint32_t(rng_() % kArrays);
      if (rng_() % 8 < 3) {
        // The predictions of which shortcut keeps holes look at the array
        // as it was: it is checked at once.
        stepNatives(which, array(which), models_[which]);
        check(array(which), models_[which]);
      } else {
        step(array(which), models_[which]);
      }
      // Garbage keeps the collector's cycles turning while the arrays change.
      ArrayObject* junk = w_->arrays()->newArray(16);
      for (int k = 0; k < 16; ++k) {
        Atom v = encode(2 * (next_ + k));
        junk->push(1, &v);
      }
      if (s % 97 == 0) {
        for (uint32_t k = 0; k < kArrays; ++k) check(array(k), models_[k]);
      }
      if (::testing::Test::HasFailure()) return;
    }
  }

 private:
  ArrayObject* array(uint32_t k) {
    return static_cast<ScriptObject*>(atomPointer(holder_->getUintProperty(k)))->toArrayObject();
  }
  Atom encode(int64_t code) {
    if (code & 1) return atomFromInt32(int32_t(code));
    return w_->core()->newStringLatin1(("s" + std::to_string(code)).c_str())->toAtom();
  }
  // `where` and `index` name the element in a failure's message, built only
  // on a failure: a trace scope per element checked (a string stream each)
  // was a good part of the test's time under the sanitizers.
  void expectValue(Atom got, int64_t code, const char* where = "", uint32_t index = 0) {
    if (code == kUndefinedCode)
      EXPECT_TRUE(atomIsUndefined(got)) << where << (*where ? std::to_string(index) : "");
    else if (atomIsUndefined(got))
      ADD_FAILURE() << "undefined where " << code << " was stored" << where << (*where ? std::to_string(index) : "");
    else
      EXPECT_EQ(decode(got), code) << where << (*where ? std::to_string(index) : "");
  }
  int64_t decode(Atom v) {
    if (atomIsInteger(v)) return atomGetInt(v);
    std::string t = w_->text(v);
    return std::stoll(t.substr(1));
  }
  uint32_t pickIndex(const Model& m) {
    uint32_t r = rng_() % 100;
    if (r < 70) return uint32_t(rng_() % (uint64_t(m.length) + 5));
    if (r < 95) return uint32_t(rng_() % (uint64_t(m.length) + 200));
    return uint32_t(rng_() % 0xFFFFFFFFu);
  }

  void step(ArrayObject* a, Model& m) {
    uint32_t op = rng_() % 100;
    if (op < 35) {
      uint32_t i = pickIndex(m);
      int64_t code = next_++;
      a->setUintProperty(i, encode(code));
      m.elements[i] = code;
      if (i != 0xFFFFFFFFu && i >= m.length) m.length = i + 1;
    } else if (op < 45) {
      uint32_t i = pickIndex(m);
      a->delUintProperty(i);
      m.elements.erase(i);
    } else if (op < 60) {
      if (m.length >= 0xFFFFFFF0u) return;
      int64_t code = next_++;
      Atom v = encode(code);
      a->push(1, &v);
      m.elements[m.length++] = code;
    } else if (op < 68) {
      Atom got = a->pop();
      if (m.length == 0) {
        EXPECT_EQ(got, kUndefinedAtom);
        return;
      }
      auto it = m.elements.find(m.length - 1);
      if (it == m.elements.end()) {
        EXPECT_TRUE(atomIsUndefined(got));
      } else {
        expectValue(got, it->second);
        m.elements.erase(it);
      }
      --m.length;
    } else if (op < 74) {
      if (m.length > 4000) return;
      uint32_t count = 1 + rng_() % 3;
      Atom vs[3];
      std::vector<int64_t> codes;
      for (uint32_t k = 0; k < count; ++k) {
        codes.push_back(next_++);
        vs[k] = encode(codes.back());
      }
      EXPECT_EQ(a->unshift(int32_t(count), vs), m.length + count);
      std::map<uint32_t, int64_t> moved;
      for (auto& [k, v] : m.elements)
        if (k != 0xFFFFFFFFu) moved[k + count] = v;
      for (uint32_t k = 0; k < count; ++k) moved[k] = codes[k];
      m.elements.swap(moved);
      m.length += count;
    } else if (op < 79) {
      if (m.length > 4000) return;
      Atom got = w_->arrays()->_shift(a->toAtom());
      if (m.length == 0) return;
      auto it = m.elements.find(0);
      if (it == m.elements.end())
        EXPECT_TRUE(atomIsUndefined(got));
      else
        expectValue(got, it->second);
      std::map<uint32_t, int64_t> moved;
      for (auto& [k, v] : m.elements) {
        if (k > 0 && k < m.length)
          moved[k - 1] = v;
        else if (k >= m.length)
          moved[k] = v;
      }
      // The generic form writes holes back as undefined values.
      bool generic = !(a->isDense());
      if (generic) {
        for (uint32_t k = 0; k + 1 < m.length; ++k)
          if (!moved.count(k)) moved[k] = kUndefinedCode;
      }
      m.elements.swap(moved);
      --m.length;
    } else if (op < 87) {
      uint32_t n = uint32_t(rng_() % (uint64_t(m.length) + 40));
      if (rng_() % 4 == 0) n = uint32_t(rng_() % 0xFFFFFFFFu);
      a->setLength(n);
      for (auto it = m.elements.begin(); it != m.elements.end();)
        it = it->first >= n && it->first != 0xFFFFFFFFu ? m.elements.erase(it) : std::next(it);
      m.length = n;
    } else if (op < 92) {
      if (m.length > 3000 || m.elements.count(0xFFFFFFFFu)) return;
      ArrayObject* args = w_->arr({byValue_->toAtom()});
      w_->arrays()->_sort(a->toAtom(), args);
      // The values in order, then the undefined ones, then the holes.
      std::vector<int64_t> values;
      uint32_t undefinedCount = 0;
      for (auto& [k, v] : m.elements) {
        if (v == kUndefinedCode)
          ++undefinedCount;
        else
          values.push_back(v);
      }
      std::sort(values.begin(), values.end());
      values.insert(values.end(), undefinedCount, kUndefinedCode);
      m.elements.clear();
      for (uint32_t k = 0; k < values.size(); ++k) m.elements[k] = values[k];
    } else {
      // A nested reference: the array holds another array for a while.
      uint32_t i = uint32_t(rng_() % 8);
      holder_->setUintProperty(kArrays + 1 + i, a->toAtom());
    }
    EXPECT_EQ(a->getLength(), m.length);
  }

  // --- the static natives and insertAt/removeAt ---------------------------------

  static constexpr uint32_t kWalkable = 4000;

  bool sameValue(Atom got, const Model& m, uint32_t k) {
    auto it = m.elements.find(k);
    if (it == m.elements.end() || it->second == kUndefinedCode) return atomIsUndefined(got);
    return !atomIsUndefined(got) && decode(got) == it->second;
  }
  int32_t pickRelative(const Model& m) {
    int64_t span = int64_t(m.length) + 6;
    return int32_t(int64_t(rng_() % uint64_t(2 * span)) - span);
  }
  // A start or count as a script number: mostly integers around the
  // length, sometimes fractions, NaN or an infinity.
  Atom pickNumber(const Model& m) {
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
  // Elements [from, to) moved by `by`; `reading` is the element by element
  // form, which reads a missing element as undefined and writes that.
  static void moveRange(Model& m, uint32_t from, uint32_t to, int64_t by, bool reading) {
    if (reading)
      for (uint32_t k = from; k < to; ++k)
        if (!m.elements.count(k)) m.elements[k] = kUndefinedCode;
    std::map<uint32_t, int64_t> out;
    for (auto& [k, v] : m.elements) out[k >= from && k < to ? uint32_t(k + by) : k] = v;
    m.elements.swap(out);
  }
  static void eraseRange(Model& m, uint32_t from, uint32_t to) {
    for (auto it = m.elements.lower_bound(from); it != m.elements.end() && it->first < to;)
      it = m.elements.erase(it);
  }
  // A result array: values as the model says; holes exactly unless a
  // shortcut's choice decides them.
  void checkResult(ArrayObject* r, const Model& m, bool holesExact) {
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->getLength(), m.length);
    for (uint32_t k = 0; k < m.length; ++k) {
      ASSERT_TRUE(sameValue(r->getUintProperty(k), m, k)) << "result index " << k;
      if (holesExact) {
        ASSERT_EQ(r->hasUintProperty(k), m.elements.count(k) == 1) << "result index " << k;
      }
    }
  }

  void stepNatives(uint32_t which, ArrayObject* a, Model& m) {
    if (m.length > kWalkable || m.elements.count(0xFFFFFFFFu)) return;
    ArrayClass* cls = w_->arrays();
    uint32_t op = rng_() % 11;
    if (op == 10) {
      // A fresh new Array(n) with a few elements: its dense part starts at
      // the first one stored and may end well before the length.
      ArrayObject* fresh = cls->newArray();
      m = Model();
      m.length = uint32_t(rng_() % 200);
      fresh->setLength(m.length);
      for (uint32_t k = 0, n = rng_() % 4; k < n && m.length > 0; ++k) {
        uint32_t at = uint32_t(rng_() % m.length);
        m.elements[at] = next_++;
        fresh->setUintProperty(at, encode(m.elements[at]));
      }
      holder_->setUintProperty(which, fresh->toAtom());
      return;
    }
    bool dense = a->isDense();
    uint32_t ds = dense ? uint32_t(a->denseStart()) : 0;
    uint64_t denseEnd = uint64_t(ds) + a->denseLength();
    // Positions at the ends of the dense part, where the shortcuts' tests
    // decide, come up a third of the time.
    auto pickEdge = [&](int32_t otherwise) {
      uint32_t r = rng_() % 6;
      return r == 0 ? int32_t(ds) : r == 1 ? int32_t(denseEnd) : r == 2 ? int32_t(denseEnd) - 1 : otherwise;
    };
    if (op == 0) {
      int32_t index = pickEdge(pickRelative(m));
      int64_t code = next_++;
      uint32_t pos = position(index, m.length);
      bool block = dense && pos >= ds && pos <= denseEnd;
      a->insertAt(index, encode(code));
      moveRange(m, pos, m.length, 1, !block);
      m.elements[pos] = code;
      ++m.length;
    } else if (op == 1) {
      int32_t index = pickEdge(pickRelative(m));
      uint32_t pos = position(index, m.length);
      bool block = dense && pos >= ds && pos < denseEnd;
      Atom got = a->removeAt(index);
      if (pos >= m.length) {
        EXPECT_TRUE(atomIsUndefined(got));
        return;
      }
      EXPECT_TRUE(sameValue(got, m, pos)) << "removeAt " << index;
      m.elements.erase(pos);
      moveRange(m, pos + 1, m.length, -1, !block);
      if (!block) m.elements.erase(m.length - 1);
      --m.length;
    } else if (op == 2 || op == 3) {
      uint32_t argc = rng_() % 6;
      ArrayObject* args = cls->newArray();
      double numbers[2] = {0, 0};
      for (uint32_t k = 0; k < std::min<uint32_t>(argc, 2); ++k) {
        Atom x = k == 0 && rng_() % 2 ? atomFromInt32(pickEdge(pickRelative(m))) : pickNumber(m);
        numbers[k] = atomToNumber(x);
        args->push(1, &x);
      }
      std::vector<int64_t> codes;
      for (uint32_t k = 2; k < argc; ++k) {
        codes.push_back(next_++);
        Atom x = encode(codes.back());
        args->push(1, &x);
      }
      uint32_t len = m.length;
      uint32_t start = relative(numbers[0], len);
      uint32_t dc = len - start;
      if (argc > 1) {
        double d = toInteger(numbers[1]);
        dc = std::min<uint32_t>(d < 0 ? 0 : uint32_t(numeric::modularDoubleToInt32(d)), len - start);
      }
      bool block = dense && start >= ds && start <= denseEnd && start + uint64_t(dc) <= denseEnd;
      ArrayObject* removed = cls->_splice(a->toAtom(), args);
      if (argc == 0) {
        EXPECT_EQ(removed, nullptr);
        return;
      }
      Model r;
      r.length = dc;
      for (uint32_t k = 0; k < dc; ++k) {
        if (m.elements.count(start + k))
          r.elements[k] = m.elements[start + k];
        else if (!block)
          r.elements[k] = kUndefinedCode;
      }
      checkResult(removed, r, true);
      eraseRange(m, start, start + dc);
      int64_t diff = int64_t(codes.size()) - dc;
      moveRange(m, start + dc, len, diff, !block && diff != 0);
      if (!block && diff < 0) eraseRange(m, uint32_t(len + diff), len);
      for (uint32_t k = 0; k < codes.size(); ++k) m.elements[start + k] = codes[k];
      m.length = uint32_t(len + diff);
    } else if (op == 4) {
      Atom s = pickNumber(m), e = pickNumber(m);
      double sd = atomToNumber(s), ed = atomToNumber(e);
      ArrayObject* r = cls->_slice(a->toAtom(), sd, ed);
      uint32_t from = relative(sd, m.length), to = relative(ed, m.length);
      Model expect;
      expect.length = to > from ? to - from : 0;
      for (uint32_t k = 0; k < expect.length; ++k)
        expect.elements[k] = m.elements.count(from + k) ? m.elements[from + k] : kUndefinedCode;
      checkResult(r, expect, true);
    } else if (op == 5) {
      // The array with values and other arrays (itself among them). Whether
      // a block copy keeps an argument's holes depends on the result's
      // density so far: holes are compared loosely.
      uint64_t total = m.length;
      ArrayObject* args = cls->newArray();
      Model expect = m;
      for (uint32_t k = 0, n = rng_() % 4; k < n; ++k) {
        if (rng_() % 2) {
          uint32_t other = rng_() % kArrays;
          const Model& b = models_[other];
          if (b.elements.count(0xFFFFFFFFu)) return;
          total += b.length;
          Atom x = array(other)->toAtom();
          args->push(1, &x);
          for (auto& [i, v] : b.elements) expect.elements[expect.length + i] = v;
          expect.length += b.length;
        } else {
          int64_t code = next_++;
          Atom x = encode(code);
          args->push(1, &x);
          ++total;
          expect.elements[expect.length++] = code;
        }
      }
      if (total > kWalkable) return;
      checkResult(cls->_concat(a->toAtom(), args), expect, false);
    } else if (op == 6) {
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
      for (auto& [k, v] : m.elements) out[m.length - 1 - k] = v;
      m.elements.swap(out);
    } else if (op == 7) {
      // An argument array with holes. The block path keeps them, the one at
      // a time path reads them as undefined; which runs depends on the
      // density measure, so those slots take what the array says.
      uint32_t argc = rng_() % 5;
      ArrayObject* args = cls->newArray();
      std::vector<std::pair<uint32_t, int64_t>> put;
      for (uint32_t k = 0; k < argc; ++k) {
        if (rng_() % 3 == 0) continue;
        put.push_back({k, next_++});
        args->setUintProperty(k, encode(put.back().second));
      }
      args->setLength(argc);
      EXPECT_EQ(cls->_unshift(a->toAtom(), args), m.length + argc);
      moveRange(m, 0, m.length, argc, false);
      for (uint32_t k = 0; k < argc; ++k) {
        if (a->hasUintProperty(k))
          m.elements[k] = kUndefinedCode;
        else
          m.elements.erase(k);
      }
      for (auto [k, code] : put) m.elements[k] = code;
      m.length += argc;
    } else if (op == 8) {
      Atom got = cls->_pop(a->toAtom());
      if (m.length == 0) {
        EXPECT_TRUE(atomIsUndefined(got));
        return;
      }
      EXPECT_TRUE(sameValue(got, m, m.length - 1)) << "_pop";
      m.elements.erase(--m.length);
    } else {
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
        hit = [&m, code](uint32_t k) {
          auto f = m.elements.find(k);
          return f != m.elements.end() && f->second == code;
        };
      } else if (kind <= 1) {
        x = kUndefinedAtom;
        hit = [&m](uint32_t k) { return !m.elements.count(k) || m.elements.at(k) == kUndefinedCode; };
      } else {
        x = encode(next_++);
        hit = [](uint32_t) { return false; };
      }
      int32_t from = pickRelative(m);
      uint32_t start = position(from, m.length);
      double first = -1, last = -1;
      for (uint32_t k = start; k < m.length; ++k)
        if (hit(k)) {
          first = k;
          break;
        }
      uint32_t top = start == m.length && m.length > 0 ? start - 1 : start;
      if (m.length > 0)
        for (uint32_t k = top + 1; k-- > 0;)
          if (hit(k)) {
            last = k;
            break;
          }
      EXPECT_EQ(cls->_indexOf(a->toAtom(), x, from), first) << "from " << from;
      EXPECT_EQ(cls->_lastIndexOf(a->toAtom(), x, from), last) << "from " << from;
    }
    EXPECT_EQ(a->getLength(), m.length);
  }

  void check(ArrayObject* a, const Model& m) {
    ASSERT_EQ(a->getLength(), m.length);
    for (auto& [k, v] : m.elements) {
      ASSERT_TRUE(a->hasUintProperty(k)) << k;
      expectValue(a->getUintProperty(k), v, " at element ", k);
      if (::testing::Test::HasFailure()) return;
    }
    for (int probe = 0; probe < 8; ++probe) {
      uint32_t k = pickIndex(m);
      if (!m.elements.count(k)) {
        ASSERT_FALSE(a->hasUintProperty(k)) << k;
      }
    }
    if (a->isDense()) {
      uint32_t used = 0;
      for (uint32_t k = 0; k < a->denseLength(); ++k) used += a->denseAt(k) != kNoValueAtom;
      ASSERT_EQ(used, a->denseUsed());
      ASSERT_LE(uint64_t(uint32_t(a->denseStart())) + a->denseLength(), a->getLength());
    }
  }

  static constexpr int64_t kUndefinedCode = -1;
  ArrayWorld* w_;
  std::mt19937 rng_;
  std::vector<Model> models_;
  ArrayObject* holder_;
  std::unique_ptr<testing::RcRoot<ArrayObject>> holderRoot_;
  FunctionObject* byValue_;
  int64_t next_ = 1;
};

TEST(ArrayStressTest, DenseAndSparseArraysUnderIncrementalMarking) {
  CollectorConfig config;
  config.initialPages = 64;
  config.oneMillisecondSlices = true;
  ArrayWorld w;
  w.setUpArrays(config, /*poisonFrees=*/true);
  uint32_t base = 0;
  if (const char* e = std::getenv("TQ_STRESS_SEED_BASE")) base = uint32_t(std::strtoul(e, nullptr, 10));
  uint64_t sweepsBefore = w.c()->sweepCount();
  for (uint32_t seed = base + 1; seed <= base + 3; ++seed) {
    ArrayMutator m(&w, seed);
    m.run(30000);
    ASSERT_FALSE(::testing::Test::HasFailure());
  }
  w.c()->collect(true, true);
  EXPECT_EQ(w.c()->verifierFailures(), 0u);
  EXPECT_GE(w.c()->sweepCount() - sweepsBefore, 3u);
  // Slices last a millisecond each, so how many this fixed work takes
  // follows the machine's speed (9 to a few dozen); what matters is that
  // every cycle ran in slices, not in one pause.
  EXPECT_GE(w.c()->sliceCount(), w.c()->sweepCount() - sweepsBefore);
  w.tearDownArrays();
}

}  // namespace
}  // namespace tq
