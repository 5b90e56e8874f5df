// The telemetry stream's own AMF3 value model: a tagged value, the
// reference-counted object header with cycle groups, the object and traits
// interfaces and the containers AMF3 carries. Everything lives in process
// memory (never the collected heap), so the telemetry session can encode on
// any thread that holds its lock and no collected pointer lives here.
//
// Separate from the script runtime's AMF3 codec (vm/builtins/amf), which
// works on script objects; the two agree on the bytes (tests read one's
// output with the other).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tq {

class AMF3Writer;
class AMF3Reader;
class AMF3Object;
class AMF3CycleGroup;

namespace amf3kind {
enum : uint8_t {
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
  kIntVector = 13,
  kUintVector = 14,
  kDoubleVector = 15,
  kObjectVector = 16,
  kDictionary = 17,
  kUnset = 255,
};
}  // namespace amf3kind

// The common header of every payload of kinds 7 to 17. An object made by the
// reader starts at count 0; whoever keeps it retains it; releasing the last
// reference deletes it. Objects in a cycle group share the group's count.
class AMF3Counted {
 public:
  AMF3Counted() { live_.fetch_add(1, std::memory_order_relaxed); }
  AMF3Counted(const AMF3Counted&) = delete;
  AMF3Counted& operator=(const AMF3Counted&) = delete;
  virtual ~AMF3Counted();
  // Objects alive in the process (tests check that reading leaves none).
  static int64_t liveObjects() { return live_.load(std::memory_order_relaxed); }

  void retain();
  void release();
  int32_t refCount() const { return count_; }
  AMF3CycleGroup* cycleGroup() const { return group_; }
  // Every object this one retains (for the group's inner-edge count).
  virtual void forEachChild(const std::function<void(AMF3Counted*)>& fn) const { (void)fn; }
  // Releases every object this one holds (a dying group runs it on all its
  // members before freeing any, so no member reaches a freed one).
  virtual void dropChildren() {}

 private:
  friend class AMF3CycleGroup;
  int32_t count_ = 0;
  AMF3CycleGroup* group_ = nullptr;
  static inline std::atomic<int64_t> live_{0};
};

// Objects that reach each other through back-references while being read
// share one lifetime: the group counts only references from outside it and
// deletes every member together when that count reaches zero.
class AMF3CycleGroup {
 public:
  void join(AMF3Counted* member);
  // Reading finished: references between members stop counting.
  void close();
  bool closed() const { return closed_; }
  size_t size() const { return members_.size(); }
  int32_t count() const { return count_; }

 private:
  friend class AMF3Counted;
  void retain() { ++count_; }
  void release();
  std::vector<AMF3Counted*> members_;
  int32_t count_ = 0;
  bool closed_ = false;
  bool dying_ = false;
};

// A tagged value: the kind byte doubles as its AMF3 marker.
class AMF3Value {
 public:
  AMF3Value() = default;
  ~AMF3Value() { reset(); }
  AMF3Value(const AMF3Value& other) { copyFrom(other); }
  AMF3Value& operator=(const AMF3Value& other);
  AMF3Value(AMF3Value&& other) noexcept;
  AMF3Value& operator=(AMF3Value&& other) noexcept;

  static AMF3Value undefinedValue() { return ofKind(amf3kind::kUndefined); }
  static AMF3Value null() { return ofKind(amf3kind::kNull); }
  static AMF3Value boolean(bool b) { return ofKind(b ? amf3kind::kTrue : amf3kind::kFalse); }
  static AMF3Value integer(int32_t v);
  static AMF3Value number(double d);
  static AMF3Value string(const char* text);  // copies; null text gives null
  // Kinds 7 to 17; the value retains the object.
  static AMF3Value object(uint8_t kind, AMF3Counted* object);

  uint8_t kind() const { return kind_; }
  bool isObjectKind() const { return kind_ >= 7 && kind_ <= 17; }
  int32_t asInt() const { return i_; }
  double asDouble() const { return d_; }
  const char* asString() const { return s_; }
  AMF3Counted* asCounted() const { return isObjectKind() ? o_ : nullptr; }
  template <typename T>
  T* as() const {
    return dynamic_cast<T*>(asCounted());
  }

  void reset();
  bool operator==(const AMF3Value& other) const;
  // The dictionary's hash (text hash of the value's printed form, pointer
  // hash for objects).
  uint32_t hash() const;

 private:
  static AMF3Value ofKind(uint8_t k) {
    AMF3Value v;
    v.kind_ = k;
    return v;
  }
  void copyFrom(const AMF3Value& other);
  union {
    int32_t i_;
    double d_;
    char* s_;
    AMF3Counted* o_ = nullptr;
  };
  uint8_t kind_ = amf3kind::kUnset;
};

uint32_t amf3TextHash(const char* text);
uint32_t amf3PointerHash(const void* p);

class AMF3Traits {
 public:
  virtual ~AMF3Traits() = default;
  // A new empty instance of the class, or null when the class has none.
  virtual AMF3Object* createInstance() const = 0;
  virtual const char* className() const = 0;
  virtual int32_t memberCount() const = 0;
  virtual const char* memberName(int32_t i) const = 0;
  virtual bool isDynamic() const = 0;
  virtual bool isOwned() const { return false; }
  virtual bool isTemporary() const { return false; }
};

class AMF3Object : public AMF3Counted {
 public:
  virtual const AMF3Traits* traits() const = 0;
  virtual void writeSealedMembers(AMF3Writer& w) const = 0;
  // False when the object does not take the member (the caller skips it).
  virtual bool readSealedMember(AMF3Reader& r, const char* name) = 0;
  virtual const char* nextDynamicMemberName() { return nullptr; }
  virtual void writeDynamicMemberValue(AMF3Writer& w) { (void)w; }
  virtual bool readDynamicMember(AMF3Reader& r, const char* name);
  // Never written as a back-reference (stack-built records).
  virtual bool isTransient() const { return false; }
};

// Static traits of a record class: name and member names, no instances
// (except the request class, whose descriptor makes request records).
class RecordDescriptor : public AMF3Traits {
 public:
  RecordDescriptor(const char* name, const char* const* members, int32_t count,
                   AMF3Object* (*make)() = nullptr)
      : name_(name), members_(members), count_(count), make_(make) {}
  AMF3Object* createInstance() const override { return make_ ? make_() : nullptr; }
  const char* className() const override { return name_; }
  int32_t memberCount() const override { return count_; }
  const char* memberName(int32_t i) const override {
    return i >= 0 && i < count_ ? members_[i] : nullptr;
  }
  bool isDynamic() const override { return false; }

 private:
  const char* name_;
  const char* const* members_;
  int32_t count_;
  AMF3Object* (*make_)();
};

// Traits read from a stream: bound to a registered descriptor or anonymous.
class ReadTraits : public AMF3Traits, public std::enable_shared_from_this<ReadTraits> {
 public:
  ReadTraits(std::string name, const RecordDescriptor* bound, int32_t count, bool dynamic)
      : name_(std::move(name)), bound_(bound), count_(count), dynamic_(dynamic) {}
  AMF3Object* createInstance() const override;
  const char* className() const override { return name_.c_str(); }
  int32_t memberCount() const override { return count_; }
  const char* memberName(int32_t i) const override {
    return i >= 0 && static_cast<size_t>(i) < names_.size() ? names_[i].c_str() : nullptr;
  }
  bool isDynamic() const override { return dynamic_; }
  bool isOwned() const override { return true; }
  void addMemberName(std::string name) { names_.push_back(std::move(name)); }
  const RecordDescriptor* bound() const { return bound_; }

 private:
  std::string name_;
  const RecordDescriptor* bound_;
  int32_t count_;
  bool dynamic_;
  std::vector<std::string> names_;
};

// The object made for an unregistered class. It keeps its traits alive, so
// it may outlive the connection that read it.
class AMF3DynamicObject final : public AMF3Object {
 public:
  explicit AMF3DynamicObject(std::shared_ptr<const AMF3Traits> traits);
  const AMF3Traits* traits() const override { return traits_.get(); }
  void writeSealedMembers(AMF3Writer& w) const override;
  bool readSealedMember(AMF3Reader& r, const char* name) override;
  const char* nextDynamicMemberName() override;
  void writeDynamicMemberValue(AMF3Writer& w) override;
  bool readDynamicMember(AMF3Reader& r, const char* name) override;
  void forEachChild(const std::function<void(AMF3Counted*)>& fn) const override;
  void dropChildren() override {
    sealed_.clear();
    dynamic_.clear();
  }

  const AMF3Value* sealed(const char* name) const;
  size_t dynamicCount() const { return dynamic_.size(); }
  const std::pair<std::string, AMF3Value>& dynamicAt(size_t i) const { return dynamic_[i]; }

 private:
  std::shared_ptr<const AMF3Traits> traits_;
  std::vector<AMF3Value> sealed_;
  std::vector<std::pair<std::string, AMF3Value>> dynamic_;
  size_t enumIndex_ = 0;
};

class AMF3Date final : public AMF3Counted {
 public:
  explicit AMF3Date(double ms) : ms(ms) {}
  double ms;
};

class AMF3Xml final : public AMF3Counted {
 public:
  AMF3Xml(std::string text, bool document) : text(std::move(text)), document(document) {}
  std::string text;
  bool document;
};

// Bytes owned, or wrapped caller memory (never grown, always sent inline).
class AMF3ByteArray final : public AMF3Counted {
 public:
  AMF3ByteArray() = default;
  AMF3ByteArray(const uint8_t* data, uint32_t length) : wrapped_(data), length_(length) {}
  explicit AMF3ByteArray(std::vector<uint8_t> bytes)
      : owned_(std::move(bytes)), length_(static_cast<uint32_t>(owned_.size())) {}
  const uint8_t* data() const { return wrapped_ ? wrapped_ : owned_.data(); }
  uint32_t length() const { return length_; }
  bool ownsStorage() const { return wrapped_ == nullptr; }

 private:
  const uint8_t* wrapped_ = nullptr;
  std::vector<uint8_t> owned_;
  uint32_t length_ = 0;
};

class AMF3Array final : public AMF3Counted {
 public:
  std::vector<AMF3Value> dense;
  std::vector<std::pair<std::string, AMF3Value>> associative;
  void forEachChild(const std::function<void(AMF3Counted*)>& fn) const override;
  void dropChildren() override {
    dense.clear();
    associative.clear();
  }
};

template <typename T, uint8_t K>
class AMF3NumberVector final : public AMF3Counted {
 public:
  static constexpr uint8_t kKind = K;
  bool fixed = false;
  std::vector<T> items;
};
using AMF3IntVector = AMF3NumberVector<int32_t, amf3kind::kIntVector>;
using AMF3UintVector = AMF3NumberVector<uint32_t, amf3kind::kUintVector>;
using AMF3DoubleVector = AMF3NumberVector<double, amf3kind::kDoubleVector>;

class AMF3ObjectVector final : public AMF3Counted {
 public:
  bool fixed = false;
  std::string typeName;  // empty: written as "*"
  std::vector<AMF3Value> items;
  void forEachChild(const std::function<void(AMF3Counted*)>& fn) const override;
  void dropChildren() override { items.clear(); }
};

class AMF3Dictionary final : public AMF3Counted {
 public:
  bool weakKeys = false;
  void set(const AMF3Value& key, const AMF3Value& value);
  bool remove(const AMF3Value& key);
  const AMF3Value* get(const AMF3Value& key) const;
  bool has(const AMF3Value& key) const { return get(key) != nullptr; }
  size_t size() const { return entries_.size(); }
  const std::vector<std::pair<AMF3Value, AMF3Value>>& entries() const { return entries_; }
  void forEachChild(const std::function<void(AMF3Counted*)>& fn) const override;
  void dropChildren() override {
    entries_.clear();
    index_.clear();
  }

 private:
  std::vector<std::pair<AMF3Value, AMF3Value>> entries_;
  std::unordered_multimap<uint32_t, size_t> index_;  // value hash -> entry
};

}  // namespace tq
