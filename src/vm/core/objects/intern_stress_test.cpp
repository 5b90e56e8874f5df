// Interning while the collector runs incremental cycles: entries whose
// strings stay reachable are found again by every maker, entries whose
// strings died are removed, and no barrier is missed (heap verifier).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "vm/core/objects/core_test_support.h"
#include "vm/core/strings/utf8.h"

namespace tq {
namespace {

using testing::CoreTest;

// Each round makes a random text, interns it through one of four makers and checks the result;
// about one result in three is stored in a kept slot. A stored string stays reachable through that
// block until its slot is overwritten, so entries both survive and die while collections run.
TEST_F(CoreTest, InterningUnderIncrementalCollection) {
  ScriptCore* k = core();
  c()->setVerifyHeap(true);
  constexpr int kKept = 64;
  auto* kept = static_cast<Atom*>(c()->alloc(kKept * sizeof(Atom), kGCZero | kGCContainsPointers));
  std::mt19937 rng(12345);
  auto text = [&] {
    // Nine units without the terminator, matching the modulus below. The accented letter fits one
    // byte and the euro sign does not, so both string widths occur.
    static const char16_t kUnits[] = u"abcxyz_\u00E9\u20AC";
    std::u16string t;
    int n = 1 + int(rng() % 6);
    for (int i = 0; i < n; ++i) t += kUnits[rng() % 9];
    return t;
  };
  uint64_t cyclesBefore = c()->sweepCount();
  for (int iter = 0; iter < 30000; ++iter) {
    std::u16string t = text();
    String* s = nullptr;
    switch (rng() % 4) {
      case 0:
        s = k->internStringUTF16(t.data(), int32_t(t.size()));
        break;
      case 1: {
        Utf8Temp u8(k->newStringUTF16(t.data(), int32_t(t.size())));
        s = k->internStringUTF8(u8.c_str(), u8.length());
        break;
      }
      case 2: {
        std::u16string wrapped = u"<<" + t + u">>";
        String* w = k->newStringUTF16(wrapped.data(), int32_t(wrapped.size()));
        // The two leading brackets shift the text by two: for "abc" the range is 2 to 5 of
        // "<<abc>>".
        s = k->internSubstring(w, 2, 2 + int32_t(t.size()));
        break;
      }
      default:
        s = k->internString(k->newStringUTF16(t.data(), int32_t(t.size())));
    }
    ASSERT_TRUE(s->isInterned());
    ASSERT_TRUE(s->equalsUTF16(t.data(), int32_t(t.size())));
    if (rng() % 3 == 0) gcWriteBarrierAtom(c(), kept, &kept[rng() % kKept], s->toAtom());
    // Garbage that keeps the collector's budget moving.
    c()->alloc(64 + rng() % 512, kGCContainsPointers);
    if (iter % 2000 == 0) {
      for (int i = 0; i < kKept; ++i) {
        if (!kept[i]) continue;
        auto* ks = static_cast<String*>(atomPointer(kept[i]));
        Utf8Temp u8(ks);
        // A kept string must be found as the same object, and a fresh copy of its text must intern
        // to it.
        ASSERT_EQ(k->findInternedUTF8(u8.c_str(), u8.length()), ks) << iter;
        ASSERT_EQ(k->internString(k->newStringUTF8(u8.c_str(), u8.length())), ks) << iter;
      }
    }
  }
  EXPECT_GT(c()->sweepCount(), cyclesBefore) << "collections ran during the test";
  EXPECT_EQ(c()->verifierFailures(), 0u);
  // Live and deleted entries together fill at most four fifths of the slots.
  EXPECT_LE(5 * (k->internedStringCount() + k->deletedStringCount()), 4 * k->stringTableCapacity());
  releaseAtoms(kept, kKept);
}

}  // namespace
}  // namespace tq
