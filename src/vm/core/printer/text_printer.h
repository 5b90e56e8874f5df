// TextPrinter: the one formatting writer of every VM message, trace and
// console line. It turns numbers, value words, names and Strings into UTF-8
// and hands the bytes to an output stream; with no stream the bytes are
// dropped.
//
// StringOutputBuffer is the usual stream: a growable byte buffer whose text
// becomes a String at the end. Its bytes live in FixedMalloc, not in the
// collector: they hold no pointers, and a printer may then sit on the stack,
// in the script core or inside a collected object without any barrier on the
// data pointer.
//
// Objects, types and methods belong to layers above this one. How they print
// is asked through PrinterHooks, which those layers install once per process;
// a missing hook prints a neutral placeholder (see each hook).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vm/core/values/atom.h"

namespace tq {

class MethodInfo;
class Multiname;
class Namespace;
class NamespaceSet;
class ScriptObject;
class String;
class StringCore;
class Traits;
class TextPrinter;

// A sink of UTF-8 bytes.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual void writeCString(const char* text);
  virtual void writeBytes(const char* bytes, size_t count) = 0;
};

// Growable NUL-terminated byte buffer. A block of 2 x needed + 2 bytes is
// taken whenever the text and its NUL no longer fit, so building a long text
// costs amortised constant time per byte.
class StringOutputBuffer final : public OutputStream {
 public:
  StringOutputBuffer() = default;
  ~StringOutputBuffer() override;
  StringOutputBuffer(const StringOutputBuffer&) = delete;
  StringOutputBuffer& operator=(const StringOutputBuffer&) = delete;

  void writeBytes(const char* bytes, size_t count) override;
  // Null until the first write; always NUL-terminated when present.
  const char* data() const { return data_; }
  int32_t length() const { return length_; }
  // Usable bytes of the current block (0 without one).
  size_t capacity() const { return capacity_; }
  // Forgets the text but keeps the block.
  void clear();

 private:
  char* data_ = nullptr;
  int32_t length_ = 0;
  size_t capacity_ = 0;
};

// How the layers above print their objects; every hook may be null.
struct PrinterHooks {
  // The object's debug format (without it: "[object]").
  void (*writeObject)(TextPrinter& out, const ScriptObject* object) = nullptr;
  // A type's printed name (without it: "[type]").
  void (*writeTraits)(TextPrinter& out, const Traits* traits) = nullptr;
  // A method's printed name (without it: "[method]").
  void (*writeMethod)(TextPrinter& out, const MethodInfo* method) = nullptr;
  // The name of the source object in the method's debug record, or null.
  String* (*methodSourceName)(const MethodInfo* method) = nullptr;
  // The method's id (its index in its pool), for the verbose-only rules;
  // without it every id is -1.
  int32_t (*methodId)(const MethodInfo* method) = nullptr;
  // Any VM object with a print operation.
  void (*writePrintable)(TextPrinter& out, const void* object) = nullptr;
};
// Process-wide: hooks are code, installed once before any core runs script.
PrinterHooks& printerHooks();

class TextPrinter {
 public:
  // Writes go nowhere until setOutputStream.
  TextPrinter() = default;
  // Writes go to the printer's own buffer; toString makes the String.
  explicit TextPrinter(StringCore* core) : core_(core), stream_(&buffer_) {}
  TextPrinter(const TextPrinter&) = delete;
  TextPrinter& operator=(const TextPrinter&) = delete;

  void setOutputStream(OutputStream* stream) { stream_ = stream; }
  OutputStream* outputStream() const { return stream_; }
  StringOutputBuffer& buffer() { return buffer_; }
  // The buffer's text as a String of the printer's core (the empty String
  // when nothing was written). Only for a printer made with a core.
  String* toString();
  std::string_view text() const {
    return {buffer_.data() ? buffer_.data() : "", size_t(buffer_.length())};
  }

  // --- raw writes ---------------------------------------------------------------
  void writeCString(const char* text);
  void writeBytes(const char* bytes, size_t count) {
    if (stream_ && count) stream_->writeBytes(bytes, count);
  }
  void write(std::string_view text) { writeBytes(text.data(), text.size()); }
  // A 0 byte writes nothing.
  void writeChar(char c) {
    if (c) writeBytes(&c, 1);
  }
  // Below 128 one byte (0 writes nothing); otherwise the UTF-8 form (up to
  // six bytes). Each half of a surrogate pair becomes its own sequence.
  void writeCodePoint(uint32_t value);
  void writeUTF16(const char16_t* units, size_t count);

  // --- numbers ------------------------------------------------------------------
  void writeInt(int32_t value) { writeInt64(value); }
  void writeUInt(uint32_t value) { writeUInt64(value); }
  void writeInt64(int64_t value);
  void writeUInt64(uint64_t value);
  // 0-15 as '0'-'9', 'A'-'F'.
  void writeHexDigit(uint32_t digit);
  void writeHexByte(uint8_t value);
  void writeHexShort(uint16_t value);
  // Sixteen upper-case digits, leading zeros kept.
  void writeHex64(uint64_t value);
  // Lower case without leading zeros.
  void writeHex(uint64_t value);
  // The script's default number text.
  void writeDouble(double value);

  // --- values and names ----------------------------------------------------
  // Null writes "(null)".
  void writeString(const String* s);
  void writeAtom(Atom value);
  // Each writes "null" for a null pointer unless stated.
  void writeNamespace(const Namespace* ns);
  void writeNamespaceSet(const NamespaceSet* set);
  void writeMultiname(const Multiname* name);
  // "*" for null.
  void writeTraits(const Traits* traits);
  void writeMethod(const MethodInfo* method);
  void writeObject(const ScriptObject* object);
  void writePrintable(const void* object);

  // Copies the template, replacing "%1", "%2" and "%3" by s1, s2, s3 (a null
  // argument writes nothing). A '%' followed by any other character writes
  // neither; the template ends at its NUL, also right after a '%'.
  void format(const char* templateText, const String* s1 = nullptr, const String* s2 = nullptr,
              const String* s3 = nullptr);

 private:
  StringCore* core_ = nullptr;
  OutputStream* stream_ = nullptr;
  StringOutputBuffer buffer_;
};

}  // namespace tq
