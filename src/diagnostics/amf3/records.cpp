#include "diagnostics/amf3/records.h"

#include <cstring>
#include <new>

namespace tq {

void RecordField::write(AMF3Writer& w) const {
  switch (type) {
    case kNull:
      return w.writeNull();
    case kBool:
      return w.writeBool(b);
    case kInt:
      return w.writeInt(i);
    case kUint:
      return w.writeUint(u);
    case kUint64:
      return w.writeUint64(u64);
    case kInt64:
      return w.writeInt64(i64);
    case kDouble:
      return w.writeDouble(d);
    case kString:
      return w.writeString(s);
    case kObject:
      return w.writeObject(o);
    case kValue:
      return v ? w.writeValue(*v) : w.writeNull();
    case kBytes: {
      AMF3ByteArray wrapped(bytes, length);  // no copy; always inline
      return w.writeByteArray(&wrapped);
    }
    case kUintArray:
      return w.writeUintArray(uints, length, true);
    case kIdBits: {
      double bits;
      std::memcpy(&bits, &u64, 8);
      return w.writeDouble(bits);
    }
  }
}

TelemetryRecord::TelemetryRecord(const RecordDescriptor& d, std::initializer_list<RecordField> fields)
    : descriptor_(d) {
  for (const RecordField& f : fields) {
    if (count_ < kMaxFields) new (&fields_[count_++]) RecordField(f);
  }
}

TelemetryRecord::TelemetryRecord(const RecordDescriptor& d, const RecordField* fields, int count)
    : descriptor_(d) {
  for (int i = 0; i < count && count_ < kMaxFields; ++i) new (&fields_[count_++]) RecordField(fields[i]);
}

void TelemetryRecord::writeSealedMembers(AMF3Writer& w) const {
  int n = descriptor_.memberCount();
  for (int i = 0; i < n; ++i) {
    if (i < count_) {
      fields_[i].write(w);
    } else {
      w.writeNull();
    }
  }
}

namespace {
const char* const kValueMembers[] = {"name", "value"};
const char* const kTimeMembers[] = {"name", "delta"};
const char* const kSpanMembers[] = {"name", "span", "delta"};
const char* const kSpanValueMembers[] = {"name", "span", "delta", "value"};
const char* const kRectMembers[] = {"xmin", "xmax", "ymin", "ymax"};
const char* const kRequestMembers[] = {"method", "params", "id"};
const char* const kResponseMembers[] = {"result", "error", "id"};
const char* const kErrorMembers[] = {"code", "message", "data"};
AMF3Object* makeRequest() { return new RequestRecord(); }
}  // namespace

const RecordDescriptor& valueDescriptor() {
  static const RecordDescriptor d(".value", kValueMembers, 2);
  return d;
}
const RecordDescriptor& timeDescriptor() {
  static const RecordDescriptor d(".time", kTimeMembers, 2);
  return d;
}
const RecordDescriptor& spanDescriptor() {
  static const RecordDescriptor d(".span", kSpanMembers, 3);
  return d;
}
const RecordDescriptor& spanValueDescriptor() {
  static const RecordDescriptor d(".spanValue", kSpanValueMembers, 4);
  return d;
}
const RecordDescriptor& rectDescriptor() {
  static const RecordDescriptor d(".rect", kRectMembers, 4);
  return d;
}
const RecordDescriptor& requestDescriptor() {
  static const RecordDescriptor d(".request", kRequestMembers, 3, makeRequest);
  return d;
}
const RecordDescriptor& responseDescriptor() {
  static const RecordDescriptor d(".response", kResponseMembers, 3);
  return d;
}
const RecordDescriptor& errorDescriptor() {
  static const RecordDescriptor d(".error", kErrorMembers, 3);
  return d;
}

RequestRecord::~RequestRecord() { dropChildren(); }

void RequestRecord::dropChildren() {
  if (params_) {
    AMF3Array* p = params_;
    params_ = nullptr;
    p->release();
  }
}

void RequestRecord::writeSealedMembers(AMF3Writer& w) const {
  w.writeString(hasMethod_ ? method_.c_str() : nullptr);
  w.writeArray(params_);
  if (hasId_) {
    w.writeInt(id_);
  } else {
    w.writeNull();
  }
}

bool RequestRecord::readSealedMember(AMF3Reader& r, const char* name) {
  if (std::strcmp(name, "method") == 0) {
    bool isNull;
    std::string m;
    if (!r.readString(&m, &isNull)) return true;
    method_ = std::move(m);
    hasMethod_ = !isNull;
    return true;
  }
  if (std::strcmp(name, "params") == 0) {
    AMF3Array* a;
    if (!r.readArray(&a)) return true;
    if (params_) params_->release();
    params_ = a;
    return true;
  }
  if (std::strcmp(name, "id") == 0) {
    uint8_t m;
    if (!r.peekMarker(&m)) return true;
    if (m == amf3kind::kNull) {
      r.skipValue();
      id_ = -1;
      hasId_ = false;
      return true;
    }
    int32_t id;
    if (r.readInt(&id)) {
      id_ = id;
      hasId_ = true;
    }
    return true;
  }
  return false;
}

void RequestRecord::forEachChild(const std::function<void(AMF3Counted*)>& fn) const { fn(params_); }

}  // namespace tq
