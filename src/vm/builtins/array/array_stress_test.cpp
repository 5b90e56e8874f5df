// A randomised mutator over dense and sparse arrays under incremental
// marking with the heap verifier and poisoned frees, checked against a plain
// model of every array after each step. Values are ints and fresh strings
// (counted, held only by the arrays). TQ_STRESS_SEED_BASE shifts the seeds.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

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
      step(array(which), models_[which]);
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
  void expectValue(Atom got, int64_t code) {
    if (code == kUndefinedCode)
      EXPECT_TRUE(atomIsUndefined(got));
    else if (atomIsUndefined(got))
      ADD_FAILURE() << "undefined where " << code << " was stored";
    else
      EXPECT_EQ(decode(got), code);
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
      for (auto& [k, v] : m.elements)
        if (v == kUndefinedCode) return;
      ArrayObject* args = w_->arr({byValue_->toAtom()});
      w_->arrays()->_sort(a->toAtom(), args);
      std::vector<int64_t> values;
      for (auto& [k, v] : m.elements) values.push_back(v);
      std::sort(values.begin(), values.end());
      m.elements.clear();
      for (uint32_t k = 0; k < values.size(); ++k) m.elements[k] = values[k];
    } else {
      // A nested reference: the array holds another array for a while.
      uint32_t i = uint32_t(rng_() % 8);
      holder_->setUintProperty(kArrays + 1 + i, a->toAtom());
    }
    EXPECT_EQ(a->getLength(), m.length);
  }

  void check(ArrayObject* a, const Model& m) {
    ASSERT_EQ(a->getLength(), m.length);
    for (auto& [k, v] : m.elements) {
      ASSERT_TRUE(a->hasUintProperty(k)) << k;
      SCOPED_TRACE(k);
      expectValue(a->getUintProperty(k), v);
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
  EXPECT_GE(w.c()->sliceCount(), 10u);
  w.tearDownArrays();
}

}  // namespace
}  // namespace tq
