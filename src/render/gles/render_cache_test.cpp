#include "render/gles/render_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq::gles {
namespace {

// Records evictions and deletions in order.
std::vector<std::string> gCacheLog;

class LoggedItem : public RenderCacheItem {
 public:
  LoggedItem(std::string name, uint32_t size) : name_(std::move(name)) {
    setSize(size);
    setEvictCallback([](void* user, RenderCacheItem*) { gCacheLog.push_back("evict " + *static_cast<std::string*>(user)); },
                     &name_);
  }
  ~LoggedItem() override { gCacheLog.push_back("delete " + name_); }

 private:
  std::string name_;
};

TEST(RenderCache, BudgetEvictionFromTheOldestEndWithCallbacks) {
  gCacheLog.clear();
  {
    RenderCache cache(100);
    EXPECT_EQ(RenderCache().budget(), kDefaultCacheBudget);
    // One item above the budget in an empty cache stays.
    auto* big = new LoggedItem("big", 500);
    cache.insert(big);
    EXPECT_EQ(cache.total(), 500u);
    EXPECT_TRUE(gCacheLog.empty());
    // The next insert evicts it (and only what is needed).
    cache.insert(new LoggedItem("a", 40));
    EXPECT_EQ(gCacheLog, (std::vector<std::string>{"evict big", "delete big"}));
    EXPECT_EQ(cache.total(), 40u);
    auto* b = new LoggedItem("b", 40);
    cache.insert(b);
    gCacheLog.clear();
    cache.insert(new LoggedItem("c", 50));  // 130: a goes, 90 left
    EXPECT_EQ(gCacheLog, (std::vector<std::string>{"evict a", "delete a"}));
    EXPECT_EQ(cache.total(), 90u);
    EXPECT_EQ(cache.oldest(), b);

    // Touch: the oldest becomes the newest and gets the counter; touching
    // the newest changes only its stamp.
    cache.touch(b);
    EXPECT_EQ(cache.newest(), b);
    EXPECT_EQ(b->stamp(), 0u);
    RenderCacheItem* c = cache.oldest();
    cache.touch(b);
    EXPECT_EQ(b->stamp(), 1u);
    EXPECT_EQ(cache.newest(), b);
    EXPECT_EQ(cache.oldest(), c);
    EXPECT_EQ(cache.total(), 90u);
    gCacheLog.clear();
    cache.insert(new LoggedItem("d", 30));  // 120: c (now the oldest) goes
    EXPECT_EQ(gCacheLog, (std::vector<std::string>{"evict c", "delete c"}));

    // Deleting a cached item takes its size off, without the callback.
    gCacheLog.clear();
    delete b;
    EXPECT_EQ(gCacheLog, (std::vector<std::string>{"delete b"}));
    EXPECT_EQ(cache.total(), 30u);

    // An item never cached deletes cleanly; touching it does nothing.
    LoggedItem loose("loose", 5);
    cache.touch(&loose);
    EXPECT_EQ(loose.cache(), nullptr);
    EXPECT_EQ(cache.useCounter(), 2u);

    cache.insert(new LoggedItem("e", 10));
    gCacheLog.clear();
    cache.clear();  // newest first
    EXPECT_EQ(gCacheLog, (std::vector<std::string>{"evict e", "delete e", "evict d", "delete d"}));
    EXPECT_EQ(cache.total(), 0u);
    EXPECT_EQ(cache.newest(), nullptr);
    EXPECT_EQ(cache.oldest(), nullptr);
    cache.insert(new LoggedItem("f", 1));
    gCacheLog.clear();
  }
  // The loose item only deletes; the cache going clears it.
  EXPECT_EQ(gCacheLog, (std::vector<std::string>{"delete loose", "evict f", "delete f"}));
}

TEST(RenderCache, ItemsNearFourGigabytesDoNotWrapTheTotal) {
  gCacheLog.clear();
  RenderCache cache(kRendererCacheBudget);
  cache.insert(new LoggedItem("x", 0xffffffffu));
  cache.insert(new LoggedItem("y", 0xffffffffu));  // x goes: a 32-bit sum would wrap below the budget
  EXPECT_EQ(cache.total(), 0xffffffffull);
  EXPECT_EQ(gCacheLog, (std::vector<std::string>{"evict x", "delete x"}));
  cache.clear();
  gCacheLog.clear();
}

}  // namespace
}  // namespace tq::gles
