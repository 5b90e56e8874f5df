// The JSON serialiser: writes UTF-16 units into one growing buffer (no
// collected pointers in it) and makes one String at the end, so the text
// keeps every unit of its strings, lone surrogates included. Objects being
// written are kept by identity for the cycle check; they stay reachable
// through the holders on the machine stack while they are in the set.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>

#include "gc/heap/page_heap.h"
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
// from the first that does not.
class Output {
 public:
  // The 8-bit buffer of the thread's last run is reused (plain bytes, no
  // collected pointers): large texts then grow without fresh pages each
  // time. A nested run (from a toJSON or replacer) finds it taken and
  // starts its own.
  Output() {
    narrow_.swap(scratch());
    narrow_.clear();
  }
  ~Output() {
    if (narrow_.capacity() <= kKeptCapacity) {
      narrow_.clear();
      scratch().swap(narrow_);
    }
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  size_t size() const { return wide_ ? wideText_.size() : narrow_.size(); }
  void put(char16_t c) {
    if (!wide_) {
      if (c < 256) {
        narrow_.push_back(char(c));
        return;
      }
      widen();
    }
    wideText_.push_back(c);
  }
  void ascii(const char* s, size_t n) {
    if (!wide_) {
      narrow_.append(s, n);
      return;
    }
    for (size_t i = 0; i < n; ++i) wideText_.push_back(char16_t(uint8_t(s[i])));
  }
  template <class Ch>
  void units(const Ch* s, size_t n) {
    if constexpr (sizeof(Ch) == 1) {
      if (!wide_) {
        narrow_.append(reinterpret_cast<const char*>(s), n);
        return;
      }
    } else {
      if (!wide_) {
        size_t i = 0;
        while (i < n && s[i] < 256) narrow_.push_back(char(s[i++]));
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
    if (!wide_) return core->newStringLatin1(narrow_.data(), int32_t(narrow_.size()));
    return core->newStringUTF16(wideText_.data(), int32_t(wideText_.size()));
  }

 private:
  void widen() {
    wide_ = true;
    wideText_.reserve(narrow_.capacity());
    for (char c : narrow_) wideText_.push_back(char16_t(uint8_t(c)));
    std::string().swap(narrow_);
  }
  static constexpr size_t kKeptCapacity = size_t(16) << 20;
  static std::string& scratch() {
    thread_local std::string buffer;
    return buffer;
  }
  bool wide_ = false;
  std::string narrow_;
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
  void put(const std::u16string& s) { out_.units(s.data(), s.size()); }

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
    String* s = core_->atomToString(v);
    if (s->is8Bit())
      out_.units(s->chars8(), size_t(s->length()));
    else
      out_.units(s->chars16(), size_t(s->length()));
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
      ScriptObject* f = atomIsObject(value) ? toJSONOf(value) : primitiveToJSON(value);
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
    if (withKey) {
      putKey(key);
      put(u':');
      if (!gap_.empty()) put(u' ');
    }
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
      if (!s->writing_.insert(id).second) s->top_->throwTypeError(kCyclic);
      indentLength = s->indent_.size();
      s->indent_.append(s->gap_);
    }
    ~Nest() {
      s->writing_.erase(id);
      s->indent_.resize(indentLength);
    }
  };

  void separators(std::u16string& first, std::u16string& later) {
    if (gap_.empty()) {
      later = u",";
      return;
    }
    first = u"\n" + indent_;
    later = u",\n" + indent_;
  }
  void closing(size_t outerIndent) {
    if (gap_.empty()) return;
    put(u'\n');
    out_.units(indent_.data(), outerIndent);
  }

  void writeArray(ScriptObject* a) {
    Nest nest(this, a);
    std::u16string first, later;
    separators(first, later);
    put(u'[');
    uint32_t n = a->getLengthProperty();
    for (uint32_t i = 0; i < n; ++i) {
      const std::u16string* sep = i ? &later : &first;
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
    std::u16string first, later;
    separators(first, later);
    bool any = false;
    auto member = [&](Atom key, Atom v) {
      if (writeValue(v, key, o, any ? &later : &first, true)) any = true;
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
      for (int32_t i = o->nextNameIndex(0); i > 0; i = o->nextNameIndex(i)) {
        Atom name = o->nextName(i);
        if (atomIsUndefined(name) || atomIsNull(name)) continue;
        member(name, o->nextValue(i));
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
  std::u16string gap_;
  std::u16string indent_;
  Output out_;
  std::unordered_set<uintptr_t> writing_;
  // Calls out to script so far; a remembered primitive toJSON is good while
  // this has not moved.
  uint64_t scriptRuns_ = 0;
  struct PrimitiveEntry {
    uint64_t epoch = ~uint64_t(0);
    ScriptObject* fn = nullptr;
  } primitive_[3];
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
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 63)));
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | (c >> 12)));
      out.push_back(char(0x80 | ((c >> 6) & 63)));
      out.push_back(char(0x80 | (c & 63)));
    } else {
      out.push_back(char(0xF0 | (c >> 18)));
      out.push_back(char(0x80 | ((c >> 12) & 63)));
      out.push_back(char(0x80 | ((c >> 6) & 63)));
      out.push_back(char(0x80 | (c & 63)));
    }
  }
  return out;
}

}  // namespace tq
