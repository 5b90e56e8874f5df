#include "text/fonts/base/growable_array.h"

#include <gtest/gtest.h>

#include "text/fonts/base/engine_error.h"
#include "text/fonts/base/error_sites.h"
#include "text/fonts/testing/counting_allocator.h"

namespace tq::fonts {
namespace {

using testing::CountingAllocator;

TEST(EngineError, FirstErrorWinsAndNullIsIgnored) {
  EngineErrorCode e = 0;
  setFirstError(&e, makeError(5, kModArray, kErrAlloc));
  setFirstError(&e, makeError(6, kModCmap, kErrMalformed));
  EXPECT_EQ(errorModule(e), kModArray);
  EXPECT_EQ(errorKind(e), kErrAlloc);
  EXPECT_EQ(errorSite(e), 5);
  setFirstError(nullptr, 7);  // no effect, no crash
}

TEST(GrowableArray, GrowsByTheFixedStepAndReportsIndexErrors) {
  CountingAllocator alloc;
  EngineErrorCode e = 0;
  GrowableArray a;
  arrayInit(&a, &alloc, &e, sizeof(int32_t));
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(alloc.calls(), 0);
  for (int32_t i = 0; i < 11; ++i) ASSERT_TRUE(arrayAppend(&a, &i));
  EXPECT_EQ(alloc.calls(), 2);  // 10, then 20 elements
  EXPECT_EQ(a.capacity, 20u);
  EXPECT_EQ(a.byteCapacity, 80u);

  int32_t v = 99;
  ASSERT_TRUE(arrayInsert(&a, a.count, &v));  // at count: an append
  EXPECT_EQ(*static_cast<int32_t*>(arrayAt(&a, 11)), 99);
  EXPECT_FALSE(arrayInsert(&a, a.count + 1, &v));
  EXPECT_EQ(errorKind(e), kErrIndex);
  EXPECT_EQ(errorModule(e), kModArray);
  EXPECT_EQ(a.count, 12u);

  e = 0;
  ASSERT_TRUE(arrayInsert(&a, 0, &v));
  EXPECT_EQ(*static_cast<int32_t*>(arrayAt(&a, 0)), 99);
  EXPECT_EQ(*static_cast<int32_t*>(arrayAt(&a, 1)), 0);
  ASSERT_TRUE(arrayErase(&a, 0));
  EXPECT_EQ(*static_cast<int32_t*>(arrayAt(&a, 0)), 0);
  EXPECT_EQ(arrayAt(&a, a.count), nullptr);
  EXPECT_EQ(errorKind(e), kErrIndex);
  e = 0;
  EXPECT_FALSE(arrayErase(&a, a.count));
  EXPECT_EQ(errorKind(e), kErrIndex);

  arrayClear(&a);
  EXPECT_EQ(a.count, 0u);
  EXPECT_EQ(a.capacity, 20u);  // storage kept
  ASSERT_TRUE(arrayResize(&a, 35));
  EXPECT_EQ(a.capacity, 35u);
  arrayFree(&a);
  EXPECT_EQ(alloc.live(), 0);
}

TEST(GrowableArray, FailedGrowthLeavesTheArrayUnchanged) {
  CountingAllocator alloc;
  EngineErrorCode e = 0;
  GrowableArray a;
  arrayInit(&a, &alloc, &e, 8);
  uint64_t v = 7;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(arrayAppend(&a, &v));
  alloc.failAt(1);
  EXPECT_FALSE(arrayAppend(&a, &v));
  EXPECT_EQ(errorKind(e), kErrAlloc);
  EXPECT_EQ(a.count, 10u);
  EXPECT_EQ(a.capacity, 10u);
  EXPECT_FALSE(arrayResize(&a, uint64_t{1} << 62));  // size overflow refused, not wrapped
  EXPECT_EQ(a.count, 10u);
  arrayFree(&a);
  EXPECT_EQ(alloc.live(), 0);
}

TEST(EngineAllocator, SystemFallbackReallocatesAndKeepsContent) {
  FixedEngineAllocator alloc(nullptr);
  auto* p = static_cast<unsigned char*>(alloc.allocate(10));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 10; ++i) p[i] = static_cast<unsigned char>(i);
  p = static_cast<unsigned char*>(alloc.reallocate(p, 5000));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], i);
  alloc.release(p);
}

}  // namespace
}  // namespace tq::fonts
