// The AMF0 encoder and decoder of script-3 values, over any of the VM's
// data streams: a byte array (ByteArray.writeObject/readObject with an
// object encoding below 3, through script3_amf0.h) or the AmfStream a
// serializer of the network and storage classes shares with its script-2
// part (AmfStreamOutput/AmfStreamInput below). One implementation serves
// both.
//
// Written: undefined, null, booleans, numbers (as doubles), strings (kind
// 2 below 65,536 bytes, else the long form), namespaces as "unsupported",
// Dates (time and the zone offset), XML as XML documents (their XML text),
// Arrays as ECMA arrays (strict arrays when the caller allows them and
// every enumerable name is made of digits), objects of a class registered
// under an alias as typed objects of that alias, others as anonymous
// objects; an object of a class other than Object writes its public
// variables and read-write accessors (none marked Transient) before its
// enumerable properties. Objects, arrays, Dates and XML documents take an
// index in the order written: one met again is a reference to it.
// Functions are written as undefined. Objects nest at most 1,024 levels.
// With a dynamic property writer set on ObjectEncoding, an object of a
// dynamic class (arrays included) gets the dynamic members it writes
// instead of its own. A Date carries its time-zone offset in minutes.
//
// Errors are script errors (thrown): RangeError 2006 for what the format
// cannot express (a name or alias of 65,536 UTF-8 bytes or more, a
// reference past the 16-bit index, nesting too deep) and whatever a getter
// throws. A caller writing a message catches them and drops the message
// (the dual-mode writer sets the stream's error); nothing is ever written
// with a length cut short.
//
// Read: every marker the writer writes, strict arrays, typed objects (an
// instance of the class registered under the alias, its members set as
// script would: a sealed class refuses a name it lacks; an unknown alias
// gives an Object), XML documents (an XML value), "unsupported"
// (undefined), and the switch to AMF3 (one
// value read by the AMF3 decoder, whose tables live as long as the
// reader). A reference to an index not read, or any other marker (the
// movie-clip and record-set ones included: nothing here can make them),
// is RangeError 2006; data ending early is EOFError 2030, always before
// anything is sized by a length from the data.
#pragma once

#include <cstdint>
#include <optional>

#include "gc/lists/managed_lists.h"
#include "net/amf/amf_stream.h"
#include "net/amf/identity_map.h"
#include "vm/builtins/amf/amf3.h"
#include "vm/builtins/bytearray/data_io.h"
#include "vm/core/values/atom.h"

namespace tq {
class ScriptCore;
class ScriptObject;
class String;
class Toplevel;
class Traits;
}  // namespace tq

namespace tq::amf {

// A DataOutput that appends to a writing AmfStream.
class AmfStreamOutput final : public DataOutput {
 public:
  AmfStreamOutput(Toplevel* toplevel, AmfStream& stream) : toplevel_(toplevel), stream_(stream) {}
  Toplevel* toplevel() const override { return toplevel_; }
  void write(const void* buffer, uint32_t count) override { stream_.writeBytes(buffer, count); }

 private:
  Toplevel* toplevel_;
  AmfStream& stream_;
};

// A DataInput over a reading AmfStream: a read of more than remains throws
// EOFError 2030 and moves nothing.
class AmfStreamInput final : public DataInput {
 public:
  AmfStreamInput(Toplevel* toplevel, AmfStream& stream) : toplevel_(toplevel), stream_(stream) {}
  Toplevel* toplevel() const override { return toplevel_; }
  uint32_t available() override { return stream_.remaining(); }
  void read(void* buffer, uint32_t count) override;

 private:
  Toplevel* toplevel_;
  AmfStream& stream_;
};

// The encoder. Its object table lives as long as it does: it holds object
// pointers in native memory, so the values written must stay reachable
// from the caller (as one message's values are) while it lives, and it
// must live on the machine stack.
class Amf0ValueWriter final : public DynamicPropertySink {
 public:
  Amf0ValueWriter(Toplevel* toplevel, AmfStream& out, bool allowStrictArrays = false);
  Amf0ValueWriter(const Amf0ValueWriter&) = delete;
  Amf0ValueWriter& operator=(const Amf0ValueWriter&) = delete;

  void writeValueAmf0(Atom value);
  // u16 UTF-8 length and the bytes; RangeError 2006 from 65,536 bytes.
  void writeNameUtf8(String* s);
  // The same, answering false (nothing written) where that throws.
  bool tryWriteNameUtf8(String* s);
  // u32 UTF-8 length and the bytes.
  void writeLongStringUtf8(String* s);
  // The members of o and the end marker.
  void writeObjectBody(ScriptObject* o);
  // One name/value pair; ArgumentError 2007 for a null name. The output
  // the dynamic property writer is given writes through this.
  void writeDynamicProperty(String* name, Atom value) override;

  AmfStream& stream() { return out_; }

 private:
  void value(Atom v, int depth);
  void string(String* s);
  // The length of the given kind and n bytes of s's 8-bit units.
  void putAscii(String* s, uint32_t n, int kind);
  void object(ScriptObject* o, int depth);
  void body(ScriptObject* o, int depth);
  void sealedMembers(ScriptObject* o, Traits* t, int depth);
  bool strictArray(ScriptObject* a);
  // Enters o in the table; true when it was there already (the reference
  // is then written).
  bool reference(ScriptObject* o);

  Toplevel* top_;
  ScriptCore* core_;
  AmfStream& out_;
  ObjectIdentityMap written_;
  // Every object entered in written_, held for the writer's life: the map
  // knows them by address only, and an object a getter made for this write
  // could otherwise be freed mid-write and its address taken by another,
  // which would then go out as a reference to the first. Counted: a plain
  // pointer list keeps an object from the collector's marking but not from
  // the zero-count reap.
  CountedPointerList<ScriptObject> held_;
  uintptr_t count_ = 0;
  // The nesting level of a pair the dynamic property writer writes.
  int dynamicDepth_ = 1;
  bool allowStrictArrays_;
};

// The decoder. `amf3` reads the values after the switch marker; without
// one the reader makes its own over the same input (its tables then live
// as long as the reader).
class Amf0ValueReader {
 public:
  Amf0ValueReader(Toplevel* toplevel, DataInput& in, Amf3ObjectInput* amf3 = nullptr);
  Amf0ValueReader(const Amf0ValueReader&) = delete;
  Amf0ValueReader& operator=(const Amf0ValueReader&) = delete;

  // A marker and its body; the marker goes to *marker when given.
  Atom readValueAmf0(uint32_t* marker = nullptr);
  // The body of an object (0x03), ECMA array (0x08) or typed object (0x10).
  Atom readObjectAmf0(uint32_t marker);
  Atom readXmlDocumentAmf0();

 private:
  Atom value(int depth, uint32_t* markerOut);
  Atom valueOfMarker(uint32_t marker, int depth);
  Atom object(uint32_t marker, int depth);
  Atom members(ScriptObject* o, int depth, bool typed);
  uint32_t u8();
  uint32_t u16();
  uint32_t u32();
  double number();
  String* text(uint32_t n);

  Toplevel* top_;
  ScriptCore* core_;
  DataInput& in_;
  Amf3ObjectInput* amf3_;
  std::optional<Amf3ObjectInput> ownAmf3_;
  // Objects and arrays read, by index. Counted: a later reference may name
  // an object nothing else holds by then (a member read again under the
  // same name replaces it), which the zero-count reap would otherwise free
  // under the reference.
  CountedPointerList<ScriptObject> read_;
};

}  // namespace tq::amf
