// URL-encoded variables over a script object's dynamic properties.
#include "player/script/url_variables.h"

#include "vm/builtins/array/array_class.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/strings/string.h"

namespace tq {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Letters and digits stay; everything else is escaped.
constexpr bool keepsByte(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void escapeByte(uint8_t c, std::string& out) {
  if (keepsByte(c)) {
    out.push_back(char(c));
    return;
  }
  char e[3] = {'%', kHexDigits[c >> 4], kHexDigits[c & 15]};
  out.append(e, 3);
}

// A String's escaped UTF-8 form, read from its units without a copy.
void escapeString(String* s, std::string& out) {
  if (s->is8Bit()) {
    const uint8_t* p = s->chars8();
    for (int32_t i = 0, n = s->length(); i < n; ++i) {
      uint8_t c = p[i];
      if (c < 0x80) {
        escapeByte(c, out);
      } else {  // Latin-1 as its two UTF-8 bytes
        escapeByte(uint8_t(0xC0 | (c >> 6)), out);
        escapeByte(uint8_t(0x80 | (c & 0x3F)), out);
      }
    }
    return;
  }
  escapeUrlBytes(utf8Text(s), out);
}

String* stringOfBytes(ScriptCore* core, const std::string& bytes, bool intern) {
  bool ascii = true;
  for (char c : bytes)
    if (uint8_t(c) >= 0x80) {
      ascii = false;
      break;
    }
  int32_t n = int32_t(bytes.size());
  if (ascii) return intern ? core->internStringLatin1(bytes.data(), n) : core->newStringLatin1(bytes.data(), n);
  return intern ? core->internStringUTF8(bytes.data(), n) : core->newStringUTF8(bytes.data(), n);
}

}  // namespace

void escapeUrlBytes(std::string_view bytes, std::string& out) {
  out.reserve(out.size() + bytes.size());
  for (char c : bytes) escapeByte(uint8_t(c), out);
}

void unescapeUrlBytes(std::string_view bytes, bool plusIsSpace, std::string& out) {
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    uint8_t c = uint8_t(bytes[i]);
    if (c != '%') {
      out.push_back(plusIsSpace && c == '+' ? ' ' : char(c));
      ++i;
      continue;
    }
    // A run of escapes.
    while (i < n && bytes[i] == '%') {
      // Cut short by the end ("%" or "%X" last): the run and the walk end.
      if (i + 2 >= n) return;
      int hi = hexValue(uint8_t(bytes[i + 1]));
      if (hi < 0) {  // the "%" and that character go
        i += 2;
        break;
      }
      int lo = hexValue(uint8_t(bytes[i + 2]));
      if (lo < 0) {  // the "%" and both characters go
        i += 3;
        break;
      }
      out.push_back(char((hi << 4) | lo));
      i += 3;
    }
  }
}

String* unescapeUrlVariable(Toplevel* toplevel, String* value) {
  if (!value) toplevel->throwTypeError(1009);
  std::string out;
  unescapeUrlBytes(utf8Text(value), true, out);
  return stringOfBytes(toplevel->core(), out, false);
}

void decodeUrlVariables(Toplevel* toplevel, ScriptObject* target, String* source) {
  if (!source) toplevel->throwTypeError(1009);
  ScriptCore* core = toplevel->core();
  std::string text = utf8Text(source);
  std::string_view all(text);
  std::string name, value;
  size_t start = 0;
  for (;;) {
    size_t end = all.find('&', start);
    std::string_view part = all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) toplevel->throwError(builtin_classes::kError, 2101);
    name.clear();
    value.clear();
    unescapeUrlBytes(part.substr(0, eq), true, name);
    unescapeUrlBytes(part.substr(eq + 1), true, value);
    Atom key = stringOfBytes(core, name, true)->toAtom();
    Atom v = stringOfBytes(core, value, false)->toAtom();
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
  std::string out;
  bool first = true;
  auto pair = [&](String* escapedName, Atom value) {
    if (!first) out.push_back('&');
    first = false;
    escapeString(escapedName, out);
    out.push_back('=');
    escapeString(core->atomToString(value), out);
  };
  for (int32_t i = source->nextNameIndex(0); i > 0; i = source->nextNameIndex(i)) {
    String* name = core->atomToString(source->nextName(i));
    Atom value = source->nextValue(i);
    ArrayObject* list =
        atomIsObject(value) ? static_cast<ScriptObject*>(atomPointer(value))->toArrayObject() : nullptr;
    if (list) {
      for (uint32_t k = 0; k < list->getLengthProperty(); ++k) pair(name, list->getUintProperty(k));
    } else {
      pair(name, value);
    }
  }
  return core->newStringLatin1(out.data(), int32_t(out.size()));
}

}  // namespace tq
