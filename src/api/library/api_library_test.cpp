// The API library read into a player's script core through its registration:
// the 587-entry class table with declared numbers at their names, player
// toplevels whose slots fill on first use, placeholders refused, and the
// core's own errors raised as their real classes.
#include "api/library/api_player_fixture.h"
#include "api/library/api_library.h"
#include "api/library/events/Events.native.h"
#include "api/library/display/loader_natives.h"
#include "api/library/display3d/Display3D.native.h"
#include "api/library/net/NetConnection.native.h"
#include "api/library/permissions/permission_manager_natives.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "gc/collector/test_support.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/host_services.h"
#include "net/amf/script3_amf0.h"
#include "netbase/security/sandbox.h"
#include "player/display/events/event_dispatcher.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/date/date_object.h"
#include "vm/builtins/xml/xml_classes.h"
#include "player/core/player/platform_player.h"
#include "platform/time/clock.h"
#include "player/script/player_script_core.h"
#include "standin/uikit/authorization.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/traits/traits.h"
#include "vm/builtins/vector/vector_object.h"
#include "surface/window/player_window_host.h"

namespace tq {
namespace {

class ApiLibraryTest : public ApiPlayerFixture {
 protected:
  // The AMF0 typed-object checks, run inside one catch-all frame.
  void amf0TypedBody();
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    makeToplevel();
  }
  void TearDown() override {
    stopPlayer();
    endGlobals();
  }
  ConstantPool* pool() { return static_cast<ConstantPool*>(core()->apiPool()); }
  std::string className(uint32_t n) {
    Traits* t = pool()->instanceTraits[n];
    return utf8Text(t->name());
  }

};

TEST_F(ApiLibraryTest, TheRecordGivesEveryNumberItsClass) {
  ASSERT_NE(pool(), nullptr);
  EXPECT_EQ(pool()->classCount(), api_library::kClassCount);
  EXPECT_EQ(api_library::record().classCount, api_library::kClassCount);
  // Loading again answers the core's pool of the record.
  EXPECT_EQ(api_library::loadApiLibrary(core(), nullptr), pool());
  const struct {
    uint32_t number;
    const char* name;
  } quoted[] = {{0, "StackOverflowError"}, {1, "ScriptTimeoutError"}, {313, "BitmapData"},
                {314, "EventDispatcher"},  {415, "DisplayObject"},     {431, "FrameLabel"},
                {500, "Bitmap"},           {501, "MorphShape"},        {502, "Shape"},
                {503, "StaticText"},       {504, "Video"},             {520, "UncaughtErrorEvent"},
                {528, "SimpleButton"},     {529, "TextField"},         {533, "Sprite"},
                {536, "Stage"},            {539, "MovieClip"},
                {328, "HTTPStatusEvent"},  {339, "StatusEvent"},       {488, "FullScreenEvent"},
                {499, "Script2Movie"},     {521, "SecurityErrorEvent"},  {26, "IEventDispatcher"},

                {34, "ColorTransform"},    {75, "Matrix"},             {84, "Point"},
                {92, "Rectangle"},           {79, "Mouse"},              {11, "Clipboard"}};
  for (const auto& q : quoted) {
    EXPECT_EQ(className(q.number), q.name) << q.number;
    EXPECT_TRUE(api_library::isDeclaredClass(pool(), q.number)) << q.number;
  }
  // The system classes' pinned numbers.
  for (const auto& q : {std::pair<uint32_t, const char*>{30, "ApplicationDomain"}, {73, "SecurityDomain"},
                        {98, "Security"}, {385, "JPEGLoaderContext"}})
    EXPECT_EQ(className(q.first), q.second) << q.first;
  for (uint32_t n : {2u, 312u, 527u, 221u})
    EXPECT_FALSE(api_library::isDeclaredClass(pool(), n)) << n;
  // Sprite derives from DisplayObject; MovieClip from Sprite.
  Traits* sprite = pool()->instanceTraits[533];
  EXPECT_TRUE(sprite->subtypeOf(pool()->instanceTraits[415]));
  EXPECT_TRUE(pool()->instanceTraits[539]->subtypeOf(sprite));
}

// The stage's 3D layer is its window host's layer 0: making the stage's
// layers installs it (the host counting the layer, so a collection with
// nothing else holding it keeps it), a context disposed by script takes it
// off, a context asked for again puts it back, and a lost context (to be
// made again) leaves it where it is.
TEST_F(ApiLibraryTest, TheStagesLayer3DIsTheWindowHostsLayer) {
  PlayerWindowHost* host = player_->windowHost();
  ASSERT_NE(host, nullptr);
  ASSERT_EQ(host->getLayer(0), nullptr);
  auto* layers = static_cast<api::natives::StageLayer3DClass*>(core()->apiClass(top(), 609));
  testing::inFreshFrame([&] {
    auto* made = static_cast<VectorInstanceBase*>(layers->layersOf({}).p);
    ASSERT_EQ(made->length(), 1u);
  });
  testing::wipeStack();
  player_->collector()->collect(false);
  WindowLayer* installed = host->getLayer(0);
  ASSERT_NE(installed, nullptr);
  testing::inFreshFrame([&] {
    // Layers made again (script's stage makes them once) take the first
    // one's place.
    auto* second = static_cast<VectorInstanceBase*>(layers->layersOf({}).p);
    auto* layer = static_cast<api::natives::StageLayer3DObject*>(atomPointer(second->elementAtom(0)));
    EXPECT_NE(host->getLayer(0), installed);
    layer->contextLost(false);  // what Context3D.dispose() ends in
    EXPECT_EQ(host->getLayer(0), nullptr);
    layer->installOnWindow();
    WindowLayer* back = host->getLayer(0);
    EXPECT_NE(back, nullptr);
    layer->contextLost(true);  // lost with its display context: made again later
    EXPECT_EQ(host->getLayer(0), back);
    // Without a display context the host asks nothing of it.
    host->placeLayerPlane();
    host->presentLayer();
    host->removeLayer(back);
    EXPECT_EQ(host->getLayer(0), nullptr);
  });
}

TEST_F(ApiLibraryTest, AFreshToplevelFillsOnlyTheSlotsUsed) {
  ASSERT_EQ(core()->apiClassCount(top()), api_library::kClassCount);
  for (uint32_t n = 0; n < api_library::kClassCount; ++n)
    ASSERT_EQ(core()->apiClassIfMade(top(), n), nullptr) << n;
  ClassClosure* sprite = core()->apiClass(top(), 533);
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(core()->apiClass(top(), 533), sprite);
  for (uint32_t n = 0; n < api_library::kClassCount; ++n) {
    if (n == 533) continue;
    ASSERT_EQ(core()->apiClassIfMade(top(), n), nullptr) << n;
  }
  // A second toplevel has classes of its own.
  GCRoot<Toplevel> other(player_->collector(), core()->createPlayerToplevel());
  EXPECT_EQ(core()->apiClassIfMade(other.get(), 533), nullptr);
  EXPECT_NE(core()->apiClass(other.get(), 533), sprite);
  // A toplevel the core did not make has no API table.
  EXPECT_EQ(core()->apiClassCount(nullptr), 0u);
}

TEST_F(ApiLibraryTest, APlaceholderNumberIsAnInternalError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the watchdog thread runs
  EXPECT_DEATH(core()->apiClass(top(), 2), "API class 2 is a placeholder");
}

// The core's timeout and overflow errors are instances of their API classes.
TEST_F(ApiLibraryTest, CoreErrorsAreTheirApiClasses) {
  struct Case {
    int32_t reason;  // interrupt reason 2: termination (1503, uncatchable)
    uint32_t apiClass;
    int32_t id;
  };
  auto caught = [&](auto raise) -> Atom {
    TryFrame frame;
    frame.beginTry(core());
    frame.setCatchAction(TryFrame::kCatchAllHost);
    try {
      raise();
    } catch (const ScriptException& x) {
      frame.beginCatch();
      Atom v = x.exception->value();
      frame.endTry();
      return v;
    }
    frame.endTry();
    return kNullObjectAtom;
  };
  Atom timeout = caught([&] { core()->interrupt(top(), 2); });
  ClassClosure* timeoutClass = core()->apiClass(top(), api_classes::kScriptTimeoutError);
  EXPECT_EQ(top()->instanceOf(timeout, timeoutClass->toAtom()), atomFromBool(true));
  EXPECT_EQ(atomGetInt(top()->getPublicProperty(timeout, "errorID")), 1503);

  core()->setStackGuardBase(0);
  Atom overflow = caught([&] { core()->stackOverflow(top()); });
  ClassClosure* overflowClass = core()->apiClass(top(), api_classes::kStackOverflowError);
  EXPECT_EQ(top()->instanceOf(overflow, overflowClass->toAtom()), atomFromBool(true));
  EXPECT_EQ(atomGetInt(top()->getPublicProperty(overflow, "errorID")), 1023);
}

// What a player toplevel answers: the worker classes by number, SecurityError
// 2000 for the current domain outside movie code, code pages (16-bit ones
// read whole units) and the object encodings.
TEST_F(ApiLibraryTest, PlayerToplevelAnswers) {
  ClassClosure* worker = core()->workerClass(top());
  EXPECT_NE(worker, nullptr);
  EXPECT_EQ(core()->apiClassIfMade(top(), 419), worker);
  EXPECT_NE(core()->workerDomainClass(top()), nullptr);
  EXPECT_EQ(utf8Text(pool()->instanceTraits[419]->name()), "Worker");
  EXPECT_EQ(utf8Text(pool()->instanceTraits[25]->name()), "WorkerDomain");

  auto raised = [&](auto fn) -> int32_t {
    TryFrame frame;
    frame.beginTry(core());
    frame.setCatchAction(TryFrame::kCatchAllHost);
    try {
      fn();
    } catch (const ScriptException& x) {
      frame.beginCatch();
      int32_t id = int32_t(atomGetInt(top()->getPublicProperty(x.exception->value(), "errorID")));
      frame.endTry();
      return id;
    }
    frame.endTry();
    return 0;
  };
  EXPECT_EQ(raised([&] { core()->currentDomainEnv(top()); }), 2000);
  EXPECT_EQ(raised([&] { core()->readEncodedObject(top(), 0, nullptr); }), 1508);

  EXPECT_EQ(core()->codePageForName("windows-1252"), 1252);
  EXPECT_EQ(core()->codePageForName("no such charset"), 0);
  const uint8_t wide[] = {'h', 0, 'i', 0, '!'};  // UTF-16LE and an odd byte
  EXPECT_EQ(utf8Text(core()->decodeBytes(1200, wide, sizeof wide)), "hi");
  const uint8_t latin[] = {'c', 'a', 'f', 0xE9};
  String* cafe = core()->decodeBytes(1252, latin, sizeof latin);
  EXPECT_EQ(utf8Text(cafe), "caf\xC3\xA9");
  EXPECT_EQ(core()->encodeString(1252, cafe), std::string("caf\xE9"));
  EXPECT_EQ(core()->encodeString(1200, cafe), std::string("c\0a\0f\0\xE9\0", 8));
}

// The player's drag manager is made on first request and kept; none is made
// once the player has aborted, and the natives then answer as a platform
// without drag and drop.
TEST_F(ApiLibraryTest, TheDragManagerIsMadeOnceAndNeverAfterAnAbort) {
  NativeDragManager* first = core()->dragManager(top());
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->isSupported());
  EXPECT_EQ(core()->dragManager(top()), first);
}

// The automation configuration text is the process globals': null until
// one is given, then that text.
TEST_F(ApiLibraryTest, TheAutomationConfigurationIsTheGlobalsText) {
  ClassClosure* configuration = core()->apiClass(top(), 557);
  ASSERT_NE(configuration, nullptr);
  EXPECT_EQ(atomPointer(top()->getPublicProperty(configuration->toAtom(), "testAutomationConfiguration")), nullptr);
  player_->globals()->setAutomationTextForTest("suite=smoke");
  Atom text = top()->getPublicProperty(configuration->toAtom(), "testAutomationConfiguration");
  ASSERT_TRUE(atomIsString(text));
  EXPECT_EQ(utf8Text(static_cast<String*>(atomPointer(text))), "suite=smoke");
  player_->globals()->setAutomationTextForTest("");
}

// The application menu support is made once per player; this platform's
// shows no menu, keeps none that is set and takes no key equivalent.
TEST_F(ApiLibraryTest, TheApplicationMenuIsMadeOnceAndShowsNoMenu) {
  ApplicationMenuSupport* menus = core()->applicationMenu(top());
  ASSERT_NE(menus, nullptr);
  EXPECT_EQ(core()->applicationMenu(top()), menus);
  int menu = 0, event = 0;
  menus->setMenu(&menu);
  EXPECT_EQ(menus->getMenu(), nullptr);
  EXPECT_FALSE(menus->performKeyEquivalent(&event, nullptr));
  EXPECT_EQ(menus->player(), player_);
}

TEST_F(ApiLibraryTest, AnAbortedPlayerMakesNoDragManager) {
  player_->abort();
  EXPECT_EQ(core()->dragManager(top()), nullptr);
  player_->setAbortState(0);
  EXPECT_NE(core()->dragManager(top()), nullptr);
}

// The services natives reach through a player toplevel: the host services
// (its own, else the player's), API traits remembered per toplevel, live
// event sources, the creation time on the player clock.
TEST_F(ApiLibraryTest, ToplevelServices) {
  HostServices* players = player_->hostServices();
  EXPECT_NE(dynamic_cast<IosHostServices*>(players), nullptr);
  EXPECT_EQ(core()->hostServices(top()), players);
  IosHostServices own;
  GCRoot<Toplevel> other(player_->collector(), core()->createPlayerToplevel(nullptr, &own));
  EXPECT_EQ(core()->hostServices(other.get()), &own);
  // A forwarder: a stage support object holding the stage and the toplevel.
  int stage = 0;
  auto support = core()->createDisplaySupport(top(), &stage);
  ASSERT_NE(support, nullptr);
  EXPECT_EQ(support->stage(), &stage);
  EXPECT_EQ(support->toplevel(), top());
  auto drag = core()->createNativeDragManager(top());
  ASSERT_NE(drag, nullptr);
  EXPECT_FALSE(drag->isSupported());
  EXPECT_EQ(core()->createClipboard(top(), nullptr, false), nullptr);  // not offered yet

  Traits* sprite = core()->apiTraits(top(), 533);
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(sprite, pool()->instanceTraits[533]);
  EXPECT_EQ(core()->apiTraits(top(), 533), sprite);
  EXPECT_EQ(core()->apiTraits(other.get(), 533), sprite);  // the traits are the library's
  EXPECT_EQ(core()->apiTraits(top(), api_library::kClassCount), nullptr);
  EXPECT_EQ(core()->apiTraits(nullptr, 533), nullptr);

  ScriptObject* a = top()->objectClass()->constructNoArgsChecked();
  ScriptObject* b = top()->objectClass()->constructNoArgsChecked();
  core()->addLiveEventSource(top(), a);
  core()->addLiveEventSource(top(), a);  // once
  core()->addLiveEventSource(top(), b);
  core()->addLiveEventSource(other.get(), a);
  EXPECT_EQ(core()->liveEventSourceCount(top()), 2u);
  EXPECT_EQ(core()->liveEventSourceCount(other.get()), 1u);
  core()->removeLiveEventSource(top(), a);
  core()->removeLiveEventSource(top(), a);  // not listed: nothing
  EXPECT_EQ(core()->liveEventSourceCount(top()), 1u);
  EXPECT_EQ(core()->liveEventSourceCount(other.get()), 1u);

  int32_t made = core()->toplevelCreationTime(top());
  EXPECT_EQ(made, player_->currentTime());
  clock_->advanceMilliseconds(250);
  GCRoot<Toplevel> later(player_->collector(), core()->createPlayerToplevel());
  EXPECT_EQ(core()->toplevelCreationTime(later.get()) - made, 250);
  EXPECT_EQ(core()->toplevelCreationTime(nullptr), 0);
}

// Object encodings below 3 through the AMF layer's codec once it is
// registered: byte-exact AMF0 for a small graph, a round trip with a shared
// object, strict arrays, the switch to AMF3, and damaged bytes.
TEST_F(ApiLibraryTest, Amf0ObjectEncoding) {
  installScript3Amf0Codec();
  auto bytesOf = [&](Atom value) {
    ByteArrayObject* out = byteArrayClassOf(top())->constructNoArgs();
    core()->writeEncodedObject(top(), 0, out, value);
    return std::vector<uint8_t>(out->bytes().readableData(), out->bytes().readableData() + out->bytes().length());
  };
  auto readBack = [&](const std::vector<uint8_t>& bytes) {
    ByteArrayObject* in = byteArrayClassOf(top())->constructNoArgs();
    in->bytes().write(bytes.data(), uint32_t(bytes.size()));
    in->bytes().setPosition(0);
    return core()->readEncodedObject(top(), 0, in);
  };
  auto raised = [&](auto fn) -> int32_t {
    TryFrame frame;
    frame.beginTry(core());
    frame.setCatchAction(TryFrame::kCatchAllHost);
    try {
      fn();
    } catch (const ScriptException& x) {
      frame.beginCatch();
      int32_t id = int32_t(atomGetInt(top()->getPublicProperty(x.exception->value(), "errorID")));
      core()->setCurrentException(nullptr);
      frame.endTry();
      return id;
    }
    frame.endTry();
    return 0;
  };
  using Bytes = std::vector<uint8_t>;
  EXPECT_EQ(bytesOf(kUndefinedAtom), Bytes{0x06});
  EXPECT_EQ(bytesOf(kNullObjectAtom), Bytes{0x05});
  EXPECT_EQ(bytesOf(kTrueAtom), (Bytes{0x01, 0x01}));
  EXPECT_EQ(bytesOf(atomFromInt32(1)), (Bytes{0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(bytesOf(core()->newStringLatin1("hi")->toAtom()), (Bytes{0x02, 0, 2, 'h', 'i'}));
  // {a: "x"} and [obj, obj]: an ECMA array whose second element is a
  // reference to the first object written after it (index 1).
  ScriptObject* o = top()->objectClass()->constructNoArgsChecked();
  top()->setPublicProperty(o->toAtom(), "a", core()->newStringLatin1("x")->toAtom());
  EXPECT_EQ(bytesOf(o->toAtom()), (Bytes{0x03, 0, 1, 'a', 0x02, 0, 1, 'x', 0, 0, 0x09}));
  ArrayObject* list = newArrayOf(top(), 2);
  Atom two[2] = {o->toAtom(), o->toAtom()};
  list->push(2, two);
  Bytes listBytes = bytesOf(list->toAtom());
  EXPECT_EQ(listBytes, (Bytes{0x08, 0, 0, 0, 2, 0, 1, '0', 0x03, 0, 1, 'a', 0x02, 0, 1, 'x', 0, 0, 0x09,
                              0, 1, '1', 0x07, 0, 1, 0, 0, 0x09}));
  Atom back = readBack(listBytes);
  ASSERT_TRUE(atomIsObject(back));
  auto* backList = static_cast<ScriptObject*>(atomPointer(back));
  ASSERT_NE(backList->toArrayObject(), nullptr);
  EXPECT_EQ(backList->getUintProperty(0), backList->getUintProperty(1));  // one object again
  EXPECT_EQ(utf8Text(core()->atomToString(top()->getPublicProperty(backList->getUintProperty(0), "a"))), "x");
  // A strict array, then the switch to AMF3 (an AMF3 integer 5).
  Atom strict = readBack(Bytes{0x0A, 0, 0, 0, 2, 0x01, 0x00, 0x11, 0x04, 0x05});
  auto* strictList = static_cast<ScriptObject*>(atomPointer(strict));
  EXPECT_EQ(strictList->getLengthProperty(), 2u);
  EXPECT_EQ(strictList->getUintProperty(0), kFalseAtom);
  EXPECT_EQ(atomGetInt(strictList->getUintProperty(1)), 5);
  // Damaged: an unknown marker, a reference to nothing read, data ending
  // early, a strict array claiming more than the bytes left.
  EXPECT_EQ(raised([&] { readBack(Bytes{0x04}); }), 2006);
  EXPECT_EQ(raised([&] { readBack(Bytes{0x07, 0, 0}); }), 2006);
  EXPECT_EQ(raised([&] { readBack(Bytes{0x02, 0, 9, 'x'}); }), 2030);
  EXPECT_EQ(raised([&] { readBack(Bytes{0x00, 0x3F}); }), 2030);
  EXPECT_EQ(raised([&] { readBack(Bytes{0x0A, 0xFF, 0xFF, 0xFF, 0xFF}); }), 2006);
  // Nesting past 1,024 levels is refused both ways.
  ScriptObject* deep = top()->objectClass()->constructNoArgsChecked();
  ScriptObject* at = deep;
  for (int i = 0; i < 1100; ++i) {
    ScriptObject* next = top()->objectClass()->constructNoArgsChecked();
    top()->setPublicProperty(at->toAtom(), "n", next->toAtom());
    at = next;
  }
  EXPECT_EQ(raised([&] { bytesOf(deep->toAtom()); }), 2006);
  Bytes nested;
  for (int i = 0; i < 1100; ++i) nested.insert(nested.end(), {0x03, 0, 1, 'n'});
  nested.push_back(0x05);
  EXPECT_EQ(raised([&] { readBack(nested); }), 2006);
  // Through the VM's own entry (ByteArray.readObject with encoding 0).
  ByteArrayObject* in = byteArrayClassOf(top())->constructNoArgs();
  in->bytes().write(listBytes.data(), uint32_t(listBytes.size()));
  in->bytes().setPosition(0);
  EXPECT_TRUE(atomIsObject(top()->readObject(0, in)));
  registerAmf0ObjectCodec(nullptr);
  EXPECT_EQ(raised([&] { core()->readEncodedObject(top(), 0, in); }), 1508);
}

// A class registered under an alias goes as a typed object with its
// declared variables and comes back as that class; XML goes as a document.
TEST_F(ApiLibraryTest, Amf0TypedObjectsSealedMembersAndXml) {
  TryFrame outer;
  outer.beginTry(core());
  outer.setCatchAction(TryFrame::kCatchAllHost);
  try {
    amf0TypedBody();
  } catch (const ScriptException& x) {
    outer.beginCatch();
    ADD_FAILURE() << utf8Text(core()->atomToString(x.exception->value()));
    core()->setCurrentException(nullptr);
  }
  outer.endTry();
  registerAmf0ObjectCodec(nullptr);
}

void ApiLibraryTest::amf0TypedBody() {
  installScript3Amf0Codec();
  auto bytesOf = [&](Atom value) {
    ByteArrayObject* out = byteArrayClassOf(top())->constructNoArgs();
    core()->writeEncodedObject(top(), 0, out, value);
    return std::vector<uint8_t>(out->bytes().readableData(), out->bytes().readableData() + out->bytes().length());
  };
  auto readBack = [&](const std::vector<uint8_t>& bytes) {
    ByteArrayObject* in = byteArrayClassOf(top())->constructNoArgs();
    in->bytes().write(bytes.data(), uint32_t(bytes.size()));
    in->bytes().setPosition(0);
    return core()->readEncodedObject(top(), 0, in);
  };
  using Bytes = std::vector<uint8_t>;
  // URLRequestHeader: a sealed class with the public variables name and value.
  ClassClosure* headerClass = core()->apiClass(top(), 470);
  Atom argv[3] = {headerClass->toAtom(), core()->newStringLatin1("A")->toAtom(),
                  core()->newStringLatin1("b")->toAtom()};
  Atom header = headerClass->construct(2, argv);
  const Bytes anonymous{0x03, 0, 4, 'n', 'a', 'm', 'e', 0x02, 0, 1, 'A', 0, 5, 'v', 'a', 'l', 'u', 'e',
                        0x02, 0, 1,   'b', 0, 0, 0x09};
  EXPECT_EQ(bytesOf(header), anonymous);
  top()->registerClassAlias(core()->newStringLatin1("hdr"), headerClass);
  Bytes typed{0x10, 0, 3, 'h', 'd', 'r'};
  typed.insert(typed.end(), anonymous.begin() + 1, anonymous.end());
  EXPECT_EQ(bytesOf(header), typed);
  Atom back = readBack(typed);
  ASSERT_TRUE(atomIsObject(back));
  EXPECT_EQ(top()->toTraits(back), headerClass->instanceTraits());
  EXPECT_EQ(utf8Text(core()->atomToString(top()->getPublicProperty(back, "value"))), "b");
  // A member the sealed class lacks is refused; an unknown alias is an Object.
  Bytes lacking{0x10, 0, 3, 'h', 'd', 'r', 0, 1, 'z', 0x05, 0, 0, 0x09};
  {
    TryFrame frame;
    frame.beginTry(core());
    frame.setCatchAction(TryFrame::kCatchAllHost);
    bool thrown = false;
    try {
      readBack(lacking);
    } catch (const ScriptException&) {
      frame.beginCatch();
      core()->setCurrentException(nullptr);
      thrown = true;
    }
    frame.endTry();
    EXPECT_TRUE(thrown);
  }
  Atom plain = readBack(Bytes{0x10, 0, 2, 'n', 'o', 0, 1, 'z', 0x05, 0, 0, 0x09});
  EXPECT_EQ(top()->toTraits(plain), top()->objectClass()->instanceTraits());
  // XML: written as its text, read back as XML (inside a script frame with
  // the default XML namespace set, as running code has).
  CallFrameScope scriptFrame(core(), 0);
  scriptFrame.link().setDefaultXmlNamespace(top()->publicNamespace());
  ClassClosure* xmlClass = top()->builtinClass(XMLObject::kClassNumber);
  Atom xargv[2] = {xmlClass->toAtom(), core()->newStringLatin1("<a>1</a>")->toAtom()};
  Atom xml = xmlClass->construct(1, xargv);
  const Bytes xmlBytes{0x0F, 0, 0, 0, 8, '<', 'a', '>', '1', '<', '/', 'a', '>'};
  EXPECT_EQ(bytesOf(xml), xmlBytes);
  Atom xmlBack = readBack(xmlBytes);
  EXPECT_NE(XMLObject::asXML(xmlBack), nullptr);
  EXPECT_EQ(utf8Text(core()->atomToString(xmlBack)), "1");
  registerAmf0ObjectCodec(nullptr);
}

// Dates take an index like objects: one met twice is written once, then
// referred to, and reads back as one Date.
TEST_F(ApiLibraryTest, Amf0DateMetTwiceIsAReference) {
  installScript3Amf0Codec();
  ByteArrayObject* out = byteArrayClassOf(top())->constructNoArgs();
  ScriptObject* o = top()->objectClass()->constructNoArgsChecked();
  Atom d = DateObject::create(top(), 0)->toAtom();
  top()->setPublicProperty(o->toAtom(), "a", d);
  top()->setPublicProperty(o->toAtom(), "b", d);
  core()->writeEncodedObject(top(), 0, out, o->toAtom());
  std::vector<uint8_t> bytes(out->bytes().readableData(), out->bytes().readableData() + out->bytes().length());
  const std::vector<uint8_t> expect{0x03, 0, 1, 'a', 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0,    1, 'b', 0x07, 0, 1, 0, 0, 0x09};
  EXPECT_EQ(bytes, expect);
  out->bytes().setPosition(0);
  Atom back = core()->readEncodedObject(top(), 0, out);
  ASSERT_TRUE(atomIsObject(back));
  EXPECT_EQ(top()->getPublicProperty(back, "a"), top()->getPublicProperty(back, "b"));
  EXPECT_NE(dynamic_cast<DateObject*>(static_cast<ScriptObject*>(atomPointer(top()->getPublicProperty(back, "a")))),
            nullptr);
  registerAmf0ObjectCodec(nullptr);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// "uncaughtError": only while listeners are registered and a dispatcher is
// set; the event carries the thrown value, bubbles and is cancelable; a
// listener that cancels it keeps the error off the trace; one that throws
// is not reported, and the error it heard of still is.
TEST_F(ApiLibraryTest, UncaughtErrorEventsGiveScriptTheLastWord) {
  std::vector<std::string> trace;
  core()->setTraceSink([&](std::string_view line) { trace.emplace_back(line); });
  auto raise = [&] { core()->runGuarded(top(), [&] { top()->throwTypeError(1009); }); };
  auto call = [&](ScriptObject* o, const char* name) {
    Atom self[1] = {o->toAtom()};
    return static_cast<ScriptObject*>(atomPointer(top()->getPublicProperty(o->toAtom(), name)))->call(0, self);
  };
  enum Listener { kCancels, kWatches, kThrows } listener = kCancels;
  int heard = 0;
  core()->setUncaughtErrorDispatch([&](Toplevel* t, ScriptObject* event) {
    ++heard;
    EXPECT_EQ(t, top());
    EXPECT_EQ(utf8Text(core()->atomToString(top()->getPublicProperty(event->toAtom(), "type"))), "uncaughtError");
    EXPECT_EQ(top()->getPublicProperty(event->toAtom(), "bubbles"), kTrueAtom);
    EXPECT_EQ(top()->getPublicProperty(event->toAtom(), "cancelable"), kTrueAtom);
    Atom error = top()->getPublicProperty(event->toAtom(), "error");
    EXPECT_EQ(atomGetInt(top()->getPublicProperty(error, "errorID")), 1009);
    if (listener == kCancels) call(event, "preventDefault");
    if (listener == kThrows) top()->throwRangeError(1125);
  });

  raise();  // no listener registered: straight to the trace
  EXPECT_EQ(heard, 0);
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_NE(trace[0].find("Error #1009"), std::string::npos);

  core()->addUncaughtErrorListener();
  raise();
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(trace.size(), 1u);  // cancelled: handled

  listener = kWatches;
  raise();
  EXPECT_EQ(heard, 2);
  EXPECT_EQ(trace.size(), 2u);

  listener = kThrows;
  raise();
  EXPECT_EQ(heard, 3);
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_NE(trace[2].find("Error #1009"), std::string::npos);  // never the listener's 1125

  core()->removeUncaughtErrorListener();
  listener = kCancels;
  raise();
  EXPECT_EQ(heard, 3);
  EXPECT_EQ(trace.size(), 4u);
}

// Only a cancelable event can be cancelled.
TEST_F(ApiLibraryTest, OnlyCancelableEventsAreCancelled) {
  ClassClosure* eventClass = core()->apiClass(top(), 315);
  for (bool cancelable : {false, true}) {
    Atom argv[4] = {kNullObjectAtom, top()->text("x")->toAtom(), kFalseAtom, atomFromBool(cancelable)};
    auto* event = static_cast<ScriptObject*>(atomPointer(eventClass->construct(3, argv)));
    Atom self[1] = {event->toAtom()};
    auto method = [&](const char* name) {
      return static_cast<ScriptObject*>(atomPointer(top()->getPublicProperty(event->toAtom(), name)))->call(0, self);
    };
    method("preventDefault");
    EXPECT_EQ(method("isDefaultPrevented"), atomFromBool(cancelable));
  }
}

// A listener of ours that records the targets of what it hears.
class TargetRecorder final : public EventListener {
 public:
  explicit TargetRecorder(std::vector<EventDispatcher*>* heard) : heard_(heard) {}
  void handleEvent(Event& e) override {
    EXPECT_STREQ(e.type(), "allComplete");
    heard_->push_back(e.target());
  }

 private:
  std::vector<EventDispatcher*>* heard_;
};

// "allComplete" reaches only dispatchers that local-trusted code
// registered, once each however often it asked, with the finished load's
// loader info as the event's target.
// LocalConnection's native half: a new instance holds itself once, has an
// empty allow-domain list and no shared handle; finalized, it lets go of a
// shared handle (freed with its last holder) and of its list.
TEST_F(ApiLibraryTest, LocalConnectionsNativeHalfHoldsItsFields) {
  ClassClosure* lcClass = core()->apiClass(top(), 579);
  ASSERT_NE(lcClass, nullptr);
  auto* shared = new api::natives::SharedHandle;
  shared->holders = 1;  // another holder keeps it
  {
    Atom argv[1] = {kNullObjectAtom};
    auto* lc = dynamic_cast<api::natives::LocalConnectionObject*>(
        static_cast<ScriptObject*>(atomPointer(lcClass->construct(0, argv))));
    ASSERT_NE(lc, nullptr);
    EXPECT_EQ(lc->selfReference(), lc);
    EXPECT_EQ(lc->allowDomainList().first(), nullptr);
    EXPECT_EQ(lc->sharedHandle(), nullptr);
    lc->holdSharedHandle(shared);
    EXPECT_EQ(shared->holders, 2);
    EXPECT_EQ(shared->holder, lc);
    ParsedUrl url("http://a.example/", nullptr, false);
    for (int i = 0; i < 3; ++i) lc->allowDomainList().add(&url, false, false);
    // The last unrooted instance on this frame goes at the next collections.
  }
  for (int i = 0; i < 3 && shared->holders > 1; ++i) player_->collector()->collect(false);
  EXPECT_EQ(shared->holders, 1);
  EXPECT_EQ(shared->holder, nullptr);
  api::natives::SharedHandle::release(shared);  // the other holder: freed (ASan would see a leak)
}

TEST_F(ApiLibraryTest, AllCompleteReachesWhatLocalTrustedCodeRegistered) {
  ClassClosure* dispatcherClass = core()->apiClass(top(), 314);
  auto make = [&] {
    Atom argv[1] = {kNullObjectAtom};
    return static_cast<api::natives::EventDispatcherObject*>(atomPointer(dispatcherClass->construct(0, argv)));
  };
  GCRootRC<ScriptObject> trusted(player_->collector(), make()), app(player_->collector(), make()),
      info(player_->collector(), make());
  std::vector<EventDispatcher*> heardTrusted, heardApp;
  auto* t = static_cast<api::natives::EventDispatcherObject*>(trusted.get());
  auto* a = static_cast<api::natives::EventDispatcherObject*>(app.get());
  auto* i = static_cast<api::natives::EventDispatcherObject*>(info.get());
  t->dispatcher()->addEventListener(internEventType("allComplete"),
                                    new (player_->collector()) TargetRecorder(&heardTrusted));
  a->dispatcher()->addEventListener(internEventType("allComplete"), new (player_->collector()) TargetRecorder(&heardApp));
  api::natives::dispatchAllComplete(core(), i);  // nobody registered yet
  api::natives::registerAllCompleteListener(t, kSandboxLocalTrusted);
  api::natives::registerAllCompleteListener(t, kSandboxLocalTrusted);
  for (int32_t kind : {int32_t(kSandboxRemote), int32_t(kSandboxLocalWithFile), int32_t(kSandboxApplication), -1})
    api::natives::registerAllCompleteListener(a, kind);
  api::natives::dispatchAllComplete(core(), i);
  ASSERT_EQ(heardTrusted.size(), 1u);
  EXPECT_EQ(heardTrusted[0], i->dispatcher());
  EXPECT_TRUE(heardApp.empty());
}

// A listener that drops the only count on another registered dispatcher
// and then makes new objects until the zero-count table fills and reaps,
// while the broadcast is still under way.
class DropAndReap final : public EventListener {
 public:
  DropAndReap(GCRootRC<ScriptObject>* drop, Toplevel* top) : drop_(drop), top_(top) {}
  void handleEvent(Event&) override {
    *drop_ = nullptr;
    Collector* c = Collector::collectorOf(top_);
    // New objects stay out of the table while a sweep is under way.
    if (c->collecting()) c->finishLazySweep();
    const uint64_t before = c->zct().reapedObjects();
    for (int k = 0; k < 20000 && c->zct().reapedObjects() == before; ++k) newArrayOf(top_, 0);
  }

 private:
  GCRootRC<ScriptObject>* drop_;
  Toplevel* top_;
};

class CountHeard final : public EventListener {
 public:
  explicit CountHeard(int* heard) : heard_(heard) {}
  void handleEvent(Event&) override { ++*heard_; }

 private:
  int* heard_;
};

// A dispatcher registered for "allComplete" whose last count a listener
// earlier in the same broadcast drops still hears it, through a reap that
// listener forces. The broadcast walks a copy that keeps its dispatchers
// from marking only, not by count: what keeps them from the zero-count
// reap is that every dispatcher is sticky once its record exists (the
// record's untyped peer member makes it so), and a dispatcher is
// registered only through a listener on that record.
// A permission manager names its owner's resource and asks the platform
// for it: without a resource (made by script) it reads null and "unknown"
// and asks nothing; for the camera an open answer shows the prompt, holds
// the manager until the answer, which comes as one "permissionStatus" per
// request; a settled answer comes at once.
class TypeRecorder final : public EventListener {
 public:
  explicit TypeRecorder(std::vector<std::string>* heard) : heard_(heard) {}
  void handleEvent(Event& e) override { heard_->push_back(e.type()); }

 private:
  std::vector<std::string>* heard_;
};

TEST_F(ApiLibraryTest, APermissionManagerAsksThePlatformForItsResource) {
  using api::natives::PermissionManagerObject;
  using standin::uikit::AuthorizationKind;
  standin::uikit::resetAuthorizations();
  ios::PlatformPermissions* permissions = ios::PlatformPermissions::install(player_, 21);
  Collector* c = player_->collector();
  ClassClosure* cls = core()->apiClass(top(), 782);
  Atom argv[1] = {kNullObjectAtom};
  GCRootRC<ScriptObject> made(c, static_cast<ScriptObject*>(atomPointer(cls->construct(0, argv))));
  auto* manager = static_cast<PermissionManagerObject*>(made.get());
  std::vector<std::string> heard;
  manager->dispatcher()->addEventListener(internEventType("permissionStatus"), new (c) TypeRecorder(&heard));
  EXPECT_EQ(manager->get_resourceType(), nullptr);
  EXPECT_EQ(utf8Text(manager->get_permissionStatus()), "unknown");
  manager->requestPermission();
  EXPECT_EQ(permissions->waitingCount(), 0u);
  EXPECT_FALSE(standin::uikit::authorizationPromptShowing(AuthorizationKind::kCamera));

  manager->setResource(ios::kPermissionCamera);
  EXPECT_EQ(utf8Text(manager->get_resourceType()), "camera");
  manager->requestPermission();
  manager->requestPermission();
  EXPECT_TRUE(standin::uikit::authorizationPromptShowing(AuthorizationKind::kCamera));
  EXPECT_EQ(permissions->waitingCount(), 2u);
  EXPECT_TRUE(heard.empty());
  standin::uikit::answerAuthorization(AuthorizationKind::kCamera, true);
  standin::uikit::runAuthorizationCompletions();
  EXPECT_EQ(heard, (std::vector<std::string>{"permissionStatus", "permissionStatus"}));
  EXPECT_EQ(permissions->waitingCount(), 0u);
  EXPECT_EQ(utf8Text(manager->get_permissionStatus()), "granted");
  manager->requestPermission();  // settled: at once
  EXPECT_EQ(heard.size(), 3u);

  manager->setResource(ios::kPermissionMicrophone);
  EXPECT_EQ(utf8Text(manager->get_resourceType()), "microphone");
  manager->requestPermission();
  EXPECT_EQ(permissions->waitingCount(), 1u);
  standin::uikit::answerAuthorization(AuthorizationKind::kMicrophone, false);
  standin::uikit::runAuthorizationCompletions();
  EXPECT_EQ(heard.size(), 4u);
  EXPECT_EQ(utf8Text(manager->get_permissionStatus()), "denied");
  ios::PlatformPermissions::install(nullptr);
  standin::uikit::resetAuthorizations();
}

TEST_F(ApiLibraryTest, AllCompleteReachesADispatcherAnEarlierListenerDropped) {
  ClassClosure* dispatcherClass = core()->apiClass(top(), 314);
  Collector* c = player_->collector();
  auto make = [&] {
    Atom argv[1] = {kNullObjectAtom};
    return static_cast<ScriptObject*>(atomPointer(dispatcherClass->construct(0, argv)));
  };
  auto asDispatcher = [](ScriptObject* o) { return static_cast<api::natives::EventDispatcherObject*>(o); };
  GCRootRC<ScriptObject> first(c, make()), second(c, make()), info(c, make());
  int heardSecond = 0;
  asDispatcher(first)->dispatcher()->addEventListener(internEventType("allComplete"),
                                                      new (c) DropAndReap(&second, top()));
  asDispatcher(second)->dispatcher()->addEventListener(internEventType("allComplete"),
                                                       new (c) CountHeard(&heardSecond));
  api::natives::registerAllCompleteListener(asDispatcher(first), kSandboxLocalTrusted);
  api::natives::registerAllCompleteListener(asDispatcher(second), kSandboxLocalTrusted);
  const uint64_t reapedBefore = c->zct().reapedObjects();
  api::natives::dispatchAllComplete(core(), asDispatcher(info));
  EXPECT_GT(c->zct().reapedObjects(), reapedBefore) << "no reap ran during the broadcast";
  EXPECT_EQ(second.get(), nullptr);
  EXPECT_EQ(heardSecond, 1);
}

// A bridge stand-in's call with -1 values carries not even a receiver:
// the published object is called alone. A count below that, or one whose
// slots overflow 32 bits, is an implementation limit that ends the process.
TEST_F(ApiLibraryTest, BridgeCallsOfImpossibleCountsEndTheProcess) {
  Atom none[1] = {kNullObjectAtom};
  auto* proxy = static_cast<api::natives::SandboxBridgeProxyObject*>(
      atomPointer(core()->apiClass(top(), 686)->construct(0, none)));
  GCRootRC<ScriptObject> keep(player_->collector(), proxy);
  ArrayObject* list = newArrayOf(top(), 2);
  Atom two[2] = {core()->newStringLatin1("a")->toAtom(), core()->newStringLatin1("b")->toAtom()};
  list->push(2, two);
  proxy->publish(list);
  const Multiname join(top()->publicNamespace(), core()->internStringLatin1("join"));
  EXPECT_EQ(utf8Text(core()->atomToString(proxy->callProperty(join, -1, nullptr))), "a,b");
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  for (int32_t argc : {-2, INT32_MIN, 536870911, INT32_MAX})
    EXPECT_DEATH(proxy->callProperty(join, argc, none),
                 "Implementation limit exceeded: attempting to allocate too-large object")
        << argc;
}

}  // namespace
}  // namespace tq
