// Line records: buildLineRecord walks a fitted line in visual order and
// writes a compact command stream (one opcode byte per command, 64-bit
// operands in opcode order) of glyphs, graphics, groups and atoms (the
// caret stops, with boxes and text indices); replayLineRecord decodes it
// into LineRecordSink calls; freeLineRecord releases it. State commands
// (font, size, y, rotation, caller record, atom registers) are written
// only when the value changes, so an abutting atom costs one byte and a
// glyph one byte plus its x.
#pragma once

#include <cstdint>

#include "text/layout/layout_buffer.h"

namespace tq::text {

enum LineOpcode : uint8_t {
  kOpEnd = 0,
  kOpFont = 1,
  kOpSize = 2,
  kOpY = 3,
  kOpRotation = 4,
  kOpCaller = 5,
  kOpAtomLeft = 6,
  kOpAtomCentre = 7,
  kOpAtomRight = 8,
  kOpAtomTextLeft = 9,
  kOpAtomTextRight = 10,
  kOpAtomWordsLevel = 11,
  kOpGraphic = 12,
  kOpGroupBegin = 13,
  kOpGroupEnd = 14,
  kOpAtom = 15,
  kOpSeparator = 16,
  kOpLigatureSeparator = 17,
  kOpGlyph = 18,
  kOpFirstShortGlyph = 19,  // ids 0..236 as opcode 19 + id
};

struct LineRecord {
  void* owner;
  uint8_t* opcodes;
  uint64_t* operands;
  int32_t opcodeCount;
  int32_t operandCount;
};

// Every entry may be null (the call is skipped); return values pass through.
struct LineRecordSink {
  int32_t (*glyph)(LineRecordSink* sink, void* font, int32_t glyph, int32_t size, const uint64_t* caller, int32_t x,
                   int32_t y, int32_t rotation);
  int32_t (*graphic)(LineRecordSink* sink, int32_t code, const uint64_t* caller, int32_t x, int32_t y,
                     int32_t rotation);
  int32_t (*groupBegin)(LineRecordSink* sink, int32_t zero, int32_t x, int32_t y, int32_t rotation, int32_t extent1,
                        int32_t extent2);
  int32_t (*groupEnd)(LineRecordSink* sink);
  int32_t (*separator)(LineRecordSink* sink, int32_t insideLigature);
  int32_t (*atom)(LineRecordSink* sink, int32_t left, int32_t centre, int32_t right, int32_t textLeft,
                  int32_t textRight, int32_t wordLeft, int32_t wordRight, int32_t level);
};

LineRecord* buildLineRecord(LayoutBuffer* buffer, int32_t lineStart, int32_t trailingStart, int32_t lineEnd,
                            void* owner);
void replayLineRecord(const LineRecord* record, LineRecordSink* sink);
void freeLineRecord(EngineAllocator* allocator, LineRecord* record);

}  // namespace tq::text
