// LayoutBuffer: the working paragraph of the line layout engine. The caller
// fills it with characters, inline graphics and nested groups; analysis
// marks atom, word and break boundaries and bidi levels on it; shaping turns
// characters into glyphs in place; fitting and line records read it.
//
// Invariants every operation keeps: clusters[count] is the sentinel; an
// entry whose cluster record has kClusterGrapheme starts an atom and stays
// the first entry of its atom through substitutions; the shared default
// extension is never written (extension fields go through copy on write).
// Every allocation goes through the buffer's EngineAllocator; a failure
// stores a kind-1 error in the buffer and leaves it consistent.
#pragma once

#include <cstdint>

#include "text/fonts/base/engine_allocator.h"
#include "text/fonts/base/engine_error.h"

namespace tq::text {

using fonts::EngineAllocator;
using fonts::EngineErrorCode;

struct LayoutBuffer;

// Entry kinds (flags bits 0-2).
enum EntryKind : uint32_t {
  kEntryCharacter = 0,
  kEntryGlyph = 1,
  kEntrySpaceSubstitute = 3,
  kEntryGroup = 4,
  kEntryGraphic = 7,
};

// LayoutEntry::flags.
constexpr uint32_t kFlagKindMask = 0x7;
constexpr uint32_t kFlagParagraphRtl = 1u << 3;
constexpr int kFlagLevelShift = 4;
constexpr uint32_t kFlagLevelMask = 0x7Fu << kFlagLevelShift;
constexpr uint32_t kFlagTrailing = 1u << 11;
constexpr int kFlagDecimalShift = 12;
constexpr int kFlagRotationShift = 14;
constexpr uint32_t kFlagRotationMask = 0x7u << kFlagRotationShift;
constexpr int kFlagJustifyShift = 17;
constexpr uint32_t kFlagJustifyMask = 0x7Fu << kFlagJustifyShift;
constexpr uint32_t kFlagZeroAdvance = 1u << 24;
constexpr uint32_t kFlagIgnorable = 1u << 25;
constexpr uint32_t kFlagFallbackFont = 1u << 26;

// LayoutEntry::flags2.
constexpr uint32_t kFlags2Default = 0x000FF003u;
constexpr uint32_t kFlags2PunctuationMask = 0x3;
constexpr uint32_t kFlags2VerticallyUnmoved = 1u << 11;
constexpr int kFlags2ScriptShift = 12;
constexpr uint32_t kFlags2ScriptMask = 0xFFu << kFlags2ScriptShift;
constexpr int kFlags2ShapingShift = 20;
constexpr uint32_t kFlags2ShapingMask = 0xFFu << kFlags2ShapingShift;

// ClusterRecord word 0.
constexpr uint32_t kClusterTextIndexMask = 0x0FFFFFFF;
constexpr uint32_t kClusterGrapheme = 1u << 29;
constexpr uint32_t kClusterWord = 1u << 30;
constexpr uint32_t kClusterCodePointStart = 1u << 31;
// ClusterRecord word 1.
constexpr uint32_t kJoinLigatureMask = 0xF;
constexpr int kJoinBreakShift = 4;
constexpr uint32_t kJoinBreakMask = 0x3u << kJoinBreakShift;
constexpr uint32_t kJoinLineEnd = 1u << 6;
constexpr int kJoinKerningShift = 7;
constexpr uint32_t kJoinKerningMask = 0x3u << kJoinKerningShift;
constexpr uint32_t kJoinAttached = 1u << 9;
constexpr uint32_t kSentinelWord1 = 0x103;

enum BreakValue : uint32_t { kBreakUndecided = 0, kBreakNone = 1, kBreakAllowed = 2, kBreakRequired = 3 };

struct EntryExtension {
  int32_t baselineShift;
  uint8_t alignmentBaseline;
  uint8_t dominantBaseline;
  uint8_t spare;
  uint8_t pad;
  LayoutBuffer* savedRun;
  int32_t replacementLength;
  int32_t trackingBefore;
  int32_t trackingAfter;
  int32_t baselineOffset;
  int32_t* componentMap;  // n, n pairs (visible, cluster word 0), final visible flag
  uint16_t componentIndex;
  uint16_t componentCount;
  int32_t xOffset;
  int32_t yOffset;
  int32_t yAdvance;
  int32_t leadingExtent;
  int32_t spacingBefore;
  uint16_t openTypeSelection;
};

// The shared read-only default every entry points at until it needs its own.
const EntryExtension* defaultExtension();

struct LayoutEntry {
  int32_t code;
  uint32_t flags;
  uint64_t caller[4];
  EntryExtension* extension;
  int32_t xAdvance;
  int32_t trailingExtent;
  int32_t fontSize;
  int32_t spacingAfter;
  void* content;       // group: nested LayoutBuffer (owned); graphic: int32[4] box (owned)
  void* font;          // text: the font instance; group: int32[8] baselines (owned)
  void* fontResolver;  // fallback policy, may be null
  uint32_t flags2;
  // Written by the feature step before a table's lookups run: bit k is set
  // when its k-th feature accepts this entry alone. Substitutions copy it
  // with the entry, as they copy the fields it was computed from.
  uint32_t featureMask;

  uint32_t kind() const { return flags & kFlagKindMask; }
  bool isText() const { return kind() <= 3; }
  int level() const { return static_cast<int>((flags & kFlagLevelMask) >> kFlagLevelShift); }
  int rotation() const { return static_cast<int>((flags & kFlagRotationMask) >> kFlagRotationShift); }
};

struct ClusterRecord {
  uint32_t word0;
  uint32_t word1;
  uint32_t breakValue() const { return (word1 & kJoinBreakMask) >> kJoinBreakShift; }
};

struct LayoutBuffer {
  EngineErrorCode error;
  EngineAllocator* allocator;
  int32_t count;
  int32_t capacity;
  LayoutEntry* entries;
  ClusterRecord* clusters;  // capacity + 1
  int32_t paragraphLevel;   // -1 from the text, 0 LTR, 1 RTL
  int32_t boundaryCount;
  uint32_t* boundaryCache;
  int32_t trackingPresent;
  int32_t lastReplaced;
  // Group nesting: the buffer whose group entry holds this one, and the
  // number of group levels below this buffer (0 without groups).
  LayoutBuffer* parent;
  int32_t groupHeight;
};

// Nesting limit for groups: wrapping deeper fails with kind 3.
constexpr int kMaxGroupDepth = 32;

LayoutBuffer* createLayoutBuffer(EngineAllocator* allocator, EngineErrorCode* error,
                                 int32_t paragraphLevel);
void reserveEntries(LayoutBuffer* buffer, int32_t capacity);
void destroyLayoutBuffer(LayoutBuffer* buffer);
void releaseExtension(LayoutBuffer* buffer, int32_t index, bool alsoSaved);
// The entry's own extension (allocated on first use), or null on failure.
EntryExtension* makeExtensionPrivate(LayoutBuffer* buffer, int32_t index);

// A decoder reads the code point at *position (advancing it) before end, or
// answers a negative value.
using TextDecoder = int32_t (*)(const uint16_t* text, int32_t* position, int32_t end);
void appendText(LayoutBuffer* buffer, const uint16_t* text, int32_t start, int32_t end,
                TextDecoder decoder, int32_t textIndex);
// One inline graphic (box: left, right, top, bottom) or an empty entry of a kind.
void appendEntry(LayoutBuffer* buffer, uint32_t kind, int32_t textIndex);

// Copy-on-write setter of an extension field: nothing is allocated when the
// value equals the current one.
template <typename T>
void setExtensionField(LayoutBuffer* buffer, int32_t index, T EntryExtension::*field, T value) {
  if (buffer->entries[index].extension->*field == value) return;
  EntryExtension* ext = makeExtensionPrivate(buffer, index);
  if (ext != nullptr) ext->*field = value;
}
void setTracking(LayoutBuffer* buffer, int32_t index, int32_t before, int32_t after);

// Substitution.
void setGlyph(LayoutBuffer* buffer, int32_t index, int32_t glyph);
void replaceWithGlyphs(LayoutBuffer* buffer, int32_t index, const int32_t* glyphs, int32_t n);
void ligateRange(LayoutBuffer* buffer, int32_t first, int32_t end, int32_t glyph);
void ligateComponents(LayoutBuffer* buffer, const int32_t* indices, int32_t n, int32_t glyph);
void removeEntry(LayoutBuffer* buffer, int32_t index);

// Ligation during one forward pass over the buffer (a ligature lookup),
// closing the buffer up once at the pass's end instead of moving the tail
// after every ligature. Between begin and end the buffer holds, in order,
// the entries already passed and kept [0, write), a gap [write, pending),
// then entries in place [pending, count) - those before the pass's current
// position are passed and kept, the rest not yet read. Positions keep
// their meaning during the pass; only entries at or after the current
// position may be read, and ligatures may start only there. The result
// equals ligateComponents at each ligature.
struct LigatureGap {
  int32_t write = 0;
  int32_t pending = 0;
  int32_t removed = 0;
};
void beginLigatureGap(LayoutBuffer* buffer, LigatureGap* gap, int32_t start);
// Ligates the components at ascending indices (the first at or after the
// pass's current position); answers the ligature's index, where its fields
// may be set until the next call.
int32_t ligateIntoGap(LayoutBuffer* buffer, LigatureGap* gap, const int32_t* indices, int32_t n, int32_t glyph);
// Closes the gap: the count drops by the components removed.
void endLigatureGap(LayoutBuffer* buffer, LigatureGap* gap);
void moveEntries(LayoutBuffer* buffer, int32_t first, int32_t end, int32_t target);

// Placement.
void setPlacement(LayoutBuffer* buffer, int32_t index, int32_t xOffset, int32_t yOffset,
                  int32_t xAdvance, int32_t yAdvance);
void addPlacement(LayoutBuffer* buffer, int32_t index, int32_t xOffset, int32_t yOffset,
                  int32_t xAdvance, int32_t yAdvance);
void setExtents(LayoutBuffer* buffer, int32_t index, int32_t leading, int32_t trailing);
void setSpacing(LayoutBuffer* buffer, int32_t index, int32_t before, int32_t after);

// Groups and trial replacements.
void wrapGroup(LayoutBuffer* buffer, int32_t first, int32_t end);
LayoutBuffer* replaceRange(LayoutBuffer* buffer, int32_t first, int32_t end, LayoutBuffer* source,
                           int32_t sourceFirst, int32_t sourceEnd, bool keep);
int32_t substituteSaved(LayoutBuffer* buffer, int32_t index, int32_t end, LayoutBuffer* source,
                        int32_t sourceFirst, int32_t sourceEnd);
int32_t restoreSaved(LayoutBuffer* buffer, int32_t index);

// Boundary queries (text indices of atom or word starts).
// Appends every cluster word 0 with the grapheme bit to out (when non-null)
// and answers how many there are.
int32_t collectBoundaries(const LayoutBuffer* buffer, uint32_t* out);
int32_t nextAtomBoundary(LayoutBuffer* buffer, int32_t textIndex, bool words);
int32_t previousAtomBoundary(LayoutBuffer* buffer, int32_t textIndex, bool words);

inline LayoutBuffer* groupBuffer(const LayoutEntry& e) {
  return e.kind() == kEntryGroup ? static_cast<LayoutBuffer*>(e.content) : nullptr;
}

}  // namespace tq::text
