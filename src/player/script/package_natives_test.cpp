// The package natives' logic: the clock on the player's clock, trace lines,
// the escape tables, definition lookup over the builtin domain (with the
// bounded vector nesting), random bytes and the System and Security checks.
#include "player/script/package_natives.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "player/script/native_checks.h"
#include "player/script/test_support.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/method_env.h"

namespace tq {
namespace {

class PackageNativesTest : public testing::NativeTest {
 protected:
  DomainEnv* builtinDomain() { return top()->builtinEnv()->domainEnv(); }
  std::string lookupText(const char* name) {
    return utf8Text(core()->atomToString(getDefinitionInDomain(top(), builtinDomain(), str(name))));
  }
  ScriptObject* argsArray(std::initializer_list<Atom> values) {
    Atom argv[1] = {kNullObjectAtom};
    auto* a = static_cast<ScriptObject*>(
        atomPointer(top()->builtinClass(builtin_classes::kArray)->construct(0, argv)));
    uint32_t i = 0;
    for (Atom v : values) a->setUintProperty(i++, v);
    return a;
  }
};

// The clock is the player's: a headless player on a virtual clock repeats,
// and a wall-clock step changes nothing.
TEST_F(PackageNativesTest, GetTimerCountsThePlayerClockSinceTheCoreWasMade) {
  int32_t start = getTimerNative(top());
  clock_->advanceMilliseconds(1234);
  EXPECT_EQ(getTimerNative(top()) - start, 1234);
  EXPECT_EQ(getTimerNative(top()), playerUptimeMilliseconds(core()));
  // The virtual clock does not move by itself.
  EXPECT_EQ(getTimerNative(top()), getTimerNative(top()));
}

TEST_F(PackageNativesTest, TraceJoinsTheValuesBySpacesOnOneLine) {
  traceNative(top(), argsArray({str("a")->toAtom(), atomFromInt32(1), kNullObjectAtom}));
  traceNative(top(), argsArray({}));
  ASSERT_EQ(trace_.size(), 2u);
  EXPECT_EQ(trace_[0], "a 1 null");
  EXPECT_EQ(trace_[1], "");
}

TEST_F(PackageNativesTest, EscapesKeepLettersAndDigitsAndDecodeRuns) {
  struct Case {
    std::string in, escaped;
  };
  const Case escapes[] = {
      {"a b/c", "a%20b%2Fc"}, {"AZaz09", "AZaz09"}, {"\xC3\xA9", "%C3%A9"}, {"", ""}, {"-_.!~*", "%2D%5F%2E%21%7E%2A"},
  };
  for (const Case& c : escapes) {
    EXPECT_EQ(escapeMultiByteBytes(c.in), c.escaped) << c.in;
    EXPECT_EQ(unescapeMultiByteBytes(c.escaped), c.in) << c.escaped;
  }
  struct Decode {
    const char* in;
    const char* out;
  };
  const Decode decodes[] = {
      {"%41%42c", "ABc"}, {"x%4", "x"},       {"x%", "x"},     {"%G1d", "1d"},  {"%4Gd", "d"},
      {"%%41", "41"},    {"%61%6", "a"},     {"plain", "plain"}, {"%e9", "\xE9"}, {"%41%4G%42", "AB"},
  };
  for (const Decode& d : decodes) EXPECT_EQ(unescapeMultiByteBytes(d.in), d.out) << d.in;
  // The natives: 8-bit and 16-bit Strings escape their UTF-8 bytes alike.
  for (String* s : {core()->newStringLatin1("caf\xE9 /x~"), core()->newStringUTF16(u"\u20AC\u00E9 a", 4),
                    core()->newStringUTF16(u"\U0001F600", 2)})
    EXPECT_EQ(utf8Text(escapeMultiByteNative(top(), s)), escapeMultiByteBytes(utf8Text(s))) << utf8Text(s);
  EXPECT_EQ(utf8Text(escapeMultiByteNative(top(), core()->newStringLatin1("\xE9"))), "%C3%A9");
  // The natives: null is the text "null"; the result is read as UTF-8.
  EXPECT_EQ(utf8Text(escapeMultiByteNative(top(), nullptr)), "null");
  EXPECT_EQ(utf8Text(unescapeMultiByteNative(top(), str("%C3%A9t%C3%A9"))), "\xC3\xA9t\xC3\xA9");
}

TEST_F(PackageNativesTest, HostileEscapesStayLinear) {
  // 16 MB of every truncated form: one pass each way.
  std::string big;
  big.reserve(16u << 20);
  while (big.size() < (16u << 20)) big += "%4%%G%41x%";
  std::string out = unescapeMultiByteBytes(big);
  EXPECT_LT(out.size(), big.size());
  std::string escaped = escapeMultiByteBytes(big);
  EXPECT_EQ(unescapeMultiByteBytes(escaped), big);
}

TEST_F(PackageNativesTest, DefinitionsAreFoundByDotOrDoubleColonAndVectorNames) {
  EXPECT_EQ(lookupText("glint.utils.ByteArray"), "[class ByteArray]");
  Atom dotted = getDefinitionInDomain(top(), builtinDomain(), str("glint.utils.ByteArray"));
  EXPECT_EQ(getDefinitionInDomain(top(), builtinDomain(), str("glint.utils::ByteArray")), dotted);
  EXPECT_EQ(lookupText("Vector.<String>"), "[class Vector.<String>]");
  // A vector of vectors: the element type is itself applied.
  EXPECT_EQ(lookupText("Vector.<Vector.<int>>").rfind("[class Vector.<", 0), 0u);
  EXPECT_NE(lookupText("Vector.<Vector.<int>>"), lookupText("Vector.<int>"));
  EXPECT_TRUE(hasDefinitionInDomain(top(), builtinDomain(), str("Object")));
  EXPECT_FALSE(hasDefinitionInDomain(top(), builtinDomain(), str("no.Such")));
  EXPECT_FALSE(hasDefinitionInDomain(top(), builtinDomain(), nullptr));
  struct Case {
    const char* name;  // null: a null name
    const char* error;
    int32_t id;
  };
  const Case cases[] = {
      {"no.such.Thing", "ReferenceError", 1065},
      {"Vector.<no.Such>", "ReferenceError", 1065},
      {nullptr, "ArgumentError", 1507},
  };
  for (const Case& c : cases) {
    testing::RaisedError r =
        raised([&] { getDefinitionInDomain(top(), builtinDomain(), c.name ? str(c.name) : nullptr); });
    EXPECT_EQ(r.name, c.error) << (c.name ? c.name : "null");
    EXPECT_EQ(r.id, c.id) << r.message;
  }
  EXPECT_EQ(raised([&] { getDefinitionInDomain(top(), builtinDomain(), nullptr); }).message,
            "Error #1507: Argument name cannot be null.");
  // getDefinitionByName with no script code running: null.
  EXPECT_EQ(getDefinitionByNameNative(top(), str("Object")), kNullObjectAtom);
}

// A name nesting "Vector.<" far deeper than any type ends in 2131 at a
// fixed depth, instead of one C++ frame (and one copy of the name) per level.
TEST_F(PackageNativesTest, DeepVectorNamesEndAtTheNestingBound) {
  for (int32_t depth : {kMaxVectorNesting + 1, 100000}) {
    std::string name;
    for (int32_t i = 0; i < depth; ++i) name += "Vector.<";
    name += "int";
    name.append(size_t(depth), '>');
    testing::RaisedError r = raised([&] { getDefinitionInDomain(top(), builtinDomain(), str(name.c_str())); });
    EXPECT_EQ(r.name, "ReferenceError") << depth;
    EXPECT_EQ(r.id, 2131) << depth;
    EXPECT_FALSE(hasDefinitionInDomain(top(), builtinDomain(), str(name.c_str())));
  }
  // 1 MB names of separators only are plain unknown names.
  for (const char* unit : {"::", ".", "a."}) {
    std::string name;
    while (name.size() < (1u << 20)) name += unit;
    EXPECT_EQ(raised([&] { getDefinitionInDomain(top(), builtinDomain(), str(name.c_str())); }).id, 1065) << unit;
  }
}

TEST_F(PackageNativesTest, RandomBytesAreBoundedAndFilled) {
  EXPECT_EQ(generateRandomBytesNative(top(), 0), kNullObjectAtom);
  Atom bytes = generateRandomBytesNative(top(), 1024);
  ByteArrayObject* b = ByteArrayObject::asByteArray(bytes);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->bytes().length(), 1024u);
  int zeros = 0;
  for (uint32_t i = 0; i < 1024; ++i) zeros += b->bytes().readableData()[i] == 0;
  EXPECT_LT(zeros, 64);  // filled, not left zero
  for (uint32_t length : {1025u, 0xFFFFFFFFu}) {
    testing::RaisedError r = raised([&] { generateRandomBytesNative(top(), length); });
    EXPECT_EQ(r.name, "Error");
    EXPECT_EQ(r.id, 2004);
  }
}

TEST_F(PackageNativesTest, NavigationChecksItsRequestNetworkingAndScheme) {
  EXPECT_EQ(raised([&] { navigateToURLNative(top(), kNullObjectAtom, nullptr); }).id, 2000);
  Running running(this, contextFor("http://www.example.org/m.qpv"));
  testing::RaisedError r = raised([&] { navigateToURLNative(top(), kNullObjectAtom, nullptr); });
  EXPECT_EQ(r.id, 2007);
  EXPECT_EQ(r.message, "Error #2007: Parameter request must be non-null.");
  Atom argv[1] = {kNullObjectAtom};
  Atom request = top()->objectClass()->construct(0, argv);
  top()->setPublicProperty(request, "url", str("  ASFunction:f")->toAtom());
  r = raised([&] { navigateToURLNative(top(), request, nullptr); });
  EXPECT_EQ(r.name, "SecurityError");
  EXPECT_EQ(r.id, 2157);
  top()->setPublicProperty(request, "url", str("http://www.example.org/next")->toAtom());
  EXPECT_FALSE(raised([&] { navigateToURLNative(top(), request, nullptr); }).raised);
  core()->setNetworkingMode(2);
  r = raised([&] { navigateToURLNative(top(), request, nullptr); });
  EXPECT_EQ(r.id, 2146);
  EXPECT_NE(r.message.find("allowNetworking has the value none"), std::string::npos) << r.message;
}

TEST_F(PackageNativesTest, SecurityAnswersForTheCallersSandbox) {
  EXPECT_EQ(raised([&] { securitySandboxType(top()); }).id, 2000);
  {
    Running running(this, contextFor("http://www.example.org/m.qpv"));
    EXPECT_EQ(utf8Text(securitySandboxType(top())), "remote");
    testing::RaisedError r = raised([&] { securityAllowDomain(top(), argsArray({}), false); });
    EXPECT_EQ(r.id, 2001);
    EXPECT_EQ(r.message, "Error #2001: Too few arguments were specified; got 0, 1 expected.");
    // A text with a NUL is refused by allowDomain only.
    String* withNul = core()->newStringUTF16(u"a\0b", 3);
    EXPECT_EQ(raised([&] { securityAllowDomain(top(), argsArray({withNul->toAtom()}), false); }).id, 2052);
    EXPECT_FALSE(raised([&] { securityAllowDomain(top(), argsArray({withNul->toAtom()}), true); }).raised);
    // 10^5 arguments: one pass.
    ScriptObject* many = argsArray({});
    for (uint32_t i = 0; i < 100000; ++i) many->setUintProperty(i, str("www.example.org")->toAtom());
    EXPECT_FALSE(raised([&] { securityAllowDomain(top(), many, false); }).raised);
  }
  Running running(this, contextFor("app:/m.qpv"));
  EXPECT_EQ(utf8Text(securitySandboxType(top())), "application");
  // Application content is refused before the arguments are counted.
  EXPECT_EQ(raised([&] { securityAllowDomain(top(), argsArray({}), false); }).id, 3207);
}

// exit never ends the process from inside the native: without the switch
// it raises 2018; with it the runtime is asked for its orderly shutdown.
TEST_F(PackageNativesTest, ExitRaisesOrAsksTheRuntime) {
  ::unsetenv("GLINT_ENABLE_EXIT");
  EXPECT_EQ(raised([&] { systemExit(top(), 4); }).id, 2018);
  // Set (even empty): nothing is raised and the process goes on; this
  // player has no runtime to ask (tq-play's test sees the shutdown).
  ::setenv("GLINT_ENABLE_EXIT", "", 1);
  EXPECT_FALSE(raised([&] { systemExit(top(), 4); }).raised);
  ::unsetenv("GLINT_ENABLE_EXIT");
}

TEST_F(PackageNativesTest, MemoryFiguresAreTheCollectorHeapsPages) {
  double total = systemTotalMemoryNumber(top());
  EXPECT_GT(total, 0.0);
  EXPECT_EQ(std::fmod(total, 4096.0), 0.0);
  EXPECT_GE(systemFreeMemory(top()), 0.0);
  EXPECT_EQ(double(systemTotalMemory(top())), total);  // well below 4 GiB here
}

TEST_F(PackageNativesTest, ToolHooksKeepTheOutlineAndRefuseAuthoringCommands) {
  showRedrawRegionsNative(top(), true, 0x0000FF00u);
  EXPECT_TRUE(core()->redrawRegionsShown());
  EXPECT_EQ(core()->redrawRegionColor(), 0xFF00FF00u);  // alpha forced
  testing::RaisedError r = raised([&] { authoringCommandNative(top()); });
  EXPECT_EQ(r.name, "Error");  // IllegalOperationError's name, as the builtin class gives it
  EXPECT_EQ(r.id, 2013);
  EXPECT_FALSE(watsonNative(top(), 1));
  EXPECT_FALSE(watsonNative(top(), kWatsonCode));  // no script code runs
  Running running(this, contextFor("app:/m.qpv"));
  EXPECT_TRUE(watsonNative(top(), kWatsonCode));
  EXPECT_FALSE(watsonNative(top(), 0));
}

TEST_F(PackageNativesTest, CapabilitiesReadTheSeededMembers) {
  EXPECT_EQ(raised([&] { capabilityBoolean(top(), "hasAudio"); }).id, 2000);
  Running running(this, contextFor("app:/m.qpv"));
  CapabilityMembers& m = core()->capabilities();
  m.set("hasAudio", CapabilityValue::of(true));
  m.set("hasTLS", CapabilityValue::of(std::string("true")));  // a text is no boolean
  m.set("screenDPI", CapabilityValue::integer(326));
  m.set("os", CapabilityValue::of(std::string("iPhone OS 17.0")));
  m.set("languages",
        CapabilityValue::list({CapabilityValue::of(std::string("fr")), CapabilityValue::of(2.0),
                               CapabilityValue::of(std::string("en"))}));
  EXPECT_TRUE(capabilityBoolean(top(), "hasAudio"));
  EXPECT_FALSE(capabilityBoolean(top(), "hasTLS"));
  EXPECT_FALSE(capabilityBoolean(top(), "isDebugger"));
  EXPECT_EQ(capabilityNumber(top(), "screenDPI"), 326.0);
  EXPECT_EQ(capabilityNumber(top(), "os"), 0.0);
  EXPECT_EQ(utf8Text(capabilityText(top(), "os")), "iPhone OS 17.0");
  EXPECT_EQ(capabilityText(top(), "screenDPI"), nullptr);
  ScriptObject* languages = capabilityLanguages(top());
  ASSERT_NE(languages, nullptr);
  ASSERT_EQ(languages->getLengthProperty(), 2u);
  EXPECT_EQ(utf8Text(core()->atomToString(languages->getUintProperty(1))), "en");
  EXPECT_EQ(defaultUserAgent(top()),
            "Mozilla/5.0 (iOS; U; fr) AppleWebKit/533.19.4 (KHTML, like Gecko) KelvoZOA/51.1");
  m.set("languages", CapabilityValue::list({}));
  EXPECT_EQ(defaultUserAgent(top()), "Mozilla/5.0 (iOS; U; ) AppleWebKit/533.19.4 (KHTML, like Gecko) KelvoZOA/51.1");
  m.set("languages", CapabilityValue::of(std::string("fr")));
  EXPECT_EQ(capabilityLanguages(top()), nullptr);
  EXPECT_EQ(utf8Text(capabilityTouchscreenType(top())), "finger");
}

}  // namespace
}  // namespace tq
