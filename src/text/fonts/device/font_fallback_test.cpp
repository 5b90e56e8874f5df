/*
 * Checks the order in which fallback names are offered, how a walk copes with names that give no
 * font, and what the table does when memory runs out. The order tests use a table with a null
 * owner and compare names through walk; the candidate test plugs in a FakeOwner that records the
 * names it is asked for; the later ones look names up in a real DeviceFontCatalog. Two of those
 * depend on the fonts installed on the machine. Tests that build a table end by destroying it and
 * comparing the allocator's live count with zero, so a leak fails them too.
 */
#include "text/fonts/device/font_fallback.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "text/fonts/device/device_fonts.h"
#include "text/fonts/sfnt/sfnt_font.h"
#include "text/fonts/testing/counting_allocator.h"
#include "text/unicode/unicode.h"

namespace tq::fonts {
namespace {

const text::LocaleEntry* locale(const char* tag) { return text::parseLocaleTag(tag, static_cast<int>(std::strlen(tag))); }
const text::LocaleEntry* root() { return text::localeEntries(); }

// Names as static UTF-16 records.
struct Names {
  // The returned records point into these strings, and a short string keeps its characters inside
  // the string object, so growing the vector would leave earlier records dangling. The reserve(64)
  // below prevents that for up to 64 names. The object must also outlive the table that holds its
  // records.
  std::vector<std::u16string> storage;
  FontNameRecord operator()(const char* ascii) {
    storage.reserve(64);
    storage.emplace_back(ascii, ascii + std::strlen(ascii));
    return {reinterpret_cast<const uint16_t*>(storage.back().data()), static_cast<int32_t>(storage.back().size())};
  }
};

std::string ascii(const FontNameRecord* r) {
  std::string s;
  // Narrows each UTF-16 unit to one char, which suits plain ASCII names only.
  for (int32_t k = 0; k < r->length; ++k) s += static_cast<char>(r->chars[k]);
  return s;
}

// The names an iterator offers, in order.
std::vector<std::string> walk(FontFallbackTable* t, int32_t character, const text::LocaleEntry* loc) {
  EngineErrorCode e = 0;
  FontFallbackIterator* it = createFallbackIterator(t, text::scriptCode(character), character, loc, nullptr, &e);
  std::vector<std::string> out;
  while (fallbackHasNext(it)) {
    // The name has to be read before fallbackNext, which moves the iterator on. The font is
    // dropped: tables walked this way have a null owner, and just the order of names counts.
    out.push_back(ascii(fallbackPendingName(it)));
    fallbackNext(it);
  }
  releaseFallbackIterator(it);
  return out;
}

TEST(FontFallback, BlockGroups) {
  struct Row {
    int32_t code, group;
  };
  // 0x0627 and 0x0750 lie in different Unicode blocks but share group 6. 0x110000 is one past the
  // last code point and must give group 0, not an index outside the table.
  const Row rows[] = {{0x41, 0},     {0xFF, 0},      {0x0100, 0},  {0x0391, 1},  {0x0627, 6},
                      {0x0750, 6},   {0x0915, 10},   {0x0E01, 20}, {0x4E00, 61}, {0x3042, 56},
                      {0x1F600, 97}, {0x20000, 96},  {0x10FFFF, 96}, {0x110000, 0}, {0xFFFD, 73}};
  for (const Row& r : rows) EXPECT_EQ(fallbackBlockGroup(r.code), r.group) << std::hex << r.code;
}

TEST(FontFallback, OrderByScriptBlockAndLocale) {
  testing::CountingAllocator alloc;
  EngineErrorCode e = 0;
  FontFallbackTable* t = createFontFallbackTable(&alloc, &e, nullptr);
  ASSERT_NE(t, nullptr);
  Names n;
  const int32_t latin = text::scriptCode('A');
  addScriptFallback(t, latin, root(), n("Serif"));
  // The same name sits in a script list and a block list, so the 'x' check below can show that the
  // walk keeps duplicates.
  addBlockFallback(t, 0, root(), n("Serif"));
  for (int group : {61, 97}) addBlockFallback(t, group, root(), n(group == 61 ? "Han Root" : "Pictographs"));
  addBlockFallback(t, 61, root(), n("Han Root 2"));
  addBlockFallback(t, 61, locale("ja"), n("Han Japanese"));
  addBlockFallback(t, 61, locale("ja"), n("Han Japanese 2"));
  addBlockFallback(t, 61, locale("zh_TW"), n("Han Traditional"));
  addBlockFallback(t, 6, root(), n("Arabic Root"));
  addScriptFallback(t, text::scriptCode(0x0627), root(), n("Arabic Script"));
  addBlockFallback(t, 10, locale("hi"), n("Devanagari Hindi"));
  addBlockFallback(t, 10, root(), n("Devanagari Root"));
  // The table has 126 script slots, so code 300 has no list. The add must be dropped without
  // setting the table's error, which the next check confirms.
  addScriptFallback(t, 300, root(), n("ignored"));
  EXPECT_EQ(t->error, 0);
  using V = std::vector<std::string>;
  // The locale's own names come first, in the order they were added, and the root names still
  // follow: a locale list goes ahead of the root list and does not replace it.
  EXPECT_EQ(walk(t, 0x4E00, locale("ja")), (V{"Han Japanese", "Han Japanese 2", "Han Root", "Han Root 2"}));
  EXPECT_EQ(walk(t, 0x4E00, locale("zh_TW")), (V{"Han Traditional", "Han Root", "Han Root 2"}));
  EXPECT_EQ(walk(t, 0x4E00, locale("ko")), (V{"Han Root", "Han Root 2"}));
  // A null locale walks the root lists, the same result as for ko, which has no list of its own.
  EXPECT_EQ(walk(t, 0x4E00, nullptr), (V{"Han Root", "Han Root 2"}));
  EXPECT_EQ(walk(t, 'x', locale("ja")), (V{"Serif", "Serif"}));  // script chain, then block group 0
  EXPECT_EQ(walk(t, '7', root()), (V{"Serif"}));                  // a common character skips the script chains
  EXPECT_EQ(walk(t, 0x0628, locale("ar")), (V{"Arabic Script", "Arabic Root"}));
  // hi_IN has no list, so the chain steps to its language hi and then to the root. For mr neither
  // the locale nor its language has one, which leaves the root list alone.
  EXPECT_EQ(walk(t, 0x0915, locale("hi_IN")), (V{"Devanagari Hindi", "Devanagari Root"}));
  EXPECT_EQ(walk(t, 0x0915, locale("mr")), (V{"Devanagari Root"}));
  EXPECT_EQ(walk(t, 0x1F600, locale("ja")), (V{"Pictographs"}));
  destroyFontFallbackTable(t, nullptr);
  EXPECT_EQ(alloc.live(), 0);
}

// The owner turns names into fonts; the table offers them to the layout
// engine in order until one is accepted.
struct FakeOwner {
  // Must stay the first member: lookup gets a pointer to it and casts that back to the whole
  // FakeOwner.
  FallbackOwner owner{lookup};
  std::vector<std::string> asked;
  static SfntFont* lookup(FallbackOwner* self, EngineAllocator*, EngineErrorCode* error, const FontNameRecord* name,
                          const FallbackStyle*) {
    auto* o = reinterpret_cast<FakeOwner*>(self);
    std::string s = ascii(name);
    o->asked.push_back(s);
    if (s == "Missing") {
      setFirstError(error, makeError(1, 0x1C, kErrNoPlatformFont));
      return nullptr;
    }
    // Not a real font, just a number that is compared later: "A" gives 0x1001 and "BB" gives
    // 0x1002. It must not be dereferenced.
    return reinterpret_cast<SfntFont*>(static_cast<uintptr_t>(0x1000 + s.size()));
  }
};

TEST(FontFallback, CandidateSourceOffersFontsInOrder) {
  testing::CountingAllocator alloc;
  EngineErrorCode e = 0;
  FakeOwner owner;
  FontFallbackTable* t = createFontFallbackTable(&alloc, &e, &owner.owner);
  Names n;
  addBlockFallback(t, 61, root(), n("Missing"));
  addBlockFallback(t, 61, root(), n("A"));
  addBlockFallback(t, 61, root(), n("BB"));
  struct Seen {
    std::vector<uintptr_t> fonts;
    // The accept callback returns true once it has seen this many fonts.
    size_t acceptAt;
  } seen{{}, 2};
  auto accept = [](void* context, SfntFont* font) {
    auto* s = static_cast<Seen*>(context);
    s->fonts.push_back(reinterpret_cast<uintptr_t>(font));
    return s->fonts.size() == s->acceptAt;
  };
  EXPECT_TRUE(t->source.offer(&t->source, text::scriptCode(0x4E00), 0x4E00, root(), nullptr, accept, &seen));
  // Three names are asked for but two fonts are seen: the null result for "Missing" is not
  // offered, and the search goes on to the next name.
  EXPECT_EQ(owner.asked, (std::vector<std::string>{"Missing", "A", "BB"}));
  EXPECT_EQ(seen.fonts, (std::vector<uintptr_t>{0x1001, 0x1002}));
  // Nothing was added for U+0915, so there is no font to accept and offer must return false.
  seen = {{}, 5};
  EXPECT_FALSE(t->source.offer(&t->source, text::scriptCode(0x0915), 0x0915, root(), nullptr, accept, &seen));
  destroyFontFallbackTable(t, nullptr);
  EXPECT_EQ(alloc.live(), 0);
}

// A name the device lacks is skipped: the fonts after it are still found,
// whether or not the catalog has made them before.
TEST(FontFallback, MissingNameDoesNotStopTheWalk) {
  testing::CountingAllocator alloc;
  EngineErrorCode e = 0;
  DeviceFontCatalog* catalog = createDeviceFontCatalog(&alloc, &e);
  ASSERT_NE(catalog, nullptr);
  FontFallbackTable* t = createFontFallbackTable(&alloc, &e, &catalog->owner);
  Names n;
  // The names mix families that do not exist, one with a control character and pattern syntax, and
  // two that should resolve. The expected row therefore needs a machine with DejaVu Sans and some
  // match for sans-serif.
  addBlockFallback(t, 61, root(), n("No Such Family Qz"));
  addBlockFallback(t, 61, root(), n("Bad\x01Name:lang=../x"));
  addBlockFallback(t, 61, root(), n("sans-serif:lang=ja"));
  addBlockFallback(t, 61, root(), n("Another Missing Family"));
  addBlockFallback(t, 61, root(), n("DejaVu Sans"));
  // Both rounds share the catalog but make a new iterator, so the second starts with a fresh error
  // word and meets the fonts found by the first.
  for (int round = 0; round < 2; ++round) {  // uncached, then cached
    FontFallbackIterator* it = createFallbackIterator(t, text::scriptCode(0x4E00), 0x4E00, root(), nullptr, &e);
    std::vector<bool> found;
    while (fallbackHasNext(it)) found.push_back(fallbackNext(it) != nullptr);
    EXPECT_EQ(found, (std::vector<bool>{false, false, true, false, true})) << round;
    // The low byte of an error code is its kind.
    EXPECT_EQ(it->error & 0xFF, kErrNoPlatformFont);  // the first failure stays for diagnostics
    releaseFallbackIterator(it);
  }
  // Two names resolved in each of two rounds, yet the count is 2: the second round reused the
  // fonts, and missing names added none.
  EXPECT_EQ(deviceFontCount(catalog), 2);
  EXPECT_EQ(e, 0);
  // The table points at the catalog's owner, so it is destroyed first.
  destroyFontFallbackTable(t, nullptr);
  destroyDeviceFontCatalog(catalog);
  EXPECT_EQ(alloc.live(), 0);
}

// Against fontconfig: wherever an installed outline face covers a
// character (a face of bitmap strikes only is no device font), the default
// fallback lists lead to a font with a glyph for it. 200 code points spread
// over each script's block.
TEST(FontFallback, DefaultListsFindWhatFontconfigCovers) {
  FcConfig* config = FcInitLoadConfigAndFonts();
  ASSERT_NE(config, nullptr);
  // An empty pattern matches every installed font; the object set limits what is returned to
  // coverage and the outline flag.
  FcPattern* all = FcPatternCreate();
  FcObjectSet* os = FcObjectSetBuild(FC_CHARSET, FC_OUTLINE, nullptr);
  FcFontSet* set = FcFontList(config, all, os);
  ASSERT_NE(set, nullptr);
  std::vector<FcCharSet*> outlineSets;
  for (int k = 0; k < set->nfont; ++k) {
    FcBool outline = FcFalse;
    // The charset stays owned by its pattern, so outlineSets is valid only until set is destroyed
    // at the end of the test.
    FcCharSet* chars = nullptr;
    if (FcPatternGetBool(set->fonts[k], FC_OUTLINE, 0, &outline) == FcResultMatch && outline &&
        FcPatternGetCharSet(set->fonts[k], FC_CHARSET, 0, &chars) == FcResultMatch) {
      outlineSets.push_back(chars);
    }
  }
  auto covered = [&](uint32_t c) {
    for (FcCharSet* chars : outlineSets) {
      if (FcCharSetHasChar(chars, c)) return true;
    }
    return false;
  };

  testing::CountingAllocator alloc;
  EngineErrorCode e = 0;
  DeviceFontCatalog* catalog = createDeviceFontCatalog(&alloc, &e);
  FontFallbackTable* t = createFontFallbackTable(&alloc, &e, &catalog->owner);
  installDefaultFallbacks(t);
  ASSERT_EQ(t->error, 0);
  struct Block {
    const char* script;
    uint32_t first, last;
  };
  const Block blocks[] = {{"Latin", 0x41, 0x24F},     {"Cyrillic", 0x400, 0x4FF},  {"Greek", 0x370, 0x3FF},
                          {"Arabic", 0x600, 0x6FF},   {"Hebrew", 0x591, 0x5F4},    {"Devanagari", 0x900, 0x97F},
                          {"Thai", 0xE01, 0xE5B},     {"Han", 0x4E00, 0x9FFF},     {"Hangul", 0xAC00, 0xD7A3},
                          {"emoji", 0x1F300, 0x1F6FF}};
  int checked = 0, missed = 0;
  std::string missing;
  for (const Block& b : blocks) {
    int inBlock = 0, missedInBlock = 0;
    for (int k = 0; k < 200; ++k) {
      // k = 0 gives the first code point and k = 199 the last. A block with fewer than 200 code
      // points repeats some: Thai spans 90 steps, so k = 0, 1 and 2 all give U+0E01. Repeats count
      // again in checked and missed.
      const uint32_t c = b.first + static_cast<uint32_t>(uint64_t(b.last - b.first) * k / 199);
      if (!covered(c)) continue;
      ++inBlock;
      FontFallbackIterator* it =
          createFallbackIterator(t, text::scriptCode(static_cast<int32_t>(c)), static_cast<int32_t>(c), root(), nullptr, &e);
      bool found = false;
      while (!found && fallbackHasNext(it)) {
        SfntFont* font = fallbackNext(it);
        // A fresh error word per font keeps a failed glyph lookup from affecting the next font or
        // e. Glyph 0 means the font lacks the character.
        EngineErrorCode g = 0;
        found = font != nullptr && glyphForChar(&g, font, c) != 0;
      }
      releaseFallbackIterator(it);
      if (!found) {
        char line[32];
        std::snprintf(line, sizeof line, " %s U+%04X", b.script, c);
        // Lists at most five misses per block; the total is added after the loop when there are
        // more.
        if (++missedInBlock <= 5) missing += line;
      }
    }
    // Without this, a block that no installed font covers would pass with nothing tested.
    EXPECT_GT(inBlock, 0) << b.script << ": no installed face covers the block";
    checked += inBlock;
    missed += missedInBlock;
    if (missedInBlock > 5) missing += " (" + std::to_string(missedInBlock) + " in all)";
  }
  EXPECT_EQ(missed, 0) << "of " << checked << " covered characters, without a fallback:" << missing;
  destroyFontFallbackTable(t, nullptr);
  destroyDeviceFontCatalog(catalog);
  EXPECT_EQ(alloc.live(), 0);
  FcFontSetDestroy(set);
  FcObjectSetDestroy(os);
  FcPatternDestroy(all);
  FcConfigDestroy(config);
}

TEST(FontFallback, AllocationFailures) {
  testing::CountingAllocator alloc;
  EngineErrorCode e = 0;
  // failAt(n) makes the nth allocation from here fail, and 0 turns that off. In the expected codes
  // the low byte is kind 1, the next is kModFallbackTable (0x36), and the upper part differs for
  // each place that can fail.
  alloc.failAt(1);
  EXPECT_EQ(createFontFallbackTable(&alloc, &e, nullptr), nullptr);
  EXPECT_EQ(static_cast<uint32_t>(e), 0x1113601u);
  alloc.failAt(0);
  FontFallbackTable* t = createFontFallbackTable(&alloc, &e, nullptr);
  Names n;
  alloc.failAt(1);  // the item
  addBlockFallback(t, 0, root(), n("X"));
  EXPECT_EQ(static_cast<uint32_t>(t->error), 0x12C3601u);
  // Cleared so that the next check sees the code of the new failure and not the one already
  // stored.
  t->error = 0;
  alloc.failAt(2);  // the locale node
  addBlockFallback(t, 0, root(), n("X"));
  EXPECT_EQ(static_cast<uint32_t>(t->error), 0x14C3601u);
  // Neither failed add may leave a partial entry behind, so the list for group 0 is still empty.
  EXPECT_TRUE(walk(t, 'a', root()).empty());
  e = 0;
  alloc.failAt(1);
  EXPECT_EQ(createFallbackIterator(t, 35, 'a', root(), nullptr, &e), nullptr);
  EXPECT_EQ(static_cast<uint32_t>(e), 0x1F43601u);
  alloc.failAt(0);
  destroyFontFallbackTable(t, nullptr);
  // Also shows that the item allocated just before the locale node failed was given back.
  EXPECT_EQ(alloc.live(), 0);
}

}  // namespace
}  // namespace tq::fonts
