/*
 * Turns numbers, value words, names and Strings into UTF-8 bytes and passes them to the printer's
 * current stream. The typed writers build on one another: writeAtom picks a writer by the word's
 * tag, and the text ends in writeBytes or writeCString, which drop it when no stream is set.
 * Objects, types and methods go out through the process-wide hook table. toString reads only the
 * printer's own buffer, so text sent to another stream does not appear in it.
 */
#include "vm/core/printer/text_printer.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <string>

#include "gc/fixed/fixed_malloc.h"
#include "gc/heap/page_heap.h"
#include "vm/core/names/multiname.h"
#include "vm/core/names/namespace.h"
#include "vm/core/strings/string.h"
#include "vm/core/strings/utf8.h"
#include "vm/core/values/number_to_text.h"

namespace tq {

PrinterHooks& printerHooks() {
  // Built on the first call, so a layer may install its hooks during static initialisation without
  // depending on the order of source files.
  static PrinterHooks hooks;
  return hooks;
}

void OutputStream::writeCString(const char* text) {
  if (text) writeBytes(text, std::strlen(text));
}

// --- StringOutputBuffer -----------------------------------------------------------

StringOutputBuffer::~StringOutputBuffer() {
  if (data_) fixedFree(data_);
  data_ = nullptr;
  length_ = 0;
  capacity_ = 0;
}

void StringOutputBuffer::clear() {
  length_ = 0;
  if (data_) data_[0] = 0;
}

void StringOutputBuffer::writeBytes(const char* bytes, size_t count) {
  // The length is a signed 32-bit count; a text that would pass it (with its
  // NUL) is an allocation too large to make.
  if (count >= size_t(std::numeric_limits<int32_t>::max()) - size_t(length_)) gcAbortTooLarge();
  // Cannot wrap: the check above keeps the sum below the int32_t maximum, so the narrowing of
  // needed further down loses nothing. The NUL is not counted in it.
  size_t needed = size_t(length_) + count;
  // Equality also grows, because the NUL needs one byte more than needed. With a capacity of 4,
  // three bytes fit and a fourth takes a block of 2 x 4 + 2 = 10.
  if (!data_ || needed >= capacity_) {
    size_t size = 2 * needed + 2;
    auto* block = static_cast<char*>(fixedAlloc(size));
    if (length_) std::memcpy(block, data_, size_t(length_));
    // The old block goes before the new bytes are copied, so bytes must not point into this
    // buffer's own text.
    if (data_) fixedFree(data_);
    data_ = block;
    capacity_ = size;
  }
  if (count) std::memcpy(data_ + length_, bytes, count);
  length_ = int32_t(needed);
  data_[length_] = 0;
}

// --- TextPrinter --------------------------------------------------------------------

String* TextPrinter::toString() {
  // The pointer is null only until the first non-empty write. After clear() the block remains, and
  // a String is made from zero bytes instead.
  if (!buffer_.data()) return core_->emptyString();
  return String::createUTF8(core_, reinterpret_cast<const uint8_t*>(buffer_.data()),
                            buffer_.length());
}

void TextPrinter::writeCString(const char* text) {
  if (stream_ && text) stream_->writeCString(text);
}

void TextPrinter::writeCodePoint(uint32_t value) {
  if (value < 128) {
    writeChar(char(value));
    return;
  }
  uint8_t bytes[6];
  int32_t n = utf8EncodeCodePoint(value, bytes);
  writeBytes(reinterpret_cast<const char*>(bytes), size_t(n));
}

void TextPrinter::writeUTF16(const char16_t* units, size_t count) {
  for (size_t i = 0; i < count; ++i) writeCodePoint(units[i]);
}

void TextPrinter::writeInt64(int64_t value) {
  if (value == 0 || value == 1) {
    writeChar(char('0' + value));
    return;
  }
  // The same decimal text as formatInteger; std::to_chars divides by a
  // constant instead of a variable radix, which is much faster here.
  char buf[24];
  // The longest value, INT64_MIN, takes 20 characters, so the 24 bytes suffice and the error code
  // of to_chars needs no look. It writes no NUL; the length comes from the end pointer it returns.
  writeBytes(buf, size_t(std::to_chars(buf, buf + sizeof buf, value).ptr - buf));
}

void TextPrinter::writeUInt64(uint64_t value) {
  if (value <= 1) {
    writeChar(char('0' + value));
    return;
  }
  char buf[24];
  writeBytes(buf, size_t(std::to_chars(buf, buf + sizeof buf, value).ptr - buf));
}

void TextPrinter::writeHexDigit(uint32_t digit) {
  writeChar("0123456789ABCDEF"[digit & 15]);
}

void TextPrinter::writeHexByte(uint8_t value) {
  char text[2] = {"0123456789ABCDEF"[value >> 4], "0123456789ABCDEF"[value & 15]};
  writeBytes(text, 2);
}

void TextPrinter::writeHexShort(uint16_t value) {
  // High byte first: 0xBEEF writes "BE", then "EF".
  writeHexByte(uint8_t(value >> 8));
  writeHexByte(uint8_t(value));
}

void TextPrinter::writeHex64(uint64_t value) {
  char text[16];
  // Filled from the right, four bits a step. For 255 the last two places become 'F' and the
  // remaining fourteen '0', which keeps the leading zeros.
  for (int i = 15; i >= 0; --i, value >>= 4) text[i] = "0123456789ABCDEF"[value & 15];
  writeBytes(text, 16);
}

void TextPrinter::writeHex(uint64_t value) {
  IntegerTextBuffer buf;
  // Goes in as the room in buf.chars and comes back as the length of the text. The digits are read
  // from the returned pointer, not from the start of the buffer.
  int32_t length = IntegerTextBuffer::kCapacity;
  const char* text = formatInteger(int64_t(value), buf.chars, length, 16, true);
  writeBytes(text, size_t(length));
}

void TextPrinter::writeDouble(double value) {
  NumberTextBuffer buf;
  write(numberToText(buf, NumberTextMode::kShortest, 0, value, 0));
}

void TextPrinter::writeString(const String* s) {
  if (!s) {
    writeBytes("(null)", 6);
    return;
  }
  int32_t n = s->length();
  if (s->is8Bit()) {
    const uint8_t* chars = s->chars8();
    // ASCII bytes are already UTF-8 and go out in one write. Other 8-bit characters need encoding
    // one by one, since 0xE9 becomes the two bytes C3 A9.
    if (s->isAscii()) {
      writeBytes(reinterpret_cast<const char*>(chars), size_t(n));
    } else {
      for (int32_t i = 0; i < n; ++i) writeCodePoint(chars[i]);
    }
  } else {
    writeUTF16(s->chars16(), size_t(n));
  }
  // The writes above work on a raw character pointer. Naming s after them keeps the String alive
  // until the last byte is out.
  stringKeepAlive(s);
}

void TextPrinter::writeAtom(Atom value) {
  // Null words are caught before the tag is looked at; a null String reaching its case below would
  // print "(null)" inside quotes.
  if (value < 4) {
    writeBytes("null", 4);
    return;
  }
  switch (atomTag(value)) {
    case kAtomObject:
      writeObject(static_cast<const ScriptObject*>(atomPointer(value)));
      return;
    case kAtomString:
      // Only a String printed as a value gets quotes; writeString alone adds none. The characters
      // between them are not escaped.
      writeChar('"');
      writeString(static_cast<const String*>(atomPointer(value)));
      writeChar('"');
      return;
    case kAtomNamespace:
      writeNamespace(static_cast<const Namespace*>(atomPointer(value)));
      return;
    case kAtomSpecial:
      // Floats share this tag with undefined, so the float test has to come first.
      if (atomIsFloat(value))
        writeDouble(double(atomFloatValue(value)));
      else
        writeBytes("undefined", 9);
      return;
    case kAtomBoolean:
      if (value == kTrueAtom)
        writeBytes("true", 4);
      else
        writeBytes("false", 5);
      return;
    case kAtomInteger:
      writeInt64(atomGetInt(value));
      return;
    case kAtomDouble:
      writeDouble(atomDoubleValue(value));
      return;
    default:
      return;  // tag 0 with an address: nothing
  }
}

void TextPrinter::writeNamespace(const Namespace* ns) {
  if (!ns) {
    writeBytes("null", 4);
    return;
  }
  writeString(ns->uri());
}

void TextPrinter::writeNamespaceSet(const NamespaceSet* set) {
  if (!set) {
    writeBytes("null", 4);
    return;
  }
  std::string text;
  set->print(text);
  write(text);
}

void TextPrinter::writeMultiname(const Multiname* name) {
  if (!name) {
    writeBytes("null", 4);
    return;
  }
  std::string text;
  name->print(text, Multiname::kFull);
  write(text);
}

namespace {

// A null object, the hook of its layer, or the placeholder when that layer
// has not installed one.
template <class T>
void writeThroughHook(TextPrinter& out, const T* object, void (*hook)(TextPrinter&, const T*),
                      const char* nullText, const char* placeholder) {
  // Null is settled before the hook is considered, so a hook can rely on a non-null object.
  if (!object)
    out.writeCString(nullText);
  else if (hook)
    hook(out, object);
  else
    out.writeCString(placeholder);
}

}  // namespace

void TextPrinter::writeTraits(const Traits* traits) {
  writeThroughHook(*this, traits, printerHooks().writeTraits, "*", "[type]");
}

void TextPrinter::writeMethod(const MethodInfo* method) {
  writeThroughHook(*this, method, printerHooks().writeMethod, "null", "[method]");
}

void TextPrinter::writeObject(const ScriptObject* object) {
  writeThroughHook(*this, object, printerHooks().writeObject, "null", "[object]");
}

void TextPrinter::writePrintable(const void* object) {
  writeThroughHook(*this, object, printerHooks().writePrintable, "null", "");
}

void TextPrinter::format(const char* templateText, const String* s1, const String* s2,
                         const String* s3) {
  if (!templateText) return;
  const String* args[3] = {s1, s2, s3};
  // run marks the start of literal text not yet written; it is flushed at each '%' and once more
  // at the end.
  const char* run = templateText;
  const char* p = templateText;
  for (; *p; ++p) {
    if (*p != '%') continue;
    writeBytes(run, size_t(p - run));
    char next = p[1];
    if (next == 0) return;
    // '1' maps to index 0. The null test comes first because writeString would print "(null)" for
    // a missing argument.
    if (next >= '1' && next <= '3' && args[next - '1']) writeString(args[next - '1']);
    // Steps onto the character after '%', and the loop's own step then passes it. In "100%%" the
    // second '%' is consumed here, so the output is "100".
    ++p;
    run = p + 1;
  }
  writeBytes(run, size_t(p - run));
}

}  // namespace tq
