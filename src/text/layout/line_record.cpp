/*
 * Turns a laid-out line into an opcode stream and an operand array, plays the stream back through
 * callbacks, and frees it. buildLineRecord puts the entries in visual order and hands them to
 * emitEntry, which moves a pen along the line and drives one Emitter. The Emitter's registers and
 * the locals of replayLineRecord are two copies of one state machine, so a change to what a
 * command sets must be made in both. operandsOf has to agree with them, because freeLineRecord
 * uses it to find the caller copies that the record owns.
 */
#include "text/layout/line_record.h"

#include <algorithm>
#include <cstring>

#include "text/fonts/sfnt/sfnt_font.h"
#include "text/layout/layout_sites.h"

namespace tq::text {

namespace {

// Lets freeLineRecord step through the operands without decoding them. Short glyph opcodes fall
// through to 1, their x. A wrong count here shifts the index of each later caller pointer.
int operandsOf(uint8_t op) {
  if (op == kOpEnd || (op >= kOpGroupEnd && op <= kOpLigatureSeparator)) return 0;
  if (op == kOpGraphic || op == kOpGlyph) return 2;
  if (op == kOpGroupBegin) return 4;
  return 1;
}

// Trailing entries take the paragraph's level, 0 or 1, in place of their own, so white space at
// the line end follows the paragraph direction.
int effectiveLevel(const LayoutEntry& e) {
  if (e.flags & kFlagTrailing) return (e.flags & kFlagParagraphRtl) ? 1 : 0;
  return e.level();
}

// One caret box, with the text index and word bit at each visual edge; in right-to-left text
// textLeft is the larger index. left == right is a real box of zero width, while the initial {1,
// 0} means that nothing has extended it yet.
struct AtomBox {
  int32_t left, right;  // empty when left > right
  int32_t textLeft, textRight;
  int32_t wordLeft, wordRight;
  int32_t level;
  bool empty() const { return left > right; }
};

// Writes commands and assembles atoms. After the first failure command() writes nothing more, so
// callers need not check each call. The struct has no destructor: buildLineRecord releases queued
// and returns the record to its own caller.
struct Emitter {
  LayoutBuffer* buffer;
  EngineAllocator* allocator;
  EngineErrorCode error = 0;
  LineRecord* record = nullptr;
  int32_t opCapacity = 0;
  int32_t operandCapacity = 0;
  // Encoder registers.
  void* font = nullptr;
  // No 32-bit y or rotation equals INT64_MIN, so the first ones are written even when they are 0.
  // The atom registers start at 0 instead, as they do in the replay.
  int64_t size = INT64_MIN, y = INT64_MIN, rotation = INT64_MIN;
  const uint64_t* lastCaller = nullptr;
  uint64_t callerCopy[4] = {0, 0, 0, 0};
  bool haveCaller = false;
  int64_t regLeft = 0, regCentre = 0, regRight = 0, regTextLeft = 0, regTextRight = 0, regPacked = 0;
  // Atoms.
  AtomBox current{1, 0, 0, 0, 0, 0, 0};
  // The last box with an extent waits here, since its right edge is settled only when the next
  // such box closes. Empty atoms that close after it wait in queued for the same edge.
  bool havePending = false;
  AtomBox pending{};
  AtomBox* queued = nullptr;
  int32_t queuedCount = 0, queuedCapacity = 0;
  bool atomsOn = true;

  void fail(int32_t kind) {
    fonts::setFirstError(&error, fonts::makeError(static_cast<int32_t>(LayoutSite::RecordAlloc), kModLineRecord, kind));
  }
  // Capacity grows by half, or to seven past the count if that is more: 24 becomes 36, and 0
  // becomes 7. buildLineRecord calls this directly for kOpEnd, because command() refuses to write
  // after an error.
  bool op(uint8_t code) {
    if (record->opcodeCount + 1 > opCapacity) {
      int32_t cap = std::max(opCapacity + opCapacity / 2, record->opcodeCount + 7);
      void* p = allocator->reallocate(record->opcodes, static_cast<size_t>(cap));
      if (p == nullptr) {
        fail(fonts::kErrAlloc);
        return false;
      }
      record->opcodes = static_cast<uint8_t*>(p);
      opCapacity = cap;
    }
    record->opcodes[record->opcodeCount++] = code;
    return true;
  }
  // An opcode with its operands, written whole or not at all.
  void command(uint8_t code, std::initializer_list<uint64_t> values) {
    if (error != 0) return;
    // Operand room is secured before the opcode is added. If either growth fails, neither count
    // has moved and the two arrays stay in step.
    if (record->operandCount + static_cast<int32_t>(values.size()) > operandCapacity) {
      int32_t cap = record->operandCount + static_cast<int32_t>(values.size()) + std::max(6, operandCapacity / 2);
      void* p = allocator->reallocate(record->operands, sizeof(uint64_t) * static_cast<size_t>(cap));
      if (p == nullptr) {
        fail(fonts::kErrAlloc);
        return;
      }
      record->operands = static_cast<uint64_t*>(p);
      operandCapacity = cap;
    }
    if (!op(code)) return;
    for (uint64_t v : values) record->operands[record->operandCount++] = v;
  }
  static uint64_t s(int64_t v) { return static_cast<uint64_t>(v); }

  // Brings the decoder's state up to date before a drawing command. Groups and graphics pass
  // withFont as false, which leaves the font and size registers alone.
  void setState(const LayoutEntry& e, int32_t originY, bool withFont) {
    if (withFont && e.font != font) {
      command(kOpFont, {reinterpret_cast<uint64_t>(e.font)});
      font = e.font;
    }
    if (withFont && e.fontSize != size) {
      command(kOpSize, {s(e.fontSize)});
      size = e.fontSize;
    }
    if (originY != y) {
      command(kOpY, {s(originY)});
      y = originY;
    }
    int32_t rot = static_cast<int32_t>((e.flags & kFlagRotationMask) >> kFlagRotationShift);
    if (rot != rotation) {
      command(kOpRotation, {s(rot)});
      rotation = rot;
    }
    // Callers are compared by content, so a run of entries with equal ones shares a single copy.
    // haveCaller forces the first one out even if it is all zeros like the initial callerCopy.
    if (!haveCaller || std::memcmp(callerCopy, e.caller, sizeof(callerCopy)) != 0) {
      auto* copy = static_cast<uint64_t*>(allocator->allocate(sizeof(e.caller)));
      if (copy == nullptr) {
        fail(fonts::kErrAlloc);
        return;
      }
      std::memcpy(copy, e.caller, sizeof(e.caller));
      int32_t before = record->operandCount;
      command(kOpCaller, {reinterpret_cast<uint64_t>(copy)});
      // An unchanged count means that the command was refused, so the record does not own the copy
      // and it is released here.
      if (record->operandCount == before) {
        allocator->release(copy);
        return;
      }
      std::memcpy(callerCopy, e.caller, sizeof(callerCopy));
      haveCaller = true;
    }
  }

  // Sends only the registers that differ from what the decoder will hold. From the zero state, an
  // atom from 0 to 640 sends just right among its edges, and the decoder derives centre 320. A
  // following atom from 640 to 1280 again needs only right, as left has already moved on.
  void writeAtom(const AtomBox& a, int32_t left, int32_t right) {
    if (!atomsOn) return;
    int64_t centre = (static_cast<int64_t>(left) + right) / 2;
    if (left != regLeft) {
      command(kOpAtomLeft, {s(left)});
      regLeft = left;
    }
    // Right goes after left and before centre, because the decoder recomputes the centre from its
    // current left when it reads a right.
    if (right != regRight) {
      command(kOpAtomRight, {s(right)});
      regRight = right;
      regCentre = (regLeft + regRight) / 2;
    }
    if (centre != regCentre) {
      command(kOpAtomCentre, {s(centre)});
      regCentre = centre;
    }
    if (a.textLeft != regTextLeft) {
      command(kOpAtomTextLeft, {s(a.textLeft)});
      regTextLeft = a.textLeft;
    }
    if (a.textRight != regTextRight) {
      command(kOpAtomTextRight, {s(a.textRight)});
      regTextRight = a.textRight;
    }
    int64_t packed = (static_cast<int64_t>(a.wordLeft & 0xFF) << 16) | ((a.wordRight & 0xFF) << 8) | (a.level & 0xFF);
    if (packed != regPacked) {
      command(kOpAtomWordsLevel, {s(packed)});
      regPacked = packed;
    }
    command(kOpAtom, {});
    // The registers move on as the decoder's do.
    int64_t previousRight = regTextRight;
    // The next atom is predicted to start where this one ended and to cover one more text index:
    // after text 0 to 1 the registers hold 1 to 2. The right word bit is copied to the left, so
    // packed 0x000100 becomes 0x010100.
    regLeft = regRight;
    regTextLeft = regTextRight;
    regTextRight = previousRight + 1;
    regPacked = (regPacked & 0xFF) | (((regPacked >> 8) & 0xFF) << 16) | (regPacked & 0xFF00);
  }

  // Atoms without any extent become zero-width boxes at the given edge, in the order they closed,
  // so their text still has a caret position.
  void flushQueued(int32_t edge) {
    for (int32_t k = 0; k < queuedCount; ++k) writeAtom(queued[k], edge, edge);
    queuedCount = 0;
  }

  // Ends the current atom at the text position in word0. A box with an extent first settles the
  // edge it shares with the pending box, which lets that box and the empty atoms between them be
  // written, and then becomes the pending one.
  void closeAtom(uint32_t word0) {
    if (!atomsOn) return;
    AtomBox a = current;
    a.textRight = static_cast<int32_t>(word0 & kClusterTextIndexMask);
    a.wordRight = (word0 & kClusterWord) ? 1 : 0;
    if (a.empty()) {
      if (queuedCount == queuedCapacity) {
        int32_t cap = std::max(4, queuedCapacity * 2);
        void* p = allocator->reallocate(queued, sizeof(AtomBox) * static_cast<size_t>(cap));
        if (p == nullptr) {
          fail(fonts::kErrAlloc);
          return;
        }
        queued = static_cast<AtomBox*>(p);
        queuedCapacity = cap;
      }
      queued[queuedCount++] = a;
    } else {
      if (havePending) {
        // A gap or overlap is split at its midpoint: a right of 6 and a left of 10 both become 8.
        // The sum is taken in 64 bits because two 32-bit edges can overflow.
        int32_t mid = static_cast<int32_t>((static_cast<int64_t>(pending.right) + a.left) / 2);
        writeAtom(pending, pending.left, mid);
        flushQueued(mid);
        a.left = mid;
      } else {
        flushQueued(a.left);
      }
      pending = a;
      havePending = true;
    }
    current = AtomBox{1, 0, a.textRight, a.textRight, a.wordRight, a.wordRight, a.level};
  }
  void startAtom(uint32_t word0, int level) {
    current = AtomBox{1, 0, static_cast<int32_t>(word0 & kClusterTextIndexMask), 0, (word0 & kClusterWord) ? 1 : 0, 0,
                      level};
  }
  // Reversed edges are swapped, since they would read as an empty box. The first extent replaces
  // the {1, 0} marker, which min and max would otherwise mix into the result.
  void extend(int32_t left, int32_t right) {
    if (left > right) std::swap(left, right);
    if (current.empty()) {
      current.left = left;
      current.right = right;
    } else {
      current.left = std::min(current.left, left);
      current.right = std::max(current.right, right);
    }
  }
};

// Rule L2 of the Unicode Bidirectional Algorithm: from the highest level down to the lowest odd
// one, runs at that level or above are reversed. Levels 1 2 2 1 give 0 2 1 3 and then 3 1 2 0.
// Without an odd level minOdd stays 127 and the logical order is kept. order needs room for end -
// first indices.
void visualOrder(const LayoutBuffer* b, int32_t first, int32_t end, int32_t* order) {
  int32_t n = end - first;
  int maxLevel = 0, minOdd = 127;
  for (int32_t k = 0; k < n; ++k) {
    order[k] = first + k;
    int l = effectiveLevel(b->entries[first + k]);
    maxLevel = std::max(maxLevel, l);
    if (l & 1) minOdd = std::min(minOdd, l);
  }
  for (int level = maxLevel; level >= minOdd && level > 0; --level) {
    for (int32_t k = 0; k < n;) {
      if (effectiveLevel(b->entries[order[k]]) < level) {
        ++k;
        continue;
      }
      int32_t j = k;
      while (j < n && effectiveLevel(b->entries[order[j]]) >= level) ++j;
      std::reverse(order + k, order + j);
      k = j;
    }
  }
}

// Declared early because emitEntry walks the contents of a group through emitEntries, which calls
// it back.
void emitEntries(Emitter& em, LayoutBuffer* b, const int32_t* order, int32_t n, int64_t* penX, int64_t* penY);

void emitEntry(Emitter& em, LayoutBuffer* b, int32_t i, int64_t* penX, int64_t* penY) {
  LayoutEntry& e = b->entries[i];
  int level = effectiveLevel(e);
  bool backward = (level & 1) != 0;
  // The visual left of a right-to-left entry is its logical end, so the two words swap. Reading i
  // + 1 needs a cluster word past the last entry. An atom starts or closes only at a grapheme
  // boundary, so entries without one between them share an atom.
  uint32_t leftWord = backward ? b->clusters[i + 1].word0 : b->clusters[i].word0;
  uint32_t rightWord = backward ? b->clusters[i].word0 : b->clusters[i + 1].word0;
  if (leftWord & kClusterGrapheme) em.startAtom(leftWord, level);
  const EntryExtension* x = e.extension;
  // Added space counts as part of the entry: spacingBefore lies between the left edge and the
  // origin, spacingAfter beyond the trailing extent.
  int32_t left = static_cast<int32_t>(*penX + x->xOffset - x->leadingExtent);
  int32_t originX = static_cast<int32_t>(*penX + x->xOffset + x->spacingBefore);
  int32_t right = originX + e.trailingExtent + e.spacingAfter;
  int32_t originY = static_cast<int32_t>(*penY + x->yOffset + x->baselineOffset);
  switch (e.kind()) {
    case kEntryCharacter:
      // Entries have to be shaped before the record is built. The error stops emitEntries, and
      // what was already written stays in the record.
      em.fail(fonts::kErrState);
      return;
    case kEntryGroup: {
      LayoutBuffer* g = groupBuffer(e);
      // For a group the font field is read as an array of 32-bit integers, of which elements 6 and
      // 7 reach the sink as the two extents. The fourth operand is 0, and the replay discards it.
      const int32_t* box = static_cast<const int32_t*>(e.font);
      em.extend(left, right);
      em.setState(e, originY, false);
      em.command(kOpGroupBegin, {Emitter::s(originX), Emitter::s(box ? box[6] : 0), Emitter::s(box ? box[7] : 0), 0});
      if (g != nullptr && g->count > 0) {
        auto* order = static_cast<int32_t*>(em.allocator->allocate(sizeof(int32_t) * static_cast<size_t>(g->count)));
        if (order == nullptr) {
          em.fail(fonts::kErrAlloc);
        } else {
          // With the trailing flags cleared, the visual order follows the entries' own levels.
          for (int32_t k = 0; k < g->count; ++k) g->entries[k].flags &= ~kFlagTrailing;
          visualOrder(g, 0, g->count, order);
          // Inside a group only drawing commands are written: the group is
          // one atom of its line.
          bool atoms = em.atomsOn;
          em.atomsOn = false;
          // The contents are placed from a zero of their own; the group's x and y are not added to
          // them.
          int64_t gx = 0, gy = 0;
          emitEntries(em, g, order, g->count, &gx, &gy);
          em.atomsOn = atoms;
          em.allocator->release(order);
        }
      }
      em.command(kOpGroupEnd, {});
      break;
    }
    case kEntryGraphic:
      em.extend(left, right);
      em.setState(e, originY, false);
      // Here x comes before the code, while kOpGlyph puts the id before x. The replay reads them
      // in the same orders.
      em.command(kOpGraphic, {Emitter::s(originX), Emitter::s(e.code)});
      break;
    default: {  // glyphs and space substitutes
      em.setState(e, originY, true);
      // 236 is the largest id that fits in the opcode byte, as 19 + 236 is 255. Other ids,
      // negative ones included, travel as an operand.
      if (e.code >= 0 && e.code <= 236) {
        em.command(static_cast<uint8_t>(kOpFirstShortGlyph + e.code), {Emitter::s(originX)});
      } else {
        em.command(kOpGlyph, {Emitter::s(e.code), Emitter::s(originX)});
      }
      // map[0] counts the inner boundaries. Each has a visibility flag for the part before it and
      // a cluster word, and one last flag covers the final part. Three parts give map[0] == 2 and
      // six elements, and two carets are needed if all are visible.
      const int32_t* map = x->componentMap;
      int32_t visible = 0;
      if (map != nullptr) {
        for (int32_t p = 0; p < map[0]; ++p) visible += map[1 + 2 * p] ? 1 : 0;
        visible += map[1 + 2 * map[0]] ? 1 : 0;
      }
      if (map == nullptr || visible < 2 || !em.atomsOn) {
        em.extend(left, right);
        break;
      }
      // Carets: the font's list when it has exactly the number needed,
      // else the advance divided evenly.
      int32_t carets[64];
      int32_t needed = std::min(visible - 1, 63);
      int32_t got = 0;
      auto* font = static_cast<fonts::SfntFont*>(e.font);
      if (font != nullptr) {
        // The font's error stays in this local, so a failed lookup only leads to the even
        // division. Font units are scaled by fontSize / upem: a caret at 500 with 1000 units per
        // em and size 640 lands 320 past the origin.
        fonts::EngineErrorCode fe = 0;
        got = fonts::fontLigatureCaretPositions(&fe, font, static_cast<uint32_t>(e.code), carets, 64);
        uint32_t upem = fonts::unitsPerEm(font);
        if (fe == 0 && got == needed && upem > 0) {
          for (int32_t k = 0; k < got; ++k) {
            carets[k] = originX + static_cast<int32_t>(static_cast<int64_t>(carets[k]) * e.fontSize / upem);
          }
        } else {
          got = 0;
        }
      }
      if (got != needed) {
        for (int32_t k = 0; k < needed; ++k) {
          // An advance of 30 with three visible parts gives steps of 10 and 20. spacingAfter is
          // not in xAdvance, so it does not move the carets.
          carets[k] = originX + static_cast<int32_t>(static_cast<int64_t>(e.xAdvance) * (k + 1) / visible) - x->leadingExtent;
        }
      }
      int32_t part = 0;
      int32_t segmentStart = left;
      // Parts are walked from left to right. A part that is not visible gets no extent, so
      // closeAtom queues it as a zero-width atom.
      for (int32_t p = 0; p < map[0]; ++p) {
        if (map[1 + 2 * p] && part < needed) {
          em.extend(segmentStart, carets[part]);
          segmentStart = carets[part];
          ++part;
        }
        uint32_t w = static_cast<uint32_t>(map[2 + 2 * p]);
        em.closeAtom(w);
        em.command(kOpLigatureSeparator, {});
        em.startAtom(w, level);
      }
      if (map[1 + 2 * map[0]]) em.extend(segmentStart, right);
      break;
    }
  }
  *penX += static_cast<int64_t>(x->spacingBefore) + e.xAdvance + e.spacingAfter;
  *penY += x->yAdvance;
  // closeAtom tests atomsOn itself, but the separator has to be held back inside a group as well.
  if ((rightWord & kClusterGrapheme) && em.atomsOn) {
    em.closeAtom(rightWord);
    em.command(kOpSeparator, {});
  }
}

void emitEntries(Emitter& em, LayoutBuffer* b, const int32_t* order, int32_t n, int64_t* penX, int64_t* penY) {
  for (int32_t k = 0; k < n && em.error == 0; ++k) emitEntry(em, b, order[k], penX, penY);
}

}  // namespace

// Null comes with an error in the buffer, but a record can also be returned along with an error,
// holding what was written before the failure. Callers therefore check b->error and still free
// what they get. The range must satisfy 0 <= lineStart <= trailingStart <= lineEnd <= count.
LineRecord* buildLineRecord(LayoutBuffer* b, int32_t lineStart, int32_t trailingStart, int32_t lineEnd, void* owner) {
  if (b->error != 0) return nullptr;
  if (lineStart < 0 || lineEnd > b->count || lineStart > lineEnd || trailingStart < lineStart || trailingStart > lineEnd) {
    fonts::setFirstError(&b->error, fonts::makeError(static_cast<int32_t>(LayoutSite::BadRange), kModLineRecord,
                                                     fonts::kErrState));
    return nullptr;
  }
  EngineAllocator* a = b->allocator;
  auto* record = fonts::allocateZeroed<LineRecord>(*a);
  if (record == nullptr) {
    fonts::setFirstError(&b->error, fonts::makeError(static_cast<int32_t>(LayoutSite::RecordAlloc), kModLineRecord,
                                                     fonts::kErrAlloc));
    return nullptr;
  }
  record->owner = owner;
  Emitter em{b, a};
  em.record = record;
  int32_t n = lineEnd - lineStart;
  // Ten entries start with 10 + 6 + 8 = 24 bytes. If this allocation fails the capacity is 0 and
  // op() asks again, so it is not yet an error.
  int32_t estimate = n + n * 6 / 10 + 8;
  record->opcodes = static_cast<uint8_t*>(a->allocate(static_cast<size_t>(estimate)));
  em.opCapacity = record->opcodes != nullptr ? estimate : 0;
  for (int32_t i = lineStart; i < lineEnd; ++i) {
    LayoutEntry& e = b->entries[i];
    // The flag is cleared as well as set, since an entry that was trailing under an earlier range
    // would otherwise keep the paragraph's level.
    if (i >= trailingStart) e.flags |= kFlagTrailing;
    else e.flags &= ~kFlagTrailing;
  }
  int32_t* order = n > 0 ? static_cast<int32_t*>(a->allocate(sizeof(int32_t) * static_cast<size_t>(n))) : nullptr;
  if (n > 0 && order == nullptr) em.fail(fonts::kErrAlloc);
  if (n > 0 && order != nullptr) {
    // One separator opens the line, and emitEntry adds another after each closing atom. An empty
    // line skips this and holds kOpEnd alone.
    em.command(kOpSeparator, {});
    bool rtl = (b->entries[lineStart].flags & kFlagParagraphRtl) != 0;
    int32_t content = trailingStart - lineStart;
    int32_t trailing = lineEnd - trailingStart;
    int64_t penX = 0, penY = 0;
    visualOrder(b, lineStart, trailingStart, order);
    for (int32_t k = 0; k < trailing; ++k) order[content + k] = trailingStart + k;
    if (rtl) {
      // The trailing white space hangs on the left, before the content.
      int64_t width = 0;
      for (int32_t i = trailingStart; i < lineEnd; ++i) {
        const LayoutEntry& e = b->entries[i];
        width += static_cast<int64_t>(e.extension->spacingBefore) + e.xAdvance + e.spacingAfter;
      }
      // Starting at minus the trailing width brings the pen to 0 where the content begins: two
      // spaces of 5 run from -10 to -5 and from -5 to 0.
      penX = -width;
      std::reverse(order + content, order + n);  // walked backward at the paragraph level
      emitEntries(em, b, order + content, trailing, &penX, &penY);
      emitEntries(em, b, order, content, &penX, &penY);
    } else {
      emitEntries(em, b, order, n, &penX, &penY);
    }
  }
  // No later box will settle the last right edge, so the pending box keeps its own and the queued
  // atoms collapse onto it. Without any box they go to 0.
  if (em.havePending) {
    em.writeAtom(em.pending, em.pending.left, em.pending.right);
    em.flushQueued(em.pending.right);
  } else {
    em.flushQueued(0);
  }
  a->release(order);
  a->release(em.queued);
  // The end opcode: when even that byte cannot be had, the stream written
  // so far is cut at its last whole command.
  if (!em.op(kOpEnd)) {
    if (record->opcodes != nullptr && em.opCapacity > 0) {
      record->opcodes[std::min(record->opcodeCount, em.opCapacity - 1)] = kOpEnd;
    }
  }
  if (record->opcodes == nullptr) {
    freeLineRecord(a, record);
    fonts::setFirstError(&b->error, em.error != 0 ? em.error
                                                  : fonts::makeError(static_cast<int32_t>(LayoutSite::RecordAlloc),
                                                                     kModLineRecord, fonts::kErrAlloc));
    return nullptr;
  }
  if (em.error != 0) fonts::setFirstError(&b->error, em.error);
  return record;
}

// Operands are read before the sink entry is tested, so a null entry does not put the operand
// index out of step. The caller pointer given to the sink points into memory that freeLineRecord
// releases.
void replayLineRecord(const LineRecord* r, LineRecordSink* sink) {
  if (r == nullptr || r->opcodes == nullptr) return;
  void* font = nullptr;
  int32_t size = 0, y = 0, rotation = 0;
  const uint64_t* caller = nullptr;
  int64_t left = 0, centre = 0, right = 0, textLeft = 0, textRight = 0, packed = 0;
  int32_t k = 0;
  // Yields 0 once the operands run out, which keeps reads inside the array.
  auto next = [&]() -> int64_t { return k < r->operandCount ? static_cast<int64_t>(r->operands[k++]) : 0; };
  for (int32_t i = 0; i < r->opcodeCount; ++i) {
    uint8_t op = r->opcodes[i];
    switch (op) {
      case kOpEnd: return;
      case kOpFont: font = reinterpret_cast<void*>(static_cast<uintptr_t>(next())); break;
      case kOpSize: size = static_cast<int32_t>(next()); break;
      case kOpY: y = static_cast<int32_t>(next()); break;
      case kOpRotation: rotation = static_cast<int32_t>(next()); break;
      case kOpCaller: caller = reinterpret_cast<const uint64_t*>(static_cast<uintptr_t>(next())); break;
      case kOpAtomLeft: left = next(); break;
      case kOpAtomCentre: centre = next(); break;
      case kOpAtomRight:
        right = next();
        centre = (left + right) / 2;
        break;
      case kOpAtomTextLeft: textLeft = next(); break;
      case kOpAtomTextRight: textRight = next(); break;
      case kOpAtomWordsLevel: packed = next(); break;
      case kOpGraphic: {
        int32_t x = static_cast<int32_t>(next());
        int32_t code = static_cast<int32_t>(next());
        if (sink->graphic) sink->graphic(sink, code, caller, x, y, rotation);
        break;
      }
      case kOpGroupBegin: {
        int32_t x = static_cast<int32_t>(next());
        int32_t e1 = static_cast<int32_t>(next());
        int32_t e2 = static_cast<int32_t>(next());
        next();
        if (sink->groupBegin) sink->groupBegin(sink, 0, x, y, rotation, e1, e2);
        break;
      }
      case kOpGroupEnd:
        if (sink->groupEnd) sink->groupEnd(sink);
        break;
      case kOpAtom: {
        if (sink->atom) {
          sink->atom(sink, static_cast<int32_t>(left), static_cast<int32_t>(centre), static_cast<int32_t>(right),
                     static_cast<int32_t>(textLeft), static_cast<int32_t>(textRight),
                     static_cast<int32_t>((packed >> 16) & 0xFF), static_cast<int32_t>((packed >> 8) & 0xFF),
                     static_cast<int32_t>(packed & 0xFF));
        }
        // The registers advance even when the sink takes no atoms, because the Emitter has counted
        // on it for the commands that follow.
        int64_t previousRight = textRight;
        left = right;
        textLeft = textRight;
        textRight = previousRight + 1;
        packed = (packed & 0xFF) | (((packed >> 8) & 0xFF) << 16) | (packed & 0xFF00);
        break;
      }
      case kOpSeparator:
      case kOpLigatureSeparator:
        if (sink->separator) sink->separator(sink, op == kOpLigatureSeparator ? 1 : 0);
        break;
      case kOpGlyph: {
        int32_t glyph = static_cast<int32_t>(next());
        int32_t x = static_cast<int32_t>(next());
        if (sink->glyph) sink->glyph(sink, font, glyph, size, caller, x, y, rotation);
        break;
      }
      // The opcode itself carries the id, so 255 is glyph 236.
      default: {
        int32_t x = static_cast<int32_t>(next());
        if (sink->glyph) sink->glyph(sink, font, op - kOpFirstShortGlyph, size, caller, x, y, rotation);
        break;
      }
    }
  }
}

// Needs the allocator the record was built with. Fonts and owner are held as plain pointers and
// are not released.
void freeLineRecord(EngineAllocator* a, LineRecord* r) {
  if (r == nullptr) return;
  int32_t k = 0;
  // Nothing in the operand array marks a caller copy, so the opcodes are walked to find them. This
  // has to happen before either array is released.
  for (int32_t i = 0; r->opcodes != nullptr && i < r->opcodeCount && r->opcodes[i] != kOpEnd; ++i) {
    uint8_t op = r->opcodes[i];
    if (op == kOpCaller && k < r->operandCount) {
      a->release(reinterpret_cast<void*>(static_cast<uintptr_t>(r->operands[k])));
    }
    k += operandsOf(op);
  }
  a->release(r->opcodes);
  a->release(r->operands);
  a->release(r);
}

}  // namespace tq::text
