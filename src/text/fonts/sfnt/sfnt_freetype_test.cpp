// Character maps and horizontal and vertical advances against FreeType on installed
// fonts (fonts-dejavu-core for TrueType, fonts-freefont-otf for CFF, and
// fonts-noto-cjk for CID-keyed CFF in a collection when it is installed) and
// on the committed two-face CJK subset collection (testdata/cjk_subset.ttc).
// FreeType is a test peer only. Fonts that are not installed are skipped.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <iterator>
#include <vector>

#include "text/fonts/sfnt/sfnt_font.h"

namespace tq::fonts {
namespace {

std::vector<uint8_t> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct PeerFont {
  const char* path;
  uint32_t face;        // index in a collection
  int mapped;        // at least this many code points map
};

void PrintTo(const PeerFont& f, std::ostream* os) { *os << f.path << " #" << f.face; }

class FreeTypePeer : public ::testing::TestWithParam<PeerFont> {};

TEST_P(FreeTypePeer, GlyphIdsAndAdvancesEqualFreeTypes) {
  const PeerFont& param = GetParam();
  std::vector<uint8_t> bytes = readFile(param.path);
  if (bytes.empty()) GTEST_SKIP() << param.path << " is not installed";
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), FT_Long(param.face), &face), 0);

  FixedEngineAllocator alloc(nullptr);
  EngineErrorCode e = 0;
  SfntSource* source = createMemorySource(&alloc, &e, bytes.data(), bytes.size(), 0, nullptr);
  SfntFont* font = createSfntFont(&alloc, &e, source, param.face);
  ASSERT_NE(font, nullptr) << std::hex << e;

  // Select the subtable the font chose.
  static constexpr int kPreference[8][2] = {{3, 10}, {0, 4}, {3, 1}, {0, 3}, {0, 2}, {0, 1}, {0, 0}, {3, 0}};
  bool selected = false;
  for (const auto& p : kPreference) {
    for (int i = 0; i < face->num_charmaps && !selected; ++i) {
      if (face->charmaps[i]->platform_id == p[0] && face->charmaps[i]->encoding_id == p[1]) {
        FT_Set_Charmap(face, face->charmaps[i]);
        selected = true;
      }
    }
    if (selected) break;
  }
  ASSERT_TRUE(selected);
  int mismatches = 0;
  FT_UInt gid;
  FT_ULong code = FT_Get_First_Char(face, &gid);
  int mapped = 0;
  while (gid != 0) {
    if (glyphForChar(&e, font, uint32_t(code)) != gid && ++mismatches < 10) ADD_FAILURE() << std::hex << code;
    ++mapped;
    code = FT_Get_Next_Char(face, code, &gid);
  }
  EXPECT_GE(mapped, param.mapped);
  for (uint32_t c = 0; c < 0x10000; c += 7) {
    if (glyphForChar(&e, font, c) != FT_Get_Char_Index(face, c) && ++mismatches < 10) ADD_FAILURE() << std::hex << c;
  }
  for (FT_Long g = 0; g < face->num_glyphs; ++g) {
    FT_Fixed advance = 0;
    FT_Get_Advance(face, FT_UInt(g), FT_LOAD_NO_SCALE, &advance);
    if (advanceWidth(&e, font, uint32_t(g)) != advance && ++mismatches < 10) ADD_FAILURE() << "advance of " << g;
    if (hasVerticalMetrics(font)) {
      FT_Get_Advance(face, FT_UInt(g), FT_LOAD_NO_SCALE | FT_LOAD_VERTICAL_LAYOUT, &advance);
      if (advanceHeight(&e, font, uint32_t(g)) != advance && ++mismatches < 10) ADD_FAILURE() << "vertical advance of " << g;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(unitsPerEm(font), face->units_per_EM);
  destroySfntFont(font);
  source->destroy();
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, FreeTypePeer,
    ::testing::Values(PeerFont{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, 100},
                      PeerFont{"/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf", 0, 100},
                      PeerFont{"/usr/share/fonts/opentype/freefont/FreeSans.otf", 0, 100},
                      PeerFont{"/usr/share/fonts/opentype/freefont/FreeSerifItalic.otf", 0, 100},
                      // CID-keyed CFF in a collection: both faces of the subset
                      // (always present), two faces of the full collection.
                      PeerFont{TQ_FONT_FIXTURES "/cjk_subset.ttc", 0, 150},
                      PeerFont{TQ_FONT_FIXTURES "/cjk_subset.ttc", 1, 150},
                      PeerFont{"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0, 40000},
                      PeerFont{"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 3, 40000}));

}  // namespace
}  // namespace tq::fonts
