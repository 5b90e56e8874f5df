// The font fallback table: for each script code and each Unicode block
// group, lists of device font names by locale. An iterator walks the lists
// that apply to one character in one locale (script chain for the locale,
// its language, the root locale; then the block chain the same way) and
// turns each name into a font through the table's owner.
//
// The table also serves the layout engine as a FontCandidateSource
// (candidateSource), offering each found font in that order.
#pragma once

#include <cstdint>

#include "text/fonts/base/engine_allocator.h"
#include "text/fonts/base/engine_error.h"
#include "text/fonts/base/font_candidates.h"

namespace tq::text {
struct LocaleEntry;
}

namespace tq::fonts {

constexpr int32_t kModFallbackTable = 0x36;
constexpr int kFallbackScriptCount = 126;
constexpr int kFallbackBlockGroupCount = 98;

struct FontNameRecord {
  const uint16_t* chars;
  int32_t length;
};

// Only the style flags of a device font request matter to fallback.
struct FallbackStyle {
  bool bold;
  bool italic;
};

// The owner turns a name into a font (null when the device lacks it),
// storing its failures in the given error word.
struct FallbackOwner {
  SfntFont* (*lookup)(FallbackOwner* owner, EngineAllocator* allocator, EngineErrorCode* error,
                      const FontNameRecord* name, const FallbackStyle* style);
};

struct FallbackNameItem;
struct FallbackLocaleNode;

struct FontFallbackTable {
  FontCandidateSource source;  // first member: the table as a candidate source
  EngineErrorCode error;       // the table's own allocation failures
  EngineAllocator* allocator;
  FallbackOwner* owner;
  FallbackLocaleNode* scripts[kFallbackScriptCount];
  FallbackLocaleNode* blocks[kFallbackBlockGroupCount];
};

FontFallbackTable* createFontFallbackTable(EngineAllocator* allocator, EngineErrorCode* error, FallbackOwner* owner);
// Names are not copied: they must outlive the table (destroy hands each
// one to onName, when given, to release it).
void addScriptFallback(FontFallbackTable* table, int32_t scriptCode, const text::LocaleEntry* locale,
                       FontNameRecord name);
void addBlockFallback(FontFallbackTable* table, int32_t blockGroup, const text::LocaleEntry* locale,
                      FontNameRecord name);
void destroyFontFallbackTable(FontFallbackTable* table, void (*onName)(FontNameRecord name));
// Fills the table with the default lists (static names: destroy the table
// without a name function).
void installDefaultFallbacks(FontFallbackTable* table);

// The block group of a code point (0 to 97).
int32_t fallbackBlockGroup(int32_t code);

struct FontFallbackIterator {
  EngineAllocator* allocator;
  EngineErrorCode error;  // the first lookup failure, for diagnostics
  FontFallbackTable* table;
  int32_t scriptCode;
  int32_t blockGroup;
  FallbackNameItem* pending;
  const text::LocaleEntry* startLocale;
  const text::LocaleEntry* locale;
  FallbackStyle style;
};

// Null (with a kind-1 error in *error) when it cannot be allocated.
FontFallbackIterator* createFallbackIterator(FontFallbackTable* table, int32_t scriptCode, int32_t character,
                                             const text::LocaleEntry* locale, const FallbackStyle* style,
                                             EngineErrorCode* error);
bool fallbackHasNext(const FontFallbackIterator* iterator);
// The next name's font, or null when that name gives none (or none is
// left). Every name is looked up on its own: a failure (a name the device
// lacks) is kept in the iterator's error word and the walk goes on.
SfntFont* fallbackNext(FontFallbackIterator* iterator);
// The name next will look up (for tests and diagnostics); null when none.
const FontNameRecord* fallbackPendingName(const FontFallbackIterator* iterator);
void releaseFallbackIterator(FontFallbackIterator* iterator);

}  // namespace tq::fonts
