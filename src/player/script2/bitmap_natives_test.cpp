// The script-2 BitmapData class through the native class table: what the
// constructor makes and refuses, the result codes of every method on good
// and wrong receivers and arguments, the overlapping copy, the octave
// limit, dispose, the wrappers made through glint.display.BitmapData, a
// conversion that takes the calling clip away, and the clips' attachBitmap
// and beginBitmapFill over the same objects.
#include "player/script2/bitmap_natives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "player/script2/clip_tree_fixture.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "render/drawing/drawing_list.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "stage/list/display_node.h"

namespace tq {
namespace {

using script2::Script2Object;
using script2::Script2Value;

// Each call here goes through a function object built from a class number and a method number, so
// the tests exercise the dispatch by number as well as the operation behind it. Results are mostly
// compared as text, which lets numbers, booleans and undefined share one table.
class BitmapNativesTest : public testing::ContextClipTreeTest {
 protected:
  // A fatal failure inside start leaves start but not this method, so it is asked for here before
  // useContext goes on with a stage that may not have started.
  void SetUp() override {
    ContextClipTreeTest::SetUp();
    start(8);
    if (HasFatalFailure()) return;
    useContext();
  }
  // The longest list passed in these tests has seven values (paletteMap). Anything beyond nine is
  // dropped by invoke rather than written past its array.
  static constexpr int kMaxArgs = 9;
  // The caller is the timeline the native takes as its calling clip. It is a parameter because one
  // test has to remove that clip while the call is running; make and call pass the root's timeline
  // instead.
  Script2Value invoke(uint32_t id, uint32_t method, const Script2Value& self, std::initializer_list<Script2Value> args,
                      bool construct, script2::Script2Timeline* caller) {
    Script2Value a[kMaxArgs];
    int count = 0;
    for (const Script2Value& v : args)
      if (count < kMaxArgs) a[count++] = v;
    // A new function object is made for each call, and construct is given both to it and to the
    // call, so the two agree on whether this is a constructor.
    Script2Value fn;
    script2::makeNativeFunction(rt(), id, method, construct, &fn);
    return script2::callNativeFunction(rt(), fn.object(), self, a, count, construct, caller);
  }
  // What comes back is the constructor's answer, not the receiver that was passed in, so a refused
  // bitmap shows as undefined.
  Script2Value make(std::initializer_list<Script2Value> args) {
    return invoke(1100, 0, Script2Value::newObject(rt()), args, true, levelTimeline());
  }
  Script2Value call(uint32_t method, const Script2Value& self, std::initializer_list<Script2Value> args = {}) {
    return invoke(1100, method, self, args, false, levelTimeline());
  }
  script2::Script2Timeline* levelTimeline() { return CorePlayer::script2TimelineOf(player_->rootTimeline()); }
  Script2Value n(double x) { return Script2Value::fromNumber(rt(), x); }
  Script2Value s(const char* t) { return Script2Value::fromCString(rt(), t, 8); }
  Script2Value yes() { return Script2Value::fromBoolean(true); }
  Script2Value no() { return Script2Value::fromBoolean(false); }
  std::string text(const Script2Value& v) { return valueText(v); }
  // A plain object with these four members is enough for the rectangle arguments; the tests need
  // no Rectangle class for passing one.
  Script2Value box(double x, double y, double w, double h) {
    Script2Value r = Script2Value::newObject(rt());
    r.object()->setMemberByName("x", n(x));
    r.object()->setMemberByName("y", n(y));
    r.object()->setMemberByName("width", n(w));
    r.object()->setMemberByName("height", n(h));
    return r;
  }
  Script2Value at(double x, double y) {
    Script2Value r = Script2Value::newObject(rt());
    r.object()->setMemberByName("x", n(x));
    r.object()->setMemberByName("y", n(y));
    return r;
  }
  // The kind is checked before the peer is read, because the peer of another kind would be
  // something other than a bitmap core. The pointer is borrowed: no count is taken, so it must not
  // be used after its holders are gone.
  BitmapDataCore* coreOf(const Script2Value& v) {
    Script2Object* o = v.object();
    return o && o->kind() == kScript2BitmapDataKind ? reinterpret_cast<BitmapDataCore*>(o->extras()->nativePeer)
                                                    : nullptr;
  }
  // Method 10 answers the colour with its alpha on top, so a bitmap made opaque and filled with 0
  // reads 0xFF000000. Tests that care for the colour alone mask the top byte off.
  uint32_t pixel(const Script2Value& bd, int x, int y) { return uint32_t(script2::script2ToNumber(rt(), call(10, bd, {n(x), n(y)}))); }
  // Plays the constructor of a Rectangle class: it stores the arguments it got on the receiver, so
  // a test can read back which four numbers the native handed over. Missing arguments leave their
  // members unset.
  static void recordRectangle(script2::NativeCallRecord* r) {
    const char* names[4] = {"x", "y", "width", "height"};
    if (Script2Object* o = r->self.object())
      for (int i = 0; i < 4 && i < r->argc; ++i) o->setMemberByName(names[i], r->args[i]);
  }
  Script2Value clipValue() { return Script2Value::fromObject(rt(), tree_->scriptObjectOf(timeline())); }
};

TEST_F(BitmapNativesTest, TheConstructorMakesABitmapOrUndefined) {
  inContext([&] {
    Script2Value bd = make({n(4), n(3)});
    ASSERT_NE(coreOf(bd), nullptr);
    // Methods 100, 102 and 106 read the width, the height and whether the bitmap has alpha. With
    // two arguments it has; a false third argument makes it opaque, whatever alpha the fill colour
    // carries.
    EXPECT_EQ(text(call(100, bd)), "4");
    EXPECT_EQ(text(call(102, bd)), "3");
    EXPECT_EQ(text(call(106, bd)), "true");
    EXPECT_EQ(pixel(bd, 1, 1), 0xFFFFFFFFu);  // the default fill
    EXPECT_EQ(text(call(106, make({n(4), n(3), no(), n(0x80123456)}))), "false");
    // One argument, no size, sizes past the rule, 8191 x 8191 (more pixels
    // than the rule allows), and a receiver that is already a bitmap.
    for (auto args : {std::initializer_list<Script2Value>{n(10)}, {}, {n(100000), n(100000)}, {n(0), n(5)},
                      {n(-3), n(5)}, {n(8191), n(8191)}, {n(NAN), n(5)}})
      EXPECT_TRUE(make(args).isUndefined()) << args.size();
    EXPECT_TRUE(invoke(1100, 0, bd, {n(2), n(2)}, true, levelTimeline()).isUndefined());
  });
}

// Every method on receivers that are not a usable BitmapData: -1 (the
// constructor aside), and nothing breaks.
TEST_F(BitmapNativesTest, WrongReceiversAnswerMinusOne) {
  inContext([&] {
    // A disposed bitmap keeps its kind, so a check of the kind alone would let it through; the
    // methods must also find its core unusable.
    Script2Value disposed = make({n(4), n(4)});
    call(22, disposed);
    Script2Value filterLike = Script2Value::newObject(rt());
    // An object of another native kind, 29 instead of 27: having a kind of its own must not be
    // enough to pass as a bitmap.
    filterLike.object()->setKind(29);
    const Script2Value receivers[] = {Script2Value(), Script2Value::newObject(rt()), n(7), s("b"), clipValue(),
                                      filterLike, disposed};
    // Five numbers satisfy the argument count of the shorter methods, so there the -1 can come
    // from the receiver. Methods that need more arguments answer -1 on either ground.
    for (const Script2Value& self : receivers)
      for (uint32_t m : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u, 20u,
                         21u, 22u, 23u, 24u, 100u, 102u, 104u, 106u})
        EXPECT_EQ(text(call(m, self, {n(1), n(1), n(1), n(1), n(1)})), "-1") << m << " on " << text(self);
    // Numbers between the read-only properties, and past the table, do nothing.
    Script2Value bd = make({n(4), n(4)});
    // On a good receiver an unknown method number answers undefined, which keeps it apart from the
    // -1 of a known method that refused.
    for (uint32_t m : {25u, 101u, 103u, 105u, 107u, 999u}) EXPECT_TRUE(call(m, bd).isUndefined()) << m;
  });
}

TEST_F(BitmapNativesTest, ResultCodesOfTheMethods) {
  inContext([&] {
    // The rows below run in order on this one bitmap and change it as they go, while other serves
    // only as a source and stays black.
    Script2Value bd = make({n(8), n(8), yes(), n(0xff000000)});
    Script2Value other = make({n(8), n(8), yes(), n(0xff000000)});
    Script2Value narrow = make({n(4), n(8)});
    Script2Value low = make({n(8), n(4)});
    // An object without a native kind. It is refused as a colour transform (-3) and as a filter
    // (-5), but paletteMap takes it in place of its four tables.
    Script2Value ct = Script2Value::newObject(rt());
    struct Case {
      uint32_t method;
      // The list does not own its values. Initialising the table with braces keeps the arrays
      // behind the lists alive as long as cases itself, so a Case copied to something that lives
      // longer would point at dead values.
      std::initializer_list<Script2Value> args;
      const char* answer;
    };
    // Methods 17, 18 and 20 answer -1 when they are done as well as when arguments are missing,
    // hence the notes on those rows. Order matters further down: the threshold row finds all 8 x 8
    // = 64 pixels of other equal to black and turns bd red, which gives the later floodFill
    // something to change to green.
    const Case cases[] = {
        {2, {n(1), n(1), n(0xff00ff)}, "0"},                                  // setPixel
        {2, {n(1), n(1)}, "-1"},                                              // too few
        {6, {n(1), n(0)}, "0"},                                               // scroll
        {19, {n(5)}, "0"},                                                    // noise
        {3, {box(0, 0, 2, 2), n(0xff0000)}, "0"},                             // fillRect
        {3, {n(5), n(0xff0000)}, "-1"},                                       // no rectangle
        {15, {box(0, 0, 2, 2), ct}, "-3"},                                    // no ColorTransform
        {15, {n(1), ct}, "-2"},                                               // no rectangle
        {17, {other, box(0, 0, 8, 8), at(0, 0), ct, ct, ct, ct}, "-1"},       // paletteMap (done)
        {17, {n(4), box(0, 0, 8, 8), at(0, 0), ct, ct, ct, ct}, "-2"},
        {17, {other, box(0, 0, 8, 8), at(0, 0), ct}, "-1"},                   // too few
        {18, {other, box(0, 0, 8, 8), at(0, 0), n(128), n(128)}, "-1"},       // too few
        {9, {other, box(0, 0, 8, 8), at(0, 0), n(1)}, "-1"},                  // too few
        {14, {n(8), n(8), n(2), n(1), no()}, "-1"},                           // too few
        {18, {other, box(0, 0, 8, 8), at(0, 0), n(128), n(128), n(128)}, "-1"},  // merge (done)
        {20, {other, box(0, 0, 8, 8), at(0, 0), n(1), n(2)}, "-1"},           // copyChannel (done)
        {4, {other, box(0, 0, 8, 8), at(0, 0)}, "0"},                         // copyPixels
        {4, {n(3), box(0, 0, 8, 8), at(0, 0)}, "-2"},                         // no source
        {4, {other, n(3), at(0, 0)}, "-4"},                                   // no rectangle
        {4, {other, box(0, 0, 8, 8)}, "-1"},                                  // too few
        {5, {other, box(0, 0, 8, 8), at(0, 0), ct}, "-5"},                    // no filter
        {7, {other, box(0, 0, 8, 8), at(0, 0), s("=="), n(0xff000000), n(0xffff0000)}, "64"},
        {9, {other, box(0, 0, 8, 8), at(0, 0), n(1), n(0)}, "1"},             // pixelDissolve's next seed
        {12, {n(7), n(7), n(0xff00ff00)}, "1"},                               // floodFill changed
        {12, {n(70), n(7), n(0xff00ff00)}, "0"},                              // outside
        {24, {narrow}, "-3"},
        {24, {low}, "-4"},
        {24, {n(4)}, "-2"},
        {16, {n(4), n(0), at(1, 1)}, "-2"},                                   // hitTest: no first point
        {16, {at(0, 0), n(0), n(4)}, "-3"},                                   // no second object
        {16, {at(0, 0), n(0), at(1, 1)}, "true"},
        {8, {n(4)}, "-2"},                                                    // draw: nothing to draw
        {8, {other, n(4)}, "-4"},                                             // no matrix
        {8, {other}, "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(call(c.method, bd, c.args)), c.answer) << c.method;
    // Compare answers 0 for equal pixels. This also shows that none of the calls above wrote to
    // their source.
    EXPECT_EQ(text(call(24, other, {make({n(8), n(8), yes(), n(0xff000000)})})), "0");
    // The colour bounds as a Rectangle of the movie's class, when it has one.
    EXPECT_TRUE(call(13, bd, {n(0xffffffff), n(0xff00ff00)}).isUndefined());
    Script2Object* rect = nativeFunction(&recordRectangle);
    rect->setMemberByName("prototype", Script2Value::newObject(rt()));
    glintPackage("geom")->setMemberByName("Rectangle", Script2Value::fromObject(rt(), rect));
    // Columns 2 to 5 of row 3 become red. The bitmap is opaque, so the fill 0xff0000 is stored as
    // 0xffff0000, and the search has to name that alpha because its mask 0xffffffff compares every
    // bit.
    Script2Value plain = make({n(8), n(8), no(), n(0)});
    call(3, plain, {box(2, 3, 4, 1), n(0xff0000)});
    // Reads the four members that recordRectangle stored, in x, y, width, height order, each
    // followed by a space.
    auto bounds = [&](uint32_t colour) {
      Script2Value found = call(13, plain, {n(0xffffffff), n(colour)});
      std::string out;
      for (const char* k : {"x", "y", "width", "height"}) {
        Script2Value v;
        script2::getMemberByName(rt(), found.object(), k, &v, 0, nullptr);
        out += text(v) + " ";
      }
      return out;
    };
    EXPECT_EQ(bounds(0xffff0000), "2 3 4 1 ");
    EXPECT_EQ(bounds(0xff00ff00), "0 0 0 0 ");  // none: the empty rectangle
  });
}

TEST_F(BitmapNativesTest, ThresholdTextsAndTheOctaveLimit) {
  inContext([&] {
    // Four pixels in one row: the next three calls overwrite columns 0 to 2 with rising greys and
    // leave column 3 black.
    Script2Value source = make({n(4), n(1), yes(), n(0xff000000)});
    call(11, source, {n(0), n(0), n(0xff101010)});
    call(11, source, {n(1), n(0), n(0xff202020)});
    call(11, source, {n(2), n(0), n(0xff303030)});
    // A new transparent destination is made for each operator, so no count depends on an earlier
    // one. The answer is the number of pixels that passed the test against the middle grey.
    auto count = [&](const char* op) {
      Script2Value dest = make({n(4), n(1), yes(), n(0)});
      return text(call(7, dest, {source, box(0, 0, 4, 1), at(0, 0), s(op), n(0xff202020), n(0xffffffff)}));
    };
    EXPECT_EQ(count("<"), "2");  // the black and the first grey
    // The text "<>" works as "<" and not as "not equal": three of the four pixels differ from the
    // middle grey, but the count is 2.
    EXPECT_EQ(count("<>"), count("<"));
    // The middle grey alone equals the threshold; with ">=" the lighter grey of column 2 joins it.
    EXPECT_EQ(count("=="), "1");
    EXPECT_EQ(count(">="), "2");
    // 40 octaves make what 30 make.
    Script2Value a = make({n(16), n(16)}), b = make({n(16), n(16)});
    call(14, a, {n(8), n(8), n(40), n(3), no(), yes()});
    call(14, b, {n(8), n(8), n(30), n(3), no(), yes()});
    EXPECT_EQ(text(call(24, a, {b})), "0");
    // A million octaves has to come back with the normal answer too; here the pixels are not
    // compared.
    EXPECT_EQ(text(call(14, a, {n(8), n(8), n(1e6), n(3), no(), yes()})), "0");
  });
}

// Columns 0-5 copied onto 2-7 of the same bitmap read the original columns.
TEST_F(BitmapNativesTest, ACopyOntoItselfReadsTheOriginalPixels) {
  inContext([&] {
    Script2Value bd = make({n(8), n(1), no(), n(0)});
    // Column x gets the blue value x * 16, so each of the eight columns can be told from the
    // others: 0, 16, 32 and on to 112.
    for (int x = 0; x < 8; ++x) call(2, bd, {n(x), n(0), n(x * 16)});
    EXPECT_EQ(text(call(4, bd, {bd, box(0, 0, 6, 1), at(2, 0)})), "0");
    // Columns 0 and 1 keep 0 and 16, and columns 2 to 7 get the old 0 to 80. A copy in place from
    // left to right would read columns it had already written and repeat 0, 16, 0, 16 to the end.
    const uint32_t want[8] = {0, 16, 0, 16, 32, 48, 64, 80};
    // The bitmap is opaque, so its alpha byte of 0xFF is masked off before the comparison with the
    // plain blue values.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(pixel(bd, x, 0) & 0xFFFFFF, want[x]) << x;
  });
}

TEST_F(BitmapNativesTest, DisposeCloneAndTheWrappers) {
  inContext([&] {
    Script2Value bd = make({n(5), n(6)});
    // Dispose answers -1 on a live bitmap as well, so the answer proves nothing by itself. The
    // width read turning from 5 to -1 is what shows that the pixels are gone.
    EXPECT_EQ(text(call(22, bd)), "-1");
    EXPECT_EQ(bd.object()->kind(), kScript2BitmapDataKind);
    EXPECT_EQ(text(call(100, bd)), "-1");
    // Without glint.display.BitmapData neither clone nor compare can
    // answer a bitmap.
    Script2Value fresh = make({n(5), n(6), yes(), n(0xff00ff00)});
    // Clone is called before this test puts its own class into the package, and it still answers a
    // bitmap.
    EXPECT_NE(coreOf(call(21, fresh)), nullptr);
    Script2Object* display = glintPackage("display");
    // Just the prototype member of the class is set up here; the object itself then has to turn up
    // as the constructor of what compare makes.
    Script2Value cls = make({n(1), n(1)});  // any object as the class
    Script2Value proto = Script2Value::newObject(rt());
    cls.object()->setMemberByName("prototype", proto);
    display->setMemberByName("BitmapData", cls);
    Script2Value changed = make({n(5), n(6), yes(), n(0xff0000ff)});
    // Two bitmaps of one size with different colours: compare answers a new bitmap of the
    // differences instead of a number.
    Script2Value diff = call(24, fresh, {changed});
    ASSERT_NE(coreOf(diff), nullptr);
    EXPECT_EQ(diff.object()->getProto(), proto.object());
    Script2Value ctor;
    ASSERT_TRUE(script2::getMemberByName(rt(), diff.object(), "constructor", &ctor, 0, nullptr));
    EXPECT_EQ(ctor.object(), cls.object());
    // Clearing the global cuts the path to the class. The pixels still differ, but no object can
    // be made for the result, so compare answers -1.
    player_->globalObject(true)->setMemberByName("glint", Script2Value());
    EXPECT_EQ(text(call(24, fresh, {changed})), "-1");
  });
}

// The displacement map filter takes its map from a BitmapData object and
// hands it back as a new object over the same core; a disposed bitmap, or
// a clip that shows none, changes nothing.
TEST_F(BitmapNativesTest, TheDisplacementMapTakesItsMapFromABitmap) {
  inContext([&] {
    Script2Object* display = glintPackage("display");
    Script2Value cls = Script2Value::newObject(rt());
    cls.object()->setMemberByName("prototype", Script2Value::newObject(rt()));
    display->setMemberByName("BitmapData", cls);
    Script2Value map = make({n(4), n(4)});
    // In class 1111, method 0 constructs the filter, 1 reads its map and 2 sets it. The arguments
    // are the map, a point and two channel numbers.
    Script2Value filter = invoke(1111, 0, Script2Value::newObject(rt()), {map, at(1, 2), n(1), n(2)}, true,
                                 levelTimeline());
    ASSERT_EQ(filter.object()->kind(), 36);
    Script2Value got = invoke(1111, 1, filter, {}, false, levelTimeline());
    // Reading the map back wraps the same core in another object, so the pixels are shared while
    // the object identity is not.
    EXPECT_EQ(coreOf(got), coreOf(map));
    EXPECT_NE(got.object(), map.object());
    Script2Value other = make({n(2), n(2)});
    invoke(1111, 2, filter, {other}, false, levelTimeline());
    EXPECT_EQ(coreOf(invoke(1111, 1, filter, {}, false, levelTimeline())), coreOf(other));
    // The map outlives the object it came from, and a disposed one is no map.
    call(22, map);
    // The setter leaves the earlier map in place when the new one is disposed, so the filter still
    // answers other.
    invoke(1111, 2, filter, {map}, false, levelTimeline());
    EXPECT_EQ(coreOf(invoke(1111, 1, filter, {}, false, levelTimeline())), coreOf(other));
    // Disposing through the script object reaches the core that the filter holds too. The filter
    // then has no usable map, and its getter answers undefined.
    call(22, other);
    EXPECT_TRUE(invoke(1111, 1, filter, {}, false, levelTimeline()).isUndefined());
    // A clip that shows no bitmap is no map either.
    Script2Value fresh = make({n(3), n(3)});
    invoke(1111, 2, filter, {fresh}, false, levelTimeline());
    // The text is taken as a target path. It leads to no bitmap, so fresh, which was set just
    // before, stays the map.
    invoke(1111, 2, filter, {s("a")}, false, levelTimeline());
    EXPECT_EQ(coreOf(invoke(1111, 1, filter, {}, false, levelTimeline())), coreOf(fresh));
  });
}

// A colour whose conversion removes the calling clip: nothing is filled.
TEST_F(BitmapNativesTest, AConversionThatRemovesTheCallerEndsTheCall) {
  inContext([&] {
    Script2Value bd = make({n(4), n(4), no(), n(0)});
    // The record lives on this stack frame and its address is handed to the valueOf function
    // below, so it must outlive the call.
    ClipRemoval removal{player_, static_cast<TimelineThread*>(clip()->timeline()), "255"};
    // The caller has to be the clip's own timeline. With the root's, which the other tests use,
    // the calling clip would still be there after the removal.
    script2::Script2Timeline* caller = timeline();
    // An object with a valueOf function is the way to run code in the middle of an argument
    // conversion: turning the colour into a number calls it.
    Script2Value colour = Script2Value::newObject(rt());
    colour.object()->setMemberByName(
        "valueOf", Script2Value::fromObject(rt(), nativeFunction(&removeOnCall, reinterpret_cast<uintptr_t>(&removal))));
    EXPECT_EQ(text(invoke(1100, 3, bd, {box(0, 0, 4, 4), colour}, false, caller)), "-1");
    // A cleared victim shows that the conversion really ran and removed the clip. Without this
    // check the -1 could have come from some earlier refusal.
    EXPECT_EQ(removal.victim, nullptr);
    EXPECT_EQ(pixel(bd, 1, 1), 0xFF000000u);
  });
}

// Method 25 of class 900 takes the bitmap, a script depth, the snapping name and the smoothing
// flag. Names match in either case, and an unknown name counts as "auto", which is 2.
TEST_F(BitmapNativesTest, AttachBitmapPlacesTheBitmapWithItsSnapping) {
  inContext([&] {
    Script2Value bd = make({n(6), n(4)});
    Script2Value c = clipValue();
    struct Case {
      const char* snapping;
      int expected;
    } cases[] = {{"Always", 1}, {"NEVER", 0}, {"auto", 2}, {"sometimes", 2}};
    // Each row attaches at a depth of its own, 3 to 6, so no row replaces the one before it and
    // the later checks find all four in place.
    int depth = 3;
    for (const Case& k : cases) {
      invoke(900, 25, c, {bd, n(depth), s(k.snapping), yes()}, false, levelTimeline());
      // Display list depths lie 0x4000 above script depths. Asking for the last child below one
      // more than the wanted depth finds the child at that depth if there is one: script depth 3
      // is 16387, looked for below 16388.
      CoreDisplayObject* shown = clip()->lastChildBelow(depth + 0x4000 + 1);
      ASSERT_NE(shown, nullptr);
      ASSERT_EQ(shown->depth(), depth + 0x4000) << k.snapping;
      // The display object shows the very core of the script object, not a copy of its pixels.
      EXPECT_EQ(shown->bitmapSource(), coreOf(bd));
      EXPECT_EQ(shown->bitmapPixelSnapping, k.expected) << k.snapping;
      EXPECT_TRUE(shown->bitmapSmoothing);
      ++depth;
    }
    // The same depth again replaces; a disposed bitmap, a plain object and
    // a missing depth attach nothing.
    invoke(900, 25, c, {bd, n(3)}, false, levelTimeline());
    EXPECT_EQ(clip()->lastChildBelow(3 + 0x4000 + 1)->bitmapPixelSnapping, 2);
    Script2Value gone = make({n(2), n(2)});
    call(22, gone);
    invoke(900, 25, c, {gone, n(20)}, false, levelTimeline());
    invoke(900, 25, c, {Script2Value::newObject(rt()), n(21)}, false, levelTimeline());
    invoke(900, 25, c, {bd}, false, levelTimeline());
    // The lookup still finds a child, the one at script depth 6, so its depth can be read; it just
    // must not be the depth that was asked for.
    EXPECT_NE(clip()->lastChildBelow(20 + 0x4000 + 1)->depth(), 20 + 0x4000);
    EXPECT_NE(clip()->lastChildBelow(21 + 0x4000 + 1)->depth(), 21 + 0x4000);
  });
}

TEST_F(BitmapNativesTest, BeginBitmapFillMapsPixelsToTwips) {
  inContext([&] {
    Script2Value bd = make({n(6), n(4)});
    Script2Value c = clipValue();
    // Without a matrix one pixel covers 20 twips, the fill repeats and it is not smoothed. The
    // first fill is checked against these defaults below.
    invoke(901, 11, c, {bd}, false, levelTimeline());
    Script2Value m = Script2Value::newObject(rt());
    // Scales and offsets are both multiplied by 20: a = 2 gives 40, d = 0.5 gives 10, tx = 3 gives
    // 60 and ty = -1 gives -20.
    for (auto [k, v] : {std::pair{"a", 2.0}, {"b", 0.0}, {"c", 0.0}, {"d", 0.5}, {"tx", 3.0}, {"ty", -1.0}})
      m.object()->setMemberByName(k, n(v));
    invoke(901, 11, c, {bd, m, no(), yes()}, false, levelTimeline());
    invoke(901, 11, c, {Script2Value::newObject(rt())}, false, levelTimeline());  // no bitmap: nothing
    const DrawingList* d = clip()->drawing();
    ASSERT_NE(d, nullptr);
    std::vector<const DrawingBitmap*> fills;
    // The drawing may hold other commands, so the bitmap fills are picked out. The style of such a
    // command is the index of its bitmap entry.
    for (const DrawingCommand& cmd : d->commands())
      if (cmd.op == DrawingOp::kBitmapFill) fills.push_back(d->bitmap(cmd.style));
    // Two fills from three calls: the plain object in the last call added no command.
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(d->bitmapCore(0), coreOf(bd));
    EXPECT_FLOAT_EQ(fills[0]->matrix.getA(), 20.0f);
    EXPECT_FLOAT_EQ(fills[0]->matrix.getD(), 20.0f);
    EXPECT_EQ(fills[0]->matrix.tx, 0);
    EXPECT_TRUE(fills[0]->repeat);
    EXPECT_FALSE(fills[0]->smooth);
    EXPECT_FLOAT_EQ(fills[1]->matrix.getA(), 40.0f);
    EXPECT_FLOAT_EQ(fills[1]->matrix.getD(), 10.0f);
    EXPECT_EQ(fills[1]->matrix.tx, 60);
    EXPECT_EQ(fills[1]->matrix.ty, -20);
    EXPECT_FALSE(fills[1]->repeat);
    EXPECT_TRUE(fills[1]->smooth);
  });
}

// The clip movie with a 2 x 2 lossless bitmap exported as "tile".
class BitmapLibraryTest : public BitmapNativesTest {
 protected:
  // The setup of the clip tree fixture is called directly, passing over the one in
  // BitmapNativesTest, which would start the standard movie in place of this one.
  void SetUp() override {
    ContextClipTreeTest::SetUp();
    testing::MovieWriter lib(8);
    lib.frameHeader(0, 2000, 0, 2000, 24 << 8, 1);
    // Four different colours, listed row by row, so that a read of (1, 1) must give the last one
    // and a read of (0, 0) the first.
    lib.losslessBitmap(7, 2, 2, {0xff112233, 0xff445566, 0xff778899, 0xffaabbcc}, false);
    // The sprite is exported beside the bitmap so that a name which exists but is no bitmap can be
    // tried as well.
    lib.exportAssets({{7, "tile"}, {2, "outerClip"}});
    lib.rectangleShape(1, 0, 400, 0, 200, 0xff0000ff);
    testing::MovieWriter outer(8);
    outer.showFrame();
    lib.defineSprite(2, outer);
    testing::MovieWriter::Placement a;
    a.depth = 1;
    a.character = 2;
    a.name = "a";
    lib.placeObject2(a);
    lib.showFrame();
    startStage(lib.file(testing::BodyForm::kPlain));
    if (HasFatalFailure()) return;
    player_->DoPlay(true);
    useContext();
  }
};

// loadBitmap (40) on the class: a bitmap the calling movie exports, with
// the class's prototype; anything else (a sprite, no name, nothing
// exported under it) answers undefined.
TEST_F(BitmapLibraryTest, LoadBitmapMakesTheExportedBitmap) {
  inContext([&] {
    // Here the receiver stands for the class itself: method 40 takes the prototype of the new
    // object from it, so the receiver needs no bitmap of its own.
    Script2Value cls = Script2Value::newObject(rt());
    Script2Value proto = Script2Value::newObject(rt());
    cls.object()->setMemberByName("prototype", proto);
    Script2Value tile = call(40, cls, {s("tile")});
    ASSERT_NE(coreOf(tile), nullptr);
    EXPECT_EQ(tile.object()->getProto(), proto.object());
    EXPECT_EQ(text(call(100, tile)), "2");
    EXPECT_EQ(pixel(tile, 1, 1), 0xffaabbccu);
    // A write gives the shared image pixels of its own.
    EXPECT_EQ(text(call(2, tile, {n(0), n(0), n(0x010203)})), "0");
    EXPECT_EQ(pixel(tile, 0, 0), 0xff010203u);
    // Loading the same name again still gives the first pixel as the movie defined it, so the
    // write above did not reach the library image.
    EXPECT_EQ(pixel(call(40, cls, {s("tile")}), 0, 0), 0xff112233u);
    for (auto args : {std::initializer_list<Script2Value>{s("outerClip")}, {s("nothing")}, {}})
      EXPECT_TRUE(call(40, cls, args).isUndefined()) << args.size();
  });
}

}  // namespace
}  // namespace tq
