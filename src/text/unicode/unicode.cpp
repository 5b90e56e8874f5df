/*
 * Answers questions about characters by bisecting sorted tables, and keeps the range-table answers
 * for codes below U+3000 in arrays that fill on first use. The range properties go through
 * value(), which falls back on findRangeEntry; mirrors, brackets and case mappings are looked up
 * by exact code with findCode. Composition and case mapping wrap their tables in extra rules, and
 * UTF-16 decoding needs no table. Locale tags are split by parseLocaleTag and matched by
 * findLocaleEntry against a static list, whose entries are handed out as pointers. No setup call
 * is needed, and the lazily filled arrays and mirror bits are the shared state.
 */
#include "text/unicode/unicode.h"

#include <atomic>
#include <cstring>

#include "text/unicode/unicode_tables.h"

namespace tq::text {

namespace ud = unicode_data;

uint32_t findRangeEntry(const uint32_t* entries, int lowWindowEnd, int latinWindowEnd, int count,
                        int32_t code) {
  if (code < 0 || code >= 0x110000 || count <= 0) return 0;
  int lo, hi;
  if (code < 128) {
    lo = 0;
    hi = lowWindowEnd;
  } else if (code < 256) {
    // The window starts one entry early because the range that holds code 128 may begin below it.
    // With ranges starting at 0, 100 and 200 and lowWindowEnd 2, code 150 has to be able to land
    // on index 1.
    lo = lowWindowEnd - 1;
    hi = latinWindowEnd;
  } else {
    lo = latinWindowEnd - 1;
    hi = count;
  }
  // Empty windows give lo = -1 above; the two clamps keep the probes inside the table.
  if (lo < 0) lo = 0;
  if (hi > count) hi = count;
  // Find the last entry whose first code point is <= code.
  while (hi - lo > 1) {
    int mid = (lo + hi) / 2;
    if (static_cast<int32_t>(entries[mid] & 0x1FFFFF) <= code) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  uint32_t e = entries[lo];
  // The loop doesn't compare the entry at the initial lo, so a code lying before it is caught
  // here.
  if (static_cast<int32_t>(e & 0x1FFFFF) > code) return 0;
  if (lo + 1 >= count) return 0;  // the closing 0x110000 entry
  return e;
}

// The entries must ascend by their masked value, compared as signed numbers. The key is matched
// unshifted, so it has to sit in the same bits as the mask. With mask 0xFFFF, key 5 finds 0x20005
// and the whole entry comes back, upper bits included. notFound is returned as given, so pick a
// value that no entry can equal.
uint32_t findMaskedEntry(const uint32_t* entries, int count, uint32_t mask, int32_t key,
                         uint32_t notFound) {
  int lo = 0, hi = count;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    int32_t v = static_cast<int32_t>(entries[mid] & mask);
    if (v == key) return entries[mid];
    if (v < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return notFound;
}

namespace {

// The shift drops the 21 code point bits and leaves the 11-bit value. A failed search gives 0 as
// well, so callers can't tell a code without a range from a range whose value is 0.
inline uint32_t searchedValue(const ud::RangeTable& t, int32_t code) {
  return findRangeEntry(t.entries, t.lowWindowEnd, t.latinWindowEnd, t.count, code) >> 21;
}

// Text analysis asks several properties of every character, and most text
// lies below U+3000 (the alphabetic scripts, the Indic and South-East Asian
// ones, punctuation): there the answer comes from a table per property,
// filled a page of 256 code points at a time on the page's first use, from
// the same search, so the answers cannot differ. A line of Latin text then
// fills a page or two, not the 12288 entries of each property it asks
// (which a launch's first text field paid for). The tables live in static
// storage untouched until first use (24 KB each); above U+3000 the window
// search answers. An entry holds its value plus one (values have 11 bits),
// so the zeroed storage reads as "not yet filled"; threads asking at once
// store the same values, each entry atomically.
constexpr int32_t kDirectEnd = 0x3000;
// kDirectEnd has to stay a multiple of the page size: 0x3000 is 48 whole pages, so filling the
// last one stops at the end of the array.
constexpr int kPageBits = 8;

// The table is a template argument so that each table gets a static array of its own; as a
// run-time parameter, all properties would share one array and mix their values.
template <const ud::RangeTable& kTable>
inline uint32_t value(int32_t code) {
  // The unsigned cast turns a negative code into a huge one, which skips the array and lets the
  // search answer 0.
  if (static_cast<uint32_t>(code) < uint32_t(kDirectEnd)) {
    static constinit std::atomic<uint16_t> direct[kDirectEnd] = {};
    // Relaxed order is enough because an entry stands for itself: a reader sees either 0, and
    // searches, or the finished value. No other data is published through it.
    const uint16_t held = direct[code].load(std::memory_order_relaxed);
    if (held != 0) return uint32_t(held) - 1;
    // Rounds down to the page start: 0x0628 becomes 0x0600, so the loop fills 0x0600 to 0x06FF.
    const int32_t first = code >> kPageBits << kPageBits;
    for (int32_t c = first; c < first + (1 << kPageBits); ++c)
      direct[c].store(uint16_t(searchedValue(kTable, c) + 1), std::memory_order_relaxed);
  }
  // Also reached right after a page was filled; that one call is answered by a further search
  // instead of rereading the array.
  return searchedValue(kTable, code);
}

}  // namespace

int generalCategory(int32_t code) { return static_cast<int>(value<ud::kGeneralCategory>(code)); }
// Categories are numbered group * 8 + member, so 27 is member 3 of group 3. The literal is tied to
// that numbering and must change with it.
bool isNonSpacingMark(int32_t code) { return generalCategory(code) == 27; }
int graphemeClass(int32_t code) { return static_cast<int>(value<ud::kGraphemeClass>(code)); }
int scriptCode(int32_t code) { return static_cast<int>(value<ud::kScript>(code)); }
// Line and word break classes share one table and so one cached array: the low 6 bits hold the
// line class, the bits above them the word class. A value of 133 (2 * 64 + 5) means line class 5
// and word class 2. A line class of 64 or more would spill into the word class.
int lineBreakClass(int32_t code) {
  return static_cast<int>(value<ud::kLineWordBreak>(code) & 0x3F);
}
int wordBreakClass(int32_t code) {
  if (code < 0 || code >= 0x110000) return 0;
  return static_cast<int>(value<ud::kLineWordBreak>(code) >> 6);
}
int bidiClass(int32_t code) { return static_cast<int>(value<ud::kBidiClass>(code)); }
int eastAsianWidth(int32_t code) { return static_cast<int>(value<ud::kEastAsianWidth>(code)); }
int joiningType(int32_t code) { return static_cast<int>(value<ud::kJoiningType>(code)); }
bool isWhiteSpace(int32_t code) { return (value<ud::kFlags>(code) & 1) != 0; }
// Bit 0 of the flags is white space; bits 1 and 2 form one number, the ignorable kind. Compare it
// as a whole: kind 3 contains the bit of kind 1, so a single-bit test would report variation
// selectors here too.
bool isDefaultIgnorable(int32_t code) { return ((value<ud::kFlags>(code) >> 1) & 3) == 1; }
bool isVariationSelector(int32_t code) { return ((value<ud::kFlags>(code) >> 1) & 3) == 3; }
int verticalOrientation(int32_t code) {
  return static_cast<int>(value<ud::kVerticalOrientation>(code));
}

namespace {

// Exact-match bisection for tables whose rows ascend by code. The result points into the table
// itself, or is null when the code has no row. A negative code matches nothing.
template <typename T>
const T* findCode(const T* table, int count, int32_t code) {
  int lo = 0, hi = count;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    int32_t c = static_cast<int32_t>(table[mid].code);
    if (c == code) return &table[mid];
    if (c < code) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

}  // namespace

namespace {

// Which codes below U+3000 have a mirror, filled once from the mirror
// table: right-to-left text asks for every character, and few have one.
struct MirrorBits {
  uint64_t words[kDirectEnd / 64] = {};
  MirrorBits() {
    for (int k = 0; k < ud::kMirrorCount; ++k) {
      uint32_t c = ud::kMirrors[k].code;
      // One bit per code, 64 codes to a word: U+2039 is word 128, bit 57.
      if (c < uint32_t(kDirectEnd)) words[c >> 6] |= uint64_t{1} << (c & 63);
    }
  }
};

}  // namespace

// A clear bit settles the answer without a search; a set bit merely says that a row exists, and
// the bisection then fetches the mirror. Codes outside the bit table, negative ones included, go
// straight to the bisection and come back unchanged if it finds nothing.
int32_t bidiMirror(int32_t code) {
  if (static_cast<uint32_t>(code) < uint32_t(kDirectEnd)) {
    static const MirrorBits bits;  // thread-safe first use
    if (((bits.words[code >> 6] >> (code & 63)) & 1) == 0) return code;
  }
  const ud::MirrorEntry* e = findCode(ud::kMirrors, ud::kMirrorCount, code);
  return e != nullptr ? static_cast<int32_t>(e->mirror) : code;
}

// The id names the pair, not the character: U+2329 and U+3008 share one. Match an opening bracket
// with a closing one by id, not by code.
int bracketId(int32_t code) {
  const ud::BracketEntry* e = findCode(ud::kBrackets, ud::kBracketCount, code);
  return e != nullptr ? static_cast<int>(e->id) : 0;
}

// The whole sequence has to form one composite; nothing is composed partially, so a composable
// pair followed by an unrelated letter gives -1. The table is tried first, then Hangul syllables
// are computed by arithmetic.
int32_t composeSequence(const int32_t* codes, int n) {
  if (codes == nullptr || n < 2) return -1;
  if (n <= 4) {
    bool bmp = true;
    uint16_t key[4] = {0, 0, 0, 0};
    for (int i = 0; i < n; ++i) {
      // Zero is refused because it pads the keys: {0x41, 0} would look like the single code 0x41.
      // Codes above 0xFFFF don't fit a key. Either one skips the table search.
      if (codes[i] <= 0 || codes[i] > 0xFFFF) bmp = false;
      else key[i] = static_cast<uint16_t>(codes[i]);
    }
    if (bmp) {
      int lo = 0, hi = ud::kCompositionCount;
      while (lo < hi) {
        int mid = (lo + hi) / 2;
        const uint16_t* k = ud::kCompositions[mid].codes;
        int cmp = 0;
        // Compares all four units, padding included, from first to last. The table must be sorted
        // in this same order, in which a sequence comes before any longer one that it begins.
        for (int i = 0; i < 4 && cmp == 0; ++i) cmp = (k[i] < key[i]) ? -1 : (k[i] > key[i] ? 1 : 0);
        if (cmp == 0) return ud::kCompositions[mid].composite;
        if (cmp < 0) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
    }
  }
  // Hangul syllables.
  auto isL = [](int32_t c) { return c >= 0x1100 && c <= 0x1112; };
  auto isV = [](int32_t c) { return c >= 0x1161 && c <= 0x1175; };
  auto isT = [](int32_t c) { return c >= 0x11A7 && c <= 0x11C2; };
  // Syllables come in blocks of 28 that share L and V; the first of a block has no trailing
  // consonant and can still take one.
  auto isLV = [](int32_t c) { return c >= 0xAC00 && c <= 0xD7A3 && (c - 0xAC00) % 28 == 0; };
  if (n == 2 && isL(codes[0]) && isV(codes[1])) {
    // L has 19 values, V 21 and T 28, counted like digits. U+1112 U+1175 gives 0xAC00 + (18 * 21 +
    // 20) * 28 = 0xD788, and a T of U+11C2 would add 27 to reach 0xD7A3, the last syllable.
    return 0xAC00 + ((codes[0] - 0x1100) * 21 + (codes[1] - 0x1161)) * 28;
  }
  if (n == 2 && isLV(codes[0]) && isT(codes[1])) return codes[0] + (codes[1] - 0x11A7);
  if (n == 3 && isL(codes[0]) && isV(codes[1]) && isT(codes[2])) {
    return 0xAC00 + ((codes[0] - 0x1100) * 21 + (codes[1] - 0x1161)) * 28 + (codes[2] - 0x11A7);
  }
  return -1;
}

namespace {

// Greek letters whose upper case expands with a capital iota.
bool hasIotaSubscriptExpansion(const ud::SpecialCaseEntry& e) {
  for (int i = 0; i < e.upperLength; ++i) {
    // Both conditions matter: U+1F80 expands to U+1F08 U+0399 and qualifies, while U+1FB6 lies in
    // the range but its expansion has no U+0399.
    if (e.upper[i] == 0x0399 && e.code >= 0x1F80 && e.code <= 0x1FFC) return true;
  }
  return false;
}

int writeOne(int32_t c, int32_t* out) {
  out[0] = c;
  return 1;
}

// Rules run from the most specific to the most general: flag-driven exceptions, special cases that
// may give several characters, the one-to-one table, and last the character itself. The order
// decides the result: U+0130 lower-cases to i plus U+0307 through the special cases, so the Turkic
// rule has to answer first to give a plain i. out needs room for three code points.
int mapCase(int32_t code, uint32_t flags, int32_t* out, bool upper) {
  if (flags & kCaseTurkic) {
    if (upper && code == 'i') return writeOne(0x0130, out);
    if (!upper && code == 'I') return writeOne(0x0131, out);
    if (!upper && code == 0x0130) return writeOne('i', out);
  }
  // Has to precede the special cases, which would answer with two letters S.
  if (upper && code == 0x00DF && (flags & kCaseCapitalSharpS)) return writeOne(0x1E9E, out);
  if (code == 0x0345 && (flags & kCaseKeepIotaSubscript)) return writeOne(code, out);
  const ud::SpecialCaseEntry* s = findCode(ud::kSpecialCases, ud::kSpecialCaseCount, code);
  if (s != nullptr && !(upper && (flags & kCaseKeepIotaSubscript) && hasIotaSubscriptExpansion(*s))) {
    int n = upper ? s->upperLength : s->lowerLength;
    const uint32_t* src = upper ? s->upper : s->lower;
    // A length of 0 means the row has nothing for this direction, so the one-to-one table decides.
    if (n > 0) {
      for (int i = 0; i < n; ++i) out[i] = static_cast<int32_t>(src[i]);
      return n;
    }
  }
  const ud::CaseEntry* e = findCode(ud::kCases, ud::kCaseCount, code);
  // Without a row the character maps to itself, even if its special case was passed over to keep
  // the iota subscript.
  if (e == nullptr) return writeOne(code, out);
  if (upper && (flags & kCaseKeepIotaSubscript) && s != nullptr && hasIotaSubscriptExpansion(*s)) {
    // The single-character form: the title-case letter with prosgegrammeni.
    return writeOne(static_cast<int32_t>(e->title), out);
  }
  return writeOne(static_cast<int32_t>(upper ? e->upper : e->lower), out);
}

}  // namespace

int toUpperCase(int32_t code, uint32_t flags, int32_t* out) { return mapCase(code, flags, out, true); }
int toLowerCase(int32_t code, uint32_t flags, int32_t* out) {
  return mapCase(code, flags, out, false);
}

// Neither -1 nor -2 can be mistaken for a code point. At the end the position stays put, so
// further calls keep answering -1; otherwise it moves by at least one unit, so a decoding loop
// finishes.
int32_t decodeUtf16(const uint16_t* units, int32_t* position, int32_t count) {
  int32_t p = *position;
  if (p >= count) return -1;
  uint32_t u = units[p];
  if (u < 0xD800 || u > 0xDFFF) {
    *position = p + 1;
    return static_cast<int32_t>(u);
  }
  if (u <= 0xDBFF && p + 1 < count && units[p + 1] >= 0xDC00 && units[p + 1] <= 0xDFFF) {
    *position = p + 2;
    // 0xD83D 0xDE00 gives 0x3D << 10 | 0x200 = 0xF600, and adding 0x10000 makes U+1F600.
    return 0x10000 + static_cast<int32_t>(((u & 0x3FF) << 10) | (units[p + 1] & 0x3FFu));
  }
  // A high surrogate that gets here has no low one after it, or it would have paired, so the loop
  // moves on solely after a lone low surrogate. Thus 0xD800 0x0041 gives -2 and then the letter,
  // while 0xDC02 0xDC03 gives a single -2.
  ++p;
  while (p < count && units[p] >= 0xDC00 && units[p] <= 0xDFFF) ++p;
  *position = p;
  return -2;
}

// ---- Locales ----

namespace {

// Packs three letters and a closing space, first letter highest: "AFK" becomes 0x41464B20. The
// array type accepts exactly three letters plus the NUL, which is why the four-letter default tag
// is spelled as a number.
constexpr uint32_t tag(const char (&s)[4]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) | 0x20u;
}

#define TQ_LOCALE(lang, region, flags, t) {lang, region, flags, tag(t)}
// Order matters: the search runs from the end, so an entry with a region must stand after the
// plain entry of its language, and the default must stay at index 0.
const LocaleEntry kLocales[] = {
    {"", "", 0, 0x64666C74u},  // "dflt"
    TQ_LOCALE("af", "", 0, "AFK"), TQ_LOCALE("am", "", 0, "AMH"), TQ_LOCALE("ar", "", 0, "ARA"),
    TQ_LOCALE("arn", "", 0, "MAP"), TQ_LOCALE("as", "", 0, "ASM"),
    TQ_LOCALE("az", "", kLocaleTurkicCasing, "AZE"), TQ_LOCALE("ba", "", 0, "BSH"),
    TQ_LOCALE("be", "", 0, "BEL"), TQ_LOCALE("bg", "", 0, "BGR"), TQ_LOCALE("bin", "", 0, "EDO"),
    TQ_LOCALE("bn", "", 0, "BEN"), TQ_LOCALE("bo", "", 0, "TIB"), TQ_LOCALE("br", "", 0, "BRE"),
    TQ_LOCALE("bs", "", 0, "BOS"), TQ_LOCALE("ca", "", 0, "CAT"), TQ_LOCALE("chr", "", 0, "CHR"),
    TQ_LOCALE("co", "", 0, "COS"), TQ_LOCALE("cs", "", 0, "CSY"), TQ_LOCALE("cy", "", 0, "WEL"),
    TQ_LOCALE("da", "", 0, "DAN"), TQ_LOCALE("de", "", 0, "DEU"), TQ_LOCALE("dsb", "", 0, "SOR"),
    TQ_LOCALE("dv", "", 0, "DHV"), TQ_LOCALE("dz", "", 0, "DZN"), TQ_LOCALE("el", "", 0, "ELL"),
    TQ_LOCALE("en", "", 0, "ENG"), TQ_LOCALE("es", "", 0, "ESP"), TQ_LOCALE("et", "", 0, "ETI"),
    TQ_LOCALE("eu", "", 0, "EUQ"), TQ_LOCALE("fa", "", 0, "FAR"), TQ_LOCALE("fi", "", 0, "FIN"),
    TQ_LOCALE("fil", "", 0, "PIL"), TQ_LOCALE("fo", "", 0, "FOS"), TQ_LOCALE("fr", "", 0, "FRA"),
    TQ_LOCALE("fy", "", 0, "FRI"), TQ_LOCALE("ga", "", 0, "GAE"), TQ_LOCALE("gd", "", 0, "GAE"),
    TQ_LOCALE("gl", "", 0, "GAL"), TQ_LOCALE("gn", "", 0, "GUA"), TQ_LOCALE("gu", "", 0, "GUJ"),
    TQ_LOCALE("ha", "", 0, "HAU"), TQ_LOCALE("haw", "", 0, "HAW"), TQ_LOCALE("he", "", 0, "IWR"),
    TQ_LOCALE("hi", "", 0, "HIN"), TQ_LOCALE("hr", "", 0, "HRV"), TQ_LOCALE("hsb", "", 0, "SOR"),
    TQ_LOCALE("hu", "", 0, "HUN"), TQ_LOCALE("hy", "", 0, "HYE"), TQ_LOCALE("id", "", 0, "IND"),
    TQ_LOCALE("ig", "", 0, "IBO"), TQ_LOCALE("ii", "", 0, "MYI"), TQ_LOCALE("is", "", 0, "ISL"),
    TQ_LOCALE("it", "", 0, "ITA"), TQ_LOCALE("iu", "", 0, "INU"), TQ_LOCALE("iw", "", 0, "IWR"),
    TQ_LOCALE("ja", "", 0, "JAN"), TQ_LOCALE("ji", "", 0, "JII"), TQ_LOCALE("ka", "", 0, "KAT"),
    TQ_LOCALE("kk", "", 0, "KAZ"), TQ_LOCALE("kl", "", 0, "GRN"), TQ_LOCALE("km", "", 0, "KHM"),
    TQ_LOCALE("kn", "", 0, "KAN"), TQ_LOCALE("ko", "", 0, "KOR"), TQ_LOCALE("kok", "", 0, "KOK"),
    TQ_LOCALE("kr", "", 0, "KNR"), TQ_LOCALE("ks", "", 0, "KSH"), TQ_LOCALE("ky", "", 0, "KIR"),
    TQ_LOCALE("la", "", 0, "LAT"), TQ_LOCALE("lb", "", 0, "LTZ"), TQ_LOCALE("lo", "", 0, "LAO"),
    TQ_LOCALE("lt", "", 0, "LTH"), TQ_LOCALE("lv", "", 0, "LVI"), TQ_LOCALE("mg", "", 0, "MLG"),
    TQ_LOCALE("mi", "", 0, "MRI"), TQ_LOCALE("mk", "", 0, "MKD"), TQ_LOCALE("ml", "", 0, "MAL"),
    TQ_LOCALE("mn", "", 0, "MNG"), TQ_LOCALE("mni", "", 0, "MNI"), TQ_LOCALE("mo", "", 0, "MOL"),
    TQ_LOCALE("mr", "", 0, "MAR"), TQ_LOCALE("ms", "", 0, "MLY"), TQ_LOCALE("mt", "", 0, "MTS"),
    TQ_LOCALE("my", "", 0, "BRM"), TQ_LOCALE("ne", "", 0, "NEP"), TQ_LOCALE("nl", "", 0, "NLD"),
    TQ_LOCALE("no", "", 0, "NOR"), TQ_LOCALE("nso", "", 0, "SOT"), TQ_LOCALE("oc", "", 0, "OCI"),
    TQ_LOCALE("om", "", 0, "ORO"), TQ_LOCALE("or", "", 0, "ORI"), TQ_LOCALE("pa", "", 0, "PAN"),
    TQ_LOCALE("pap", "", 0, "PAP"), TQ_LOCALE("pl", "", 0, "PLK"), TQ_LOCALE("ps", "", 0, "PAS"),
    TQ_LOCALE("pt", "", 0, "PTG"), TQ_LOCALE("qu", "", 0, "QUB"), TQ_LOCALE("rm", "", 0, "RMS"),
    TQ_LOCALE("ro", "", 0, "ROM"), TQ_LOCALE("ru", "", 0, "RUS"), TQ_LOCALE("rw", "", 0, "KIN"),
    TQ_LOCALE("sa", "", 0, "SAN"), TQ_LOCALE("sah", "", 0, "YAK"), TQ_LOCALE("sd", "", 0, "SND"),
    TQ_LOCALE("se", "", 0, "NSM"), TQ_LOCALE("si", "", 0, "SNH"), TQ_LOCALE("sk", "", 0, "SKY"),
    TQ_LOCALE("sl", "", 0, "SLV"), TQ_LOCALE("sma", "", 0, "SSM"), TQ_LOCALE("smj", "", 0, "LSM"),
    TQ_LOCALE("smn", "", 0, "ISM"), TQ_LOCALE("sms", "", 0, "SKS"), TQ_LOCALE("so", "", 0, "SML"),
    TQ_LOCALE("sq", "", 0, "SQI"), TQ_LOCALE("sr", "", 0, "SRB"), TQ_LOCALE("st", "", 0, "SXT"),
    TQ_LOCALE("sv", "", 0, "SVE"), TQ_LOCALE("sw", "", 0, "SWK"), TQ_LOCALE("syr", "", 0, "SYR"),
    TQ_LOCALE("ta", "", 0, "TAM"), TQ_LOCALE("te", "", 0, "TEL"), TQ_LOCALE("tg", "", 0, "TAJ"),
    TQ_LOCALE("th", "", 0, "THA"), TQ_LOCALE("ti", "", 0, "TGY"), TQ_LOCALE("tk", "", 0, "TKM"),
    TQ_LOCALE("tn", "", 0, "TNA"), TQ_LOCALE("tr", "", kLocaleTurkicCasing, "TRK"),
    TQ_LOCALE("ts", "", 0, "TSG"), TQ_LOCALE("tt", "", 0, "TAT"), TQ_LOCALE("ug", "", 0, "UYG"),
    TQ_LOCALE("uk", "", 0, "UKR"), TQ_LOCALE("ur", "", 0, "URD"), TQ_LOCALE("uz", "", 0, "UZB"),
    TQ_LOCALE("ve", "", 0, "VEN"), TQ_LOCALE("vi", "", 0, "VIT"), TQ_LOCALE("wo", "", 0, "WLF"),
    TQ_LOCALE("xh", "", 0, "XHS"), TQ_LOCALE("yo", "", 0, "YBA"), TQ_LOCALE("zh", "", 0, "ZHS"),
    TQ_LOCALE("zh", "CN", 0, "ZHS"), TQ_LOCALE("zh", "HK", 0, "ZHS"),
    TQ_LOCALE("zh", "MO", 0, "ZHS"), TQ_LOCALE("zh", "TW", 0, "ZHT"), TQ_LOCALE("zu", "", 0, "ZUL"),
};
#undef TQ_LOCALE
constexpr int kLocaleCount = static_cast<int>(sizeof(kLocales) / sizeof(kLocales[0]));
static_assert(kLocaleCount == 144);
// 4 + 3 + 1 + 4 bytes, without padding.
static_assert(sizeof(LocaleEntry) == 12);

// A field that is completely filled has no NUL, so max is what stops the read.
int fieldLength(const char* s, int max) {
  int n = 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}

}  // namespace

const LocaleEntry* localeEntries() { return kLocales; }
int localeEntryCount() { return kLocaleCount; }

const LocaleEntry* findLocaleEntry(const char* language, int languageLength, const char* region,
                                   int regionLength) {
  // Going backwards meets zh TW, MO, HK and CN before plain zh. An entry without a region accepts
  // whatever region was asked for, so if it came first the regional ones could not be reached.
  // Index 0 is left out of the comparison and serves as the fallback, so the result isn't null.
  for (int i = kLocaleCount - 1; i >= 1; --i) {
    const LocaleEntry& e = kLocales[i];
    int n = fieldLength(e.language, 4);
    // Lengths are compared first, so memcmp stays within the caller's text, which needs no NUL.
    if (n != languageLength || std::memcmp(e.language, language, static_cast<size_t>(n)) != 0) {
      continue;
    }
    int r = fieldLength(e.region, 3);
    if (r == 0) return &e;
    if (region != nullptr && r == regionLength &&
        std::memcmp(e.region, region, static_cast<size_t>(r)) == 0) {
      return &e;
    }
  }
  return &kLocales[0];
}

// Takes the language up to the first '-', '_' or NUL, then an optional script and a region. For
// "zh_Hant_TW" the language is 2 characters long, Hant is skipped and the region starts at index
// 8. Letters are matched as given, without case folding, and a NUL ends the tag even if length
// goes further.
const LocaleEntry* parseLocaleTag(const char* text, int length) {
  auto isSeparator = [](char c) { return c == '-' || c == '_' || c == 0; };
  int p = 0;
  while (p < length && !isSeparator(text[p])) ++p;
  int languageLength = p;
  const char* region = nullptr;
  int regionLength = 0;
  if (p < length && text[p] != 0) {
    int start = p + 1;
    int q = start;
    while (q < length && !isSeparator(text[q])) ++q;
    // A subtag of four characters counts as a script: it is stepped over and plays no part in the
    // match.
    if (q - start == 4) {  // a script subtag
      p = q;
      if (p < length && text[p] != 0) {
        start = p + 1;
        q = start;
        while (q < length && !isSeparator(text[q])) ++q;
      } else {
        // Nothing follows the script, so an empty span is left and the length test below finds no
        // region.
        start = q = p;
      }
    }
    // Subtags of other lengths are ignored, and the tag then matches by language alone.
    if (q - start == 2 || q - start == 3) {
      region = text + start;
      regionLength = q - start;
    }
  }
  return findLocaleEntry(text, languageLength, region, regionLength);
}

// Walks one step up: zh-TW to zh, zh to the default entry, and that to null, so a loop over
// parents ends. The default entry is recognised by its address, so pass pointers from the table,
// not copies.
const LocaleEntry* parentLocaleEntry(const LocaleEntry* entry) {
  if (entry == nullptr || entry == &kLocales[0]) return nullptr;
  if (entry->region[0] != 0) {
    // With a null region the regional entries can't match, which leaves the plain entry of the
    // language.
    return findLocaleEntry(entry->language, fieldLength(entry->language, 4), nullptr, 0);
  }
  return &kLocales[0];
}

uint32_t openTypeLanguageTag(const LocaleEntry* entry) {
  return entry != nullptr ? entry->openTypeTag : 0x64666C74u;
}

// The locale bit is 2, but mapCase tests kCaseTurkic, which is 1. Translate the answer into that
// flag rather than passing entry->flags on, where 2 would mean kCaseCapitalSharpS.
bool usesTurkicCasing(const LocaleEntry* entry) {
  return entry != nullptr && (entry->flags & kLocaleTurkicCasing) != 0;
}

}  // namespace tq::text
