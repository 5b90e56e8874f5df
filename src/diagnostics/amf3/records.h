// Telemetry records: stack-built objects with a fixed class and fixed
// member names, one metric each, written once and dropped (transient: never
// a back-reference, never counted). A record's fields say how each member
// is written, so one record type serves every value type of a class and
// another layer adds a class by giving a descriptor (".region" and the like).
//
// The request record is the one class read from the profiler.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "diagnostics/amf3/amf3_stream.h"

namespace tq {

// One member's value and how it goes on the wire.
struct RecordField {
  enum Type : uint8_t {
    kNull, kBool, kInt, kUint, kUint64, kInt64, kDouble, kString, kObject, kValue, kBytes, kUintArray,
    kIdBits,  // a 64-bit word sent as the eight bytes of a double
  };
  Type type = kNull;
  union {
    bool b;
    int32_t i;
    uint32_t u;
    uint64_t u64;
    int64_t i64;
    double d;
    const char* s;
    const AMF3Object* o;
    const AMF3Value* v;
    const uint32_t* uints;
    const uint8_t* bytes;
  };
  uint32_t length = 0;  // bytes and uint arrays

  RecordField() : u64(0) {}
  static RecordField null() { return RecordField(); }
  static RecordField boolean(bool x) { RecordField f; f.type = kBool; f.b = x; return f; }
  static RecordField int32(int32_t x) { RecordField f; f.type = kInt; f.i = x; return f; }
  static RecordField uint32(uint32_t x) { RecordField f; f.type = kUint; f.u = x; return f; }
  static RecordField uint64(uint64_t x) { RecordField f; f.type = kUint64; f.u64 = x; return f; }
  static RecordField int64(int64_t x) { RecordField f; f.type = kInt64; f.i64 = x; return f; }
  static RecordField number(double x) { RecordField f; f.type = kDouble; f.d = x; return f; }
  static RecordField string(const char* x) { RecordField f; f.type = kString; f.s = x; return f; }
  static RecordField object(const AMF3Object* x) { RecordField f; f.type = kObject; f.o = x; return f; }
  static RecordField value(const AMF3Value* x) { RecordField f; f.type = kValue; f.v = x; return f; }
  static RecordField byteArray(const uint8_t* x, uint32_t n) {
    RecordField f; f.type = kBytes; f.bytes = x; f.length = n; return f;
  }
  static RecordField uintArray(const uint32_t* x, uint32_t n) {
    RecordField f; f.type = kUintArray; f.uints = x; f.length = n; return f;
  }
  static RecordField idBits(uint64_t x) { RecordField f; f.type = kIdBits; f.u64 = x; return f; }

  void write(AMF3Writer& w) const;
};

class TelemetryRecord final : public AMF3Object {
 public:
  static constexpr int kMaxFields = 10;
  TelemetryRecord(const RecordDescriptor& d, std::initializer_list<RecordField> fields);
  TelemetryRecord(const RecordDescriptor& d, const RecordField* fields, int count);
  const AMF3Traits* traits() const override { return &descriptor_; }
  void writeSealedMembers(AMF3Writer& w) const override;
  bool readSealedMember(AMF3Reader&, const char*) override { return false; }
  bool isTransient() const override { return true; }

 private:
  const RecordDescriptor& descriptor_;
  // Only the first count_ are made: a record is built on the stack for
  // every metric written, most with two or three members.
  static_assert(std::is_trivially_copyable_v<RecordField> && std::is_trivially_destructible_v<RecordField>);
  union {
    RecordField fields_[kMaxFields];
  };
  int count_ = 0;
};

// The session's record classes.
const RecordDescriptor& valueDescriptor();      // .value: name, value
const RecordDescriptor& timeDescriptor();       // .time: name, delta
const RecordDescriptor& spanDescriptor();       // .span: name, span, delta
const RecordDescriptor& spanValueDescriptor();  // .spanValue: name, span, delta, value
const RecordDescriptor& rectDescriptor();       // .rect: xmin, xmax, ymin, ymax
const RecordDescriptor& requestDescriptor();    // .request: method, params, id
const RecordDescriptor& responseDescriptor();   // .response: result, error, id
const RecordDescriptor& errorDescriptor();      // .error: code, message, data

// A command read from the profiler.
class RequestRecord final : public AMF3Object {
 public:
  ~RequestRecord() override;
  const AMF3Traits* traits() const override { return &requestDescriptor(); }
  void writeSealedMembers(AMF3Writer& w) const override;
  bool readSealedMember(AMF3Reader& r, const char* name) override;
  void forEachChild(const std::function<void(AMF3Counted*)>& fn) const override;
  void dropChildren() override;

  const std::string& method() const { return method_; }
  bool hasMethod() const { return hasMethod_; }
  AMF3Array* params() const { return params_; }
  int32_t id() const { return id_; }
  bool hasId() const { return hasId_; }

 private:
  std::string method_;
  bool hasMethod_ = false;
  AMF3Array* params_ = nullptr;  // retained
  int32_t id_ = -1;
  bool hasId_ = false;
};

}  // namespace tq
