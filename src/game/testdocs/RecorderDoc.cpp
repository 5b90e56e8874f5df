// The stroke recorders' test documents: a table of stroke scripts and a
// seeded random run on RAM and FractionRAM over recording boards and
// screens, and the game's start-up with a test board fed from the mouse
// whose written areas go to the recognizer worker.
#include "bodies/RecorderDoc.bodies.h"

#include <cstdlib>
#include <vector>

#include "api/glint/events/MouseEvent.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/system/MessageChannel.h"
#include "api/glint/system/Worker.h"
#include "game/Main.h"
#include "game/utils/FractionRAM.h"
#include "game/utils/RAM.h"
#include "game/views/GameView.h"
#include "game/views/SelectionView.h"
#include "gamedocs/tq/gamedocs/RecoDoc.h"
#include "gamedocs/tq/gamedocs/RecorderDoc.h"
#include "gamedocs/tq/gamedocs/RecordingBoard.h"
#include "gamedocs/tq/gamedocs/RecordingFractionBoard.h"
#include "gamedocs/tq/gamedocs/RecordingGameView.h"
#include "gamedocs/tq/gamedocs/RecordingTaskRenderer.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"

namespace gamedocs::impl {

using namespace tq_gamedocs;
using game::utils::FractionRAM;
using game::utils::RAM;

namespace {

String* text(pc::Frame& f, double v) { return f.toString(f.number(v)); }

// The areas as one word: "n=<count>" then per area
// "<left>:<top>:<right>:<bottom>:<sprite>:<strokes>:<numbers>:<first x of
// each stroke, '/' between>".
String* areasText(pc::Frame& f, pc::Value areas) {
  const uint32_t n = f.toUint32(f.get(areas, "length"_n));
  String* out = f.concat(f.str("n="_s), f.toString(int32_t(n)));
  for (uint32_t i = 0; i < n; ++i) {
    pc::Value record = f.getIndex(areas, i);
    out = f.concat(out, f.str(" "_s));
    for (uint32_t k = 1; k <= 5; ++k)
      out = f.concat(f.concat(out, text(f, f.toNumber(f.getIndex(record, k)))), f.str(":"_s));
    pc::Value strokes = f.getIndex(record, 0);
    const uint32_t m = f.toUint32(f.get(strokes, "length"_n));
    uint32_t numbers = 0;
    String* firsts = f.str(""_s);
    for (uint32_t j = 0; j < m; ++j) {
      pc::Value stroke = f.getIndex(strokes, j);
      numbers += f.toUint32(f.get(stroke, "length"_n));
      firsts = f.concat(f.concat(firsts, f.str(j ? "/"_s : ""_s)), text(f, f.toNumber(f.getIndex(stroke, 0))));
    }
    out = f.concat(f.concat(f.concat(out, f.toString(int32_t(m))), f.str(":"_s)), f.toString(int32_t(numbers)));
    out = f.concat(f.concat(out, f.str(":"_s)), firsts);
  }
  return out;
}

struct Point {
  double x, y;
  bool show;  // trace the areas after this point
};

// A stroke script: strokes separated by '|', points by spaces, "x,y" each;
// a point ending in '!' traces the areas while the stroke goes on.
std::vector<std::vector<Point>> parse(const char* script) {
  std::vector<std::vector<Point>> strokes(1);
  for (const char* p = script; *p;) {
    if (*p == ' ') {
      ++p;
    } else if (*p == '|') {
      strokes.emplace_back();
      ++p;
    } else {
      char* end = nullptr;
      Point pt{std::strtod(p, &end), 0, false};
      pt.y = std::strtod(end + 1, &end);
      if (*end == '!') pt.show = true, ++end;
      strokes.back().push_back(pt);
      p = end;
    }
  }
  return strokes;
}

struct Case {
  pc::StrLit label;
  const char* script;
};

template <class R, class B>
NN<R> recorder(pc::Frame& f) {
  NN<StandInMain> app = f.construct<StandInMain>();
  // Main's start value, which the stand-in's constructor does not store.
  app.set_GAME_WIDTH(1280.0);
  NN<RecordingGameView> view = f.construct<RecordingGameView>(game::Main(app));
  view.set_mTaskRenderer(f.construct<RecordingTaskRenderer>());
  NN<B> board = f.construct<B>(game::Main(app), game::views::GameView(view));
  NN<R> ram = f.construct<R>(game::Main(app), board, game::views::GameView(view));
  board.set_mRecorder(ram);
  return ram;
}

template <class R, class B>
void runCases(pc::Frame& f, pc::StrLit kind, const Case* cases, size_t count) {
  for (size_t c = 0; c < count; ++c) {
    NN<R> ram = recorder<R, B>(f);
    for (const std::vector<Point>& stroke : parse(cases[c].script)) {
      for (size_t i = 0; i < stroke.size(); ++i) {
        if (i == 0)
          ram.startNewVector(stroke[i].x, stroke[i].y);
        else
          ram.updateVector(stroke[i].x, stroke[i].y);
        if (stroke[i].show)
          imports::trace(f, kind, cases[c].label, "during"_s, areasText(f, pc::Value(ram.mAreas())), "boxes"_s,
                         ram.numChildren());
      }
      const bool changed = ram.saveNewArea();
      imports::trace(f, kind, cases[c].label, changed, areasText(f, pc::Value(ram.mAreas())), "boxes"_s,
                     ram.numChildren());
    }
  }
}

// What must hold between strokes: every area has strokes of two or more
// points, its box covers each point padded by 12, the list is sorted by
// left edge, a sprite slot is 0 to 7 or 999, and at most eight boxes show.
template <class R>
bool holds(pc::Frame& f, NN<R> ram) {
  if (ram.numChildren() > 8) return false;
  pc::Value areas = pc::Value(ram.mAreas());
  const uint32_t n = f.toUint32(f.get(areas, "length"_n));
  double lastLeft = -1e300;
  for (uint32_t i = 0; i < n; ++i) {
    pc::Value record = f.getIndex(areas, i);
    const double l = f.toNumber(f.getIndex(record, 1)), t = f.toNumber(f.getIndex(record, 2));
    const double r = f.toNumber(f.getIndex(record, 3)), b = f.toNumber(f.getIndex(record, 4));
    const int32_t sprite = f.toInt32(f.getIndex(record, 5));
    if (l < lastLeft || !(sprite == 999 || (sprite >= 0 && sprite < 8))) return false;
    lastLeft = l;
    pc::Value strokes = f.getIndex(record, 0);
    const uint32_t m = f.toUint32(f.get(strokes, "length"_n));
    if (m == 0) return false;
    for (uint32_t j = 0; j < m; ++j) {
      pc::Value s = f.getIndex(strokes, j);
      const uint32_t k = f.toUint32(f.get(s, "length"_n));
      if (k < 4 || k % 2) return false;
      for (uint32_t q = 0; q < k; q += 2) {
        const double x = f.toNumber(f.getIndex(s, q)), y = f.toNumber(f.getIndex(s, q + 1));
        if (!(l <= x - 12 && x + 12 <= r && t <= y - 12 && y + 12 <= b)) return false;
      }
    }
  }
  return true;
}

// Random strokes (taps, short marks, long wanderings, now and then a
// sweep) from a fixed seed, each checked when it ends.
template <class R, class B>
void runProperty(pc::Frame& f, pc::StrLit kind, uint32_t strokes) {
  NN<R> ram = recorder<R, B>(f);
  uint64_t state = 0x9e3779b97f4a7c15ull;
  auto next = [&](double n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return double((state >> 33) % uint64_t(n));
  };
  int32_t bad = 0, first = -1, saved = 0, most = 0;
  for (uint32_t s = 0; s < strokes; ++s) {
    double x = next(1200), y = next(400);
    const double points = next(10) == 0 ? 1 : 2 + next(next(8) == 0 ? 30 : 5);
    const double step = next(20) == 0 ? 90 : 15;
    ram.startNewVector(x, y);
    for (double p = 1; p < points; ++p) {
      x += next(2 * step + 1) - step;
      y += next(2 * step + 1) - step;
      ram.updateVector(x, y);
    }
    if (ram.saveNewArea()) ++saved;
    const int32_t n = int32_t(f.deref(ram.mAreas()).length());
    if (n > most) most = n;
    if (!holds(f, ram)) {
      if (first < 0) first = int32_t(s);
      ++bad;
    }
  }
  imports::trace(f, kind, "property"_s, int32_t(strokes), bad, first, saved > int32_t(strokes) / 2, most > 8);
}

}  // namespace

void RecordingBoard_resetPartial(pc::FrameOf<RecordingBoard>& f, NN<RecordingBoard> self,
                                 api::glint_geom::Rectangle resetArea) {
  NN<api::glint_geom::Rectangle> r = f.deref(resetArea);
  imports::trace(f, "board clear"_s, r.x(), r.y(), r.width(), r.height());
}

void RecordingBoard_resetBoard(pc::FrameOf<RecordingBoard>& f, NN<RecordingBoard> self) {
  imports::trace(f, "board reset"_s);
  f.deref(self.mRecorder()).reset();
}

void RecordingFractionBoard_resetPartial(pc::FrameOf<RecordingFractionBoard>& f, NN<RecordingFractionBoard> self,
                                         api::glint_geom::Rectangle resetArea) {
  NN<api::glint_geom::Rectangle> r = f.deref(resetArea);
  imports::trace(f, "board clear"_s, r.x(), r.y(), r.width(), r.height());
}

void RecordingFractionBoard_resetBoard(pc::FrameOf<RecordingFractionBoard>& f, NN<RecordingFractionBoard> self) {
  imports::trace(f, "board reset"_s);
  f.deref(self.mRecorder()).reset();
}

void RecordingGameView_deactivateBoardResetButton(pc::FrameOf<RecordingGameView>& f, NN<RecordingGameView> self) {
  imports::trace(f, "screen reset button off"_s);
}

void RecordingTaskRenderer_step10HideIncorrectAnswer(pc::FrameOf<RecordingTaskRenderer>& f,
                                                     NN<RecordingTaskRenderer> self) {
  imports::trace(f, "task hide incorrect answer"_s);
}

void RecorderDoc_ctor(pc::FrameOf<RecorderDoc>& f, NN<RecorderDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  const Case cases[] = {
      {"tap"_s, "100,100"},
      {"mark"_s, "100,100 110,120"},
      // The box's corner belongs to the box.
      {"edge"_s, "100,100 110,120 | 122,132 130,140 | 122.5,50 123,40"},
      // Opened at the end of the list during the stroke, sorted at its end.
      {"opened"_s, "300,100 310,120 | 100,100 110,120! 120,130"},
      {"merge"_s, "100,100 110,110 | 300,300 310,320 | 500,100 510,110 | 500,100 400,100 250,100 100,100! 90,100"},
      // 776 and 777 pixels between the ends, 800 and 801 with the padding.
      {"long"_s, "100,600 300,600 500,600 700,600 876,600 | 100,700 300,700 500,700 877,700"},
      {"sweep"_s, "200,100 210,110 | 400,100 410,110 | 150,100 175,100 200,100 250,100 300,100 350,100 400,100 450,100"},
      // Crossing out the only area also reaches past the extents on both
      // sides: the whole board is cleared first.
      {"cross sole"_s, "200,180 200,220 | 170,150 185,175 200,200 215,225 230,250"},
      // With the extents still covering an area crossed out before, the last
      // area is crossed out by itself: nothing is left to send.
      {"cross last"_s, "200,180 200,220 | 400,180 400,220 | 370,150 385,175 400,200 415,225 430,250 | "
                       "170,150 185,175 200,200 215,225 230,250"},
      // The scribble's right end over a neighbour, across its top and bottom.
      {"cross beside"_s, "200,180 200,220 | 260,220 260,230 | 170,150 185,175 200,200 215,225 255,260"},
      // Over a neighbour that it crosses neither edge of: no narrowing.
      {"cross above"_s, "200,180 200,220 | 260,300 260,400 | 170,150 185,175 200,200 215,225 255,260"},
      // Not across the middle third (203 is not past 212 - 8): kept as writing.
      {"cross short"_s, "200,180 200,220 | 400,180 400,220 | 170,150 185,175 200,200 203,260"},
      {"nine"_s, "50,100 55,110 | 150,100 155,110 | 250,100 255,110 | 350,100 355,110 | 450,100 455,110 | "
                 "550,100 555,110 | 650,100 655,110 | 750,100 755,110 | 850,100 855,110 | 50,100 60,120 | "
                 "140,20 150,60 155,100 160,140 170,180 | 250,100 260,130"},
  };
  runCases<RAM, RecordingBoard>(f, "RAM"_s, cases, sizeof cases / sizeof cases[0]);
  runCases<FractionRAM, RecordingFractionBoard>(f, "FractionRAM"_s, cases, sizeof cases / sizeof cases[0]);
  // The faint box of one mark: its sprite, its rounded rectangle (the
  // padded box, half the 2-pixel line outside it) and the recorder's own
  // mouse setting.
  NN<RAM> marked = recorder<RAM, RecordingBoard>(f);
  marked.startNewVector(100, 100);
  marked.updateVector(110, 120);
  marked.saveNewArea();
  pc::Value box = f.call(marked, "getChildAt"_n, 0);
  pc::Value bounds = f.call(box, "getBounds"_n, box);
  imports::trace(f, "box"_s, f.get(box, "alpha"_n), f.get(box, "mouseEnabled"_n), marked.mouseEnabled(),
                 f.get(bounds, "x"_n), f.get(bounds, "y"_n), f.get(bounds, "width"_n), f.get(bounds, "height"_n));
  runProperty<RAM, RecordingBoard>(f, "RAM"_s, 3000);
  runProperty<FractionRAM, RecordingFractionBoard>(f, "FractionRAM"_s, 3000);
  imports::trace(f, "done"_s);
}

// --- the start-up with the worker and a test board fed from the mouse ---------

namespace {

NN<RecoDoc> owner(pc::Frame& f) { return f.deref(f.closureScope<RecoDoc_ctor_Act>().owner()); }

// The pointer in the test board's own pixels.
void boardPoint(pc::Frame& f, NN<RecoDoc> self, api::glint_events::MouseEvent event, double& x, double& y) {
  pc::Value board = pc::Value(self.mBoard());
  pc::Value global = f.construct(f.getDefinition("glint.geom::Point"_n), f.get(pc::Value(event), "stageX"_n),
                                 f.get(pc::Value(event), "stageY"_n));
  pc::Value local = f.call(board, "globalToLocal"_n, global);
  x = f.toNumber(f.get(local, "x"_n));
  y = f.toNumber(f.get(local, "y"_n));
}

}  // namespace

void RecoDoc_ctor(pc::FrameOf<RecoDoc>& f, NN<RecoDoc> self) {
  f.superConstruct<game::Main>(self);
  // The selection screen below the test board takes no clicks: a tap on
  // the board is a stroke, not a game button.
  if (game::views::SelectionView selection = self.mSelectionView(); selection.p)
    f.deref(selection).disableInteractivity();
  // The recorder's screen and board record what a clear asks of them; the
  // test board sits on top of the game's screens at (100, 200).
  NN<RecordingGameView> view = f.construct<RecordingGameView>(game::Main(self));
  view.set_mTaskRenderer(f.construct<RecordingTaskRenderer>());
  NN<RecordingBoard> board = f.construct<RecordingBoard>(game::Main(self), game::views::GameView(view));
  NN<RAM> ram = f.construct<RAM>(game::Main(self), board, game::views::GameView(view));
  board.set_mRecorder(ram);
  board.addChild(ram);
  board.set_x(100.0);
  board.set_y(200.0);
  self.addChild(board);
  self.set_mBoard(board);
  self.set_mRecorder(ram);
  auto act = f.newActivation<RecoDoc_ctor_Act>();
  act.set_owner(self);
  pc::Value stage = pc::Value(self.stage());
  f.call(stage, "addEventListener"_n, "mouseDown"_s, f.newClosure(kFn_RecoDoc_ctor_pressed, act));
  f.call(stage, "addEventListener"_n, "mouseMove"_s, f.newClosure(kFn_RecoDoc_ctor_moved, act));
  f.call(stage, "addEventListener"_n, "mouseUp"_s, f.newClosure(kFn_RecoDoc_ctor_released, act));
}

void RecoDoc_ctor_pressed(pc::Frame& f, pc::Value, api::glint_events::MouseEvent event) {
  NN<RecoDoc> self = owner(f);
  double x, y;
  boardPoint(f, self, event, x, y);
  self.set_mWriting(true);
  f.deref(self.mRecorder()).startNewVector(x, y);
}

void RecoDoc_ctor_moved(pc::Frame& f, pc::Value, api::glint_events::MouseEvent event) {
  NN<RecoDoc> self = owner(f);
  if (!self.mWriting()) return;
  double x, y;
  boardPoint(f, self, event, x, y);
  f.deref(self.mRecorder()).updateVector(x, y);
}

void RecoDoc_ctor_released(pc::Frame& f, pc::Value, api::glint_events::MouseEvent event) {
  NN<RecoDoc> self = owner(f);
  if (!self.mWriting()) return;
  self.set_mWriting(false);
  NN<RAM> ram = f.deref(self.mRecorder());
  const bool changed = ram.saveNewArea();
  self.set_mStrokes(self.mStrokes() + 1);
  imports::trace(f, "stroke"_s, self.mStrokes(), changed, areasText(f, pc::Value(ram.mAreas())));
  if (!changed) return;
  pc::Value worker = pc::Value(self.mVCWorker());
  if (worker.isNull()) {
    imports::trace(f, "no worker"_s);
    return;
  }
  pc::Value channel = f.call(worker, "getSharedProperty"_n, "mainToWorker"_s);
  f.call(channel, "send"_n, pc::Value(ram.mAreas()));
  imports::trace(f, "sent"_s, f.get(pc::Value(ram.mAreas()), "length"_n));
}

void RecoDoc_workerLoadComplete(pc::FrameOf<RecoDoc>& f, NN<RecoDoc> self, api::glint_events::Event event) {
  f.super_<game::Main>(self).workerLoadComplete(event);
  // Ahead of the game screen's listener, which takes replies off the
  // channel.
  auto act = f.newActivation<RecoDoc_workerLoadComplete_Act>();
  act.set_owner(self);
  pc::Value channel = f.call(pc::Value(self.mVCWorker()), "getSharedProperty"_n, "workerToMain"_s);
  f.call(channel, "addEventListener"_n, "channelMessage"_s, f.newClosure(kFn_RecoDoc_workerLoadComplete_replied, act),
         false, 1);
  imports::trace(f, "worker ready"_s);
}

void RecoDoc_workerLoadComplete_replied(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  NN<RecoDoc> self = f.deref(f.closureScope<RecoDoc_workerLoadComplete_Act>().owner());
  pc::Value channel = f.call(pc::Value(self.mVCWorker()), "getSharedProperty"_n, "workerToMain"_s);
  while (f.toBoolean(f.get(channel, "messageAvailable"_n)))
    imports::trace(f, "reply"_s, f.call(channel, "receive"_n));
}

}  // namespace gamedocs::impl
