// System, Capabilities and IME through their script classes, as a movie's
// code reads them: every member of the Capabilities tables (seeded, absent,
// of the wrong kind), the System members for memory, clipboard, XML and
// debugging, and the IME composition calls that do nothing here.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "player/script/capability_members.h"
#include "player/script/package_natives.h"
#include "test_support.h"
#include "vm/builtins/xml/xml_access.h"
#include "vm/builtins/xml/xml_classes.h"
#include "vm/builtins/xml/xml_node.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/values/atom.h"

namespace eventsdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

constexpr uint32_t kIME = 389, kSystem = 540, kCapabilities = 541;

class SystemClassesTest : public testing::MovieToplevelTest {
 protected:
  void SetUp() override { startMovie(eventsdoc::gen::kRecord, "tq.eventsdoc.Probes"); }
  Atom cls(uint32_t number) { return core()->apiClass(top(), number)->toAtom(); }
};

// Each getter reads the member of its own name: a boolean only when it is
// the boolean true, a text only when it is a text, a number when it is an
// integer or a double; absent or of another kind, false, null or 0.
TEST_F(SystemClassesTest, EveryCapabilitiesGetterReadsItsMemberOrItsEmptyValue) {
  enum Kind { kBoolean, kText, kNumber, kUint };
  struct Row {
    const char* name;
    Kind kind;
  };
  const std::vector<Row> rows = {
      {"isEmbeddedInParchment", kBoolean}, {"hasEmbeddedVideo", kBoolean}, {"hasAudio", kBoolean},
      {"avHardwareDisable", kBoolean},     {"hasAccessibility", kBoolean}, {"hasAudioEncoder", kBoolean},
      {"hasMP3", kBoolean},                {"hasScreenBroadcast", kBoolean}, {"hasScreenPlayback", kBoolean},
      {"hasStreamingAudio", kBoolean},     {"hasStreamingVideo", kBoolean}, {"hasVideoEncoder", kBoolean},
      {"isDebugger", kBoolean},            {"localFileReadDisable", kBoolean}, {"hasIME", kBoolean},
      {"hasTLS", kBoolean},                {"supports32BitProcesses", kBoolean},
      {"supports64BitProcesses", kBoolean}, {"language", kText}, {"manufacturer", kText}, {"os", kText},
      {"cpuArchitecture", kText},          {"playerType", kText}, {"serverString", kText}, {"version", kText},
      {"screenColor", kText},              {"maxLevelIDC", kText}, {"pixelAspectRatio", kNumber},
      {"screenDPI", kNumber},              {"screenResolutionX", kNumber}, {"screenResolutionY", kNumber},
      {"cpuAddressSize", kNumber},         {"_internal", kUint},
  };
  Atom capabilities = cls(kCapabilities);
  CapabilityMembers& m = core()->capabilities();
  m.query = nullptr;
  auto read = [&](const Row& row) {
    Atom v = kUndefinedAtom;
    asMovieCode([&] { v = get(capabilities, row.name); });
    return v;
  };
  auto expectEmpty = [&](const Row& row, const char* how) {
    SCOPED_TRACE(std::string(row.name) + " " + how);
    Atom v = read(row);
    if (row.kind == kBoolean) EXPECT_EQ(v, kFalseAtom);
    else if (row.kind == kText) EXPECT_TRUE(atomIsNull(v)) << text(v);
    else EXPECT_EQ(atomToNumber(v), 0.0) << text(v);
  };
  // Absent.
  m.clear();
  for (const Row& row : rows) expectEmpty(row, "absent");
  // Seeded with its own kind.
  for (const Row& row : rows) {
    if (row.kind == kBoolean) m.set(row.name, CapabilityValue::of(true));
    else if (row.kind == kText) m.set(row.name, CapabilityValue::of(std::string("t-") + row.name));
    else if (row.kind == kNumber) m.set(row.name, CapabilityValue::integer(326));
    else m.set(row.name, CapabilityValue::of(4294967298.0));  // ToUint32: 2
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Atom v = read(row);
    if (row.kind == kBoolean) EXPECT_EQ(v, kTrueAtom);
    else if (row.kind == kText) EXPECT_EQ(text(v), std::string("t-") + row.name);
    else if (row.kind == kNumber) EXPECT_EQ(atomToNumber(v), 326.0);
    else EXPECT_EQ(atomToNumber(v), 2.0);
  }
  // Another kind: the text "true" for a boolean, a number for a text, a
  // text for a number.
  for (const Row& row : rows)
    m.set(row.name, row.kind == kText ? CapabilityValue::of(2.5) : CapabilityValue::of(std::string("true")));
  for (const Row& row : rows) expectEmpty(row, "wrong kind");
  // The provider's two answers, and the method that always answers false.
  m.hasPrinting = true;
  m.touchscreenType = "stylus";
  asMovieCode([&] {
    EXPECT_EQ(get(capabilities, "hasPrinting"), kTrueAtom);
    EXPECT_EQ(text(get(capabilities, "touchscreenType")), "stylus");
    EXPECT_EQ(call(capabilities, "hasMultiChannelAudio", {str("DolbyDigital")}), kFalseAtom);
  });
  m.hasPrinting = false;
  asMovieCode([&] { EXPECT_EQ(get(capabilities, "hasPrinting"), kFalseAtom); });
}

// The System members beside the memory figures: one IME object made on
// first use; setClipboard refuses null by name; the collection request
// takes any imminence (NaN, below and above its range); disposeXML tears
// a document down and ignores null; poisonStrings sets the process flag;
// containsDebugInfo tells that the movie's precompiled code carries its
// body lines. The IME's composition calls do nothing.
TEST_F(SystemClassesTest, SystemMembersAndTheImeCompositionCalls) {
  Atom system = cls(kSystem);
  asMovieCode([&] {
    Atom ime = get(system, "ime");
    ASSERT_TRUE(atomIsObject(ime));
    EXPECT_EQ(top()->instanceOf(ime, cls(kIME)), kTrueAtom);
    EXPECT_EQ(get(system, "ime"), ime);
    EXPECT_EQ(raised([&] { call(system, "setClipboard", {kNullObjectAtom}); }), 2007);
    for (double imminence : {std::nan(""), 0.1, 0.75, 2.0})
      EXPECT_EQ(raised([&] { call(system, "pauseForGCIfCollectionImminent", {atomFromDouble(core()->collector(), imminence)}); }), 0);
    EXPECT_EQ(raised([&] { call(system, "pauseForGCIfCollectionImminent"); }), 0);
    Atom xml = XMLObject::wrap(top(), parseXMLDocument(top(), core()->newStringUTF8("<a><b/><c>text</c></a>")));
    const XMLTreeNode* root = XMLObject::asXML(xml)->node();
    EXPECT_EQ(root->numChildren(), 2u);
    call(system, "disposeXML", {xml});
    EXPECT_EQ(root->numChildren(), 0u);
    EXPECT_EQ(raised([&] { call(system, "disposeXML", {kNullObjectAtom}); }), 0);
    set(system, "poisonStrings", kTrueAtom);
    EXPECT_TRUE(systemPoisonStrings());
    set(system, "poisonStrings", kFalseAtom);
    EXPECT_FALSE(systemPoisonStrings());
    EXPECT_EQ(get(system, "containsDebugInfo"), eventsdoc::gen::kRecord.debugInfo ? kTrueAtom : kFalseAtom);
    Atom imeClass = cls(kIME);
    EXPECT_EQ(call(imeClass, "setCompositionString", {str("kana")}), kUndefinedAtom);
    EXPECT_EQ(call(imeClass, "doConversion"), kUndefinedAtom);
    EXPECT_EQ(call(imeClass, "compositionSelectionChanged", {atomFromInt32(1), atomFromInt32(3)}), kUndefinedAtom);
    EXPECT_EQ(call(imeClass, "compositionAbandoned"), kUndefinedAtom);
    EXPECT_EQ(get(imeClass, "isSupported"), kFalseAtom);
  });
}

}  // namespace
}  // namespace tq
