/*
 * Works out, for a range of layout entries, where graphemes, words and lines may break, and which
 * script, kerning, punctuation, justification and rotation values apply. Record i of the clusters
 * describes the gap before entry i, so a range also uses the record at its end; per-entry results
 * go into flags and flags2. analyseParagraph runs first, because its later passes and
 * assignOrientation read the grapheme bits it sets, and kerning reads the scripts. prepareForLines
 * then adds what line building needs. An entry can hold a group with its own buffer, and the
 * passes here recurse into it as a separate range from 0 to its count.
 */
#include "text/layout/analysis.h"

#include <algorithm>

#include "text/layout/bidi.h"
#include "text/layout/justification.h"
#include "text/layout/layout_sites.h"
#include "text/unicode/unicode.h"
#include "text/unicode/unicode_values.h"

namespace tq::text {

namespace {

bool isCharacter(const LayoutEntry& e) { return e.isText(); }

// The offset of 0x20 gives allocation failures a code distinct from the plain BadRange one that
// the range checks report.
void failAlloc(LayoutBuffer* b) {
  fonts::setFirstError(&b->error, fonts::makeError(static_cast<int32_t>(LayoutSite::BadRange) + 0x20,
                                                   kModAnalysis, fonts::kErrAlloc));
}

// ---- Graphemes ----

}  // namespace

// Tells whether a grapheme starts at an item of class c, then moves the walk on to it. The first
// matching rule wins, so the line-end and control tests must stay ahead of the joining ones: a
// mark right after LF starts its own grapheme. Hangul L, V, T gives true, false, false from a
// fresh walk, hence one grapheme.
bool GraphemeWalk::boundaryBefore(int c, int32_t code) {
  bool boundary;
  // A negative prev means nothing has been walked yet, and the start of a range is a boundary
  // whatever the class.
  if (prev < 0) {
    boundary = true;
  } else if (prev == kGbCR && c == kGbLF) {
    boundary = false;
  } else if (prev == kGbCR || prev == kGbLF || prev == kGbControl || c == kGbCR || c == kGbLF ||
             c == kGbControl) {
    boundary = true;
  } else if (prev == kGbL && (c == kGbL || c == kGbV || c == kGbLV || c == kGbLVT)) {
    boundary = false;
  } else if ((prev == kGbV || prev == kGbLV) && (c == kGbV || c == kGbT)) {
    boundary = false;
  } else if ((prev == kGbT || prev == kGbLVT) && c == kGbT) {
    boundary = false;
  } else if (c == kGbExtend || c == kGbSpacingMark || c == kGbSpacingVirama || c == kGbVirama) {
    boundary = false;
  } else if (c == kGbConsonant && joinerScript >= 0 && joinerScript == scriptCode(code)) {
    // A consonant joins only when a virama of the same script is still pending, so a virama
    // followed by a consonant of another script gives a boundary here unless a Prepend came just
    // before.
    boundary = false;
  } else if (prev == kGbRegionalIndicator && c == kGbRegionalIndicator) {
    // Regional indicators are not counted in pairs: a run of four stays one grapheme.
    boundary = false;
  } else {
    boundary = prev != kGbPrepend;
  }
  // The pending virama survives Extend items, so virama, Extend, consonant still joins. Anything
  // else, a spacing mark included, clears it.
  if (c == kGbSpacingVirama || c == kGbVirama) {
    joinerScript = scriptCode(code);
  } else if (c != kGbExtend) {
    joinerScript = -1;
  }
  prev = c;
  return boundary;
}

// The short path must leave prev and joinerScript just as the full rules would for class Other, or
// the next item would be judged against stale state.
bool GraphemeWalk::boundaryBefore(int32_t code) {
  // Printable ASCII is class Other: of all the rules above only a Prepend
  // before it joins it (the common case skips the class look-up and chain).
  if (code >= 0x20 && code < 0x7F) {
    const bool boundary = prev != kGbPrepend;
    joinerScript = -1;
    prev = kGbOther;
    return boundary;
  }
  return boundaryBefore(graphemeClass(code), code);
}

// Only these two codes count, as the walk starts afresh: the first call merely primes it and its
// result is dropped. A virama further back therefore cannot join a consonant here as it can in
// graphemePass.
bool isGraphemeBoundaryBetween(int32_t before, int32_t after) {
  GraphemeWalk walk;
  walk.boundaryBefore(before);
  return walk.boundaryBefore(after);
}

namespace {

// Needs a cluster record at end as well as one for each entry, since the closing boundary is
// stored there.
void graphemePass(LayoutBuffer* b, int32_t first, int32_t end) {
  GraphemeWalk walk;
  for (int32_t i = first; i < end; ++i) {
    LayoutEntry& e = b->entries[i];
    if (LayoutBuffer* g = groupBuffer(e)) graphemePass(g, 0, g->count);
    // An entry that is not text is walked as a Control, which forces a boundary on both sides of
    // it. The code -1 is never looked up, because scripts are read only for viramas and
    // consonants.
    const bool boundary = isCharacter(e) ? walk.boundaryBefore(e.code) : walk.boundaryBefore(kGbControl, -1);
    if (boundary) {
      b->clusters[i].word0 |= kClusterGrapheme;
    } else {
      // Inside a grapheme the code point start bit goes too, not just the grapheme bit.
      b->clusters[i].word0 &= ~(kClusterGrapheme | kClusterCodePointStart);
    }
  }
  // The end of the range is a boundary even when the range is empty.
  b->clusters[end].word0 |= kClusterGrapheme;
}

// ---- Words ----

bool isAHLetter(int c) { return c == kWbALetter || c == kWbHebrewLetter; }
bool isMidNumLetQ(int c) { return c == kWbMidNumLet || c == kWbSingleQuote; }
// These classes stick to the item before them, and the word rules look through them to the nearest
// other item on either side.
bool isIgnoredForWords(int c) { return c == kWbExtend || c == kWbFormat; }

void wordPass(LayoutBuffer* b, int32_t first, int32_t end);

}  // namespace

// Sets out[i] to 1 when a word boundary lies before item i and to 0 otherwise. out needs n + 1
// slots, as both ends are boundaries; with no items only out[0] is written. For letter, single
// quote, letter, the gap at 1 is closed by WB6, which looks ahead to the second letter, and the
// gap at 2 by WB7, which looks back to the first.
void findWordBoundaries(const uint8_t* cls, int32_t n, uint8_t* out) {
  if (n <= 0) {
    out[0] = 1;
    return;
  }
  // base[i]: the index of the item whose class item i is seen as (WB4).
  auto prevBase = [&](int32_t i) {  // the last non-ignored item before i, or -1
    int32_t k = i - 1;
    while (k >= 0 && isIgnoredForWords(cls[k])) {
      // An ignored item directly after a line end has nothing to attach to, so it is returned as a
      // base itself rather than skipped.
      if (k > 0 && (cls[k - 1] == kWbCR || cls[k - 1] == kWbLF || cls[k - 1] == kWbNewline)) return k;
      --k;
    }
    return k;
  };
  auto nextBase = [&](int32_t i) {  // the first non-ignored item after i, or n
    int32_t k = i + 1;
    while (k < n && isIgnoredForWords(cls[k])) ++k;
    return k;
  };
  out[0] = 1;
  out[n] = 1;
  for (int32_t i = 1; i < n; ++i) {
    // The tests on direct neighbours come first because line ends must split even when marks are
    // nearby, and an ignored item must stay with whatever precedes it unless that is a line end.
    int a = cls[i - 1], c = cls[i];
    bool boundary;
    if (isAHLetter(a) && isAHLetter(c)) {
      boundary = false;  // WB5 with nothing ignored between: the common gap inside a word
    } else if (a == kWbCR && c == kWbLF) {
      boundary = false;
    } else if (a == kWbCR || a == kWbLF || a == kWbNewline || c == kWbCR || c == kWbLF || c == kWbNewline) {
      boundary = true;
    } else if (isIgnoredForWords(c)) {
      boundary = false;
    } else {
      int32_t pi = prevBase(i);
      int p = pi >= 0 ? cls[pi] : -1;
      // The second item back is found from the first, so ignored items between those two are
      // skipped as well. -1 stands for no such item and matches no class.
      int32_t ppi = pi >= 0 ? prevBase(pi) : -1;
      int pp = ppi >= 0 ? cls[ppi] : -1;
      int32_t ni = nextBase(i);
      int nx = ni < n ? cls[ni] : -1;
      if (p >= 0 && isIgnoredForWords(p)) {
        // An ignored item right after a line end stands on its own.
        p = kWbOther;
      }
      if (isAHLetter(p) && isAHLetter(c)) boundary = false;                                          // WB5
      else if (isAHLetter(p) && (c == kWbMidLetter || isMidNumLetQ(c)) && isAHLetter(nx)) boundary = false;  // WB6
      else if (isAHLetter(pp) && (p == kWbMidLetter || isMidNumLetQ(p)) && isAHLetter(c)) boundary = false;  // WB7
      else if (p == kWbHebrewLetter && c == kWbSingleQuote) boundary = false;                         // WB7a
      else if (p == kWbHebrewLetter && c == kWbDoubleQuote && nx == kWbHebrewLetter) boundary = false;  // WB7b
      else if (pp == kWbHebrewLetter && p == kWbDoubleQuote && c == kWbHebrewLetter) boundary = false;  // WB7c
      else if (p == kWbNumeric && c == kWbNumeric) boundary = false;                                  // WB8
      else if (isAHLetter(p) && c == kWbNumeric) boundary = false;                                    // WB9
      else if (p == kWbNumeric && isAHLetter(c)) boundary = false;                                    // WB10
      else if (pp == kWbNumeric && (p == kWbMidNum || isMidNumLetQ(p)) && c == kWbNumeric) boundary = false;  // WB11
      else if (p == kWbNumeric && (c == kWbMidNum || isMidNumLetQ(c)) && nx == kWbNumeric) boundary = false;  // WB12
      else if (p == kWbKatakana && c == kWbKatakana) boundary = false;                                // WB13
      else if ((isAHLetter(p) || p == kWbNumeric || p == kWbKatakana || p == kWbExtendNumLet) &&
               c == kWbExtendNumLet) boundary = false;                                                // WB13a
      else if (p == kWbExtendNumLet && (isAHLetter(c) || c == kWbNumeric || c == kWbKatakana)) boundary = false;  // WB13b
      else if (p == kWbRegionalIndicator && c == kWbRegionalIndicator) boundary = false;              // WB13c
      else boundary = true;
    }
    out[i] = boundary ? 1 : 0;
  }
}

namespace {

void wordPass(LayoutBuffer* b, int32_t first, int32_t end) {
  int32_t n = end - first;
  if (n <= 0) return;
  // One block holds both arrays: n classes, then the n + 1 results.
  auto* cls = static_cast<uint8_t*>(b->allocator->allocate(static_cast<size_t>(2 * n + 1)));
  if (cls == nullptr) {
    failAlloc(b);
    return;
  }
  uint8_t* out = cls + n;
  for (int32_t i = 0; i < n; ++i) {
    LayoutEntry& e = b->entries[first + i];
    // A group is analysed on its own, and in the surrounding text it counts as one item of class
    // Other, so no word runs through it.
    if (LayoutBuffer* g = groupBuffer(e)) wordPass(g, 0, g->count);
    cls[i] = static_cast<uint8_t>(isCharacter(e) ? wordBreakClass(e.code) : kWbOther);
  }
  findWordBoundaries(cls, n, out);
  for (int32_t i = 0; i <= n; ++i) {
    ClusterRecord& r = b->clusters[first + i];
    // A word may start only where a grapheme starts, so graphemePass must have run on this range
    // before.
    if (out[i] && (r.word0 & kClusterGrapheme) != 0) r.word0 |= kClusterWord;
  }
  b->allocator->release(cls);
}

// ---- Scripts and kerning ----

bool isRealScript(int s) { return s != 253 && s != 254 && s != 255; }

// Gives all the entries of a grapheme one script. A grapheme with no real script takes that of the
// one before, and leading ones take the first real script in the range: unreal, Han, unreal, Latin
// becomes Han, Han, Han, Latin. A group starts over with its own first script and does not alter
// the one carried on outside.
void scriptPass(LayoutBuffer* b, int32_t first, int32_t end) {
  // First pass: the first real script of the range (Latin when none).
  int firstReal = -1;
  for (int32_t i = first; i < end && firstReal < 0; ++i) {
    const LayoutEntry& e = b->entries[i];
    if (!isCharacter(e)) continue;
    int s = scriptCode(e.code);
    if (isRealScript(s)) firstReal = s;
  }
  if (firstReal < 0) firstReal = kScLatin;
  int previous = firstReal;
  for (int32_t i = first; i < end;) {
    LayoutEntry& e = b->entries[i];
    if (LayoutBuffer* g = groupBuffer(e)) {
      scriptPass(g, 0, g->count);
      ++i;
      continue;
    }
    if (!isCharacter(e)) {
      ++i;
      continue;
    }
    // The grapheme runs to the next entry with the grapheme bit or to a non-text entry. Entry i is
    // taken without a test, so the loop moves on in any case.
    int32_t j = i + 1;
    while (j < end && (b->clusters[j].word0 & kClusterGrapheme) == 0 && isCharacter(b->entries[j])) ++j;
    int found = -1;
    for (int32_t k = i; k < j; ++k) {
      int s = scriptCode(b->entries[k].code);
      // Code 255 ends the search rather than being skipped, so a real script later in the same
      // grapheme is not used and the previous one carries on.
      if (s == 255) break;
      if (isRealScript(s)) {
        found = s;
        break;
      }
    }
    int s = found >= 0 ? found : previous;
    previous = s;
    for (int32_t k = i; k < j; ++k) {
      LayoutEntry& x = b->entries[k];
      x.flags2 = (x.flags2 & ~kFlags2ScriptMask) | (static_cast<uint32_t>(s) << kFlags2ScriptShift);
    }
    i = j;
  }
}

bool isKernable(const LayoutEntry& e) {
  if (!isCharacter(e)) return false;
  // Reads the script scriptPass stored, not that of the code point, so a mark or punctuation
  // beside Han text counts as Han here.
  int s = static_cast<int>((e.flags2 & kFlags2ScriptMask) >> kFlags2ScriptShift);
  return s != kScHan && s != 27 && s != 28 && s != kScKatakana;
}

// Settles kerning joins that hold 2: they become 1 when the entries on both sides can kern and 0
// otherwise. Other values stay as they are. For Latin, Latin, Han, all holding 2, the result is 0,
// 1, 0, as the first entry has no partner inside the range.
void kerningPass(LayoutBuffer* b, int32_t first, int32_t end) {
  bool prevKernable = false;
  for (int32_t i = first; i < end; ++i) {
    LayoutEntry& e = b->entries[i];
    if (LayoutBuffer* g = groupBuffer(e)) kerningPass(g, 0, g->count);
    bool k = isKernable(e);
    ClusterRecord& r = b->clusters[i];
    if (isCharacter(e) && ((r.word1 & kJoinKerningMask) >> kJoinKerningShift) == 2) {
      uint32_t v = (k && prevKernable) ? 1u : 0u;
      r.word1 = (r.word1 & ~kJoinKerningMask) | (v << kJoinKerningShift);
    }
    // Updated for non-text entries too, so kerning does not reach across a graphic or other
    // object.
    prevKernable = k;
  }
}

}  // namespace

// Does nothing when the buffer already holds an error, and records a state error for a range
// outside the entries. An empty range passes the check.
void analyseParagraph(LayoutBuffer* b, int32_t first, int32_t end) {
  if (b->error != 0) return;
  if (first < 0 || end > b->count || first > end) {
    fonts::setFirstError(&b->error, fonts::makeError(static_cast<int32_t>(LayoutSite::BadRange), kModAnalysis,
                                                     fonts::kErrState));
    return;
  }
  resolveBidiLevels(b, first, end);
  if (b->error != 0) return;
  // This order matters: words and scripts read the grapheme bits, and kerning reads the scripts.
  graphemePass(b, first, end);
  wordPass(b, first, end);
  scriptPass(b, first, end);
  kerningPass(b, first, end);
}

// ---- Line breaks ----

int lineBreakClassForLayout(int32_t code) {
  // As a combining mark the soft hyphen takes the class of the letter before it, so it opens no
  // break inside a word.
  if (code == 0xAD) return kLbCM;
  int c = lineBreakClass(code);
  if (c == kLbCJ) return kLbNS;
  // Runs of SA text become ordinary letters, so no break is found inside them without spaces or
  // other classes between.
  if (c == kLbAI || c == kLbSA || c == kLbSG || c == kLbXX) return kLbAL;
  return c;
}

// Writes for each gap 1 for no break, 2 for a permitted break and 3 for a forced one. out needs n
// + 1 slots and scratch 2 * n, for the effective classes and the attached flags.
void findLineBreaks(const uint8_t* cls, int32_t n, uint8_t* out, uint8_t* scratch) {
  out[0] = 1;
  out[n] = 3;
  if (n <= 1) return;
  // Effective classes: a combining mark takes its base's class (LB9) or
  // becomes AL (LB10).
  uint8_t* eff = scratch;
  uint8_t* attached = eff + n;
  for (int32_t i = 0; i < n; ++i) {
    int c = cls[i];
    attached[i] = 0;
    if (c == kLbCM) {
      // The base is read from eff, not cls, so a stack of marks all take the first base: AL, CM,
      // CM becomes AL, AL, AL. A mark after a space or line end has no base and turns into AL.
      int base = i > 0 ? eff[i - 1] : -1;
      if (base >= 0 && base != kLbBK && base != kLbCR && base != kLbLF && base != kLbNL && base != kLbSP &&
          base != kLbZW) {
        c = base;
        // Remembered because the class alone no longer shows a mark: ID, CM looks like ID, ID,
        // which would otherwise fall through to a permitted break.
        attached[i] = 1;
      } else {
        c = kLbAL;
      }
    }
    eff[i] = static_cast<uint8_t>(c);
  }
  // With no spaces in between this is simply the class at j - 1, so the rules using it cover both
  // cases. -1 means that only spaces precede.
  auto beforeSpaces = [&](int32_t j) {  // the class before the spaces that end at j - 1
    int32_t k = j - 1;
    while (k >= 0 && eff[k] == kLbSP) --k;
    return k >= 0 ? static_cast<int>(eff[k]) : -1;
  };
  // A closing bracket is not part of the run, so the PO and PR rule steps over it first: for OP,
  // NU, CP, PO at j = 3 it starts at 1, finds NU and forbids the break before PO. A negative k
  // yields false.
  auto numericRunBefore = [&](int32_t k) {  // NU (NU|SY|IS)* ending at k
    bool sawNu = false;
    while (k >= 0 && (eff[k] == kLbNU || eff[k] == kLbSY || eff[k] == kLbIS)) {
      if (eff[k] == kLbNU) sawNu = true;
      --k;
    }
    return sawNu;
  };
  auto in = [](int c, std::initializer_list<int> set) {
    for (int s : set) {
      if (s == c) return true;
    }
    return false;
  };
  for (int32_t j = 1; j < n; ++j) {
    int a = eff[j - 1], b = eff[j];
    int r;
    // The first match decides, so the order is the rule set. Rules that look through spaces must
    // precede LB18, which permits a break after any space left: OP, SP, AL stays together by LB14,
    // while AL, SP, AL breaks before the second AL.
    if (a == kLbBK) r = 3;                                                         // LB4
    else if (a == kLbCR && b == kLbLF) r = 1;                                      // LB5
    else if (a == kLbCR || a == kLbLF || a == kLbNL) r = 3;
    else if (in(b, {kLbBK, kLbCR, kLbLF, kLbNL})) r = 1;                           // LB6
    else if (b == kLbSP || b == kLbZW) r = 1;                                      // LB7
    else if (beforeSpaces(j) == kLbZW) r = 2;                                      // LB8
    else if (attached[j]) r = 1;                                                   // LB9
    else if (a == kLbWJ || b == kLbWJ) r = 1;                                      // LB11
    else if (a == kLbGL) r = 1;                                                    // LB12
    else if (b == kLbGL && !in(a, {kLbSP, kLbBA, kLbHY})) r = 1;                   // LB12a
    else if (in(b, {kLbCL, kLbCP, kLbEX, kLbIS, kLbSY})) r = 1;                    // LB13
    else if (beforeSpaces(j) == kLbOP) r = 1;                                      // LB14
    else if (b == kLbOP && beforeSpaces(j) == kLbQU) r = 1;                        // LB15
    else if (b == kLbNS && in(beforeSpaces(j), {kLbCL, kLbCP})) r = 1;             // LB16
    else if (b == kLbB2 && beforeSpaces(j) == kLbB2) r = 1;                        // LB17
    else if (a == kLbSP) r = 2;                                                    // LB18
    else if (a == kLbQU || b == kLbQU) r = 1;                                      // LB19
    else if (a == kLbCB || b == kLbCB) r = 2;                                      // LB20
    else if (in(b, {kLbBA, kLbHY, kLbNS}) || a == kLbBB) r = 1;                    // LB21
    else if (in(a, {kLbHY, kLbBA}) && j >= 2 && eff[j - 2] == kLbHL) r = 1;        // LB21a
    else if (a == kLbSY && b == kLbHL) r = 1;                                      // LB21b
    else if (b == kLbIN) r = 1;                                                    // LB22
    else if ((in(a, {kLbAL, kLbHL}) && b == kLbNU) || (a == kLbNU && in(b, {kLbAL, kLbHL}))) r = 1;  // LB23
    else if ((a == kLbPR && b == kLbID) || (a == kLbID && b == kLbPO)) r = 1;      // LB23a
    else if ((in(a, {kLbPR, kLbPO}) && in(b, {kLbAL, kLbHL})) || (in(a, {kLbAL, kLbHL}) && in(b, {kLbPR, kLbPO}))) r = 1;  // LB24
    else if (in(a, {kLbPR, kLbPO}) && (b == kLbNU || (in(b, {kLbOP, kLbHY}) && j + 1 < n && eff[j + 1] == kLbNU))) r = 1;  // LB25
    else if (in(a, {kLbOP, kLbHY}) && b == kLbNU) r = 1;
    else if (in(b, {kLbNU, kLbSY, kLbIS, kLbCL, kLbCP}) && numericRunBefore(j - 1)) r = 1;
    else if (in(b, {kLbPO, kLbPR}) && numericRunBefore(in(a, {kLbCL, kLbCP}) ? j - 2 : j - 1)) r = 1;
    else if (a == kLbJL && in(b, {kLbJL, kLbJV, kLbH2, kLbH3})) r = 1;            // LB26
    else if (in(a, {kLbJV, kLbH2}) && in(b, {kLbJV, kLbJT})) r = 1;
    else if (in(a, {kLbJT, kLbH3}) && b == kLbJT) r = 1;
    else if (in(a, {kLbJL, kLbJV, kLbJT, kLbH2, kLbH3}) && in(b, {kLbIN, kLbPO})) r = 1;  // LB27
    else if (a == kLbPR && in(b, {kLbJL, kLbJV, kLbJT, kLbH2, kLbH3})) r = 1;
    else if (in(a, {kLbAL, kLbHL}) && in(b, {kLbAL, kLbHL})) r = 1;               // LB28
    else if (a == kLbIS && in(b, {kLbAL, kLbHL})) r = 1;                           // LB29
    else if ((in(a, {kLbAL, kLbHL, kLbNU}) && b == kLbOP) || (a == kLbCP && in(b, {kLbAL, kLbHL, kLbNU}))) r = 1;  // LB30
    else if (a == kLbRI && b == kLbRI) r = 1;                                      // LB30a
    else r = 2;                                                                    // LB31
    out[j] = static_cast<uint8_t>(r);
  }
}

namespace {

void setBreakIfUndecided(ClusterRecord& r, uint32_t value) {
  // Zero in the field means undecided, so a break set beforehand is kept, and plain OR is enough
  // to store the value.
  if ((r.word1 & kJoinBreakMask) == 0) r.word1 |= value << kJoinBreakShift;
}

void lineBreakPass(LayoutBuffer* b, int32_t first, int32_t end) {
  int32_t n = end - first;
  if (n <= 0) return;
  // The block is split into n classes, n + 1 results and 2 * n bytes of scratch for
  // findLineBreaks.
  auto* cls = static_cast<uint8_t*>(b->allocator->allocate(static_cast<size_t>(4 * n + 1)));
  if (cls == nullptr) {
    failAlloc(b);
    return;
  }
  uint8_t* out = cls + n;
  uint8_t* scratch = out + n + 1;
  for (int32_t i = 0; i < n; ++i) {
    LayoutEntry& e = b->entries[first + i];
    if (LayoutBuffer* g = groupBuffer(e)) {
      lineBreakPass(g, 0, g->count);
      // Outside, a group behaves like one ideograph, whatever its contents; other objects are CB,
      // which permits a break on either side unless an earlier rule forbids it.
      cls[i] = kLbID;
    } else {
      cls[i] = static_cast<uint8_t>(isCharacter(e) ? lineBreakClassForLayout(e.code) : kLbCB);
    }
  }
  findLineBreaks(cls, n, out, scratch);
  for (int32_t i = 1; i < n; ++i) {
    // Values 2 and 3 go into the join field unchanged, so the numbers findLineBreaks returns must
    // match the field's encoding.
    if (out[i] != 1) setBreakIfUndecided(b->clusters[first + i], out[i]);
  }
  // Fills the gaps still undecided, including the one before the first entry, which the loop above
  // leaves out.
  for (int32_t i = 0; i < n; ++i) setBreakIfUndecided(b->clusters[first + i], kBreakNone);
  ClusterRecord& last = b->clusters[end];
  // Unlike the others, this one replaces an earlier decision: the end of the range must break. The
  // same holds at the end of a group's own buffer.
  last.word1 = (last.word1 & ~kJoinBreakMask) | (kBreakRequired << kJoinBreakShift);
  b->allocator->release(cls);
}


void punctuationPass(LayoutBuffer* b, int32_t first, int32_t end, const JustifierPolicy* policy, int outerRotation) {
  for (int32_t i = first; i < end; ++i) {
    LayoutEntry& e = b->entries[i];
    if (LayoutBuffer* g = groupBuffer(e)) {
      // Rotations add up through nested groups, so the text is judged by how it finally stands.
      punctuationPass(g, 0, g->count, policy, outerRotation + e.rotation());
      continue;
    }
    if (!isCharacter(e)) continue;
    // Only odd sums are vertical: text with rotation 1 in a group with rotation 1 sums to 2 and is
    // treated as horizontal.
    bool vertical = ((e.rotation() + outerRotation) & 1) != 0;
    // Without a policy the class is 3. It is stored unshifted in the low two bits.
    int cls = policy != nullptr ? policy->punctuationWidthClass(e.code, vertical) : 3;
    e.flags2 = (e.flags2 & ~kFlags2PunctuationMask) | (static_cast<uint32_t>(cls) & 3u);
  }
}

// Hands each unbroken run of text to the policy as a half-open range and classes the other entries
// itself. Text, text, graphic, text gives the runs 0 to 2 and 3 to 4. Without a policy, text keeps
// the class it had.
void justificationPass(LayoutBuffer* b, int32_t first, int32_t end, const JustifierPolicy* policy) {
  int32_t runStart = -1;
  // Goes one step past the last entry so that a run reaching the end is still handed over.
  for (int32_t i = first; i <= end; ++i) {
    bool character = i < end && isCharacter(b->entries[i]);
    if (character) {
      if (runStart < 0) runStart = i;
      continue;
    }
    if (runStart >= 0) {
      if (policy != nullptr) policy->classify(b, runStart, i);
      runStart = -1;
    }
    // Must come before the entry is read, since end may equal the buffer's count.
    if (i == end) break;
    LayoutEntry& e = b->entries[i];
    if (LayoutBuffer* g = groupBuffer(e)) {
      justificationPass(g, 0, g->count, policy);
      setJustificationClass(e, kJcGroup);
    } else if (e.kind() == kEntryGraphic) {
      setJustificationClass(e, kJcGraphic);
    } else {
      setJustificationClass(e, kJcOther);
    }
  }
}

}  // namespace

// Has the same error and range checks as analyseParagraph, but on an empty range it writes
// nothing, not even a break at the end.
void prepareForLines(LayoutBuffer* b, int32_t first, int32_t end, const JustifierPolicy* policy) {
  if (b->error != 0) return;
  if (first < 0 || end > b->count || first > end) {
    fonts::setFirstError(&b->error, fonts::makeError(static_cast<int32_t>(LayoutSite::BadRange), kModAnalysis,
                                                     fonts::kErrState));
    return;
  }
  punctuationPass(b, first, end, policy, 0);
  justificationPass(b, first, end, policy);
  lineBreakPass(b, first, end);
}

// Settles rotation for entries still holding 4 and leaves explicit rotations alone, so a second
// call finds nothing to change. Needs the grapheme bits from analyseParagraph, and the caller must
// pass a valid range, as only the error state is checked here.
void assignOrientation(LayoutBuffer* b, int32_t first, int32_t end, bool verticalLine, int32_t) {
  if (b->error != 0) return;
  for (int32_t i = first; i < end;) {
    LayoutEntry& e = b->entries[i];
    if (LayoutBuffer* g = groupBuffer(e)) {
      // Text inside a group is laid out as horizontal even on a vertical line, so its open
      // rotations become 0.
      assignOrientation(g, 0, g->count, false, 0);
      ++i;
      continue;
    }
    if (!isCharacter(e)) {
      ++i;
      continue;
    }
    int32_t j = i + 1;
    while (j < end && (b->clusters[j].word0 & kClusterGrapheme) == 0 && isCharacter(b->entries[j])) ++j;
    // The first character decides for the whole grapheme, so a mark is never turned differently
    // from its base.
    int vo = verticalOrientation(e.code);
    uint32_t rotation = (verticalLine && (vo == 1 || vo == 5)) ? 1u : 0u;
    for (int32_t k = i; k < j; ++k) {
      LayoutEntry& x = b->entries[k];
      if (x.rotation() == 4) x.flags = (x.flags & ~kFlagRotationMask) | (rotation << kFlagRotationShift);
    }
    i = j;
  }
}

}  // namespace tq::text
