/*
 * Turns a range of entries into bidi classes and bracket ids, resolves an embedding level for each
 * item and writes the levels back into the entry flags. Nested groups are flattened first, so
 * their text interacts with the text around them. The core makes one pass over the explicit
 * controls, which assigns levels and links the items into chains that jump over isolates. It then
 * resolves each chain one level run at a time, and last resets trailing white space. The original
 * classes stay unchanged throughout, because later steps still ask what an item was before its
 * class was rewritten.
 */
#include "text/layout/bidi.h"

#include <algorithm>

#include "text/layout/layout_sites.h"
#include "text/unicode/unicode.h"
#include "text/unicode/unicode_values.h"

namespace tq::text {

namespace {

constexpr uint8_t kNoOverride = 3;  // the override column holds 3, 8 (L) or 14 (R)

bool isIsolateInitiator(int c) { return c == kBcLRI || c == kBcRLI || c == kBcFSI; }
bool isRemovedByX9(int c) {
  return c == kBcRLE || c == kBcLRE || c == kBcRLO || c == kBcLRO || c == kBcPDF || c == kBcBN;
}
bool isNeutralOrIsolate(int c) {
  return c == kBcB || c == kBcS || c == kBcWS || c == kBcON || c == kBcFSI || c == kBcLRI ||
         c == kBcRLI || c == kBcPDI;
}
// L, or R for R, AL, EN and AN; -1 for others.
int strongForNeutrals(int c) {
  if (c == kBcL) return kBcL;
  if (c == kBcR || c == kBcAL || c == kBcEN || c == kBcAN) return kBcR;
  return -1;
}

// The first strong class (L, R or AL) from position i, skipping isolates,
// up to the PDI matching an isolate open at i - 1 (stopAtPdi), or -1.
int firstStrong(const uint8_t* cls, int32_t i, int32_t n, bool stopAtPdi) {
  int depth = 0;
  for (; i < n; ++i) {
    int c = cls[i];
    if (isIsolateInitiator(c)) {
      ++depth;
    } else if (c == kBcPDI) {
      if (depth > 0) {
        --depth;
      } else if (stopAtPdi) {
        return -1;
      }
    } else if (depth == 0 && (c == kBcL || c == kBcR || c == kBcAL)) {
      return c;
    }
  }
  return -1;
}

// Working state of one resolveBidi call. All arrays hold n items or more; orig and brackets are
// only read, level is the caller's output. link[i] is the next index of i's chain and always
// greater than i, with n as the end, so walking a chain terminates. seq and pairs are overwritten
// by every run.
struct Work {
  const uint8_t* orig;
  const int32_t* brackets;
  uint8_t* cls;
  uint8_t* level;
  uint8_t* explicitLevel;  // the levels of X1-X8, kept for sos and eos
  int32_t* link;
  int32_t* seq;    // scratch: the indices of one run
  int32_t* pairs;  // scratch: bracket pairs (opener, closer) of one run
  int32_t n;
  int para;
};

// Looks at the neighbour in text order, not along the chain: for the first item of an isolate's
// content that is the initiator, with the outer level. It reads explicitLevel because level may
// already have been raised by an earlier run.
int previousLevel(const Work& w, int32_t i) {
  for (int32_t k = i - 1; k >= 0; --k) {
    if (!isRemovedByX9(w.orig[k])) return w.explicitLevel[k];
  }
  return w.para;
}
int nextLevel(const Work& w, int32_t i) {
  for (int32_t k = i + 1; k < w.n; ++k) {
    if (!isRemovedByX9(w.orig[k])) return w.explicitLevel[k];
  }
  return w.para;
}

// Gives matched brackets a direction from their content, or from the text before them. s lists the
// run's items, and the positions kept here are indices into s, not into the paragraph. Pairs
// without strong content stay ON and are left to the neutral rules.
void resolveBrackets(Work& w, const int32_t* s, int32_t m, int sos, int runLevel) {
  struct Opener {
    int32_t pair;
    int32_t pos;
  };
  Opener stack[kMaxBracketOpeners];
  int sp = 0;
  struct Pair {
    int32_t open, close;
  };
  // Each pair uses up two different positions of the run, so there are at most m / 2 pairs and the
  // scratch array cannot overflow.
  Pair* pairs = reinterpret_cast<Pair*>(w.pairs);
  int32_t pairCount = 0;
  auto flush = [&]() {
    // Pairs are found in the order of their closers but must be resolved in the order of their
    // openers, since a bracket resolved earlier counts as strong text for the pairs after it.
    std::sort(pairs, pairs + pairCount, [](const Pair& a, const Pair& b) { return a.open < b.open; });
    int e = (runLevel & 1) ? kBcR : kBcL;
    for (int32_t p = 0; p < pairCount; ++p) {
      int32_t o = pairs[p].open, c = pairs[p].close;
      bool sawE = false, sawOpp = false;
      for (int32_t k = o + 1; k < c; ++k) {
        int d = strongForNeutrals(w.cls[s[k]]);
        if (d == e) sawE = true;
        else if (d >= 0) sawOpp = true;
      }
      int set = -1;
      if (sawE) {
        set = e;
      } else if (sawOpp) {
        // Only the opposite direction was found inside, so the text before the opener decides. In
        // a right-to-left run, \"a(b)\" gives L because of the a; \"(b)\" at the start of a run
        // whose sos is R gives R.
        int before = sos;
        for (int32_t k = o - 1; k >= 0; --k) {
          int d = strongForNeutrals(w.cls[s[k]]);
          if (d >= 0) {
            before = d;
            break;
          }
        }
        set = before != e ? before : e;
      }
      if (set >= 0) {
        w.cls[s[o]] = static_cast<uint8_t>(set);
        w.cls[s[c]] = static_cast<uint8_t>(set);
      }
    }
    pairCount = 0;
  };
  for (int32_t k = 0; k < m; ++k) {
    int32_t i = s[k];
    // A bracket under a directional override has class L or R by now and takes no part in pairing.
    if (w.cls[i] != kBcON || w.brackets[i] == 0) continue;
    int32_t id = w.brackets[i];
    if ((id & 1) == 0) {
      if (sp == kMaxBracketOpeners) break;  // pairing stops for the rest of the run
      stack[sp++] = {id >> 1, k};
    } else {
      for (int t = sp - 1; t >= 0; --t) {
        if (stack[t].pair == (id >> 1)) {
          pairs[pairCount++] = {stack[t].pos, k};
          // Drops the matched opener and all unmatched ones above it. In \"([)]\" the round closer
          // empties the stack, so the square closer finds no partner.
          sp = t;
          break;
        }
      }
    }
  }
  if (pairCount > 0) flush();
}

// Applies the weak, neutral and implicit rules to one level run. The order of the steps matters,
// since each reads the classes the previous one left in cls. run still holds the removed items, as
// its ends are needed to find the neighbouring levels.
void resolveRun(Work& w, const int32_t* run, int32_t runLength) {
  // The items that take part (explicit controls and BN are skipped).
  int32_t* s = w.seq;
  int32_t m = 0;
  for (int32_t k = 0; k < runLength; ++k) {
    if (!isRemovedByX9(w.orig[run[k]]) && w.cls[run[k]] != kBcBN) s[m++] = run[k];
  }
  if (m == 0) return;
  int runLevel = w.explicitLevel[s[0]];
  int sos = (std::max(runLevel, previousLevel(w, run[0])) & 1) ? kBcR : kBcL;
  int32_t last = s[m - 1];
  // A matched initiator is followed in its chain by its PDI at the same level, so one that ends a
  // run has no such partner and the paragraph level stands in for what follows.
  int after = isIsolateInitiator(w.orig[last]) ? w.para : nextLevel(w, run[runLength - 1]);
  int eos = (std::max(runLevel, after) & 1) ? kBcR : kBcL;
  uint8_t* c = w.cls;

  // W1.
  for (int32_t k = 0; k < m; ++k) {
    if (c[s[k]] != kBcNSM) continue;
    if (k == 0) {
      c[s[k]] = static_cast<uint8_t>(sos);
    } else {
      // The previous mark is already resolved, so a row of marks copies the class of its base: AL
      // NSM NSM becomes AL AL AL.
      int p = w.orig[s[k - 1]];
      c[s[k]] = (isIsolateInitiator(p) || p == kBcPDI) ? static_cast<uint8_t>(kBcON) : c[s[k - 1]];
    }
  }
  // W2, W3.
  int lastStrong = sos;
  // Has to finish before AL is turned into R below, or a number after an Arabic letter could no
  // longer be told from one after a Hebrew letter.
  for (int32_t k = 0; k < m; ++k) {
    int t = c[s[k]];
    if (t == kBcL || t == kBcR || t == kBcAL) lastStrong = t;
    if (t == kBcEN && lastStrong == kBcAL) c[s[k]] = kBcAN;
  }
  for (int32_t k = 0; k < m; ++k) {
    if (c[s[k]] == kBcAL) c[s[k]] = kBcR;
  }
  // W4.
  for (int32_t k = 1; k + 1 < m; ++k) {
    int t = c[s[k]], a = c[s[k - 1]], b = c[s[k + 1]];
    if (t == kBcES && a == kBcEN && b == kBcEN) c[s[k]] = kBcEN;
    else if (t == kBcCS && a == kBcEN && b == kBcEN) c[s[k]] = kBcEN;
    else if (t == kBcCS && a == kBcAN && b == kBcAN) c[s[k]] = kBcAN;
  }
  // W5.
  for (int32_t k = 0; k < m;) {
    if (c[s[k]] != kBcET) {
      ++k;
      continue;
    }
    int32_t e = k;
    while (e < m && c[s[e]] == kBcET) ++e;
    // One number on either side is enough for the whole row of terminators: ET ET EN becomes EN EN
    // EN. Numbers that became AN above do not count.
    bool adjacent = (k > 0 && c[s[k - 1]] == kBcEN) || (e < m && c[s[e]] == kBcEN);
    if (adjacent) {
      for (int32_t j = k; j < e; ++j) c[s[j]] = kBcEN;
    }
    k = e;
  }
  // W6.
  for (int32_t k = 0; k < m; ++k) {
    int t = c[s[k]];
    if (t == kBcES || t == kBcET || t == kBcCS) c[s[k]] = kBcON;
  }
  // W7.
  lastStrong = sos;
  // Numbers after L become L here, so in a left-to-right run they stay at the run's level instead
  // of going up by two.
  for (int32_t k = 0; k < m; ++k) {
    int t = c[s[k]];
    if (t == kBcL || t == kBcR) lastStrong = t;
    if (t == kBcEN && lastStrong == kBcL) c[s[k]] = kBcL;
  }
  // N0.
  resolveBrackets(w, s, m, sos, runLevel);
  // N1, N2.
  int e = (runLevel & 1) ? kBcR : kBcL;
  for (int32_t k = 0; k < m;) {
    if (!isNeutralOrIsolate(c[s[k]])) {
      ++k;
      continue;
    }
    int32_t end = k;
    while (end < m && isNeutralOrIsolate(c[s[end]])) ++end;
    // Whatever is not neutral at this point is L, R, EN or AN, so a neighbour inside the run gives
    // L or R. If both sides agree the neutrals follow them, otherwise they take the run's
    // direction: L WS R at level 0 gives L.
    int before = k == 0 ? sos : strongForNeutrals(c[s[k - 1]]);
    int afterDir = end == m ? eos : strongForNeutrals(c[s[end]]);
    int set = (before == afterDir && before >= 0) ? before : e;
    for (int32_t j = k; j < end; ++j) c[s[j]] = static_cast<uint8_t>(set);
    k = end;
  }
  // I1, I2.
  for (int32_t k = 0; k < m; ++k) {
    int t = c[s[k]];
    uint8_t& l = w.level[s[k]];
    if ((l & 1) == 0) {
      if (t == kBcR) l += 1;
      else if (t == kBcAN || t == kBcEN) l += 2;
    } else if (t == kBcL || t == kBcAN || t == kBcEN) {
      l += 1;
    }
  }
}

// Walks the chain from start and resolves it level run by level run.
void resolveChain(Work& w, int32_t start, int32_t* runBuffer) {
  int32_t i = start;
  while (i < w.n) {
    int32_t len = 0;
    int runLevel = -1;
    while (i < w.n) {
      // Removed items join the current run whatever their level, so a control between two letters
      // of equal level does not split their run.
      bool removed = isRemovedByX9(w.orig[i]);
      if (!removed) {
        if (runLevel < 0) runLevel = w.explicitLevel[i];
        else if (w.explicitLevel[i] != runLevel) break;
      }
      runBuffer[len++] = i;
      i = w.link[i];
    }
    resolveRun(w, runBuffer, len);
  }
}

}  // namespace

int resolveBidi(const uint8_t* classes, const int32_t* brackets, int32_t n, int32_t paragraphLevel,
                uint8_t* levels, EngineAllocator* allocator) {
  if (n <= 0) return paragraphLevel < 0 ? 0 : paragraphLevel;
  int para = paragraphLevel;
  if (para != 0 && para != 1) {
    int s = firstStrong(classes, 0, n, false);
    para = (s == kBcR || s == kBcAL) ? 1 : 0;
  }
  // One block: five int32 arrays' worth of space, of which pairs takes two, then two byte arrays.
  // The integers come first to keep their alignment. For n = 10 that is 220 bytes, with cls at 200
  // and explicitLevel at 210.
  size_t bytes = static_cast<size_t>(n) * (2 + 5 * sizeof(int32_t));
  auto* block = static_cast<uint8_t*>(allocator->allocate(bytes));
  if (block == nullptr) return -1;
  Work w;
  w.orig = classes;
  w.brackets = brackets;
  w.level = levels;
  w.link = reinterpret_cast<int32_t*>(block);
  w.seq = w.link + n;
  int32_t* runBuffer = w.seq + n;
  w.pairs = runBuffer + n;
  w.cls = block + static_cast<size_t>(n) * 5 * sizeof(int32_t);
  w.explicitLevel = w.cls + n;
  w.n = n;
  w.para = para;

  // X1-X8.
  struct Status {
    uint8_t level, override;
    bool isolate;
    int32_t position;
  };
  // Each push raises the level by at least one and stops at the depth limit, so the base and 125
  // pushes fit.
  Status stack[kMaxBidiDepth + 3];
  int sp = 0;
  stack[0] = {static_cast<uint8_t>(para), kNoOverride, false, -1};
  int overflowIsolates = 0, overflowEmbeddings = 0, validIsolates = 0;
  for (int32_t i = 0; i < n; ++i) {
    int c = classes[i];
    w.link[i] = i + 1;
    w.cls[i] = static_cast<uint8_t>(c);
    const Status& top = stack[sp];
    switch (c) {
      case kBcB:
        levels[i] = static_cast<uint8_t>(para);
        break;
      case kBcRLE:
      case kBcLRE:
      case kBcRLO:
      case kBcLRO: {
        int cur = top.level;
        // Next odd or next even level: from 1, RLE gives 3 and LRE gives 2.
        int next = (c == kBcRLE || c == kBcRLO) ? ((cur + 1) | 1) : ((cur + 2) & ~1);
        // After one overflow, deeper controls are refused even if their level would fit: at 124 an
        // LRE needs 126 and overflows, and an RLE after it may not take 125. Otherwise the closing
        // controls would match the wrong openers.
        if (next <= kMaxBidiDepth && overflowIsolates == 0 && overflowEmbeddings == 0) {
          uint8_t ov = c == kBcRLO ? uint8_t{kBcR} : c == kBcLRO ? uint8_t{kBcL} : kNoOverride;
          stack[++sp] = {static_cast<uint8_t>(next), ov, false, i};
          levels[i] = static_cast<uint8_t>(next);
        } else {
          if (overflowIsolates == 0) ++overflowEmbeddings;
          levels[i] = static_cast<uint8_t>(cur);
        }
        w.cls[i] = kBcBN;
        break;
      }
      case kBcPDF:
        levels[i] = top.level;
        if (overflowIsolates == 0) {
          // Overflowed embeddings are closed first, as they are the innermost. A PDF never closes
          // an isolate.
          if (overflowEmbeddings > 0) {
            --overflowEmbeddings;
          } else if (!stack[sp].isolate && sp > 0) {
            --sp;
          }
        }
        w.cls[i] = kBcBN;
        break;
      case kBcRLI:
      case kBcLRI:
      case kBcFSI: {
        int cur = top.level;
        // The initiator itself keeps the outer level and override; only its content gets the new
        // level.
        levels[i] = static_cast<uint8_t>(cur);
        if (top.override != kNoOverride) w.cls[i] = top.override;
        bool fits = overflowIsolates == 0 && overflowEmbeddings == 0;
        bool rtl = c == kBcRLI;
        if (c == kBcFSI && fits && cur < kMaxBidiDepth) {
          int s = firstStrong(classes, i + 1, n, true);
          rtl = s == kBcR || s == kBcAL;
        }
        int next = rtl ? ((cur + 1) | 1) : ((cur + 2) & ~1);
        if (next <= kMaxBidiDepth && fits) {
          ++validIsolates;
          stack[++sp] = {static_cast<uint8_t>(next), kNoOverride, true, i};
        } else {
          ++overflowIsolates;
        }
        break;
      }
      case kBcPDI:
        if (overflowIsolates > 0) {
          --overflowIsolates;
        } else if (validIsolates > 0) {
          // The PDI also ends the embeddings left open inside its isolate. validIsolates above 0
          // guarantees an isolate on the stack, so the popping loop stops in time.
          overflowEmbeddings = 0;
          while (!stack[sp].isolate) --sp;
          int32_t init = stack[sp].position;
          w.link[init] = i;
          // Ends the content's chain before the PDI. With RLI at 1, a letter at 2 and PDI at 3,
          // the outer chain goes from 1 to 3 and the content chain holds only 2. In an empty
          // isolate i - 1 is the initiator, whose new link must survive.
          if (i - 1 != init) w.link[i - 1] = n;
          --sp;
          --validIsolates;
        }
        // Read from the stack again, because top still refers to the entry from before the pops.
        levels[i] = stack[sp].level;
        if (stack[sp].override != kNoOverride) w.cls[i] = stack[sp].override;
        break;
      default:
        levels[i] = top.level;
        if (top.override != kNoOverride && c != kBcBN) w.cls[i] = top.override;
        break;
    }
  }
  // An isolate never closed ends the outer chain at its initiator; its content is resolved as a
  // chain of its own.
  for (int s = sp; s > 0; --s) {
    if (stack[s].isolate) w.link[stack[s].position] = n;
  }
  // A link to n from inside an isolate whose initiator stays open: the
  // content chain ends at the paragraph end anyway.

  std::copy(levels, levels + n, w.explicitLevel);
  // W1-I2 over the main chain and each isolate's content chain.
  resolveChain(w, 0, runBuffer);
  for (int32_t i = 0; i < n; ++i) {
    // A link other than i + 1 marks an isolate with separate content. Overflowed initiators keep i
    // + 1, since their content stays in the surrounding chain, and empty isolates have nothing to
    // resolve.
    if (isIsolateInitiator(classes[i]) && w.link[i] != i + 1 && i + 1 < n) resolveChain(w, i + 1, runBuffer);
  }

  // L1: separators and the white space before them or the end.
  bool trailing = true;
  // Runs backwards over the original classes, as the working ones no longer show white space. It
  // must come after the run resolution, which would raise these levels again.
  for (int32_t i = n - 1; i >= 0; --i) {
    int c = classes[i];
    if (c == kBcS || c == kBcB) {
      levels[i] = static_cast<uint8_t>(para);
      trailing = true;
    } else if (c == kBcWS || isIsolateInitiator(c) || c == kBcPDI || isRemovedByX9(c)) {
      if (trailing) levels[i] = static_cast<uint8_t>(para);
    } else {
      trailing = false;
    }
  }
  allocator->release(block);
  return para;
}

bool needsBidi(const LayoutBuffer* b, int32_t first, int32_t end) {
  if (b->paragraphLevel == 1) return true;
  for (int32_t i = first; i < end; ++i) {
    const LayoutEntry& e = b->entries[i];
    if (const LayoutBuffer* g = groupBuffer(e)) {
      if (needsBidi(g, 0, g->count)) return true;
      continue;
    }
    if (e.kind() != kEntryCharacter) continue;
    int32_t c = e.code;
    if ((c >= 0x0590 && c <= 0x08FF) || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2066 && c <= 0x2069) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE) ||
        (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF)) {
      return true;
    }
  }
  return false;
}

namespace {

// Must visit entries just as gatherItems does, because the arrays are sized by this count. A group
// counts as its content only, so an empty one adds nothing.
int32_t countItems(const LayoutBuffer* b, int32_t first, int32_t end) {
  int32_t n = 0;
  for (int32_t i = first; i < end; ++i) {
    const LayoutBuffer* g = groupBuffer(b->entries[i]);
    n += g != nullptr ? countItems(g, 0, g->count) : 1;
  }
  return n;
}

// Fills the arrays in reading order, with n as the running index shared by the recursion. The
// pointers in items refer to the entries themselves, so no buffer may move its entries before the
// levels are written back.
void gatherItems(LayoutBuffer* b, int32_t first, int32_t end, LayoutEntry** items, uint8_t* cls,
                 int32_t* brackets, int32_t* n) {
  for (int32_t i = first; i < end; ++i) {
    LayoutEntry& e = b->entries[i];
    if (LayoutBuffer* g = groupBuffer(e)) {
      gatherItems(g, 0, g->count, items, cls, brackets, n);
      continue;
    }
    items[*n] = &e;
    if (e.isText()) {
      cls[*n] = static_cast<uint8_t>(bidiClass(e.code));
      brackets[*n] = bracketId(e.code);
    } else {
      // Anything that is not text acts as white space and takes its direction from its
      // surroundings: a graphic between two Arabic letters gets their level.
      cls[*n] = kBcWS;
      brackets[*n] = 0;
    }
    ++*n;
  }
}

void setEntryLevel(LayoutEntry& e, int level, int para) {
  e.flags = (e.flags & ~(kFlagLevelMask | kFlagParagraphRtl)) |
            (static_cast<uint32_t>(level) << kFlagLevelShift) | (para & 1 ? kFlagParagraphRtl : 0u);
}

// Handles only the group entries, which gatherItems leaves out; their content gets its levels
// through items.
void setGroupLevels(LayoutBuffer* b, int32_t first, int32_t end, int para) {
  for (int32_t i = first; i < end; ++i) {
    LayoutEntry& e = b->entries[i];
    if (LayoutBuffer* g = groupBuffer(e)) {
      setEntryLevel(e, para, para);
      setGroupLevels(g, 0, g->count, para);
    }
  }
}

}  // namespace

void resolveBidiLevels(LayoutBuffer* b, int32_t first, int32_t end) {
  if (b->error != 0) return;
  if (!needsBidi(b, first, end)) return;
  int32_t n = countItems(b, first, end);
  if (n == 0) return;
  EngineAllocator* a = b->allocator;
  auto** items = static_cast<LayoutEntry**>(a->allocate(sizeof(LayoutEntry*) * static_cast<size_t>(n)));
  auto* cls = static_cast<uint8_t*>(a->allocate(static_cast<size_t>(n)));
  auto* levels = static_cast<uint8_t*>(a->allocate(static_cast<size_t>(n)));
  auto* brackets = static_cast<int32_t*>(a->allocate(sizeof(int32_t) * static_cast<size_t>(n)));
  // Stays -1 if an array is refused, so that case and a refusal inside resolveBidi share the error
  // path below. No entry flags have changed in either case.
  int para = -1;
  if (items != nullptr && cls != nullptr && levels != nullptr && brackets != nullptr) {
    int32_t k = 0;
    gatherItems(b, first, end, items, cls, brackets, &k);
    para = resolveBidi(cls, brackets, n, b->paragraphLevel, levels, a);
    if (para >= 0) {
      setGroupLevels(b, first, end, para);
      for (int32_t i = 0; i < n; ++i) setEntryLevel(*items[i], levels[i], para);
    }
  }
  if (para < 0) {
    fonts::setFirstError(&b->error, fonts::makeError(static_cast<int32_t>(LayoutSite::BidiArrays), kModBidi,
                                                     fonts::kErrAlloc));
  }
  a->release(items);
  a->release(cls);
  a->release(levels);
  a->release(brackets);
}

}  // namespace tq::text
