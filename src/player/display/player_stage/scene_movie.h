// The stage goldens' first scene as a movie (tests only: it needs the movie
// writer): a 64 x 48 pixel movie of four frames - a red rectangle (83) and a
// blue triangle (83) placed, the rectangle moved, the triangle recoloured
// (alpha x 0.5, blue x 0, green + 160), the rectangle removed. Its frames
// painted at factor 4 are stage/render/testdata/frames_0_placed ...
// frames_3_removed; sceneSpriteMovie plays it in a sprite. clipMaskMovie and morphMovie are the clip_mask and
// morph_0 ... morph_3 scenes (48 x 48 pixels); scaleMovie is the 50 x 30
// scene of scale_show_all ... scale_no_scale (shown in a 37 x 23 window).
// buttonMovie is the input scene: a 100 x 100 pixel script-2 movie with a
// timeline button (tag 34) whose up, over and down records differ, a
// sprite in a sprite and a lone sprite, optionally under a clip mask.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "movie_writer.h"
#include "stage/render/test_shapes.h"

namespace tq::testing {

// The scene's placements and frames (its shapes are characters 1 and 2).
inline void scenePlacements(moviewriter::MovieWriter& w) {
  using namespace tq::moviewriter;
  MovieWriter::Placement red, tri;
  red.depth = 1;
  red.character = 1;
  red.matrix = TagBody::Matrix{};
  red.matrix->tx = 100;
  red.matrix->ty = 100;
  tri.depth = 2;
  tri.character = 2;
  tri.matrix = TagBody::Matrix{};
  tri.matrix->tx = 300;
  tri.matrix->ty = 200;
  w.placeObject2(red).placeObject2(tri).showFrame();  // frame 0: placed
  MovieWriter::Placement move;
  move.depth = 1;
  move.move = true;
  move.matrix = TagBody::Matrix{};
  move.matrix->tx = 710;
  move.matrix->ty = 430;
  w.placeObject2(move).showFrame();  // frame 1: moved
  MovieWriter::Placement recolour;
  recolour.depth = 2;
  recolour.move = true;
  TagBody::ColorTransform ct;
  ct.multipliers = std::array<int32_t, 4>{256, 256, 0, 128};
  ct.offsets = std::array<int32_t, 4>{0, 160, 0, 0};
  recolour.colorTransform = ct;
  w.placeObject2(recolour).showFrame();  // frame 2: recoloured
  w.removeObject2(1).showFrame();        // frame 3: removed
}

inline moviewriter::MovieWriter sceneMovie() {
  using namespace tq::moviewriter;
  MovieWriter w(10);
  w.frameHeader(0, 64 * 20, 0, 48 * 20, 60 << 8, 4);
  w.backgroundColor(0xffffff);
  w.tag(83, rectangleBody(1, 0, 0, 500, 400, 0xd02020ff));
  w.tag(83, triangleBody(2, 600, 500, 0x2040d0ff));
  scenePlacements(w);
  w.end();
  return w;
}

// The same scene played by a sprite (character 3) that a one-frame root
// places once: the sprite's own timeline gives the four frames.
inline moviewriter::MovieWriter sceneSpriteMovie() {
  using namespace tq::moviewriter;
  MovieWriter w(10);
  w.frameHeader(0, 64 * 20, 0, 48 * 20, 60 << 8, 1);
  w.backgroundColor(0xffffff);
  w.tag(83, rectangleBody(1, 0, 0, 500, 400, 0xd02020ff));
  w.tag(83, triangleBody(2, 600, 500, 0x2040d0ff));
  MovieWriter sprite(10);
  scenePlacements(sprite);
  w.defineSprite(3, sprite);
  MovieWriter::Placement p;
  p.depth = 1;
  p.character = 3;
  p.matrix = TagBody::Matrix{};
  w.placeObject2(p).showFrame().end();
  return w;
}

// A triangle at depth 1 clipping depths 2..5 (four bars), a translucent
// bar at depth 6 beyond the clip depth; one frame.
inline moviewriter::MovieWriter clipMaskMovie() {
  using namespace tq::moviewriter;
  MovieWriter w(10);
  w.frameHeader(0, 48 * 20, 0, 48 * 20, 60 << 8, 1);
  w.tag(83, triangleBody(1, 900, 900, 0x000000ff));
  MovieWriter::Placement mask;
  mask.depth = 1;
  mask.character = 1;
  mask.matrix = TagBody::Matrix{};
  mask.clipDepth = 5;
  w.placeObject2(mask);
  for (int i = 0; i < 4; ++i) {
    w.tag(83, rectangleBody(uint16_t(2 + i), 0, 0, 960, 120, i % 2 ? 0x20a040ff : 0xe0a020ff));
    MovieWriter::Placement bar;
    bar.depth = uint16_t(2 + i);
    bar.character = uint16_t(2 + i);
    bar.matrix = TagBody::Matrix{};
    bar.matrix->ty = 240 * i;
    w.placeObject2(bar);
  }
  w.tag(83, rectangleBody(6, 0, 0, 240, 960, 0x6060e0c0));
  MovieWriter::Placement last;
  last.depth = 6;
  last.character = 6;
  last.matrix = TagBody::Matrix{};
  last.matrix->tx = 720;
  w.placeObject2(last).showFrame().end();
  return w;
}

// A morph (46) placed once, then moved on by ratio 0, 1/3, 2/3, 1: four frames.
inline moviewriter::MovieWriter morphMovie() {
  using namespace tq::moviewriter;
  MorphStyles ms;
  ms.fills = {{ShapeFill::solid(0x2060c0ff), ShapeFill::solid(0xc06020ff)}};
  ms.lines = {{ShapeLine{40, 0x000000ff, 0, 0x300, {}}, ShapeLine{100, 0x008000ff, 0, 0x300, {}}}};
  ShapeRecords st(1, 1), e(0, 0);
  st.change(std::make_pair(100, 100), 1, -1, 1);
  st.line(700, 0).line(0, 700).line(-700, 0).line(0, -700).end();
  e.moveTo(450, 40);
  e.curve(410, 0, 0, 410).curve(0, 410, -410, 0).line(-410, -410).line(410, -410).end();
  MovieWriter w(10);
  w.frameHeader(0, 48 * 20, 0, 48 * 20, 60 << 8, 4);
  w.tag(46, morphDefinition(1, 46, {0, 960, 0, 960}, {0, 960, 0, 960}, ms, st, e));
  MovieWriter::Placement p;
  p.depth = 1;
  p.character = 1;
  p.matrix = TagBody::Matrix{};
  p.ratio = 0;
  w.placeObject2(p).showFrame();
  for (int i = 1; i < 4; ++i) {
    MovieWriter::Placement m;
    m.depth = 1;
    m.move = true;
    m.ratio = uint16_t(i * 65535 / 3);
    w.placeObject2(m).showFrame();
  }
  w.end();
  return w;
}

// A 50 x 30 pixel movie on dark grey: a pale rectangle over the whole
// frame, a red triangle over it and a blue square at (20, 10) pixels; one
// frame.
inline moviewriter::MovieWriter scaleMovie() {
  using namespace tq::moviewriter;
  MovieWriter w(10);
  w.frameHeader(0, 1000, 0, 600, 60 << 8, 1);
  w.backgroundColor(0x404040);
  w.tag(83, rectangleBody(1, 0, 0, 1000, 600, 0xf0f0f0ff));
  w.tag(83, triangleBody(2, 1000, 600, 0xc03030ff));
  w.tag(83, rectangleBody(3, 0, 0, 200, 200, 0x3030c0ff));
  for (uint16_t i = 1; i <= 3; ++i) {
    MovieWriter::Placement p;
    p.depth = i;
    p.character = i;
    p.matrix = TagBody::Matrix{};
    if (i == 3) {
      p.matrix->tx = 400;
      p.matrix->ty = 200;
    }
    w.placeObject2(p);
  }
  w.showFrame().end();
  return w;
}

// The input scene (characters): 1 up (grey), 2 over (green), 3 down (blue)
// - 40 x 40 pixel squares, the down one pushed 2 pixels right and down -,
// 4 the button's hit area (the same square), 6 a 20 x 20 pixel square;
// button 10 shows 1, 2, 3 by state and hits through 4; sprite 20 holds 6,
// sprite 21 holds sprite 20, sprite 22 holds 6. The root places the button
// at depth 2 at (30, 30) pixels, sprite 21 at depth 3 at (0, 0) and sprite
// 22 at depth 4 at (75, 0). With `masked`, depth 1 is a clip layer over
// the button's left half (x 30 to 50 pixels) masking depth 2. One frame.
inline moviewriter::MovieWriter buttonMovie(uint8_t version = 10, bool masked = false) {
  using namespace tq::moviewriter;
  MovieWriter w(version);
  w.frameHeader(0, 2000, 0, 2000, 24 << 8, 1);
  w.backgroundColor(0xffffff);
  w.tag(83, rectangleBody(1, 0, 0, 800, 800, 0x808080ff));
  w.tag(83, rectangleBody(2, 0, 0, 800, 800, 0x20a020ff));
  w.tag(83, rectangleBody(3, 40, 40, 840, 840, 0x2040d0ff));
  w.tag(83, rectangleBody(4, 0, 0, 800, 800, 0x000000ff));
  w.tag(83, rectangleBody(5, 600, 0, 1000, 2000, 0x000000ff));
  w.tag(83, rectangleBody(6, 0, 0, 400, 400, 0xd02020ff));
  std::vector<MovieWriter::ButtonPart> parts = {{0x1, 1, 1, {}, {}}, {0x2, 2, 1, {}, {}}, {0x4, 3, 1, {}, {}},
                                                {0x8, 4, 2, {}, {}}};
  w.defineButton(10, parts);
  auto one = [](uint16_t id) {
    MovieWriter t(10);
    MovieWriter::Placement p;
    p.depth = 1;
    p.character = id;
    p.matrix = TagBody::Matrix{};
    t.placeObject2(p).showFrame();
    return t;
  };
  w.defineSprite(20, one(6));
  w.defineSprite(21, one(20));
  w.defineSprite(22, one(6));
  auto place = [&](uint16_t depth, uint16_t id, int32_t tx, int32_t ty) {
    MovieWriter::Placement p;
    p.depth = depth;
    p.character = id;
    p.matrix = TagBody::Matrix{};
    p.matrix->tx = tx;
    p.matrix->ty = ty;
    return p;
  };
  if (masked) {
    MovieWriter::Placement m = place(1, 5, 0, 0);
    m.clipDepth = 2;
    w.placeObject2(m);
  }
  w.placeObject2(place(2, 10, 600, 600));
  w.placeObject2(place(3, 21, 0, 0));
  w.placeObject2(place(4, 22, 1500, 0));
  w.showFrame().end();
  return w;
}

}  // namespace tq::testing
