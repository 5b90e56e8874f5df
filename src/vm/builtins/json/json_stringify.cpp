// The JSON serialiser: writes 8-bit units (UTF-16 from the first unit that
// does not fit) into one growing buffer (no collected pointers in it) and
// makes one String at the end, so the text keeps every unit of its strings,
// lone surrogates included. Objects being written are kept by identity for
// the cycle check; they stay reachable through the holders on the machine
// stack while they are listed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "gc/heap/page_heap.h"
#include "platform/text/utf.h"
#include "vm/builtins/array/array_class.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/describe/describe_type.h"
#include "vm/builtins/json/json.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/names/namespace.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/type_env.h"
#include "vm/core/strings/string.h"
#include "vm/core/traits/traits.h"
#include "vm/core/values/number_to_text.h"

namespace tq {

namespace {

constexpr int32_t kCyclic = 1129;

bool isVectorTraits(const Traits* t) {
  for (; t; t = t->base()) {
    uint8_t n = t->builtinTypeNumber();
    if (n >= builtin_types::kVector && n <= builtin_types::kVectorUint) return true;
  }
  return false;
}

// The text so far: 8-bit units while every unit fits in 8 bits, 16-bit
// from the first that does not. The 8-bit text is a plain byte buffer
// written through a cursor (no terminator kept, no per-unit size checks
// beyond the room test).
class Output {
 public:
  // The 8-bit buffer of the thread's last run is reused (plain bytes, no
  // collected pointers): large texts then grow without fresh pages each
  // time. A nested run (from a toJSON or replacer) finds it taken and
  // starts its own.
  Output() {
    Narrow& kept = scratch();
    buf_ = kept.data;
    cap_ = kept.capacity;
    kept = Narrow();
    at_ = buf_;
    end_ = buf_ + cap_;
  }
  ~Output() {
    Narrow& kept = scratch();
    if (buf_ && cap_ <= kKeptCapacity && !kept.data) {
      kept.data = buf_;
      kept.capacity = cap_;
    } else {
      std::free(buf_);
    }
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  size_t size() const { return wide_ ? wideText_.size() : size_t(at_ - buf_); }
  bool wide() const { return wide_; }
  // The 8-bit text written so far (while not wide).
  const char* narrowText() const { return buf_; }
  [[gnu::always_inline]] void put(char16_t c) {
    if (!wide_) [[likely]] {
      if (c < 256) [[likely]] {
        if (at_ == end_) grow(1);
        *at_++ = char(c);
        return;
      }
      widen();
    }
    wideText_.push_back(c);
  }
  void ascii(const char* s, size_t n) {
    if (!wide_) {
      append(s, n);
      return;
    }
    for (size_t i = 0; i < n; ++i) wideText_.push_back(char16_t(uint8_t(s[i])));
  }
  template <class Ch>
  void units(const Ch* s, size_t n) {
    if constexpr (sizeof(Ch) == 1) {
      if (!wide_) {
        append(reinterpret_cast<const char*>(s), n);
        return;
      }
    } else {
      if (!wide_) {
        size_t i = 0;
        while (i < n && s[i] < 256) put(s[i++]);
        if (i == n) return;
        widen();
        s += i;
        n -= i;
      }
    }
    for (size_t i = 0; i < n; ++i) wideText_.push_back(char16_t(s[i]));
  }
  String* make(ScriptCore* core) {
    if (size() > size_t(INT32_MAX)) gcAbortTooLarge();
    if (!wide_) return core->newStringLatin1(buf_ ? buf_ : "", int32_t(at_ - buf_));
    return core->newStringUTF16(wideText_.data(), int32_t(wideText_.size()));
  }

 private:
  struct Narrow {
    char* data = nullptr;
    size_t capacity = 0;
  };
  void append(const char* s, size_t n) {
    if (size_t(end_ - at_) < std::max(n, size_t(16))) grow(std::max(n, size_t(16)));
    if (n <= 16) {
      // Names, short strings and numbers: fixed-size copies (inlined; two
      // may overlap) instead of a library call for a few bytes.
      if (n >= 8) {
        uint64_t head, tail;
        std::memcpy(&head, s, 8);
        std::memcpy(&tail, s + n - 8, 8);
        std::memcpy(at_, &head, 8);
        std::memcpy(at_ + n - 8, &tail, 8);
      } else if (n >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, s, 4);
        std::memcpy(&tail, s + n - 4, 4);
        std::memcpy(at_, &head, 4);
        std::memcpy(at_ + n - 4, &tail, 4);
      } else {
        for (size_t i = 0; i < n; ++i) at_[i] = s[i];
      }
    } else {
      std::memcpy(at_, s, n);
    }
    at_ += n;
  }
  [[gnu::noinline]] void grow(size_t more) {
    size_t used = size_t(at_ - buf_);
    if (more > SIZE_MAX / 2 - used) gcAbortTooLarge();
    size_t cap = std::max({cap_ * 2, used + more, size_t(4096)});
    char* fresh = static_cast<char*>(std::realloc(buf_, cap));
    if (!fresh) gcAbortTooLarge();
    buf_ = fresh;
    cap_ = cap;
    at_ = buf_ + used;
    end_ = buf_ + cap_;
  }
  void widen() {
    wide_ = true;
    size_t used = size_t(at_ - buf_);
    wideText_.reserve(std::max(cap_, size_t(16)));
    for (size_t i = 0; i < used; ++i) wideText_.push_back(char16_t(uint8_t(buf_[i])));
    at_ = buf_;
  }
  static constexpr size_t kKeptCapacity = size_t(16) << 20;
  static Narrow& scratch() {
    // Given back to the heap when the thread ends.
    struct Kept {
      Narrow n;
      ~Kept() { std::free(n.data); }
    };
    thread_local Kept kept;
    return kept.n;
  }
  bool wide_ = false;
  char* buf_ = nullptr;
  size_t cap_ = 0;
  char* at_ = nullptr;
  char* end_ = nullptr;
  std::u16string wideText_;
};

class JsonStringifier {
 public:
  JsonStringifier(Toplevel* top, ScriptObject* propertyList, ScriptObject* replacer, String* gap,
                  Namespace* toJSONNs)
      : top_(top),
        core_(top->core()),
        propertyList_(propertyList),
        replacer_(replacer),
        toJSONNs_(toJSONNs),
        toJSONName_(core_->internStringLatin1("toJSON")) {
    if (ClassClosure* ac = top->builtinClass(ArrayClass::kClassNumber)) arrayVTable_ = ac->instanceVTable();
    if (gap) {
      for (int32_t i = 0; i < gap->length(); ++i) gap_.push_back(char16_t(gap->charCodeAt(i)));
    }
  }

  // False when the top value was skipped.
  bool run(Atom value) {
    ClassClosure* oc = top_->objectClass();
    ScriptObject* holder = ScriptObject::create(oc->instanceVTable(), oc->prototype());
    String* empty = core_->emptyString();
    holder->setAtomProperty(empty->toAtom(), value);
    return writeValue(value, empty->toAtom(), holder, nullptr, false);
  }

  String* result() { return out_.make(core_); }

 private:
  void put(char16_t c) { out_.put(c); }
  void put(const char* s) { out_.ascii(s, std::strlen(s)); }
  void put(const std::u16string& s) {
    if (s.size() == 1)
      out_.put(s[0]);
    else
      out_.units(s.data(), s.size());
  }

  // No unit below 0x20, no quote and no backslash among eight 8-bit units.
  static bool plainEight(const uint8_t* p) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    uint64_t x;
    std::memcpy(&x, p, 8);
    uint64_t quote = x ^ (kOnes * '"'), slash = x ^ (kOnes * '\\');
    uint64_t hit = ((x - kOnes * 0x20) & ~x) | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash);
    return (hit & kHigh) == 0;
  }

  template <class Ch>
  void quoteUnits(const Ch* s, int32_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    put(u'"');
    int32_t run = 0;  // units since the last escape, copied in one step
    auto flush = [&](int32_t at) {
      out_.units(s + (at - run), size_t(run));
      run = 0;
    };
    for (int32_t i = 0; i < n; ++i) {
      if constexpr (sizeof(Ch) == 1) {
        // Eight units at a time while none needs an escape.
        while (n - i >= 8 && plainEight(s + i)) {
          i += 8;
          run += 8;
        }
        if (i == n) break;
      }
      uint32_t c = s[i];
      if (c >= 0x20 && c != '"' && c != '\\') {
        ++run;
        continue;
      }
      flush(i);
      put(u'\\');
      switch (c) {
        case '"': put(u'"'); break;
        case '\\': put(u'\\'); break;
        case 8: put(u'b'); break;
        case 9: put(u't'); break;
        case 10: put(u'n'); break;
        case 12: put(u'f'); break;
        case 13: put(u'r'); break;
        default:
          put(u'u');
          put(u'0');
          put(u'0');
          put(char16_t(kHex[c >> 4]));
          put(char16_t(kHex[c & 15]));
      }
    }
    flush(n);
    put(u'"');
  }
  void quote(String* s) {
    if (s->is8Bit())
      quoteUnits(s->chars8(), s->length());
    else
      quoteUnits(s->chars16(), s->length());
  }

  void putKey(Atom key) {
    if (atomIsString(key)) {
      quote(static_cast<String*>(atomPointer(key)));
    } else {
      quote(core_->atomToString(key));
    }
  }

  // A member's quoted name, the colon and (with a gap) a blank. The text of
  // a short 8-bit name is kept after its first use: the members of records
  // of one shape then cost one copy each. Kept texts are good while no
  // script has run (until then the names stay alive in their objects).
  void putMemberName(Atom key) {
    String* name = atomIsString(key) ? static_cast<String*>(atomPointer(key)) : nullptr;
    if (!name || !name->is8Bit() || name->length() > kKeptName) {
      putKey(key);
      put(u':');
      if (!gap_.empty()) put(u' ');
      return;
    }
    NameEntry& e = names_[(reinterpret_cast<uintptr_t>(name) >> 4) % kNameEntries];
    if (e.name == name && e.epoch == scriptRuns_) {
      out_.ascii(nameText_.data() + e.at, e.length);
      return;
    }
    size_t before = out_.size();
    quote(name);
    put(u':');
    if (!gap_.empty()) put(u' ');
    if (out_.wide()) return;
    if (nameText_.size() > kNameTextLimit) {
      nameText_.clear();
      for (NameEntry& n : names_) n.name = nullptr;
    }
    e = NameEntry{scriptRuns_, name, uint32_t(nameText_.size()), uint32_t(out_.size() - before)};
    nameText_.append(out_.narrowText() + before, e.length);
  }

  void putNumberText(Atom v) {
    if (atomTag(v) == kAtomInteger) {
      char buf[24];
      int64_t x = atomGetInt(v);
      int n = 0;
      bool neg = x < 0;
      uint64_t u = neg ? uint64_t(0) - uint64_t(x) : uint64_t(x);
      do {
        buf[n++] = char('0' + u % 10);
        u /= 10;
      } while (u);
      if (neg) buf[n++] = '-';
      std::reverse(buf, buf + n);
      out_.ascii(buf, size_t(n));
      return;
    }
    double d = atomToNumber(v);
    if (!std::isfinite(d)) {
      put("null");
      return;
    }
    // The text atomToString gives, written without making the String.
    NumberTextBuffer buf;
    std::string_view text = numberToText(buf, NumberTextMode::kShortest, 15, d, 0);
    out_.ascii(text.data(), text.size());
  }

  // toJSON of a primitive value: its class prototype's, remembered per
  // kind until script code next runs (only script can change a prototype).
  ScriptObject* primitiveToJSON(Atom value) {
    int kind = atomIsString(value) ? 0 : atomIsNumber(value) ? 1 : atomIsBoolean(value) ? 2 : -1;
    if (kind < 0) return toJSONOf(value);
    PrimitiveEntry& e = primitive_[kind];
    if (e.epoch != scriptRuns_) {
      e.fn = toJSONOf(value);
      e.epoch = scriptRuns_;
    }
    return e.fn;
  }

  // toJSON of a plain object or array without one of its own: the same for
  // every such object of one type and prototype, remembered until script
  // code next runs. Other objects (proxies, typed objects) look it up.
  ScriptObject* objectToJSON(Atom value) {
    auto* o = static_cast<ScriptObject*>(atomPointer(value));
    const std::type_info& type = typeid(*o);
    if (type != typeid(ScriptObject) && type != typeid(ArrayObject)) {
      ++scriptRuns_;  // a proxy's look-up runs script
      return toJSONOf(value);
    }
    if (AtomHashtable* h = o->dynamicTable(false); h && h->contains(toJSONName_->toAtom())) return toJSONOf(value);
    uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(o->vtable())) * 31 + reinterpret_cast<uintptr_t>(o->delegate());
    ObjectEntry& e = objects_[(key * 0x9E3779B97F4A7C15ull) >> 60];
    if (e.epoch != scriptRuns_ || e.vtable != o->vtable() || e.delegate != o->delegate()) {
      ScriptObject* fn = toJSONOf(value);
      e = ObjectEntry{scriptRuns_, o->vtable(), o->delegate(), fn};
    }
    return e.fn;
  }

  // The function found under toJSON (as3ns first, then public), or null.
  ScriptObject* toJSONOf(Atom value) {
    DispatchTable* vt = top_->vtableOf(value);
    if (!vt) return nullptr;
    for (Namespace* ns : {toJSONNs_, top_->publicNamespace()}) {
      if (!ns) continue;
      Multiname m(ns, toJSONName_);
      if (!top_->hasProperty(value, m, vt)) continue;
      Atom f = top_->getProperty(value, m, vt);
      if (atomIsObject(f) && ScriptObject::isFunction(static_cast<ScriptObject*>(atomPointer(f))))
        return static_cast<ScriptObject*>(atomPointer(f));
      return nullptr;
    }
    return nullptr;
  }

  Atom keyString(Atom key) {
    return atomIsString(key) ? key : core_->atomToString(key)->toAtom();
  }

  static bool skipped(Atom v) {
    if (atomIsUndefined(v) || atomTag(v) == kAtomNamespace) return true;
    return atomIsObject(v) && ScriptObject::isFunction(static_cast<ScriptObject*>(atomPointer(v)));
  }

  // Writes value (the property key of holder); sep is written first, then
  // the key when withKey. False when the value was skipped (nothing written).
  bool writeValue(Atom value, Atom key, ScriptObject* holder, const std::u16string* sep, bool withKey) {
    core_->checkStack(top_);
    if (!atomIsNull(value) && !atomIsUndefined(value)) {
      ScriptObject* f = atomIsObject(value) ? objectToJSON(value) : primitiveToJSON(value);
      if (f) {
        Atom argv[2] = {value, keyString(key)};
        ++scriptRuns_;
        value = f->call(1, argv);
      }
    }
    if (replacer_) {
      Atom argv[3] = {holder->toAtom(), keyString(key), value};
      ++scriptRuns_;
      value = replacer_->call(2, argv);
    }
    if (skipped(value)) return false;
    if (sep) put(*sep);
    if (withKey) putMemberName(key);
    if (atomIsNull(value)) {
      put("null");
    } else if (atomIsBoolean(value)) {
      put(value == kTrueAtom ? "true" : "false");
    } else if (atomIsNumber(value)) {
      putNumberText(value);
    } else if (atomIsString(value)) {
      quote(static_cast<String*>(atomPointer(value)));
    } else if (atomIsObject(value)) {
      auto* o = static_cast<ScriptObject*>(atomPointer(value));
      if (o->toArrayObject() || isVectorTraits(o->traits()))
        writeArray(o);
      else
        writeObject(o);
    } else {
      put("null");
    }
    return true;
  }

  struct Nest {
    JsonStringifier* s;
    uintptr_t id;
    size_t indentLength;
    Nest(JsonStringifier* self, ScriptObject* o) : s(self), id(reinterpret_cast<uintptr_t>(o)) {
      // The first kScanned levels are searched directly; deeper ones also
      // go into the set, so a deep document stays linear.
      size_t depth = s->writing_.size();
      const uintptr_t* open = s->writing_.data();
      for (size_t k = 0, n = std::min(depth, kScanned); k < n; ++k)
        if (open[k] == id) s->top_->throwTypeError(kCyclic);
      if (depth >= kScanned && !s->deepWriting_.insert(id).second) s->top_->throwTypeError(kCyclic);
      s->writing_.push_back(id);
      indentLength = s->indent_.size();
      if (!s->gap_.empty()) s->indent_.append(s->gap_);
    }
    ~Nest() {
      s->writing_.pop_back();
      if (s->writing_.size() >= kScanned) s->deepWriting_.erase(id);
      s->indent_.resize(indentLength);
    }
  };
  static constexpr size_t kScanned = 32;

  // The separators before the first member and before each later one: a
  // comma alone without a gap (shared, nothing built), else a line break
  // and the indentation.
  struct Separators {
    std::u16string firstText, laterText;
    const std::u16string* first;
    const std::u16string* later;
  };
  void separators(Separators& s) {
    static const std::u16string kNone, kComma = u",";
    s.first = &kNone;
    s.later = &kComma;
    if (gap_.empty()) return;
    s.firstText = u"\n" + indent_;
    s.laterText = u",\n" + indent_;
    s.first = &s.firstText;
    s.later = &s.laterText;
  }
  void closing(size_t outerIndent) {
    if (gap_.empty()) return;
    put(u'\n');
    out_.units(indent_.data(), outerIndent);
  }

  void writeArray(ScriptObject* a) {
    Nest nest(this, a);
    Separators seps;
    separators(seps);
    put(u'[');
    // An Array of the class itself (no script subclass with its own length)
    // answers its length field; others read the property.
    ArrayObject* arr = a->toArrayObject();
    bool own = arr && a->vtable() == arrayVTable_;
    if (!own) ++scriptRuns_;  // a subclass's length may be a getter
    uint32_t n = own ? arr->getLength() : a->getLengthProperty();
    for (uint32_t i = 0; i < n; ++i) {
      const std::u16string* sep = i ? seps.later : seps.first;
      Atom v = a->getUintProperty(i);
      if (!writeValue(v, atomFromUint32(i), a, sep, false)) {
        put(*sep);
        put("null");
      }
    }
    if (n) closing(nest.indentLength);
    put(u']');
  }

  void writeObject(ScriptObject* o) {
    Nest nest(this, o);
    Separators seps;
    separators(seps);
    bool any = false;
    auto member = [&](Atom key, Atom v) {
      if (writeValue(v, key, o, any ? seps.later : seps.first, true)) any = true;
    };
    put(u'{');
    if (propertyList_) {
      uint32_t n = propertyList_->getLengthProperty();
      for (uint32_t i = 0; i < n; ++i) {
        Atom e = propertyList_->getUintProperty(i);
        String* name;
        if (atomIsString(e))
          name = core_->internString(static_cast<String*>(atomPointer(e)));
        else if (atomTag(e) == kAtomInteger && atomGetInt(e) >= 0)
          name = core_->atomToInternedString(e);
        else
          continue;
        Multiname m(top_->publicNamespace(), name);
        ++scriptRuns_;  // the name may be a getter's
        Atom v = top_->hasProperty(o->toAtom(), m, o->vtable()) ? top_->getProperty(o->toAtom(), m, o->vtable())
                                                                : kUndefinedAtom;
        member(name->toAtom(), v);
      }
    } else {
      Traits* t = o->traits();
      if (t && t->base()) {
        // Variables, then readable accessors, in the description's order.
        for (bool accessors : {false, true}) {
          forEachDescribedMember(top_, t, true, [&](const DescribedMember& d) {
            bool isAccessor = d.kind == DescribedMember::kAccessor;
            if (d.kind == DescribedMember::kMethod || isAccessor != accessors) return true;
            if (!d.readable || d.transient) return true;
            Multiname m(d.ns, d.name);
            if (isAccessor) ++scriptRuns_;
            member(d.name->toAtom(), top_->getProperty(o->toAtom(), m, o->vtable()));
            return true;
          });
        }
      }
      if (typeid(*o) == typeid(ScriptObject)) {
        // A plain object enumerates its own table: step it directly (read
        // again each time, as a toJSON or replacer may change the object).
        Atom name = kUndefinedAtom, v = kUndefinedAtom;
        AtomHashtable* h = o->dynamicTable(false);
        uint64_t seen = scriptRuns_;
        for (int32_t i = 0; h && (i = h->nextEntry(i, name, v));) {
          if (name >= 5) member(name, v);  // what nextName answers null for
          if (seen != scriptRuns_) {
            h = o->dynamicTable(false);
            seen = scriptRuns_;
          }
        }
      } else {
        for (int32_t i = o->nextNameIndex(0); i > 0; i = o->nextNameIndex(i)) {
          ++scriptRuns_;  // a proxy's enumeration runs script
          Atom name = o->nextName(i);
          if (atomIsUndefined(name) || atomIsNull(name)) continue;
          member(name, o->nextValue(i));
        }
      }
    }
    if (any) closing(nest.indentLength);
    put(u'}');
  }

  Toplevel* top_;
  ScriptCore* core_;
  ScriptObject* propertyList_;
  ScriptObject* replacer_;
  Namespace* toJSONNs_;
  String* toJSONName_;
  DispatchTable* arrayVTable_ = nullptr;
  std::u16string gap_;
  std::u16string indent_;
  Output out_;
  // The objects being written, outermost first (their addresses: they
  // stay reachable through the holders on the machine stack), and those
  // below the first kScanned levels once more for a quick test.
  std::vector<uintptr_t> writing_;
  std::unordered_set<uintptr_t> deepWriting_;
  // Calls out to script so far; a remembered primitive toJSON is good while
  // this has not moved.
  uint64_t scriptRuns_ = 0;
  struct PrimitiveEntry {
    uint64_t epoch = ~uint64_t(0);
    ScriptObject* fn = nullptr;
  } primitive_[3];
  static constexpr int32_t kKeptName = 64;
  static constexpr size_t kNameEntries = 64, kNameTextLimit = size_t(1) << 16;
  struct NameEntry {
    uint64_t epoch = ~uint64_t(0);
    String* name = nullptr;
    uint32_t at = 0, length = 0;
  } names_[kNameEntries];
  std::string nameText_;  // the kept texts, one after the other
  static constexpr size_t kObjectEntries = 16;  // the top four bits of the hash
  struct ObjectEntry {
    uint64_t epoch = ~uint64_t(0);
    DispatchTable* vtable = nullptr;
    ScriptObject* delegate = nullptr;
    ScriptObject* fn = nullptr;
  } objects_[kObjectEntries];
};

}  // namespace

String* jsonStringify(Toplevel* top, Atom value, ScriptObject* propertyList, ScriptObject* replacer,
                      String* gap, Namespace* toJSONNs) {
  JsonStringifier s(top, propertyList, replacer, gap, toJSONNs);
  if (!s.run(value)) return nullptr;
  return s.result();
}

std::string stringifyJSONText(Toplevel* top, Atom value, int indent) {
  indent = indent < 0 ? 0 : indent > 10 ? 10 : indent;
  String* gap = top->core()->newStringLatin1("          ", indent);
  String* s = jsonStringify(top, value, nullptr, nullptr, gap, nullptr);
  if (!s) return "null";
  std::string out;
  out.reserve(size_t(s->length()));
  for (int32_t i = 0; i < s->length(); ++i) {
    uint32_t c = s->charCodeAt(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s->length()) {
      uint32_t d = s->charCodeAt(i + 1);
      if (d >= 0xDC00 && d <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
        ++i;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;  // a lone surrogate has no UTF-8 form
    appendUtf8CodePoint(out, c);
  }
  return out;
}

}  // namespace tq
