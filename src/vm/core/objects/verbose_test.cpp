/*
 * Checks how verbose words become flag bits or heap switches, and how verbose-only rules narrow a
 * flag to chosen methods. The rule tests run on fake methods: pointers that encode an id, which
 * printer hooks turn back into an id and a name, so no real method is ever dereferenced. Console
 * text is captured in a buffer, which shows both what was written and that rules are parsed late
 * and once. Further tests call the rule parser directly and fill the compiled pattern cache until
 * it turns off.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "vm/core/objects/core_test_support.h"
#include "vm/core/objects/method_rules.h"
#include "vm/core/regexp/compiled_pattern.h"

namespace tq {
namespace {

using testing::CoreTest;

// Fake methods: the pointer value / 16 is the id + 1; names come from a table.
MethodInfo* method(uintptr_t id) {
  // Without the + 1, id 0 would be a null pointer, which isVerboseFor takes as no method at all.
  // Id 3 becomes 64, and idOf gets 64 / 16 - 1 = 3 back.
  return reinterpret_cast<MethodInfo*>((id + 1) << 4);
}
int32_t idOf(const MethodInfo* m) {
  return int32_t(reinterpret_cast<uintptr_t>(m) >> 4) - 1;
}
// Indexed by id, so its length has to agree with the five ids that selected() tries.
const char* const kNames[] = {"init", "Shape/area", "Shape/get size", "Circle/area", "main"};

class VerboseTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    core()->setConsoleStream(&console_);
    printerHooks().methodId = idOf;
    printerHooks().writeMethod = [](TextPrinter& out, const MethodInfo* m) {
      out.writeCString(kNames[idOf(m)]);
    };
  }
  void TearDown() override {
    // The hooks outlive the fixture, so they are put back to their defaults, and the core lets go
    // of the buffer before the base class tears down.
    printerHooks() = PrinterHooks();
    core()->setConsoleStream(nullptr);
    CoreTest::TearDown();
  }
  std::string console() const {
    // The null test covers a buffer without data, since std::string may not be built from a null
    // pointer.
    return console_.data() ? std::string(console_.data(), size_t(console_.length())) : "";
  }
  // The ids of the methods the rules select for the verify trace.
  std::string selected(const char* rules) {
    core()->config().verbose = kVerboseVerify;
    core()->config().verboseOnlyRules = rules;
    std::string ids;
    for (uintptr_t id = 0; id < 5; ++id)
      if (core()->isVerboseFor(kVerboseVerify, method(id))) ids += char('0' + id);
    return ids;
  }

  StringOutputBuffer console_;
};

TEST(VerboseFlags, Words) {
  struct Case {
    const char* text;
    uint32_t flags;
    const char* unknown;  // null: none reported
  };
  const Case cases[] = {
      {"verify,interp", 0x30000000u, nullptr},
      {"parse,bogus", 0x40000000u, "bogus"},
      {"parsed", 0x40000000u, nullptr},  // a word that begins with a table word
      {"par", 0, "par"},
      {"x,traits,y", 0x04000000u, "y"},  // the last unknown word wins
      {"builtins,execpolicy", 0x82000000u, nullptr},
      {"verify\ninterp", 0x20000000u, nullptr},  // ended by a control character
      {"", 0, nullptr},
      {",,verify,", 0x20000000u, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    // The marker shows whether the parser wrote to `unknown`: it must survive when all words
    // match.
    std::string_view unknown = "(none)";
    EXPECT_EQ(ScriptCore::parseVerboseFlags(k.text, &unknown), k.flags);
    EXPECT_EQ(unknown, k.unknown ? k.unknown : "(none)");
  }
}

TEST_F(VerboseTest, HeapWordsSetTheHeapsSwitches) {
  // The heap is shared by the whole process, so its configuration is copied here and restored at
  // the end.
  HeapConfig saved = processHeap()->config();
  EXPECT_EQ(ScriptCore::parseVerboseFlags("memstats,sweep,occupancy"), 0u);
  EXPECT_TRUE(processHeap()->config().gcstats);
  EXPECT_TRUE(processHeap()->config().eagerSweeping);
  EXPECT_TRUE(processHeap()->config().verbose);
  processHeap()->config() = saved;
}

TEST_F(VerboseTest, WithoutRulesTheFlagDecides) {
  core()->config().verbose = kVerboseVerify;
  EXPECT_TRUE(core()->isVerboseFor(kVerboseVerify, method(3)));
  EXPECT_TRUE(core()->isVerboseFor(kVerboseVerify, nullptr));
  EXPECT_FALSE(core()->isVerboseFor(kVerboseInterp, method(3)));
  core()->config().verboseOnlyRules = "1";
  EXPECT_TRUE(core()->isVerboseFor(kVerboseVerify, nullptr));  // no method: the flag alone
  // Rule "1" would select this method, but a flag that is off answers before any rule is looked
  // at.
  EXPECT_FALSE(core()->isVerboseFor(kVerboseInterp, method(1)));
  EXPECT_EQ(console(), "");  // rules are parsed only when a method is asked about
}

TEST_F(VerboseTest, RulesSelectMethods) {
  struct Case {
    const char* rules;
    const char* ids;
  };
  const Case cases[] = {
      {"2", "2"},
      {"1-3", "123"},
      {"-1", "01"},
      {"main", "4"},
      {"%area$%", "13"},
      {"%^Shape/%", "12"},
      {"\"0,Circle/area", "03"},
      {"%a{1,2}r%", "13"},  // a pattern may hold the separator
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rules);
    // Rules are parsed once, so each row needs a restarted fixture to have its own rules read. The
    // last SetUp is paired with the TearDown the test framework runs.
    TearDown();
    SetUp();
    EXPECT_EQ(selected(k.rules), k.ids);
  }
}

TEST_F(VerboseTest, FailedRulesWarnOncePerRuleAndSelectNothing) {
  // The first pattern has an unclosed group and the second lacks its closing "%". With both
  // failed, no method is selected, rather than all of them.
  EXPECT_EQ(selected("%a(b%,%open"), "");
  const std::string warned = console();
  // A warning prints from the failed rule to the end of the whole rules text, so the first one
  // includes the second rule as well.
  EXPECT_EQ(warned,
            "warning: not able to parse verbose only rule :%a(b%,%open\n"
            "warning: not able to parse verbose only rule :%open\n");
  EXPECT_EQ(selected("%a(b%,%open"), "");
  EXPECT_EQ(console(), warned);  // parsed once: no second warning
}

TEST_F(VerboseTest, ParsedRulesAreEchoed) {
  // The range gives 1 and 2 and the name gives 4; the failed rule between them does not stop the
  // parse.
  EXPECT_EQ(selected("1-2,%x(%,main"), "124");
  EXPECT_EQ(console(),
            "verbose only for 1-2\n"
            "warning: not able to parse verbose only rule :%x(%,main\n"
            "verbose only for main\n");
}

TEST_F(VerboseTest, SetCacheSizeTracesUnderTraits) {
  core()->setCacheSize(8, 2, 4);
  EXPECT_EQ(console(), "");
  core()->config().verbose = kVerboseTraits;
  core()->setCacheSize(16, 3, 5);
  EXPECT_EQ(console(), "setCacheSize: bindings 16 metadata 3\n");
}

TEST(MethodRules, CursorStopsOnTheSeparator) {
  const char* text = "12-x;rest";
  const char* cursor = text;
  std::unique_ptr<MethodRule> rule = parseMethodRule(cursor, ';');
  ASSERT_TRUE(rule);
  // The cursor rests on the ';' after the four characters of "12-x", leaving the separator for the
  // caller to skip.
  EXPECT_EQ(cursor, text + 4);
  EXPECT_TRUE(rule->matches(7, "12-x"));  // not an id range: a name
  EXPECT_FALSE(rule->matches(12, "other"));
  cursor = "%ab%c;";
  EXPECT_FALSE(parseMethodRule(cursor, ';'));  // text after the closing "%"
  // Even a failed parse moves the cursor to the separator, which lets a caller go on with the next
  // rule.
  EXPECT_EQ(*cursor, ';');
  cursor = "99999999999";
  rule = parseMethodRule(cursor, ',');  // past int32: a name, not an id
  ASSERT_TRUE(rule);
  // Had the number been clamped to the int32 maximum, this id would match.
  EXPECT_FALSE(rule->matches(2147483647, "x"));
}

TEST_F(CoreTest, PatternCacheIsOnAndEmptyAfterACollection) {
  RegExpCache& cache = core()->regExpCache();
  String* flags = core()->newStringUTF8("gi");
  String* kept = core()->newStringUTF8("kept");
  // The patterns are all distinct, so no lookup finds an earlier one, and this many leave the
  // cache switched off, as the assertion below confirms.
  for (int i = 0; i < 1100; ++i) {
    bool found = false;
    String* pattern = i == 0 ? kept : core()->newStringUTF8(std::to_string(i).c_str());
    RegExpCache::Entry& e = cache.lookup(pattern, flags, found);
    if (!found)
      cache.fill(e, pattern, flags, CompiledPattern::create(c(), PatternCode::compile("a", 0)));
  }
  ASSERT_TRUE(cache.isOff());
  cache.reset();
  bool found = true;
  RegExpCache::Entry& e = cache.lookup(kept, flags, found);
  cache.fill(e, kept, flags, CompiledPattern::create(c(), PatternCode::compile("a", 0)));
  // The single count is that of the entry just filled, so the one taken for `kept` in the loop's
  // first pass is gone.
  EXPECT_EQ(kept->refCount(), 1u);

  c()->collect(true, false);
  EXPECT_FALSE(cache.isOff());
  EXPECT_EQ(cache.lookups(), 0u);
  for (int32_t i = 0; i < RegExpCache::kEntries; ++i) EXPECT_EQ(cache.entry(i).compiled, nullptr);
  EXPECT_EQ(kept->refCount(), 0u);  // released
  EXPECT_EQ(flags->refCount(), 0u);
}

}  // namespace
}  // namespace tq
