/*
 * Checks the headless window core and the free functions around it: option texts, resize edges,
 * coordinates and screen rectangles. The tests of bounds and closing attach a BoundsLog with
 * setEvents before the calls they watch, then compare its strings in order, so a missing, extra or
 * early event fails. BoundsLog also feeds an answer back, since its preventClosing decides whether
 * a user's close goes ahead. Each test builds its own core, so no window state passes from one to
 * the next.
 */
#include "surface/window/native_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tq {
namespace {

TEST(WindowOptionValues, TextsAndNumbersFollowTheTables) {
  struct Case {
    WindowOption option;
    int32_t value;
    const char* text;  // "" : no text
  } cases[] = {
      {WindowOption::kSystemChrome, 0, "standard"}, {WindowOption::kSystemChrome, 3, "none"},
      {WindowOption::kSystemChrome, 7, "standard"}, {WindowOption::kSystemChrome, -1, "standard"},
      {WindowOption::kType, 3, "modal"},            {WindowOption::kType, 4, "embedded"},
      {WindowOption::kType, 5, ""},                 {WindowOption::kRenderMode, 2, "gpu"},
      {WindowOption::kRenderMode, 4, ""},
  };
  // An empty view compares equal to "", so the rows without a text need no separate check.
  for (const Case& c : cases) EXPECT_EQ(windowOptionText(c.option, c.value), c.text) << c.value;
  EXPECT_EQ(windowOptionValue(WindowOption::kType, "modal"), 3);
  EXPECT_EQ(windowOptionValue(WindowOption::kRenderMode, "GPU"), -1);  // exact comparison
  EXPECT_EQ(windowOptionValue(WindowOption::kType, "Normal"), -1);
  EXPECT_EQ(windowOptionValue(WindowOption::kSystemChrome, "utility"), 2);
  // The empty text that stands for an unknown value does not convert back to a number.
  EXPECT_EQ(windowOptionValue(WindowOption::kSystemChrome, ""), -1);
}

// Bits add up: B 128 + R 32 = 160, and L 16 + R 32 = 48. Version 7 takes "LR" and skips the x of
// "xT", while version 8 refuses "LR", the lower-case "br" and the three letters of "TLB". No
// letters at all is accepted, with no bits.
TEST(WindowOptionValues, ResizeEdgesByContentVersion) {
  struct Case {
    const char16_t* edges;
    int32_t version;
    bool ok;
    uint32_t bits;
  } cases[] = {
      {u"BR", 8, true, 160}, {u"LR", 8, false, 0}, {u"TB", 8, false, 0}, {u"TLB", 8, false, 0},
      {u"br", 8, false, 0},  {u"br", 7, true, 160}, {u"", 8, true, 0},   {u"xT", 7, true, 64},
      {u"T", 13, true, 64},  {u"LR", 7, true, 48},
  };
  for (const Case& c : cases) {
    const ResizeEdges r = parseResizeEdges(c.edges, c.version);
    EXPECT_EQ(r.ok, c.ok) << c.version;
    // For a refused text only ok counts; its bits are not compared.
    if (r.ok) {
      EXPECT_EQ(r.bits, c.bits);
    }
  }
}

TEST(WindowOptionValues, CoordinatesAndTheLargestWindow) {
  EXPECT_TRUE(windowCoordinateAcceptable(0));
  // Exactly -2^31 is still accepted.
  EXPECT_TRUE(windowCoordinateAcceptable(-2147483648.0));
  EXPECT_FALSE(windowCoordinateAcceptable(std::nan("")));
  EXPECT_FALSE(windowCoordinateAcceptable(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(windowCoordinateAcceptable(-std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(windowCoordinateAcceptable(4294967296.0));
  EXPECT_EQ(windowCoordinate(2.5), 2);  // halves to even
  EXPECT_EQ(windowCoordinate(3.5), 4);
  // 2e9 is below 2^31, so it would be accepted as a coordinate and only then clamped to 2^30 - 1:
  // the two limits differ.
  EXPECT_EQ(windowCoordinate(2e9), 1073741823);
  EXPECT_EQ(windowCoordinate(-2e9), -1073741823);
  // The root movie's format is looked at first: 13 gives the large limit even with content version
  // 7.
  EXPECT_EQ(windowSystemMaxSize(13, 7), 107374182);
  EXPECT_EQ(windowSystemMaxSize(12, 7), 2880);
  EXPECT_EQ(windowSystemMaxSize(12, 8), 4095);
}

// Turns the window's events into strings, in the order they arrive. Activation is not overridden,
// so activate() leaves nothing in seen.
struct BoundsLog final : NativeWindowEvents {
  std::vector<std::string> seen;
  bool preventClosing = false;
  bool dispatchClosing() override {
    seen.push_back("closing");
    return preventClosing;
  }
  void dispatchClose() override { seen.push_back("close"); }
  void dispatchBoundsChange(bool moved, bool resized, const ScreenRect& before, const ScreenRect& after) override {
    // Both flags together read "moveresize". Only the left edge and the width are written, so a
    // vertical change shows in the flags alone.
    seen.push_back(std::string(moved ? "move" : "") + (resized ? "resize" : "") + " " + std::to_string(before.left) +
                   "->" + std::to_string(after.left) + " w" + std::to_string(after.width()));
  }
};

TEST(RecordingNativeWindow, AnswersAsThePlatformAndMovesItsBounds) {
  RecordingNativeWindowCore w(NativeWindowOptions{}, ScreenRect{0, 1280, 0, 800});
  BoundsLog events;
  w.setEvents(&events);
  EXPECT_EQ(w.bounds(), (ScreenRect{0, 1280, 0, 800}));  // unset: the screen's
  EXPECT_EQ(w.title(), "NULL");
  w.setTitle("Hello");
  EXPECT_EQ(w.title(), "NULL");
  double mw, mh;
  w.maxSize(&mw, &mh);
  EXPECT_EQ(mw, 320);
  EXPECT_EQ(mh, 480);
  EXPECT_TRUE(w.orderToFront());
  EXPECT_TRUE(w.orderInFrontOf(w));
  EXPECT_FALSE(w.startResize(160));
  w.setBounds({10, 110, 0, 50});
  w.setX(100);  // left 10, right 110 -> left 100, right 200
  EXPECT_EQ(w.bounds(), (ScreenRect{100, 200, 0, 50}));
  w.setWidth(300);
  EXPECT_EQ(w.bounds(), (ScreenRect{100, 400, 0, 50}));
  w.setHeight(50);  // no change: no event
  // Left becomes INT32_MAX and right cannot move the same distance, so the width shrinks from 300
  // to 0 and the event is a resize as well as a move.
  w.setX(INT32_MAX);  // the right edge saturates
  EXPECT_EQ(w.bounds().right, INT32_MAX);
  // Five setter calls give four events. The first one's old left edge, 0, is the screen's, which
  // stood in until bounds were set.
  EXPECT_EQ(events.seen, (std::vector<std::string>{"moveresize 0->10 w100", "move 10->100 w100",
                                                   "resize 100->100 w300", "moveresize 100->2147483647 w0"}));
}

TEST(RecordingNativeWindow, CloseOnceAndAUserCloseThatIsPrevented) {
  RecordingNativeWindowCore w(NativeWindowOptions{}, ScreenRect{0, 1280, 0, 800});
  BoundsLog events;
  w.setEvents(&events);
  w.activate();
  EXPECT_TRUE(w.isActive());
  events.preventClosing = true;
  EXPECT_FALSE(w.closeFromUser());
  EXPECT_FALSE(w.isClosed());
  events.preventClosing = false;
  EXPECT_TRUE(w.closeFromUser());
  EXPECT_TRUE(w.isClosed());
  // A second close sends no second "close".
  w.close();
  w.activate();  // nothing once closed
  EXPECT_FALSE(w.isActive());
  EXPECT_EQ(events.seen, (std::vector<std::string>{"closing", "closing", "close"}));
}

// Script's close waits for the next turn: the window reads open, refuses
// showing, and a second request or a user close in between neither asks
// "closing" nor closes twice.
TEST(RecordingNativeWindow, ARequestedCloseFinishesOnceLater) {
  RecordingNativeWindowCore w(NativeWindowOptions{}, ScreenRect{0, 1280, 0, 800});
  BoundsLog events;
  w.setEvents(&events);
  EXPECT_TRUE(w.requestClose());
  EXPECT_FALSE(w.isClosed());
  EXPECT_FALSE(w.requestClose());
  w.activate();
  EXPECT_FALSE(w.isActive());
  // No "closing" is sent here, because script has already asked for the close.
  EXPECT_TRUE(w.closeFromUser());  // the exit sequence finishes it now
  EXPECT_TRUE(w.isClosed());
  w.finishClose();  // the turn that was scheduled: nothing more
  EXPECT_FALSE(w.requestClose());
  EXPECT_EQ(events.seen, (std::vector<std::string>{"close"}));
  // The refused second request and the refused activate leave no line in the log.
  EXPECT_EQ(w.log(), (std::vector<std::string>{"close requested", "close"}));
}

// A long run's requests are counted past the log's limit, not kept; the
// bounds still change and each change is still sent.
TEST(RecordingNativeWindow, TheLogIsBounded) {
  RecordingNativeWindowCore w(NativeWindowOptions{}, ScreenRect{0, 1280, 0, 800});
  BoundsLog events;
  w.setEvents(&events);
  const int32_t n = int32_t(RecordingNativeWindowCore::kLogLimit) + 10;
  // The right edge alternates between 100 and 101, so each call is a real change and sends an
  // event. Request 4096 has i = 4095, which is odd, hence the 101 in the last line kept.
  for (int32_t i = 0; i < n; ++i) w.setBounds({0, 100 + (i & 1), 0, 100});
  EXPECT_EQ(w.log().size(), RecordingNativeWindowCore::kLogLimit);
  EXPECT_EQ(w.log().back(), "bounds 0 101 0 100");  // the last kept: request 4096
  EXPECT_EQ(w.unlogged(), 10u);
  EXPECT_EQ(w.bounds(), (ScreenRect{0, 101, 0, 100}));  // still applied
  // Fatal on a mismatch, since back() on an empty vector is undefined.
  ASSERT_EQ(events.seen.size(), size_t(n));
  EXPECT_EQ(events.seen.back(), "resize 0->0 w101");
}

TEST(RecordingNativeWindow, AHugeTitleWithNulsIsKeptUpToTheLimit) {
  RecordingNativeWindowCore w(NativeWindowOptions{}, ScreenRect{0, 1280, 0, 800});
  std::string title(1000000, 'x');
  title[1] = '\0';
  w.setTitle(title);
  ASSERT_EQ(w.log().size(), 1u);
  // The NUL is written to the log as a space.
  EXPECT_EQ(w.log()[0].substr(0, 9), "title x x");
  EXPECT_LT(w.log()[0].size(), RecordingNativeWindowCore::kTitleLimit + 40);
}

TEST(ScreenRects, PointsTimesTheScaleAreTruncatedThroughFloats) {
  EXPECT_EQ(screenRectFromPoints(0, 0, 375, 812, 3), (ScreenRect{0, 1125, 0, 2436}));
  EXPECT_EQ(screenRectFromPoints(0.4, 0, 1.3, 1, 1), (ScreenRect{0, 1, 0, 1}));
  EXPECT_EQ(screenRectFromPoints(0, 0, 1e300, 1, 1).right, INT32_MAX);
  // A NaN left edge spoils the right edge derived from it, so both become 0 despite the width of
  // 10.
  EXPECT_EQ(screenRectFromPoints(std::nan(""), 0, 10, 1, 1), (ScreenRect{0, 0, 0, 1}));
  EXPECT_TRUE(screenRectsIntersect({0, 10, 0, 10}, {9, 20, 9, 20}));
  // Right and bottom edges are exclusive: rectangles that only touch at 10 do not intersect.
  EXPECT_FALSE(screenRectsIntersect({0, 10, 0, 10}, {10, 20, 0, 10}));
  EXPECT_FALSE(screenRectsIntersect({0, 10, 0, 10}, {5, 5, 0, 10}));  // empty
}

}  // namespace
}  // namespace tq
