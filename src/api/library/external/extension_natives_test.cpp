// ExtensionContext calls where a movie cannot reach: a list of 2^29
// arguments or more is refused with RangeError 1506 before any of them is
// read or copied. Script cannot get there cheaply (the virtual machine lays
// every argument out before the native runs, gigabytes at that size), so
// the natives are called here directly, with a sparse Array for _call and
// an argument pointer that must never be read for call.
#include <gtest/gtest.h>

#include <cstdint>

#include "api/library/api_player_fixture.h"
#include "api/library/external/Extensions.native.h"
#include "player/core/extensions/extension_descriptor.h"
#include "player/core/extensions/extension_packages.h"
#include "player/core/extensions/extension_symbols.h"
#include "player/core/player/core_player.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"

namespace tq {
namespace {

constexpr uint32_t kExtensionContextClass = 483;

int gCountCalls = 0;
uint32_t gCountLast = 0;

TQExtValue countArguments(TQExtContext, void*, uint32_t argc, TQExtValue*) {
  ++gCountCalls;
  gCountLast = argc;
  return 0;
}
const TQExtNamedFunction kCountFunctions[] = {{"count", nullptr, countArguments}};
void countContextInitializer(void*, const char*, TQExtContext, uint32_t* count, const TQExtNamedFunction** list) {
  *count = 1;
  *list = kCountFunctions;
}
void countInitializer(void** data, TQExtContextInitializer* ci, TQExtContextFinalizer*) {
  *data = nullptr;
  *ci = countContextInitializer;
}
TQ_EXTENSION_INITIALIZER("ApiTestCountInit", countInitializer);

class ExtensionNativesTest : public ApiPlayerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    makeToplevel();
  }
  void TearDown() override {
    stopPlayer();
    endGlobals();
  }
  String* str(const char* s) { return core()->newStringUTF8(s); }
};

TEST_F(ExtensionNativesTest, ArgumentListsOf2To29OrMoreRaise1506BeforeAnyIsRead) {
  ExtensionRecordFields fields;
  fields.extensionId = "com.example.count";
  fields.directory = "/bundle/com.example.count";
  fields.platformName = kExtensionPlatformName;
  fields.nativeLibrary = "lib.a";
  fields.initializerName = "ApiTestCountInit";
  ASSERT_NE(player_->makeExtensionPackages(false).registerExtension(fields), nullptr);
  auto* contexts = static_cast<api::natives::ExtensionContextClass*>(core()->apiClass(top(), kExtensionContextClass));
  auto* context = static_cast<api::natives::ExtensionContextObject*>(
      static_cast<ScriptObject*>(contexts->_createExtensionContext(str("com.example.count"), str("")).p));
  ASSERT_NE(context, nullptr);
  String* name = str("count");
  const struct {
    uint32_t count;
    int32_t error;  // 0: the function runs with that many arguments
  } rows[] = {{2, 0}, {1u << 29, 1506}, {(1u << 29) + 1, 1506}, {UINT32_MAX, 1506}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.count);
    gCountCalls = 0;
    // call (rest values, at most 2^31 - 1 of them): the refused counts
    // come with no argument storage at all.
    if (row.count <= uint32_t(INT32_MAX)) {
      const uint64_t two[2] = {uint64_t(atomFromInt32(1)), uint64_t(atomFromInt32(2))};
      const uint64_t* args = row.error ? nullptr : two;
      EXPECT_EQ(raised([&] { context->call(name, int32_t(row.count), args); }), row.error);
      EXPECT_EQ(gCountCalls, row.error ? 0 : 1);
      if (!row.error) {
      EXPECT_EQ(gCountLast, row.count);
    }
    }
    // _call: an Array of that length holding nothing (sparse).
    ArrayObject* list = newArrayOf(top(), 0);
    list->setLength(row.count);
    gCountCalls = 0;
    EXPECT_EQ(raised([&] { context->_call(name, pc::handleOf<builtin::Array>(list)); }), row.error);
    EXPECT_EQ(gCountCalls, row.error ? 0 : 1);
    if (!row.error) {
      EXPECT_EQ(gCountLast, row.count);
    }
  }
  context->dispose();
}

}  // namespace
}  // namespace tq
