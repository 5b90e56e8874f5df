// The input event classes, the key vocabulary, the menus, the display
// constructors and the Stage's script half, run in a player toplevel:
// defaults and argument order, clones (class and what they carry), touch
// samples, the Keyboard tables, the inert menus and the menu listener's
// registration, the Stage's refusals and name checks, the texture dispatch
// and a sprite's binding through a fixture display node binder (2136).
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "api/library/api_player_fixture.h"
#include "api/library/display3d/Display3D.native.h"
#include "api/library/events/Events.native.h"
#include "api/library/api_library.h"
#include "api/library/display/display_natives.h"
#include "api/library/display/display_node_binder.h"
#include "stage/list/display_list.h"
#include "render/shapes/shape_test_host.h"
#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/test_support.h"
#include "gc/lists/managed_lists.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/values/atom.h"

using tq::testing::RootedAtoms;

namespace tq {
namespace {

// Class numbers of the classes under test.
enum : uint32_t {
  kMouseEvent = 318,
  kTouchEvent = 350,
  kGestureEvent = 351,
  kTransformGestureEvent = 352,
  kPressAndTapGestureEvent = 353,
  kScreenMouseEvent = 356,
  kNativeDragEvent = 357,
  kIMEEvent = 358,
  kKeyboardEvent = 359,
  kFocusEvent = 360,
  kSoftKeyboardEvent = 361,
  kKeyboard = 363,
  kAccelerometerEvent = 369,
  kDeviceRotationEvent = 370,
  kGeolocationEvent = 371,
  kMouseCursorData = 373,
  kContextMenuBuiltInItems = 376,
  kContextMenuClipboardItems = 377,
  kNativeMenu = 379,
  kNativeMenuItem = 380,
  kContextMenu = 381,
  kContextMenuItem = 382,
  kContext3D = 436,
  kTextureBase = 437,
  kTexture = 438,
  kVideoTexture = 441,
  kSprite = 533,
  kTextField = 529,
  kSimpleButton = 528,
  kStage = 536,
};

class InputClassesTest : public ApiPlayerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    makeToplevel();
  }
  void TearDown() override {
    setDisplayNodeBinder(nullptr);
    stopPlayer();
    list_.reset();  // after the nodes it made are finalized
    host_.reset();
    endGlobals();
  }

  Atom s(const char* text) { return top()->text(text)->toAtom(); }
  Atom n(double d) { return atomFromDouble(player_->collector(), d); }
  Atom cls(uint32_t number) { return core()->apiClass(top(), number)->toAtom(); }
  Atom make(uint32_t number, std::initializer_list<Atom> args = {}) {
    RootedAtoms argv{kNullObjectAtom};
    argv.insert(argv.end(), args);
    return core()->apiClass(top(), number)->construct(int32_t(args.size()), argv.data());
  }
  Atom get(Atom o, const char* name) { return top()->getPublicProperty(o, name); }
  void set(Atom o, const char* name, Atom v) { top()->setPublicProperty(o, name, v); }
  Atom call(Atom o, const char* name, std::initializer_list<Atom> args = {}) {
    RootedAtoms argv{o};
    argv.insert(argv.end(), args);
    auto* fn = static_cast<ScriptObject*>(atomPointer(get(o, name)));
    return fn->call(int32_t(args.size()), argv.data());
  }
  std::string text(Atom a) { return utf8Text(core()->atomToString(a)); }
  double num(Atom a) { return atomToNumber(a); }
  bool isA(Atom o, uint32_t number) { return top()->instanceOf(o, cls(number)) == kTrueAtom; }
  // The errorID `body` raises (0 for none); the error object in `*error`.
  template <class Body>
  int32_t errorOf(Body body, Atom* error = nullptr) {
    TryFrame frame;
    frame.beginTry(core());
    frame.setCatchAction(TryFrame::kCatchAllHost);
    try {
      body();
    } catch (const ScriptException& x) {
      frame.beginCatch();
      Atom v = x.exception->value();
      frame.endTry();
      if (error) *error = v;
      return atomGetInt(get(v, "errorID"));
    }
    frame.endTry();
    return 0;
  }
  ByteArrayObject* floats(std::initializer_list<float> values) {
    ByteArrayObject* b = byteArrayClassOf(top())->constructNoArgs();
    for (float v : values) b->writeFloat(v);
    return b;
  }

  std::unique_ptr<TestShapeHost> host_;
  std::unique_ptr<DisplayList> list_;
};

// What a constructor given only a type leaves, and where each further
// argument lands (every argument given a distinct value).
TEST_F(InputClassesTest, DefaultsAndArgumentOrder) {
  Atom mouse = make(kMouseEvent, {s("m")});
  EXPECT_EQ(get(mouse, "bubbles"), kTrueAtom);
  for (const char* p : {"localX", "localY", "stageX", "stageY"})
    EXPECT_TRUE(std::isnan(num(get(mouse, p)))) << p;
  EXPECT_EQ(num(get(mouse, "clickCount")), 0);
  EXPECT_EQ(num(get(mouse, "movementX")), 0);
  Atom full =
      make(kMouseEvent, {s("m"), kFalseAtom, kTrueAtom, n(1.5), n(2.5), kNullObjectAtom, kTrueAtom,
                         kFalseAtom, kTrueAtom, kTrueAtom, n(-3), kFalseAtom, kTrueAtom, n(2)});
  EXPECT_EQ(get(full, "cancelable"), kTrueAtom);
  EXPECT_EQ(num(get(full, "localX")), 1.5);
  EXPECT_EQ(num(get(full, "localY")), 2.5);
  EXPECT_EQ(get(full, "ctrlKey"), kTrueAtom);
  EXPECT_EQ(get(full, "altKey"), kFalseAtom);
  EXPECT_EQ(get(full, "buttonDown"), kTrueAtom);
  EXPECT_EQ(num(get(full, "delta")), -3);
  EXPECT_EQ(get(full, "commandKey"), kFalseAtom);
  EXPECT_EQ(get(full, "controlKey"), kTrueAtom);
  EXPECT_EQ(num(get(full, "clickCount")), 2);
  // Not dispatched: no display object target, so the stage point is 0.
  EXPECT_EQ(num(get(full, "stageX")), 0);
  // One unset local coordinate makes both stage coordinates NaN.
  set(full, "localY", n(NAN));
  EXPECT_TRUE(std::isnan(num(get(full, "stageX"))));

  Atom touch = make(kTouchEvent, {s("t")});
  EXPECT_EQ(text(get(touch, "touchIntent")), "unknown");
  for (const char* p : {"localX", "sizeX", "sizeY", "pressure", "timestamp", "stageY"})
    EXPECT_TRUE(std::isnan(num(get(touch, p)))) << p;
  Atom touchFull = make(
      kTouchEvent, {s("t"), kTrueAtom, kFalseAtom, n(7), kTrueAtom, n(1), n(2), n(3), n(4), n(5)});
  EXPECT_EQ(num(get(touchFull, "touchPointID")), 7);
  EXPECT_EQ(get(touchFull, "isPrimaryTouchPoint"), kTrueAtom);
  EXPECT_EQ(num(get(touchFull, "sizeX")), 3);
  EXPECT_EQ(num(get(touchFull, "sizeY")), 4);
  EXPECT_EQ(num(get(touchFull, "pressure")), 5);

  // Gestures default their local point to 0, not NaN.
  Atom gesture = make(kGestureEvent, {s("g")});
  EXPECT_EQ(num(get(gesture, "localX")), 0);
  EXPECT_EQ(num(get(gesture, "stageX")), 0);
  EXPECT_EQ(text(get(gesture, "phase")), "null");
  Atom zoom = make(kTransformGestureEvent, {s("z")});
  EXPECT_EQ(get(zoom, "bubbles"), kTrueAtom);
  EXPECT_EQ(num(get(zoom, "scaleX")), 1);
  EXPECT_EQ(num(get(zoom, "scaleY")), 1);
  for (const char* p : {"rotation", "offsetX", "offsetY", "velocity"})
    EXPECT_EQ(num(get(zoom, p)), 0) << p;
  Atom tap = make(kPressAndTapGestureEvent,
                  {s("p"), kTrueAtom, kFalseAtom, s("begin"), n(1), n(2), n(3), n(NAN)});
  EXPECT_EQ(num(get(tap, "tapLocalX")), 3);
  EXPECT_TRUE(std::isnan(num(get(tap, "tapStageX"))));  // one tap coordinate unset

  // Screen events carry their own coordinates; the local point is 0.
  EXPECT_EQ(get(cls(kScreenMouseEvent), "CLICK"), get(cls(kMouseEvent), "CLICK"));
  EXPECT_EQ(text(get(cls(kScreenMouseEvent), "RIGHT_MOUSE_UP")), "rightMouseUp");
  Atom screen = make(kScreenMouseEvent, {s("click"), kFalseAtom, kFalseAtom, n(30), n(40)});
  EXPECT_EQ(num(get(screen, "screenX")), 30);
  EXPECT_EQ(num(get(screen, "localX")), 0);
  // A drag's button is down until it drops or completes; ctrlKey stays off.
  for (auto [type, down] : {std::pair{"nativeDragOver", true},
                            {"nativeDragDrop", false},
                            {"nativeDragComplete", false}}) {
    Atom drag = make(kNativeDragEvent, {s(type), kFalseAtom, kTrueAtom, n(1), n(2), kNullObjectAtom,
                                        kNullObjectAtom, kNullObjectAtom, s("copy"), kTrueAtom});
    EXPECT_EQ(get(drag, "buttonDown"), atomFromBool(down)) << type;
    EXPECT_EQ(get(drag, "ctrlKey"), kFalseAtom);
    EXPECT_EQ(get(drag, "controlKey"), kTrueAtom);
    EXPECT_EQ(text(get(drag, "dropAction")), "copy");
  }

  Atom key = make(kKeyboardEvent, {s("keyDown")});
  EXPECT_EQ(get(key, "bubbles"), kTrueAtom);
  for (const char* p : {"charCode", "keyCode", "keyLocation"}) EXPECT_EQ(num(get(key, p)), 0) << p;
  Atom keyFull =
      make(kKeyboardEvent, {s("keyUp"), kTrueAtom, kFalseAtom, n(65), n(66), n(2), kFalseAtom,
                            kTrueAtom, kFalseAtom, kTrueAtom, kFalseAtom, kTrueAtom});
  EXPECT_EQ(num(get(keyFull, "charCode")), 65);
  EXPECT_EQ(num(get(keyFull, "keyCode")), 66);
  EXPECT_EQ(num(get(keyFull, "keyLocation")), 2);
  EXPECT_EQ(get(keyFull, "altKey"), kTrueAtom);
  EXPECT_EQ(get(keyFull, "controlKey"), kTrueAtom);
  EXPECT_EQ(get(keyFull, "functionKey"), kTrueAtom);
  EXPECT_EQ(text(get(make(kFocusEvent, {s("focusIn")}), "direction")), "none");
  EXPECT_EQ(errorOf([&] { make(kSoftKeyboardEvent, {s("softKeyboardActivate")}); }),
            1063);  // all five required
  Atom soft = make(kSoftKeyboardEvent, {s("softKeyboardActivate"), kTrueAtom, kFalseAtom, kNullObjectAtom,
                                        s("userTriggered")});
  const std::string softText = "[SoftKeyboardEvent type=\"softKeyboardActivate\" bubbles=true cancelable=false "
                               "relatedObject=null triggerType=\"userTriggered\"]";
  EXPECT_EQ(text(call(soft, "toString")), softText);
  EXPECT_EQ(text(call(call(soft, "clone"), "toString")), softText);

  // The accelerometer's timestamp comes first among the arguments.
  Atom acc = make(kAccelerometerEvent, {s("update"), kFalseAtom, kFalseAtom, n(1000), n(0.5)});
  EXPECT_EQ(num(get(acc, "timestamp")), 1000);
  EXPECT_EQ(num(get(acc, "accelerationX")), 0.5);
  EXPECT_EQ(num(get(acc, "accelerationY")), 0);
  Atom geo = make(kGeolocationEvent, {s("update"), kFalseAtom, kFalseAtom, n(1), n(2), n(3), n(4),
                                      n(5), n(6), n(7), n(8)});
  EXPECT_EQ(num(get(geo, "latitude")), 1);
  EXPECT_EQ(num(get(geo, "heading")), 7);
  EXPECT_EQ(num(get(geo, "timestamp")), 8);
  EXPECT_EQ(
      text(get(make(kIMEEvent, {s("imeComposition"), kFalseAtom, kFalseAtom, s("kana")}), "text")),
      "kana");
}

// A clone is of the event's own class and carries its constructor
// arguments only.
TEST_F(InputClassesTest, ClonesKeepTheirClassAndConstructorArguments) {
  Atom mouse =
      make(kMouseEvent, {s("m"), kTrueAtom, kFalseAtom, n(3), n(4), kNullObjectAtom, kTrueAtom,
                         kFalseAtom, kFalseAtom, kFalseAtom, n(0), kFalseAtom, kFalseAtom, n(2)});
  set(mouse, "movementX", n(9));
  set(mouse, "isRelatedObjectInaccessible", kTrueAtom);
  Atom copy = call(mouse, "clone");
  EXPECT_TRUE(isA(copy, kMouseEvent));
  EXPECT_EQ(num(get(copy, "localX")), 3);
  EXPECT_EQ(get(copy, "ctrlKey"), kTrueAtom);
  EXPECT_EQ(num(get(copy, "clickCount")), 2);
  EXPECT_EQ(num(get(copy, "movementX")), 0);
  EXPECT_EQ(get(copy, "isRelatedObjectInaccessible"), kFalseAtom);

  // The table's strings and numbers live in the vectors' blocks, which the
  // collector does not scan: a rooted list holds them while the table runs
  // (made first, with room enough not to grow once the table is built).
  AtomList keep(player_->collector(), 128);
  const struct {
    uint32_t number;
    RootedAtoms args;
    const char* kept;
    double value;
  } cases[] = {
      {kTouchEvent, {s("t"), kTrueAtom, kFalseAtom, n(5)}, "touchPointID", 5},
      {kGestureEvent, {s("g"), kTrueAtom, kFalseAtom, s("all"), n(6)}, "localX", 6},
      {kTransformGestureEvent,
       {s("z"), kTrueAtom, kFalseAtom, s("all"), n(0), n(0), n(2.5)},
       "scaleX",
       2.5},
      {kPressAndTapGestureEvent,
       {s("p"), kTrueAtom, kFalseAtom, s("all"), n(0), n(0), n(7)},
       "tapLocalX",
       7},
      {kScreenMouseEvent, {s("click"), kFalseAtom, kFalseAtom, n(8)}, "screenX", 8},
      {kNativeDragEvent, {s("nativeDragStart"), kFalseAtom, kTrueAtom, n(9)}, "localX", 9},
      {kKeyboardEvent, {s("keyDown"), kTrueAtom, kFalseAtom, n(10)}, "charCode", 10},
      {kFocusEvent,
       {s("focusIn"), kTrueAtom, kFalseAtom, kNullObjectAtom, kFalseAtom, n(11)},
       "keyCode",
       11},
      {kAccelerometerEvent, {s("update"), kFalseAtom, kFalseAtom, n(12)}, "timestamp", 12},
      {kDeviceRotationEvent, {s("update"), kFalseAtom, kFalseAtom, n(0), n(13)}, "roll", 13},
      {kGeolocationEvent, {s("update"), kFalseAtom, kFalseAtom, n(14)}, "latitude", 14},
  };
  for (const auto& c : cases)
    for (Atom a : c.args) keep.add(a);
  for (const auto& c : cases) {
    RootedAtoms argv{kNullObjectAtom};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Atom e = core()->apiClass(top(), c.number)->construct(int32_t(c.args.size()), argv.data());
    Atom clone = call(e, "clone");
    EXPECT_TRUE(isA(clone, c.number)) << c.number;
    EXPECT_NE(clone, e);
    EXPECT_EQ(num(get(clone, c.kept)), c.value) << c.number;
    EXPECT_EQ(text(get(clone, "type")), text(get(e, "type")));
    EXPECT_EQ(get(clone, "bubbles"), get(e, "bubbles"));
  }
  // The quaternion array is shared, not copied.
  Atom rotation = make(kDeviceRotationEvent, {s("update")});
  Atom self[1] = {kNullObjectAtom};
  Atom array = top()->builtinClass(builtin_classes::kArray)->construct(0, self);
  set(rotation, "quaternion", array);
  EXPECT_EQ(get(call(rotation, "clone"), "quaternion"), array);
}

// A player-made event's script object is built by its record's class
// number with the record's values in parameter order, and keeps the
// player's record (its samples included).
TEST_F(InputClassesTest, PlayerMadeEventsCarryTheirRecordsValues) {
  Collector* c = player_->collector();
  Event* down = new (c) Event(internEventType("mouseDown"), true, false);
  down->setScriptClass(kMouseEvent);
  down->input().localX = 5;
  down->input().localY = 6;
  down->input().buttonDown = true;
  down->input().clickCount = 2;
  down->input().shiftKey = true;
  Atom mouse = api::natives::eventObjectOf(top(), *down)->toAtom();
  EXPECT_TRUE(isA(mouse, kMouseEvent));
  EXPECT_EQ(num(get(mouse, "localX")), 5);
  EXPECT_EQ(get(mouse, "buttonDown"), kTrueAtom);
  EXPECT_EQ(num(get(mouse, "clickCount")), 2);
  EXPECT_EQ(get(mouse, "shiftKey"), kTrueAtom);
  EXPECT_EQ(get(mouse, "ctrlKey"), kFalseAtom);
  EXPECT_EQ(api::natives::eventObjectOf(top(), *down)->toAtom(), mouse);  // made once
  // The object reads the player's record itself, and an event script makes
  // afterwards, of the same type, gets a record of its own.
  EXPECT_EQ(down->scriptPeer(), atomPointer(mouse));
  down->input().localX = 9;
  EXPECT_EQ(num(get(mouse, "localX")), 9);
  Atom own = make(kMouseEvent, {s("mouseDown"), kTrueAtom, kFalseAtom, n(1), n(2)});
  set(own, "localX", n(3));
  EXPECT_EQ(num(get(own, "localX")), 3);
  EXPECT_EQ(down->input().localX, 9);
  EXPECT_EQ(num(get(mouse, "localX")), 9);

  Event* key = new (c) Event(internEventType("keyDown"), true, false);
  key->setScriptClass(kKeyboardEvent);
  key->input().charCode = 97;
  key->input().keyCode = 65;
  key->input().keyLocation = 3;
  key->input().functionKey = true;
  Atom k = api::natives::eventObjectOf(top(), *key)->toAtom();
  EXPECT_EQ(num(get(k, "charCode")), 97);
  EXPECT_EQ(num(get(k, "keyCode")), 65);
  EXPECT_EQ(num(get(k, "keyLocation")), 3);
  EXPECT_EQ(get(k, "functionKey"), kTrueAtom);

  Event* move = new (c) Event(internEventType("touchMove"), true, false);
  move->setScriptClass(kTouchEvent);
  move->input().touchPointID = 4;
  move->input().samples = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  move->input().touchIntent = "pen";
  Atom touch = api::natives::eventObjectOf(top(), *move)->toAtom();
  EXPECT_EQ(num(get(touch, "touchPointID")), 4);
  EXPECT_EQ(text(get(touch, "touchIntent")), "pen");
  EXPECT_EQ(num(call(touch, "getSamples", {floats({})->toAtom()})), 3);

  Event* pan = new (c) Event(internEventType("gesturePan"), true, false);
  pan->setScriptClass(kGestureEvent);
  pan->input().phase = "update";
  pan->input().localX = 1;
  Atom gesture = api::natives::eventObjectOf(top(), *pan)->toAtom();
  EXPECT_EQ(text(get(gesture, "phase")), "update");
  EXPECT_EQ(num(get(gesture, "localX")), 1);

  // A transform gesture and a press and tap as their own classes.
  Event* zoom = new (c) Event(internEventType("gestureZoom"), true, false);
  zoom->setScriptClass(kTransformGestureEvent);
  zoom->input().phase = "begin";
  zoom->input().gestureScaleX = 1.5;
  zoom->input().gestureRotation = 30;
  zoom->input().gestureOffsetY = 4;
  zoom->input().gestureVelocity = 2;
  zoom->input().commandKey = true;
  Atom transform = api::natives::eventObjectOf(top(), *zoom)->toAtom();
  EXPECT_TRUE(isA(transform, kTransformGestureEvent));
  EXPECT_EQ(num(get(transform, "scaleX")), 1.5);
  EXPECT_EQ(num(get(transform, "scaleY")), 1);
  EXPECT_EQ(num(get(transform, "rotation")), 30);
  EXPECT_EQ(num(get(transform, "offsetY")), 4);
  EXPECT_EQ(num(get(transform, "velocity")), 2);
  EXPECT_EQ(get(transform, "commandKey"), kTrueAtom);
  Event* tap = new (c) Event(internEventType("gesturePressAndTap"), true, false);
  tap->setScriptClass(kPressAndTapGestureEvent);
  tap->input().tapLocalX = 7;
  tap->input().tapLocalY = 8;
  Atom pressAndTap = api::natives::eventObjectOf(top(), *tap)->toAtom();
  EXPECT_TRUE(isA(pressAndTap, kPressAndTapGestureEvent));
  EXPECT_EQ(num(get(pressAndTap, "tapLocalX")), 7);
  EXPECT_EQ(num(get(pressAndTap, "tapLocalY")), 8);

  // The related object: an interactive object's script object goes in; a
  // dispatcher of another kind reads as null (no type error).
  Atom sprite = make(kSprite);
  Event* over = new (c) Event(internEventType("mouseOver"), true, false);
  over->setScriptClass(kMouseEvent);
  over->setRelated(c, static_cast<api::natives::EventDispatcherObject*>(atomPointer(sprite))->dispatcher());
  EXPECT_EQ(get(api::natives::eventObjectOf(top(), *over)->toAtom(), "relatedObject"), sprite);
  Atom plain = make(314);  // EventDispatcher
  Event* out = new (c) Event(internEventType("mouseOut"), true, false);
  out->setScriptClass(kMouseEvent);
  out->setRelated(c, static_cast<api::natives::EventDispatcherObject*>(atomPointer(plain))->dispatcher());
  EXPECT_EQ(get(api::natives::eventObjectOf(top(), *out)->toAtom(), "relatedObject"), kNullObjectAtom);
}

// A C++ listener that runs a check on the event's script object.
class ScriptSideListener final : public EventListener {
 public:
  explicit ScriptSideListener(std::function<void(Event&)> check) : check_(std::move(check)) {}
  void handleEvent(Event& e) override { check_(e); }

 private:
  std::function<void(Event&)> check_;
};

// A dispatched event's stage point: the local point in whole twentieths
// through the target node's matrices (10.03 becomes 200 twentieths).
TEST_F(InputClassesTest, StagePointOfADispatchedEvent) {
  host_ = std::make_unique<TestShapeHost>();
  list_ = std::make_unique<DisplayList>(player_->collector(), host_.get());
  CoreDisplayObject* node = CoreDisplayObject::create(*list_);
  auto* target = new (player_->collector()) EventDispatcher(core()->playerEvents(), node);
  GCRoot<EventDispatcher> keep(player_->collector(), target);
  Atom mouse = make(kMouseEvent, {s("mouseDown"), kFalseAtom, kFalseAtom, n(10.03), n(5)});
  Event* record = static_cast<api::natives::EventObject*>(atomPointer(mouse))->event();
  double stageX = -1, stageY = -1;
  auto* listener = new (player_->collector()) ScriptSideListener([&](Event&) {
    stageX = num(get(mouse, "stageX"));
    stageY = num(get(mouse, "stageY"));
  });
  target->addEventListener(internEventType("mouseDown"), listener);
  target->dispatchEvent(*record);
  EXPECT_EQ(stageX, 10);
  EXPECT_EQ(stageY, 5);
  // Before dispatch (no target) it is 0.
  EXPECT_EQ(num(get(make(kMouseEvent, {s("m"), kFalseAtom, kFalseAtom, n(3), n(4)}), "stageX")), 0);
}

// A text event's native data (link or composition text) travels with its
// clone.
TEST_F(InputClassesTest, TextEventCloneKeepsItsNativeData) {
  Atom event = make(316, {s("link"), kFalseAtom, kFalseAtom, s("event:go")});
  auto* native = static_cast<api::natives::EventObject*>(atomPointer(event));
  native->event()->input().hasTextData = true;
  native->event()->input().textData = u"composition";
  Atom copy = call(event, "clone");
  EXPECT_EQ(text(get(copy, "text")), "event:go");
  const EventInput& in =
      static_cast<api::natives::EventObject*>(atomPointer(copy))->event()->input();
  EXPECT_TRUE(in.hasTextData);
  EXPECT_EQ(in.textData, u"composition");
  // Without data nothing is copied.
  Atom plain = call(make(316, {s("textInput")}), "clone");
  EXPECT_FALSE(
      static_cast<api::natives::EventObject*>(atomPointer(plain))->event()->input().hasTextData);
}

// Touch samples: set from 32-bit floats, read back (cleared or appended),
// copied by value into a clone; a null buffer is 2007.
TEST_F(InputClassesTest, TouchSamples) {
  ByteArrayObject* in = floats({1, 2, 3, 4, 5, 6});
  in->set_position(8);
  Atom touch =
      make(kTouchEvent, {s("touchMove"), kTrueAtom, kFalseAtom, n(0), kFalseAtom, n(0), n(0), n(0),
                         n(0), n(0), kNullObjectAtom, kFalseAtom, kFalseAtom, kFalseAtom,
                         kFalseAtom, kFalseAtom, n(0), s("pen"), in->toAtom()});
  EXPECT_EQ(in->get_position(), 8u);  // the buffer is read whole and left as it was
  ByteArrayObject* out = floats({99});
  EXPECT_EQ(num(call(touch, "getSamples", {out->toAtom()})), 2);
  ASSERT_EQ(out->get_length(), 24u);
  out->set_position(20);
  EXPECT_EQ(out->readFloat(), 6);
  EXPECT_EQ(num(call(touch, "getSamples", {out->toAtom(), kTrueAtom})), 2);
  EXPECT_EQ(out->get_length(), 48u);
  // The second read hands out the same values as the first.
  for (uint32_t i = 0; i < 6; ++i) {
    out->set_position(4 * i);
    const float first = out->readFloat();
    out->set_position(24 + 4 * i);
    EXPECT_EQ(out->readFloat(), first) << i;
  }
  // The clone has its own copy.
  Atom copy = call(touch, "clone");
  in->clear();
  ByteArrayObject* again = floats({});
  EXPECT_EQ(num(call(copy, "getSamples", {again->toAtom()})), 2);
  // No samples: the clone's constructor still sets an (empty) array.
  Atom bare = call(make(kTouchEvent, {s("touchTap")}), "clone");
  EXPECT_EQ(num(call(bare, "getSamples", {again->toAtom()})), 0);
  EXPECT_EQ(again->get_length(), 0u);
  EXPECT_EQ(errorOf([&] { call(touch, "getSamples", {kNullObjectAtom}); }), 2007);
  // 16 MB of samples, and a buffer whose length is no multiple of 4.
  ByteArrayObject* big = byteArrayClassOf(top())->constructNoArgs();
  big->set_length(16u << 20);
  big->set_position(0);
  big->writeFloat(7);
  auto withSamples = [&](ByteArrayObject* b) {
    return make(kTouchEvent, {s("touchMove"), kTrueAtom, kFalseAtom, n(0), kFalseAtom, n(0), n(0),
                              n(0), n(0), n(0), kNullObjectAtom, kFalseAtom, kFalseAtom, kFalseAtom,
                              kFalseAtom, kFalseAtom, n(0), s("pen"), b->toAtom()});
  };
  Atom large = withSamples(big);
  ByteArrayObject* back = floats({});
  EXPECT_EQ(num(call(large, "getSamples", {back->toAtom()})), (4u << 20) / 3);
  EXPECT_EQ(back->get_length(), 16u << 20);
  back->set_position(0);
  EXPECT_EQ(back->readFloat(), 7);
  ByteArrayObject* odd = floats({1, 2, 3});
  odd->writeByte(1);
  EXPECT_EQ(num(call(withSamples(odd), "getSamples", {back->toAtom()})), 1);
  EXPECT_EQ(call(touch, "isToolButtonDown", {n(0)}), kFalseAtom);
  EXPECT_EQ(call(touch, "isToolButtonDown", {n(-1)}), kFalseAtom);
}

// Key names, key characters from U+F700, the name table by offset, codes.
TEST_F(InputClassesTest, KeyboardTables) {
  Atom kb = cls(kKeyboard);
  Atom names = get(kb, "CharCodeStrings");
  EXPECT_EQ(num(get(names, "length")), 73);
  EXPECT_EQ(text(static_cast<ScriptObject*>(atomPointer(names))->getUintProperty(0x46)), "Help");
  EXPECT_EQ(text(static_cast<ScriptObject*>(atomPointer(names))->getUintProperty(72)), "PlayPause");
  EXPECT_EQ(text(static_cast<ScriptObject*>(atomPointer(names))->getUintProperty(0)), "Up");
  EXPECT_EQ(get(kb, "STRING_PLAYPAUSE"), kUndefinedAtom);
  const struct {
    const char* name;
    uint32_t code;
  } characters[] = {{"STRING_UPARROW", 0xF700},
                    {"STRING_F1", 0xF704},
                    {"STRING_F35", 0xF726},
                    {"STRING_INSERT", 0xF727},
                    {"STRING_MODESWITCH", 0xF747}};
  for (const auto& c : characters) {
    const std::string utf8{char(0xE0 | (c.code >> 12)), char(0x80 | ((c.code >> 6) & 0x3F)),
                           char(0x80 | (c.code & 0x3F))};
    EXPECT_EQ(text(get(kb, c.name)), utf8) << c.name;
  }
  const struct {
    const char* name;
    double code;
  } codes[] = {
      {"NUMBER_0", 48},         {"Z", 90},    {"BACKQUOTE", 192}, {"QUOTE", 222},
      {"COMMAND", 15},          {"F15", 126}, {"F24", 135},       {"NUMPAD_ENTER", 108},
      {"NUMPAD_MULTIPLY", 106}, {"TAB", 9},   {"RED", 16777216},  {"PLAY_PAUSE", 16777248}};
  for (const auto& c : codes) EXPECT_EQ(num(get(kb, c.name)), c.code) << c.name;
  EXPECT_EQ(get(kb, "F16"), kUndefinedAtom);
  EXPECT_EQ(text(get(kb, "KEYNAME_PAGEDOWN")), "PgDn");
}

// The menus answer empty values and ignore changes; interactive objects
// that are not containers listen for "contextMenu" from their constructor,
// others once a menu is set.
TEST_F(InputClassesTest, InertMenusAndTheMenuListener) {
  EXPECT_EQ(get(cls(kContextMenu), "isSupported"), kFalseAtom);
  Atom menu = make(kContextMenu);
  Atom item = make(kContextMenuItem, {s("Go")});
  EXPECT_EQ(num(get(menu, "numItems")), 0);
  EXPECT_EQ(num(call(menu, "getItemIndex", {item})), -1);
  EXPECT_EQ(call(menu, "containsItem", {item}), kFalseAtom);
  EXPECT_EQ(get(get(menu, "clipboardItems"), "selectAll"), kFalseAtom);
  EXPECT_TRUE(isA(call(menu, "clone"), kContextMenu));
  EXPECT_EQ(text(get(item, "caption")), "null");
  EXPECT_TRUE(isA(call(item, "clone"), kContextMenuItem));
  Atom native = make(kNativeMenu);
  EXPECT_EQ(call(native, "addItem", {make(kNativeMenuItem, {s("a")})}), kNullObjectAtom);
  const std::string fixed =
      "[NativeMenuItem label=null keyEquivalent=null keyEquivalentChar=0 "
      "keyEquivalentModifiers=null]";
  EXPECT_EQ(text(call(make(kNativeMenuItem, {s("one")}), "toString")), fixed);
  EXPECT_EQ(text(call(make(kNativeMenuItem), "toString")), fixed);
  Atom builtIn = make(kContextMenuBuiltInItems);
  set(builtIn, "print", kTrueAtom);
  EXPECT_EQ(get(builtIn, "print"), kFalseAtom);
  EXPECT_EQ(call(make(kContextMenuClipboardItems), "clone"), kNullObjectAtom);

  Atom sprite = make(kSprite);
  Atom button = make(kSimpleButton);
  EXPECT_EQ(call(sprite, "hasEventListener", {s("contextMenu")}), kFalseAtom);
  EXPECT_EQ(call(button, "hasEventListener", {s("contextMenu")}), kTrueAtom);
  EXPECT_EQ(get(sprite, "contextMenu"), kNullObjectAtom);
  set(sprite, "contextMenu", menu);
  set(sprite, "contextMenu", kNullObjectAtom);  // a second registration is harmless; null is stored
  EXPECT_EQ(call(sprite, "hasEventListener", {s("contextMenu")}), kTrueAtom);
  EXPECT_EQ(get(sprite, "contextMenu"), kNullObjectAtom);
  // Without a menu the listener does nothing: the event goes on.
  Atom event = make(kMouseEvent, {s("contextMenu"), kTrueAtom, kTrueAtom});
  EXPECT_EQ(call(button, "dispatchEvent", {event}), kTrueAtom);
  // With a menu, the listener makes the object the menu's owner; an event
  // whose default was prevented is left alone.
  auto* interactive = static_cast<api::natives::DisplayObjectClass*>(core()->apiClass(top(), 416));
  set(button, "contextMenu", menu);
  Atom prevented = make(kMouseEvent, {s("contextMenu"), kTrueAtom, kTrueAtom});
  call(prevented, "preventDefault");
  call(button, "dispatchEvent", {prevented});
  EXPECT_EQ(interactive->menuOwner(), nullptr);
  call(button, "dispatchEvent", {make(kMouseEvent, {s("contextMenu"), kTrueAtom, kTrueAtom})});
  EXPECT_EQ(interactive->menuOwner(), atomPointer(button));
  // An item's enabled state and a cursor's frame rate.
  Atom cursor = make(kMouseCursorData);
  set(cursor, "frameRate", n(-5));
  EXPECT_EQ(num(get(cursor, "frameRate")), 0);
  EXPECT_EQ(errorOf([&] { set(cursor, "hotSpot", kNullObjectAtom); }), 2007);
}

// The menu listener is registered weakly; the object keeps its function,
// so a collection leaves the registration in place.
TEST_F(InputClassesTest, TheMenuListenerOutlivesACollection) {
  constexpr int kButtons = 16;
  std::vector<std::unique_ptr<GCRootRC<ScriptObject>>> buttons;
  // Made in a frame of their own, so no stale word on the stack holds a
  // listener function.
  [&]() __attribute__((noinline)) {
    for (int i = 0; i < kButtons; ++i)
      buttons.push_back(std::make_unique<GCRootRC<ScriptObject>>(
          player_->collector(), static_cast<ScriptObject*>(atomPointer(make(kSimpleButton)))));
  }();
  for (int i = 0; i < 3; ++i) player_->collector()->collect();
  int listening = 0;
  for (auto& b : buttons) listening += call(b->get()->toAtom(), "hasEventListener", {s("contextMenu")}) == kTrueAtom;
  EXPECT_EQ(listening, kButtons);
}

// The Stage refuses what it has no use for (2071, whatever the value),
// checks names before its natives (2004), and asks the owner's permission
// before the inherited members run.
TEST_F(InputClassesTest, StageRefusalsAndNameChecks) {
  Atom stage = make(kStage);
  // x: 0 is the current value and still refused.
  for (const char* p : {"x", "width", "name", "tabIndex", "mouseEnabled"})
    EXPECT_EQ(errorOf([&] { set(stage, p, n(0)); }), 2071) << p;
  for (const char* p : {"contextMenu", "filters", "mask", "transform"})
    EXPECT_EQ(errorOf([&] { set(stage, p, kNullObjectAtom); }), 2071) << p;
  EXPECT_EQ(errorOf([&] { get(stage, "textSnapshot"); }), 2071);
  // Held by a rooted list, as the vectors' blocks are not scanned.
  AtomList keep(player_->collector(), 32);
  const struct {
    const char* method;
    RootedAtoms args;
    int32_t error;  // 0: the check lets the native run
  } checks[] = {
      {"setOrientation", {s("unknown")}, 2004},
      {"setOrientation", {kNullObjectAtom}, 2004},
      {"setOrientation", {s("rotatedLeft")}, 0},
      {"setOrientation", {s("RotatedLeft")}, 2004},
      {"setAspectRatio", {s("any")}, 0},
      {"setAspectRatio", {s("square")}, 2004},
      {"assignFocus", {kNullObjectAtom, s("none")}, 0},
      {"assignFocus", {kNullObjectAtom, s("left")}, 2004},
  };
  for (const auto& c : checks)
    for (Atom a : c.args) keep.add(a);
  for (const auto& c : checks) {
    EXPECT_EQ(errorOf([&] {
                RootedAtoms argv{stage};
                argv.insert(argv.end(), c.args.begin(), c.args.end());
                static_cast<ScriptObject*>(atomPointer(get(stage, c.method)))
                    ->call(int32_t(c.args.size()), argv.data());
              }),
              c.error)
        << c.method;
  }
  EXPECT_EQ(get(stage, "constructor"), kNullObjectAtom);
  // The guarded members ask for the owner's permission first (one movie
  // owns the stage here: granted), then run the inherited member.
  EXPECT_EQ(errorOf([&] { get(stage, "numChildren"); }), 0);
  EXPECT_EQ(errorOf([&] { call(stage, "hasEventListener", {s("resize")}); }), 0);
}

// The render target's kind by class, and the texture's own native.
TEST_F(InputClassesTest, TextureDispatch) {
  Atom context = make(kContext3D);
  Atom error = kNullObjectAtom;
  EXPECT_EQ(errorOf([&] { call(context, "setRenderToTexture", {make(kVideoTexture)}); }, &error),
            0);
  EXPECT_TRUE(
      top()->instanceOf(error, top()->builtinClass(builtin_classes::kArgumentError)->toAtom()) ==
      kTrueAtom);
  EXPECT_EQ(text(get(error, "message")),
            "texture argument not derived from TextureBase (can be Texture, CubeTexture, or if "
            "supported, "
            "RectangleTexture)");
  // Null and the known classes reach their natives, which do nothing on a
  // context that has no device yet.
  EXPECT_EQ(errorOf([&] { call(context, "setRenderToTexture", {kNullObjectAtom}); }), 0);
  EXPECT_EQ(errorOf([&] { call(context, "setTextureAt", {n(0), make(kTexture)}); }), 0);
  EXPECT_EQ(errorOf([&] { call(context, "setTextureAt", {n(0), make(kVideoTexture)}); }), 0);
  // A texture of no known class is ignored.
  EXPECT_EQ(errorOf([&] { call(context, "setTextureAt", {n(1), make(kTextureBase)}); }), 0);
  // A shader job made without arguments stores its size and starts with
  // none of the rest.
  Atom job = kNullObjectAtom;
  EXPECT_EQ(errorOf([&] { job = make(445); }), 0);
  EXPECT_EQ(atomToNumber(get(job, "width")), 0.0);
  EXPECT_EQ(get(job, "target"), kNullObjectAtom);
}

// A binder standing for the display list: the facts it answers, what it
// was asked.
class FixtureBinder final : public DisplayNodeBinder {
 public:
  SpriteNodeFacts bindSprite(Toplevel*, ScriptObject*) override {
    log += "bind ";
    return facts;
  }
  void markRefused(ScriptObject*) override { log += "refused "; }
  void constructChildren(ScriptObject*) override { log += "children "; }
  void updateButton(ScriptObject*) override { log += "button "; }
  SpriteNodeFacts facts;
  std::string log;
};

TEST_F(InputClassesTest, SpriteCoresAccepted) {
  const struct {
    SpriteNodeFacts facts;
    bool kindZeroRefused;
    bool accepted;
  } cases[] = {
      {{true, true, 6}, true, true},    {{true, true, 97}, true, true},
      {{true, true, 98}, true, true},   {{true, true, 0}, false, true},
      {{true, true, 0}, true, false},   {{true, true, 2}, false, false},
      {{true, false, 6}, false, false}, {{false, false, 0}, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(spriteCoreAccepted(c.facts, c.kindZeroRefused), c.accepted)
        << c.facts.hasNode << c.facts.hasTimeline << c.facts.characterKind << c.kindZeroRefused;
}

// No text field is made in an aborted player (InvalidQPVError 2136, the
// player left as it was); once it runs again one is.
TEST_F(InputClassesTest, ATextFieldIsNotMadeInAnAbortedPlayer) {
  player_->setAbortState(2);
  Atom error = kNullObjectAtom;
  EXPECT_EQ(errorOf([&] { make(kTextField); }, &error), 2136);
  EXPECT_TRUE(top()->instanceOf(error, cls(3)) == kTrueAtom);  // InvalidQPVError
  EXPECT_EQ(player_->abortState(), 2);
  player_->setAbortState(0);
  EXPECT_EQ(errorOf([&] { make(kTextField); }), 0);
  EXPECT_EQ(player_->abortState(), 0);
}

// A sprite made by script binds its core first and builds its children
// once, after the container constructors; a refused core aborts the
// player with 2136. Buttons read their states after their constructor.
TEST_F(InputClassesTest, SpritesBindThroughTheBinder) {
  FixtureBinder binder;
  setDisplayNodeBinder(&binder);
  binder.facts = {true, true, 6};
  EXPECT_EQ(errorOf([&] { make(kSprite); }), 0);
  EXPECT_EQ(binder.log, "bind children ");
  EXPECT_EQ(player_->abortState(), 0);

  binder.log.clear();
  binder.facts = {true, true, 2};  // bound to a character of another kind
  Atom error = kNullObjectAtom;
  EXPECT_EQ(errorOf([&] { make(kSprite); }, &error), 2136);
  EXPECT_TRUE(top()->instanceOf(error, cls(3)) == kTrueAtom);  // InvalidQPVError
  EXPECT_EQ(binder.log, "bind refused ");
  EXPECT_EQ(player_->abortState(), 1);

  player_->setAbortState(0);
  binder.log.clear();
  binder.facts = {false, false, 0};  // no core could be made
  EXPECT_EQ(errorOf([&] { make(kSprite); }), 2136);
  EXPECT_EQ(binder.log, "bind ");

  // Outside movie code the builtin flag set applies: kind 0 is refused.
  binder.facts = {true, true, 0};
  EXPECT_EQ(errorOf([&] { make(kSprite); }), 2136);

  binder.log.clear();
  EXPECT_EQ(errorOf([&] { make(kSimpleButton); }), 0);
  EXPECT_EQ(binder.log, "button ");
  // A state given goes through its setter first, before the button reads
  // its states; the getters give back what was stored (no display node is
  // bound here: the node's half is the stage's test).
  binder.log.clear();
  binder.facts = {true, true, 6};
  Atom sprite = make(kSprite);
  binder.log.clear();
  Atom button = kNullObjectAtom;
  EXPECT_EQ(errorOf([&] { button = make(kSimpleButton, {sprite}); }), 0);
  EXPECT_EQ(binder.log, "button ");
  EXPECT_EQ(get(button, "upState"), sprite);
  EXPECT_EQ(get(button, "overState"), kNullObjectAtom);
  EXPECT_EQ(errorOf([&] { set(button, "hitTestState", sprite); }), 0);
  EXPECT_EQ(get(button, "hitTestState"), sprite);
  EXPECT_EQ(errorOf([&] { set(button, "upState", kNullObjectAtom); }), 0);
  EXPECT_EQ(get(button, "upState"), kNullObjectAtom);
}

// What a video texture's "renderState" event says of a decoder's render
// kind and colour space number.
TEST(VideoTextureRenderState, StatusAndColourSpaceNames) {
  const std::pair<int32_t, const char*> kinds[] = {{2, "accelerated"}, {1, "software"}, {0, "unavailable"},
                                                   {3, "unavailable"}, {-1, "unavailable"}};
  for (const auto& [kind, status] : kinds) EXPECT_STREQ(api::natives::videoRenderStatus(kind), status) << kind;
  const std::pair<int32_t, const char*> spaces[] = {
      {0, "BT.601"},  {1, "BT.709"},   {2, "SMP240M"},           {3, "USFCC"},           {4, "Custom"},
      {5, "Unknown"}, {6, "RGB"},      {7, "Unknown"},           {15, "Unknown"},        {16, "BT.601 full range"},
      {17, "BT.709 full range"},       {18, "SMP240M full range"}, {19, "USFCC full range"},
      {20, "Custom full range"},       {21, "Unknown"},          {-1, "Unknown"}};
  for (const auto& [number, name] : spaces) EXPECT_STREQ(api::natives::videoColorSpaceName(number), name) << number;
}

}  // namespace
}  // namespace tq
