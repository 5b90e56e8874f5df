// Unhinted and hinted TrueType outlines against FreeType on the installed
// DejaVu faces. FreeType is a test peer only. These tests do real work in
// their own loops (every glyph of each face), so this file keeps the
// build's optimization level (see CMakeLists.txt).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_DRIVER_H
#include FT_MODULE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "text/fonts/glyphs/glyph_scaler.h"
#include "text/fonts/glyphs/test_support.h"
#include "text/fonts/glyphs/truetype_engine.h"
#include "text/fonts/glyphs/truetype_interpreter.h"
#include "text/fonts/sfnt/sfnt_font.h"
#include "text/fonts/testing/sfnt_builder.h"

namespace tq::fonts {
namespace {

using testing::Bytes;

// ---- FreeType on the installed DejaVu faces ----

struct Seg {
  int type;
  int64_t x1, y1, x2, y2;  // 26.6
  bool operator==(const Seg& o) const {
    return type == o.type && x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2;
  }
};

struct SegSink {
  OutlineSink sink;
  std::vector<Seg> segs;
  SegSink() {
    sink.moveTo = [](OutlineSink* s, const OutlineSegment* g) {
      reinterpret_cast<SegSink*>(s)->segs.push_back({1, g->p1.x / 1024, g->p1.y / 1024, 0, 0});
    };
    sink.lineTo = [](OutlineSink* s, const OutlineSegment* g) {
      auto* self = reinterpret_cast<SegSink*>(s);
      if (g->p1.x == g->from.x && g->p1.y == g->from.y) return;
      self->segs.push_back({2, g->p1.x / 1024, g->p1.y / 1024, 0, 0});
    };
    sink.quadTo = [](OutlineSink* s, const OutlineSegment* g) {
      reinterpret_cast<SegSink*>(s)->segs.push_back({3, g->p1.x / 1024, g->p1.y / 1024, g->p2.x / 1024, g->p2.y / 1024});
    };
  }
};

std::vector<Seg> peerSegments(const FT_Outline& o) {
  std::vector<Seg> segs;
  FT_Outline_Funcs f{};
  struct Pen {
    std::vector<Seg>* segs;
    FT_Vector last;
  } pen{&segs, {0, 0}};
  f.move_to = [](const FT_Vector* to, void* u) {
    auto* p = static_cast<Pen*>(u);
    p->segs->push_back({1, to->x, to->y, 0, 0});
    p->last = *to;
    return 0;
  };
  f.line_to = [](const FT_Vector* to, void* u) {
    auto* p = static_cast<Pen*>(u);
    if (to->x != p->last.x || to->y != p->last.y) p->segs->push_back({2, to->x, to->y, 0, 0});
    p->last = *to;
    return 0;
  };
  f.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* u) {
    auto* p = static_cast<Pen*>(u);
    p->segs->push_back({3, c->x, c->y, to->x, to->y});
    p->last = *to;
    return 0;
  };
  f.cubic_to = [](const FT_Vector*, const FT_Vector*, const FT_Vector*, void*) { return 1; };
  FT_Outline o2 = o;
  FT_Outline_Decompose(&o2, &f, &pen);
  // A contour of one point draws nothing: this engine sends no segment for
  // it, FreeType a lone move.
  std::vector<Seg> kept;
  for (size_t i = 0; i < segs.size(); i++) {
    if (segs[i].type == 1 && (i + 1 == segs.size() || segs[i + 1].type == 1)) continue;
    kept.push_back(segs[i]);
  }
  return kept;
}

std::string show(const std::vector<Seg>& v, size_t k) {
  std::ostringstream o;
  for (size_t i = k > 2 ? k - 2 : 0; i < v.size() && i < k + 3; i++)
    o << " [" << v[i].type << " " << v[i].x1 << "," << v[i].y1 << " " << v[i].x2 << "," << v[i].y2 << "]";
  return o.str();
}

size_t firstDifference(const std::vector<Seg>& a, const std::vector<Seg>& b) {
  size_t k = 0;
  while (k < a.size() && k < b.size() && a[k] == b[k]) k++;
  return k;
}

class TrueTypePeer : public ::testing::TestWithParam<const char*> {};

TEST_P(TrueTypePeer, UnhintedOutlinesMatchFreeTypeAtUnitScale) {
  std::ifstream in(GetParam(), std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.empty()) GTEST_SKIP() << GetParam() << " is not installed";
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), 0, &face), 0);
  ASSERT_EQ(FT_Set_Pixel_Sizes(face, face->units_per_EM, face->units_per_EM), 0);
  FixedEngineAllocator alloc(nullptr);
  EngineErrorCode e = 0;
  SfntSource* source = createMemorySource(&alloc, &e, bytes.data(), bytes.size(), 0, nullptr);
  SfntFont* font = createSfntFont(&alloc, &e, source, 0);
  ASSERT_NE(font, nullptr);
  TrueTypeEngine engine;
  ASSERT_EQ(openTrueTypeEngine(&engine, &alloc, font), 0);
  int failures = 0;
  for (uint32_t g = 0; g < engine.maxp.numGlyphs && failures < 5; g++) {
    SegSink ours;
    ASSERT_EQ(loadAtUnitScale(&engine, g, &ours.sink), 0) << g;
    ASSERT_EQ(FT_Load_Glyph(face, g, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
    std::vector<Seg> peer = peerSegments(face->glyph->outline);
    if (!(ours.segs == peer)) {
      ++failures;
      size_t k = firstDifference(ours.segs, peer);
      ADD_FAILURE() << "glyph " << g << ": " << ours.segs.size() << " segments vs " << peer.size()
                    << ", first difference at " << k << ":" << show(ours.segs, k) << " /" << show(peer, k);
    }
  }
  closeTrueTypeEngine(&engine);
  destroySfntFont(font);
  source->destroy();
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

// Hinted monochrome outlines at 9 to 24 pixels per em against FreeType's
// version 35 interpreter. Where the two differ, this engine follows its own
// fixed rules (each traced to glyphs, see the fonts notes): the shift form
// of the scale functions rounds negative half-way values up; IUP rounds its
// interpolation its own way; a projection adds two separately rounded 2.14
// products; DELTAP and DELTAC search pairs in ascending order, so pairs a
// font lists the other way round are skipped; the origin of a glyph is put
// on the grid with or without a program; vectors from points are rounded to
// nearest; a component's metrics replace a composite's phantom points only
// after the composite's program. Those move points by a unit or two of 1/64
// pixel, a few by whole pixels (a moved point can also make a line of no
// length, which neither side draws); most glyphs must have the same points.
TEST_P(TrueTypePeer, HintedMonochromeOutlinesFollowFreeTypesInterpreter) {
  std::ifstream in(GetParam(), std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.empty()) GTEST_SKIP() << GetParam() << " is not installed";
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_UInt version = 35;
  ASSERT_EQ(FT_Property_Set(lib, "truetype", "interpreter-version", &version), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), 0, &face), 0);
  FixedEngineAllocator alloc(nullptr);
  EngineErrorCode e = 0;
  SfntSource* source = createMemorySource(&alloc, &e, bytes.data(), bytes.size(), 0, nullptr);
  SfntFont* font = createSfntFont(&alloc, &e, source, 0);
  ASSERT_NE(font, nullptr);
  TrueTypeEngine engine;
  ASSERT_EQ(openTrueTypeEngine(&engine, &alloc, font), 0);
  int64_t compared = 0, different = 0, shape = 0, far = 0, worst = 0;
  std::ostringstream firsts, failedPrograms;
  for (int32_t ppem = 9; ppem <= 24; ppem++) {
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, FT_UInt(ppem)), 0);
    TtMatrix m;
    m.xx = m.yy = ppem << 16;
    int32_t flags = 0;
    ASSERT_EQ(setTrueTypeSize(&engine, m, &flags), 0);
    ASSERT_EQ(flags & 0x400, 0);
    for (uint32_t g = 0; g < engine.maxp.numGlyphs; g++) {
      SegSink ours;
      TtEmitParams p;
      p.sink = &ours.sink;
      TtGlyphResult r;
      ASSERT_EQ(loadTrueTypeGlyph(&engine, g, true, p, &r), 0);
      if (r.flags & 0x2000) {
        failedPrograms << " " << g << "@" << ppem << ":" << std::hex << r.error << std::dec;
        continue;
      }
      ASSERT_EQ(FT_Load_Glyph(face, g, FT_LOAD_TARGET_MONO | FT_LOAD_NO_AUTOHINT | FT_LOAD_NO_BITMAP), 0);
      std::vector<Seg> peer = peerSegments(face->glyph->outline);
      compared++;
      if (ours.segs == peer) continue;
      different++;
      bool sameShape = ours.segs.size() == peer.size();
      int64_t gap = 0;
      for (size_t i = 0; sameShape && i < peer.size(); i++) {
        const Seg &a = ours.segs[i], &b = peer[i];
        sameShape = a.type == b.type;
        for (int64_t d : {a.x1 - b.x1, a.y1 - b.y1, a.x2 - b.x2, a.y2 - b.y2}) gap = std::max(gap, d < 0 ? -d : d);
      }
      if (!sameShape) {
        shape++;
        if (shape <= 3) {
          size_t k = firstDifference(ours.segs, peer);
          firsts << "\n  " << ppem << "/" << g << " at " << k << ":" << show(ours.segs, k) << " /" << show(peer, k);
        }
      }
      worst = std::max(worst, gap);
      if (gap > 16) far++;
    }
  }
  std::printf("%s: %lld of %lld hinted glyphs differ, %lld by more than 1/4 pixel, worst %lld/64%s\n", GetParam(),
              (long long)different, (long long)compared, (long long)far, (long long)worst, firsts.str().c_str());
  // The glyphs whose programs this engine stops where FreeType's lenient
  // mode carries on (it reads missing operands as 0 and ignores a zone
  // number other than 0 or 1): they are drawn unhinted with flag 0x2000.
  std::string expected;
  if (std::strstr(GetParam(), "DejaVuSans.ttf") != nullptr) {
    for (int32_t ppem = 9; ppem <= 24; ppem++) {
      expected += " 350@" + std::to_string(ppem) + ":1110 530@" + std::to_string(ppem) + ":1110";
    }
  } else if (std::strstr(GetParam(), "DejaVuSerif.ttf") != nullptr) {
    expected = " 321@21:1116 1573@21:1116";
  }
  EXPECT_EQ(failedPrograms.str(), expected);
  EXPECT_LT(different * 100, compared * 17) << "more than 17 % of glyphs differ";
  EXPECT_LT(far * 200, compared) << "more than 0.5 % of glyphs differ by over a quarter pixel";
  EXPECT_LE(worst, 128) << "a point more than two pixels away";
  closeTrueTypeEngine(&engine);
  destroySfntFont(font);
  source->destroy();
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

// The caller may move the workspace and the per-size block between calls:
// glyphs hinted after a move equal those hinted before it.
TEST_P(TrueTypePeer, BlocksMovedBetweenGlyphsGiveTheSameOutlines) {
  std::ifstream in(GetParam(), std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.empty()) GTEST_SKIP() << GetParam() << " is not installed";
  FixedEngineAllocator alloc(nullptr);
  EngineErrorCode e = 0;
  SfntSource* source = createMemorySource(&alloc, &e, bytes.data(), bytes.size(), 0, nullptr);
  SfntFont* font = createSfntFont(&alloc, &e, source, 0);
  ASSERT_NE(font, nullptr);
  TrueTypeEngine engine;
  ASSERT_EQ(openTrueTypeEngine(&engine, &alloc, font), 0);
  TtMatrix m;
  m.xx = m.yy = 13 << 16;
  int32_t flags = 0;
  ASSERT_EQ(setTrueTypeSize(&engine, m, &flags), 0);
  auto load = [&](uint32_t g) {
    SegSink s;
    TtEmitParams p;
    p.sink = &s.sink;
    TtGlyphResult r;
    EXPECT_EQ(loadTrueTypeGlyph(&engine, g, true, p, &r), 0);
    return s.segs;
  };
  std::vector<std::vector<Seg>> before;
  for (uint32_t g = 30; g < 90; g++) before.push_back(load(g));
  auto* workspace = static_cast<uint8_t*>(alloc.allocate(size_t(engine.workspaceBytes)));
  auto* sizeBlock = static_cast<uint8_t*>(alloc.allocate(size_t(engine.sizeBlockBytes)));
  std::memcpy(workspace, engine.workspace, size_t(engine.workspaceBytes));
  std::memcpy(sizeBlock, engine.sizeBlock, size_t(engine.sizeBlockBytes));
  std::memset(engine.workspace, 0xA5, size_t(engine.workspaceBytes));
  std::memset(engine.sizeBlock, 0xA5, size_t(engine.sizeBlockBytes));
  alloc.release(engine.workspace);
  alloc.release(engine.sizeBlock);
  bindTrueTypeBlocks(&engine, workspace, sizeBlock);
  for (uint32_t g = 30; g < 90; g++) EXPECT_TRUE(load(g) == before[g - 30]) << "glyph " << g;
  closeTrueTypeEngine(&engine);
  destroySfntFont(font);
  source->destroy();
}

// Darkening thickens every unhinted glyph of a real face, whichever way
// its contours run (composites and mirrored parts included).
TEST_P(TrueTypePeer, DarkeningOnlyAddsInk) {
  std::ifstream in(GetParam(), std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.empty()) GTEST_SKIP() << GetParam() << " is not installed";
  DarkeningInk r = measureDarkeningInk(bytes.data(), bytes.size(), 0, 7);
  ASSERT_TRUE(r.scalerMade);
  ASSERT_EQ(r.error, 0) << "glyph " << r.failedGlyph;
  EXPECT_GT(r.glyphs, 100);
  EXPECT_EQ(r.thinner, 0) << "of " << r.glyphs;
}

INSTANTIATE_TEST_SUITE_P(DejaVu, TrueTypePeer,
                         ::testing::Values("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                           "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                                           "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"));

}  // namespace
}  // namespace tq::fonts
