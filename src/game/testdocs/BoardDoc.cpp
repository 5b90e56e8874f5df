// The handwriting surfaces' test document: a table of mouse scripts on
// fresh boards and notepads, their ink read back through getVector against
// the stamp centres each case expects, and a board on the stage fed by the
// pointer for the runs through tq-play.
#include "bodies/BoardDoc.bodies.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "game/Main.h"
#include "game/utils/Board.h"
#include "game/utils/FractionBoard.h"
#include "game/views/GameView.h"
#include "game/views/Notepad.h"
#include "bodies/Board.bodies.h"
#include "game/utils/RAM.h"
#include "gamedocs/tq/gamedocs/BoardBenchDoc.h"
#include "gamedocs/tq/gamedocs/BoardBenchSetupDoc.h"
#include "gamedocs/tq/gamedocs/BoardDoc.h"
#include "gamedocs/tq/gamedocs/RecordingGameView.h"
#include "gamedocs/tq/gamedocs/RecordingTaskRenderer.h"
#include "gamedocs/tq/gamedocs/SilentTaskRenderer.h"
#include "gamedocs/tq/gamedocs/Step6TaskRenderer.h"

namespace gamedocs::impl {

using namespace tq_gamedocs;

namespace {

// kCrossedBoard: a board over a screen that only traces what the
// recorder's clears ask of it, so a crossing-out reaches the real board's
// resetPartial.
enum class Surface { kBoard, kFraction, kNotepad, kCrossedBoard };

struct Centre {
  int x, y;
};

// A mouse script: "d x y" press, "m x y" move, "u" lift on the surface
// (bubbling to the stage), "s" lift on the stage, "o" out of the surface,
// "x" disablePainting, "r" resetBoard, "p" snapshot the window's alphas,
// "q" compare with the snapshot ("opaquer <lighter> <darker>").
struct Case {
  pc::StrLit label;
  Surface surface;
  const char* script;
  int wx, wy, ww, wh;  // the window read back
  std::vector<Centre> centres;
};

pc::Value mouse(pc::Frame& f, pc::StrLit type, double x, double y) {
  return f.construct(f.getDefinition("glint.events::MouseEvent"_n), type, true, false, x, y);
}

// The window's pixels as a Vector.<uint>, through the ink bitmap's getVector.
pc::Value window(pc::Frame& f, pc::Value surface, int x, int y, int w, int h) {
  pc::Value ink = f.call(surface, "getChildAt"_n, 1);
  pc::Value rect = f.construct(f.getDefinition("glint.geom::Rectangle"_n), x, y, w, h);
  return f.call(f.get(ink, "bitmapData"_n), "getVector"_n, rect);
}

// Every message waiting on the channel: "<areas>:<numbers>" each.
String* drained(pc::Frame& f, pc::Value channel, int32_t& count) {
  String* out = f.str(""_s);
  count = 0;
  for (int guard = 0; guard < 10000; ++guard) {
    if (!f.toBoolean(f.get(channel, "messageAvailable"_n))) break;
    pc::Value areas = f.call(channel, "receive"_n, false);
    const uint32_t n = f.toUint32(f.get(areas, "length"_n));
    uint32_t numbers = 0;
    for (uint32_t i = 0; i < n; ++i) {
      pc::Value strokes = f.getIndex(f.getIndex(areas, i), 0);
      const uint32_t m = f.toUint32(f.get(strokes, "length"_n));
      for (uint32_t j = 0; j < m; ++j) numbers += f.toUint32(f.get(f.getIndex(strokes, j), "length"_n));
    }
    out = f.concat(f.concat(f.concat(f.concat(out, f.str(" "_s)), f.toString(int32_t(n))), f.str(":"_s)),
                   f.toString(int32_t(numbers)));
    ++count;
  }
  return out;
}

std::vector<Case> cases() {
  return {
      // A tap paints nothing and sends nothing.
      {"tap"_s, Surface::kBoard, "d 100 100 u", 80, 80, 40, 40, {}},
      // Five pixels or less: only the new point.
      {"short"_s, Surface::kBoard, "d 100 100 m 104 103 u", 80, 80, 50, 50, {{104, 103}}},
      // 23 to the right: +5, +10, +15, +20 and the end; not the press point.
      {"right"_s, Surface::kBoard, "d 100 100 m 123 100 u", 85, 85, 60, 30,
       {{105, 100}, {110, 100}, {115, 100}, {120, 100}, {123, 100}}},
      {"left"_s, Surface::kBoard, "d 200 100 m 177 100 u", 160, 85, 60, 30,
       {{195, 100}, {190, 100}, {185, 100}, {180, 100}, {177, 100}}},
      // 17 down, along y.
      {"down"_s, Surface::kBoard, "d 300 100 m 300 117 u", 285, 85, 30, 50,
       {{300, 105}, {300, 110}, {300, 115}, {300, 117}}},
      // adx = ady: interpolated along y.
      {"diagonal"_s, Surface::kBoard, "d 100 100 m 120 120 u", 85, 85, 50, 50,
       {{105, 105}, {110, 110}, {115, 115}, {120, 120}}},
      // Blocks that would leave the bitmap: not painted, still recorded.
      {"edge"_s, Surface::kBoard, "d 3 100 m 3 130 m 3 160 u", 0, 80, 30, 100, {}},
      {"corner"_s, Surface::kBoard, "d 1470 990 m 1478 998 m 1479 999 u", 1450, 970, 30, 30, {}},
      // A move far past any screen walks no steps (10^8 of them would keep
      // the handler running): only its end point, past the bitmap.
      {"far"_s, Surface::kBoard, "d 100 100 m 100 1000000000 u", 85, 85, 30, 60, {}},
      // A repeated point changes nothing.
      {"repeat"_s, Surface::kBoard, "d 100 100 m 110 100 m 110 100 u", 85, 85, 50, 30, {{105, 100}, {110, 100}}},
      // Leaving the board ends the stroke; moving back in paints nothing.
      {"out"_s, Surface::kBoard, "d 100 100 m 110 100 o m 140 100 u", 85, 85, 80, 30, {{105, 100}, {110, 100}}},
      // A lift on the stage ends it too.
      {"stage"_s, Surface::kBoard, "d 100 100 m 110 100 s m 140 100 u", 85, 85, 80, 30, {{105, 100}, {110, 100}}},
      // disablePainting mid-stroke: nothing sent; the moves after it paint nothing.
      {"disabled"_s, Surface::kBoard, "d 100 100 m 110 100 x m 140 100 u", 85, 85, 80, 30, {{105, 100}, {110, 100}}},
      // Rightmost points: each stroke reports its first move, then only new
      // rightmost points.
      {"rightmost"_s, Surface::kBoard, "d 100 100 m 110 100 m 106 100 m 120 100 m 115 100 u d 50 50 m 54 50 u", 0, 0, 0, 0,
       {}},
      // Where strokes overlap the more opaque pixel stays.
      {"overlap"_s, Surface::kBoard, "d 100 100 m 140 100 u p d 120 80 m 120 120 u q", 90, 70, 60, 60, {}},
      {"reset"_s, Surface::kBoard, "d 100 100 m 140 100 u r", 80, 80, 80, 40, {}},
      // Two marks, the second crossed out: the recorder clears its padded box
      // (358, 138, 84 x 124) through resetPartial; the first mark's ink stays.
      {"crossed"_s, Surface::kCrossedBoard,
       "d 200 180 m 200 220 u d 400 180 m 400 220 u d 370 150 m 385 175 m 400 200 m 415 225 m 430 250 u", 180, 130,
       270, 140, {{200, 185}, {200, 190}, {200, 195}, {200, 200}, {200, 205}, {200, 210}, {200, 215}, {200, 220}}},
      // The fraction board paints alike and reports no rightmost point.
      {"fraction right"_s, Surface::kFraction, "d 100 100 m 123 100 u", 85, 85, 60, 30,
       {{105, 100}, {110, 100}, {115, 100}, {120, 100}, {123, 100}}},
      {"fraction edge"_s, Surface::kFraction, "d 3 100 m 3 130 u", 0, 80, 30, 60, {}},
      // The notepad paints its press point, in steps of 4.
      {"notepad tap"_s, Surface::kNotepad, "d 100 100 u", 85, 85, 30, 30, {{100, 100}}},
      {"notepad short"_s, Surface::kNotepad, "d 100 100 m 104 100 u", 85, 85, 40, 30, {{100, 100}, {104, 100}}},
      {"notepad right"_s, Surface::kNotepad, "d 100 100 m 113 100 u", 85, 85, 50, 30,
       {{100, 100}, {104, 100}, {108, 100}, {112, 100}, {113, 100}}},
      {"notepad diagonal"_s, Surface::kNotepad, "d 100 100 m 110 110 u", 85, 85, 40, 40,
       {{100, 100}, {104, 104}, {108, 108}, {110, 110}}},
      {"notepad edge"_s, Surface::kNotepad, "d 2 100 u d 1877 500 u", 0, 90, 20, 20, {}},
      {"notepad reset"_s, Surface::kNotepad, "d 100 100 m 120 100 u r", 85, 85, 50, 30, {}},
  };
}

pc::Value makeSurface(pc::Frame& f, NN<BoardDoc> self, NN<game::views::GameView> view, Surface kind) {
  if (kind == Surface::kBoard) return pc::Value(f.construct<game::utils::Board>(game::Main(self), view));
  if (kind == Surface::kCrossedBoard) {
    NN<RecordingGameView> screen = f.construct<RecordingGameView>(game::Main(self));
    screen.set_mMainToWorker(view.mMainToWorker());
    screen.set_mTaskRenderer(f.construct<RecordingTaskRenderer>());
    return pc::Value(f.construct<game::utils::Board>(game::Main(self), game::views::GameView(screen)));
  }
  if (kind == Surface::kFraction) return pc::Value(f.construct<game::utils::FractionBoard>(game::Main(self), view));
  return pc::Value(f.construct<game::views::Notepad>(game::Main(self)));
}

void runCase(pc::Frame& f, NN<BoardDoc> self, NN<game::views::GameView> view, const Case& c) {
  pc::Value surface = makeSurface(f, self, view, c.surface);
  self.addChild(f.coerce<api::glint_display::DisplayObject>(surface));
  f.call(surface, "enablePainting"_n);
  f.set(pc::Value(view.mBtnResetNotepad()), "visible"_n, false);
  std::vector<uint32_t> snapshot;
  int32_t lighter = -1, darker = -1;
  const char* p = c.script;
  auto number = [&] {
    while (*p == ' ') ++p;
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    p = end;
    return v;
  };
  pc::Value stage = pc::Value(self.stage());
  while (*p) {
    const char op = *p++;
    if (op == ' ') continue;
    if (op == 'd' || op == 'm') {
      const double x = number(), y = number();
      f.call(surface, "dispatchEvent"_n, mouse(f, op == 'd' ? "mouseDown"_s : "mouseMove"_s, x, y));
    } else if (op == 'u') {
      f.call(surface, "dispatchEvent"_n, mouse(f, "mouseUp"_s, 0, 0));
    } else if (op == 's') {
      f.call(stage, "dispatchEvent"_n, mouse(f, "mouseUp"_s, 0, 0));
    } else if (op == 'o') {
      f.call(surface, "dispatchEvent"_n, mouse(f, "mouseOut"_s, 0, 0));
    } else if (op == 'x') {
      f.call(surface, "disablePainting"_n);
    } else if (op == 'r') {
      f.call(surface, "resetBoard"_n);
    } else if (op == 'p' || op == 'q') {
      pc::Value px = window(f, surface, c.wx, c.wy, c.ww, c.wh);
      const uint32_t n = f.toUint32(f.get(px, "length"_n));
      if (op == 'p') {
        snapshot.clear();
        for (uint32_t i = 0; i < n; ++i) snapshot.push_back(f.toUint32(f.getIndex(px, i)) >> 24);
      } else {
        lighter = darker = 0;
        for (uint32_t i = 0; i < n && i < snapshot.size(); ++i) {
          const uint32_t a = f.toUint32(f.getIndex(px, i)) >> 24;
          if (a < snapshot[i]) ++lighter;
          if (a > snapshot[i]) ++darker;
        }
      }
    }
  }
  // Inked where a centre is within the sure radius, blank where none is
  // within the brush.
  const bool notepad = c.surface == Surface::kNotepad;
  const int sure = notepad ? 9 : 25, brush = notepad ? 25 : 49;
  int32_t bad = 0, inked = 0;
  if (c.ww > 0 && lighter < 0) {
    pc::Value px = window(f, surface, c.wx, c.wy, c.ww, c.wh);
    for (int y = 0; y < c.wh; ++y)
      for (int x = 0; x < c.ww; ++x) {
        const bool ink = (f.toUint32(f.getIndex(px, uint32_t(y * c.ww + x))) >> 24) != 0;
        if (ink) ++inked;
        int best = 1 << 30;
        for (const Centre& k : c.centres) {
          const int dx = c.wx + x - k.x, dy = c.wy + y - k.y;
          best = std::min(best, dx * dx + dy * dy);
        }
        if ((best <= sure && !ink) || (best > brush && ink)) ++bad;
      }
  }
  int32_t sends = 0;
  String* lists = drained(f, pc::Value(view.mMainToWorker()), sends);
  if (lighter >= 0)
    imports::trace(f, "case"_s, c.label, "opaquer"_s, lighter, darker > 0);
  else
    imports::trace(f, "case"_s, c.label, "bad"_s, bad, "ink"_s, inked, "sends"_s, f.concat(f.toString(sends), lists));
  if (notepad)
    imports::trace(f, "notepad"_s, c.label, f.get(surface, "mSomethingPainted"_n),
                   f.get(pc::Value(view.mBtnResetNotepad()), "visible"_n));
  f.call(surface, "disablePainting"_n);
  self.removeChild(f.coerce<api::glint_display::DisplayObject>(surface));
}

NN<BoardDoc> owner(pc::Frame& f) { return f.deref(f.closureScope<BoardDoc_ctor_Act>().owner()); }

}  // namespace

void Step6TaskRenderer_step6OnBoardPaint(pc::FrameOf<Step6TaskRenderer>& f, NN<Step6TaskRenderer> self, double x) {
  imports::trace(f, "step6"_s, x);
}

void BoardDoc_ctor(pc::FrameOf<BoardDoc>& f, NN<BoardDoc> self) {
  f.superConstruct<game::Main>(self);
  NN<game::views::GameView> view = f.deref(self.mGameView());
  pc::Value current = f.get(f.getDefinition("glint.system::Worker"_n), "current"_n);
  view.set_mMainToWorker(f.coerce<api::glint_system::MessageChannel>(f.call(current, "createMessageChannel"_n, current)));
  view.set_mTaskRenderer(f.construct<Step6TaskRenderer>());
  view.set_mBtnResetNotepad(f.construct<api::glint_display::Sprite>());
  auto act = f.newActivation<BoardDoc_ctor_Act>();
  act.set_owner(self);
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.newClosure(kFn_BoardDoc_ctor_framed, act));
}

// On the first frame the document is on the stage, the table and
// the board on the stage; each frame the lists sent so far; every 60
// frames the ink.
void BoardDoc_ctor_framed(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  NN<BoardDoc> self = owner(f);
  NN<game::views::GameView> view = f.deref(self.mGameView());
  if (self.mBoard().p == nullptr) {
    if (self.stage().p == nullptr) return;
    for (const Case& c : cases()) runCase(f, self, view, c);
    imports::trace(f, "cases done"_s);
    // The notepad's button pictures, from its class constants.
    NN<game::views::Notepad::Class> np = f.classOf<game::views::Notepad>();
    for (pc::Value cls : {pc::Value(np.ImgBtnShowNotepad()), pc::Value(np.ImgBtnHideNotepad()),
                          pc::Value(np.ImgBtnHideNotepadTop()), pc::Value(np.ImgBtnResetNotepad()),
                          pc::Value(np.ImgBtnResetNotepadTop())}) {
      pc::Value picture = f.construct(cls);
      imports::trace(f, "notepad button"_s, f.get(picture, "width"_n), f.get(picture, "height"_n));
    }
    NN<game::utils::Board> board = f.construct<game::utils::Board>(game::Main(self), view);
    self.set_mBoard(board);
    self.addChild(board);
    board.setKeepAliveCoordiantes(10.0, 10.0);
    board.enablePainting();
    return;
  }
  int32_t sends = 0;
  String* lists = drained(f, pc::Value(view.mMainToWorker()), sends);
  if (sends) imports::trace(f, "sent"_s, sends, lists);
  self.set_mFrames(self.mFrames() + 1);
  if (self.mFrames() % 60) return;
  pc::Value px = window(f, pc::Value(self.mBoard()), 0, 0, 1480, 1000);
  const uint32_t n = f.toUint32(f.get(px, "length"_n));
  int32_t inked = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (f.toUint32(f.getIndex(px, i)) >> 24) ++inked;
  imports::trace(f, "ink"_s, inked, "keepalive"_s, f.toUint32(f.getIndex(px, 17 * 1480 + 17)) >> 24);
}

// --- the stroke bench ------------------------------------------------------------

namespace {

NN<BoardBenchDoc> benchOwner(pc::Frame& f) { return f.deref(f.closureScope<BoardBenchDoc_ctor_Act>().owner()); }

// The bench stroke: 200 points from (100, 400), moves alternating 3 to the
// right and 20 down or up, so every stamp centre is whole.
void benchPoint(int i, double& x, double& y) {
  x = 100 + 3 * ((i + 1) / 2);
  y = 400 + ((i / 2) % 2 == 0 ? (i % 2) * 20 : 20 - (i % 2) * 20);
}

}  // namespace

void BoardBenchDoc_ctor(pc::FrameOf<BoardBenchDoc>& f, NN<BoardBenchDoc> self) {
  f.superConstruct<game::Main>(self);
  auto act = f.newActivation<BoardBenchDoc_ctor_Act>();
  act.set_owner(self);
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.newClosure(kFn_BoardBenchDoc_ctor_framed, act));
}

void BoardBenchSetupDoc_ctor(pc::FrameOf<BoardBenchSetupDoc>& f, NN<BoardBenchSetupDoc> self) {
  f.superConstruct<BoardBenchDoc>(self);
  self.set_mStrokes(0);
}

void BoardBenchDoc_ctor_framed(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  NN<BoardBenchDoc> self = benchOwner(f);
  if (self.mDone() || self.stage().p == nullptr) return;
  self.set_mDone(true);
  NN<game::views::GameView> view = f.deref(self.mGameView());
  pc::Value current = f.get(f.getDefinition("glint.system::Worker"_n), "current"_n);
  view.set_mMainToWorker(f.coerce<api::glint_system::MessageChannel>(f.call(current, "createMessageChannel"_n, current)));
  view.set_mTaskRenderer(f.construct<SilentTaskRenderer>());
  NN<game::utils::Board> board = f.construct<game::utils::Board>(game::Main(self), view);
  self.addChild(board);
  board.enablePainting();
  pc::Value target = pc::Value(board);
  for (int32_t s = 0; s < self.mStrokes(); ++s) {
    double x, y;
    benchPoint(0, x, y);
    f.call(target, "dispatchEvent"_n, mouse(f, "mouseDown"_s, x, y));
    for (int i = 1; i < 200; ++i) {
      benchPoint(i, x, y);
      f.call(target, "dispatchEvent"_n, mouse(f, "mouseMove"_s, x, y));
    }
    f.call(target, "dispatchEvent"_n, mouse(f, "mouseUp"_s, x, y));
    f.deref(game::impl::mRAM(board)).reset();
  }
  // The stamp centres: 1 for a move of 3, 4 for a move of 20.
  uint32_t stamps = 0, checksum = 0;
  for (int i = 1; i < 200; ++i) {
    double x0, y0, x1, y1;
    benchPoint(i - 1, x0, y0);
    benchPoint(i, x1, y1);
    const int n = y1 == y0 ? 1 : 4;
    for (int k = 1; k <= n; ++k) {
      const double cy = k == n ? y1 : y0 + (y1 > y0 ? 5 : -5) * k;
      checksum = checksum * 31 + uint32_t(x1) * 7 + uint32_t(cy);
      ++stamps;
    }
  }
  imports::trace(f, "bench"_s, f.toString(double(stamps) * self.mStrokes()), f.toString(double(checksum)));
}

}  // namespace gamedocs::impl
