#include "player/script2/url_encoded_variables.h"

#include <cstring>

#include "platform/containers/native_memory.h"
#include "platform/text/code_pages.h"
#include "platform/text/utf.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/value.h"

namespace tq {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool inRange(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// The well-formed UTF-8 sequence at p[0..n): its length, or 0 when it is
// ill-formed, with `*consumed` the bytes its one U+FFFD stands for (the
// lead byte and the continuation bytes that were still possible). The
// second byte's range depends on the lead (no overlong form, nothing above
// U+10FFFF); a NUL or the end cuts the sequence. The rules are the text
// fields' lenient decoder's (text/fields/c_text.h), so a variable and a
// field read the same bytes alike.
size_t wellFormedLength(const unsigned char* p, size_t n, size_t* consumed) {
  const unsigned char c = p[0];
  size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (inRange(c, 0xC2, 0xDF)) {
    length = 2;
  } else if (inRange(c, 0xE0, 0xEF)) {
    length = 3;
    if (c == 0xE0) lo = 0xA0;  // ED A0..BF (surrogates) pass, as the text fields' decoder lets them
  } else if (inRange(c, 0xF0, 0xF4)) {
    length = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *consumed = 1;  // C0, C1, F5-FF or a stray continuation byte
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    const unsigned char b = i < n ? p[i] : 0;
    const bool ok = i == 1 ? inRange(b, lo, hi) : inRange(b, 0x80, 0xBF);
    if (!ok) {
      *consumed = i;
      return 0;
    }
  }
  *consumed = length;
  return length;
}

// Appends bytes[0..n) as well-formed UTF-8: ASCII and well-formed
// sequences as they are, one U+FFFD for each ill-formed part.
void appendLenientUtf8(const unsigned char* bytes, size_t n, std::string& out) {
  size_t i = 0;
  while (i < n) {
    if (bytes[i] < 0x80) {
      out += char(bytes[i++]);
      continue;
    }
    size_t consumed = 1;
    const size_t length = wellFormedLength(bytes + i, n - i, &consumed);
    if (length)
      out.append(reinterpret_cast<const char*>(bytes + i), length);
    else
      out += kReplacement;
    i += consumed;
  }
}

// A '%' without two hexadecimal digits: the '%', the digit read (if any)
// and, when two characters followed the '%', one more go; nothing is
// appended.
const char* skipInvalidEscape(const char* p) {
  if (!p[1]) return p + 1;
  size_t skip = 1;
  if (hexValue(static_cast<unsigned char>(p[1])) >= 0) ++skip;
  if (p[2]) ++skip;
  return p + skip;
}

bool validEscape(const char* p) {
  return p[0] == '%' && hexValue(static_cast<unsigned char>(p[1])) >= 0 &&
         hexValue(static_cast<unsigned char>(p[2])) >= 0;
}

int escapeValue(const char* p) {
  return hexValue(static_cast<unsigned char>(p[1])) * 16 + hexValue(static_cast<unsigned char>(p[2]));
}

bool reserved(int v) { return v == '%' || v == '&' || v == '+' || v == '='; }

// The single-escape rule: this escape stays as its three characters.
bool keptEncoded(int v, const UrlDecodeOptions& o) {
  return (v == 0 && (o.version > 8 || o.keepNul)) || (o.keepReserved && reserved(v));
}

bool utf8Mode(const UrlDecodeOptions& o) { return o.version >= 6 && !o.codePage; }

bool isAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// A pair's text as the player keeps it: converted from Windows-1252 once
// when the code page is in force from version 6 (pure ASCII needs none).
std::string playerText(const std::string& s, const UrlVariablesOptions& o) {
  if (o.version < 6 || !o.codePage || isAscii(s)) return s;
  // A NUL a run decoded ends the text, as it does for every player string.
  char* converted = codePageTextToUtf8(s.c_str(), kEncodingWindows1252Table, false);
  std::string out = converted ? converted : "";
  nativeFree(converted);
  return out;
}

// Whether "useCodepage" (any case) is followed, after an optional '=', by
// "true" (any case) somewhere in the text.
bool asksForCodePage(const char* text) {
  static constexpr char kName[] = "usecodepage";
  static constexpr char kTrue[] = "true";
  auto matchesAt = [](const char* p, const char* lower, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      char c = p[i];
      if (!c) return false;
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      if (c != lower[i]) return false;
    }
    return true;
  };
  for (const char* p = text; *p; ++p) {
    if (!matchesAt(p, kName, sizeof kName - 1)) continue;
    const char* after = p + sizeof kName - 1;
    if (*after == '=') ++after;
    if (matchesAt(after, kTrue, sizeof kTrue - 1)) return true;
  }
  return false;
}

}  // namespace

const char* appendUrlDecodedChar(const char* p, std::string& out, const UrlDecodeOptions& o) {
  const auto c = static_cast<unsigned char>(*p);
  if (c >= 0x80 && utf8Mode(o)) {
    // A literal sequence: copied when well-formed (it may hold no '+' or
    // '%' to decode), else one U+FFFD.
    size_t available = 0;
    while (available < 4 && p[available]) ++available;
    size_t consumed = 1;
    const size_t length = wellFormedLength(reinterpret_cast<const unsigned char*>(p), available, &consumed);
    if (length)
      out.append(p, length);
    else
      out += kReplacement;
    return p + consumed;
  }
  if (c == '+') {
    out += o.keepReserved ? '+' : ' ';
    return p + 1;
  }
  if (c != '%') {
    out += char(c);
    return p + 1;
  }
  if (!validEscape(p)) return skipInvalidEscape(p);
  const int v = escapeValue(p);
  if (keptEncoded(v, o)) {
    out.append(p, 3);
    return p + 3;
  }
  // The run of escapes from here, up to one that is kept encoded or is not
  // an escape; an invalid escape right after it is dropped with it.
  std::string run;
  while (validEscape(p) && !keptEncoded(escapeValue(p), o)) {
    run += char(escapeValue(p));
    p += 3;
  }
  if (*p == '%' && !validEscape(p)) p = skipInvalidEscape(p);
  if (utf8Mode(o))
    appendLenientUtf8(reinterpret_cast<const unsigned char*>(run.data()), run.size(), out);
  else
    out += run;  // code page bytes, converted (once) with the pair
  return p;
}

void forEachUrlVariable(const char* text, const UrlVariablesOptions& options,
                        void (*pair)(void* context, const std::string& name, const std::string& value),
                        void* context) {
  if (!text) return;
  UrlVariablesOptions o = options;
  if ((!o.lenient || std::strchr(text, '%')) && asksForCodePage(text)) o.codePage = true;
  UrlDecodeOptions unit;
  unit.version = o.version;
  unit.codePage = o.codePage;
  unit.keepNul = o.keepNul;
  auto ends = [&](const char* p) { return !*p || (o.stopAtFragment && *p == '#'); };
  const char* p = text;
  std::string name, value;
  while (!ends(p)) {
    name.clear();
    value.clear();
    while (!ends(p) && *p != '=' && *p != '&') p = appendUrlDecodedChar(p, name, unit);
    if (*p == '=') {
      ++p;
      while (!ends(p) && *p != '&') p = appendUrlDecodedChar(p, value, unit);
    }
    if (*p == '&') ++p;
    // A NUL an escape gave ends the text, as it would in any player string.
    name.resize(std::strlen(name.c_str()));
    value.resize(std::strlen(value.c_str()));
    if (!name.empty()) pair(context, playerText(name, o), playerText(value, o));
  }
}

bool hasClicktagPair(const char* text) {
  if (!text) return false;
  static const char kWord[] = "clicktag";
  for (const char* p = text; *p; ++p) {
    if (p != text && p[-1] != '&' && p[-1] != ';') continue;
    size_t i = 0;
    while (kWord[i] && p[i] && (p[i] | 0x20) == kWord[i]) ++i;
    if (!kWord[i]) return true;
  }
  return false;
}

void parseUrlVariables(script2::Script2Runtime& rt, script2::Script2Object* target, const char* text,
                       const UrlVariablesOptions& options) {
  if (!target || !text) return;
  if (hasClicktagPair(text)) rt.host().clicktagVariables(text);
  struct Sink {
    script2::Script2Runtime& rt;
    script2::Script2Object* target;
    int version;
  } sink{rt, target, options.version};
  forEachUrlVariable(
      text, options,
      [](void* context, const std::string& name, const std::string& value) {
        auto* s = static_cast<Sink*>(context);
        s->target->setMemberByName(name.c_str(), script2::Script2Value::fromCString(s->rt, value.c_str(), s->version));
      },
      &sink);
}

}  // namespace tq
