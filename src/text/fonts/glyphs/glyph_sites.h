// Failure sites of the glyph library (numbers 500 to 999); see
// text/fonts/base/error_sites.h.
#pragma once

#include <cstdint>

#include "text/fonts/base/engine_error.h"

// One list gives each failure site of the glyph code its number; the enum below is generated from
// it, and glyphError turns an entry into an error word. Adding a site means adding one X line
// here, with a backslash on each line but the last. The order of the lines carries no meaning,
// since the numbers are written out: ScalerRunAlloc, 589, stands last.
#define TQ_FONT_GLYPH_SITES(X)   \
  X(RecorderCapacity, 500)       \
  X(RecorderCommit, 501)         \
  X(RecorderFlatten, 502)        \
  X(StackOverflow, 510)          \
  X(StackIntegerExpected, 511)   \
  X(StackFixedEmpty, 512)        \
  X(StackFractEmpty, 513)        \
  X(StackPeek, 514)              \
  X(StackDrop, 515)              \
  X(CffAlloc, 520)               \
  X(CffMajor, 521)               \
  X(CffNameCount, 522)           \
  X(CffNoCharstrings, 523)       \
  X(CffFdArrayCount, 524)        \
  X(CffNoPrivate, 525)           \
  X(CffOffSize, 526)             \
  X(CffIndexElement, 527)        \
  X(CffFdSelectRange, 528)       \
  X(CffFdSelectFormat, 529)      \
  X(CffDictAlloc, 530)           \
  X(CffDictOperator, 531)        \
  X(CffDictUnsupported, 532)     \
  X(CffDictOverrun, 533)         \
  X(CffCharstringType, 534)      \
  X(CffLenIv, 535)               \
  X(CffCidFontType, 536)         \
  X(CffReal, 537)                \
  X(CffSubrMissing, 538)         \
  X(CffFdMissing, 539)           \
  X(ReaderPastEnd, 540)          \
  X(ReaderShortView, 541)        \
  X(ReaderState, 542)            \
  X(RunAlloc, 550)               \
  X(RunBudget, 551)              \
  X(RunNesting, 552)             \
  X(RunSubrOpen, 553)            \
  X(RunReturnAtGlyph, 554)       \
  X(RunAccent, 555)              \
  X(RunMaskTooLong, 556)         \
  X(RunOperands, 557)            \
  X(RasterOverflow, 570)         \
  X(RasterBuffer, 572)           \
  X(ScalerAlloc, 580)            \
  X(ScalerRenderMode, 581)       \
  X(ScalerFlags, 582)            \
  X(ScalerCurveMode, 583)        \
  X(ScalerLimits, 584)           \
  X(ScalerOpenGlyph, 585)        \
  X(ScalerBitmapCeiling, 586)    \
  X(ScalerBitmapAlloc, 587)      \
  X(ScalerTrueType, 588)         \
  X(TtGlyphRange, 590)           \
  X(TtSizeSetUp, 591)            \
  X(TtGlyphLoad, 592)            \
  X(TtNoMaxp, 593)               \
  X(TtBadMaxp, 594)              \
  X(TtAlloc, 595)                \
  X(TtOpen, 596)                 \
  X(ScalerRunAlloc, 589)

namespace tq::fonts {

// The list is expanded with each entry as "name = number", so X(RunMaskTooLong, 556) becomes the
// enumerator RunMaskTooLong = 556. Two entries with the same number would still compile, and their
// failures could then not be told apart, so a new number has to be checked against the list.
enum class GlyphSite : int32_t {
#define TQ_FONT_SITE_ENUM(name, number) name = number,
  TQ_FONT_GLYPH_SITES(TQ_FONT_SITE_ENUM)
#undef TQ_FONT_SITE_ENUM
};

// Taking a GlyphSite instead of a plain integer keeps sites of other enums out at compile time.
inline EngineErrorCode glyphError(GlyphSite site, int32_t module, int32_t kind) {
  return makeError(static_cast<int32_t>(site), module, kind);
}

}  // namespace tq::fonts
