// URL-encoded variables over a script object's dynamic properties.
#include "player/script/url_variables.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "player/core/player/core_player.h"
#include "player/script/package_natives.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/array/array_class.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/strings/string.h"

namespace tq {

namespace {

// Turns script properties into URL-encoded text and back. Escaping and unescaping write into a
// ByteOut through raw pointers, with room for the worst case made first, and the finished bytes
// become a script String or are appended to the caller's string. Decoding splits the text at "&"
// and the first "=", then merges repeated names into arrays; encoding walks the properties and
// spreads arrays out again. When the player uses the system code page, the script-facing functions
// go through the multi-byte natives instead of the byte routines.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Letters and digits stay; everything else is escaped.
constexpr bool keepsByteTest(unsigned c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
struct KeepTable {
  bool keep[256];
  // Filled at compile time, one entry for each value of a byte, so keepsByte can index it with any
  // uint8_t without a range check.
  constexpr KeepTable() : keep() {
    for (unsigned c = 0; c < 256; ++c) keep[c] = keepsByteTest(c);
  }
};
constexpr KeepTable kKeep;
inline bool keepsByte(uint8_t c) { return kKeep.keep[c]; }

// Takes digits of either case; -1 marks any other character, which unescapeInto uses to tell which
// half of an escape is bad.
int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A byte buffer written through pointers: room is made without clearing it.
class ByteOut {
 public:
  // Returns the write position with at least n bytes behind it. Growing moves the buffer, so a
  // pointer from an earlier call must not be used after the next one. The capacity at least
  // doubles, which keeps byte-by-byte pushes cheap: 1, 2, 4, 8.
  char* room(size_t n) {
    if (cap_ - size_ < n) {
      size_t cap = std::max(cap_ * 2, size_ + n);
      std::unique_ptr<char[]> grown(new char[cap]);
      if (size_) std::memcpy(grown.get(), buf_.get(), size_);
      buf_ = std::move(grown);
      cap_ = cap;
    }
    return buf_.get() + size_;
  }
  // The end pointer must come from the latest room call and lie within the room asked for; until
  // this runs, the bytes written do not count in size().
  void commit(char* end) { size_ = size_t(end - buf_.get()); }
  void push(char c) { *room(1) = c, ++size_; }
  // The storage stays, so the decoder's name and value buffers are reused from pair to pair.
  void clear() { size_ = 0; }
  const char* data() const { return buf_.get(); }
  size_t size() const { return size_; }
  std::string_view view() const { return std::string_view(buf_.get(), size_); }

 private:
  std::unique_ptr<char[]> buf_;
  size_t size_ = 0, cap_ = 0;
};

inline char* escapeByteInto(char* o, uint8_t c) {
  if (keepsByte(c)) {
    *o++ = char(c);
    return o;
  }
  // A slash, 0x2F, becomes "%2F": the high four bits pick the first digit and the low four the
  // second.
  o[0] = '%';
  o[1] = kHexDigits[c >> 4];
  o[2] = kHexDigits[c & 15];
  return o + 3;
}

// Appends through a pointer into room for the worst case (three bytes per
// input byte).
void escapeBytesInto(const uint8_t* p, size_t n, ByteOut& out) {
  char* o = out.room(3 * n);
  for (size_t i = 0; i < n; ++i) o = escapeByteInto(o, p[i]);
  out.commit(o);
}

// A String's escaped UTF-8 form, read from its units without a copy when
// they are 8-bit.
void escapeString(String* s, ByteOut& out) {
  if (s->is8Bit()) {
    const uint8_t* p = s->chars8();
    const size_t n = size_t(s->length());
    char* o = out.room(6 * n);  // Latin-1 above ASCII: two UTF-8 bytes, each escaped
    for (size_t i = 0; i < n; ++i) {
      uint8_t c = p[i];
      if (c < 0x80) {
        o = escapeByteInto(o, c);
      } else {
        // Builds the two UTF-8 bytes by hand: 0xE9 gives 0xC3 and 0xA9, written as "%C3%A9".
        o = escapeByteInto(o, uint8_t(0xC0 | (c >> 6)));
        o = escapeByteInto(o, uint8_t(0x80 | (c & 0x3F)));
      }
    }
    out.commit(o);
    return;
  }
  std::string utf8 = utf8Text(s);
  escapeBytesInto(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(), out);
}

bool isAsciiUnits(const uint8_t* p, int32_t n) {
  // Gathers the bits of all bytes, so one test of the top bit answers for the whole text; an empty
  // text counts as ASCII.
  uint8_t any = 0;
  for (int32_t i = 0; i < n; ++i) any |= p[i];
  return any < 0x80;
}

// ASCII bytes mean the same in Latin-1 and UTF-8, so they take the Latin-1 route; only the rest
// needs UTF-8 decoding. With intern set, the empty string is interned too, so a property name is
// interned in every case.
String* stringOfBytes(ScriptCore* core, std::string_view bytes, bool intern) {
  if (bytes.empty()) return intern ? core->internString(core->emptyString()) : core->emptyString();
  bool ascii = isAsciiUnits(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()));
  int32_t n = int32_t(bytes.size());
  if (ascii) return intern ? core->internStringLatin1(bytes.data(), n) : core->newStringLatin1(bytes.data(), n);
  return intern ? core->internStringUTF8(bytes.data(), n) : core->newStringUTF8(bytes.data(), n);
}

}  // namespace

void escapeUrlBytes(std::string_view bytes, std::string& out) {
  ByteOut o;
  escapeBytesInto(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), o);
  out.append(o.view());
}

namespace {

// Written through a pointer into room for the whole input (the output is
// never longer).
void unescapeInto(std::string_view bytes, bool plusIsSpace, ByteOut& out) {
  const size_t n = bytes.size();
  char* o = out.room(n);
  const char* in = bytes.data();
  size_t i = 0;
  // Plain bytes are copied here, escapes in the inner loop. A bad escape leaves the inner loop
  // only, and the walk resumes after the dropped characters: "a%4G%41" gives "aA", and "%G1" gives
  // "1". Decoded bytes are not looked at again, so "%2B" stays a plus even with plusIsSpace, and
  // "%2541" gives "%41".
  while (i < n) {
    char c = in[i];
    if (c != '%') {
      *o++ = plusIsSpace && c == '+' ? ' ' : c;
      ++i;
      continue;
    }
    // A run of escapes.
    while (i < n && in[i] == '%') {
      // Cut short by the end ("%" or "%X" last): the run and the walk end.
      if (i + 2 >= n) {
        // Moving to the end stops the outer loop as well: "ab%4" gives "ab".
        i = n;
        break;
      }
      int hi = hexValue(uint8_t(in[i + 1]));
      if (hi < 0) {  // the "%" and that character go
        i += 2;
        break;
      }
      int lo = hexValue(uint8_t(in[i + 2]));
      if (lo < 0) {  // the "%" and both characters go
        i += 3;
        break;
      }
      *o++ = char((hi << 4) | lo);
      i += 3;
    }
  }
  out.commit(o);
}

}  // namespace

void unescapeUrlBytes(std::string_view bytes, bool plusIsSpace, std::string& out) {
  ByteOut o;
  unescapeInto(bytes, plusIsSpace, o);
  out.append(o.view());
}

namespace {

// Under System.useCodePage the texts are escaped and unescaped as
// escapeMultiByte and unescapeMultiByte do (through the system code page).
bool codePageMode(Toplevel* toplevel) {
  // A core that is not the player's, or one without a player, gives false, and the byte forms are
  // used.
  auto* core = dynamic_cast<PlayerScriptCore*>(toplevel->core());
  return core && core->player() && core->player()->useCodePage();
}

String* unescapeThroughCodePage(Toplevel* toplevel, std::string_view bytes) {
  std::string text(bytes);
  // The pluses are replaced before unescaping, so a plus written as "%2B" survives.
  std::replace(text.begin(), text.end(), '+', ' ');
  String* s = toplevel->core()->newStringUTF8(text.data(), int32_t(text.size()));
  return unescapeMultiByteNative(toplevel, s);
}

}  // namespace

String* unescapeUrlVariable(Toplevel* toplevel, String* value) {
  if (!value) toplevel->throwTypeError(1009);
  if (codePageMode(toplevel)) return unescapeThroughCodePage(toplevel, utf8Text(value));
  ByteOut out;
  unescapeInto(utf8Text(value), true, out);
  return stringOfBytes(toplevel->core(), out.view(), false);
}

void decodeUrlVariables(Toplevel* toplevel, ScriptObject* target, String* source) {
  if (!source) toplevel->throwTypeError(1009);
  ScriptCore* core = toplevel->core();
  // ASCII text in 8-bit units is its own UTF-8: read in place.
  std::string text;
  // May view the storage of text, which therefore has to live as long as the loop below.
  std::string_view all;
  if (source->is8Bit() && isAsciiUnits(source->chars8(), source->length()))
    all = std::string_view(reinterpret_cast<const char*>(source->chars8()), size_t(source->length()));
  else
    all = text = utf8Text(source);
  ByteOut name, value;
  const bool codePage = codePageMode(toplevel);
  size_t start = 0;
  for (;;) {
    size_t end = all.find('&', start);
    std::string_view part = all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t eq = part.find('=');
    // An empty part has no "=" either, so an empty source throws, and "a=1&" throws after a has
    // been set.
    if (eq == std::string_view::npos) toplevel->throwError(builtin_classes::kError, 2101);
    Atom key, v;
    // Only the first "=" splits: "a=b=c" sets a to "b=c".
    if (codePage) {
      key = core->internString(unescapeThroughCodePage(toplevel, part.substr(0, eq)))->toAtom();
      v = unescapeThroughCodePage(toplevel, part.substr(eq + 1))->toAtom();
    } else {
      name.clear();
      value.clear();
      unescapeInto(part.substr(0, eq), true, name);
      unescapeInto(part.substr(eq + 1), true, value);
      key = stringOfBytes(core, name.view(), true)->toAtom();
      v = stringOfBytes(core, value.view(), false)->toAtom();
    }
    // The target itself holds the state between pairs: "a=1&a=2&a=3" sets a to "1", then to an
    // array of "1" and "2", then pushes "3". Properties set before the call count as well, so an
    // array already there is appended to.
    Atom old = target->getAtomProperty(key);
    if (atomIsUndefined(old) || atomIsNull(old) || old == kNullStringAtom) {
      target->setAtomProperty(key, v);
    } else if (atomIsObject(old) && static_cast<ScriptObject*>(atomPointer(old))->toArrayObject()) {
      static_cast<ScriptObject*>(atomPointer(old))->toArrayObject()->push(1, &v);
    } else {
      ArrayObject* list = newArrayOf(toplevel, 2);
      Atom both[2] = {old, v};
      list->push(2, both);
      target->setAtomProperty(key, list->toAtom());
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

String* encodeUrlVariables(Toplevel* toplevel, ScriptObject* source) {
  ScriptCore* core = toplevel->core();
  ByteOut out;
  bool first = true;
  const bool codePage = codePageMode(toplevel);
  auto escaped = [&](String* s) {
    if (!codePage) return escapeString(s, out);
    std::string e = utf8Text(escapeMultiByteNative(toplevel, s));  // ASCII
    for (char c : e) out.push(c);
  };
  // The separator goes before each pair but the first, so an empty array, which gives no pair,
  // leaves no stray "&" behind.
  auto pair = [&](String* name, Atom value) {
    if (!first) out.push('&');
    first = false;
    escaped(name);
    out.push('=');
    escaped(core->atomToString(value));
  };
  // Index 0 starts the walk, and a result of 0 or less ends it. An object with a as [1, 2] and
  // then b as "x y" gives "a=1&a=2&b=x%20y" with the byte forms.
  for (int32_t i = source->nextNameIndex(0); i > 0; i = source->nextNameIndex(i)) {
    String* name = core->atomToString(source->nextName(i));
    Atom value = source->nextValue(i);
    ArrayObject* list =
        atomIsObject(value) ? static_cast<ScriptObject*>(atomPointer(value))->toArrayObject() : nullptr;
    if (list) {
      // The length is read again on each turn, so the loop follows an array that changes while its
      // elements are turned into text.
      for (uint32_t k = 0; k < list->getLengthProperty(); ++k) pair(name, list->getUintProperty(k));
    } else {
      pair(name, value);
    }
  }
  // Escaped text and the separators are all ASCII, so Latin-1 holds the result exactly.
  return core->newStringLatin1(out.data(), int32_t(out.size()));
}

}  // namespace tq
