#include "text/fonts/device/device_font_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "text/fonts/device/device_fonts.h"
#include "text/fonts/device/font_fallback.h"
#include "text/fonts/sfnt/sfnt_font.h"
#include "text/fonts/testing/counting_allocator.h"
#include "text/unicode/unicode.h"

namespace tq::fonts::names_test {
namespace {

std::string str(const char* s) { return s == nullptr ? std::string("(null)") : std::string(s); }

TEST(DeviceFontNames, GenericNames) {
  struct Row {
    const char* name;
    const char* mapped;  // null: answered unchanged
    const char* forEngine;
  };
  const char* sans = "sans-serif";
  const char* ja = "sans-serif:lang=ja";
  const char* jaLight = "sans-serif:lang=ja:weight=light";
  const Row rows[] = {
      {"_sans", sans, sans},
      {"_SANS", sans, sans},
      {"_SaNs", sans, sans},
      {"_serif", "serif", "serif"},
      {"_Typewriter", "monospace", "monospace"},
      {"\x5F\x83\x53\x83\x56\x83\x62\x83\x4E", ja, ja},                       // Shift-JIS gothic
      {"\x5F\x83\x73\x83\x56\x83\x62\x83\x4E", ja, ja},                       // its ASCII-letter byte folds
      {"\x5F\x93\x99\x95\x9D", ja, ja},                                       // Shift-JIS fixed-width
      {"\x5F\x96\xBE\x92\xA9", jaLight, jaLight},                             // Shift-JIS mincho
      {"_\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF", ja, ja},          // UTF-8 gothic
      {"_\xE7\xAD\x89\xE5\xB9\x85", ja, ja},                                  // UTF-8 fixed-width
      {"\xE6\x98\x8E\xE6\x9C\x9D", jaLight, jaLight},                         // UTF-8 mincho, no underscore
      {"_\xE6\x98\x8E\xE6\x9C\x9D", nullptr, nullptr},                        // with one: unchanged
      {"_sans ", nullptr, nullptr},
      {"sans", nullptr, nullptr},
      {"DejaVu Sans", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(str(mapGenericFontName(r.name)), str(r.mapped != nullptr ? r.mapped : r.name)) << r.name;
    EXPECT_EQ(str(mapGenericFontNameForEngine(r.name)), str(r.forEngine != nullptr ? r.forEngine : r.name)) << r.name;
    if (r.mapped == nullptr) {
      EXPECT_EQ(mapGenericFontName(r.name), r.name);  // the argument itself
    }
  }
  EXPECT_EQ(mapGenericFontName(nullptr), nullptr);
}

TEST(DeviceFontNames, AliasTable) {
  // Every family is found by the binary search in each style (so the rows
  // are in byte order), and every face fits the aliaser's buffer.
  int32_t found = 0;
  for (const char* family : {"monospace", "sans-serif", "sans-serif:lang=ja", "sans-serif:lang=ja:weight=light", "serif"}) {
    for (int style = 0; style < 4; ++style) {
      const char* face = lookupDeviceFontAlias(family, style & 1, style & 2);
      if (style == 0) {
        ASSERT_NE(face, nullptr) << family;
      }
      if (face == nullptr) continue;
      ++found;
      EXPECT_LE(std::strlen(face), size_t{FontNameAliaser::kCapacity}) << face;
      EXPECT_EQ(std::strncmp(face, family, std::strlen(family) < 10 ? std::strlen(family) : 10), 0) << face;
    }
  }
  EXPECT_EQ(deviceFontAliasRowCount(), 5);
  EXPECT_EQ(found, 16);
  struct Row {
    const char* family;
    bool bold, italic;
    const char* face;  // null: none
  };
  const Row rows[] = {
      {"serif", false, false, "serif"},
      {"serif", true, false, "serif:weight=bold"},
      {"serif", false, true, "serif:slant=italic"},
      {"serif", true, true, "serif:weight=bold:slant=italic"},
      {"monospace", true, true, "monospace:weight=bold:slant=italic"},
      {"sans-serif:lang=ja", true, false, "sans-serif:lang=ja:weight=bold"},
      {"sans-serif:lang=ja", false, true, nullptr},  // the family has no italic face
      {"sans-serif:lang=ja:weight=light", true, false, "sans-serif:lang=ja:weight=medium"},
      {"Serif", false, false, nullptr},  // case matters
      {"sans", false, false, nullptr},
      {"zzz", true, true, nullptr},
      {"", false, false, nullptr},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(str(lookupDeviceFontAlias(r.family, r.bold, r.italic)), str(r.face)) << r.family;
    EXPECT_EQ(str(resolveDeviceFontAlias(r.family, r.bold, r.italic)), str(r.face != nullptr ? r.face : r.family));
  }
}

std::string ascii(const DeviceFontRequest& r) {
  std::string s;
  for (int32_t k = 0; k < r.length; ++k) s += static_cast<char>(r.name[k]);
  return s;
}

TEST(DeviceFontNames, AliaserMapsShortAsciiNamesOnly) {
  testing::CountingAllocator alloc;
  EngineErrorCode e = 0;
  FontNameAliaser* a = createFontNameAliaser(&alloc, &e);
  ASSERT_NE(a, nullptr);
  auto request = [](const std::u16string& s, int32_t bold, int32_t italic) {
    return DeviceFontRequest{reinterpret_cast<const uint16_t*>(s.data()), static_cast<int32_t>(s.size()), bold, italic};
  };
  const std::u16string mono = u"monospace", serif = u"serif", unknown = u"DejaVu Sans";
  const std::u16string wide = u"monospace" + std::u16string(23, u' ');  // 32 units
  const std::u16string accented = u"s\u00E9rif", withNul = std::u16string(u"serif\0x", 7);
  DeviceFontRequest r = mapFontRequest(&e, a, request(mono, 1, 0));
  EXPECT_EQ(ascii(r), "monospace:weight=bold");
  EXPECT_EQ(r.name, a->buffer);
  EXPECT_EQ(r.bold, 1);
  EXPECT_EQ(r.italic, 0);
  // The next mapping overwrites the buffer the first one pointed into.
  DeviceFontRequest s = mapFontRequest(&e, a, request(serif, 0, 1));
  EXPECT_EQ(ascii(s), "serif:slant=italic");
  EXPECT_EQ(ascii(r).substr(0, 18), "serif:slant=italic");
  for (const std::u16string* name : {&unknown, &wide, &accented, &withNul}) {
    DeviceFontRequest in = request(*name, 1, 1);
    DeviceFontRequest out = mapFontRequest(&e, a, in);
    EXPECT_EQ(out.name, in.name);
    EXPECT_EQ(out.length, in.length);
  }
  EXPECT_EQ(e, 0);
  destroyFontNameAliaser(a);
  alloc.failAt(1);
  EXPECT_EQ(createFontNameAliaser(&alloc, &e), nullptr);
  EXPECT_EQ(static_cast<uint32_t>(e), 0x243D01u);
  alloc.failAt(0);
  EXPECT_EQ(alloc.live(), 0);
}

struct Request {
  std::u16string name;
  DeviceFontRequest request;
  Request(const char* a, bool bold, bool italic)
      : name(a, a + std::strlen(a)),
        request{reinterpret_cast<const uint16_t*>(name.data()), static_cast<int32_t>(name.size()), bold, italic} {}
};

// A style the face found lacks is synthesised; one the platform has comes
// as its own face through the alias table.
TEST(DeviceFontNames, CatalogSynthesisesMissingStyles) {
  testing::CountingAllocator alloc;
  EngineErrorCode e = 0;
  DeviceFontCatalog* c = createDeviceFontCatalog(&alloc, &e);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->aliaser, nullptr);
  struct Row {
    const char* name;
    bool bold, italic;
    int32_t syntheticBold, syntheticItalic;
  };
  const Row rows[] = {
      {"DejaVu Serif", false, false, 0, 0},
      {"DejaVu Serif", true, false, 1, 0},  // a family name finds its regular face
      {"DejaVu Serif", false, true, 0, 1},
      {"DejaVu Serif", true, true, 1, 1},
      {"DejaVuSerif-Bold", true, false, 0, 0},  // the bold face itself
      {"DejaVuSerif-Bold", true, true, 0, 1},
      {"serif", true, false, 0, 0},  // the alias table's bold face
      {"serif", false, true, 0, 0},
      {"serif", true, true, 0, 0},
      {"sans-serif", false, false, 0, 0},
  };
  for (const Row& r : rows) {
    Request q(r.name, r.bold, r.italic);
    SfntFont* f = findDeviceFont(&e, c, &q.request);
    ASSERT_NE(f, nullptr) << r.name;
    EXPECT_EQ(f->syntheticBold, r.syntheticBold) << r.name << r.bold << r.italic;
    EXPECT_EQ(f->syntheticItalic, r.syntheticItalic) << r.name << r.bold << r.italic;
    EXPECT_EQ(emboldenX(f), r.syntheticBold ? int32_t(f->unitsPerEm * 3 / 100) : 0);
    EXPECT_EQ(emboldenY(f) != 0, r.syntheticBold != 0);
    EXPECT_EQ(findDeviceFont(&e, c, &q.request), f);  // cached under the mapped name
  }
  EXPECT_EQ(deviceFontCount(c), static_cast<int32_t>(std::size(rows)));
  EXPECT_EQ(e, 0);
  destroyDeviceFontCatalog(c);
  // Without its aliaser the catalog still works, unaliased, once the
  // caller clears the error it reported.
  alloc.failAt(2);
  c = createDeviceFontCatalog(&alloc, &e);
  alloc.failAt(0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->aliaser, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(e), 0x243D01u);
  e = 0;
  Request q("serif", true, false);
  SfntFont* f = findDeviceFont(&e, c, &q.request);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->syntheticBold, 1);  // "serif" itself: the regular face
  destroyDeviceFontCatalog(c);
  EXPECT_EQ(alloc.live(), 0);
}

const text::LocaleEntry* locale(const char* tag) { return text::parseLocaleTag(tag, static_cast<int>(std::strlen(tag))); }

std::vector<std::string> walk(FontFallbackTable* t, int32_t character, const text::LocaleEntry* loc) {
  EngineErrorCode e = 0;
  FontFallbackIterator* it = createFallbackIterator(t, text::scriptCode(character), character, loc, nullptr, &e);
  std::vector<std::string> out;
  while (fallbackHasNext(it)) {
    const FontNameRecord* r = fallbackPendingName(it);
    std::string s;
    for (int32_t k = 0; k < r->length; ++k) s += static_cast<char>(r->chars[k]);
    out.push_back(s);
    fallbackNext(it);
  }
  releaseFallbackIterator(it);
  return out;
}

TEST(DeviceFontNames, DefaultFallbackLists) {
  testing::CountingAllocator alloc;
  EngineErrorCode e = 0;
  DeviceFontCatalog* c = createDeviceFontCatalog(&alloc, &e);
  FontFallbackTable* t = createFontFallbackTable(&alloc, &e, &c->owner);
  installDefaultFallbacks(t);
  EXPECT_EQ(t->error, 0);
  using V = std::vector<std::string>;
  const std::string serif = "serif", wide = "sans-serif", tc = "sans-serif:lang=zh-tw", sc = "sans-serif:lang=zh-cn",
                    ja = "sans-serif:lang=ja", jaLight = "sans-serif:lang=ja:weight=light", ko = "sans-serif:lang=ko",
                    koLight = "sans-serif:lang=ko:weight=light", th = "sans-serif:lang=th";
  const V hanRoot{serif, tc, sc, ja};
  struct Row {
    int32_t character;
    const char* locale;
    V names;
  };
  const Row rows[] = {
      {0x4E00, "ja", {ja, jaLight, serif, tc, sc, ja}},
      {0x4E00, "ja_JP", {ja, jaLight, serif, tc, sc, ja}},
      {0x4E00, "zh_TW", {tc, serif, tc, sc, ja}},
      {0x4E00, "zh_HK", {tc, serif, tc, sc, ja}},
      {0x4E00, "zh_MO", {tc, serif, tc, sc, ja}},
      {0x4E00, "zh_CN", {sc, serif, tc, sc, ja}},
      {0x4E00, "ko", {ko, koLight, serif, tc, sc, ja}},
      {0x4E00, "en", hanRoot},
      {0x20000, "", hanRoot},
      {0x3042, "ja", {ja, jaLight, serif, tc, sc, ja}},  // kana: the script has no chain
      {0x2192, "", {serif, tc, sc, ja, wide}},             // arrows
      {0x2460, "zh_CN", {sc, serif, tc, sc, ja, wide}},    // enclosed alphanumerics
      {0x2F00, "ja", {ja}},                                // Kangxi radicals: root only
      {0x3105, "zh_CN", {sc, tc}},                         // Bopomofo
      {0x3105, "zh_TW", {tc}},
      {'A', "ja", {serif, serif, wide}},  // script chain 35, then block group 0
      {'7', "", {serif, wide}},           // common: block chains only
      {0x0627, "ar", {serif, serif, wide, "serif:lang=ar"}},
      {0x05D0, "he", {serif, serif, wide, "serif:lang=he"}},
      {0x0915, "hi", {"sans-serif:lang=hi"}},
      {0x0995, "", {"sans-serif:lang=bn"}},
      {0x0A15, "", {"sans-serif:lang=pa"}},
      {0x0A95, "", {"sans-serif:lang=gu"}},
      {0x0B15, "", {"sans-serif:lang=or"}},
      {0x0B95, "", {"sans-serif:lang=ta"}},
      {0x0C15, "", {"sans-serif:lang=te"}},
      {0x0C95, "", {"sans-serif:lang=kn"}},
      {0x0D15, "", {"sans-serif:lang=ml"}},
      {0x0E01, "th", {th, wide, th, wide}},
      {0x0E81, "", {wide, wide}},     // Lao
      {0x0531, "", {wide}},           // Armenian: script only
      {0x10D0, "", {wide}},           // Georgian
      {0xAC00, "ko", {ko, serif}},    // Hangul: script chain only
      {0x2440, "", {wide}},           // optical character recognition
      {0x1F600, "ja", {"emoji"}},
      {0x0F40, "", {}},               // Tibetan: no list
  };
  for (const Row& r : rows) {
    const text::LocaleEntry* loc = r.locale[0] == 0 ? text::localeEntries() : locale(r.locale);
    EXPECT_EQ(walk(t, r.character, loc), r.names) << std::hex << r.character << " " << r.locale;
  }
  // The names resolve on the device: a Latin letter finds a font at once.
  FallbackStyle bold{true, false};
  FontFallbackIterator* it = createFallbackIterator(t, text::scriptCode('A'), 'A', text::localeEntries(), &bold, &e);
  SfntFont* f = fallbackNext(it);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(it->error, 0);
  EXPECT_NE(glyphForChar(&e, f, 'A'), 0u);
  EXPECT_EQ(f->syntheticBold, 0);  // the alias table's bold face
  releaseFallbackIterator(it);
  destroyFontFallbackTable(t, nullptr);
  destroyDeviceFontCatalog(c);
  EXPECT_EQ(alloc.live(), 0);
}

struct Names {
  FamilyNameSink sink{append};
  std::vector<std::string> got;
  static void append(FamilyNameSink* self, const char* name) {
    reinterpret_cast<Names*>(self)->got.emplace_back(name);
  }
};

TEST(DeviceFontNames, FamilyListGoesToTheSink) {
  Names names;
  const std::string longest(256, 'x'), tooLong(257, 'y');
  appendFamilyNames({"Alpha", ".Hidden", "", longest, tooLong, std::string("Nul\0in", 6), "Beta", "Alpha"},
                    &names.sink);
  EXPECT_EQ(names.got, (std::vector<std::string>{"Alpha", longest, "Beta", "Alpha"}));
  appendFamilyNames({"Alpha"}, nullptr);
  EXPECT_TRUE(listDeviceFontFamilies(nullptr));
  Names installed;
  EXPECT_TRUE(listDeviceFontFamilies(&installed.sink));
  EXPECT_FALSE(installed.got.empty());
  for (const std::string& n : installed.got) EXPECT_NE(n[0], '.');
  const std::vector<std::string> all = copyFontFamilyNames();
  EXPECT_NE(std::find(all.begin(), all.end(), "DejaVu Sans"), all.end());
}

}  // namespace
}  // namespace tq::fonts::names_test
