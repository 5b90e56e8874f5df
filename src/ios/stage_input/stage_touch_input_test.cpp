/*
 * Drives StageTouchInput with hand-made finger samples and checks what reaches its sink: mouse
 * calls, touch records and gesture records. Each test makes a LogSink, builds batches with at(),
 * sends them in began, moved, ended order and then compares the text log or the stored records.
 * Time comes from two places, the stamp in a sample and the sink's clock, and a test that depends
 * on a timer sets the clock and calls fireTimers itself. The sink is declared before the input
 * that points at it, so it is destroyed after it.
 */
#include "ios/stage_input/stage_touch_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tq::ios {
namespace {

using Phase = TouchSample::Phase;

// Records every delivery as one line.
class LogSink : public StageInputSink {
 public:
  // Stands still until a test moves it, so a pending hover cannot fire because the test machine is
  // slow.
  double clock = 0;
  // InputModesGateTouchesAndGestures pins the values: 0 reports neither kind, 1 touch records
  // only, 2 gestures only. A test that looks at touch records must therefore set 1.
  int mode = 2;
  bool mapMouse = true;
  bool hover = false;
  std::vector<std::string> log;
  std::vector<GestureEventRecord> gestures;
  std::vector<TouchEventData> touches;

  double now() override { return clock; }
  int inputMode() override { return mode; }
  bool mapTouchToMouse() override { return mapMouse; }
  void hostMouseMove(int32_t x, int32_t y, bool force) override {
    log.push_back("move " + std::to_string(x) + "," + std::to_string(y) + (force ? " force" : ""));
  }
  void hostMouseDown(int32_t x, int32_t y, int32_t c) override {
    log.push_back("down " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(c));
  }
  void hostMouseUp(int32_t x, int32_t y, int32_t c) override {
    log.push_back("up " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(c));
  }
  void hostDoubleClick(int32_t x, int32_t y, int32_t c) override {
    log.push_back("double " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(c));
  }
  void hostTouch(const TouchEventData& t) override {
    // The whole record is kept because the log line shows only stage and primary flag. The line
    // must go on starting with "touch", since mouseLines filters by that prefix.
    touches.push_back(t);
    log.push_back("touch " + std::to_string(int(t.stage)) + (t.primaryPoint ? " primary" : ""));
  }
  void hostGesture(const GestureEventRecord& g) override {
    gestures.push_back(g);
    log.push_back(g.type + " " + std::to_string(g.phase));
  }
  bool touchMayHover(intptr_t) override { return hover; }
  void touchDidHover(intptr_t) override { log.push_back("hover"); }
};

// The defaults describe a first tap beginning at time 0. Moves and ends must pass their own phase.
TouchSample at(intptr_t touch, double x, double y, double t = 0, int taps = 1, Phase p = Phase::kBegan) {
  TouchSample s;
  s.touch = touch;
  s.x = x;
  s.y = y;
  s.timestamp = t;
  s.tapCount = taps;
  s.phase = p;
  return s;
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test.
// Gesture and hover lines stay in the result, and tests in mode 2 have to allow for them.
std::vector<std::string> mouseLines(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const auto& l : log)
    if (l.rfind("touch", 0) != 0) out.push_back(l);
  return out;
}

TEST(StageTouchInputTest, FirstTouchIsTheMouseAndOnlyIt) {
  LogSink sink;
  sink.mode = 1;  // touch records, no gestures
  StageTouchInput input(&sink);
  // Two fingers in one event: the earlier time stamp is the mouse.
  input.touchesBegan({at(2, 50, 60, 0.2), at(1, 10.9, 20.7, 0.1)});
  // Touch 2 comes first in the batch above but has the later stamp, 0.2 against 0.1, so list order
  // must not decide. From here on only touch 1 may produce mouse lines.
  input.touchesMoved({at(1, 12, 22, 0.3, 1, Phase::kMoved), at(2, 51, 60, 0.3, 1, Phase::kMoved)});
  input.touchesEnded({at(1, 12, 22, 0.4, 1, Phase::kEnded)});
  // The second finger is never the mouse, even after the first lifted.
  input.touchesMoved({at(2, 70, 60, 0.5, 1, Phase::kMoved)});
  input.touchesEnded({at(2, 70, 60, 0.6, 1, Phase::kEnded)});
  // Coordinates arrive as whole numbers, 10.9,20.7 as 10,20. Only the move that precedes the press
  // is forced; the drag to 12,22 is not.
  EXPECT_EQ(mouseLines(sink.log),
            (std::vector<std::string>{"move 10,20 force", "down 10,20 1", "move 12,22", "up 12,22 1"}));
  EXPECT_EQ(input.liveTouches(), 0u);
  EXPECT_EQ(input.activeTouchCount(), 0);
}

TEST(StageTouchInputTest, DoubleTapCancelAndTouchToMouseSetting) {
  LogSink sink;
  StageTouchInput input(&sink);
  input.touchesBegan({at(1, 5, 5)});
  // A tap count of 2 on the ending sample adds the double click after the ordinary release, so the
  // host sees up first and double second.
  input.touchesEnded({at(1, 5, 5, 0, 2, Phase::kEnded)});
  input.touchesBegan({at(1, 6, 6)});
  // A cancelled touch must still release the button, or the host would believe it is held.
  input.touchesCancelled({at(1, 6, 6, 0, 1, Phase::kCancelled)});
  EXPECT_EQ(mouseLines(sink.log), (std::vector<std::string>{"move 5,5 force", "down 5,5 1", "up 5,5 1",
                                                            "double 5,5 2", "move 6,6 force", "down 6,6 1",
                                                            "up 6,6 1"}));
  // Without touch-to-mouse only the double click still reaches the host.
  sink.log.clear();
  // The setting changes while the input is alive, so it has to be asked for again in the next
  // sequence.
  sink.mapMouse = false;
  input.touchesBegan({at(1, 5, 5)});
  input.touchesEnded({at(1, 5, 5, 0, 2, Phase::kEnded)});
  EXPECT_EQ(mouseLines(sink.log), (std::vector<std::string>{"double 5,5 2"}));
}

TEST(StageTouchInputTest, InputModesGateTouchesAndGestures) {
  struct Case {
    int mode;
    size_t touches;
    bool gestures;
  };
  // One finger beginning, moving and ending makes three touch records in mode 1. In mode 2 the
  // same finger makes none, but its 100-point move counts as a swipe.
  for (const Case& c : {Case{0, 0, false}, Case{1, 3, false}, Case{2, 0, true}}) {
    LogSink sink;
    sink.mode = c.mode;
    StageTouchInput input(&sink);
    input.touchesBegan({at(1, 0, 0, 0)});
    input.touchesMoved({at(1, 100, 0, 0.1, 1, Phase::kMoved)});  // a swipe
    input.touchesEnded({at(1, 100, 0, 0.2, 1, Phase::kEnded)});
    EXPECT_EQ(sink.touches.size(), c.touches) << c.mode;
    // The four are forced move, down, move and up. mouseLines lets gesture lines through, so their
    // number is subtracted first.
    EXPECT_EQ(!sink.gestures.empty(), c.gestures) << c.mode;
    // Mouse events depend on the touch-to-mouse setting only.
    EXPECT_EQ(mouseLines(sink.log).size() - sink.gestures.size(), 4u) << c.mode;
  }
}

TEST(StageTouchInputTest, TouchRecordsCarryPhaseAndPrimary) {
  LogSink sink;
  sink.mode = 1;
  PointMapping m;
  m.screenScale = 2;
  m.scaleFactorX = 4;
  m.scaleFactorY = 4;
  StageTouchInput input(&sink, m);
  input.touchesBegan({at(7, 10, 20)});
  input.touchesBegan({at(8, 30, 40)});
  // One batch carries an ended and a cancelled sample, and both must come out as a plain end
  // record.
  input.touchesEnded({at(7, 10, 20, 0, 1, Phase::kEnded), at(8, 30, 40, 0, 1, Phase::kCancelled)});
  ASSERT_EQ(sink.touches.size(), 4u);
  // A beginning touch carries the begin and move bits together, so a reader has to test bits and
  // not compare for equality with kBegin.
  EXPECT_EQ(sink.touches[0].stage, TouchEventData::kBegin | TouchEventData::kMove);
  EXPECT_TRUE(sink.touches[0].primaryPoint);
  EXPECT_FALSE(sink.touches[1].primaryPoint);
  EXPECT_EQ(sink.touches[2].stage, TouchEventData::kEnd);
  EXPECT_EQ(sink.touches[3].stage, TouchEventData::kEnd);
  EXPECT_DOUBLE_EQ(sink.touches[0].x, 5.0);  // 10 points x 2 / 4
  // 40 points x 2 / 4.
  EXPECT_DOUBLE_EQ(sink.touches[1].y, 20.0);
  EXPECT_EQ(sink.touches[1].id, sink.touches[0].id + 1);
  EXPECT_DOUBLE_EQ(sink.touches[0].pressure, 1.0);
}

TEST(StageTouchInputTest, HoverDefersThePressOrDropsIt) {
  LogSink sink;
  sink.hover = true;
  StageTouchInput input(&sink);
  // A quick tap: press and release together at the end.
  input.touchesBegan({at(1, 3, 4)});
  // While a hover is possible nothing may be sent at the beginning, because a press cannot be
  // taken back once the host has it.
  EXPECT_TRUE(mouseLines(sink.log).empty());
  // At 0.2 s the hover is not yet due, so firing the timers must leave the press pending.
  sink.clock = 0.2;
  input.fireTimers();
  input.touchesEnded({at(1, 3, 4, 0.2, 1, Phase::kEnded)});
  EXPECT_EQ(mouseLines(sink.log), (std::vector<std::string>{"move 3,4 force", "down 3,4 1", "up 3,4 1"}));
  // A hover that fires drops the press; the moves and release still go.
  sink.log.clear();
  input.touchesBegan({at(1, 3, 4, 1.0)});
  // The clock now stands 0.75 s past the touch's stamp, and the hover fires.
  sink.clock = 1.0 + 0.75;
  input.fireTimers();
  input.touchesMoved({at(1, 5, 4, 1.8, 1, Phase::kMoved)});
  input.touchesEnded({at(1, 5, 4, 1.9, 1, Phase::kEnded)});
  // An up without a down is intended here. The move is not forced, as forcing belongs to the
  // dropped press.
  EXPECT_EQ(mouseLines(sink.log), (std::vector<std::string>{"hover", "move 5,4", "up 5,4 1"}));
}

TEST(StageTouchInputTest, SwipeThresholdsAndOncePerSequence) {
  struct Case {
    double dx, dy;
    bool swipe;
    float ox, oy;
  };
  // The cases sit on both sides of two limits. The main axis must reach 64 points (63 fails), and
  // the other axis may be at most half of it (32 passes, 33 fails). Offsets give only the
  // direction, as -1, 0 or 1.
  for (const Case& c : {Case{64, 32, true, 1, 0}, Case{-64, 0, true, -1, 0}, Case{64, 33, false, 0, 0},
                        Case{0, 70, true, 0, 1}, Case{33, -64, false, 0, 0}, Case{63, 0, false, 0, 0}}) {
    LogSink sink;
    StageTouchInput input(&sink);
    input.touchesBegan({at(1, 100, 100, 1.0)});
    input.touchesMoved({at(1, 100 + c.dx, 100 + c.dy, 1.5, 1, Phase::kMoved)});
    // A swipe is reported once per touch sequence.
    if (c.swipe) input.touchesMoved({at(1, 100 + 2 * c.dx, 100 + 2 * c.dy, 1.6, 1, Phase::kMoved)});
    // The release lies twice as far out, 126 points for the 63 case, and still no swipe is
    // expected: the distance counts on moves, not on the lift.
    input.touchesEnded({at(1, 100 + 2 * c.dx, 100 + 2 * c.dy, 1.7, 1, Phase::kEnded)});
    ASSERT_EQ(sink.gestures.size(), c.swipe ? 1u : 0u) << c.dx << "," << c.dy;
    if (!c.swipe) continue;
    const GestureEventRecord& g = sink.gestures[0];
    EXPECT_EQ(g.type, "gestureSwipe");
    EXPECT_EQ(g.phase, 8);
    EXPECT_FALSE(g.continuing);
    EXPECT_EQ(g.offsetX, c.ox);
    EXPECT_EQ(g.offsetY, c.oy);
    // The position is where the finger began, not the 164 it may have reached.
    EXPECT_EQ(g.x, 100);
    // Velocity is unsigned points per second along the main axis: 64 points in 0.5 s give 128, and
    // -64 gives 128 too.
    EXPECT_DOUBLE_EQ(g.velocity, std::fabs((c.dx != 0 ? c.dx : c.dy) / 0.5));
  }
}

// Two fingers from (100,100) and (200,100), moved by the steps given.
std::vector<GestureEventRecord> twoFingers(const std::vector<std::pair<TouchSample, TouchSample>>& steps,
                                           double viewHeight = 480) {
  LogSink sink;
  StageTouchInput input(&sink, {}, viewHeight);
  // The stamps differ by 0.01 s, which settles which finger is first.
  input.touchesBegan({at(1, 100, 100, 0.0), at(2, 200, 100, 0.01)});
  double t = 0.1;
  for (auto [a, b] : steps) {
    // Steps are stamped 0.15, 0.20 and so on, the same for both fingers. Stamp and phase given by
    // the caller are overwritten, so steps can be written with at()'s defaults.
    a.timestamp = b.timestamp = t += 0.05;
    a.phase = b.phase = Phase::kMoved;
    input.touchesMoved({a, b});
  }
  // There must be at least one step, since back() on an empty vector is undefined.
  auto last = steps.back();
  input.touchesEnded({at(1, last.first.x, last.first.y, t + 0.05, 1, Phase::kEnded)});
  input.touchesEnded({at(2, last.second.x, last.second.y, t + 0.1, 1, Phase::kEnded)});
  return sink.gestures;
}

std::vector<std::string> names(const std::vector<GestureEventRecord>& gs) {
  std::vector<std::string> out;
  for (const auto& g : gs) out.push_back(g.type + " " + std::to_string(g.phase));
  return out;
}

TEST(StageTouchInputTest, PinchZoomsAndRotateMayJoinButPanNever) {
  // Apart by 30 points (zoom), then a turn of about 11 degrees, then a drag.
  auto gs = twoFingers({{at(1, 85, 100), at(2, 215, 100)},
                        {at(1, 85, 110), at(2, 215, 85)},
                        {at(1, 125, 140), at(2, 255, 115)}});
  // The last step drags both fingers by (40, 30) without changing their distance or angle. It must
  // add no pan and no further zoom or rotate record, leaving only the closing pair.
  EXPECT_EQ(names(gs), (std::vector<std::string>{"gestureZoom 2", "gestureRotate 2", "gestureZoom 4",
                                                 "gestureRotate 4"}));
  // The first record already holds the distance after the second step: hypot(130, 25) is about
  // 132.4, against 100 at the start, so the scale is about 1.324.
  EXPECT_FLOAT_EQ(gs[0].scaleX, float(std::hypot(130.0, 25.0)) / 100.0f);
  EXPECT_EQ(gs[0].x, 150);  // the midpoint of where they began
  EXPECT_TRUE(gs[0].transformFlag);
  EXPECT_FALSE(gs[0].continuing);
  // Closing records carry no change of their own: scale 1 and rotation 0.
  EXPECT_FLOAT_EQ(gs[2].scaleX, 1.0f);
  EXPECT_FLOAT_EQ(gs[3].rotation, 0.0f);
  EXPECT_TRUE(gs[3].continuing);
}

TEST(StageTouchInputTest, TwoFingerDragStaysPan) {
  auto pan = twoFingers({{at(1, 100, 125), at(2, 200, 125)},
                         {at(1, 100, 140), at(2, 230, 190)}});  // then a stretch and turn
  // The second step widens the distance from 100 to about 139 and turns the line by about 21
  // degrees, either of which could look like a pinch or rotation. The first step already settled
  // on pan, so it stays pan.
  EXPECT_EQ(names(pan), (std::vector<std::string>{"gesturePan 2", "gesturePan 1", "gesturePan 4"}));
  EXPECT_FLOAT_EQ(pan[0].offsetY, 25.0f);
  // The offset is the second finger's movement since the previous step, (30, 65), while the first
  // finger moved only (0, 15).
  EXPECT_FLOAT_EQ(pan[1].offsetX, 30.0f);
  EXPECT_FLOAT_EQ(pan[1].offsetY, 65.0f);
}

TEST(StageTouchInputTest, RotationNeedsMoreThanSixDegrees) {
  // One finger turned about the other on a 100-point line: no zoom, no pan.
  for (double degrees : {5.7, 6.5}) {
    const double r = degrees * 3.14159265358979 / 180;
    // Each finger is given as its old point followed by its new one. The sine is negated because y
    // grows downwards on screen.
    TwoFingerTransform::Finger a{0, 0, 0, 0}, b{100, 0, 100 * std::cos(r), -100 * std::sin(r)};
    GestureState state;
    state.addTransform(std::make_unique<TwoFingerTransform>(a, b, 480));
    float v = 0;
    int phase = 0;
    EXPECT_EQ(state.hasRotation(&v, &phase), degrees > 6) << degrees;
    // Masks out the rotate bit and requires all others to be clear, below and above the limit.
    EXPECT_EQ(state.current() & ~GestureState::kRotate, 0) << degrees;
    if (degrees > 6) {
      EXPECT_NEAR(std::fabs(v), degrees, 1e-3);  // a turn upwards on screen is negative
      EXPECT_EQ(phase, 2);
    }
  }
}

TEST(StageTouchInputTest, TwoFingerTapTiming) {
  struct Case {
    double secondDown, firstUp, lastUp;
    bool tap;
  };
  // The second case fails because the second finger lands 0.6 s after the first. In the third the
  // last finger lifts 0.51 s after the other, against 0.2 s in the first case, which passes.
  for (const Case& c : {Case{0.1, 0.3, 0.5, true}, Case{0.6, 0.7, 0.8, false}, Case{0.1, 0.3, 0.81, false},
                        Case{0.1, 0.3, 0.3, true}}) {
    LogSink sink;
    StageTouchInput input(&sink);
    // The clock moves and due timers run before each batch, the same order StageTouchView uses.
    auto advance = [&](double t) {
      sink.clock = t;
      input.fireTimers();
    };
    input.touchesBegan({at(1, 100, 100, 0)});
    advance(c.secondDown);
    input.touchesBegan({at(2, 140, 120, c.secondDown)});
    advance(c.firstUp);
    if (c.lastUp == c.firstUp) {
      // Equal times mean both fingers lift in one batch, which must count as a tap just like two
      // separate lifts.
      input.touchesEnded({at(1, 100, 100, c.firstUp, 1, Phase::kEnded), at(2, 140, 120, c.firstUp, 1, Phase::kEnded)});
    } else {
      input.touchesEnded({at(1, 100, 100, c.firstUp, 1, Phase::kEnded)});
      advance(c.lastUp);
      input.touchesEnded({at(2, 140, 120, c.lastUp, 1, Phase::kEnded)});
    }
    ASSERT_EQ(sink.gestures.size(), c.tap ? 1u : 0u) << c.secondDown << " " << c.lastUp;
    if (!c.tap) continue;
    EXPECT_EQ(sink.gestures[0].type, "gestureTwoFingerTap");
    EXPECT_EQ(sink.gestures[0].transformFlag, 0);
    // The midpoint of (100, 100) and (140, 120).
    EXPECT_EQ(sink.gestures[0].x, 120);
    EXPECT_EQ(sink.gestures[0].y, 110);
  }
}

TEST(StageTouchInputTest, FullScreenSourceRectangleScalesPoints) {
  PointMapping m;
  StageTouchInput input(nullptr, m);
  double x, y;
  input.stagePoint(100, 50, &x, &y);
  EXPECT_EQ(x, 100);  // not full screen: untouched
  m.fullScreen = true;
  m.windowWidth = 1024;
  m.windowHeight = 768;
  m.sourceXMin = 0;
  m.sourceXMax = 512;
  m.sourceYMin = 0;
  m.sourceYMax = 512;
  input.setMapping(m);
  input.stagePoint(100, 51, &x, &y);  // s = min(2, 1.5)
  // The smaller of 1024/512 and 768/512 is 1.5, so 100 / 1.5 = 66.7 becomes 67 and 51 / 1.5 is 34.
  EXPECT_EQ(x, 67);
  EXPECT_EQ(y, 34);
  m.gpuFullScreenScaling = true;
  input.setMapping(m);
  input.stagePoint(100, 51, &x, &y);
  // With GPU scaling on, the same point passes through unscaled.
  EXPECT_EQ(x, 100);
}

// A sink that ends the touches again from inside the release, as a player
// re-entering the platform would.
class ReentrantSink : public LogSink {
 public:
  // Set after construction, because the input needs the sink's address first.
  StageTouchInput* input = nullptr;
  std::vector<TouchSample> again;
  void hostMouseUp(int32_t x, int32_t y, int32_t c) override {
    LogSink::hostMouseUp(x, y, c);
    if (!again.empty()) {
      // The batch is taken out before the nested call. That call can come back into this method,
      // and a list still filled would be sent again without end.
      auto batch = std::move(again);
      again.clear();
      input->touchesEnded(batch);
    }
  }
};

TEST(StageTouchInputTest, NestedEndStopsTheOuterLoop) {
  ReentrantSink sink;
  StageTouchInput input(&sink);
  sink.input = &input;
  input.touchesBegan({at(1, 1, 1, 0)});
  input.touchesBegan({at(2, 2, 2, 0.1)});
  // Touch 2 ends inside the release of touch 1, while the outer touchesEnded is still running.
  sink.again = {at(2, 2, 2, 0.2, 1, Phase::kEnded)};
  input.touchesEnded({at(1, 1, 1, 0.2, 1, Phase::kEnded)});
  EXPECT_EQ(input.liveTouches(), 0u);
  EXPECT_EQ(input.activeTouchCount(), 0);
  // A later sequence starts clean, with its own mouse.
  sink.log.clear();
  input.touchesBegan({at(3, 9, 9, 1)});
  input.touchesEnded({at(3, 9, 9, 1.1, 1, Phase::kEnded)});
  EXPECT_EQ(mouseLines(sink.log), (std::vector<std::string>{"move 9,9 force", "down 9,9 1", "up 9,9 1"}));
}

TEST(StageTouchInputTest, FloodsStayBounded) {
  LogSink sink;
  sink.mode = 1;
  StageTouchInput input(&sink);
  std::vector<TouchSample> many;
  for (int i = 0; i < 1000; ++i) many.push_back(at(i + 1, i, i, 0));
  input.touchesBegan(many);
  // Touches beyond the limit are dropped, not queued.
  EXPECT_EQ(input.liveTouches(), StageTouchInput::kMaxTouches);
  // Ends of unknown touches and repeated ends are skipped.
  input.touchesEnded({at(5000, 0, 0, 1, 1, Phase::kEnded)});
  for (auto& s : many) s.phase = Phase::kEnded;
  // This batch also names the touches that were never admitted. Neither they nor the second round
  // may push the active count below zero.
  input.touchesEnded(many);
  input.touchesEnded(many);
  EXPECT_EQ(input.liveTouches(), 0u);
  EXPECT_EQ(input.activeTouchCount(), 0);
  // Huge points saturate instead of overflowing.
  sink.log.clear();
  input.touchesBegan({at(1, 1e300, -1e300, 2)});
  // Converting a double outside the int32 range is undefined in C++, so the value has to be
  // clamped before the cast.
  EXPECT_EQ(mouseLines(sink.log)[0], "move 2147483647,-2147483648 force");
}

}  // namespace
}  // namespace tq::ios
