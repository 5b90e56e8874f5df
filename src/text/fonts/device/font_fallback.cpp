/*
 * Keeps ordered lists of fallback font names and walks them to find a font for a character. A
 * table has one chain per script and one per block group of code points; a chain has a node per
 * locale, and a node lists names in the order they were added. An iterator searches the script
 * chain from the text's locale up through its parents, then the block chain in the same way.
 * offerFallbacks drives it during shaping, turning names into fonts through the table's owner
 * until one is accepted. The table must outlive its iterators.
 */
#include "text/fonts/device/font_fallback.h"

#include <cstring>
#include <initializer_list>

#include "text/unicode/unicode.h"

namespace tq::fonts {

// The record is copied but its characters are not: they must stay in place until the table is
// destroyed.
struct FallbackNameItem {
  FontNameRecord name;
  FallbackNameItem* next;
};

// The names of one locale within a chain. addName creates a node only together with its first
// name, so names is never null, and a locale has at most one node per chain.
struct FallbackLocaleNode {
  const text::LocaleEntry* locale;
  FallbackNameItem* names;
  FallbackLocaleNode* next;
};

namespace {

constexpr EngineErrorCode kTableAllocation = makeError(0x111, kModFallbackTable, kErrAlloc);
constexpr EngineErrorCode kItemAllocation = makeError(0x12C, kModFallbackTable, kErrAlloc);
constexpr EngineErrorCode kNodeAllocation = makeError(0x14C, kModFallbackTable, kErrAlloc);
constexpr EngineErrorCode kIteratorAllocation = makeError(0x1F4, kModFallbackTable, kErrAlloc);

// Block group ranges: start code point in the low 21 bits, group above.
constexpr uint32_t range(uint32_t start, uint32_t group) { return start | (group << 21); }
// Each range runs to the next entry's start, so the starts must ascend for the binary search in
// fallbackBlockGroup. range(0x0400, 2) is stored as 0x400400. A group may own several ranges, as 6
// does at 0x0600 and 0x0750. The closing entry lies just past the last code point, 0x10FFFF, and
// gives group 0.
const uint32_t kBlockGroups[] = {
    range(0x0000, 0),   range(0x0370, 1),   range(0x0400, 2),   range(0x0530, 3),   range(0x0590, 5),
    range(0x0600, 6),   range(0x0700, 7),   range(0x0750, 6),   range(0x0780, 8),   range(0x07C0, 9),
    range(0x0900, 10),  range(0x0980, 11),  range(0x0A00, 12),  range(0x0A80, 13),  range(0x0B00, 14),
    range(0x0B80, 15),  range(0x0C00, 16),  range(0x0C80, 17),  range(0x0D00, 18),  range(0x0D80, 19),
    range(0x0E00, 20),  range(0x0E80, 21),  range(0x0F00, 22),  range(0x1000, 23),  range(0x10A0, 4),
    range(0x1100, 24),  range(0x1200, 25),  range(0x13A0, 26),  range(0x1400, 27),  range(0x1680, 28),
    range(0x16A0, 29),  range(0x1700, 30),  range(0x1720, 31),  range(0x1740, 32),  range(0x1760, 33),
    range(0x1780, 34),  range(0x1800, 35),  range(0x1900, 36),  range(0x1950, 37),  range(0x1980, 38),
    range(0x19E0, 34),  range(0x1A00, 39),  range(0x1B00, 40),  range(0x1B80, 41),  range(0x1C00, 42),
    range(0x1C50, 43),  range(0x1D00, 0),   range(0x1F00, 1),   range(0x2000, 44),  range(0x2070, 45),
    range(0x20D0, 46),  range(0x2100, 45),  range(0x2190, 46),  range(0x2200, 47),  range(0x2300, 46),
    range(0x2440, 48),  range(0x2460, 60),  range(0x2500, 46),  range(0x27C0, 47),  range(0x27F0, 46),
    range(0x2800, 49),  range(0x2900, 46),  range(0x2980, 47),  range(0x2B00, 46),  range(0x2C00, 50),
    range(0x2C60, 0),   range(0x2C80, 1),   range(0x2D00, 4),   range(0x2D30, 51),  range(0x2D80, 25),
    range(0x2DE0, 2),   range(0x2E00, 44),  range(0x2E80, 52),  range(0x2F00, 53),  range(0x2FF0, 54),
    range(0x3000, 55),  range(0x3040, 56),  range(0x3100, 57),  range(0x3130, 24),  range(0x3190, 58),
    range(0x31A0, 57),  range(0x31C0, 59),  range(0x31F0, 56),  range(0x3200, 24),  range(0x3220, 60),
    range(0x3260, 24),  range(0x3280, 60),  range(0x3400, 61),  range(0x4DC0, 62),  range(0x4E00, 61),
    range(0xA000, 63),  range(0xA500, 64),  range(0xA640, 2),   range(0xA700, 65),  range(0xA720, 0),
    range(0xA800, 66),  range(0xA840, 67),  range(0xA880, 68),  range(0xA900, 69),  range(0xA930, 70),
    range(0xAA00, 71),  range(0xAC00, 24),  range(0xF900, 61),  range(0xFB00, 0),   range(0xFB10, 3),
    range(0xFB1D, 5),   range(0xFB50, 6),   range(0xFE10, 72),  range(0xFE20, 0),   range(0xFE30, 55),
    range(0xFE70, 6),   range(0xFF00, 55),  range(0xFFA0, 24),  range(0xFFE0, 55),  range(0xFFF0, 73),
    range(0x10000, 74), range(0x10100, 75), range(0x10190, 45), range(0x101D0, 76), range(0x10280, 77),
    range(0x102A0, 78), range(0x10300, 79), range(0x10330, 80), range(0x10380, 81), range(0x103A0, 82),
    range(0x10400, 83), range(0x10450, 84), range(0x10480, 85), range(0x10800, 86), range(0x10900, 87),
    range(0x10920, 88), range(0x10A00, 89), range(0x12000, 90), range(0x1D000, 91), range(0x1D300, 92),
    range(0x1D360, 93), range(0x1D400, 47), range(0x1F000, 94), range(0x1F030, 95), range(0x1F300, 97),
    range(0x20000, 96), range(0x110000, 0),
};
static_assert(sizeof(kBlockGroups) / sizeof(kBlockGroups[0]) == 142);

// If either allocation fails, the chain stays as it was, the name is dropped and the error goes
// into the table, since the add functions return nothing. A repeated name is kept and will be
// offered again.
void addName(FontFallbackTable* t, FallbackLocaleNode** chain, const text::LocaleEntry* locale, FontNameRecord name) {
  auto* item = static_cast<FallbackNameItem*>(t->allocator->allocate(sizeof(FallbackNameItem)));
  if (item == nullptr) {
    setFirstError(&t->error, kItemAllocation);
    return;
  }
  *item = {name, nullptr};
  for (FallbackLocaleNode* node = *chain; node != nullptr; node = node->next) {
    if (node->locale != locale) continue;
    // Appending at the tail makes the order of the add calls the order of preference.
    FallbackNameItem** tail = &node->names;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = item;
    return;
  }
  auto* node = static_cast<FallbackLocaleNode*>(t->allocator->allocate(sizeof(FallbackLocaleNode)));
  if (node == nullptr) {
    t->allocator->release(item);
    setFirstError(&t->error, kNodeAllocation);
    return;
  }
  *node = {locale, item, *chain};
  *chain = node;
}

// Walks the chain from the iterator's current locale up its parents until
// a list is found.
void searchChain(FontFallbackIterator* it, FallbackLocaleNode* chain) {
  while (it->locale != nullptr && it->pending == nullptr) {
    for (FallbackLocaleNode* node = chain; node != nullptr; node = node->next) {
      if (node->locale == it->locale) {
        it->pending = node->names;
        break;
      }
    }
    // Runs even after a match, so locale names the next place to look once this list is used up. A
    // match at the root leaves it null, which ends the search of this chain.
    it->locale = text::parentLocaleEntry(it->locale);
  }
}

// Keeps pending on the next name to offer, or null once both chains are used up. Setting
// scriptCode to kFallbackScriptCount marks the script stage as done, so later calls go on in the
// block chain.
void advance(FontFallbackIterator* it) {
  if (it->pending != nullptr) return;
  if (it->scriptCode >= 0 && it->scriptCode < kFallbackScriptCount) {
    searchChain(it, it->table->scripts[it->scriptCode]);
    if (it->pending != nullptr || it->locale != nullptr) return;
    it->scriptCode = kFallbackScriptCount;
    // The block chain starts from the text's locale again, because the script stage has climbed
    // past the root.
    it->locale = it->startLocale;
  }
  searchChain(it, it->table->blocks[it->blockGroup]);
}

// Hands fonts to accept until it takes one. Whether a font has the character is left to accept;
// here the character only selects the block group. The cast holds only while source is the table's
// first member. Fonts are asked for in plain style, and failing to allocate the iterator just
// gives false.
bool offerFallbacks(FontCandidateSource* self, int32_t scriptCode, int32_t character, const text::LocaleEntry* locale,
                    const uint64_t*, bool (*accept)(void*, SfntFont*), void* context) {
  auto* table = reinterpret_cast<FontFallbackTable*>(self);
  EngineErrorCode error = 0;
  FallbackStyle style{false, false};
  FontFallbackIterator* it = createFallbackIterator(table, scriptCode, character, locale, &style, &error);
  if (it == nullptr) return false;
  bool accepted = false;
  while (!accepted && fallbackHasNext(it)) {
    SfntFont* font = fallbackNext(it);
    // Null means that this one name gave no font, not that the walk has ended.
    if (font != nullptr) accepted = accept(context, font);
  }
  releaseFallbackIterator(it);
  return accepted;
}

// onName sees each name before its item goes, so whoever owns the characters can release them
// there.
void destroyChain(FontFallbackTable* t, FallbackLocaleNode* node, void (*onName)(FontNameRecord)) {
  while (node != nullptr) {
    FallbackLocaleNode* nextNode = node->next;
    for (FallbackNameItem* item = node->names; item != nullptr;) {
      FallbackNameItem* nextItem = item->next;
      if (onName != nullptr) onName(item->name);
      t->allocator->release(item);
      item = nextItem;
    }
    t->allocator->release(node);
    node = nextNode;
  }
}

}  // namespace

int32_t fallbackBlockGroup(int32_t code) {
  if (code < 0x100) return 0;
  constexpr int n = static_cast<int>(sizeof(kBlockGroups) / sizeof(kBlockGroups[0]));
  int lo = 0, hi = n - 1;  // the last range whose start is at most code
  while (lo < hi) {
    // Rounding up lets the search end: with lo 3 and hi 4 the middle is 4, so either branch
    // shrinks the range, while rounding down could keep lo at 3 for ever. Code 0x0416 settles on
    // the entry starting at 0x0400, since the next starts at 0x0530, and gives group 2.
    int mid = (lo + hi + 1) / 2;
    if (static_cast<int32_t>(kBlockGroups[mid] & 0x1FFFFF) <= code) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return static_cast<int32_t>(static_cast<int32_t>(kBlockGroups[lo]) >> 21);
}

FontFallbackTable* createFontFallbackTable(EngineAllocator* allocator, EngineErrorCode* error, FallbackOwner* owner) {
  auto* t = static_cast<FontFallbackTable*>(allocator->allocate(sizeof(FontFallbackTable)));
  if (t == nullptr) {
    setFirstError(error, kTableAllocation);
    return nullptr;
  }
  t->source.offer = offerFallbacks;
  t->error = 0;
  t->allocator = allocator;
  t->owner = owner;
  // Chains are walked until null, so they must be cleared before the first add or search.
  for (auto& c : t->scripts) c = nullptr;
  for (auto& c : t->blocks) c = nullptr;
  return t;
}

void addScriptFallback(FontFallbackTable* t, int32_t scriptCode, const text::LocaleEntry* locale, FontNameRecord name) {
  if (t == nullptr || scriptCode < 0 || scriptCode >= kFallbackScriptCount) return;
  addName(t, &t->scripts[scriptCode], locale, name);
}

void addBlockFallback(FontFallbackTable* t, int32_t blockGroup, const text::LocaleEntry* locale, FontNameRecord name) {
  // Out-of-range groups are ignored rather than written past the chains.
  if (t == nullptr || blockGroup < 0 || blockGroup >= kFallbackBlockGroupCount) return;
  addName(t, &t->blocks[blockGroup], locale, name);
}

void destroyFontFallbackTable(FontFallbackTable* t, void (*onName)(FontNameRecord)) {
  if (t == nullptr) return;
  for (FallbackLocaleNode* chain : t->scripts) destroyChain(t, chain, onName);
  for (FallbackLocaleNode* chain : t->blocks) destroyChain(t, chain, onName);
  t->allocator->release(t);
}

FontFallbackIterator* createFallbackIterator(FontFallbackTable* t, int32_t scriptCode, int32_t character,
                                             const text::LocaleEntry* locale, const FallbackStyle* style,
                                             EngineErrorCode* error) {
  if (t == nullptr) return nullptr;
  auto* it = static_cast<FontFallbackIterator*>(t->allocator->allocate(sizeof(FontFallbackIterator)));
  if (it == nullptr) {
    setFirstError(error, kIteratorAllocation);
    return nullptr;
  }
  // Text without a locale falls back as the root locale does.
  if (locale == nullptr) locale = text::localeEntries();
  *it = {t->allocator, 0, t, scriptCode, fallbackBlockGroup(character), nullptr, locale, locale,
         style != nullptr ? *style : FallbackStyle{false, false}};
  // A script code outside the chains (shared, inherited, unknown) goes straight to the blocks.
  if (scriptCode < 0) it->scriptCode = kFallbackScriptCount;
  // Finds the first name right away, so fallbackHasNext can be asked before the first
  // fallbackNext.
  advance(it);
  return it;
}

bool fallbackHasNext(const FontFallbackIterator* it) { return it != nullptr && it->pending != nullptr; }

// The result points into the table's own item, so it is valid only as long as the table.
const FontNameRecord* fallbackPendingName(const FontFallbackIterator* it) {
  return it != nullptr && it->pending != nullptr ? &it->pending->name : nullptr;
}

// Takes the pending name, moves on, and only then asks the owner. Null can mean a name without a
// font as well as the end, so loops have to test fallbackHasNext.
SfntFont* fallbackNext(FontFallbackIterator* it) {
  if (it == nullptr || it->pending == nullptr) return nullptr;
  FontNameRecord name = it->pending->name;
  it->pending = it->pending->next;
  advance(it);
  FallbackOwner* owner = it->table->owner;
  if (owner == nullptr || owner->lookup == nullptr) return nullptr;
  // Each name gets an error word of its own: the owner answers nothing
  // while its word is set, so one name the device lacks would otherwise
  // hide every font after it that was not made before.
  EngineErrorCode error = 0;
  SfntFont* font = owner->lookup(owner, it->allocator, &error, &name, &it->style);
  setFirstError(&it->error, error);
  return font;
}

void releaseFallbackIterator(FontFallbackIterator* it) {
  if (it != nullptr) it->allocator->release(it);
}

}  // namespace tq::fonts

namespace tq::fonts {

namespace {

// N counts the literal's terminator, so u"emoji" has N 6 and length 5. The literals live for the
// whole program, which the table relies on as it copies no characters.
template <size_t N>
FontNameRecord staticName(const char16_t (&s)[N]) {
  return {reinterpret_cast<const uint16_t*>(s), static_cast<int32_t>(N - 1)};
}

}  // namespace

// The default lists name neutral descriptions the platform font stand-in
// resolves (a generic family, with the language whose characters the face
// must carry): a text face with serifs first, then faces by script and
// region, then a sans face of wide coverage.
void installDefaultFallbacks(FontFallbackTable* t) {
  if (t == nullptr) return;
  const FontNameRecord serif = staticName(u"serif");
  const FontNameRecord wide = staticName(u"sans-serif");
  const FontNameRecord korean = staticName(u"sans-serif:lang=ko");
  const FontNameRecord koreanLight = staticName(u"sans-serif:lang=ko:weight=light");
  const FontNameRecord thai = staticName(u"sans-serif:lang=th");
  const FontNameRecord traditional = staticName(u"sans-serif:lang=zh-tw");
  const FontNameRecord simplified = staticName(u"sans-serif:lang=zh-cn");
  const FontNameRecord japanese = staticName(u"sans-serif:lang=ja");
  const FontNameRecord japaneseLight = staticName(u"sans-serif:lang=ja:weight=light");
  const FontNameRecord emoji = staticName(u"emoji");
  const text::LocaleEntry* root = text::localeEntries();
  auto locale = [](const char* tag) { return text::parseLocaleTag(tag, static_cast<int>(std::strlen(tag))); };

  for (int32_t script : {1, 13, 20, 26, 35}) addScriptFallback(t, script, root, serif);
  // The Korean face is added first and is therefore tried before the serif one.
  addScriptFallback(t, 23, root, korean);
  addScriptFallback(t, 23, root, serif);
  for (int32_t script : {2, 17, 34}) addScriptFallback(t, script, root, wide);
  addScriptFallback(t, 60, root, thai);
  addScriptFallback(t, 60, root, wide);

  // Each alphabet's chain ends in faces of wide coverage: the sans face,
  // then a face described by the language (marks and rarer letters the
  // text face lacks).
  for (int32_t group : {0, 1, 2, 5}) {
    addBlockFallback(t, group, root, serif);
    addBlockFallback(t, group, root, wide);
  }
  // Group 5 already has serif and sans-serif from the loop above, so this name comes third.
  addBlockFallback(t, 5, root, staticName(u"serif:lang=he"));
  addBlockFallback(t, 6, root, serif);
  addBlockFallback(t, 6, root, wide);
  addBlockFallback(t, 6, root, staticName(u"serif:lang=ar"));
  struct Indic {
    int32_t group;
    FontNameRecord name;
  };
  const Indic indic[] = {
      {10, staticName(u"sans-serif:lang=hi")}, {11, staticName(u"sans-serif:lang=bn")},
      {12, staticName(u"sans-serif:lang=pa")}, {13, staticName(u"sans-serif:lang=gu")},
      {14, staticName(u"sans-serif:lang=or")}, {15, staticName(u"sans-serif:lang=ta")},
      {16, staticName(u"sans-serif:lang=te")}, {17, staticName(u"sans-serif:lang=kn")},
      {18, staticName(u"sans-serif:lang=ml")},
  };
  // The group numbers are those of kBlockGroups: 10 starts at 0x0900, for instance. No wide face
  // follows, so the root list of each of these groups holds a single name.
  for (const Indic& i : indic) addBlockFallback(t, i.group, root, i.name);
  addBlockFallback(t, 20, root, thai);
  addBlockFallback(t, 20, root, wide);
  for (int32_t group : {21, 48}) addBlockFallback(t, group, root, wide);
  for (int32_t group : {44, 45, 46, 47, 60}) {
    // These groups end in the wide sans face; those of the next loop stop after the Japanese one.
    for (FontNameRecord n : {serif, traditional, simplified, japanese, wide}) addBlockFallback(t, group, root, n);
  }
  for (int32_t group : {52, 55, 56, 61, 96}) {
    for (FontNameRecord n : {serif, traditional, simplified, japanese}) addBlockFallback(t, group, root, n);
  }
  for (int32_t group : {53, 58}) addBlockFallback(t, group, root, japanese);
  addBlockFallback(t, 57, root, traditional);
  addBlockFallback(t, 97, root, emoji);

  // Names for a locale go into nodes of their own and are met before the root's. For U+4E00, group
  // 61, Japanese text gets the Japanese face and its light weight, then, on reaching the root,
  // serif, traditional, simplified and Japanese again.
  for (int32_t group : {44, 45, 46, 47, 52, 55, 56, 60, 61, 96}) {
    for (const char* tag : {"zh_HK", "zh_TW", "zh_MO"}) addBlockFallback(t, group, locale(tag), traditional);
    addBlockFallback(t, group, locale("zh_CN"), simplified);
    addBlockFallback(t, group, locale("ja"), japanese);
    addBlockFallback(t, group, locale("ja"), japaneseLight);
    addBlockFallback(t, group, locale("ko"), korean);
    addBlockFallback(t, group, locale("ko"), koreanLight);
  }
  // Text in this locale tries the simplified face first and then climbs to the root's traditional
  // one.
  addBlockFallback(t, 57, locale("zh_CN"), simplified);
}

}  // namespace tq::fonts
