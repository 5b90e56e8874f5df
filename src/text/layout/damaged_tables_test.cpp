// Shaping with installed fonts whose layout tables are damaged in memory
// (the counts of features and lookups raised past what the font holds):
// the work of one call stays bounded, the damage is reported as malformed
// data (kind 7 of the layout tables), and the font's own lookups still
// shape the text when only indices are bad. Without the fonts the cases are
// skipped.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "text/fonts/sfnt/sfnt_font.h"
#include "text/fonts/sfnt/sfnt_source.h"
#include "text/fonts/testing/counting_allocator.h"
#include "text/layout/analysis.h"
#include "text/layout/opentype_layout.h"
#include "text/layout/shaping.h"
#include "text/layout/test_support.h"

namespace tq::text {
namespace damaged_tables {

std::vector<uint8_t> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t u16(const std::vector<uint8_t>& b, size_t at) {
  return at + 2 <= b.size() ? (uint32_t(b[at]) << 8) | b[at + 1] : 0;
}
uint32_t u32(const std::vector<uint8_t>& b, size_t at) { return (u16(b, at) << 16) | u16(b, at + 2); }
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}

// The offset of a table in the font file, 0 when absent.
size_t tableAt(const std::vector<uint8_t>& b, uint32_t tag) {
  uint32_t n = u16(b, 4);
  for (uint32_t k = 0; k < n; ++k)
    if (u32(b, 12 + 16 * k) == tag) return u32(b, 12 + 16 * k + 8);
  return 0;
}

// The lookup count field of every Feature table with the tag (every one
// for tag 0), in file offsets.
std::vector<size_t> featureCounts(const std::vector<uint8_t>& b, size_t table, uint32_t tag) {
  std::vector<size_t> out;
  size_t list = table + u16(b, table + 6);
  for (uint32_t k = 0, n = u16(b, list); k < n; ++k) {
    size_t rec = list + 2 + 6 * k;
    if (tag == 0 || u32(b, rec) == tag) out.push_back(list + u16(b, rec + 4) + 2);
  }
  return out;
}

// The subtable count field of every Lookup table.
std::vector<size_t> subtableCounts(const std::vector<uint8_t>& b, size_t table) {
  std::vector<size_t> out;
  size_t list = table + u16(b, table + 8);
  for (uint32_t k = 0, n = u16(b, list); k < n; ++k) out.push_back(list + u16(b, list + 2 + 2 * k) + 4);
  return out;
}

struct Font {
  std::vector<uint8_t> bytes;
  fonts::testing::CountingAllocator alloc;
  fonts::SfntSource* source = nullptr;
  fonts::SfntFont* font = nullptr;
  explicit Font(std::vector<uint8_t> b) : bytes(std::move(b)) {
    EngineErrorCode e = 0;
    if (bytes.empty()) return;
    source = fonts::createMemorySource(&alloc, &e, bytes.data(), bytes.size(), 0, nullptr);
    font = fonts::createSfntFont(&alloc, &e, source, 0);
  }
  ~Font() {
    fonts::destroySfntFont(font);
    if (source != nullptr) source->destroy();
  }
};

struct Result {
  std::vector<int32_t> glyphs, advances;
  EngineErrorCode error = 0;
};

// Shapes with standard ligatures and kerning on, at a size where layout
// units are font units.
Result shape(fonts::SfntFont* font, const std::u16string& text) {
  testing::BufferHolder h(text);
  analyseParagraph(h.buffer, 0, h->count);
  prepareForLines(h.buffer, 0, h->count, nullptr);
  for (int32_t i = 0; i < h->count; ++i) {
    h->entries[i].font = font;
    h->entries[i].fontSize = static_cast<int32_t>(fonts::unitsPerEm(font));
    h->clusters[i].word1 = (h->clusters[i].word1 & ~(kJoinLigatureMask | kJoinKerningMask)) | 3u | (1u << kJoinKerningShift);
  }
  int32_t end = shapeRange(h.buffer, 0, h->count, nullptr, 0);
  Result r;
  r.error = h->error;
  for (int32_t i = 0; i < end; ++i) {
    r.glyphs.push_back(h->entries[i].code);
    r.advances.push_back(h->entries[i].xAdvance);
  }
  return r;
}

constexpr uint32_t tag(const char* t) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
         uint32_t(uint8_t(t[3]));
}

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kFreeMono = "/usr/share/fonts/opentype/freefont/FreeMono.otf";

// One feature count of DejaVu Sans (GPOS "kern") or every feature and
// lookup count raised to 0x7FFF; FreeMono's GSUB "ccmp" count the same.
// Each call ends with kind 7 and the glyphs of the text; before the counts
// were bounded the first took seconds and the second a minute.
TEST(DamagedLayoutTables, RaisedCountsEndBoundedWithKind7) {
  std::u16string line64;
  while (line64.size() < 64) line64 += u"AVATAR Typography office ";
  line64.resize(64);
  struct Case {
    const char* font;
    const char* table;
    const char* feature;  // null: every feature, and every lookup's subtables
    std::u16string text;
  } cases[] = {
      {kDejaVu, "GPOS", "kern", u"AVATAR Typography"},
      {kDejaVu, "GPOS", nullptr, line64},
      {kFreeMono, "GSUB", "ccmp", line64},
  };
  int ran = 0;
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = readFile(c.font);
    if (bytes.empty()) continue;
    size_t table = tableAt(bytes, tag(c.table));
    ASSERT_NE(table, 0u) << c.font << " " << c.table;
    Font good(bytes);
    ASSERT_NE(good.font, nullptr) << c.font;
    Result undamaged = shape(good.font, c.text);
    std::vector<size_t> counts = featureCounts(bytes, table, c.feature ? tag(c.feature) : 0);
    ASSERT_FALSE(counts.empty()) << c.font << " " << (c.feature ? c.feature : "all");
    if (!c.feature) {
      std::vector<size_t> more = subtableCounts(bytes, table);
      counts.insert(counts.end(), more.begin(), more.end());
    }
    for (size_t at : counts) put16(bytes, at, 0x7FFF);
    Font damaged(bytes);
    ASSERT_NE(damaged.font, nullptr);
    Result r = shape(damaged.font, c.text);
    const std::string what = std::string(c.font) + " " + (c.feature ? c.feature : "all counts");
    EXPECT_EQ(fonts::errorModule(r.error), kModLayoutTables) << what;
    EXPECT_EQ(fonts::errorKind(r.error), fonts::kErrMalformed) << what;
    EXPECT_EQ(r.glyphs.size(), undamaged.glyphs.size()) << what;
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "neither DejaVu Sans nor FreeMono is installed";
}

}  // namespace damaged_tables
}  // namespace tq::text
