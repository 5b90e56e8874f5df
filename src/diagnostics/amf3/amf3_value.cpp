/*
 * Implements the value and object side of AMF3: reference counts, tagged values, dynamic objects
 * and the dictionary. An `AMF3Value` owns its string copy or one counted reference. Objects that
 * refer to each other in a circle hand their counts to an `AMF3CycleGroup`, which lives and dies
 * as one. That works only if `forEachChild` reports the references a member holds, since `close`
 * subtracts them.
 */
#include "diagnostics/amf3/amf3_value.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/amf3/amf3_stream.h"

namespace tq {

AMF3Counted::~AMF3Counted() { live_.fetch_sub(1, std::memory_order_relaxed); }

void AMF3Counted::retain() {
  if (group_) {
    group_->retain();
  } else {
    ++count_;
  }
}

// Without a group the last release deletes the object, and so does a release of one that was never
// retained.
void AMF3Counted::release() {
  if (group_) {
    group_->release();
    return;
  }
  if (count_ <= 1) {
    count_ = 0;
    delete this;
    return;
  }
  --count_;
}

// Moves the member's count into the group, so references taken earlier stay valid. A member that
// already has a group is left where it is.
void AMF3CycleGroup::join(AMF3Counted* member) {
  if (member->group_) return;
  member->group_ = this;
  count_ += member->count_;
  member->count_ = 0;
  members_.push_back(member);
}

// Must run once all members have joined and hold their children. Three counted references, one of
// them from an object to itself, leave 2.
void AMF3CycleGroup::close() {
  // References one member holds to another were counted while the group
  // was open; they do not keep the group alive.
  int32_t inner = 0;
  for (AMF3Counted* m : members_) {
    m->forEachChild([&](AMF3Counted* c) {
      if (c && c->group_ == this) ++inner;
    });
  }
  count_ -= inner;
  closed_ = true;
  if (count_ <= 0) {
    // Nothing outside holds the group, so one reference is made up for `release` to drop. The
    // group is deleted by that call and must not be touched afterwards.
    count_ = 1;
    release();
  }
}

// An open group never dies, even at count 0. While dying, members that drop their children call
// back in here, and `dying_` turns those calls away.
void AMF3CycleGroup::release() {
  if (dying_) return;
  if (--count_ > 0 || !closed_) return;
  dying_ = true;
  std::vector<AMF3Counted*> members;
  members.swap(members_);
  // All children are dropped before the first delete, so no member releases one that is already
  // freed.
  for (AMF3Counted* m : members) m->dropChildren();
  for (AMF3Counted* m : members) delete m;
  delete this;
}

AMF3Value& AMF3Value::operator=(const AMF3Value& other) {
  if (this != &other) {
    // The copy takes its own reference first. If `other` sits inside an object only this value
    // holds, clearing this value first would destroy the source.
    AMF3Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

AMF3Value::AMF3Value(AMF3Value&& other) noexcept : kind_(other.kind_) {
  // Copies the raw payload, whichever kind it is. Ownership moves without a retain, so the source
  // must become unset or both would release it.
  std::memcpy(&d_, &other.d_, sizeof d_);
  other.kind_ = amf3kind::kUnset;
  other.o_ = nullptr;
}

AMF3Value& AMF3Value::operator=(AMF3Value&& other) noexcept {
  if (this != &other) {
    reset();
    std::memcpy(&d_, &other.d_, sizeof d_);
    kind_ = other.kind_;
    other.kind_ = amf3kind::kUnset;
    other.o_ = nullptr;
  }
  return *this;
}

AMF3Value AMF3Value::integer(int32_t v) {
  AMF3Value r = ofKind(amf3kind::kInteger);
  r.i_ = v;
  return r;
}

AMF3Value AMF3Value::number(double d) {
  AMF3Value r = ofKind(amf3kind::kDouble);
  r.d_ = d;
  return r;
}

AMF3Value AMF3Value::string(const char* text) {
  if (!text) return null();
  AMF3Value r = ofKind(amf3kind::kString);
  r.s_ = strdup(text);
  return r;
}

AMF3Value AMF3Value::object(uint8_t kind, AMF3Counted* object) {
  if (!object) return null();
  AMF3Value r = ofKind(kind);
  r.o_ = object;
  object->retain();
  return r;
}

// Overwrites without releasing, so this value must hold nothing beforehand.
void AMF3Value::copyFrom(const AMF3Value& other) {
  kind_ = other.kind_;
  if (kind_ == amf3kind::kString) {
    s_ = strdup(other.s_);
  } else if (other.isObjectKind()) {
    o_ = other.o_;
    o_->retain();
  } else {
    d_ = other.d_;
  }
}

void AMF3Value::reset() {
  if (kind_ == amf3kind::kString) {
    std::free(s_);
  } else if (isObjectKind() && o_) {
    AMF3Counted* o = o_;
    // Cleared before the release, because that may run destructors which reach this value again.
    o_ = nullptr;
    kind_ = amf3kind::kUnset;
    o->release();
  }
  o_ = nullptr;
  kind_ = amf3kind::kUnset;
}

// Undefined equals null; otherwise kinds must match, so integer 1 differs from double 1.0. Objects
// compare by identity.
bool AMF3Value::operator==(const AMF3Value& other) const {
  auto nullish = [](uint8_t k) { return k == amf3kind::kUndefined || k == amf3kind::kNull; };
  if (nullish(kind_) && nullish(other.kind_)) return true;
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case amf3kind::kFalse:
    case amf3kind::kTrue:
    case amf3kind::kUnset:
      return true;
    case amf3kind::kInteger:
      return i_ == other.i_;
    case amf3kind::kDouble:
      return d_ == other.d_;
    case amf3kind::kString:
      return std::strcmp(s_, other.s_) == 0;
    default:
      return o_ == other.o_;
  }
}

uint32_t amf3TextHash(const char* text) {
  uint32_t h = 0;
  for (const char* p = text; *p; ++p) {
    // Bytes are sign-extended: 0xC3 enters as 0xFFFFFFC3 and changes the upper bits too.
    uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
    h = c ^ ((h << 4) | (h >> 28));
  }
  return h;
}

uint32_t amf3PointerHash(const void* p) {
  uint64_t key = reinterpret_cast<uintptr_t>(p);
  uint32_t h = 0x811C9DC5u;
  for (int i = 0; i < 8; ++i) {
    uint32_t b = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(key >> (8 * i))));
    h = (h ^ b) * 16777619u;
  }
  return h;
}

uint32_t AMF3Value::hash() const {
  char buf[64];
  switch (kind_) {
    case amf3kind::kTrue:
      return amf3TextHash("1");
    case amf3kind::kInteger:
      std::snprintf(buf, sizeof buf, "%d", i_);
      return amf3TextHash(buf);
    case amf3kind::kDouble: {
      // Measured first, since a large double printed with "%f" runs to over 300 digits.
      std::vector<char> big(static_cast<size_t>(std::snprintf(nullptr, 0, "%f", d_)) + 1);
      std::snprintf(big.data(), big.size(), "%f", d_);
      return amf3TextHash(big.data());
    }
    case amf3kind::kString:
      return amf3TextHash(s_);
    default:
      if (isObjectKind()) return amf3PointerHash(o_);
      return amf3TextHash("0");
  }
}

bool AMF3Object::readDynamicMember(AMF3Reader& r, const char* name) {
  (void)name;
  // The value must be consumed even though it is unwanted, or its bytes would be taken for the
  // next member name.
  r.skipValue();
  return true;
}

AMF3Object* ReadTraits::createInstance() const {
  if (bound_) return bound_->createInstance();
  // `shared_from_this` needs these traits to be owned by a `shared_ptr`; the object then keeps
  // them alive.
  return new AMF3DynamicObject(shared_from_this());
}

AMF3DynamicObject::AMF3DynamicObject(std::shared_ptr<const AMF3Traits> traits) : traits_(std::move(traits)) {
  sealed_.resize(static_cast<size_t>(traits_->memberCount()));
}

void AMF3DynamicObject::writeSealedMembers(AMF3Writer& w) const {
  for (const AMF3Value& v : sealed_) w.writeValue(v);
}

bool AMF3DynamicObject::readSealedMember(AMF3Reader& r, const char* name) {
  for (int32_t i = 0; i < traits_->memberCount(); ++i) {
    const char* n = traits_->memberName(i);
    if (n && std::strcmp(n, name) == 0) return r.readValue(&sealed_[static_cast<size_t>(i)]);
  }
  return false;
}

// Steps past the member it names, so `writeDynamicMemberValue` writes the one before `enumIndex_`.
// The final null also rewinds for the next enumeration.
const char* AMF3DynamicObject::nextDynamicMemberName() {
  if (enumIndex_ >= dynamic_.size()) {
    enumIndex_ = 0;
    return nullptr;
  }
  return dynamic_[enumIndex_++].first.c_str();
}

void AMF3DynamicObject::writeDynamicMemberValue(AMF3Writer& w) {
  if (enumIndex_ > 0) w.writeValue(dynamic_[enumIndex_ - 1].second);
}

bool AMF3DynamicObject::readDynamicMember(AMF3Reader& r, const char* name) {
  // The entry is added before its value is read; repeated names are kept as separate entries.
  dynamic_.emplace_back(name, AMF3Value());
  return r.readValue(&dynamic_.back().second);
}

void AMF3DynamicObject::forEachChild(const std::function<void(AMF3Counted*)>& fn) const {
  for (const AMF3Value& v : sealed_) fn(v.asCounted());
  for (const auto& p : dynamic_) fn(p.second.asCounted());
}

const AMF3Value* AMF3DynamicObject::sealed(const char* name) const {
  for (int32_t i = 0; i < traits_->memberCount(); ++i) {
    const char* n = traits_->memberName(i);
    if (n && std::strcmp(n, name) == 0) return &sealed_[static_cast<size_t>(i)];
  }
  return nullptr;
}

void AMF3Array::forEachChild(const std::function<void(AMF3Counted*)>& fn) const {
  for (const AMF3Value& v : dense) fn(v.asCounted());
  for (const auto& p : associative) fn(p.second.asCounted());
}

void AMF3ObjectVector::forEachChild(const std::function<void(AMF3Counted*)>& fn) const {
  for (const AMF3Value& v : items) fn(v.asCounted());
}

void AMF3Dictionary::set(const AMF3Value& key, const AMF3Value& value) {
  uint32_t h = key.hash();
  auto range = index_.equal_range(h);
  for (auto it = range.first; it != range.second; ++it) {
    if (entries_[it->second].first == key) {
      entries_[it->second].second = value;
      return;
    }
  }
  // Positions in `entries_` are indexed by hash, so the size is taken before the entry is
  // appended.
  index_.emplace(h, entries_.size());
  entries_.emplace_back(key, value);
}

bool AMF3Dictionary::remove(const AMF3Value& key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      entries_.erase(it);
      // Erasing shifts the later entries down, which makes their stored positions wrong.
      index_.clear();
      for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first.hash(), i);
      return true;
    }
  }
  return false;
}

// The pointer goes stale at the next `set` of a new key or `remove`.
const AMF3Value* AMF3Dictionary::get(const AMF3Value& key) const {
  auto range = index_.equal_range(key.hash());
  for (auto it = range.first; it != range.second; ++it) {
    if (entries_[it->second].first == key) return &entries_[it->second].second;
  }
  return nullptr;
}

void AMF3Dictionary::forEachChild(const std::function<void(AMF3Counted*)>& fn) const {
  for (const auto& e : entries_) {
    // Keys can be objects too, and a missed one would leave a group's count too high to reach
    // zero.
    fn(e.first.asCounted());
    fn(e.second.asCounted());
  }
}

}  // namespace tq
