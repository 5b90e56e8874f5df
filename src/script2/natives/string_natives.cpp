// The String class (row 251): construction, case, character access,
// searching, the three substring forms, splitting and fromCharCode. Every
// method works on the receiver's string value; positions count UTF-16
// units.
#include <cmath>
#include <cstring>
#include <string>
#include <algorithm>

#include "script2/core/coerce.h"
#include "script2/natives/natives.h"
#include "script2/natives/string_ranges.h"
#include "script2/natives/unit_search.h"
#include "script2/objects/convert.h"
#include "script2/objects/names.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"

namespace tq::script2 {

// Rewrites both ends in place so that 0 <= start <= end <= length. A negative end counts back from
// the length and stops at 0: with length 4, start -2 becomes 2. Crossed ends are not swapped but
// give an empty range: (3, 1) becomes (3, 3).
void clampSliceRange(int64_t* start, int64_t* end, int64_t length) {
  int64_t a = *start < 0 ? std::max<int64_t>(*start + length, 0) : std::min(*start, length);
  int64_t b = *end < 0 ? std::max<int64_t>(*end + length, 0) : std::min(*end, length);
  *start = a;
  *end = std::max(a, b);
}

// Unlike the slice form, negative positions become 0 here and crossed ends are swapped: (2, 0) on
// three units becomes (0, 2).
void clampSubstringRange(int64_t* start, int64_t* end, int64_t length) {
  int64_t b = std::clamp<int64_t>(*end, 0, length);
  int64_t a = std::max<int64_t>(*start, 0);
  // This has to come before the swap. For (5, 2) on three units it gives the empty range (0, 0),
  // where swapping first would give (2, 5), reaching past the text.
  if (a >= length) a = b = 0;
  if (b < a) std::swap(a, b);
  *start = a;
  *end = b;
}

namespace {

// Converts object arguments ahead of the method body, by the kind each position takes, in argument
// order. Positions at or past argc are skipped, and methods 1 to 4 convert nothing.
void stringPreconversion(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  auto toText = [&](int i) {
    if (i < r->argc) script2ConvertObjectToString(rt, r->args[i]);
  };
  auto toNumber = [&](int i) {
    if (i < r->argc) script2ConvertObjectToNumber(rt, r->args[i]);
  };
  switch (r->method) {
    case 0: toText(0); break;
    case 5:
    case 6: toNumber(0); break;
    case 7:
      for (int i = 0; i < r->argc; ++i) toText(i);
      break;
    case 8:
    case 9:
    case 12:
      toText(0);
      toNumber(1);
      break;
    case 10:
    case 11:
    case 13:
      toNumber(0);
      toNumber(1);
      break;
    case 14:
      for (int i = 0; i < r->argc; ++i) toNumber(i);
      break;
    default: break;
  }
}


// Whether units [at, at + n) of s equal t (both flat), by the string's
// comparison rule.
bool regionEquals(Script2Runtime& rt, Script2String* s, int64_t at, Script2String* t) {
  // Two strings that are both not legacy are compared as raw units, so the range is checked before
  // memcmp reads. An empty t matches at any position from 0 to the length. If either is legacy,
  // the string's own regionMatches decides.
  uint32_t n = t->length();
  if (!s->legacy() && !t->legacy()) {
    if (at < 0 || at + n > s->length()) return false;
    return n == 0 || std::memcmp(s->chars() + at, t->chars(), n * sizeof(char16_t)) == 0;
  }
  return s->regionMatches(rt, at, at + n, t);
}

// Returns the first match at or after from, or -1. An empty t skips the fast searches and matches
// in the loop at from itself, as long as that is within the text: on "abc", from 2 gives 2 and
// from 10 gives -1. When t is longer than s, D is negative and the loop never runs.
int64_t indexOf(Script2Runtime& rt, Script2String* s, Script2String* t, int64_t from) {
  int64_t L = s->length(), n = t->length(), D = L - n;
  if (!s->legacy() && !t->legacy() && n > 0) {
    if (L >= Script2String::kAsciiFormMinimum)
      if (const char* bytes = s->asciiUnits()) return findUnitsInBytes(bytes, L, t->chars(), n, from);
    const char16_t* c = s->chars();
    return findUnits(c, L, t->chars(), n, from);
  }
  for (int64_t i = std::max<int64_t>(from, 0); i <= D; ++i)
    if (regionEquals(rt, s, i, t)) return i;
  return -1;
}

// Searches downwards from the last position where t still fits. A negative from, or a t longer
// than s, ends the loop before its first step and gives -1.
int64_t lastIndexOf(Script2Runtime& rt, Script2String* s, Script2String* t, int64_t from) {
  int64_t D = int64_t(s->length()) - t->length();
  for (int64_t i = std::min(from, D); i >= 0; --i)
    if (regionEquals(rt, s, i, t)) return i;
  return -1;
}

// Expects a range the callers have already clamped to the text; empty ranges share the runtime's
// empty string instead of allocating.
Script2Value sub(Script2Runtime& rt, Script2String* s, int64_t a, int64_t b) {
  if (a >= b || a >= int64_t(s->length())) return Script2Value::fromStringObject(rt.emptyString());
  return Script2Value::fromStringObject(s->substring(rt, a, b));
}

// Arrays above this many elements are left to grow as they are filled.
constexpr int64_t kReserveCeiling = int64_t(1) << 24;

void split(NativeCallRecord* r, Script2String* s) {
  Script2Runtime& rt = *r->rt;
  Script2Value result = Script2Value::newArray(rt);
  Script2Object* a = result.object();
  // Set before any piece is made, so each early return below leaves the array as filled so far.
  r->result = result;
  // The old rules need both a calling timeline and a version below 6; a low version without a
  // timeline gets the new rules.
  bool oldMode = r->timeline && rt.host().governingVersion() < 6;
  bool hasSeparator = argumentPresent(r, 0);
  Script2String* separator = hasSeparator ? toStringObject(rt, r->args[0]) : nullptr;
  Script2Value holdSeparator =
      separator ? Script2Value::fromStringObject(separator) : Script2Value();
  // INT64_MAX marks "no limit", a value no 32-bit conversion can produce. A limit of 0 or below is
  // already reached by the empty array, so it yields no pieces.
  int64_t limit = argumentPresent(r, 1) ? script2ToInt32(rt, r->args[1]) : INT64_MAX;
  int64_t L = s->length();
  auto pushPiece = [&](int64_t from, int64_t to) {
    if (limit != INT64_MAX && int64_t(a->getLength()) >= limit) return false;
    Script2String* piece = to > from ? s->substring(rt, from, to) : rt.emptyString();
    a->push(Script2Value::fromStringObject(piece));
    return true;
  };
  if (oldMode) {
    if (hasSeparator && separator->isEmpty()) {
      pushPiece(0, L);
      return;
    }
    // Under the old rules a missing separator means a comma, so "a,b" gives two pieces; under the
    // new rules it gives the whole text as one.
    if (!separator) separator = Script2String::fromUtf8(rt, ",", 7);
    holdSeparator = Script2Value::fromStringObject(separator);
  } else {
    // An empty text split by an empty separator has no pieces, while with any other separator, or
    // none, it has one empty piece.
    if (L == 0) {
      if (!(hasSeparator && separator->isEmpty())) pushPiece(0, 0);
      return;
    }
    if (!hasSeparator) {
      pushPiece(0, L);
      return;
    }
  }
  int64_t n = separator->length();
  int64_t d = 0;
  // Room for every piece at once, so the array neither grows nor rehashes
  // piece by piece (its members and their order are the same either way).
  auto reserve = [&](int64_t pieces) {
    // A negative limit makes this negative too, so it fails the test below before the cast to
    // unsigned.
    pieces = std::min<int64_t>(pieces, limit);
    if (pieces > 8 && pieces <= kReserveCeiling) a->reserveMembers(uint32_t(pieces));
  };
  if (!oldMode && n == 0) {
    reserve(L);
    for (int64_t j = 0; j < L; ++j)
      if (!pushPiece(j, j + 1)) return;
    return;
  }
  if (!oldMode) {
    // No count of the pieces first: an array keeps pushed elements as bare
    // values (doubling their room), so a second search would cost more
    // than the growth it saves.
    if (!s->legacy() && !separator->legacy() && n == 1 &&
        L >= Script2String::kAsciiFormMinimum) {
      const char16_t u = separator->chars()[0];
      // Asked twice: the form is made at a second ask, and this split
      // searches the text once per piece.
      const char* bytes = u != 0 && u < 0x80 ? s->asciiUnits() : nullptr;
      if (!bytes && u != 0 && u < 0x80) bytes = s->asciiUnits();
      if (bytes) {
        // One ASCII unit over the one-byte form: the same matches as the
        // unit search below, without its set-up per piece.
        auto pushAscii = [&](int64_t from, int64_t to) {
          if (limit != INT64_MAX && int64_t(a->getLength()) >= limit) return false;
          Script2String* piece =
              to > from ? s->asciiSubstring(rt, uint32_t(from), uint32_t(to - from))
                        : rt.emptyString();
          a->push(Script2Value::fromStringObject(piece));
          return true;
        };
        if (limit == INT64_MAX) {
          // Without a limit the pieces go in runs: made first (held here,
          // on the stack the collector scans), then pushed as one run when
          // each push would only keep its element pending, else one by one.
          constexpr uint32_t kRun = 64;
          uintptr_t run[kRun];
          uint32_t held = 0;
          auto flush = [&] {
            // When the run is declined, the held words are pushed singly in the same order, so the
            // array's contents do not depend on which way was taken.
            if (held && !a->pushPendingRun(run, held))
              for (uint32_t i = 0; i < held; ++i) a->push(Script2Value::fromWord(run[i]));
            held = 0;
          };
          auto piece = [&](int64_t from, int64_t to) {
            Script2String* p = to > from ? s->asciiSubstring(rt, uint32_t(from), uint32_t(to - from))
                                         : rt.emptyString();
            run[held++] = Script2Value::fromStringObject(p).word();
            // Emptying the run as soon as it is full keeps the next write inside its 64 slots.
            if (held == kRun) flush();
          };
          for (int64_t j = 0;;) {
            // After a separator at the very end j equals L, so memchr gets a zero size and finds
            // nothing. The last piece is then empty: "a,b," gives "a", "b" and "".
            const void* hit = std::memchr(bytes + j, int(u), size_t(L - j));
            if (!hit) {
              piece(d, L);
              // The last run is usually only partly full, and without this flush its pieces would
              // be lost.
              flush();
              return;
            }
            int64_t next = static_cast<const char*>(hit) - bytes;
            piece(d, next);
            d = j = next + 1;
          }
        }
        for (int64_t j = 0;;) {
          const void* hit = std::memchr(bytes + j, int(u), size_t(L - j));
          if (!hit) {
            pushAscii(d, L);
            return;
          }
          int64_t next = static_cast<const char*>(hit) - bytes;
          if (!pushAscii(d, next)) return;
          d = j = next + 1;
        }
      }
    }
    // Each match appends the piece before it; the rest after the last
    // match (empty when the text ends with the separator) comes last.
    for (int64_t j = 0;;) {
      int64_t next = indexOf(rt, s, separator, j);
      if (next < 0) {
        pushPiece(d, L);
        return;
      }
      if (!pushPiece(d, next)) return;
      d = j = next + n;
    }
  }
  // The old rules find only separators of one unit, so "a--b" split by "--" stays whole. The loop
  // runs to j == L inclusive, because that last step pushes the piece after the final separator.
  for (int64_t j = 0; j <= L;) {
    if (j == L || (n == 1 && regionEquals(rt, s, j, separator))) {
      if (!pushPiece(d, j)) return;
      d = j + 1;
    }
    ++j;
  }
}

// Above version 5 each argument is one UTF-16 unit and a zero ends the text. Up to version 5 each
// argument gives one byte, or two with the high one first, and the bytes are then decoded for that
// version: 0x3042 becomes 0x30, 0x42.
Script2Value fromCharCodes(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  int version = rt.host().governingVersion();
  if (version > 5) {
    std::u16string units;
    for (int i = 0; i < r->argc; ++i) {
      // Only the low 16 bits count: 65601 gives 0x41 and -1 gives 0xFFFF.
      char16_t u = char16_t(uint32_t(script2ToInt32(rt, r->args[i])) & 0xFFFF);
      if (u == 0) break;
      units += u;
    }
    return Script2Value::fromStringObject(
        Script2String::fromUtf16WithLength(rt, units.data(), uint32_t(units.size()), version));
  }
  std::string bytes;
  for (int i = 0; i < r->argc; ++i) {
    uint32_t u = uint32_t(script2ToInt32(rt, r->args[i])) & 0xFFFF;
    if (u >= 256) bytes += char(u >> 8);
    bytes += char(u & 0xFF);
  }
  return Script2Value::fromStringObject(Script2String::fromUtf8(rt, bytes.c_str(), version));
}

// Called as a function it returns the argument's text. Called as a constructor it turns the
// receiver itself into a String object and leaves the result field alone.
void constructString(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  Script2String* t = r->argc > 0 ? toStringObject(rt, r->args[0]) : rt.emptyString();
  if (!r->construct) {
    r->result = Script2Value::fromStringObject(t);
    return;
  }
  Script2Object* o = r->self.object();
  if (!o || o->kind() == kObjectSharedData || o->getTrackingListField()[0]) return;
  // Only a plain object or one that is already a String may take the text; other kinds are left
  // unchanged.
  if (!isPlainObject(o) && o->kind() != kObjectString) return;
  o->setCollectedPeer(t);
  o->setKind(kObjectString);
  // The length is an ordinary stored member, counted in units when the object is constructed, and
  // kept out of enumeration and deletion.
  o->setMember(Script2Value::fromName(rt.nameLength()), Script2Value::fromInt(rt, int32_t(t->length())),
               kAttrDontEnum | kAttrDontDelete);
  notifyObjectChanged(rt, o);
}

}  // namespace

// Arguments are converted before the receiver, and methods 0 and 14 leave before the receiver is
// turned into text. A path that returns early leaves the result as the caller set it, as do
// searches and substring forms called without arguments.
void stringNativeDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  if (r->method > 14) return;
  stringPreconversion(r);
  if (r->method == 0) return constructString(r);
  if (r->method == 14) {
    r->result = fromCharCodes(r);
    return;
  }
  // Method 2 insists on a String object, while method 1 takes whatever toStringObject can convert.
  if (r->method == 2) {
    Script2Object* o = r->self.object();
    if (!o || o->kind() != kObjectString) return;
  }
  Script2String* s = toStringObject(rt, r->self);
  Script2Value holdS = Script2Value::fromStringObject(s);
  int64_t L = s->length();
  switch (r->method) {
    case 1:
    case 2:
      r->result = holdS;
      return;
    case 3:
      r->result = Script2Value::fromStringObject(s->toUpperCase(rt));
      return;
    case 4:
      r->result = Script2Value::fromStringObject(s->toLowerCase(rt));
      return;
    case 5: {
      int64_t p = r->argc > 0 ? script2ToInt32(rt, r->args[0]) : 0;
      r->result = p >= 0 && p < L ? Script2Value::fromStringObject(s->substring(rt, p, p + 1))
                                  : Script2Value::fromStringObject(rt.emptyString());
      return;
    }
    case 6: {
      int64_t p = r->argc > 0 ? script2ToInt32(rt, r->args[0]) : 0;
      // The version matters only for an empty text with a position of 0 or more: NaN above version
      // 5, otherwise 0.
      double code = (L > 0 || p < 0) ? s->charCodeAt(p)
                                     : (rt.host().governingVersion() > 5 ? std::nan("") : 0.0);
      r->result = Script2Value::fromNumber(rt, code);
      return;
    }
    case 7: {
      Script2String* out = s;
      for (int i = 0; i < r->argc; ++i) {
        Script2String* piece = toStringObject(rt, r->args[i]);
        Script2String::append(rt, out, piece);
      }
      r->result = Script2Value::fromStringObject(out);
      return;
    }
    case 8:
    case 9: {
      if (r->argc < 1) return;
      Script2String* t = toStringObject(rt, r->args[0]);
      Script2Value holdT = Script2Value::fromStringObject(t);
      // The backward search starts by default at the last place t fits. This is negative when t is
      // longer than the text, which gives -1.
      int64_t from = r->method == 8 ? 0 : L - t->length();
      if (argumentPresent(r, 1)) from = script2ToInt32(rt, r->args[1]);
      int64_t i = r->method == 8 ? indexOf(rt, s, t, from) : lastIndexOf(rt, s, t, from);
      r->result = Script2Value::fromNumber(rt, double(i));
      return;
    }
    case 10:
    case 11:
    case 13: {
      if (r->argc < 1) return;
      int64_t a = script2ToInt32(rt, r->args[0]);
      int64_t b = argumentPresent(r, 1) ? script2ToInt32(rt, r->args[1]) : L;
      if (r->method == 10) {
        clampSliceRange(&a, &b, L);
      } else if (r->method == 11) {
        clampSubstringRange(&a, &b, L);
      } else {
        // The start is resolved first, since the end is counted from it: (-3, 2) on five units
        // gives start 2 and end 4. The slice clamp then sees a start that is no longer negative
        // and only caps it.
        if (a < 0) a = std::max<int64_t>(a + L, 0);
        b = a + b;  // in 64 bits: start + length must not wrap round
        clampSliceRange(&a, &b, L);
      }
      r->result = sub(rt, s, a, b);
      return;
    }
    case 12:
      return split(r, s);
    default:
      return;
  }
}

}  // namespace tq::script2
