/*
 * Turns one TrueType glyph into outline segments for a sink, running the font's own hinting
 * programs when asked. Opening sizes two zeroed blocks from "maxp"; setting a size derives the
 * scales and runs the font program once; a load then walks the composite tree, finishing elements
 * bottom up and merging them into the root zone, which is transformed and emitted. The control
 * value program waits for the first hinted load, because the render mode is known only then. Its
 * results sit in a cache slot that is copied back before each hinted glyph. State bits enforce the
 * order open, size, select, load.
 */
#include "text/fonts/glyphs/truetype_engine.h"

#include <cstring>
#include <initializer_list>

#include "text/fonts/base/fixed_math.h"

namespace tq::fonts {
namespace {

// Opening fails with kTtBadBounds above this. A zone takes 26 bytes per point before rounding (six
// 4-byte arrays and two byte arrays), so a "maxp" that declares about 19,700 points exceeds the
// limit by its points alone, although the test on the field itself lets up to 0xFFF7 through.
constexpr uint64_t kMaxWorkspaceBytes = 512000;

// One glyph of the composite tree.
struct Element {
  // A simple glyph goes from state 3 to 4, a composite from 3 through 1 to 4. The slot is given
  // back once the element has been merged into its parent; the root keeps its slot so that
  // loadOnce can read the totals from it.
  int32_t inUse;
  int32_t state;  // 3 header, 1 components pending, 4 finished
  // Indices into the element pool, -1 for none. firstChild is also the walk's cursor: loadTree
  // advances it to the next sibling as it descends into a child, so the list is used up by the end
  // of the walk.
  int32_t parent, firstChild, nextSibling;
  uint32_t glyph;
  int32_t level;
  // Set when the walk descends into the element, not when its record is read, because the place
  // depends on how many points the earlier siblings contributed.
  int32_t base, contourBase;  // first point and contour in the root arrays
  int32_t points, contours;   // in use (real points only)
  int32_t composite, simpleWithContours;
  int32_t xMin, yMin, xMax, yMax;
  int32_t advanceWidth, advanceHeight, leftSideBearing, topSideBearing;
  int32_t argsAreOffsets, roundOffset, scaledOffset, useMyMetrics;
  int32_t offsetX, offsetY, parentPoint, childPoint;
  // The component's own matrix and the product of the matrices down to it, both 16.16. The product
  // starts from the size's matrix at the root, so its magnitudes are pixels per em, not bare
  // scales.
  TtMatrix transform, accumulated;
  // axisAligned says that the points are in the pixel grid of the size. It is inherited and
  // cleared by a transform that is not a unit diagonal; placeComponent sets it again once it has
  // scaled the points into that grid.
  int32_t hasScale, axisAligned;
  int32_t mirrored;  // the component transforms from the root down mirror the glyph
  int32_t hasChildMetrics;
  int32_t childOrigin[2], childAdvance[2];
  uint32_t instructionsOffset, instructionsLength;  // in "glyf"
  int32_t componentCount;
};

// A big-endian cursor over one glyph's bytes. The read methods do not check the end, so a need()
// that covers them must come first.
struct Reader {
  const uint8_t* p;
  uint32_t at, end;
  // The second test catches a cursor past the end, where the unsigned difference wraps: at = 12
  // and end = 10 give 4294967294, which would satisfy the first test.
  bool need(uint32_t n) const { return end - at >= n && at <= end; }
  uint32_t u8() { return p[at++]; }
  uint32_t u16() {
    uint32_t v = (uint32_t(p[at]) << 8) | p[at + 1];
    at += 2;
    return v;
  }
  int32_t s16() { return int16_t(u16()); }
};

// Holds at most one locked view of "glyf". The destructor unlocks it on the early error returns of
// loadTree, and release() may be called repeatedly.
struct GlyphData {
  SfntTableView view;
  bool locked = false;
  SfntTable* table = nullptr;
  void release() {
    if (locked) table->unlockView(&view);
    locked = false;
  }
  ~GlyphData() { release(); }
};

// Locks the bytes of one glyph in out, giving up whatever view it held before. On failure out
// holds no lock. The pointer in out->view is for use until the next release() or fetch().
int32_t fetch(TrueTypeEngine* e, uint32_t offset, uint32_t length, GlyphData* out) {
  out->release();
  SfntTable* glyf = glyfTable(e->font);
  if (glyf == nullptr) return kTtTableTooShort;
  // Added in 64 bits, since an offset of 0xFFFFFFF0 with a length of 0x20 would wrap to 0x10 in 32
  // bits and pass.
  if (uint64_t{offset} + length > e->glyfLength) return kTtTableTooShort;
  EngineErrorCode err = 0;
  out->table = glyf;
  out->view = SfntTableView();
  out->view.offset = offset;
  out->view.length = length;
  glyf->lockView(&err, &out->view);
  if (err != 0 || out->view.bytes == nullptr || out->view.length < length) {
    // A lock that came back incomplete is undone here: locked is still false, so release() would
    // leave it held.
    if (out->view.base != nullptr) glyf->unlockView(&out->view);
    return kTtNoTableData;
  }
  out->locked = true;
  return 0;
}

// Hands out the next array of a block and moves the cursor on by a multiple of 8, which keeps the
// following array aligned: five int32_t take 24 bytes, not 20. It knows no end, so the block must
// have been sized for the same sequence of calls.
template <typename T>
T* carve(uint8_t*& at, uint64_t count) {
  T* p = reinterpret_cast<T*>(at);
  at += (count * sizeof(T) + 7) & ~uint64_t{7};
  return p;
}

// Must add up to what carveZone takes, array by array and with the same rounding. For 10 points
// and 1 contour that is 6 * 40 + 2 * 16 + 2 * 8 = 288 bytes.
uint64_t zoneBytes(uint64_t points, uint64_t contours) {
  return 6 * ((points * 4 + 7) & ~uint64_t{7}) + 2 * ((points + 7) & ~uint64_t{7}) +
         2 * ((contours * 2 + 7) & ~uint64_t{7});
}

void carveZone(uint8_t*& at, GlyphZone* z, int32_t points, int32_t contours) {
  z->x = carve<int32_t>(at, points);
  z->y = carve<int32_t>(at, points);
  z->initialX = carve<int32_t>(at, points);
  z->initialY = carve<int32_t>(at, points);
  z->unscaledX = carve<int32_t>(at, points);
  z->unscaledY = carve<int32_t>(at, points);
  z->onCurve = carve<uint8_t>(at, points);
  z->touched = carve<uint8_t>(at, points);
  z->contourStart = carve<uint16_t>(at, contours);
  z->contourEnd = carve<uint16_t>(at, contours);
  z->pointCapacity = points;
}

// To the nearest multiple of 64, halves upwards: 95 gives 64, 96 gives 128, -32 gives 0 and -33
// gives -64. The mask works on the two's complement value, so negative input rounds in the same
// direction.
int32_t roundPixel(int32_t v) { return int32_t((int64_t{v} + 32) & ~int64_t{63}); }

// In-place scaling of scaled font units (font units × 64) to 26.6.
int32_t scaleInPlace(const ScaleFunction& f, int32_t v) {
  // The factor has 22 fractional bits, and adding 1 << 21 rounds to nearest. With a factor of 1 <<
  // 21, half a pixel per unit, 129 becomes 65.
  return int32_t((int64_t{v} * f.factor + (int64_t{1} << 21)) >> 22);
}

}  // namespace

// Recomputes pointers and leaves the contents alone, so a caller who moves a block must copy its
// bytes too. The capacities and counts in e must be set beforehand, and the order of the arrays
// has to agree with the byte sums in openTrueTypeEngine.
void bindTrueTypeBlocks(TrueTypeEngine* e, uint8_t* workspace, uint8_t* sizeBlock) {
  // Every pointer into the two blocks is derived here from their bases, so
  // that the caller may move them between calls.
  e->workspace = workspace;
  e->sizeBlock = sizeBlock;
  HintingGlobals& g = e->globals;
  uint8_t* at = workspace;
  int32_t rootContours = e->root.contourCount;
  carveZone(at, &e->root, e->pointCapacity, e->contourCapacity);
  e->root.contourCount = rootContours;
  e->elements = carve<Element>(at, uint64_t(e->elementCapacity));
  e->contourMirrored = carve<uint8_t>(at, uint64_t(e->contourCapacity));
  g.stack = carve<int32_t>(at, uint64_t(g.stackSize));
  at = sizeBlock;
  g.storage = carve<int32_t>(at, uint64_t(g.storageCount));
  g.functionDefs = carve<FunctionDef>(at, uint64_t(g.functionDefCount));
  g.instructionDefs = carve<InstructionDef>(at, uint64_t(g.instructionDefCapacity));
  g.controlValues = carve<int32_t>(at, uint64_t(g.cvtCount));
  e->programCopies[1] = carve<uint8_t>(at, e->reservedProgramBytes[1]);
  e->programCopies[0] = carve<uint8_t>(at, e->reservedProgramBytes[0]);
  int32_t twilightContours = e->twilight.contourCount;
  carveZone(at, &e->twilight, g.maxTwilightPoints, 1);
  e->twilight.contourCount = twilightContours;
  // A program pointer is null as long as its length is 0, which holds before readPrograms has run
  // and for a font without that table.
  for (int k = 0; k < 2; k++) g.programs[k] = g.programLengths[k] != 0 ? e->programCopies[k] : nullptr;
}

// required is a mask of state bits that must all be set. With 0 the block and state tests drop
// out, which lets openTrueTypeEngine use the check before anything is allocated.
int32_t checkTrueTypeEngine(const TrueTypeEngine* e, int32_t required) {
  if (e == nullptr) return kTtNoEngine;
  if (required != 0 && (e->workspace == nullptr || e->sizeBlock == nullptr)) return kTtNoBlocks;
  if (e->font == nullptr) return kTtNoFont;
  if ((e->state & required) != required) return kTtNotOpen;
  return 0;
}

// The opened state is set at the very end, so the other calls refuse an engine whose opening
// failed. Blocks allocated before a failure stay in e until closeTrueTypeEngine, or the next
// opening, releases them.
int32_t openTrueTypeEngine(TrueTypeEngine* e, EngineAllocator* allocator, SfntFont* font) {
  if (e == nullptr) return kTtNoEngine;
  // Must come before the reset below, which would lose the pointers to the blocks of an earlier
  // opening. It reads e->allocator, so e has to be a constructed engine even the first time.
  closeTrueTypeEngine(e);
  *e = TrueTypeEngine();
  e->allocator = allocator;
  e->font = font;
  if (int32_t err = checkTrueTypeEngine(e, 0)) return err;
  SfntTable* glyf = glyfTable(font);
  SfntTable* loca = locaTable(font);
  SfntTable* maxp = maxpTable(font);
  e->glyfLength = glyf ? uint32_t(glyf->length()) : 0;
  e->locaLength = loca ? uint32_t(loca->length()) : 0;
  SfntTable* cvt = font->tables[kSlotCvt];
  uint64_t cvtLength = cvt ? cvt->length() : 0;
  // An oversized table counts as absent, here and for the two programs below, instead of failing
  // the face.
  if (cvtLength > 0x7FFFFFF) cvtLength = 0;
  e->cvtLength = uint32_t(cvtLength);
  e->unitsPerEm = unitsPerEm(font);
  // The upper limit also keeps unitsPerEm << 16 inside int32_t, where the scale code needs it:
  // 16384 << 16 is 2^30.
  if (e->unitsPerEm < 16 || e->unitsPerEm > 16384) return kTtBadUnitsPerEm;
  e->longLoca = font->indexToLocFormat != 0;
  e->ascender = font->ascender;
  e->descender = font->descender;
  // 32 bytes are the 4-byte version and the fourteen 16-bit fields read below.
  if (maxp == nullptr || maxp->length() < 32) return kTtTableTooShort;
  EngineErrorCode err = 0;
  e->maxp.version = maxp->readU32(&err, 0);
  // The loop writes fourteen fields through one pointer, so the members of MaxProfile from
  // numGlyphs on must stay 16-bit, adjacent and in the order of the table.
  uint16_t* fields = &e->maxp.numGlyphs;
  for (int i = 0; i < 14; i++) fields[i] = uint16_t(maxp->readU16(&err, 4 + 2 * uint64_t(i)));
  if (err != 0) return kTtNoTableData;
  const MaxProfile& m = e->maxp;
  // 0xFFF7 plus the 8 phantom points is 0xFFFF, so a point index still fits the 16-bit contour
  // arrays. The casts refuse contour counts of 0x8000 and more.
  if (m.maxPoints > 0xFFF7 || m.maxCompositePoints > 0xFFF7 || int16_t(m.maxContours) < 0 ||
      int16_t(m.maxCompositeContours) < 0)
    return kTtBadBounds;
  // The 8 extra points are the phantom points finishElement appends. The extra contour below gives
  // an empty component a slot to write its dummy contour even when the declared contours are used
  // up.
  int32_t points = (m.maxPoints > m.maxCompositePoints ? m.maxPoints : m.maxCompositePoints) + 8;
  int32_t contours = (m.maxContours > m.maxCompositeContours ? m.maxContours : m.maxCompositeContours) + 1;
  // readComponents allocates all children of a composite at once, while a slot comes free when its
  // element is placed. Depth 1 with 5 components per glyph gives 2 + 5 = 7 slots.
  int32_t depth = m.maxComponentDepth + 1 > 2 ? m.maxComponentDepth + 1 : 2;
  int32_t elements = depth + (m.maxComponentElements > 3 ? m.maxComponentElements : 3);
  int32_t stack = m.maxStackElements > 1 ? m.maxStackElements : 1;
  // The terms follow the carve calls of the workspace: root zone, elements, contourMirrored,
  // stack. The closing 8 + 4 bytes cover the rounding of the element and stack arrays.
  uint64_t bytes = zoneBytes(uint64_t(points), uint64_t(contours)) + uint64_t(elements) * sizeof(Element) +
                   ((uint64_t(contours) + 7) & ~uint64_t{7}) + uint64_t(stack) * 4 + 8 + 4;
  if (bytes > kMaxWorkspaceBytes) return kTtBadBounds;
  e->workspace = static_cast<uint8_t*>(allocator->allocate(size_t(bytes)));
  if (e->workspace == nullptr) return -4;
  // The zero fill matters to the pool: loadTree clears inUse only up to the high-water mark and
  // relies on the slots beyond it still being zero.
  std::memset(e->workspace, 0, size_t(bytes));
  e->workspaceBytes = bytes;
  e->pointCapacity = points;
  e->contourCapacity = contours;
  e->elementCapacity = elements;
  e->globals.stackSize = stack;

  // The per-size block.
  uint32_t cvtCount = e->cvtLength / 2 > 65535 ? 65535 : e->cvtLength / 2;
  SfntTable* fpgm = font->tables[kSlotFpgm];
  SfntTable* prep = font->tables[kSlotPrep];
  uint64_t fpgmLength = fpgm ? fpgm->length() : 0, prepLength = prep ? prep->length() : 0;
  if (fpgmLength > 0xFFFFFF) fpgmLength = 0;
  if (prepLength > 0xFFFFFF) prepLength = 0;
  // One more than declared, so the twilight zone has at least one point and the contour end n - 1
  // in resetTwilight cannot go below 0.
  int32_t twilightPoints = m.maxTwilightPoints + 1;
  // The same sequence as the second half of bindTrueTypeBlocks. An array added there needs its
  // term here.
  uint64_t sizeBytes = ((uint64_t{m.maxStorage} * 4 + 7) & ~uint64_t{7}) +
                       ((uint64_t{m.maxFunctionDefs} * sizeof(FunctionDef) + 7) & ~uint64_t{7}) +
                       ((uint64_t{m.maxInstructionDefs} * sizeof(InstructionDef) + 7) & ~uint64_t{7}) +
                       ((uint64_t{cvtCount} * 4 + 7) & ~uint64_t{7}) + ((fpgmLength + 7) & ~uint64_t{7}) +
                       ((prepLength + 7) & ~uint64_t{7}) + zoneBytes(uint64_t(twilightPoints), 1) + 64;
  e->sizeBlock = static_cast<uint8_t*>(allocator->allocate(size_t(sizeBytes)));
  if (e->sizeBlock == nullptr) return -4;
  std::memset(e->sizeBlock, 0, size_t(sizeBytes));
  e->sizeBlockBytes = sizeBytes;
  HintingGlobals& g = e->globals;
  g.storageCount = m.maxStorage;
  g.functionDefCount = m.maxFunctionDefs;
  g.instructionDefCapacity = m.maxInstructionDefs;
  g.cvtCount = int32_t(cvtCount);
  // In the program arrays index 1 is the font program and index 0 the control value program. The
  // reserved length is what the table declares; programLengths stays 0 until readPrograms has
  // copied the bytes.
  e->reservedProgramBytes[1] = uint32_t(fpgmLength);
  e->reservedProgramBytes[0] = uint32_t(prepLength);
  g.programLengths[1] = 0;  // read at the first size
  g.programLengths[0] = 0;  // read at the first size
  g.maxTwilightPoints = twilightPoints;
  bindTrueTypeBlocks(e, e->workspace, e->sizeBlock);
  // Has to follow the binding, which is what points functionDefs into the new block.
  for (int32_t i = 0; i < g.functionDefCount; i++) g.functionDefs[i] = FunctionDef();
  e->state = kTtStateOpened;
  // The font program runs at the first setTrueTypeSize, which supplies the scales.
  e->fontProgramPending = 1;
  return 0;
}

// Releases the two blocks and the cache slots, and clears each pointer so that a second call finds
// nothing to release. The font is not touched. An engine without an allocator is left as it is.
void closeTrueTypeEngine(TrueTypeEngine* e) {
  if (e->allocator == nullptr) return;
  if (e->workspace) e->allocator->release(e->workspace);
  if (e->sizeBlock) e->allocator->release(e->sizeBlock);
  for (auto& s : e->slots) {
    if (s.block) e->allocator->release(s.block);
    s.block = nullptr;
  }
  e->workspace = nullptr;
  e->sizeBlock = nullptr;
  // Makes checkTrueTypeEngine refuse the engine until it is opened again.
  e->state = 0;
}

namespace {

// Zeroes the twilight zone and makes it one contour over all its points. It runs before the font
// program and before a fresh run of the control value program, so neither sees points left by an
// earlier size.
void resetTwilight(TrueTypeEngine* e) {
  GlyphZone& t = e->twilight;
  int32_t n = t.pointCapacity;
  for (int32_t* a : {t.x, t.y, t.initialX, t.initialY, t.unscaledX, t.unscaledY})
    std::memset(a, 0, size_t(n) * 4);
  std::memset(t.onCurve, 0, size_t(n));
  std::memset(t.touched, 0, size_t(n));
  t.contourCount = 1;
  t.contourStart[0] = 0;
  t.contourEnd[0] = uint16_t(n - 1);
}

// 0, or 0x1408 when the table does not deliver the bytes its directory
// promised.
int32_t scaleControlValues(TrueTypeEngine* e) {
  // The scale comes out of g, so setTrueTypeSize must have filled it for the current size. Read
  // errors are looked at once, after the loop.
  HintingGlobals& g = e->globals;
  if (g.cvtCount == 0) return 0;
  SfntTable* cvt = e->font->tables[kSlotCvt];
  EngineErrorCode err = 0;
  for (int32_t i = 0; i < g.cvtCount; i++) g.controlValues[i] = scaleControlValue(g, cvt->readS16(&err, 2 * uint64_t(i)));
  return err != 0 ? kTtNoTableData : 0;
}

// Copies the font program and the control value program into the per-size
// block; 0x1408 when a table does not deliver the bytes its directory
// promised (an unreadable program is a failure, never an absent one).
int32_t readPrograms(TrueTypeEngine* e) {
  HintingGlobals& g = e->globals;
  for (int k = 0; k < 2; k++) {
    uint32_t length = e->reservedProgramBytes[k];
    // Cleared before the read, so that a failure leaves this program absent instead of half
    // copied.
    g.programLengths[k] = 0;
    g.programs[k] = nullptr;
    if (length == 0) continue;
    SfntTable* t = e->font->tables[k == 1 ? kSlotFpgm : kSlotPrep];
    SfntTableView v;
    v.offset = 0;
    v.length = length;
    EngineErrorCode err = 0;
    t->lockView(&err, &v);
    // The copy needs exactly the declared length. The view is unlocked below whether or not it was
    // whole, and before the error return.
    bool whole = err == 0 && v.bytes != nullptr && v.length == length;
    if (whole) std::memcpy(e->programCopies[k], v.bytes, length);
    if (v.base != nullptr) t->unlockView(&v);
    if (!whole) return kTtNoTableData;
    // Length and pointer are set together after the copy, since bindTrueTypeBlocks later rebuilds
    // the pointer from the length.
    g.programLengths[k] = length;
    g.programs[k] = e->programCopies[k];
  }
  return 0;
}

// Must equal the total that copySlot moves. 64 storage cells, 100 control values and 17 twilight
// points give 256 + 400 + 408 = 1064 bytes, plus the two graphics states.
uint64_t slotBytes(const TrueTypeEngine* e) {
  const HintingGlobals& g = e->globals;
  return uint64_t(g.storageCount) * 4 + uint64_t(g.cvtCount) * 4 + 2 * sizeof(GraphicsState) +
         6 * uint64_t(e->twilight.pointCapacity) * 4;
}

// Saves to or restores from a slot block through one list of moves, so both directions keep the
// same layout. Function definitions and the twilight zone's onCurve and touched arrays are not
// part of it.
void copySlot(TrueTypeEngine* e, uint8_t* block, bool save) {
  HintingGlobals& g = e->globals;
  GlyphZone& t = e->twilight;
  uint8_t* at = block;
  auto move = [&](void* p, size_t n) {
    if (save) std::memcpy(at, p, n);
    else std::memcpy(p, at, n);
    at += n;
  };
  move(g.storage, size_t(g.storageCount) * 4);
  move(g.controlValues, size_t(g.cvtCount) * 4);
  move(&g.defaultState, sizeof(GraphicsState));
  move(&g.workingState, sizeof(GraphicsState));
  for (int32_t* a : {t.x, t.y, t.initialX, t.initialY, t.unscaledX, t.unscaledY}) move(a, size_t(t.pointCapacity) * 4);
}

// Runs the control value program for the current size, or restores it from
// its cache slot. 0 or an error (hinting then stays off for the size).
int32_t prepareControlValues(TrueTypeEngine* e, int32_t* flags) {
  HintingGlobals& g = e->globals;
  // There is one slot per variant. It is valid for exactly one combination of matrix, render mode
  // and oversampling, and a difference in one of them means a fresh run.
  TtCacheSlot& slot = e->slots[e->variant];
  const TtMatrix& m = e->sizeTransform;
  if (slot.stale || slot.transform.xx != m.xx || slot.transform.xy != m.xy || slot.transform.yx != m.yx ||
      slot.transform.yy != m.yy || slot.renderMode != g.renderMode || slot.oversamplingX != g.oversamplingX) {
    // Back to the defaults first, or settings the program made for another size would carry over
    // into this run.
    g.defaultState = GraphicsState();
    // Entries 1 and 2 get the same amount with opposite signs, 0 and 3 get none. A
    // compensationParameter of 0 gives 93194 >> 10 = 91.
    int32_t c = (93194 - g.compensationParameter) >> 10;
    g.engineCompensation[0] = 0;
    g.engineCompensation[1] = c;
    g.engineCompensation[2] = -c;
    g.engineCompensation[3] = 0;
    int32_t cvtError = scaleControlValues(e);
    resetTwilight(e);
    // A copy with no contours, because there is no glyph while this program runs. Clearing the
    // count in the copy leaves e->root as it was.
    GlyphZone glyphZone = e->root;
    glyphZone.contourCount = 0;
    g.instructionsLeft = e->instructionBudget;
    int32_t r = cvtError != 0 ? cvtError : runControlValueProgram(&e->twilight, &glyphZone, &g, flags);
    // The old block goes before the new one is requested. The key below is written only after a
    // successful allocation, together with the saved data.
    if (slot.block) e->allocator->release(slot.block);
    slot.block = static_cast<uint8_t*>(e->allocator->allocate(size_t(slotBytes(e))));
    if (slot.block == nullptr) return -4;
    copySlot(e, slot.block, true);
    // A failed program is run (and fails) again rather than restored.
    slot.stale = r != 0;
    slot.transform = m;
    slot.renderMode = g.renderMode;
    slot.oversamplingX = g.oversamplingX;
    return r;
  }
  // The key can match without a block: after a failed allocation the slot still carries its old
  // key.
  if (slot.block == nullptr) return -1;
  copySlot(e, slot.block, false);
  return 0;
}

}  // namespace

// Derives what depends on the size alone and runs the font program if it is still pending. A font
// program that fails is no error here: the call returns 0 and the size works unhinted.
int32_t setTrueTypeSize(TrueTypeEngine* e, const TtMatrix& m, int32_t* flags) {
  if (int32_t err = checkTrueTypeEngine(e, kTtStateOpened)) return err;
  HintingGlobals& g = e->globals;
  // A failed font program leaves every size of this opening unhinted.
  e->hintingEnabled = e->fontProgramFailed ? 0 : 1;
  // Only marked here. loadSelectedTrueTypeGlyph runs the control value program at the first hinted
  // glyph, under the render mode that glyph asks for.
  e->controlProgramPending = e->hintingEnabled;
  if (e->fontProgramFailed) *flags = (*flags & ~0x800) | 0x400;
  e->sizeTransform = m;
  g.gridScaling = 1;
  g.elementScaled = 0;
  // Pixels per em along each axis, 16.16, as the larger magnitude of a matrix row. A magnitude of
  // 2^31 turns negative in the cast and is held at INT32_MAX below.
  int32_t px = int32_t(maxMagnitude(m.xx, m.xy));
  int32_t py = int32_t(maxMagnitude(m.yx, m.yy));
  if (px < 0) px = INT32_MAX;
  if (py < 0) py = INT32_MAX;
  if (integerScalingFlag(e->font)) {
    // Rounds to whole pixels per em, halves upwards: 12.5 (0xC8000) becomes 13 (0xD0000).
    px = int32_t((int64_t{px} + 0x8000) & ~int64_t{0xFFFF});
    py = int32_t((int64_t{py} + 0x8000) & ~int64_t{0xFFFF});
  }
  e->ppemX = px;
  e->ppemY = py;
  int32_t upm16 = int32_t(e->unitsPerEm << 16);
  buildScaleFunction(&g.scaleX, px, upm16);
  buildScaleFunction(&g.scaleY, py, upm16);
  // Control values are tied to the larger axis, and the ratios express each axis relative to it.
  // With px = 10 and py = 20, cvtUsesY is 1, ratioX 0x8000 and ratioY 0x10000. In the other branch
  // px can be 0 only when py is too, and the test for 0 avoids that division.
  if (px < py) {
    g.cvtUsesY = 1;
    g.ratioX = divFix16(px, py);
    g.ratioY = 0x10000;
  } else {
    g.cvtUsesY = 0;
    g.ratioX = 0x10000;
    g.ratioY = py == 0 ? 0x10000 : divFix16(py, px);
  }
  int32_t larger = px > py ? px : py;
  g.pixelsPerEm = int32_t((int64_t{larger} + 0x8000) >> 16);
  g.pointSize = g.pixelsPerEm;
  g.uniformScale = px == py;
  g.rotated = m.xx != 0 && m.xy != 0;
  g.stretched = !g.uniformScale;
  g.grayscale = 0;
  // The low byte is the size, capped at 255. Bit 0x2000 of sizeFlags is what finishAndEmit tests
  // to apply the part of the matrix that the two axis scales leave over; it is unrelated to the
  // 0x2000 set in a result's flags.
  int32_t f = g.pixelsPerEm > 255 ? 255 : g.pixelsPerEm;
  if (!isPositiveDiagonal(m)) f |= 0x2000;
  if (!isUniformPositive(m)) {
    f |= 0x1000;
    if ((m.xx != 0 || m.yy != 0) && (m.xy != 0 || m.yx != 0)) f |= 0x400;
  }
  e->sizeFlags = f;
  if (e->fontProgramPending) {
    // A program the table cannot deliver fails the size; the programs stay
    // pending, so a later size reads them again.
    if (int32_t err = readPrograms(e)) {
      // Drops the size and glyph bits, so glyph calls are refused until a later size succeeds.
      e->state = kTtStateOpened;
      e->hintingEnabled = 0;
      *flags = (*flags & ~0x800) | 0x400;
      return err;
    }
    // Cleared before the run: a program that was read but fails is not tried again, and
    // fontProgramFailed keeps the later sizes unhinted.
    e->fontProgramPending = 0;
    resetTwilight(e);
    GlyphZone glyphZone = e->root;
    glyphZone.contourCount = 0;
    g.instructionsLeft = e->instructionBudget;
    if (runFontProgram(&e->twilight, &glyphZone, &g, flags) != 0) {
      e->fontProgramFailed = 1;
      e->hintingEnabled = 0;
      e->controlProgramPending = 0;
      *flags = (*flags & ~0x800) | 0x400;
    }
  }
  // Adds the bit and keeps the others, so a glyph selected earlier stays selected under the new
  // size.
  e->state |= kTtStateSizeSet;
  return 0;
}

// Finds the glyph's byte range in "glyf" from its own "loca" entry and the next one. A length of 0
// is a valid result and means an empty glyph. The long and the short format treat bad offsets
// differently.
int32_t locateGlyph(TrueTypeEngine* e, uint32_t glyph, uint32_t* offset, uint32_t* length) {
  SfntTable* loca = locaTable(e->font);
  EngineErrorCode err = 0;
  if (loca == nullptr || e->locaLength == 0) return kTtTableTooShort;
  if (e->longLoca) {
    // Both entries have to lie inside the table: glyph 3 reads bytes 12 to 19 and needs a length
    // of at least 20.
    if (uint64_t{glyph} * 4 + 8 > e->locaLength) return kTtTableTooShort;
    uint32_t o = loca->readU32(&err, uint64_t{glyph} * 4);
    uint32_t next = loca->readU32(&err, uint64_t{glyph} * 4 + 4);
    if (err != 0) return kTtNoTableData;
    uint32_t len;
    // When the next long offset lies before this one, the glyph ends at the first later entry that
    // is greater. Offsets 500, 400, 450, 620 give the first glyph 120 bytes. The search starts two
    // entries on, as the next one is already known to be smaller, and includes entry numGlyphs,
    // the closing one.
    if (next < o) {
      bool found = false;
      len = 0;
      for (uint64_t i = uint64_t{glyph} + 2; i <= e->maxp.numGlyphs; i++) {
        if (i * 4 + 4 > e->locaLength) return kTtTableTooShort;
        uint32_t v = loca->readU32(&err, i * 4);
        if (v > o) {
          len = v - o;
          found = true;
          break;
        }
      }
      if (!found) len = e->glyfLength > o ? e->glyfLength - o : 0;
    } else {
      len = next - o;
    }
    // Long offsets are clamped to the table: a start beyond it makes the glyph empty, and an
    // overrun is cut at the table's end.
    if (o >= e->glyfLength) {
      len = 0;
    } else if (uint64_t{o} + len > e->glyfLength) {
      len = e->glyfLength - o;
    }
    *offset = o;
    *length = len;
    return 0;
  }
  if (uint64_t{glyph} * 2 + 4 > e->locaLength) return kTtTableTooShort;
  // Short entries store half the offset, so 0x0100 means byte 512.
  uint32_t o = loca->readU16(&err, uint64_t{glyph} * 2) * 2;
  uint32_t next = loca->readU16(&err, uint64_t{glyph} * 2 + 2) * 2;
  if (err != 0) return kTtNoTableData;
  // Short offsets that run backwards are refused, with no search. An overrun of "glyf" is left for
  // fetch to reject.
  if (next < o) return kTtNoTableData;
  *offset = o;
  *length = next - o;
  return 0;
}

namespace {

// The state of one walk over the tree. finishElement fills the two had fields, and flags points at
// the caller's result, where the glyph programs report.
struct Loader {
  TrueTypeEngine* e;
  Element* pool;
  bool hinting;
  int32_t* flags;
  int32_t hadInstructions = 0;
  int32_t hadOutline = 0;
};

// A view of the root arrays that starts at the element's first point and contour. Writes through
// its pointers reach the root zone, but fields such as contourCount belong to the copy. Contour
// starts and ends in it count from the element's base until placeComponent rebases them.
GlyphZone elementZone(const TrueTypeEngine* e, const Element& el) {
  GlyphZone z = e->root;
  z.x += el.base;
  z.y += el.base;
  z.initialX += el.base;
  z.initialY += el.base;
  z.unscaledX += el.base;
  z.unscaledY += el.base;
  z.onCurve += el.base;
  z.touched += el.base;
  z.contourStart += el.contourBase;
  z.contourEnd += el.contourBase;
  z.contourCount = el.contours;
  z.pointCapacity = e->pointCapacity - el.base;
  return z;
}

// 0 or an error code; *contoursOut: -1 composite, 0 empty, else simple.
int32_t readHeader(Loader* L, Element* el, GlyphData* data, Reader* r, int32_t* contoursOut) {
  TrueTypeEngine* e = L->e;
  uint32_t offset = 0, length = 0;
  if (int32_t err = locateGlyph(e, el->glyph, &offset, &length)) return err;
  EngineErrorCode merr = 0;
  el->advanceWidth = advanceWidth(&merr, e->font, el->glyph);
  el->leftSideBearing = leftSideBearing(&merr, e->font, el->glyph);
  el->composite = 0;
  el->xMin = el->yMin = el->xMax = el->yMax = 0;
  int32_t contours = 0;
  // No bytes is an empty glyph. The reader and data then stay empty, and the bounds stay 0.
  if (length == 0) {
    contours = 0;
  } else {
    // The header is the contour count and four bounds, 2 bytes each.
    if (length < 10) return kTtGlyphDataShort;
    if (int32_t err = fetch(e, offset, length, data)) return err;
    *r = Reader{data->view.bytes, 0, length};
    contours = r->s16();
    if (contours < -1) return kTtBadContourNumber;
    el->xMin = r->s16();
    el->yMin = r->s16();
    el->xMax = r->s16();
    el->yMax = r->s16();
    if (el->xMin > el->xMax || el->yMin > el->yMax) return kTtBadBounds;
    if (contours == -1) el->composite = 1;
    // A count of 0 is accepted for a bare header and refused when more bytes follow it.
    if (contours == 0 && length != 10) return kTtBadContourCount;
  }
  if (hasVerticalMetrics(e->font)) {
    el->advanceHeight = advanceHeight(&merr, e->font, el->glyph);
    el->topSideBearing = topSideBearing(&merr, e->font, el->glyph);
  } else {
    // Without vertical metrics the font's ascender and descender stand in. With 1900, -500 and a
    // yMax of 1400 the advance is 2400 and the bearing 500, so finishElement puts the top phantom
    // point at 1400 + 500 = 1900, the ascender.
    el->advanceHeight = e->ascender - e->descender;
    el->topSideBearing = e->ascender - (contours == 0 ? 0 : el->yMax);
  }
  *contoursOut = contours;
  return 0;
}

// The bytes a point's two coordinates take by its flag: for x a byte (bit
// 1), nothing (bit 4 alone) or a word; for y the same by bits 2 and 5.
constexpr auto kCoordinateBytes = [] {
  struct Table {
    uint8_t v[64] = {};
    constexpr uint8_t operator[](uint32_t i) const { return v[i]; }
  } t;
  for (uint32_t f = 0; f < 64; f++) {
    // Flag 0x12 has a one-byte x and, with neither y bit set, a two-byte y: 3 bytes. Flag 0x36 has
    // one byte for each: 2.
    const uint32_t x = (f & 2) ? 1 : (f & 16) ? 0 : 2;
    const uint32_t y = (f & 4) ? 1 : (f & 32) ? 0 : 2;
    t.v[f] = uint8_t(x + y);
  }
  return t;
}();

// Reads end points, instructions, flags and coordinates straight into the element's part of the
// root arrays, in font units. While it runs, onCurve holds the whole flag bytes, because both
// coordinate passes need them.
int32_t parseSimple(Loader* L, Element* el, Reader* r, int32_t contours) {
  TrueTypeEngine* e = L->e;
  const MaxProfile& m = e->maxp;
  GlyphZone z = elementZone(e, *el);
  if (contours == 0) {
    // An empty glyph: one contour of one on-curve point at the origin.
    if (el->base + 9 > e->pointCapacity || el->contourBase + 1 > e->contourCapacity) return kTtBadEndPoints;
    z.contourStart[0] = z.contourEnd[0] = 0;
    z.onCurve[0] = 1;
    z.unscaledX[0] = z.unscaledY[0] = 0;
    el->points = 0;  // no real points contribute
    el->contours = 0;
    el->instructionsLength = 0;
    return 0;
  }
  if (contours < 1 || contours > m.maxContours) return kTtBadContourCount;
  int32_t maxContours = m.maxContours > m.maxCompositeContours ? m.maxContours : m.maxCompositeContours;
  if (el->contourBase + contours > maxContours || el->contourBase + contours > e->contourCapacity)
    return kTtBadContourCount;
  // The end points and the instruction length that follows them, in one check.
  if (!r->need(uint32_t(contours) * 2 + 2)) return kTtGlyphDataShort;
  int32_t last = -1;
  for (int32_t i = 0; i < contours; i++) {
    int32_t end = r->s16();
    // The ends must rise strictly, so no contour is empty. The last end is exempt from the
    // maxPoints test here; the check on n below bounds it by the larger of the two declared
    // maxima.
    if (end <= last || (i + 1 < contours && end >= m.maxPoints) || end < 0) return kTtBadEndPoints;
    z.contourStart[i] = uint16_t(last + 1);
    z.contourEnd[i] = uint16_t(end);
    // Indexed by the contour's place in the root, so the mark stays right when placeComponent
    // merges the contours.
    e->contourMirrored[el->contourBase + i] = uint8_t(el->mirrored);
    last = end;
  }
  int32_t n = last + 1;
  int32_t maxPoints = m.maxPoints > m.maxCompositePoints ? m.maxPoints : m.maxCompositePoints;
  if (el->base + n > maxPoints || el->base + n + 8 > e->pointCapacity) return kTtBadEndPoints;
  uint32_t instructionLength = r->u16();
  if (!r->need(instructionLength)) return kTtGlyphDataShort;
  el->instructionsOffset = uint32_t(r->at);  // relative to the glyph data
  el->instructionsLength = instructionLength;
  r->at += instructionLength;
  // Flags, counting on the way the bytes the coordinates take, so that the
  // coordinates are read after one check.
  const uint8_t* p = r->p;
  uint32_t at = r->at;
  const uint32_t end = r->end;
  uint64_t coordinateBytes = 0;
  // i advances in the body, by one for the flag and by the repeat count on top. A flag with repeat
  // 3 at i = 0 fills points 0 to 3.
  for (int32_t i = 0; i < n;) {
    if (at >= end) return kTtGlyphDataShort;
    const uint8_t flag = p[at++];
    z.onCurve[i++] = flag;
    uint32_t count = 1;
    if (flag & 8) {
      if (at >= end) return kTtGlyphDataShort;
      const uint32_t repeat = p[at++];
      // A repeat that starts on the last point and one that runs past the end get different error
      // codes. A repeat of 0 on the last point is accepted.
      if (i == n && repeat != 0) return kTtBadEndPoints;
      if (repeat > uint32_t(n - i)) return kTtGlyphDataShort;
      std::memset(z.onCurve + i, flag, repeat);
      i += int32_t(repeat);
      count += repeat;
    }
    // The mask drops the on-curve and repeat bits, keeping the index inside the 64 entries. Flag
    // 0x12 repeated three times adds 4 * 3 = 12 bytes.
    coordinateBytes += uint64_t{count} * kCoordinateBytes[flag & 0x36];
  }
  // This single check covers both coordinate loops, which read without further tests. They consume
  // by the same flag bits the table was built from.
  if (end - at < coordinateBytes) return kTtGlyphDataShort;
  int16_t v = 0;
  for (int32_t i = 0; i < n; i++) {
    const uint8_t flag = z.onCurve[i];
    if (flag & 2) {
      const int32_t d = p[at++];
      // For a one-byte delta, bit 16 is the sign, with set meaning positive. Without bit 2 the
      // same bit says that x repeats, and no byte is read. Sums wrap in 16 bits: 32767 plus 1
      // gives -32768.
      v = int16_t(uint16_t(v) + uint16_t((flag & 16) ? d : -d));
    } else if (!(flag & 16)) {
      v = int16_t(uint16_t(v) + ((uint32_t(p[at]) << 8) | p[at + 1]));
      at += 2;
    }
    z.unscaledX[i] = v;
  }
  // All x deltas precede the y deltas, so at carries on and the running value starts again from 0.
  // Bits 4 and 32 play the parts that 2 and 16 played for x.
  v = 0;
  for (int32_t i = 0; i < n; i++) {
    const uint8_t flag = z.onCurve[i];
    if (flag & 4) {
      const int32_t d = p[at++];
      v = int16_t(uint16_t(v) + uint16_t((flag & 32) ? d : -d));
    } else if (!(flag & 32)) {
      v = int16_t(uint16_t(v) + ((uint32_t(p[at]) << 8) | p[at + 1]));
      at += 2;
    }
    z.unscaledY[i] = v;
    // The last use of the full flag; from here on the array holds just 0 or 1, as the hinting and
    // drawing code expects.
    z.onCurve[i] = flag & 1;
  }
  r->at = at;
  el->points = n;
  el->contours = contours;
  return 0;
}

// Takes the first free slot, or returns -1 when the pool is full. The zero fill is followed by the
// fields whose start is not 0: identity matrices, the -1 links, axisAligned and state.
int32_t allocElement(Loader* L) {
  for (int32_t i = 0; i < L->e->elementCapacity; i++) {
    if (!L->pool[i].inUse) {
      std::memset(static_cast<void*>(&L->pool[i]), 0, sizeof(Element));
      L->pool[i].inUse = 1;
      L->pool[i].transform = TtMatrix();
      L->pool[i].accumulated = TtMatrix();
      L->pool[i].axisAligned = 1;
      L->pool[i].parent = L->pool[i].firstChild = L->pool[i].nextSibling = -1;
      L->pool[i].state = 3;
      if (i + 1 > L->e->elementHighWater) L->e->elementHighWater = i + 1;
      return i;
    }
  }
  return -1;
}

// Reads the whole list of component records and queues one child for each, in file order. Nothing
// below them is loaded yet; the walk in loadTree does that afterwards, when the places of their
// points are known.
int32_t readComponents(Loader* L, int32_t index, Reader* r) {
  TrueTypeEngine* e = L->e;
  const MaxProfile& m = e->maxp;
  int32_t maxDepth = m.maxComponentDepth > 1 ? m.maxComponentDepth : 1;
  int32_t maxElements = m.maxComponentElements > 3 ? m.maxComponentElements : 3;
  int32_t lastChild = -1;
  bool instructions = false;
  for (;;) {
    Element* el = &L->pool[index];
    // The level tested is that of the composite: with a maxDepth of 1 the root at level 0 may have
    // components, but a component may not. This limit also ends the walk for a glyph that contains
    // itself.
    if (el->level >= maxDepth || el->componentCount >= maxElements) return kTtNestingTooDeep;
    if (!r->need(4)) return kTtGlyphDataShort;
    uint32_t flags = r->u16();
    uint32_t glyph = r->u16();
    // The size of the arguments and the transform is worked out before either is read. Flags 0x41
    // mean two words and two scales, 4 + 4 = 8 bytes. The order of the tests must match the
    // branches that read the transform.
    uint32_t need = (flags & 1) ? 4 : 2;
    need += (flags & 8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0;
    if (!r->need(need)) return kTtGlyphDataShort;
    int32_t child = allocElement(L);
    if (child < 0) return kTtNoFreeElement;
    el = &L->pool[index];
    Element* c = &L->pool[child];
    el->componentCount++;
    c->glyph = glyph;
    c->level = el->level + 1;
    c->parent = index;
    c->accumulated = el->accumulated;
    c->axisAligned = el->axisAligned;
    c->mirrored = el->mirrored;
    if (lastChild < 0) el->firstChild = child;
    else L->pool[lastChild].nextSibling = child;
    lastChild = child;
    int32_t a1, a2;
    if (flags & 2) {
      // Offsets are signed in both widths, so the byte 0xFE is -2. Point numbers in the other
      // branch are unsigned.
      a1 = (flags & 1) ? r->s16() : int8_t(r->u8());
      a2 = (flags & 1) ? r->s16() : int8_t(r->u8());
      c->argsAreOffsets = 1;
      c->offsetX = a1;
      c->offsetY = a2;
    } else {
      a1 = (flags & 1) ? int32_t(r->u16()) : int32_t(r->u8());
      a2 = (flags & 1) ? int32_t(r->u16()) : int32_t(r->u8());
      c->argsAreOffsets = 0;
      // A number outside the declared range becomes point 0. placeComponent checks again, against
      // the points really there.
      c->parentPoint = a1 >= m.maxPoints ? 0 : a1;
      c->childPoint = a2 >= m.maxPoints ? 0 : a2;
    }
    c->roundOffset = (flags & 4) != 0;
    if (flags & 8) {
      // From 2.14 to 16.16: 0x2000, one half, becomes 0x8000. The shift is done unsigned because
      // the value may be negative.
      c->transform.xx = c->transform.yy = int32_t(uint32_t(r->s16()) << 2);
      c->hasScale = 1;
    } else if (flags & 0x40) {
      c->transform.xx = int32_t(uint32_t(r->s16()) << 2);
      c->transform.yy = int32_t(uint32_t(r->s16()) << 2);
      c->hasScale = 1;
    } else if (flags & 0x80) {
      c->transform.xx = int32_t(uint32_t(r->s16()) << 2);
      c->transform.xy = int32_t(uint32_t(r->s16()) << 2);
      c->transform.yx = int32_t(uint32_t(r->s16()) << 2);
      c->transform.yy = int32_t(uint32_t(r->s16()) << 2);
      c->hasScale = 1;
    }
    c->useMyMetrics = (flags & 0x200) != 0;
    // Flag 0x1000 overrides 0x800 when both are set.
    c->scaledOffset = (flags & 0x800) != 0 && (flags & 0x1000) == 0;
    if (c->hasScale) {
      concatTransform(c->transform, &c->accumulated);
      if (!isUnitDiagonal(c->transform)) c->axisAligned = 0;
      // A negative determinant mirrors the component: its contours are
      // drawn reversed so that they keep the direction of the rest.
      const TtMatrix& t = c->transform;
      // For xx = -1 and yy = 1 the products are -2^32 and 0, so the component is mirrored. The
      // exclusive or lets a mirror inside a mirror cancel out. A determinant of 0 changes nothing.
      if (int64_t{t.xx} * t.yy < int64_t{t.xy} * t.yx) c->mirrored ^= 1;
    }
    if (flags & 0x100) instructions = true;
    if (!(flags & 0x20)) break;
  }
  Element* el = &L->pool[index];
  // The program follows the last record. Its offset counts from the start of the glyph's data,
  // which loadTree fetches again when the components are in place.
  el->instructionsLength = 0;
  if (instructions) {
    if (!r->need(2)) return kTtGlyphDataShort;
    uint32_t n = r->u16();
    if (!r->need(n)) return kTtGlyphDataShort;
    el->instructionsOffset = r->at;
    el->instructionsLength = n;
  }
  return 0;
}

// Phantom points, scaling and hinting of a finished element.
int32_t finishElement(Loader* L, Element* el, const uint8_t* glyphBytes) {
  TrueTypeEngine* e = L->e;
  HintingGlobals& g = e->globals;
  GlyphZone z = elementZone(e, *el);
  int32_t n = el->points;
  if (el->base + n + 8 > e->pointCapacity) return kTtBadEndPoints;
  // The origin lies one left side bearing left of xMin: an xMin of 50 with a bearing of 30 puts it
  // at 20, and an advance of 600 puts the advance point at 620. Of the eight points, 0 and 1 are
  // origin and advance, 2 and 3 the vertical pair.
  int32_t o = el->xMin - el->leftSideBearing;
  int32_t vo = el->yMax + el->topSideBearing;
  const int32_t px[8] = {o, o + el->advanceWidth, 0, 0, o, el->xMin, 0, 0};
  const int32_t py[8] = {0, 0, vo, vo - el->advanceHeight, 0, 0, vo, el->yMax};
  for (int32_t i = 0; i < 8; i++) {
    z.unscaledX[n + i] = px[i];
    z.unscaledY[n + i] = py[i];
    z.onCurve[n + i] = 0;
  }
  if (el->composite) {
    for (int32_t i = 0; i < n; i++) {
      // The composite's program measures from where its components were placed, so the placed
      // positions become its initial ones.
      z.initialX[i] = z.x[i];
      z.initialY[i] = z.y[i];
    }
  }
  // The control value program can set bit 0 of instructControl and so switch glyph programs off
  // for the whole size.
  bool hint = L->hinting && e->hintingEnabled && (g.defaultState.instructControl & 1) == 0;
  // A component with its own rotation or scale is scaled and hinted in its
  // own grid (pixels per em from its accumulated transform), then turned
  // back into scaled font units (font units × 64) until it is placed.
  const bool ownGrid = !el->axisAligned && hint;
  int32_t elementPpemX = e->ppemX, elementPpemY = e->ppemY;
  if (ownGrid) {
    const TtMatrix& a = el->accumulated;
    // A component scaled by one half in a glyph of 12 pixels per em is hinted at 6.
    elementPpemX = int32_t(maxMagnitude(a.xx, a.xy));
    elementPpemY = int32_t(maxMagnitude(a.yx, a.yy));
    if (elementPpemX < 0) elementPpemX = INT32_MAX;
    if (elementPpemY < 0) elementPpemY = INT32_MAX;
    int32_t upm16 = int32_t(e->unitsPerEm << 16);
    buildScaleFunction(&g.elementScaleX, elementPpemX, upm16);
    buildScaleFunction(&g.elementScaleY, elementPpemY, upm16);
    // These two switch the interpreter to the element's scales. They are shared state and are put
    // back after the program, also when it fails, before the error is returned.
    g.elementScaled = 1;
    g.gridScaling = 0;
    if (el->composite) {
      // The placed components are in scaled font units.
      for (int32_t i = 0; i < n; i++) {
        z.x[i] = z.initialX[i] = scaleInPlace(g.elementScaleX, z.x[i]);
        z.y[i] = z.initialY[i] = scaleInPlace(g.elementScaleY, z.y[i]);
      }
    }
  }
  if (el->axisAligned || ownGrid) {
    const ScaleFunction& sx = ownGrid ? g.elementScaleX : g.scaleX;
    const ScaleFunction& sy = ownGrid ? g.elementScaleY : g.scaleY;
    // A composite's own points are its placed components; its phantom
    // points follow them.
    const int32_t from = el->composite ? n : 0;
    if (!hint) {
      // No program reads the initial positions of an unhinted glyph.
      applyScaleArray(sx, z.unscaledX + from, z.x + from, nullptr, n + 8 - from);
      applyScaleArray(sy, z.unscaledY + from, z.y + from, nullptr, n + 8 - from);
    } else {
      applyScaleArray(sx, z.unscaledX + from, z.initialX + from, nullptr, n + 8 - from);
      applyScaleArray(sy, z.unscaledY + from, z.initialY + from, nullptr, n + 8 - from);
      // Shifts the glyph so that its origin falls on a whole pixel: an origin at 20/64 moves by
      // -20. In a composite just the origin and the advance point move, because its other points
      // were placed already.
      int32_t d = ttSub(roundPixel(z.initialX[n]), z.initialX[n]);
      if (!el->composite) {
        for (int32_t i = 0; i < n + 8; i++) z.initialX[i] = ttAdd(z.initialX[i], d);
      } else {
        z.initialX[n] = ttAdd(z.initialX[n], d);
        z.initialX[n + 1] = ttAdd(z.initialX[n + 1], d);
      }
      for (int32_t i = from; i < n + 8; i++) {
        z.x[i] = z.initialX[i];
        z.y[i] = z.initialY[i];
      }
    }
    if (hint) {
      int32_t w = int16_t(z.unscaledX[n + 1] - z.unscaledX[n]);
      // The advance is recomputed from font units, as 16.16 and then 26.6. At 12 pixels per em,
      // 1000 units of 2048 give 384000, then 375, which rounds to 384, six pixels.
      int32_t a = mulDivRoundAway(elementPpemX, w, int32_t(e->unitsPerEm));
      a = int32_t((int64_t{a} + 512) >> 10);
      // With an oversampling of 6, the same 375 becomes 2250, rounds to 2240 and is divided back
      // to 373, that is 35 sixths of a pixel.
      if (g.renderMode == 7 && g.oversamplingX > 1) {
        // The advance is rounded at the oversampled resolution.
        a = int32_t(((int64_t{a} * g.oversamplingX + 32) & ~int64_t{63}) / g.oversamplingX);
      } else {
        a = roundPixel(a);
      }
      z.x[n + 1] = ttAdd(z.x[n], a);
      int32_t h = int16_t(z.unscaledY[n + 3] - z.unscaledY[n + 2]);
      int32_t b = mulDivRoundAway(elementPpemY, h, int32_t(e->unitsPerEm));
      b = int32_t((int64_t{b} + 512) >> 10);
      // The top point is rounded first and the bottom one is set from it by a rounded height, so
      // their distance is whole pixels.
      z.y[n + 2] = roundPixel(z.y[n + 2]);
      z.y[n + 3] = ttAdd(z.y[n + 2], roundPixel(b));
      int32_t r = 0;
      if (el->instructionsLength > 0) {
        L->hadInstructions = 1;
        std::memset(z.touched, 0, size_t(n + 8));
        g.compositeGlyph = el->composite;
        g.measureScaled = el->composite || !g.gridScaling;
        z.contourCount = el->contours;
        // glyphBytes must be the start of this glyph's data. loadTree passes null for a composite
        // without instructions, and the length test keeps that from being used.
        r = runGlyphProgram(&e->twilight, &z, glyphBytes + el->instructionsOffset, el->instructionsLength, &g,
                            L->flags);
        g.compositeGlyph = 0;
        g.measureScaled = 0;
      }
      if (ownGrid) {
        g.elementScaled = 0;
        g.gridScaling = 1;
        if (r == 0) {
          // Shifting the factor by 6 gives a 16.16 scale, and dividing by it undoes the scaling.
          // At half a pixel per unit (0x8000), 128 goes back to 256, which is 4 units times 64.
          int32_t fx = g.elementScaleX.factor >> 6, fy = g.elementScaleY.factor >> 6;
          for (int32_t i = 0; i < n + 8; i++) {
            z.x[i] = fx == 0 ? 0 : divFix16(z.x[i], fx);
            z.y[i] = fy == 0 ? 0 : divFix16(z.y[i], fy);
          }
        }
      }
      if (r != 0) return r;
    }
  } else {
    // Unhinted with its own scale or rotation: kept in scaled font units
    // until it is placed.
    if (!el->composite) {
      for (int32_t i = 0; i < n; i++) {
        z.x[i] = z.initialX[i] = int32_t(uint32_t(z.unscaledX[i]) << 6);
        z.y[i] = z.initialY[i] = int32_t(uint32_t(z.unscaledY[i]) << 6);
      }
    }
    for (int32_t i = n; i < n + 8; i++) {
      z.x[i] = z.initialX[i] = int32_t(uint32_t(z.unscaledX[i]) << 6);
      z.y[i] = z.initialY[i] = int32_t(uint32_t(z.unscaledY[i]) << 6);
    }
  }
  // Metrics taken over from a component replace the origin and advance after the program has run,
  // so they win over what this glyph's own program did to them.
  if (el->hasChildMetrics) {
    z.x[n] = el->childOrigin[0];
    z.y[n] = el->childOrigin[1];
    z.x[n + 1] = el->childAdvance[0];
    z.y[n + 1] = el->childAdvance[1];
  }
  if (!el->composite && el->contours > 0) L->hadOutline = 1;
  return 0;
}

// Moves a finished element into its parent's coordinates and appends its points and contours to
// the parent's. The order matters: own transform first, then the size's scale, then the offset,
// which is expressed in the space the points have reached by then.
int32_t placeComponent(Loader* L, Element* el, Element* parent) {
  TrueTypeEngine* e = L->e;
  HintingGlobals& g = e->globals;
  GlyphZone z = elementZone(e, *el);
  int32_t n = el->points;
  const TtMatrix& t = el->transform;
  if (!isIdentity(t)) {
    // The phantom points are transformed too, because useMyMetrics below hands them to the parent.
    for (int32_t i = 0; i < n + 8; i++) {
      int32_t x = z.x[i], y = z.y[i];
      z.x[i] = ttAdd(mulFix16(t.xx, x), mulFix16(t.yx, y));
      z.y[i] = ttAdd(mulFix16(t.xy, x), mulFix16(t.yy, y));
    }
  }
  // The points leave scaled font units at the first parent that is in the size's grid. Under a
  // parent that is not, they and the offset below stay in font units times 64.
  if (!el->axisAligned && parent->axisAligned) {
    for (int32_t i = 0; i < n + 8; i++) {
      z.x[i] = scaleInPlace(g.scaleX, z.x[i]);
      z.y[i] = scaleInPlace(g.scaleY, z.y[i]);
    }
    el->axisAligned = 1;
  }
  int32_t ox, oy;
  if (el->argsAreOffsets) {
    int32_t fx = el->offsetX, fy = el->offsetY;
    // The offset is stretched along with the component: 100 units under a scale of one half become
    // 50.
    if (el->scaledOffset && !(t.xx == 0x10000 && t.yy == 0x10000 && t.xy == 0 && t.yx == 0)) {
      fx = mulFix16(fx, int32_t(maxMagnitude(t.xx, t.xy)));
      fy = mulFix16(fy, int32_t(maxMagnitude(t.yx, t.yy)));
    }
    if (el->axisAligned) {
      ox = applyScale(g.scaleX, fx);
      oy = applyScale(g.scaleY, fy);
      if (el->roundOffset && L->hinting && e->hintingEnabled) {
        ox = roundPixel(ox);
        oy = roundPixel(oy);
      }
    } else {
      ox = int32_t(uint32_t(fx) << 6);
      oy = int32_t(uint32_t(fy) << 6);
    }
  } else {
    GlyphZone pz = elementZone(e, *parent);
    int32_t pp = el->parentPoint, cp = el->childPoint;
    // The anchor must be among the points the parent has received from earlier components. The
    // child's own point may be one of its phantom points.
    if (pp >= parent->points) pp = 0;
    if (cp >= n + 8) cp = 0;
    ox = ttSub(pz.x[pp], z.x[cp]);
    oy = ttSub(pz.y[pp], z.y[cp]);
  }
  // Real points only. The metrics passed on below are therefore those from before the move.
  for (int32_t i = 0; i < n; i++) {
    z.x[i] = ttAdd(z.x[i], ox);
    z.y[i] = ttAdd(z.y[i], oy);
  }
  // If several components ask for this, the last one placed wins.
  if (el->useMyMetrics) {
    parent->hasChildMetrics = 1;
    parent->childOrigin[0] = z.x[n];
    parent->childOrigin[1] = z.y[n];
    parent->childAdvance[0] = z.x[n + 1];
    parent->childAdvance[1] = z.y[n + 1];
  }
  // Merge the contours into the parent's.
  const MaxProfile& m = e->maxp;
  // Equals the number of points the parent held before this component. With 12 of them, a contour
  // 0 to 3 becomes 12 to 15.
  int32_t shift = el->base - parent->base;
  for (int32_t k = 0; k < el->contours; k++) {
    int32_t s = z.contourStart[k] + shift, en = z.contourEnd[k] + shift;
    // A declared maximum of 0 is taken as no statement, and the limit is then 0x7FFF.
    if (en >= 0x8000 || en > m.maxCompositePoints + (m.maxCompositePoints == 0 ? 0x7FFF : 0))
      return kTtBadEndPoints;
    z.contourStart[k] = uint16_t(s);
    z.contourEnd[k] = uint16_t(en);
  }
  int32_t total = parent->contours + el->contours;
  if (total >= 0x8000) return kTtBadContourCount;
  parent->contours = total;
  // The next sibling starts after these points, as loadTree takes its base from this count. The
  // phantom points are not counted and get overwritten.
  parent->points += el->points;
  el->contours = 0;
  return 0;
}

// The walk over the tree; 0 or an error code.
int32_t loadTree(Loader* L, uint32_t glyph) {
  // A depth-first walk without recursion: cur goes down to a pending child and back up through
  // parent. At most one glyph's data is locked at a time, and an error ends the walk with the
  // partly filled arrays left as they are.
  TrueTypeEngine* e = L->e;
  // Only the slots the last glyphs used can be marked.
  for (int32_t i = 0; i < e->elementHighWater && i < e->elementCapacity; i++) L->pool[i].inUse = 0;
  int32_t root = allocElement(L);
  if (root < 0) return kTtNoFreeElement;
  L->pool[root].glyph = glyph;
  L->pool[root].accumulated = e->sizeTransform;
  int32_t cur = root;
  GlyphData data;
  while (cur >= 0) {
    Element* el = &L->pool[cur];
    if (el->state == 3) {
      Reader r{nullptr, 0, 0};
      int32_t contours = 0;
      if (int32_t err = readHeader(L, el, &data, &r, &contours)) return err;
      if (contours == -1) {
        if (int32_t err = readComponents(L, cur, &r)) return err;
        el = &L->pool[cur];
        el->state = 1;
        // Unlocked before the walk descends, since the components fetch their own data into the
        // same holder.
        data.release();
        continue;
      }
      if (int32_t err = parseSimple(L, el, &r, contours)) return err;
      int32_t err = finishElement(L, el, data.locked ? data.view.bytes : nullptr);
      data.release();
      if (err) return err;
      el->state = 4;
      continue;
    }
    if (el->state == 1) {
      int32_t child = el->firstChild;
      if (child >= 0) {
        Element* c = &L->pool[child];
        // Takes the child off the list, so the next visit to this composite finds its sibling.
        el->firstChild = c->nextSibling;
        c->base = el->base + el->points;
        c->contourBase = el->contourBase + el->contours;
        cur = child;
        continue;
      }
      // All components placed: the composite's own program.
      int32_t err;
      // The data was released before the descent, so the program's bytes have to be located and
      // locked again.
      if (el->instructionsLength > 0) {
        uint32_t offset = 0, length = 0;
        err = locateGlyph(e, el->glyph, &offset, &length);
        if (err == 0) err = fetch(e, offset, length, &data);
        if (err == 0) err = finishElement(L, el, data.view.bytes);
      } else {
        err = finishElement(L, el, nullptr);
      }
      data.release();
      if (err) return err;
      el->state = 4;
      continue;
    }
    // Finished: place into the parent and go up.
    int32_t parent = el->parent;
    if (parent >= 0) {
      if (int32_t err = placeComponent(L, el, &L->pool[parent])) return err;
    }
    if (parent < 0) break;
    // The data now lives in the parent, and the slot can serve a later component. The root left
    // the loop above and keeps slot 0.
    el->inUse = 0;
    cur = parent;
  }
  return 0;
}

// One contour, points first..last, in drawing order; a mirrored contour
// (Reversed) walks them back to front.
template <bool Reversed>
void emitContour(const GlyphZone& z, int32_t first, int32_t last, OutlineSink* sink) {
  // Reversed, points 4 to 7 are visited as 7, 6, 5, 4. The code below works on positions in
  // drawing order and does not need to know the direction.
  auto at = [&](int32_t i) { return Reversed ? first + last - i : i; };
  auto pt = [&](int32_t i) { return FixedPoint{z.x[at(i)], z.y[at(i)]}; };
  auto on = [&](int32_t i) { return (z.onCurve[at(i)] & 1) != 0; };
  auto mid = [](FixedPoint a, FixedPoint b) {
    // Summed in 64 bits, and halved towards zero.
    return FixedPoint{int32_t((int64_t{a.x} + b.x) / 2), int32_t((int64_t{a.y} + b.y) / 2)};
  };
  const int32_t s = first, en = last;
  FixedPoint start;
  int32_t from, to;  // the points walked after the start
  // The contour starts on its first point if that is on the curve, else on its last, else halfway
  // between the two. When the last point is the start, the walk must stop one short of it.
  if (on(s)) {
    start = pt(s);
    from = s + 1;
    to = en;
  } else if (on(en)) {
    start = pt(en);
    from = s;
    to = en - 1;
  } else {
    start = mid(pt(en), pt(s));
    from = s;
    to = en;
  }
  OutlineSegment sg{};
  sg.from = start;
  sg.p1 = start;
  sg.type = kSegMove;
  sink->moveTo(sink, &sg);
  FixedPoint pen = start;
  for (int32_t i = from; i <= to; i++) {
    sg.from = pen;
    if (on(i)) {
      sg.p1 = pt(i);
      sg.p2 = {0, 0};
      sg.type = kSegLine;
      sink->lineTo(sink, &sg);
      pen = sg.p1;
      continue;
    }
    const FixedPoint control = pt(i);
    FixedPoint end;
    // The last control point curves back to the start. Otherwise an on-curve neighbour ends the
    // curve and is skipped by the extra i++, and two control points in a row imply an end point
    // halfway between them.
    if (i == to) {
      end = start;
    } else if (on(i + 1)) {
      end = pt(i + 1);
      i++;
    } else {
      end = mid(control, pt(i + 1));
    }
    sg.p1 = control;
    sg.p2 = end;
    sg.type = kSegQuad;
    sink->quadTo(sink, &sg);
    pen = end;
  }
  // Closes with a line only when the last segment did not already arrive at the start.
  if (pen.x != start.x || pen.y != start.y) {
    sg.from = pen;
    sg.p1 = start;
    sg.p2 = {0, 0};
    sg.type = kSegLine;
    sink->lineTo(sink, &sg);
  }
}

void emitContours(const TrueTypeEngine* e, int32_t points, int32_t contours, const TtEmitParams& p) {
  const GlyphZone& z = e->root;
  for (int32_t k = 0; k < contours; k++) {
    const int32_t s = z.contourStart[k], en = z.contourEnd[k];
    if (en >= points || s >= en) continue;  // one point (or none) sends nothing
    if (e->contourMirrored[k] != 0) {
      emitContour<true>(z, s, en, p.sink);
    } else {
      emitContour<false>(z, s, en, p.sink);
    }
  }
}

// The darkening offsets of one segment a -> b by its direction, on a
// clockwise contour: upward edges (left sides) move by c, downward ones by
// -c, rightward edges (tops) up by 2d, leftward ones (the baseline) stay,
// diagonals by 0.7 c. Adds the segment's cross product to *area.
struct DarkenSegment {
  // A segment sets dy when it is mostly horizontal and dx otherwise. steep marks a near vertical
  // edge, which joinX prefers.
  int32_t dx = 0, dy = 0;
  bool steep = false;
};

DarkenSegment darkenSegment(FixedPoint a, FixedPoint b, Fixed c, Fixed d, bool wholePixelY, uint64_t* area) {
  DarkenSegment out;
  int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
  if (dx == 0 && dy == 0) return out;
  *area += uint64_t(int64_t{a.x} * b.y) - uint64_t(int64_t{b.x} * a.y);
  int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
  // The magnitude of d, held at INT32_MAX for INT32_MIN, whose negation does not fit.
  int32_t absD = d < 0 ? int32_t(-int64_t{d} > INT32_MAX ? INT32_MAX : -int64_t{d}) : d;
  if (ax > 2 * ay) {
    // For a positive d the sum is 2d for a rightward edge and 0 for a leftward one; for a negative
    // d the roles change over. With d = 0xC000 a top moves by 0x18000, which whole pixels cut to
    // 0x10000.
    int64_t oy = (dx >= 0 ? int64_t{d} : -int64_t{d}) + absD;
    if (wholePixelY) oy = oy / 0x10000 * 0x10000;  // toward zero
    out.dy = int32_t(oy > INT32_MAX ? INT32_MAX : oy < INT32_MIN ? INT32_MIN : oy);
  } else if (ay > 2 * ax) {
    out.dx = dy >= 0 ? c : Fixed(0u - uint32_t(c));
    out.steep = ay > 8 * ax;
  } else {
    out.dx = mulFix16(c, dy < 0 ? -45874 : 45875);
  }
  return out;
}

// How the two segments meeting at a point move it along x: a steep
// (stem) edge wins, two edges agreeing keep the first, edges turning back
// leave the point where it is.
int32_t joinX(const DarkenSegment& in, const DarkenSegment& out) {
  if (in.dx == 0) return out.dx;
  if (out.dx == 0) return in.dx;
  // Edges that agree give the first one's amount, unless only the second is steep. When they
  // disagree, a lone steep edge decides: +c from a stem against -0.7c from a diagonal gives +c,
  // while two stems running opposite ways give 0.
  if ((in.dx < 0) == (out.dx < 0)) return out.steep && !in.steep ? out.dx : in.dx;
  if (in.steep != out.steep) return in.steep ? in.dx : out.dx;
  return 0;
}

// Moves the real points of every contour (16.16) by the darkening of the
// edges that meet at them; the phantom points stay, so the advance holds.
void darkenContours(TrueTypeEngine* e, int32_t points, int32_t contours, Fixed c, Fixed d, bool wholePixelY,
                    OutlineSink* sink) {
  GlyphZone& z = e->root;
  uint64_t area = uint64_t(sink->signedArea);
  for (int32_t k = 0; k < contours; k++) {
    int32_t s = z.contourStart[k], en = z.contourEnd[k];
    if (en >= points || s >= en) continue;
    const bool reversed = e->contourMirrored[k] != 0;
    auto at = [&](int32_t j) { return reversed ? en - j : s + j; };  // drawing order
    const int32_t m = en - s + 1;
    // Points are moved in place, so the first point is kept as it was: the closing edge must be
    // measured from the outline before darkening. The other points are read as next before their
    // turn comes.
    const FixedPoint first{z.x[at(0)], z.y[at(0)]};
    FixedPoint before{z.x[at(m - 1)], z.y[at(m - 1)]};
    DarkenSegment in = darkenSegment(before, first, c, d, wholePixelY, &area);
    for (int32_t j = 0; j < m; j++) {
      const int32_t i = at(j);
      const FixedPoint here{z.x[i], z.y[i]};
      const FixedPoint next = j + 1 < m ? FixedPoint{z.x[at(j + 1)], z.y[at(j + 1)]} : first;
      // The closing segment's cross product was counted before the walk.
      uint64_t ignored = 0;
      DarkenSegment out = darkenSegment(here, next, c, d, wholePixelY, j + 1 < m ? &area : &ignored);
      z.x[i] = ttAdd(z.x[i], joinX(in, out));
      // The incoming edge has priority here and the outgoing one fills in when it has no vertical
      // amount.
      z.y[i] = ttAdd(z.y[i], in.dy != 0 ? in.dy : out.dy);
      in = out;
    }
  }
  sink->signedArea = int64_t(area);
}

// The move that puts the origin point (16.16, at x, y) on the requested
// origin; hinted glyphs keep whole pixels in their hinted directions.
void originOffset(const TtEmitParams& p, bool hinted, int32_t x, int32_t y, int32_t* ox, int32_t* oy) {
  *ox = ttSub(p.originX, x);
  *oy = ttSub(p.originY, y);
  // The move is rounded to whole pixels, halves upwards, so 0x18000 becomes 0x20000. With both
  // transform terms set no direction is a hinted one, and the fraction stays.
  if (hinted && p.renderMode == 0 && !(p.transformA != 0 && p.transformB != 0)) {
    *ox = int32_t((int64_t{*ox} + 0x8000) & ~int64_t{0xFFFF});
    *oy = int32_t((int64_t{*oy} + 0x8000) & ~int64_t{0xFFFF});
  } else if (hinted && p.renderMode == 7) {
    // The oversampled direction keeps its fraction.
    if (p.transformA == 0) *ox = int32_t((int64_t{*ox} + 0x8000) & ~int64_t{0xFFFF});
    if (p.transformB == 0) *oy = int32_t((int64_t{*oy} + 0x8000) & ~int64_t{0xFFFF});
  }
}

void finishAndEmit(TrueTypeEngine* e, int32_t n, int32_t contours, bool hinted, const TtEmitParams& p,
                   TtGlyphResult* result) {
  // The order of the steps counts: darkening works on the upright outline, then come the rest of
  // the matrix, the supersampling factor, the rotation and the origin. The phantom points pass
  // through the transforms as well, since origin and advance are read from them at the end.
  GlyphZone& z = e->root;
  int32_t total = n + 8;
  const Fixed* r = p.rotation;
  const bool rotated = !(r[0] == 0x10000 && r[1] == 0 && r[2] == 0 && r[3] == 0x10000);
  for (int32_t i = 0; i < total; i++) {
    // From 26.6 to 16.16, where one pixel goes from 64 to 65536.
    z.x[i] = int32_t(uint32_t(z.x[i]) << 10);
    z.y[i] = int32_t(uint32_t(z.y[i]) << 10);
  }
  if (p.darkenX != 0) {
    // A hinted glyph of the normal rendering keeps its tops on the pixel
    // grid: its vertical amount is whole pixels.
    const bool hintedY = hinted && result->hadInstructions && e->variant == 0;
    darkenContours(e, n, contours, p.darkenX, hintedY ? p.darkenY : p.darkenY2, hintedY, p.sink);
  }
  const TtMatrix& m = e->sizeTransform;
  if (e->sizeFlags & 0x2000) {
    int32_t sx = e->ppemX, sy = e->ppemY;
    // A size of 0 along an axis collapses the glyph to a point and avoids dividing by 0.
    if (sx == 0 || sy == 0) {
      for (int32_t i = 0; i < total; i++) z.x[i] = z.y[i] = 0;
    } else {
      // The points already carry the scale per axis, so it is divided out of the matrix. With 12
      // pixels per em and an xy of 3 in 16.16, xx becomes 0x10000 and xy 0x4000.
      int32_t xx = sx == 0x10000 ? m.xx : divFix16(m.xx, sx), yx = sy == 0x10000 ? m.yx : divFix16(m.yx, sy);
      int32_t xy = sx == 0x10000 ? m.xy : divFix16(m.xy, sx), yy = sy == 0x10000 ? m.yy : divFix16(m.yy, sy);
      for (int32_t i = 0; i < total; i++) {
        int32_t x = z.x[i], y = z.y[i];
        z.x[i] = ttAdd(mulFix16(xx, x), mulFix16(yx, y));
        z.y[i] = ttAdd(mulFix16(xy, x), mulFix16(yy, y));
      }
    }
  }
  if (p.scaleFactor > 1) {
    // A supersampled glyph back to the requested size.
    const Fixed k = Fixed(0x10000 / p.scaleFactor);
    for (int32_t i = 0; i < total; i++) {
      z.x[i] = mulFix16(z.x[i], k);
      z.y[i] = mulFix16(z.y[i], k);
    }
  }
  if (rotated) {
    for (int32_t i = 0; i < total; i++) {
      int32_t x = z.x[i], y = z.y[i];
      z.x[i] = ttAdd(mulFix16(r[0], x), mulFix16(r[2], y));
      z.y[i] = ttAdd(mulFix16(r[1], x), mulFix16(r[3], y));
    }
  }
  int32_t ox, oy;
  originOffset(p, hinted, z.x[n], z.y[n], &ox, &oy);
  if (ox != 0 || oy != 0) {
    for (int32_t i = 0; i < total; i++) {
      z.x[i] = ttAdd(z.x[i], ox);
      z.y[i] = ttAdd(z.y[i], oy);
    }
  }
  // The advance is the vector between two transformed phantom points, so it turns with the glyph,
  // and the origin move cancels out of it.
  result->advanceX = ttSub(z.x[n + 1], z.x[n]);
  result->advanceY = ttSub(z.y[n + 1], z.y[n]);
  emitContours(e, n, contours, p);
}

// Pulls the hinted x coordinates back towards their unhinted proportions:
// the least-squares line from initial to current x, its slope kept within
// 56/64 to 72/64 and its shift within a pixel.
void regressAlongX(TrueTypeEngine* e, int32_t n) {
  // n counts the real points, so the phantom points, and with them the advance, are not adjusted.
  if (n <= 0) return;
  GlyphZone& z = e->root;
  // Sums wrap in 64 bits (hostile coordinates must not overflow a signed
  // type); real glyphs stay far inside.
  uint64_t uso = 0, usoo = 0, usc = 0, usoc = 0;
  int32_t cmin = INT32_MAX, cmax = INT32_MIN;
  for (int32_t i = 0; i < n; i++) {
    int64_t o = z.initialX[i], c = z.x[i];
    uso += uint64_t(o);
    usoo += uint64_t(o) * uint64_t(o);
    usc += uint64_t(c);
    usoc += uint64_t(o) * uint64_t(c);
    if (c < cmin) cmin = int32_t(c);
    if (c > cmax) cmax = int32_t(c);
  }
  int64_t so = int64_t(uso), soo = int64_t(usoo), sc = int64_t(usc);
  // The slope v below is in 64ths, the variance of the initial positions over their covariance
  // with the hinted ones. Hinting that left the spread unchanged gives 64; a spread 10 percent
  // wider gives about 58.
  int64_t cov = int64_t(usoc - uint64_t(int64_t(usc * uso) / n));
  int64_t v;
  if (cov >= 0 && cov < 64) {
    v = 64;
  } else {
    int64_t d = cov >> 6;
    int64_t var = int64_t(uint64_t(soo) - (uso * uso) / uint64_t(n));
    v = d == 0 ? 64 : var / d;
  }
  int64_t range = int64_t{cmax} - cmin;
  // The upper bound allows growth by about one pixel of the glyph's width: ten pixels, 640, give
  // 704 / 10 = 70. The lower bound is its reciprocal, 4096 / 70 = 58. The test for a range below
  // 64 avoids dividing by 0.
  int64_t f = (range >= 0 && range < 64) ? 64 : (range + 64) / (range >> 6);
  int64_t g = f < 72 ? f : 72;
  int64_t scale = v > g ? g : (v > 4096 / g ? v : 4096 / g);
  // The shift is what remains between the two means after scaling, held to 64 units, one pixel,
  // either way.
  int64_t h = int64_t(uint64_t(so) - (uint64_t(scale) * uint64_t(sc) >> 6)) / n;
  if (h < -64) h = -64;
  if (h > 64) h = 64;
  for (int32_t i = 0; i < n; i++) z.x[i] = int32_t(uint32_t((int64_t{z.x[i]} * scale) >> 6) + uint32_t(h));
}

struct LoadedGlyph {
  int32_t points = 0, contours = 0;
};

// The complexity measure: the travel along x of every contour, per pixel
// per em, added to the flags' low byte; true when that byte per square
// pixel of the size passes the threshold.
bool tooComplex(TrueTypeEngine* e, int32_t points, int32_t contours, const TtEmitParams& emit,
                TtGlyphResult* result) {
  const GlyphZone& z = e->root;
  uint64_t travel = 0;
  for (int32_t k = 0; k < contours; k++) {
    int32_t s = z.contourStart[k], en = z.contourEnd[k];
    if (s >= en || en >= points) continue;
    for (int32_t i = s; i <= en; i++) {
      // The last point is paired with the first, so the closing edge counts too.
      int64_t d = int64_t{z.x[i == en ? s : i + 1]} - z.x[i];
      travel += uint64_t(d < 0 ? -d : d);
    }
  }
  uint64_t m = e->globals.pixelsPerEm > 0 ? uint64_t(e->globals.pixelsPerEm) : 1;
  uint64_t q = travel / m;
  // The measure builds on the low byte already in the flags and stops at 255. At 10 pixels per em
  // a travel of 4000 gives q = 400 and adds 100; starting from 0, 100 * 256 / 100 = 256 is
  // compared with the threshold.
  uint64_t measure = (result->flags & 0xFF) + (q + 2) / 4;
  if (measure > 255) measure = 255;
  result->flags = (result->flags & ~0xFF) | int32_t(measure);
  int64_t t = (int64_t{emit.ppem} + 0x8000) >> 16;
  // Sizes below 6 are judged as 6, which keeps the divisor from getting small or 0.
  if (t < 6) t = 6;
  return int64_t(measure * 256) / (t * t) > emit.complexityThreshold;
}

int32_t loadOnce(TrueTypeEngine* e, uint32_t glyph, bool hinting, const TtEmitParams& emit, TtGlyphResult* result,
                 LoadedGlyph* out) {
  Loader L{e, static_cast<Element*>(e->elements), hinting, &result->flags};
  // One budget for the whole tree: the programs of all its components draw on it together.
  e->globals.instructionsLeft = e->instructionBudget;
  int32_t err = loadTree(&L, glyph);
  if (err != 0) return err;
  // The root takes the first slot of a cleared pool.
  out->points = L.pool[0].points;
  out->contours = L.pool[0].contours;
  result->hadOutline = L.hadOutline;
  result->hadInstructions = L.hadInstructions;
  if (hinting && e->hintingEnabled && e->globals.renderMode == 7) {
    // A program that hinted only along the oversampled direction: the
    // caller draws the glyph unhinted.
    if (emit.unhintedRetryCheck && (result->flags & 0x800) == 0 && L.hadInstructions) return kTtRetryUnhinted;
    // Runs before the complexity test, which measures the adjusted coordinates.
    regressAlongX(e, out->points);
    if (emit.complexityCheck && emit.ppem <= (32 << 16) && tooComplex(e, out->points, out->contours, emit, result))
      return kTtRetrySupersampled;
  }
  return 0;
}

}  // namespace

// Remembers the glyph and sets the state bit that loadSelectedTrueTypeGlyph requires. A size must
// have been set.
int32_t selectTrueTypeGlyph(TrueTypeEngine* e, uint32_t glyph) {
  if (int32_t err = checkTrueTypeEngine(e, kTtStateSizeSet)) return err;
  if (glyph >= e->maxp.numGlyphs) return kTtBadGlyphIndex;
  e->requestedGlyph = glyph;
  e->state |= kTtStateGlyphSelected;
  return 0;
}

int32_t loadTrueTypeGlyph(TrueTypeEngine* e, uint32_t glyph, bool hinting, const TtEmitParams& emit,
                          TtGlyphResult* result) {
  *result = TtGlyphResult();
  if (int32_t err = selectTrueTypeGlyph(e, glyph)) return err;
  return loadSelectedTrueTypeGlyph(e, hinting, emit, result);
}

// Draws the remembered glyph, hinted if possible and otherwise unhinted. The two retry codes go
// back to the caller with nothing sent to the sink.
int32_t loadSelectedTrueTypeGlyph(TrueTypeEngine* e, bool hinting, const TtEmitParams& emit, TtGlyphResult* result) {
  *result = TtGlyphResult();
  if (int32_t err = checkTrueTypeEngine(e, kTtStateGlyphSelected)) return err;
  const uint32_t glyph = e->requestedGlyph;
  // The render mode first: the control value program runs under it, and
  // a new mode needs its own run.
  const int32_t mode = emit.renderMode == 7 ? 7 : 0;
  // Outside mode 7 the factor is forced to 1, so a leftover value in emit cannot trigger a new run
  // of the control value program.
  const int32_t oversampling = mode == 7 ? (emit.oversamplingX > 0 ? emit.oversamplingX : 1) : 1;
  if (mode != e->globals.renderMode || oversampling != e->globals.oversamplingX)
    e->controlProgramPending = e->hintingEnabled;
  e->globals.renderMode = mode;
  e->globals.oversamplingX = oversampling;
  e->globals.oversamplingY = 1;
  if (hinting && e->hintingEnabled && e->controlProgramPending) {
    int32_t r = prepareControlValues(e, &result->flags);
    if (r != 0) {
      // Hinting stays off until setTrueTypeSize turns it on again, so the later glyphs of this
      // size do not run the failing program once more.
      e->hintingEnabled = 0;
      result->flags = (result->flags & ~0xC00) | 0x400;
    }
    e->controlProgramPending = 0;
  }
  LoadedGlyph loaded;
  if (hinting && e->hintingEnabled) {
    // Each glyph starts from the control value program's results.
    TtCacheSlot& slot = e->slots[e->variant];
    // Needed even right after the program ran for this size, as an earlier glyph's program may
    // have changed storage, control values or twilight points.
    if (slot.block != nullptr) copySlot(e, slot.block, false);
    int32_t err = loadOnce(e, glyph, true, emit, result, &loaded);
    if (err == kTtRetryUnhinted || err == kTtRetrySupersampled) return err;
    if (err == 0) {
      result->hinted = 1;
      finishAndEmit(e, loaded.points, loaded.contours, true, emit, result);
      e->state |= kTtStateGlyphLoaded;
      return 0;
    }
    // A failed program leaves the glyph unhinted, with its flag.
    result->error = err;
    result->flags |= 0x2000;
  }
  // Walks the tree again from the font's data, since a failed hinted attempt leaves its own
  // coordinates in the arrays.
  int32_t err = loadOnce(e, glyph, false, emit, result, &loaded);
  if (err != 0) return err;
  finishAndEmit(e, loaded.points, loaded.contours, false, emit, result);
  e->state |= kTtStateGlyphLoaded;
  return 0;
}

}  // namespace tq::fonts
