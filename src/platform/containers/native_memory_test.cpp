#include "platform/containers/native_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// An impossible size must come back as a failure, not as a sanitizer report.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}

namespace tq {
namespace {

constexpr std::size_t kImpossibleBytes = std::size_t{1} << 62;

// The collector's hooks stood in by recorders that unwind with a throw, as
// the heap's out-of-memory abort does.
struct HookUnwind {
  int which;
};
std::vector<std::pair<std::size_t, int>> gFailures;
void recordFailure(std::size_t bytes, int attempt) {
  gFailures.emplace_back(bytes, attempt);
  if (attempt == 1) throw HookUnwind{0};
}
void throwOutOfMemory() { throw HookUnwind{1}; }
void throwTooLarge() { throw HookUnwind{2}; }
constexpr NativeMemoryHooks kRecordingHooks{recordFailure, throwOutOfMemory, throwTooLarge};

int unwoundBy(void (*fn)()) {
  try {
    fn();
  } catch (const HookUnwind& u) {
    return u.which;
  }
  return -1;
}

TEST(NativeMemory, InstalledHooksTakeTheRetryAndTheAborts) {
  installNativeMemoryHooks(&kRecordingHooks);
  gFailures.clear();
  EXPECT_EQ(unwoundBy([] { nativeAlloc(kImpossibleBytes); }), 0);
  const std::vector<std::pair<std::size_t, int>> twoRounds{{kImpossibleBytes, 0}, {kImpossibleBytes, 1}};
  EXPECT_EQ(gFailures, twoRounds) << "one round for the listeners, then the abort";
  gFailures.clear();
  EXPECT_EQ(nativeTryAlloc(kImpossibleBytes), nullptr);
  EXPECT_TRUE(gFailures.empty()) << "a try never takes the out-of-memory road";
  EXPECT_EQ(unwoundBy([] { nativeOutOfMemory(); }), 1);
  EXPECT_EQ(unwoundBy([] { nativeAbortTooLarge(); }), 2);

  // A block taken under one table is freed under the other.
  auto* zeroed = static_cast<uint8_t*>(nativeAlloc(0, true));
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(zeroed[0], 0);
  installNativeMemoryHooks(nullptr);
  nativeFree(zeroed);
  nativeFree(nullptr);
}

// Without the collector (this program links none) the defaults are the
// heap's behaviour while no heap exists.
TEST(NativeMemoryDeathTest, DefaultsLogAndEndTheProcess) {
  installNativeMemoryHooks(nullptr);
  EXPECT_DEATH(nativeAlloc(kImpossibleBytes), "error: out of memory");
  EXPECT_DEATH(nativeOutOfMemory(), "error: out of memory");
  EXPECT_DEATH(nativeAbortTooLarge(), "Implementation limit exceeded: attempting to allocate too-large object");
}

}  // namespace
}  // namespace tq
