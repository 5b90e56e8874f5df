// The AMF0 serializer of script-2 values: one class for both directions.
// A serializer made over a writing stream writes, one made over the caller's
// bytes reads; every operation branches on the stream's direction.
//
// Each value is a one-byte marker and a body. Objects, arrays, typed objects
// and XML documents are entered in a reference table, so an object met again
// is written once and referred to by a 16-bit index afterwards. While writing,
// the index lives in the object itself (its serialization index, -1 when in
// no table): an object counts as written exactly when its index is 0 or more,
// so two serializers must not write overlapping graphs at once. The table
// holds one counted reference per entry, in collected storage the collector
// traces, and gives them back at every reset, on error and at destruction.
//
// Reading never throws: a short stream sets the stream's sticky error, the
// failed reads yield 0, false, empty strings or marker 0, and the object
// loops stop at the first pair begun after the error. Callers test
// stream().error() and discard the result.
//
// Limits the wire format cannot express, or hostile input could abuse, set
// the stream's error instead of producing or consuming corrupt data:
// - a member or class name of 65,536 bytes or more (u16 length);
// - a reference to the 65,537th entered object or later (u16 index);
// - objects and arrays nested more than kAmfMaxDepth levels (both
//   directions), so a deep stream cannot exhaust the machine stack;
// - a script-3 value wrapper or the AMF3 switch marker: this base class has
//   no AMF3 part (the dual-mode serializers override transferWrappedValue).
#pragma once

#include <cstdint>

#include "gc/collector/gc_object.h"
#include "net/amf/amf_stream.h"
#include "script2/objects/value.h"

namespace tq::script2 {
class Script2Object;
class Script2Runtime;
}  // namespace tq::script2

namespace tq::amf {

class AmfHost;
class AmfReferenceTable;

// AMF0 markers.
enum AmfMarker : int {
  kAmfNumber = 0x00,
  kAmfBoolean = 0x01,
  kAmfString = 0x02,
  kAmfObject = 0x03,
  kAmfMovieClip = 0x04,
  kAmfNull = 0x05,
  kAmfUndefined = 0x06,
  kAmfReference = 0x07,
  kAmfEcmaArray = 0x08,
  kAmfObjectEnd = 0x09,
  kAmfStrictArray = 0x0A,
  kAmfDate = 0x0B,
  kAmfLongString = 0x0C,
  kAmfUnsupported = 0x0D,
  kAmfRecordSet = 0x0E,
  kAmfXmlDocument = 0x0F,
  kAmfTypedObject = 0x10,
  kAmfSwitchToAmf3 = 0x11,
};

inline constexpr int kAmfMaxDepth = 1024;

class AmfSerializer {
 public:
  // Writing.
  AmfSerializer(script2::Script2Runtime& rt, AmfHost& host, bool allowStrictArrays);
  // Reading over the caller's bytes (not copied, not freed).
  AmfSerializer(const uint8_t* bytes, uint32_t length, script2::Script2Runtime& rt,
                AmfHost& host, bool allowStrictArrays);
  virtual ~AmfSerializer();
  AmfSerializer(const AmfSerializer&) = delete;
  AmfSerializer& operator=(const AmfSerializer&) = delete;

  AmfStream& stream() { return stream_; }
  bool writing() const { return stream_.writing(); }
  int32_t referenceCount() const { return referenceCount_; }

  // One value without a name. With reset the reference table is reset
  // afterwards (between independent top-level values). Answers the marker
  // written or read.
  int serialize(script2::Script2Value& value, bool reset);
  // One name/value pair.
  int serializeMember(script2::Script2Value& name, script2::Script2Value& value, bool reset);
  // The core of both: name is null for a value without a name.
  int transferValue(script2::Script2Value* name, script2::Script2Value& value);

  // A member name alone (u16 length and text): the remove events of the
  // shared-object messages carry no value.
  void writeMemberName(const script2::Script2Value& name) { writeName(name); }

  // Every entered object's index back to -1, the table emptied.
  void resetReferences();
  void enterReference(script2::Script2Object* o, int32_t index);
  // Enters o at the next index (while writing it then counts as written):
  // a shared object's data object, so members referring back to it are
  // references to it.
  int32_t enterObject(script2::Script2Object* o);

 protected:
  // A script-3 value held in a script-2 wrapper (marker 0x11): nothing here
  // can write or read it, so the stream's error is set.
  virtual void transferWrappedValue(script2::Script2Value& value);
  virtual void readTypedObject(script2::Script2Value& value);
  virtual void transferXml(script2::Script2Value& value);

  void transferObject(int marker, script2::Script2Value& value);
  script2::Script2Runtime& runtime() { return rt_; }
  AmfHost& host() { return host_; }

 private:
  int writeValue(const script2::Script2Value* name, const script2::Script2Value& value);
  int readValue(script2::Script2Value* name, script2::Script2Value& value);
  void writeObject(int marker, script2::Script2Object* o);
  void readObject(int marker, script2::Script2Value& value);
  void writeName(const script2::Script2Value& name);
  void writeDate(script2::Script2Object* o);
  void readDate(script2::Script2Value& value);
  // The registered class name that makes o a typed object, or null.
  const char* typedClassName(script2::Script2Object* o);
  bool hasNonIndexMember(script2::Script2Object* array);
  bool isDense(script2::Script2Object* array);
  int32_t enterNew(script2::Script2Object* o);

  AmfStream stream_;
  script2::Script2Runtime& rt_;
  AmfHost& host_;
  GCRoot<AmfReferenceTable> table_;
  int32_t referenceCount_ = 0;
  int32_t depth_ = 0;
  bool allowStrictArrays_;
};

}  // namespace tq::amf
