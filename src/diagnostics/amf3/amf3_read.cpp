/*
 * Decodes AMF3 from a byte source into counted value objects, keeping the string, traits and
 * object tables that back-references index. The typed readers and readValue take one marker and
 * then parse its body; containers go through readContainer, which comes back to readValue for
 * their members. The tables sit in the context and hold a reference to each object they list, so
 * an object whose read fails partway is let go with its table entry. Once error_ is set, readBytes
 * and peekMarker refuse to go on. Entries must be added in stream order, since later references
 * are plain indices.
 */
#include <cmath>
#include <cstring>

#include "diagnostics/amf3/amf3_stream.h"

namespace tq {

AMF3ReadReferences::~AMF3ReadReferences() { clearAll(); }

// Takes a reference of its own, so an entry stays usable by later back-references even when
// nothing else holds the object.
void AMF3ReadReferences::addObject(AMF3Counted* o, uint8_t kind) {
  o->retain();
  objects_.emplace_back(o, kind);
}

AMF3Counted* AMF3ReadReferences::object(uint32_t i, uint8_t* kind) const {
  if (i >= objects_.size()) return nullptr;
  *kind = objects_[i].second;
  return objects_[i].first;
}

void AMF3ReadReferences::mark() {
  markStrings_ = strings_.size();
  markTraits_ = traits_.size();
  markObjects_ = objects_.size();
}

// Drops the entries added since mark(). The size checks matter because resize on a shorter table
// would pad it with blank entries. The marks themselves stay as they are.
void AMF3ReadReferences::rollback() {
  if (strings_.size() > markStrings_) strings_.resize(markStrings_);
  if (traits_.size() > markTraits_) traits_.resize(markTraits_);
  while (objects_.size() > markObjects_) {
    AMF3Counted* o = objects_.back().first;
    objects_.pop_back();
    o->release();
  }
}

void AMF3ReadReferences::clearObjects() {
  std::vector<std::pair<AMF3Counted*, uint8_t>> objects;
  // The table is emptied first, so destructors that run during the releases cannot meet
  // half-released entries.
  objects.swap(objects_);
  for (auto& p : objects) p.first->release();
  markObjects_ = 0;
}

void AMF3ReadReferences::clearAll() {
  clearObjects();
  strings_.clear();
  traits_.clear();
  markStrings_ = markTraits_ = 0;
}

size_t AMF3ReadReferences::memoryUsed() const {
  size_t n = 48 + strings_.capacity() * sizeof(std::string) + traits_.capacity() * 8 +
             objects_.capacity() * 16;
  for (const auto& s : strings_) n += s.capacity();
  return n;
}

bool AMF3SpanReader::read(void* buffer, size_t length) {
  // Subtracting keeps the test free of overflow, where pos_ + length could wrap. It relies on pos_
  // not exceeding length_, which this check preserves.
  if (length > length_ - pos_) return false;
  std::memcpy(buffer, data_ + pos_, length);
  pos_ += length;
  return true;
}

// Nesting of containers being read; a stream nested deeper than the bound
// is malformed (it could only exhaust the machine stack).
struct AMF3Reader::Depth {
  explicit Depth(AMF3Reader& r) : r(r) {
    if (++r.depth_ > kMaxNesting) r.setError(kMalformed);
  }
  ~Depth() { --r.depth_; }
  bool ok() const { return r.error_ == kNone; }
  AMF3Reader& r;
};

bool AMF3Reader::readBytes(void* dst, size_t n) {
  if (error_) return false;
  if (n == 0) return true;
  if (!read(dst, n)) {
    setError(kShort);
    return false;
  }
  return true;
}

// Reads the marker once and holds it in peeked_ until it is taken; a negative peeked_ means none
// is held. A held marker has already been read from the source, so repeated peeks do not advance
// it.
bool AMF3Reader::peekMarker(uint8_t* marker) {
  if (error_) return false;
  if (peeked_ < 0) {
    uint8_t m;
    if (!readBytes(&m, 1)) return false;
    peeked_ = m;
  }
  *marker = static_cast<uint8_t>(peeked_);
  return true;
}

bool AMF3Reader::takeMarker(uint8_t* m) {
  if (!peekMarker(m)) return false;
  peeked_ = -1;
  return true;
}

// Up to three bytes give 7 bits each while their high bit is set; a fourth gives all 8, for 29 in
// total. 0x81 0x00 yields (1 << 7) | 0 = 128, and four 0xFF bytes yield 0x1FFFFFFF.
bool AMF3Reader::readU29(uint32_t* out) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t b;
    if (!readBytes(&b, 1)) return false;
    if (i == 3) {
      v = (v << 8) | b;
      break;
    }
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  *out = v;
  return true;
}

bool AMF3Reader::readBool(bool* out) {
  uint8_t m;
  if (!takeMarker(&m)) return false;
  if (m != amf3kind::kTrue && m != amf3kind::kFalse) {
    setError(kMalformed);
    return false;
  }
  *out = m == amf3kind::kTrue;
  return true;
}

namespace {
// The first byte is the most significant: 3F F0 and six zero bytes give 1.0. Going through an
// integer makes the result independent of the host's byte order.
double doubleFromBits(const uint8_t* b) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | b[i];
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

int32_t truncateToInt(double d) {
  if (!std::isfinite(d)) return 0;
  double t = std::trunc(d);
  if (t >= 2147483648.0 || t < -2147483648.0) {
    // Outside int32: keep the low 32 bits of the integer, as a conversion
    // of an integral double would.
    double m = std::fmod(t, 4294967296.0);
    // fmod keeps the sign of t, so negatives are lifted into the unsigned range: -2147483649
    // becomes 2147483647, while 4294967295 passes unchanged and ends as -1.
    if (m < 0) m += 4294967296.0;
    return static_cast<int32_t>(static_cast<uint32_t>(m));
  }
  return static_cast<int32_t>(t);
}
}  // namespace

bool AMF3Reader::readInt(int32_t* out) {
  uint8_t m;
  if (!takeMarker(&m)) return false;
  if (m == amf3kind::kInteger) {
    // Bit 28 is the sign: 0x1FFFFFFF is 536870911 - 536870912 = -1, and 0x10000000 is -268435456.
    uint32_t v;
    if (!readU29(&v)) return false;
    *out = (v & 0x10000000) ? static_cast<int32_t>(v) - (1 << 29) : static_cast<int32_t>(v);
    return true;
  }
  if (m == amf3kind::kDouble) {
    uint8_t b[8];
    if (!readBytes(b, 8)) return false;
    *out = truncateToInt(doubleFromBits(b));
    return true;
  }
  setError(kMalformed);
  return false;
}

bool AMF3Reader::readUint(uint32_t* out) {
  uint8_t m;
  if (!peekMarker(&m)) return false;
  if (m == amf3kind::kInteger) {
    peeked_ = -1;
    return readU29(out);
  }
  // Doubles go through readInt, which keeps the low 32 bits: 4294967295.0 comes back as -1 and the
  // cast restores 4294967295.
  int32_t v;
  if (!readInt(&v)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool AMF3Reader::readDouble(double* out) {
  uint8_t m;
  if (!takeMarker(&m)) return false;
  if (m != amf3kind::kDouble) {
    setError(kMalformed);
    return false;
  }
  uint8_t b[8];
  if (!readBytes(b, 8)) {
    *out = -1.0;
    return false;
  }
  *out = doubleFromBits(b);
  return true;
}

bool AMF3Reader::readStringBody(std::string* out) {
  uint32_t h;
  if (!readU29(&h)) return false;
  // A clear low bit makes the rest a table index; a set one makes it a byte length, so 0x05
  // announces 2 bytes.
  if (!(h & 1)) {
    const std::string* s = context_->readRefs.string(h >> 1);
    if (!s) {
      setError(kMalformed);
      return false;
    }
    *out = *s;
    return true;
  }
  uint32_t len = h >> 1;
  // Empty strings take no table slot; adding one would shift the index of each later string.
  if (len == 0) {
    out->clear();
    return true;
  }
  if (len > available()) {  // cut short: nothing is sized by it
    setError(kShort);
    return false;
  }
  out->resize(len);
  if (!readBytes(out->data(), len)) return false;
  context_->readRefs.addString(*out);
  return true;
}

bool AMF3Reader::readString(std::string* out, bool* isNull) {
  uint8_t m;
  if (!takeMarker(&m)) return false;
  if (isNull) *isNull = false;
  if (m == amf3kind::kNull || m == amf3kind::kUndefined) {
    out->clear();
    if (isNull) *isNull = true;
    return true;
  }
  if (m != amf3kind::kString) {
    setError(kMalformed);
    return false;
  }
  return readStringBody(out);
}

// Registers a container before its members are read, for two reasons: a member may refer back to
// it, and its index must come before theirs. Each call needs one endProgress(), on failure too.
void AMF3Reader::beginProgress(AMF3Counted* o, uint8_t kind) {
  inProgress_.push_back(o);
  context_->readRefs.addObject(o, kind);
}

void AMF3Reader::endProgress() {
  inProgress_.pop_back();
  // The group stays open until the outermost container ends, as a later member may still join it.
  // group_ is cleared before close() so the next value starts with none.
  if (inProgress_.empty() && group_) {
    AMF3CycleGroup* g = group_;
    group_ = nullptr;
    g->close();
  }
}

// A back-reference to an object still being read, or to a member of the
// group being formed (which reaches one), links everything now in progress
// to it: those objects join the group, so no cycle runs through an object
// outside it.
void AMF3Reader::noteBackReference(AMF3Counted* o) {
  // Say array A holds object B and B refers to A: inProgress_ is [A, B], so both join. A reference
  // to a finished object outside the group forms no cycle and returns early.
  bool inProgress = group_ && o->cycleGroup() == group_;
  for (AMF3Counted* p : inProgress_) inProgress |= p == o;
  if (!inProgress) return;
  if (!group_) group_ = new AMF3CycleGroup();
  for (AMF3Counted* p : inProgress_) group_->join(p);
}

bool AMF3Reader::readReferenced(uint8_t kind, uint32_t h, AMF3Counted** out) {
  uint8_t k;
  AMF3Counted* o = context_->readRefs.object(h >> 1, &k);
  // The kind must match because callers cast the result to that type without a further check.
  if (!o || k != kind) {
    setError(kMalformed);
    return false;
  }
  noteBackReference(o);
  *out = o;
  return true;
}

AMF3Object* AMF3Reader::readObjectBody(bool* ok) {
  *ok = false;
  uint32_t h;
  if (!readU29(&h)) return nullptr;
  if (!(h & 1)) {
    AMF3Counted* o;
    if (!readReferenced(amf3kind::kObject, h, &o)) return nullptr;
    *ok = true;
    return static_cast<AMF3Object*>(o);
  }
  AMF3ReadReferences& refs = context_->readRefs;
  ReadTraits* traits;
  // Low bits 01 select known traits by index h >> 2. Otherwise the traits follow inline: bit 3
  // marks them dynamic and the member count starts at bit 4, so 0x23 means two sealed members, and
  // 0x0B means none but dynamic ones may follow.
  if ((h & 3) == 1) {
    traits = refs.traits(h >> 2);
    if (!traits) {
      setError(kMalformed);
      return nullptr;
    }
  } else {
    std::string name;
    if (!readStringBody(&name)) return nullptr;
    uint32_t count = h >> 4;
    if (count > available()) {  // each member name takes a byte at least
      setError(kShort);
      return nullptr;
    }
    auto t = std::make_shared<ReadTraits>(name, context_->registry.find(name),
                                          static_cast<int32_t>(count), (h & 8) != 0);
    for (uint32_t i = 0; i < count; ++i) {
      std::string member;
      if (!readStringBody(&member)) return nullptr;
      t->addMemberName(std::move(member));
    }
    // The raw pointer stays valid after t is moved, since the table takes over ownership; it names
    // the heap object, so nested reads that grow the table do not move it.
    traits = t.get();
    refs.addTraits(std::move(t));
  }
  // Every sealed value takes a byte at least: a count beyond the bytes
  // present is a value cut short, before any slot is made for it.
  if (static_cast<uint32_t>(traits->memberCount()) > available()) {
    setError(kShort);
    return nullptr;
  }
  AMF3Object* instance = traits->createInstance();
  if (!instance) {
    setError(kNoInstance);
    return nullptr;
  }
  beginProgress(instance, amf3kind::kObject);
  bool good = true;
  for (int32_t i = 0; good && i < traits->memberCount(); ++i) {
    const char* name = traits->memberName(i);
    if (!name) {
      setError(kMalformed);
      good = false;
      break;
    }
    // An instance that does not take the member returns false without an error; the value must
    // still be consumed, or the next member would start in the wrong place.
    if (!instance->readSealedMember(*this, name) && !error_) skipValue();
    good = !error_;
  }
  if (good && traits->isDynamic()) {
    for (;;) {
      std::string name;
      if (!readStringBody(&name)) {
        good = false;
        break;
      }
      if (name.empty()) break;
      if (!instance->readDynamicMember(*this, name.c_str()) && !error_) skipValue();
      if (error_) {
        good = false;
        break;
      }
    }
  }
  endProgress();
  // A failed instance is not released here: the reference table still holds it.
  if (!good) return nullptr;
  *ok = true;
  return instance;
}

AMF3Array* AMF3Reader::readArrayBody(bool* ok) {
  *ok = false;
  uint32_t h;
  if (!readU29(&h)) return nullptr;
  if (!(h & 1)) {
    AMF3Counted* o;
    if (!readReferenced(amf3kind::kArray, h, &o)) return nullptr;
    *ok = true;
    return static_cast<AMF3Array*>(o);
  }
  uint32_t dense = h >> 1;
  if (dense > available()) {
    setError(kShort);
    return nullptr;
  }
  auto* a = new AMF3Array();
  beginProgress(a, amf3kind::kArray);
  bool good = true;
  for (;;) {
    std::string name;
    if (!readStringBody(&name)) {
      good = false;
      break;
    }
    if (name.empty()) break;
    a->associative.emplace_back(std::move(name), AMF3Value());
    if (!readValue(&a->associative.back().second)) {
      good = false;
      break;
    }
  }
  if (good) {
    // Checked again because the named part has used up bytes: a count of 10 may fit 12 remaining
    // bytes at first, but not the 7 left after names and values took 5.
    if (dense > available()) {
      setError(kShort);
      good = false;
    } else {
      a->dense.reserve(dense);
    }
  }
  for (uint32_t i = 0; good && i < dense; ++i) {
    a->dense.emplace_back();
    good = readValue(&a->dense.back());
  }
  endProgress();
  if (!good) return nullptr;
  *ok = true;
  return a;
}

namespace {
template <typename T>
T bigEndian(const uint8_t* b) {
  uint64_t bits = 0;
  for (size_t i = 0; i < sizeof(T); ++i) bits = (bits << 8) | b[i];
  T v;
  if constexpr (sizeof(T) == 4) {
    uint32_t b32 = static_cast<uint32_t>(bits);
    std::memcpy(&v, &b32, 4);
  } else {
    std::memcpy(&v, &bits, 8);
  }
  return v;
}

template <typename V>
V* readNumberVector(AMF3Reader& r, uint32_t count, size_t width) {
  uint8_t fixed;
  if (!r.read(&fixed, 1)) {
    r.setError(AMF3Reader::kShort);
    return nullptr;
  }
  if (static_cast<uint64_t>(count) * width > r.available()) {  // whole payload present
    r.setError(AMF3Reader::kShort);
    return nullptr;
  }
  auto* v = new V();
  v->fixed = fixed != 0;
  v->items.resize(count);
  uint8_t b[8];
  // The payload check above lets this loop ignore the result of read(), and keeps an inflated
  // count from sizing the vector.
  for (uint32_t i = 0; i < count; ++i) {
    r.read(b, width);
    v->items[i] = bigEndian<typename decltype(v->items)::value_type>(b);
  }
  return v;
}
}  // namespace

// Reads one container of the given marker (already consumed); null with
// *ok set is a null marker's result.
AMF3Counted* AMF3Reader::readContainer(uint8_t marker, bool* ok) {
  using namespace amf3kind;
  *ok = false;
  Depth depth(*this);
  if (!depth.ok()) return nullptr;
  if (marker == kObject) return readObjectBody(ok);
  if (marker == kArray) return readArrayBody(ok);
  uint32_t h;
  if (!readU29(&h)) return nullptr;
  if (!(h & 1)) {
    AMF3Counted* o;
    uint8_t k;
    o = context_->readRefs.object(h >> 1, &k);
    if (!o || (k != marker)) {
      setError(kMalformed);
      return nullptr;
    }
    noteBackReference(o);
    *ok = true;
    return o;
  }
  uint32_t n = h >> 1;
  AMF3Counted* made = nullptr;
  switch (marker) {
    case kDate: {
      uint8_t b[8];
      if (!readBytes(b, 8)) return nullptr;
      made = new AMF3Date(doubleFromBits(b));
      break;
    }
    case kXml:
    case kXmlDocument:
    case kByteArray: {
      if (n > available()) {
        setError(kShort);
        return nullptr;
      }
      std::vector<uint8_t> bytes(n);
      if (!readBytes(bytes.data(), n)) return nullptr;
      if (marker == kByteArray) {
        made = new AMF3ByteArray(std::move(bytes));
      } else {
        made = new AMF3Xml(std::string(bytes.begin(), bytes.end()), marker == kXmlDocument);
      }
      break;
    }
    case kIntVector:
      made = readNumberVector<AMF3IntVector>(*this, n, 4);
      break;
    case kUintVector:
      made = readNumberVector<AMF3UintVector>(*this, n, 4);
      break;
    case kDoubleVector:
      made = readNumberVector<AMF3DoubleVector>(*this, n, 8);
      break;
    case kObjectVector: {
      uint8_t fixed;
      if (!readBytes(&fixed, 1)) return nullptr;
      std::string type;
      if (!readStringBody(&type)) return nullptr;
      if (n > available()) {
        setError(kShort);
        return nullptr;
      }
      auto* v = new AMF3ObjectVector();
      v->fixed = fixed != 0;
      v->typeName = type == "*" ? std::string() : type;
      beginProgress(v, marker);
      bool good = true;
      v->items.reserve(n);
      for (uint32_t i = 0; good && i < n; ++i) {
        v->items.emplace_back();
        good = readValue(&v->items.back());
      }
      endProgress();
      if (!good) return nullptr;
      *ok = true;
      return v;
    }
    case kDictionary: {
      // h equals 2n + 1, the least the rest of the dictionary can occupy: one flag byte plus a
      // byte for each key and value. Three entries give h = 7.
      if (h > available()) {
        setError(kShort);
        return nullptr;
      }
      uint8_t weak;
      if (!readBytes(&weak, 1)) return nullptr;
      auto* d = new AMF3Dictionary();
      d->weakKeys = weak != 0;
      beginProgress(d, marker);
      bool good = true;
      for (uint32_t i = 0; good && i < n; ++i) {
        AMF3Value key, value;
        good = readValue(&key) && readValue(&value);
        if (good) d->set(key, value);
      }
      endProgress();
      if (!good) return nullptr;
      *ok = true;
      return d;
    }
    default:
      setError(kMalformed);
      return nullptr;
  }
  if (!made) return nullptr;
  // These kinds hold no references to other values, so they can be listed after their body is
  // read; containers with members were listed earlier by beginProgress.
  context_->readRefs.addObject(made, marker);
  *ok = true;
  return made;
}

bool AMF3Reader::readObject(AMF3Object** out) {
  *out = nullptr;
  uint8_t m;
  if (!takeMarker(&m)) return false;
  if (m == amf3kind::kNull || m == amf3kind::kUndefined) return true;
  if (m != amf3kind::kObject) {
    setError(kMalformed);
    return false;
  }
  bool ok;
  AMF3Counted* o = readContainer(m, &ok);
  if (!ok) return false;
  // The table's own reference goes when the table is cleared, so the caller gets a separate one to
  // release.
  o->retain();
  *out = static_cast<AMF3Object*>(o);
  return true;
}

bool AMF3Reader::readArray(AMF3Array** out) {
  *out = nullptr;
  uint8_t m;
  // Peeked rather than taken, so that a lone value's marker is still there for readValue.
  if (!peekMarker(&m)) return false;
  if (m == amf3kind::kNull || m == amf3kind::kUndefined) {
    peeked_ = -1;
    return true;
  }
  if (m != amf3kind::kArray) {
    // A single value stands for a one-element array.
    // It is in progress while its value is read, so a back-reference in
    // that value puts it in the same cycle group as what it refers to.
    auto* holder = new AMF3Array();
    holder->retain();
    holder->dense.emplace_back();
    // Pushed directly, not through beginProgress: the holder has no counterpart in the stream, and
    // a table entry for it would shift later object indices by one.
    inProgress_.push_back(holder);
    bool ok = readValue(&holder->dense.back());
    endProgress();
    if (!ok) {
      holder->release();
      return false;
    }
    *out = holder;
    return true;
  }
  peeked_ = -1;
  bool ok;
  AMF3Counted* o = readContainer(m, &ok);
  if (!ok) return false;
  o->retain();
  *out = static_cast<AMF3Array*>(o);
  return true;
}

bool AMF3Reader::readValue(AMF3Value* out) {
  using namespace amf3kind;
  out->reset();
  uint8_t m;
  if (!peekMarker(&m)) return false;
  switch (m) {
    case kUndefined:
    case kNull:
    case kFalse:
    case kTrue:
      peeked_ = -1;
      *out = m == kUndefined ? AMF3Value::undefinedValue()
             : m == kNull    ? AMF3Value::null()
                             : AMF3Value::boolean(m == kTrue);
      return true;
    // The marker is left in place for numbers and strings because readInt, readDouble and
    // readString take it themselves.
    case kInteger: {
      int32_t v;
      if (!readInt(&v)) return false;
      *out = AMF3Value::integer(v);
      return true;
    }
    case kDouble: {
      double d;
      if (!readDouble(&d)) return false;
      *out = AMF3Value::number(d);
      return true;
    }
    case kString: {
      std::string s;
      if (!readString(&s)) return false;
      *out = AMF3Value::string(s.c_str());
      return true;
    }
    default:
      break;
  }
  if (m > kDictionary) {
    peeked_ = -1;
    setError(kMalformed);
    return false;
  }
  peeked_ = -1;
  bool ok;
  AMF3Counted* o = readContainer(m, &ok);
  if (!ok) return false;
  *out = AMF3Value::object(m, o);
  return true;
}

// Decodes in full instead of jumping ahead: strings, traits and objects inside the skipped value
// take table slots that later references count on.
bool AMF3Reader::skipValue() {
  AMF3Value scratch;
  return readValue(&scratch);
}

}  // namespace tq
