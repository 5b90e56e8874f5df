// The telemetry AMF3 writer and reader with their reference tables, the
// class registry and the context one connection's writer and reader share.
//
// The writer sends each string and each record class in full once per
// context and by reference afterwards; its object table is per top-level
// value (the session's buffer clears it in `valueComplete`).
//
// The reader takes any byte stream: a cut value ends with error 2 (wait for
// more), a malformed one with error 1, an object its traits cannot make with
// error 3. It never allocates for more entries than the bytes still
// available can hold (a count beyond them is a cut value, error 2), bounds
// nesting at 64 (error 1 beyond), and never ends the process on peer input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "diagnostics/amf3/amf3_value.h"

namespace tq {

class AMF3WriteReferences {
 public:
  int32_t findString(const char* text) const;
  int32_t addString(const char* text);
  int32_t findTraits(const AMF3Traits* t) const;
  int32_t addTraits(const AMF3Traits* t);
  int32_t reserveTraits() { return traitsCount_++; }
  int32_t findObject(const void* o) const;
  int32_t addObject(const void* o);
  int32_t reserveObject() { return objectCount_++; }
  void clearObjects();
  void clearAll();
  size_t memoryUsed() const;
  int32_t stringCount() const { return static_cast<int32_t>(strings_.size()); }
  int32_t traitsCount() const { return traitsCount_; }
  int32_t objectCount() const { return objectCount_; }

 private:
  // Keys view owned copies, so a lookup by the caller's text allocates nothing.
  std::unordered_map<std::string_view, int32_t> strings_;
  std::vector<std::unique_ptr<char[]>> stringStore_;
  // The last texts found, by their address.
  struct Recent {
    const char* text = nullptr;
    int32_t index = 0;
  };
  static constexpr size_t kRecentStrings = 64;
  static size_t recentSlot(const char* text);
  mutable Recent recent_[kRecentStrings];
  std::unordered_map<const void*, int32_t> traits_;
  std::unordered_map<const void*, int32_t> objects_;
  int32_t traitsCount_ = 0;
  int32_t objectCount_ = 0;
};

class AMF3ReadReferences {
 public:
  ~AMF3ReadReferences();
  void addString(std::string s) { strings_.push_back(std::move(s)); }
  const std::string* string(uint32_t i) const { return i < strings_.size() ? &strings_[i] : nullptr; }
  void addTraits(std::shared_ptr<ReadTraits> t) { traits_.push_back(std::move(t)); }
  ReadTraits* traits(uint32_t i) const { return i < traits_.size() ? traits_[i].get() : nullptr; }
  void addObject(AMF3Counted* o, uint8_t kind);
  AMF3Counted* object(uint32_t i, uint8_t* kind) const;
  void mark();
  void rollback();
  void clearObjects();
  void clearAll();
  size_t memoryUsed() const;
  size_t stringCount() const { return strings_.size(); }
  size_t traitsCount() const { return traits_.size(); }
  size_t objectCount() const { return objects_.size(); }

 private:
  std::vector<std::string> strings_;
  std::vector<std::shared_ptr<ReadTraits>> traits_;
  std::vector<std::pair<AMF3Counted*, uint8_t>> objects_;
  size_t markStrings_ = 0, markTraits_ = 0, markObjects_ = 0;
};

// Class name -> descriptor; objects of a registered class are made by it.
class AMF3ClassRegistry {
 public:
  void add(const RecordDescriptor* d) { map_.emplace(d->className(), d); }
  const RecordDescriptor* find(const std::string& name) const {
    auto it = map_.find(name);
    return it == map_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string, const RecordDescriptor*> map_;
};

// What one connection's writer and reader share.
struct AMF3Context {
  AMF3WriteReferences writeRefs;
  AMF3ReadReferences readRefs;
  AMF3ClassRegistry registry;
};

class AMF3Writer {
 public:
  explicit AMF3Writer(AMF3Context* context) : context_(context) {}
  virtual ~AMF3Writer() = default;
  virtual void write(const void* bytes, size_t length) = 0;
  virtual void valueComplete() {}

  void writeBool(bool b);
  void writeInt(int32_t v);
  void writeUint(uint32_t v);
  void writeUint64(uint64_t v);
  void writeInt64(int64_t v);
  void writeDouble(double d);
  void writeString(const char* text);  // null pointer: the null marker
  void writeStringBody(const char* text);
  void writeNull();
  void writeDate(const AMF3Date* d);
  void writeArray(const AMF3Array* a);
  void writeObject(const AMF3Object* o);
  void writeByteArray(const AMF3ByteArray* b);
  void writeXml(const AMF3Xml* x);
  void writeIntVector(const AMF3IntVector* v);
  void writeUintVector(const AMF3UintVector* v);
  void writeUintArray(const uint32_t* items, uint32_t count, bool fixed);
  void writeDoubleVector(const AMF3DoubleVector* v);
  void writeObjectVector(const AMF3ObjectVector* v);
  void writeDictionary(const AMF3Dictionary* d);
  void writeValue(const AMF3Value& v);

  void writeU29(uint32_t v);
  AMF3Context* context() const { return context_; }
  int32_t depth() const { return depth_; }
  int32_t completed() const { return completed_; }

 private:
  struct Nest;
  void scalarDone();
  void writeDoubleBits(double d);
  // Marker, then a back-reference (true: done) or the object's entry.
  bool referenceOrAdd(uint8_t marker, const void* o, bool reserveOnly);
  AMF3Context* context_;
  int32_t depth_ = 0;
  int32_t completed_ = 0;
};

// Writes into a growable byte vector (tests, the array's scratch codec).
class AMF3VectorWriter final : public AMF3Writer {
 public:
  explicit AMF3VectorWriter(AMF3Context* context) : AMF3Writer(context) {}
  void write(const void* bytes, size_t length) override;
  void valueComplete() override { context()->writeRefs.clearObjects(); }
  std::vector<uint8_t> bytes;
};

class AMF3Reader {
 public:
  enum Error : uint8_t { kNone = 0, kMalformed = 1, kShort = 2, kNoInstance = 3 };
  static constexpr int kMaxNesting = 64;

  explicit AMF3Reader(AMF3Context* context) : context_(context) {}
  virtual ~AMF3Reader() = default;
  // Reads exactly length bytes or nothing.
  virtual bool read(void* buffer, size_t length) = 0;
  virtual size_t available() const = 0;

  bool peekMarker(uint8_t* marker);
  bool readBool(bool* out);
  bool readInt(int32_t* out);
  bool readUint(uint32_t* out);
  bool readDouble(double* out);
  // Null and undefined succeed with *isNull set.
  bool readString(std::string* out, bool* isNull = nullptr);
  bool readObject(AMF3Object** out);  // retained for the caller; null for null
  bool readArray(AMF3Array** out);    // retained; other markers give a holder
  bool readValue(AMF3Value* out);
  bool skipValue();

  uint8_t error() const { return error_; }
  void clearError() { error_ = kNone; }
  void setError(uint8_t e) {
    if (!error_) error_ = e;
  }
  // Drops a peeked marker (the input buffer restores its offsets).
  void forgetPeek() { peeked_ = -1; }
  AMF3Context* context() const { return context_; }

  bool readU29(uint32_t* out);
  bool readStringBody(std::string* out);

 private:
  struct Depth;
  bool readBytes(void* dst, size_t n);
  bool takeMarker(uint8_t* m);
  bool readReferenced(uint8_t kind, uint32_t h, AMF3Counted** out);
  void noteBackReference(AMF3Counted* o);
  AMF3Counted* readContainer(uint8_t marker, bool* ok);
  AMF3Object* readObjectBody(bool* ok);
  AMF3Array* readArrayBody(bool* ok);
  void beginProgress(AMF3Counted* o, uint8_t kind);
  void endProgress();

  AMF3Context* context_;
  uint8_t error_ = kNone;
  int16_t peeked_ = -1;
  int depth_ = 0;
  std::vector<AMF3Counted*> inProgress_;
  AMF3CycleGroup* group_ = nullptr;
};

// Reads from a fixed span of bytes.
class AMF3SpanReader final : public AMF3Reader {
 public:
  AMF3SpanReader(AMF3Context* context, const uint8_t* data, size_t length)
      : AMF3Reader(context), data_(data), length_(length) {}
  bool read(void* buffer, size_t length) override;
  size_t available() const override { return length_ - pos_; }
  size_t position() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t length_;
  size_t pos_ = 0;
};

}  // namespace tq
