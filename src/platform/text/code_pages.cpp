#include "platform/text/code_pages.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/containers/native_memory.h"
#include "platform/text/string_hash_table.h"
#include "platform/text/utf.h"

namespace tq {

const uint8_t cp1252Utf8Table[32][4] = {
    {3, 0xE2, 0x82, 0xAC}, {2, 0xC2, 0x81, 0},    {3, 0xE2, 0x80, 0x9A}, {2, 0xC6, 0x92, 0},
    {3, 0xE2, 0x80, 0x9E}, {3, 0xE2, 0x80, 0xA6}, {3, 0xE2, 0x80, 0xA0}, {3, 0xE2, 0x80, 0xA1},
    {2, 0xCB, 0x86, 0},    {3, 0xE2, 0x80, 0xB0}, {2, 0xC5, 0xA0, 0},    {3, 0xE2, 0x80, 0xB9},
    {2, 0xC5, 0x92, 0},    {2, 0xC2, 0x8D, 0},    {2, 0xC5, 0xBD, 0},    {2, 0xC2, 0x8F, 0},
    {2, 0xC2, 0x90, 0},    {3, 0xE2, 0x80, 0x98}, {3, 0xE2, 0x80, 0x99}, {3, 0xE2, 0x80, 0x9C},
    {3, 0xE2, 0x80, 0x9D}, {3, 0xE2, 0x80, 0xA2}, {3, 0xE2, 0x80, 0x93}, {3, 0xE2, 0x80, 0x94},
    {2, 0xCB, 0x9C, 0},    {3, 0xE2, 0x84, 0xA2}, {2, 0xC5, 0xA1, 0},    {3, 0xE2, 0x80, 0xBA},
    {2, 0xC5, 0x93, 0},    {2, 0xC2, 0x9D, 0},    {2, 0xC5, 0xBE, 0},    {2, 0xC5, 0xB8, 0},
};

const uint8_t cp1252ToMacRomanTable[128] = {
    0xDE, 0xDF, 0xE2, 0xC4, 0xE3, 0xC9, 0xA0, 0xE0, 0xF6, 0xE4, 0xBA, 0xDC, 0xCE, 0xAD, 0xB3, 0xB2,
    0xB0, 0xD4, 0xD5, 0xD2, 0xD3, 0xA5, 0xF8, 0xD1, 0xF7, 0xAA, 0xF9, 0xDD, 0xCF, 0xF0, 0xDA, 0xD9,
    0xCA, 0xC1, 0xA2, 0xA3, 0xDB, 0xB4, 0xF5, 0xA4, 0xAC, 0xA9, 0xBB, 0xC7, 0xC2, 0xD0, 0xA8, 0xC3,
    0xA1, 0xB1, 0xFA, 0xFE, 0xAB, 0xB5, 0xA6, 0xE1, 0xFC, 0xFF, 0xBC, 0xC8, 0xC5, 0xFD, 0xFB, 0xC0,
    0xCB, 0xE7, 0xE5, 0xCC, 0x80, 0x81, 0xAE, 0x82, 0xE9, 0x83, 0xE6, 0xE8, 0xED, 0xEA, 0xEB, 0xEC,
    0xC6, 0x84, 0xF1, 0xEE, 0xEF, 0xCD, 0x85, 0xD7, 0xAF, 0xF4, 0xF2, 0xF3, 0x86, 0xB7, 0xB8, 0xA7,
    0x88, 0x87, 0x89, 0x8B, 0x8A, 0x8C, 0xBE, 0x8D, 0x8F, 0x8E, 0x90, 0x91, 0x93, 0x92, 0x94, 0x95,
    0xB6, 0x96, 0x98, 0x97, 0x99, 0x9B, 0x9A, 0xD6, 0xBF, 0x9D, 0x9C, 0x9E, 0x9F, 0xBD, 0xB9, 0xD8,
};

namespace {

char* copyText(const char* text, size_t n) {
  if (n >= size_t(INT32_MAX)) nativeAbortTooLarge();
  char* out = static_cast<char*>(nativeAlloc(n + 1));
  if (n) std::memcpy(out, text, n);
  out[n] = 0;
  return out;
}

char* emptyText() {
  return copyText("", 0);
}

char16_t* emptyUtf16() {
  auto* out = static_cast<char16_t*>(nativeAlloc(sizeof(char16_t)));
  out[0] = 0;
  return out;
}

// The single-byte encoding the system converter uses for encoding numbers 4
// to 6: Mac Roman, unless the table flag or encoding 5 asks for Windows-1252.
const char* singleByteConverter(int encoding, bool tableFlag) {
  if (encoding == kEncodingWindows1252 || tableFlag) return "CP1252";
  return "MACINTOSH";
}

// Runs the system converter over the whole input. With a replacement, an
// input character the target lacks is skipped and the replacement (already
// in the target encoding) written instead; without one the conversion fails.
// Returns false when the converter cannot be opened or the input is invalid.
bool runConverter(const char* to, const char* from, const char* in, size_t inBytes, size_t inUnit,
                  const std::string* replacement, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return false;
  char buffer[4096];
  auto* src = const_cast<char*>(in);
  size_t left = inBytes;
  bool ok = true;
  while (left > 0) {
    char* dst = buffer;
    size_t room = sizeof buffer;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out->append(buffer, size_t(dst - buffer));
    if (r != size_t(-1)) continue;
    if (errno == E2BIG) continue;
    if (errno == EILSEQ && replacement && left >= inUnit) {
      // Skip one input character (a surrogate pair counts as one).
      size_t skip = inUnit;
      if (inUnit == 2 && left >= 4) {
        uint16_t u;
        std::memcpy(&u, src, 2);
        if (u >= 0xD800 && u <= 0xDBFF) skip = 4;
      }
      src += skip;
      left -= skip;
      out->append(*replacement);
      continue;
    }
    ok = false;  // invalid or incomplete input
    break;
  }
  if (ok) {
    // Return a stateful encoding to its initial shift state.
    char* dst = buffer;
    size_t room = sizeof buffer;
    iconv(cd, nullptr, nullptr, &dst, &room);
    out->append(buffer, size_t(dst - buffer));
  }
  iconv_close(cd);
  return ok;
}

}  // namespace

char* utf8ToNativeChars(const char* text, bool tableFlag) {
  if (!text || !*text) return emptyText();
  if (isAsciiText(text)) return copyText(text, std::strlen(text));
  return utf8ToCodePageBytes(text, kEncodingNative, tableFlag);
}

char* utf8ToCodePageBytes(const char* text, int encoding, bool tableFlag) {
  if (!text || !*text) return emptyText();
  size_t length = std::strlen(text);
  if ((encoding == kEncodingMacRoman || encoding == kEncodingNative) && !tableFlag) {
    // Decode with the converters' own rules for bad UTF-8 first, so every
    // path agrees on what the text says.
    auto* units = static_cast<char16_t*>(nativeAlloc((length + 1) * sizeof(char16_t)));
    size_t n =
        convertUtf8ToUtf16(reinterpret_cast<const uint8_t*>(text), length, units, length + 1);
    while (n && units[n - 1] == 0) --n;  // a cut-off sequence ends in a 0 unit
    std::string out;
    bool ok = runConverter("MACINTOSH", "UTF-16LE", reinterpret_cast<const char*>(units), n * 2, 2,
                           nullptr, &out);
    nativeFree(units);
    if (!ok || out.size() > length) return emptyText();
    return copyText(out.data(), out.size());
  }
  // Windows-1252 by table, byte by byte.
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  char* out = static_cast<char*>(nativeAlloc(length + 1));
  size_t o = 0;
  while (*p) {
    uint8_t lead = *p;
    if (lead <= 0xC0) {
      out[o++] = char(lead);
      ++p;
    } else if (lead <= 0xC3) {
      // A lead byte cut off by the end of the text ends it; the NUL is never
      // stepped over.
      if (!p[1]) {
        out[o++] = '?';
        break;
      }
      out[o++] = char(uint8_t((lead << 6) | (p[1] & 0x3F)));
      p += 2;
    } else {
      int match = -1;
      for (int i = 0; i < 32 && match < 0; ++i) {
        const uint8_t* e = cp1252Utf8Table[i];
        if (e[1] != lead) continue;
        int k = 1;
        while (k < e[0] && p[k] == e[1 + k]) ++k;
        if (k == e[0]) match = i;
      }
      out[o++] = match >= 0 ? char(0x80 + match) : '?';
      int n = match >= 0 ? cp1252Utf8Table[match][0] : utf8SequenceLength(lead);
      for (int k = 0; k < n && *p; ++k) ++p;
    }
  }
  out[o] = 0;
  return out;
}

char16_t* codePageBytesToUtf16(const char* text, size_t* outLength, int encoding, bool tableFlag) {
  if (outLength) *outLength = 0;
  if (!text || !*text) return emptyUtf16();
  std::string out;
  if (!runConverter("UTF-16LE", singleByteConverter(encoding, tableFlag), text, std::strlen(text),
                    1, nullptr, &out))
    return emptyUtf16();
  size_t n = out.size() / 2;
  auto* units = static_cast<char16_t*>(nativeAlloc((n + 1) * sizeof(char16_t)));
  std::memcpy(units, out.data(), n * 2);
  units[n] = 0;
  if (outLength) *outLength = n;
  return units;
}

char* codePageBytesToUtf8(const char* text, int encoding, bool tableFlag) {
  if (!text || !*text) return emptyText();
  if (isAsciiText(text)) return copyText(text, std::strlen(text));
  size_t n = 0;
  char16_t* units = codePageBytesToUtf16(text, &n, encoding, tableFlag);
  size_t room = n * 3 + 2;
  auto* out = static_cast<uint8_t*>(nativeAlloc(room));
  size_t written = n ? convertUtf16ToUtf8(units, n, out, room) : 0;
  nativeFree(units);
  out[written] = 0;
  return reinterpret_cast<char*>(out);
}

char* codePageTextToUtf8(const char* text, int encoding, bool tableFlag) {
  if (!text || !*text) return emptyText();
  switch (encoding) {
    case kEncodingWindows1252Table: {
      size_t length = std::strlen(text);
      char* out = static_cast<char*>(nativeAlloc(length * 3 + 1));
      size_t o = 0;
      for (const auto* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) {
        uint8_t c = *p;
        if (c < 0x80) {
          out[o++] = char(c);
        } else if (c >= 0xA0) {
          out[o++] = char(0xC0 | (c >> 6));
          out[o++] = char(0x80 | (c & 0x3F));
        } else {
          const uint8_t* e = cp1252Utf8Table[c - 0x80];
          for (int k = 0; k < e[0]; ++k) out[o++] = char(e[1 + k]);
        }
      }
      out[o] = 0;
      return out;
    }
    case kEncodingMacRoman:
    case kEncodingWindows1252:
      return codePageBytesToUtf8(text, encoding, false);
    case kEncodingNative:
      return codePageBytesToUtf8(text, encoding, tableFlag);
    default:
      return emptyText();
  }
}

char* codePageTextToUtf8ForMovie(const char* text, int version, bool codePageFlag) {
  if (!text) return emptyText();
  if (isAsciiText(text) || version < 6 || !codePageFlag) return copyText(text, std::strlen(text));
  return convertTextToUtf8(text, kEncodingNative, true);
}

void cp1252ToMacRomanInPlace(char* text) {
  for (; text && *text; ++text) {
    auto c = uint8_t(*text);
    if (c >= 0x80) *text = char(cp1252ToMacRomanTable[c - 0x80]);
  }
}

namespace {
struct ConverterName {
  int codePage;
  const char* name;
};
// Windows code pages the system converter knows, by its names (the national
// 7-bit variants and mixed EBCDIC pages too). The charset table's other code
// pages have no converter on this system under any name (HZ, ISCII, the Mac
// script pages other than Roman, Central European, Cyrillic and Icelandic,
// DOS Arabic, Europa, IA5 IRV of 1983, the CNS and ETEN Chinese pages and the
// EBCDIC pages 833, 838, 924 and 931): they convert as Mac Roman, the
// fallback for every unknown number.
constexpr ConverterName kConverterNames[] = {
    {37, "IBM037"},          {437, "IBM437"},
    {500, "IBM500"},         {708, "ASMO-708"},
    {737, "CP737"},          {775, "CP775"},
    {850, "IBM850"},         {852, "IBM852"},
    {855, "IBM855"},         {857, "IBM857"},
    {858, "IBM858"},         {860, "IBM860"},
    {861, "IBM861"},         {862, "IBM862"},
    {863, "IBM863"},         {864, "IBM864"},
    {865, "IBM865"},         {866, "IBM866"},
    {869, "IBM869"},         {870, "IBM870"},
    {874, "CP874"},          {875, "IBM875"},
    {932, "CP932"},          {936, "CP936"},
    {949, "CP949"},          {950, "CP950"},
    {1026, "IBM1026"},       {1140, "IBM1140"},
    {1141, "IBM1141"},       {1142, "IBM1142"},
    {1143, "IBM1143"},       {1144, "IBM1144"},
    {1145, "IBM1145"},       {1146, "IBM1146"},
    {1147, "IBM1147"},       {1148, "IBM1148"},
    {1149, "IBM1149"},       {1250, "CP1250"},
    {1251, "CP1251"},        {1252, "CP1252"},
    {1253, "CP1253"},        {1254, "CP1254"},
    {1255, "CP1255"},        {1256, "CP1256"},
    {1257, "CP1257"},        {1258, "CP1258"},
    {1361, "JOHAB"},         {10000, "MACINTOSH"},
    {10007, "MAC-CYRILLIC"}, {10029, "MAC-CENTRALEUROPE"},
    {10079, "MAC-IS"},       {20127, "ASCII"},
    {20273, "IBM273"},       {20277, "IBM277"},
    {20278, "IBM278"},       {20280, "IBM280"},
    {20284, "IBM284"},       {20285, "IBM285"},
    {20290, "IBM290"},       {20297, "IBM297"},
    {20420, "IBM420"},       {20423, "IBM423"},
    {20424, "IBM424"},       {20866, "KOI8-R"},
    {20871, "IBM871"},       {20880, "IBM880"},
    {20905, "IBM905"},       {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},   {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},   {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},   {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},   {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},   {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"},  {38598, "ISO-8859-8"},
    {50220, "ISO-2022-JP"},  {50225, "ISO-2022-KR"},
    {51932, "EUC-JP"},       {51936, "EUC-CN"},
    {51949, "EUC-KR"},       {54936, "GB18030"},
    {65000, "UTF-7"},        {65001, "UTF-8"},
    {20106, "DIN_66003"},    {20107, "SEN_850200_B"},
    {20108, "NS_4551-1"},    {21025, "IBM1025"},
    {50930, "IBM930"},       {50933, "IBM933"},
    {50935, "IBM935"},       {50937, "IBM937"},
    {50939, "IBM939"},
};
}  // namespace

const char* codePageConverterName(int codePage) {
  for (const ConverterName& c : kConverterNames)
    if (c.codePage == codePage) return c.name;
  return nullptr;
}

namespace {
// The converter for a code page; an unknown number means Mac Roman.
const char* converterOrMacRoman(int codePage) {
  const char* name = codePageConverterName(codePage);
  if (name) {
    iconv_t cd = iconv_open("UTF-16LE", name);
    if (cd != iconv_t(-1)) {
      iconv_close(cd);
      return name;
    }
  }
  return "MACINTOSH";
}
}  // namespace

char* utf16ToCodePage(const char16_t* text, int codePage) {
  if (isUtf16CodePage(codePage))
    return reinterpret_cast<char*>(copyUtf16WithByteOrder(text, codePage));
  size_t n = text ? utf16Length(text) : 0;
  const char* name = converterOrMacRoman(codePage);
  std::string question;
  std::string out;
  static const char16_t kQuestion[] = u"?";
  bool ok = runConverter(name, "UTF-16LE", reinterpret_cast<const char*>(kQuestion), 2, 2, nullptr,
                         &question) &&
            runConverter(name, "UTF-16LE", reinterpret_cast<const char*>(text), n * 2, 2, &question,
                         &out);
  if (!ok || (n > 0 && out.empty())) return newUtf8FromUtf16(text, false);
  return copyText(out.data(), out.size());
}

namespace {

void appendUnit(std::u16string* out, uint32_t c) {
  if (c >= 0x10000) {
    out->push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
    out->push_back(char16_t(0xDC00 + (c & 0x3FF)));
  } else {
    out->push_back(char16_t(c));
  }
}

// Strict UTF-8: an overlong form, a surrogate, a value past U+10FFFF or a
// cut-off sequence is U+FFFD for each maximal ill-formed part, so no ASCII
// character ever comes from bytes that are not ASCII.
void decodeStrictUtf8(const uint8_t* p, size_t n, std::u16string* out) {
  size_t i = 0;
  while (i < n) {
    uint8_t lead = p[i];
    if (lead < 0x80) {
      out->push_back(lead);
      ++i;
      continue;
    }
    int need;
    uint32_t c;
    uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      c = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      c = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out->push_back(0xFFFD);
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k <= size_t(need) && i + k < n; ++k) {
      uint8_t b = p[i + k];
      bool ok = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
      c = (c << 6) | (b & 0x3F);
    }
    if (k == size_t(need) + 1) {
      appendUnit(out, c);
    } else {
      out->push_back(0xFFFD);
    }
    i += k;
  }
}

// The system converter over the bytes, one bad byte at a time: a byte the
// code page leaves unassigned (or a broken multi-byte sequence) becomes
// U+FFFD, except the five holes of Windows-1252, which the built-in table
// maps to the C1 controls; a sequence cut off by the end is one U+FFFD.
// False only when the converter cannot be opened.
bool decodeByteByByte(const char* name, int codePage, const char* in, size_t length,
                      std::u16string* out) {
  iconv_t cd = iconv_open("UTF-16LE", name);
  if (cd == iconv_t(-1)) return false;
  char buffer[4096];
  auto* src = const_cast<char*>(in);
  size_t left = length;
  auto flush = [&](char* end) {
    for (char* q = buffer; q + 1 < end; q += 2)
      out->push_back(char16_t(uint8_t(q[0]) | (uint8_t(q[1]) << 8)));
  };
  while (left > 0) {
    char* dst = buffer;
    size_t room = sizeof buffer;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    flush(dst);
    if (r != size_t(-1) || errno == E2BIG) continue;
    if (errno == EILSEQ) {
      auto bad = uint8_t(*src);
      if (codePage == 1252 && bad >= 0x80 && bad <= 0x9F) {
        out->push_back(bad);  // the table's C1 control
      } else {
        out->push_back(0xFFFD);
      }
      ++src;
      --left;
      continue;
    }
    out->push_back(0xFFFD);  // cut off by the end
    break;
  }
  iconv_close(cd);
  return true;
}

char16_t* unitsCopy(const std::u16string& units) {
  auto* out = static_cast<char16_t*>(nativeAlloc((units.size() + 1) * sizeof(char16_t)));
  if (!units.empty()) std::memcpy(out, units.data(), units.size() * sizeof(char16_t));
  out[units.size()] = 0;
  return out;
}

}  // namespace

char16_t* codePageToUtf16(const void* bytes, int codePage) {
  if (isUtf16CodePage(codePage))
    return copyUtf16WithByteOrder(static_cast<const char16_t*>(bytes), codePage);
  const char* text = static_cast<const char*>(bytes);
  size_t length = text ? std::strlen(text) : 0;
  std::u16string units;
  if (codePage == 65001) {
    decodeStrictUtf8(reinterpret_cast<const uint8_t*>(text), length, &units);
    return unitsCopy(units);
  }
  if (!decodeByteByByte(converterOrMacRoman(codePage), codePage, text, length, &units)) {
    // No converter at all, not even Mac Roman's: the bytes read as strict
    // UTF-8 rather than as nothing.
    units.clear();
    decodeStrictUtf8(reinterpret_cast<const uint8_t*>(text), length, &units);
  }
  return unitsCopy(units);
}

namespace {
const char kCharsetList[] =
#include "platform/text/charset_list.inc"
    ;

// The list unpacked once into NUL-terminated names that live for the whole
// process, so tables need not own their keys.
const std::string& charsetNames(size_t* count) {
  static std::string storage;
  static size_t names = 0;
  static std::once_flag once;
  std::call_once(once, [] {
    std::string s;
    for (const char* p = kCharsetList; *p;) {
      int cp = 0;
      while (*p >= '0' && *p <= '9') cp = cp * 10 + (*p++ - '0');
      ++p;  // ':'
      while (*p && *p != ';') {
        const char* end = p;
        while (*end && *end != ',' && *end != ';') ++end;
        s.push_back(char(cp >> 8));
        s.push_back(char(cp & 0xFF));
        s.append(p, size_t(end - p));
        s.push_back(0);
        ++names;
        p = *end == ',' ? end + 1 : end;
      }
      if (*p == ';') ++p;
    }
    storage = std::move(s);
  });
  *count = names;
  return storage;
}
}  // namespace

namespace {
std::atomic<int64_t> gCharsetTablesBuilt{0};
}  // namespace

int64_t charsetTablesBuilt() { return gCharsetTablesBuilt.load(std::memory_order_relaxed); }

void buildCharsetTable(StringHashTable** slot) {
  gCharsetTablesBuilt.fetch_add(1, std::memory_order_relaxed);
  size_t count;
  const std::string& packed = charsetNames(&count);
  auto* table = new StringHashTable(15, 0);
  for (size_t at = 0; at < packed.size();) {
    int cp = (uint8_t(packed[at]) << 8) | uint8_t(packed[at + 1]);
    const char* name = packed.data() + at + 2;
    table->insertText(name, ChainedHashTable::Word(cp));
    at += 2 + std::strlen(name) + 1;
  }
  *slot = table;
}

void deleteCharsetTable(StringHashTable** slot) {
  delete *slot;
  *slot = nullptr;
}

int charsetToCodePage(StringHashTable* const* slot, const char* name) {
  if (!slot || !*slot || !name) return -1;
  ChainedHashTable::Word v;
  return (*slot)->lookupText(name, &v) ? int(v) : -1;
}

const char* codePageToCharset(StringHashTable* const* slot, int codePage) {
  if (!slot || !*slot) return nullptr;
  struct Search {
    int codePage;
    const char* found;
  } search{codePage, nullptr};
  (*slot)->forEachWhile(
      [](ChainedHashTable::Word key, ChainedHashTable::Word value, void* user) {
        auto* s = static_cast<Search*>(user);
        if (int(value) != s->codePage) return true;
        s->found = reinterpret_cast<const char*>(key);
        return false;
      },
      &search);
  return search.found;
}

int systemCodePage(StringHashTable* const* slot) {
  // The character encoding of the user's locale settings.
  locale_t loc = newlocale(LC_CTYPE_MASK, "", locale_t(0));
  int cp = -1;
  if (loc) {
    cp = charsetToCodePage(slot, nl_langinfo_l(CODESET, loc));
    freelocale(loc);
  }
  return cp > 0 ? cp : 10000;
}

LegacyScriptEncoding legacyEncodingForCodeset(const char* codeset) {
  if (!codeset) return kLegacyEncodingRoman;
  struct CodesetScript {
    const char* name;
    LegacyScriptEncoding encoding;
  };
  static constexpr CodesetScript kCodesetScripts[] = {
      {"SHIFT_JIS", kLegacyEncodingJapanese},
      {"SJIS", kLegacyEncodingJapanese},
      {"EUC-JP", kLegacyEncodingJapanese},
      {"BIG5", kLegacyEncodingTraditionalChinese},
      {"BIG5-HKSCS", kLegacyEncodingTraditionalChinese},
      {"EUC-KR", kLegacyEncodingKorean},
      {"GB2312", kLegacyEncodingSimplifiedChinese},
      {"GBK", kLegacyEncodingSimplifiedChinese},
      {"GB18030", kLegacyEncodingSimplifiedChinese},
  };
  for (const CodesetScript& e : kCodesetScripts)
    if (strcasecmp(codeset, e.name) == 0) return e.encoding;
  return kLegacyEncodingRoman;
}

LegacyScriptEncoding systemLegacyEncoding() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "", locale_t(0));
  if (!loc) return kLegacyEncodingRoman;
  LegacyScriptEncoding e = legacyEncodingForCodeset(nl_langinfo_l(CODESET, loc));
  freelocale(loc);
  return e;
}

}  // namespace tq
