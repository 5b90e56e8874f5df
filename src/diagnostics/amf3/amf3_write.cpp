#include <cstring>

#include "diagnostics/amf3/amf3_stream.h"

namespace tq {

namespace {
constexpr int32_t kIntMin = -(1 << 28);
constexpr int32_t kIntMax = (1 << 28) - 1;
}  // namespace

// Every container write counts as one nesting level; leaving the outermost
// completes a top-level value.
struct AMF3Writer::Nest {
  explicit Nest(AMF3Writer& w) : w(w) { ++w.depth_; }
  ~Nest() {
    if (--w.depth_ == 0) {
      ++w.completed_;
      w.valueComplete();
    }
  }
  AMF3Writer& w;
};

size_t AMF3WriteReferences::recentSlot(const char* text) {
  // Every bit of the address counts: literals lie a few bytes apart (a
  // frame's ".enter" and ".exit" share an 8-byte unit), and two names that
  // shared a slot would evict each other on every write.
  static_assert(kRecentStrings == 64);
  return static_cast<size_t>((static_cast<uint64_t>(reinterpret_cast<uintptr_t>(text)) * 0x9E3779B97F4A7C15ull) >> 58);
}
int32_t AMF3WriteReferences::findString(const char* text) const {
  // Names are mostly the same literals, written again and again: the text
  // at an address seen before is compared with what was stored for it (an
  // address may hold another text by now), before any hashing.
  Recent& r = recent_[recentSlot(text)];
  if (r.text == text && std::strcmp(text, stringStore_[static_cast<size_t>(r.index)].get()) == 0) return r.index;
  auto it = strings_.find(std::string_view(text));
  if (it == strings_.end()) return -1;
  r = {text, it->second};
  return it->second;
}
int32_t AMF3WriteReferences::addString(const char* text) {
  int32_t i = static_cast<int32_t>(strings_.size());
  size_t n = std::strlen(text);
  auto copy = std::make_unique<char[]>(n + 1);
  std::memcpy(copy.get(), text, n + 1);
  strings_.emplace(std::string_view(copy.get(), n), i);
  stringStore_.push_back(std::move(copy));
  recent_[recentSlot(text)] = {text, i};
  return i;
}
int32_t AMF3WriteReferences::findTraits(const AMF3Traits* t) const {
  auto it = traits_.find(t);
  return it == traits_.end() ? -1 : it->second;
}
int32_t AMF3WriteReferences::addTraits(const AMF3Traits* t) {
  traits_.emplace(t, traitsCount_);
  return traitsCount_++;
}
int32_t AMF3WriteReferences::findObject(const void* o) const {
  auto it = objects_.find(o);
  return it == objects_.end() ? -1 : it->second;
}
int32_t AMF3WriteReferences::addObject(const void* o) {
  objects_.emplace(o, objectCount_);
  return objectCount_++;
}
void AMF3WriteReferences::clearObjects() {
  // After every top-level value: most held only transient records, which
  // are never entered, and clearing even an empty table wipes its buckets.
  if (!objects_.empty()) objects_.clear();
  objectCount_ = 0;
}
void AMF3WriteReferences::clearAll() {
  strings_.clear();
  stringStore_.clear();
  for (Recent& r : recent_) r = {};
  traits_.clear();
  traitsCount_ = 0;
  clearObjects();
}
size_t AMF3WriteReferences::memoryUsed() const {
  return (strings_.bucket_count() + traits_.bucket_count() + objects_.bucket_count()) * 8 + 168;
}

void AMF3Writer::writeU29(uint32_t v) {
  uint8_t b[4];
  size_t n;
  v &= 0x1FFFFFFF;
  if (v < 0x80) {
    b[0] = static_cast<uint8_t>(v);
    n = 1;
  } else if (v < 0x4000) {
    b[0] = static_cast<uint8_t>((v >> 7) | 0x80);
    b[1] = static_cast<uint8_t>(v & 0x7F);
    n = 2;
  } else if (v < 0x200000) {
    b[0] = static_cast<uint8_t>((v >> 14) | 0x80);
    b[1] = static_cast<uint8_t>(((v >> 7) & 0x7F) | 0x80);
    b[2] = static_cast<uint8_t>(v & 0x7F);
    n = 3;
  } else {
    b[0] = static_cast<uint8_t>((v >> 22) | 0x80);
    b[1] = static_cast<uint8_t>(((v >> 15) & 0x7F) | 0x80);
    b[2] = static_cast<uint8_t>(((v >> 8) & 0x7F) | 0x80);
    b[3] = static_cast<uint8_t>(v & 0xFF);
    n = 4;
  }
  write(b, n);
}

void AMF3Writer::scalarDone() {
  if (depth_ == 0) ++completed_;
}

void AMF3Writer::writeNull() {
  uint8_t m = amf3kind::kNull;
  write(&m, 1);
  scalarDone();
}

void AMF3Writer::writeBool(bool b) {
  uint8_t m = b ? amf3kind::kTrue : amf3kind::kFalse;
  write(&m, 1);
  scalarDone();
}

void AMF3Writer::writeDoubleBits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  write(b, 8);
}

void AMF3Writer::writeDouble(double d) {
  uint8_t m = amf3kind::kDouble;
  write(&m, 1);
  writeDoubleBits(d);
  scalarDone();
}

void AMF3Writer::writeInt(int32_t v) {
  if (v < kIntMin || v > kIntMax) {
    writeDouble(static_cast<double>(v));
    return;
  }
  uint8_t m = amf3kind::kInteger;
  write(&m, 1);
  writeU29(static_cast<uint32_t>(v) & 0x1FFFFFFF);
  scalarDone();
}

void AMF3Writer::writeUint(uint32_t v) {
  if (v > static_cast<uint32_t>(kIntMax)) {
    writeDouble(static_cast<double>(v));
  } else {
    writeInt(static_cast<int32_t>(v));
  }
}

void AMF3Writer::writeUint64(uint64_t v) {
  if (v > static_cast<uint64_t>(kIntMax)) {
    writeDouble(static_cast<double>(v));
  } else {
    writeInt(static_cast<int32_t>(v));
  }
}

void AMF3Writer::writeInt64(int64_t v) {
  if (v < kIntMin || v > kIntMax) {
    writeDouble(static_cast<double>(v));
  } else {
    writeInt(static_cast<int32_t>(v));
  }
}

void AMF3Writer::writeStringBody(const char* text) {
  if (!text || !*text) {
    writeU29(1);
    return;
  }
  int32_t i = context_->writeRefs.findString(text);
  if (i >= 0) {
    writeU29(static_cast<uint32_t>(i) << 1);
    return;
  }
  context_->writeRefs.addString(text);
  size_t len = std::strlen(text);
  writeU29(static_cast<uint32_t>(len << 1) | 1);
  write(text, len);
}

void AMF3Writer::writeString(const char* text) {
  if (!text) {
    writeNull();
    return;
  }
  uint8_t m = amf3kind::kString;
  write(&m, 1);
  writeStringBody(text);
  if (depth_ == 0) {
    ++completed_;
    valueComplete();
  }
}

bool AMF3Writer::referenceOrAdd(uint8_t marker, const void* o, bool reserveOnly) {
  write(&marker, 1);
  AMF3WriteReferences& refs = context_->writeRefs;
  if (!reserveOnly) {
    int32_t i = refs.findObject(o);
    if (i >= 0) {
      writeU29(static_cast<uint32_t>(i) << 1);
      return true;
    }
    refs.addObject(o);
  } else {
    refs.reserveObject();
  }
  return false;
}

void AMF3Writer::writeDate(const AMF3Date* d) {
  if (!d) return writeNull();
  Nest nest(*this);
  if (referenceOrAdd(amf3kind::kDate, d, false)) return;
  writeU29(1);
  writeDoubleBits(d->ms);
}

void AMF3Writer::writeArray(const AMF3Array* a) {
  if (!a) return writeNull();
  Nest nest(*this);
  if (referenceOrAdd(amf3kind::kArray, a, false)) return;
  writeU29(static_cast<uint32_t>(a->dense.size() << 1) | 1);
  for (const auto& p : a->associative) {
    writeStringBody(p.first.c_str());
    writeValue(p.second);
  }
  writeU29(1);
  for (const AMF3Value& v : a->dense) writeValue(v);
}

void AMF3Writer::writeObject(const AMF3Object* o) {
  if (!o) return writeNull();
  Nest nest(*this);
  if (referenceOrAdd(amf3kind::kObject, o, o->isTransient())) return;
  const AMF3Traits* t = o->traits();
  AMF3WriteReferences& refs = context_->writeRefs;
  int32_t ti = refs.findTraits(t);
  if (ti >= 0) {
    writeU29((static_cast<uint32_t>(ti) << 2) | 1);
  } else {
    if (t->isTemporary()) {
      refs.reserveTraits();
    } else {
      refs.addTraits(t);
    }
    uint32_t count = static_cast<uint32_t>(t->memberCount());
    writeU29((count << 4) | (t->isDynamic() ? 0x0B : 0x03));
    writeStringBody(t->className());
    for (int32_t i = 0; i < t->memberCount(); ++i) writeStringBody(t->memberName(i));
  }
  o->writeSealedMembers(*this);
  if (t->isDynamic()) {
    auto* self = const_cast<AMF3Object*>(o);
    while (const char* name = self->nextDynamicMemberName()) {
      writeStringBody(name);
      self->writeDynamicMemberValue(*this);
    }
    writeU29(1);
  }
}

void AMF3Writer::writeByteArray(const AMF3ByteArray* b) {
  if (!b) return writeNull();
  Nest nest(*this);
  if (referenceOrAdd(amf3kind::kByteArray, b, !b->ownsStorage())) return;
  writeU29((b->length() << 1) | 1);
  write(b->data(), b->length());
}

void AMF3Writer::writeXml(const AMF3Xml* x) {
  if (!x) return writeNull();
  Nest nest(*this);
  if (referenceOrAdd(x->document ? amf3kind::kXmlDocument : amf3kind::kXml, x, false)) return;
  writeU29(static_cast<uint32_t>(x->text.size() << 1) | 1);
  write(x->text.data(), x->text.size());
}

namespace {
template <typename T>
void putBigEndian(AMF3Writer& w, T v) {
  uint8_t b[sizeof(T)];
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof(T));
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(bits >> (8 * (sizeof(T) - 1 - i)));
  w.write(b, sizeof(T));
}
}  // namespace

void AMF3Writer::writeIntVector(const AMF3IntVector* v) {
  if (!v) return writeNull();
  Nest nest(*this);
  if (referenceOrAdd(amf3kind::kIntVector, v, false)) return;
  writeU29(static_cast<uint32_t>(v->items.size() << 1) | 1);
  uint8_t f = v->fixed ? 1 : 0;
  write(&f, 1);
  for (int32_t x : v->items) putBigEndian(*this, x);
}

void AMF3Writer::writeUintVector(const AMF3UintVector* v) {
  if (!v) return writeNull();
  Nest nest(*this);
  if (referenceOrAdd(amf3kind::kUintVector, v, false)) return;
  writeU29(static_cast<uint32_t>(v->items.size() << 1) | 1);
  uint8_t f = v->fixed ? 1 : 0;
  write(&f, 1);
  for (uint32_t x : v->items) putBigEndian(*this, x);
}

// The session's uint32 array form: a vector that is never referenced again
// (each one is a fresh copy), written without building the container.
void AMF3Writer::writeUintArray(const uint32_t* items, uint32_t count, bool fixed) {
  Nest nest(*this);
  referenceOrAdd(amf3kind::kUintVector, nullptr, true);
  writeU29((count << 1) | 1);
  uint8_t f = fixed ? 1 : 0;
  write(&f, 1);
  for (uint32_t i = 0; i < count; ++i) putBigEndian(*this, items[i]);
}

void AMF3Writer::writeDoubleVector(const AMF3DoubleVector* v) {
  if (!v) return writeNull();
  Nest nest(*this);
  if (referenceOrAdd(amf3kind::kDoubleVector, v, false)) return;
  writeU29(static_cast<uint32_t>(v->items.size() << 1) | 1);
  uint8_t f = v->fixed ? 1 : 0;
  write(&f, 1);
  for (double x : v->items) putBigEndian(*this, x);
}

void AMF3Writer::writeObjectVector(const AMF3ObjectVector* v) {
  if (!v) return writeNull();
  Nest nest(*this);
  if (referenceOrAdd(amf3kind::kObjectVector, v, false)) return;
  writeU29(static_cast<uint32_t>(v->items.size() << 1) | 1);
  uint8_t f = v->fixed ? 1 : 0;
  write(&f, 1);
  writeStringBody(v->typeName.empty() ? "*" : v->typeName.c_str());
  for (const AMF3Value& x : v->items) writeValue(x);
}

void AMF3Writer::writeDictionary(const AMF3Dictionary* d) {
  if (!d) return writeNull();
  Nest nest(*this);
  if (referenceOrAdd(amf3kind::kDictionary, d, false)) return;
  writeU29(static_cast<uint32_t>(d->size() << 1) | 1);
  uint8_t f = d->weakKeys ? 1 : 0;
  write(&f, 1);
  for (const auto& e : d->entries()) {
    writeValue(e.first);
    writeValue(e.second);
  }
}

void AMF3Writer::writeValue(const AMF3Value& v) {
  using namespace amf3kind;
  switch (v.kind()) {
    case kFalse:
      return writeBool(false);
    case kTrue:
      return writeBool(true);
    case kInteger:
      return writeInt(v.asInt());
    case kDouble:
      return writeDouble(v.asDouble());
    case kString:
      return writeString(v.asString());
    case kXmlDocument:
    case kXml:
      return writeXml(v.as<AMF3Xml>());
    case kDate:
      return writeDate(v.as<AMF3Date>());
    case kArray:
      return writeArray(v.as<AMF3Array>());
    case kObject:
      return writeObject(v.as<AMF3Object>());
    case kByteArray:
      return writeByteArray(v.as<AMF3ByteArray>());
    case kIntVector:
      return writeIntVector(v.as<AMF3IntVector>());
    case kUintVector:
      return writeUintVector(v.as<AMF3UintVector>());
    case kDoubleVector:
      return writeDoubleVector(v.as<AMF3DoubleVector>());
    case kObjectVector:
      return writeObjectVector(v.as<AMF3ObjectVector>());
    case kDictionary:
      return writeDictionary(v.as<AMF3Dictionary>());
    default:
      return writeNull();  // undefined and unset are never sent
  }
}

void AMF3VectorWriter::write(const void* bytes, size_t length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  this->bytes.insert(this->bytes.end(), p, p + length);
}

}  // namespace tq
