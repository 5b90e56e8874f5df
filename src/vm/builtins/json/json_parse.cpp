// The JSON parser: recursive descent straight over the source String's
// units (8-bit or 16-bit), one value per call. Strings without escapes are
// substrings of the source; member names are interned from the source range
// without a copy when the name is already known.
#include <cmath>
#include <cstring>
#include <string>

#include "vm/builtins/array/array_class.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/json/json.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"
#include "vm/core/tables/atom_hashtable.h"
#include "vm/core/values/text_to_number.h"

namespace tq {

namespace {

constexpr uint32_t kSyntaxErrorClass = 25;
constexpr int32_t kInvalidInput = 1132;

template <class Ch>
class JsonParser {
 public:
  JsonParser(Toplevel* top, String* source, const Ch* units, int32_t length)
      : top_(top), core_(top->core()), source_(source), p_(units), begin_(units), end_(units + length) {}

  Atom parseDocument() {
    skipSpace();
    Atom v = parseValue();
    skipSpace();
    if (p_ != end_) fail();
    return v;
  }

 private:
  [[noreturn]] void fail() { top_->throwError(kSyntaxErrorClass, kInvalidInput); }

  void skipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(const char* word, size_t n) {
    if (size_t(end_ - p_) < n) return false;
    for (size_t i = 0; i < n; ++i)
      if (p_[i] != Ch(word[i])) return false;
    p_ += n;
    return true;
  }

  Atom parseValue() {
    core_->checkStack(top_);
    if (p_ >= end_) fail();
    switch (*p_) {
      case '{':
        return parseObject();
      case '[':
        return parseArray();
      case '"':
        return parseString(false)->toAtom();
      case 't':
        if (literal("true", 4)) return kTrueAtom;
        fail();
      case 'f':
        if (literal("false", 5)) return kFalseAtom;
        fail();
      case 'n':
        if (literal("null", 4)) return kNullObjectAtom;
        fail();
      default:
        if (*p_ == '-' || *p_ == '.' || (*p_ >= '0' && *p_ <= '9')) return parseNumber();
        fail();
    }
  }

  Atom parseArray() {
    ++p_;  // [
    skipSpace();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return arrayClassOf(top_)->newArray()->toAtom();
    }
    // Elements are gathered here, on the machine stack where a reap sees
    // them, and stored a run at a time: a short array is made at its size
    // and filled by one push instead of one per element.
    constexpr uint32_t kRun = 16;
    Atom run[kRun];
    uint32_t n = 0;
    ArrayObject* a = nullptr;
    for (;;) {
      skipSpace();
      run[n++] = parseValue();
      skipSpace();
      if (p_ >= end_) fail();
      if (*p_ == ',') {
        ++p_;
        if (n == kRun) {
          if (!a) a = arrayClassOf(top_)->newArray(kRun);
          a->push(int32_t(n), run);
          n = 0;
        }
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        if (!a) a = arrayClassOf(top_)->newArray(n);
        a->push(int32_t(n), run);
        return a->toAtom();
      }
      fail();
    }
  }

  Atom parseObject() {
    ++p_;  // {
    ClassClosure* oc = top_->objectClass();
    ScriptObject* o = ScriptObject::create(oc->instanceVTable(), oc->prototype());
    skipSpace();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return o->toAtom();
    }
    // Documents repeat their record shapes: the last object closed at this
    // depth sizes this one's table, so a record's table is made once at its
    // final size instead of being grown and copied member by member.
    const uint32_t level = depth_ % kHintDepths;
    uint32_t& hint = memberHints_[level];
    if (hint > 1)
      if (AtomHashtable* h = o->dynamicTable(true); h && h->capacityWords() == 0)
        h->initialize(core_->collector(), tableWordsFor(hint));
    ++depth_;
    uint32_t members = 0;
    for (;;) {
      skipSpace();
      core_->checkStack(top_);
      if (p_ >= end_ || *p_ != '"') fail();
      // Records of one shape name their members alike: the name the last
      // object at this depth had at this place is tried first, by its units,
      // before the source range is hashed and looked up.
      String** expected = members < kNamesRemembered ? &memberNames_[level][members] : nullptr;
      String* name = expected && *expected ? matchName(*expected) : nullptr;
      if (!name) {
        name = parseString(true);
        if (expected) *expected = lastWasPlain_ ? name : nullptr;
      }
      skipSpace();
      if (p_ >= end_ || *p_ != ':') fail();
      ++p_;
      skipSpace();
      Atom v = parseValue();
      uint32_t index;
      if (name->getIndex(index))
        o->setUintProperty(index, v);
      else
        o->setAtomProperty(name->toAtom(), v);
      ++members;
      skipSpace();
      if (p_ >= end_) fail();
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        --depth_;
        hint = members < kMaxHint ? members : 0;
        return o->toAtom();
      }
      fail();
    }
  }

  // Slot words for n members: the table grows once 5 * size + 5 reaches
  // twice its words.
  static int32_t tableWordsFor(uint32_t n) {
    int32_t w = 2;
    while (int64_t(w) * 2 <= int64_t(n) * 5 + 5) w <<= 1;
    return w;
  }

  static int hexValue(Ch c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return -1;
  }

  // At the opening quote: when the source holds exactly name's units and
  // then the closing quote, steps past them and answers name. Only names
  // read without escapes are remembered, so equal units mean the same text.
  String* matchName(String* name) {
    const int32_t n = name->length();
    if (end_ - p_ < int64_t(n) + 2 || p_[n + 1] != '"') return nullptr;
    const Ch* q = p_ + 1;
    bool same;
    if constexpr (sizeof(Ch) == 1) {
      same = name->is8Bit() && std::memcmp(q, name->chars8(), size_t(n)) == 0;
    } else {
      same = true;
      if (name->is8Bit()) {
        const uint8_t* u = name->chars8();
        for (int32_t i = 0; same && i < n; ++i) same = q[i] == u[i];
      } else {
        same = std::memcmp(q, name->chars16(), size_t(n) * 2) == 0;
      }
    }
    if (!same) return nullptr;
    p_ += n + 2;
    return name;
  }

  // A short 8-bit string value without escapes. Documents repeat short
  // values (tags, kinds, codes): the last String made for the same units is
  // handed out again, found through a small table keyed by the units, so a
  // repeated value costs no new String and later no release.
  String* shortValue(const Ch* units, int32_t n) {
    uint64_t key = 0;
    std::memcpy(&key, units, size_t(n));
    uint32_t slot =
        uint32_t(((key ^ uint64_t(n)) * 0x9E3779B97F4A7C15ull) >> (64 - kShortValueBits));
    String*& cached = shortValues_[slot];
    if (cached && cached->length() == n && std::memcmp(cached->chars8(), units, size_t(n)) == 0)
      return cached;
    int32_t from = int32_t(units - begin_);
    cached = source_->substring(core_, from, from + n);
    return cached;
  }

  // At the opening quote; a name is interned. lastWasPlain_ tells whether
  // the text had no escapes.
  String* parseString(bool intern) {
    const Ch* start = ++p_;
    while (p_ < end_ && *p_ != '"' && *p_ != '\\') {
      if (*p_ < 0x20) fail();
      ++p_;
    }
    if (p_ >= end_) fail();
    int32_t from = int32_t(start - begin_);
    lastWasPlain_ = *p_ == '"';
    if (*p_ == '"') {
      int32_t to = int32_t(p_ - begin_);
      ++p_;
      if (intern) return core_->internSubstring(source_, from, to);
      if constexpr (sizeof(Ch) == 1)
        if (to - from >= 2 && to - from <= 8) return shortValue(start, to - from);
      return source_->substring(core_, from, to);
    }
    // Escapes: the units so far, then unit by unit.
    buffer_.assign(start, p_);
    while (p_ < end_ && *p_ != '"') {
      Ch c = *p_++;
      if (c < 0x20) fail();
      if (c != '\\') {
        buffer_.push_back(char16_t(c));
        continue;
      }
      if (p_ >= end_) fail();
      Ch e = *p_++;
      switch (e) {
        case '"': buffer_.push_back(u'"'); break;
        case '/': buffer_.push_back(u'/'); break;
        case '\\': buffer_.push_back(u'\\'); break;
        case 'b': buffer_.push_back(u'\b'); break;
        case 'f': buffer_.push_back(u'\f'); break;
        case 'n': buffer_.push_back(u'\n'); break;
        case 'r': buffer_.push_back(u'\r'); break;
        case 't': buffer_.push_back(u'\t'); break;
        case 'u': {
          if (end_ - p_ < 4) fail();
          uint32_t unit = 0;
          for (int k = 0; k < 4; ++k) {
            int h = hexValue(p_[k]);
            if (h < 0) fail();
            unit = unit * 16 + uint32_t(h);
          }
          p_ += 4;
          buffer_.push_back(char16_t(unit));
          break;
        }
        default:
          fail();
      }
    }
    if (p_ >= end_) fail();
    ++p_;
    int32_t n = int32_t(buffer_.size());
    return intern ? core_->internStringUTF16(buffer_.data(), n) : core_->newStringUTF16(buffer_.data(), n);
  }

  bool digits() {
    const Ch* s = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > s;
  }

  // The value of the number text [start, p_) (already checked) when its
  // significant digits form an integer M below 2^53 and its decimal
  // exponent E lies in [-22, 22]: M and 10^|E| are then exact doubles, and
  // one multiplication or division rounds correctly, as the full
  // conversion would. False for anything else.
  bool shortDecimal(const Ch* start, bool negative, double& value) const {
    static constexpr double kPowers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                           1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const Ch* q = start + (negative ? 1 : 0);
    uint64_t m = 0;
    int32_t significant = 0;
    int32_t exponent = 0;
    auto take = [&](Ch c) {
      m = m * 10 + uint64_t(c - '0');
      if (m) ++significant;
    };
    for (; q < p_ && *q >= '0' && *q <= '9'; ++q) take(*q);
    if (q < p_ && *q == '.') {
      for (++q; q < p_ && *q >= '0' && *q <= '9'; ++q) {
        take(*q);
        --exponent;
      }
    }
    if (significant > 16) return false;  // m stays below 10^16 while counted
    if (q < p_) {  // e or E
      ++q;
      bool minus = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      int32_t written = 0;
      for (; q < p_; ++q) {
        if (written > 1000) return false;
        written = written * 10 + int32_t(*q - '0');
      }
      exponent += minus ? -written : written;
    }
    if (m > (uint64_t(1) << 53) || exponent < -22 || exponent > 22) return false;
    const double magnitude = exponent < 0 ? double(m) / kPowers[-exponent] : double(m) * kPowers[exponent];
    value = negative ? -magnitude : magnitude;
    return true;
  }

  Atom parseNumber() {
    const Ch* start = p_;
    bool negative = *p_ == '-';
    if (negative) ++p_;
    if (!digits()) fail();
    bool integral = true;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      integral = false;
      if (!digits()) fail();
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      integral = false;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) fail();
    }
    size_t n = size_t(p_ - start);
    // Up to nine digits: exact in an int, no conversion needed. Minus zero
    // stays a double.
    if (integral && n - (negative ? 1 : 0) <= 9) {
      int32_t v = 0;
      for (const Ch* q = start + (negative ? 1 : 0); q < p_; ++q) v = v * 10 + int32_t(*q - '0');
      if (negative && v == 0) return atomFromDouble(core_->collector(), -0.0);
      return atomFromInt32(negative ? -v : v);
    }
    double d;
    if (!shortDecimal(start, negative, d)) {
      text_.resize(n);
      for (size_t i = 0; i < n; ++i) text_[i] = char(start[i]);
      d = textToNumber(std::string_view(text_));
    }
    if (d >= -2147483648.0 && d <= 2147483647.0 && d == double(int32_t(d)) && !(d == 0 && std::signbit(d)))
      return atomFromInt32(int32_t(d));
    return atomFromDouble(core_->collector(), d);
  }

  Toplevel* top_;
  ScriptCore* core_;
  String* source_;
  const Ch* p_;
  const Ch* begin_;
  const Ch* end_;
  std::u16string buffer_;
  std::string text_;
  // Member counts of the last object closed at each depth (modulo); large
  // objects are not remembered, their tables grow as usual.
  static constexpr uint32_t kHintDepths = 16;
  static constexpr uint32_t kMaxHint = 64;
  uint32_t memberHints_[kHintDepths] = {};
  // The first member names of the last object at each depth (modulo). The
  // parser lives on the machine stack, so the names it holds stay alive.
  static constexpr uint32_t kNamesRemembered = 16;
  String* memberNames_[kHintDepths][kNamesRemembered] = {};
  bool lastWasPlain_ = false;
  // Short values by their units (see shortValue); on the stack like the names.
  static constexpr uint32_t kShortValueBits = 6;
  String* shortValues_[1u << kShortValueBits] = {};
  uint32_t depth_ = 0;
};

}  // namespace

Atom jsonParse(Toplevel* top, String* text) {
  if (!text) top->throwError(kSyntaxErrorClass, kInvalidInput);
  if (text->is8Bit()) {
    JsonParser<uint8_t> p(top, text, text->chars8(), text->length());
    return p.parseDocument();
  }
  JsonParser<char16_t> p(top, text, text->chars16(), text->length());
  return p.parseDocument();
}

Atom parseJSONText(Toplevel* top, std::string_view utf8) {
  String* s = top->core()->newStringUTF8(utf8.data(), int32_t(utf8.size()));
  return jsonParse(top, s);
}

}  // namespace tq
