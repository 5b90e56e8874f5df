// Shaping against HarfBuzz on installed fonts (DejaVu Sans for Latin
// ligatures and kerning and for Arabic, FreeSerif for Devanagari, Bengali
// and Thai): glyph ids, clusters and advances in font units must agree,
// except for the listed rows, each with its reason. HarfBuzz is a test
// peer only; without it, or without a font, the cases are skipped.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "text/fonts/sfnt/sfnt_font.h"
#include "text/fonts/sfnt/sfnt_source.h"
#include "text/fonts/testing/counting_allocator.h"
#include "text/layout/analysis.h"
#include "text/layout/shaping.h"
#include "text/layout/test_support.h"

#if defined(TQ_HAVE_HARFBUZZ)
#include <hb.h>
#endif

namespace tq::text {
namespace harfbuzz_peer {

struct Shaped {
  std::vector<uint32_t> glyphs, clusters;
  std::vector<int32_t> advances;
  std::vector<uint32_t> atomStarts;  // ours: text indices that start an atom
};

std::string describe(const Shaped& s) {
  std::string out;
  for (size_t k = 0; k < s.glyphs.size(); ++k) {
    out += std::to_string(s.glyphs[k]) + "@" + std::to_string(s.clusters[k]) + ":" + std::to_string(s.advances[k]) + " ";
  }
  return out;
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Our engine, at a size where layout units are font units; glyphs in
// visual order like the peer's output.
Shaped shapeOurs(fonts::SfntFont* font, const std::u16string& text) {
  testing::BufferHolder h(text);
  analyseParagraph(h.buffer, 0, h->count);
  prepareForLines(h.buffer, 0, h->count, nullptr);
  Shaped s;
  for (int32_t i = 0; i < h->count; ++i) {
    if (i == 0 || (h->clusters[i].word0 & kClusterGrapheme) != 0) {
      s.atomStarts.push_back(h->clusters[i].word0 & kClusterTextIndexMask);
    }
    h->entries[i].font = font;
    h->entries[i].fontSize = static_cast<int32_t>(fonts::unitsPerEm(font));
    // Standard ligatures and kerning on, as the peer's defaults.
    h->clusters[i].word1 = (h->clusters[i].word1 & ~(kJoinLigatureMask | kJoinKerningMask)) | 3u | (1u << kJoinKerningShift);
  }
  int32_t end = shapeRange(h.buffer, 0, h->count, nullptr, 0);
  EXPECT_EQ(h->error, 0);
  bool rtl = end > 0 && (h->entries[0].level() & 1) != 0;
  // Clusters as the peer's default level gives them: the text index of
  // the grapheme cluster (atom) an entry belongs to.
  std::vector<uint32_t> atomIndex(static_cast<size_t>(end));
  uint32_t current = 0;
  for (int32_t i = 0; i < end; ++i) {
    if (i == 0 || (h->clusters[i].word0 & kClusterGrapheme) != 0) current = h->clusters[i].word0 & kClusterTextIndexMask;
    atomIndex[static_cast<size_t>(i)] = current;
  }
  for (int32_t k = 0; k < end; ++k) {
    int32_t i = rtl ? end - 1 - k : k;
    s.glyphs.push_back(static_cast<uint32_t>(h->entries[i].code));
    s.clusters.push_back(atomIndex[static_cast<size_t>(i)]);
    s.advances.push_back(h->entries[i].xAdvance);
  }
  return s;
}

struct Case {
  const char* font;
  std::u16string text;
  const char* difference;  // null: must agree; else why the result differs
};

#if defined(TQ_HAVE_HARFBUZZ)
Shaped shapePeer(const std::vector<uint8_t>& bytes, const std::u16string& text) {
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()), static_cast<int>(text.size()), 0,
                      static_cast<int>(text.size()));
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  unsigned n = 0;
  hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
  Shaped s;
  for (unsigned k = 0; k < n; ++k) {
    s.glyphs.push_back(info[k].codepoint);
    s.clusters.push_back(info[k].cluster);
    s.advances.push_back(pos[k].x_advance);
  }
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return s;
}
#endif

TEST(HarfBuzzPeer, GlyphsClustersAndAdvances) {
#if !defined(TQ_HAVE_HARFBUZZ)
  GTEST_SKIP() << "HarfBuzz is not installed";
#else
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const std::string freeSerif = "/usr/share/fonts/opentype/freefont/FreeSerif.otf";
  const Case cases[] = {
      {"dejavu", u"office affluent fjord", nullptr},
      {"dejavu", u"AVATAR Typography WAVE To", nullptr},
      {"dejavu", u"caf\u00E9 na\u00EFve", nullptr},
      // A cluster whose characters the font maps one by one stays as
      // typed; the peer composes it first when the font has the composite.
      {"dejavu", u"cafe\u0301", "e and the combining acute stay two glyphs"},
      {"dejavu", u"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645", nullptr},
      {"dejavu", u"\u0644\u0627 \u0628\u064E\u064A\u062A", nullptr},
      {"dejavu", u"\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD (\u05E2\u05D5\u05DC\u05DD)", nullptr},
      {"free", u"\u0915\u094D\u0937\u092F", nullptr},
      // The half-form predicate (no zero join inside) lets the base take
      // its half form too, so TA, virama, RA becomes half TA with RA (and
      // the presentation conjunct); the peer keeps the base whole and gives
      // RA its below-base form.
      {"free", u"\u0924\u094D\u0930\u093F", "the base consonant takes its half form"},
      {"free", u"\u0930\u094D\u0915\u093F \u0939\u093F\u0928\u094D\u0926\u0940", nullptr},
      {"free", u"\u0995\u09CB \u09AC\u09BE\u0982\u09B2\u09BE", nullptr},
      {"free", u"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22 \u0E01\u0E33", nullptr},
  };
  // Each font is read and opened once for all its cases.
  struct Loaded {
    std::vector<uint8_t> bytes;
    fonts::testing::CountingAllocator alloc;
    fonts::SfntSource* source = nullptr;
    fonts::SfntFont* font = nullptr;
    explicit Loaded(const std::string& path) : bytes(readFile(path)) {
      EngineErrorCode e = 0;
      if (bytes.empty()) return;
      source = fonts::createMemorySource(&alloc, &e, bytes.data(), bytes.size(), 0, nullptr);
      font = fonts::createSfntFont(&alloc, &e, source, 0);
    }
    ~Loaded() {
      fonts::destroySfntFont(font);
      if (source != nullptr) source->destroy();
    }
  };
  Loaded dejavuFont(dejavu), freeFont(freeSerif);
  int compared = 0;
  for (const Case& c : cases) {
    Loaded& loaded = std::string(c.font) == "dejavu" ? dejavuFont : freeFont;
    if (loaded.bytes.empty()) continue;
    ASSERT_NE(loaded.font, nullptr) << c.font;
    Shaped ours = shapeOurs(loaded.font, c.text);
    Shaped peer = shapePeer(loaded.bytes, c.text);
    // The engine's cluster is the atom (a whole syllable in Indic scripts);
    // the peer's finer clusters are compared at that level.
    for (uint32_t& cluster : peer.clusters) {
      uint32_t atom = 0;
      for (uint32_t start : ours.atomStarts) {
        if (start <= cluster) atom = start;
      }
      cluster = atom;
    }
    if (c.difference == nullptr) {
      EXPECT_EQ(describe(ours), describe(peer)) << c.font;
    } else {
      EXPECT_NE(describe(ours), describe(peer)) << "now agrees (drop the listed difference): " << c.difference;
    }
    ++compared;
  }
  if (compared == 0) GTEST_SKIP() << "no test font installed";
#endif
}

}  // namespace harfbuzz_peer
}  // namespace tq::text
