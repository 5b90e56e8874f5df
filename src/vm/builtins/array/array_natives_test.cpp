// The length store from a raw value, with fix 661330 on and off.
#include "vm/builtins/array/array_natives.h"
#include "vm/builtins/array/test_support.h"

namespace tq {
namespace {

using testing::ArrayTest;
using testing::CompatLevelScope;

TEST_F(ArrayTest, SetLengthFromValue) {
  struct Case {
    Atom value;
    // What uint conversion makes of the value: -1 gives 4294967295 and 4294967296.0 gives 0. The
    // first two rows hold 9 instead, so a wrongly used fallback would show.
    uint32_t fallback;
    const char* withFix;     // length, or the error
    const char* withoutFix;
  } const cases[] = {
      {i(3), 9, "3", "3"},
      {num(4294967295.0), 9, "4294967295", "4294967295"},
      {num(2.5), 2, "2108", "2"},
      {i(-1), 4294967295u, "2108", "4294967295"},
      {str("3"), 3, "2108", "3"},
      {num(4294967296.0), 0, "2108", "0"},
  };
  for (const Case& k : cases) {
    for (bool fix : {true, false}) {
      CompatLevelScope level(c(), core(), fix ? 8 : 4);
      // Starts at length 1, which no row expects, so a store that did nothing cannot pass.
      ArrayObject* a = sized(1);
      std::string got;
      auto [id, cls] = raised([&] { arraySetLengthFromValue(a, k.value, k.fallback); });
      // An id of zero means nothing was raised, and the length is compared instead.
      got = id ? std::to_string(id) : std::to_string(a->getLength());
      EXPECT_EQ(got, fix ? k.withFix : k.withoutFix) << text(k.value) << (fix ? " fix" : "");
      if (id) {
        EXPECT_EQ(a->getLength(), 1u) << "the length stays";
      }
    }
  }
}

}  // namespace
}  // namespace tq
