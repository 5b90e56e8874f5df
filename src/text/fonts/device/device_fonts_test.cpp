#include "text/fonts/device/device_fonts.h"

#include <gtest/gtest.h>

#include <string>

#include "text/fonts/sfnt/sfnt_font.h"
#include "text/fonts/testing/counting_allocator.h"
#include "text/layout/analysis.h"
#include "text/layout/shaping.h"
#include "text/layout/test_support.h"
#include "text/unicode/unicode.h"

namespace tq::fonts {
namespace {

// The installed test fonts (scripts/deps.sh): DejaVu and the free
// OpenType families.
struct Request {
  std::u16string name;
  DeviceFontRequest request;
  Request(const char* ascii, bool bold = false, bool italic = false)
      : name(ascii, ascii + std::strlen(ascii)),
        request{reinterpret_cast<const uint16_t*>(name.data()), static_cast<int32_t>(name.size()), bold, italic} {}
  Request(std::u16string n) : name(std::move(n)), request{reinterpret_cast<const uint16_t*>(name.data()),
                                                          static_cast<int32_t>(name.size()), 0, 0} {}
};

TEST(DeviceFonts, SourceServesTablesByName) {
  testing::CountingAllocator alloc;
  struct Case {
    Request request;
    EngineErrorCode error;
  };
  Case cases[] = {
      {Request("DejaVu Sans"), 0},
      {Request("dejavu sans mono"), 0},     // family names without regard to case
      {Request("DejaVuSans-Bold"), 0},      // a face by its PostScript name
      {Request("FreeSerif"), 0},            // CFF outlines
      {Request("No Such Family Qz"), 0xF53C10},  // only the default family would answer: not available
      {Request("sans-serif:weight=bold:slant=italic"), 0},  // generic descriptions take what fontconfig answers
      {Request("serif:lang=ja"), 0},
      {Request("emoji"), 0},
      {Request("serif:weight=heavy"), 0xF53C10},  // only the described forms are read
      {Request("serif:lang=../x"), 0xF53C10},
      {Request("serif:file=/tmp/x"), 0xF53C10},
      {Request("fantasy"), 0xF53C10},
      {Request(u"Bad\xD800"), 0xEF3C10},
      {Request(std::u16string(u"DejaVu Sans\0x", 13)), 0xEF3C10},  // a NUL would cut the name short
      {Request(std::u16string(10000, u'a')), 0xF53C10},            // a name of 10^4 characters
  };
  for (Case& c : cases) {
    EngineErrorCode e = 0;
    CGFontTableSource* s = CGFontTableSource::create(&alloc, &e, c.request.request);
    EXPECT_EQ(static_cast<uint32_t>(e), static_cast<uint32_t>(c.error)) << s;
    EXPECT_EQ(s == nullptr, c.error != 0);
    if (s == nullptr) continue;
    EXPECT_EQ(s->kind, 1u);
    EXPECT_TRUE(s->hasTable(&e, 0, makeTag('c', 'm', 'a', 'p')));
    uint64_t n1 = 0, n2 = 0;
    const uint8_t* a = s->tableData(&e, 0, makeTag('h', 'e', 'a', 'd'), &n1);
    const uint8_t* b = s->tableData(&e, 0, makeTag('h', 'e', 'a', 'd'), &n2);
    EXPECT_EQ(a, b);  // cached
    EXPECT_EQ(n1, 54u);
    EXPECT_EQ(s->tableData(&e, 0, makeTag('z', 'z', 'z', 'z'), &n1), nullptr);
    EXPECT_EQ(n1, 0u);
    EXPECT_EQ(e, 0);
    s->destroy();
  }
  EXPECT_EQ(alloc.live(), 0);
}

TEST(DeviceFonts, CatalogCachesByNameAndStyle) {
  testing::CountingAllocator alloc;
  EngineErrorCode e = 0;
  DeviceFontCatalog* c = createDeviceFontCatalog(&alloc, &e);
  ASSERT_NE(c, nullptr);
  Request sans("DejaVu Sans"), sansAgain("DejaVu Sans"), bold("DejaVu Sans", true), missing("No Such Family Qz");
  SfntFont* f = findDeviceFont(&e, c, &sans.request);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(findDeviceFont(&e, c, &sansAgain.request), f);
  SfntFont* g = findDeviceFont(&e, c, &bold.request);
  EXPECT_NE(g, nullptr);
  EXPECT_NE(g, f);
  EXPECT_EQ(deviceFontCount(c), 2);
  EXPECT_NE(glyphForChar(&e, f, 'A'), 0u);
  EXPECT_EQ(findDeviceFont(&e, c, &missing.request), nullptr);
  EXPECT_EQ(errorKind(e), kErrNoPlatformFont);
  // With the error word set, cached fonts are still found and new ones are not made.
  EXPECT_EQ(findDeviceFont(&e, c, &sans.request), f);
  Request serif("DejaVu Serif");
  EXPECT_EQ(findDeviceFont(&e, c, &serif.request), nullptr);
  EXPECT_EQ(deviceFontCount(c), 2);
  // Purging forgets table bytes; the fonts read them again, the character
  // map and the layout tables included.
  e = 0;
  auto shapeOffice = [&] {
    text::testing::BufferHolder h(std::vector<int32_t>{'o', 'f', 'f', 'i', 'c', 'e', 0x416});
    text::analyseParagraph(h.buffer, 0, h->count);
    for (int32_t i = 0; i < h->count; ++i) {
      h->entries[i].font = f;
      h->clusters[i].word1 = (h->clusters[i].word1 & ~text::kJoinLigatureMask) | 3u;
    }
    text::shapeRange(h.buffer, 0, h->count, nullptr, 0);
    EXPECT_EQ(h->error, 0);
    std::vector<int32_t> glyphs;
    for (int32_t i = 0; i < h->count; ++i) glyphs.push_back(h->entries[i].code);
    return glyphs;
  };
  std::vector<int32_t> before = shapeOffice();
  EXPECT_LT(before.size(), 7u);  // the ffi ligature
  for (int round = 0; round < 2; ++round) {
    purgeDeviceFonts(c);
    EXPECT_EQ(shapeOffice(), before);
  }
  EXPECT_EQ(e, 0);
  destroyDeviceFontCatalog(c);
  EXPECT_EQ(alloc.live(), 0);
  // Allocation failures: catalog, then each step of a new entry; nothing leaks.
  alloc.failAt(1);
  e = 0;
  EXPECT_EQ(createDeviceFontCatalog(&alloc, &e), nullptr);
  EXPECT_EQ(static_cast<uint32_t>(e), 0x251C01u);
  for (int64_t n = 1; n < 200; ++n) {
    alloc.failAt(0);
    e = 0;
    DeviceFontCatalog* d = createDeviceFontCatalog(&alloc, &e);
    alloc.failAt(n);
    SfntFont* font = findDeviceFont(&e, d, &sans.request);
    alloc.failAt(0);
    EXPECT_EQ(font == nullptr, e != 0) << n;
    destroyDeviceFontCatalog(d);
    EXPECT_EQ(alloc.live(), 0) << n;
    if (font != nullptr) break;
  }
  EXPECT_FALSE(copyFontFamilyNames().empty());
}

// Fallback end to end: the catalog owns the fonts the table names, and
// shapeRange takes a character its own font lacks from them.
TEST(DeviceFonts, FallbackThroughTheCatalog) {
  testing::CountingAllocator alloc;
  EngineErrorCode e = 0;
  DeviceFontCatalog* c = createDeviceFontCatalog(&alloc, &e);
  FontFallbackTable* t = createFontFallbackTable(&alloc, &e, &c->owner);
  static const char16_t kMissing[] = u"No Such Family Qz";
  static const char16_t kSans[] = u"DejaVu Sans";
  auto record = [](const char16_t* s, size_t n) {
    return FontNameRecord{reinterpret_cast<const uint16_t*>(s), static_cast<int32_t>(n - 1)};
  };
  const text::LocaleEntry* root = text::localeEntries();
  addBlockFallback(t, fallbackBlockGroup(0x0416), root, record(kMissing, std::size(kMissing)));
  addBlockFallback(t, fallbackBlockGroup(0x0416), root, record(kSans, std::size(kSans)));
  Request mono("FreeMono");
  SfntFont* own = findDeviceFont(&e, c, &mono.request);
  ASSERT_NE(own, nullptr);
  // A character FreeMono lacks but DejaVu Sans has: U+0514 (Cyrillic supplement).
  ASSERT_EQ(glyphForChar(&e, own, 0x0514), 0u);
  auto shapeWithFallback = [&](SfntFont** font, uint32_t* glyph, bool* fallback) {
    text::testing::BufferHolder h(std::vector<int32_t>{'A', 0x0514});
    text::analyseParagraph(h.buffer, 0, h->count);
    for (int32_t i = 0; i < h->count; ++i) h->entries[i].font = own;
    text::shapeRange(h.buffer, 0, h->count, &t->source, 0);
    EXPECT_EQ(h->error, 0);
    EXPECT_EQ(h->entries[0].font, own);
    *font = static_cast<SfntFont*>(h->entries[1].font);
    *glyph = static_cast<uint32_t>(h->entries[1].code);
    *fallback = (h->entries[1].flags & text::kFlagFallbackFont) != 0;
  };
  SfntFont* font = nullptr;
  uint32_t glyph = 0;
  bool fallback = false;
  // The first name is missing on the device: it is skipped, and the next
  // one, not cached yet, gives its font.
  shapeWithFallback(&font, &glyph, &fallback);
  Request sans("DejaVu Sans");
  SfntFont* cached = findDeviceFont(&e, c, &sans.request);
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(font, cached);
  EXPECT_EQ(glyph, glyphForChar(&e, cached, 0x0514));
  EXPECT_NE(glyph, 0u);
  EXPECT_TRUE(fallback);
  // Cached, the same walk finds it again.
  shapeWithFallback(&font, &glyph, &fallback);
  EXPECT_EQ(font, cached);
  EXPECT_TRUE(fallback);
  EXPECT_EQ(deviceFontCount(c), 2);
  destroyFontFallbackTable(t, nullptr);
  destroyDeviceFontCatalog(c);
  EXPECT_EQ(alloc.live(), 0);
}

}  // namespace
}  // namespace tq::fonts
