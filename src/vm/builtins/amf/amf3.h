// The AMF3 object encoding: `Amf3ObjectOutput` writes one top-level value
// to a data output, `Amf3ObjectInput` reads one from a data input. Each is
// itself a data stream over its target (the typed writes and reads of the
// object streams land in the same bytes), made fresh for every top-level
// call, so reference tables never cross two calls.
//
// Reference tables live on the machine stack for the call: the encoder's
// string and object tables and its member snapshots in root memory, the
// rest in collected lists and tables. Counts read from the data (string, array, vector,
// byte-array, dictionary and sealed-name counts) are checked against the
// bytes still available before anything is sized by them; nesting is
// bounded by the core's stack check.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "gc/collector/gc_object.h"
#include "gc/collector/rooted_vector.h"
#include "gc/lists/managed_lists.h"
#include "vm/builtins/bytearray/data_io.h"
#include "vm/core/values/atom.h"

namespace tq {

class AtomTableObject;
class ClassClosure;
class Collector;
class ScriptCore;
class Traits;

namespace amf3 {
enum Marker : uint8_t {
  kUndefined = 0,
  kNull = 1,
  kFalse = 2,
  kTrue = 3,
  kInteger = 4,
  kDouble = 5,
  kString = 6,
  kXmlDocument = 7,
  kDate = 8,
  kArray = 9,
  kObject = 10,
  kXml = 11,
  kByteArray = 12,
  kVectorInt = 13,
  kVectorUint = 14,
  kVectorDouble = 15,
  kVectorObject = 16,
  kDictionary = 17,
  kVectorFloat = 18,
  kReserved = 19,
  kFloat = 21,
};
constexpr uint32_t kMaxU29 = 0x1FFFFFFF;
// Class numbers of the encoding classes in the builtin library.
constexpr uint32_t kIExternalizableClass = 49;
}  // namespace amf3

// What one class contributes to the stream: alias, dynamic and
// externalizable flags and the sealed member names.
class Amf3ClassInfo final : public GCTraceableObject {
 public:
  static Amf3ClassInfo* create(Collector* c);
  explicit Amf3ClassInfo(Collector* c) : names(c, 4) {}
  bool gcTrace(Collector* c, size_t cursor) override;

  GCMember<Traits> traits;     // written: the class's instance type
  GCMemberRC<ClassClosure> cls;  // read: the class made for the alias
  GCMemberRC<String> alias;
  bool dynamic = false;
  bool externalizable = false;
  AtomList names;  // interned Strings
};

// The sealed members an AMF3 class description lists for instances of `t`
// (public variables and read-write accessors, neither marked Transient), in
// order, added to `names` as interned Strings. True for an externalizable
// class, which lists none (ArgumentError 2004 when it has no alias).
bool amf3SealedMemberNames(Toplevel* toplevel, Traits* t, AtomList& names);

// Where a DynamicPropertyOutput's pairs go while the process's dynamic
// property writer runs: the encoder that asked (this AMF3 one, or the
// player's AMF0 encoder of the same values).
class DynamicPropertySink {
 public:
  virtual void writeDynamicProperty(String* name, Atom value) = 0;

 protected:
  ~DynamicPropertySink() = default;
};

// The objects (or interned strings) an encoder has written, each with its
// reference index: open addressing over their addresses. The address words
// sit in root memory (allocRootMemory), so every one entered stays alive and
// in place until the table goes, even when script run by the write (a
// getter, say) drops the last other reference to it: a new object can never
// take a written one's address and be sent as a reference to it. The final mark
// pause re-marks root memory and every reap pins from it, so entries made
// while marking runs need no barrier. The indices beside them are plain
// integers in malloc memory. Unlike a collected table, growing it makes no
// collected block for marking to clear and trace.
class Amf3ReferenceTable {
 public:
  explicit Amf3ReferenceTable(Collector* c) : collector_(c) {}
  ~Amf3ReferenceTable();
  Amf3ReferenceTable(const Amf3ReferenceTable&) = delete;
  Amf3ReferenceTable& operator=(const Amf3ReferenceTable&) = delete;

  // True with *index set when object was entered before; otherwise enters
  // it with index next and answers false. object is never null.
  bool findOrAdd(const void* object, uint32_t next, uint32_t* index);

 private:
  void grow();

  Collector* collector_;
  uintptr_t* keys_ = nullptr;  // root memory, 0 for a free slot
  std::unique_ptr<uint32_t[]> indices_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

// The player's encoders derive from these: `writeSpecial` and `readSpecial`
// are asked before the marker switch and answer false here.
class Amf3ObjectOutput : public DataOutput, public DynamicPropertySink {
 public:
  Amf3ObjectOutput(Toplevel* toplevel, DataOutput& out);
  ~Amf3ObjectOutput() override;
  Amf3ObjectOutput(const Amf3ObjectOutput&) = delete;
  Amf3ObjectOutput& operator=(const Amf3ObjectOutput&) = delete;

  Toplevel* toplevel() const override { return toplevel_; }
  // Gathered here and sent to the target in large runs (see flush), or
  // straight through while script runs.
  // (Final: put below copies into the same gathered run without it.)
  void write(const void* buffer, uint32_t count) final;
  // Sends the gathered bytes to the target. The encoder's owner calls it at
  // the end of the value and on the way out of an exception; the encoder
  // itself before script can run and before it reads a byte array.
  void flush();

  void amfWriteValue(Atom value);
  // A name and a value (the dynamic property writer's output); TypeError
  // 2007 for a null name. Telemetry's conversion collects them instead.
  void writeDynamicProperty(String* name, Atom value) override;

  void writeU29(uint32_t v);
  void writeAmfString(String* s);

 protected:
  // True when the subclass wrote the value itself.
  virtual bool writeSpecial(Atom value) { return false; }
  // An object (a Dictionary of the oldest content, say) as the object
  // marker and the typed-object form: its class's sealed members and its
  // dynamic ones by their names' string forms.
  void writeAsObject(ScriptObject* o);

 private:
  bool writeReference(Atom object);
  void writeArray(ScriptObject* a);
  void writeDictionary(ScriptObject* d);
  void writeVector(ScriptObject* v, uint8_t marker);
  void writeTypedObject(ScriptObject* o);
  Amf3ClassInfo* classInfoFor(Traits* t, uint32_t* index, bool* found);
  void writeDynamicMembers(ScriptObject* o);
  void dropSnapshots(uint32_t base);
  // write() for the encoder's own markers, counts and names: the gathered
  // run's path inline (most of the write's calls are of 1 to 4 bytes).
  void put(const void* buffer, uint32_t count) {
    if (scriptDepth_ == 0 && count <= pendingCapacity_ - pendingUsed_) {
      uint8_t* to = pending_.get() + pendingUsed_;
      const auto* from = static_cast<const uint8_t*>(buffer);
      if (count <= 16) {
        for (uint32_t i = 0; i < count; ++i) to[i] = from[i];
      } else {
        std::memcpy(to, from, count);
      }
      pendingUsed_ += count;
      return;
    }
    write(buffer, count);
  }
  void putByte(uint8_t b) { put(&b, 1); }

  Toplevel* toplevel_;
  ScriptCore* core_;
  DataOutput& out_;
  Amf3ReferenceTable strings_;  // interned String -> index
  Amf3ReferenceTable objects_;  // object -> index
  AtomTableObject* traits_;   // instance Traits (as an address key) -> index
  PointerList<Amf3ClassInfo> infos_;
  // The snapshots of arrays' and objects' members, used as a stack: each
  // write takes them above what the writes enclosing it hold and drops them
  // when done, so no list is made per object. Root memory, not a counted
  // list: it holds each snapshot alive (pinned at reaps, re-marked at the
  // final pause) without a count raised and dropped per member.
  RootedVector<Atom> snapshots_;
  // The instance type of the last object found to be a Date: objects of
  // one type are one kind, so the next of that type skips the type tests.
  // (The encoder lives on the machine stack, whose scan keeps it alive.)
  Traits* dateTraits_ = nullptr;
  uint32_t stringCount_ = 0;
  uint32_t objectCount_ = 0;
  // The bytes not yet sent to the target. Script never sees the target
  // without them: while script the encoder calls runs (getters, proxies'
  // enumeration, writeExternal, the dynamic property writer), writes go
  // straight through (scriptDepth_ above 0).
  std::unique_ptr<uint8_t[]> pending_;
  size_t pendingUsed_ = 0;
  size_t pendingCapacity_ = 0;
  uint32_t scriptDepth_ = 0;
  friend class Amf3ScriptCall;
};

class Amf3ObjectInput : public DataInput {
 public:
  Amf3ObjectInput(Toplevel* toplevel, DataInput& in);
  ~Amf3ObjectInput() override;
  Amf3ObjectInput(const Amf3ObjectInput&) = delete;
  Amf3ObjectInput& operator=(const Amf3ObjectInput&) = delete;

  Toplevel* toplevel() const override { return toplevel_; }
  uint32_t available() override { return in_.available(); }
  void read(void* buffer, uint32_t count) override { in_.read(buffer, count); }

  Atom amfReadValue();

  uint32_t readU29();
  String* readAmfString();

 protected:
  // True (and *value set) when the subclass read the marker's value itself.
  virtual bool readSpecial(uint32_t marker, Atom* value) { return false; }

 private:
  Atom readValueOfMarker(uint32_t marker);
  Atom objectReference(uint32_t u);
  String* readUtf8(uint32_t length);
  Atom readXml(uint32_t u);
  Atom readArray(uint32_t u);
  Atom readObject(uint32_t u);
  Atom readByteArray(uint32_t u);
  Atom readVector(uint32_t marker, uint32_t u);
  Atom readDictionary(uint32_t u);
  // EOFError 2030 unless `count` items of at least `unit` bytes each can
  // still come: a count from the data never sizes anything before this.
  void needItems(uint32_t count, uint32_t unit);
  // Sets a member through the toplevel; a raised error is printed to the
  // console and reading goes on.
  void setMember(ScriptObject* target, Atom name, Atom value);

  Toplevel* toplevel_;
  ScriptCore* core_;
  DataInput& in_;
  AtomList strings_;
  AtomList objects_;
  PointerList<Amf3ClassInfo> infos_;
};

// The data stream behind a stream object (a byte array today), or null.
DataInput* dataInputOf(ScriptObject* stream);
DataOutput* dataOutputOf(ScriptObject* stream);

// Installs the codec as the object model's readObject/writeObject seams
// (once per process; idempotent).
void installAmf3ObjectCodec();

}  // namespace tq
