// The tool's own heap (tool_heap.cpp), linked into this test alone: items
// of every size class are aligned, never overlap, keep what was written
// while live, and freed items are reused, also when another thread frees
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "tool_heap.h"

namespace {

struct Item {
  unsigned char* p;
  size_t n;
};

unsigned char fill(size_t i) { return static_cast<unsigned char>(i * 31 + 7); }

TEST(ToolHeap, ItemsOfEveryClassAreAlignedDisjointAndKeepTheirBytes) {
  std::vector<Item> items;
  for (size_t round = 0; round < 3; ++round)
    for (size_t n : {0, 1, 15, 16, 17, 100, 1000, 1024, 1025, 2048, 3000, 8192, 16384, 16385, 100000}) {
      auto* p = static_cast<unsigned char*>(::operator new(n));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << n;
      std::memset(p, fill(items.size()), n);
      items.push_back({p, n});
    }
  for (size_t i = 0; i < items.size(); ++i)
    for (size_t k = 0; k < items[i].n; ++k) ASSERT_EQ(items[i].p[k], fill(i)) << "item " << i << " byte " << k;
  for (const Item& it : items) ::operator delete(it.p);
}

TEST(ToolHeap, FreedItemsAreReusedOnTheirThreadAndAcrossThreads) {
#ifdef TQ_DECLGEN_SYSTEM_HEAP
  GTEST_SKIP() << "sanitizer builds use the system's heap";
#endif
  auto* p = ::operator new(48);
  ::operator delete(p);
  EXPECT_EQ(::operator new(48), p);  // the last freed item of its class comes back first
  ::operator delete(p);

  // Another thread frees what this one made: in batches the items return
  // here, so a second round needs no new memory.
  constexpr size_t kCount = 20000;
  std::vector<void*> made(kCount);
  for (void*& q : made) q = ::operator new(200);
  std::thread([&] {
    for (void* q : made) ::operator delete(q);
  }).join();
  std::vector<void*> again(kCount);
  for (void*& q : again) q = ::operator new(200);
  std::sort(made.begin(), made.end());
  size_t reused = 0;
  for (void* q : again) reused += std::binary_search(made.begin(), made.end(), q);
  EXPECT_GE(reused, kCount - 256);  // all but the freeing thread's last part-batch
  for (void* q : again) ::operator delete(q);
}

}  // namespace
