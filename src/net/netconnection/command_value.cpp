#include "net/netconnection/command_value.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "net/amf/amf_stream.h"

namespace tq::netconnection {

namespace {

constexpr int kMaxDepth = 64;

enum Marker : uint8_t {
  kMNumber = 0, kMBool = 1, kMString = 2, kMObject = 3, kMNull = 5, kMUndefined = 6, kMReference = 7,
  kMEcmaArray = 8, kMObjectEnd = 9, kMStrictArray = 10, kMDate = 11, kMLongString = 12, kMUnsupported = 13,
  kMTypedObject = 16, kMSwitchToAmf3 = 17,
};

// Markers of the AMF3 values that follow a switch.
enum Amf3Marker : uint8_t {
  k3Undefined = 0, k3Null = 1, k3False = 2, k3True = 3, k3Integer = 4, k3Double = 5, k3String = 6,
  k3XmlDocument = 7, k3Date = 8, k3Array = 9, k3Object = 10, k3Xml = 11,
};

bool writeName(amf::AmfStream& out, const std::string& s) {
  if (s.size() > 0xFFFF) {
    out.setError();
    return false;
  }
  out.writeString(s.data(), uint32_t(s.size()), amf::kAmfU16Length);
  return !out.error();
}

bool write(amf::AmfStream& out, const CommandValue& v, int depth) {
  if (depth > kMaxDepth) {
    out.setError();
    return false;
  }
  switch (v.kind) {
    case CommandValue::kUndefined:
      out.writeU8(kMUndefined);
      return true;
    case CommandValue::kNull:
      out.writeU8(kMNull);
      return true;
    case CommandValue::kBool:
      out.writeU8(kMBool);
      out.writeU8(v.boolean ? 1 : 0);
      return true;
    case CommandValue::kNumber:
      out.writeU8(kMNumber);
      out.writeDouble(v.number);
      return true;
    case CommandValue::kDate:
      out.writeU8(kMDate);
      out.writeDouble(v.number);
      out.writeU16(0);
      return true;
    case CommandValue::kString:
      if (v.text.size() > 0xFFFF) {
        if (v.text.size() > 0xFFFFFFFFu) return false;
        out.writeU8(kMLongString);
        out.writeString(v.text.data(), uint32_t(v.text.size()), amf::kAmfU32Length);
      } else {
        out.writeU8(kMString);
        out.writeString(v.text.data(), uint32_t(v.text.size()), amf::kAmfU16Length);
      }
      return !out.error();
    case CommandValue::kArray:
      out.writeU8(kMStrictArray);
      out.writeU32(uint32_t(v.items.size()));
      for (const CommandValue& x : v.items)
        if (!write(out, x, depth + 1)) return false;
      return true;
    case CommandValue::kObject:
      if (!v.text.empty()) {
        out.writeU8(kMTypedObject);
        if (!writeName(out, v.text)) return false;
      } else {
        out.writeU8(kMObject);
      }
      for (const auto& [name, x] : v.members) {
        if (!writeName(out, name) || !write(out, x, depth + 1)) return false;
      }
      out.writeU16(0);
      out.writeU8(kMObjectEnd);
      return true;
  }
  return false;
}

struct Reader {
  amf::AmfStream& in;
  // Values this read may still make: a few bytes each on the wire, far
  // more in memory, so their count is bounded, not only their bytes.
  uint32_t& budget;
  // Where each object, typed object and array of the message began, in
  // order of appearance, and the AMF3 tables.
  AmfReferenceTable* refs = nullptr;
  // Reading a referenced value again: its objects are in the table already.
  bool replay = false;

  // Registers a value that may be referenced later; its index is taken when
  // it starts, as the writer numbers them.
  int32_t enter(int32_t start) {
    if (replay) return -1;
    refs->entries.push_back({start, false});
    return int32_t(refs->entries.size() - 1);
  }
  bool leave(int32_t index, bool ok) {
    if (ok && index >= 0) refs->entries[size_t(index)].complete = true;
    return ok;
  }
  // A reference is read as a copy of the value it names, by reading that
  // value's bytes again: each copy spends the budget like the original, so a
  // chain of references cannot grow a small message into a huge tree. A
  // reference to a value still being read (a cycle) has no copy.
  bool reference(CommandValue* v, int depth) {
    const uint32_t index = in.readU16();
    if (in.error() || index >= refs->entries.size()) return false;
    return again(refs->entries[index], v, depth, false);
  }
  bool again(const AmfReferenceTable::Entry& e, CommandValue* v, int depth, bool amf3) {
    if (!e.complete) return false;
    const int32_t resume = in.position();
    const bool wasReplay = replay;
    in.setPosition(e.start);
    replay = true;
    ++budget;  // the reference itself made no value
    // The outermost copy also spends the message's bound on copied values
    // (nested copies are inside it), which keeps what a few bytes of
    // references can make to a few megabytes.
    const uint32_t outer = budget;
    if (!wasReplay) budget = std::min(outer, kMaxCopiedValues - refs->copiedValues);
    const uint32_t before = budget;
    const bool ok = amf3 ? read3(v, depth) : read(v, depth);
    if (!wasReplay) {
      refs->copiedValues += before - budget;
      budget = outer - (before - budget);
    }
    replay = wasReplay;
    in.setPosition(resume);
    return ok;
  }
  // What the values read so far take in memory, against the message's
  // bound: every value, member name and text, and the copies of the AMF3
  // string table.
  bool spend(size_t bytes) {
    if (bytes > refs->memoryLeft) return false;
    refs->memoryLeft -= bytes;
    return true;
  }
  // Text copied out of a reference (AMF0 replays, AMF3 string references)
  // is not bounded by the message's bytes, so it has its own bound.
  bool charge(size_t bytes) {
    if (!replay) return true;
    if (bytes > kMaxCopiedTextBytes - refs->copiedTextBytes) return false;
    refs->copiedTextBytes += bytes;
    return true;
  }

  // --- AMF3, after the switch marker ---
  bool u29(uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const uint32_t b = in.readU8();
      if (in.error()) return false;
      if (i == 3) {
        *out = v << 8 | b;
        return true;
      }
      v = v << 7 | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    *out = v;
    return true;
  }
  bool rawText(uint32_t n, std::string* s) {
    if (n > in.remaining() || !spend(n)) return false;
    s->assign(reinterpret_cast<const char*>(in.buffer()) + in.position(), n);
    in.setPosition(in.position() + int32_t(n));
    return true;
  }
  bool string3(std::string* s) {
    uint32_t h;
    if (!u29(&h)) return false;
    if (!(h & 1)) {
      if ((h >> 1) >= refs->strings.size()) return false;
      if (!spend(refs->strings[h >> 1].size())) return false;
      *s = refs->strings[h >> 1];
      if (s->size() > kMaxCopiedTextBytes - refs->copiedTextBytes) return false;
      refs->copiedTextBytes += s->size();
      return true;
    }
    if (!rawText(h >> 1, s) || !charge(s->size())) return false;
    if (!s->empty() && !replay) {
      if (!spend(s->size())) return false;
      refs->strings.push_back(*s);
    }
    return true;
  }
  // The object table entry for a value starting at `start`, or a copy of the
  // value a reference header names (*done then set).
  bool object3(uint32_t h, int32_t start, CommandValue* v, int depth, int32_t* index, bool* done) {
    *done = false;
    if (!(h & 1)) {
      *done = true;
      if ((h >> 1) >= refs->objects3.size()) return false;
      return again(refs->objects3[h >> 1], v, depth, true);
    }
    *index = -1;
    if (!replay) {
      refs->objects3.push_back({start, false});
      *index = int32_t(refs->objects3.size() - 1);
    }
    return true;
  }
  bool leave3(int32_t index, bool ok) {
    if (ok && index >= 0) refs->objects3[size_t(index)].complete = true;
    return ok;
  }
  bool read3(CommandValue* v, int depth) {
    if (depth > kMaxDepth || !in.remaining() || budget == 0 || !spend(sizeof(CommandValue))) return false;
    --budget;
    const int32_t start = in.position();
    const uint32_t marker = in.readU8();
    uint32_t h = 0;
    int32_t index = -1;
    bool done = false;
    switch (marker) {
      case k3Undefined:
        v->kind = CommandValue::kUndefined;
        return true;
      case k3Null:
        v->kind = CommandValue::kNull;
        return true;
      case k3False:
      case k3True:
        v->kind = CommandValue::kBool;
        v->boolean = marker == k3True;
        return true;
      case k3Integer:
        if (!u29(&h)) return false;
        v->kind = CommandValue::kNumber;
        v->number = double(int32_t(h << 3) >> 3);  // 29 bits, signed
        return true;
      case k3Double:
        v->kind = CommandValue::kNumber;
        v->number = in.readDouble();
        return !in.error();
      case k3String:
        v->kind = CommandValue::kString;
        return string3(&v->text);
      case k3XmlDocument:
      case k3Xml:
        // XML reads as its text, as an AMF0 XML document would.
        if (!u29(&h) || !object3(h, start, v, depth, &index, &done)) return false;
        if (done) return true;
        v->kind = CommandValue::kString;
        return leave3(index, rawText(h >> 1, &v->text) && charge(v->text.size()));
      case k3Date:
        if (!u29(&h) || !object3(h, start, v, depth, &index, &done)) return false;
        if (done) return true;
        v->kind = CommandValue::kDate;
        v->number = in.readDouble();
        return leave3(index, !in.error());
      case k3Array: {
        if (!u29(&h) || !object3(h, start, v, depth, &index, &done)) return false;
        if (done) return true;
        const uint32_t dense = h >> 1;
        std::vector<std::pair<std::string, CommandValue>> named;
        for (;;) {
          std::string name;
          if (!string3(&name)) return false;
          if (name.empty()) break;
          CommandValue x;
          if (!spend(sizeof(std::string)) || !read3(&x, depth + 1)) return false;
          named.emplace_back(std::move(name), std::move(x));
        }
        if (dense > in.remaining()) return false;  // each value is at least one byte
        std::vector<CommandValue> items;
        for (uint32_t i = 0; i < dense; ++i) {
          CommandValue x;
          if (!read3(&x, depth + 1)) return false;
          items.push_back(std::move(x));
        }
        if (named.empty()) {
          v->kind = CommandValue::kArray;
          v->items = std::move(items);
        } else {
          // Named members make it an associative array, as AMF0's ECMA array.
          v->kind = CommandValue::kObject;
          if (!spend(items.size() * sizeof(std::string))) return false;
          v->members = std::move(named);
          for (uint32_t i = 0; i < items.size(); ++i) v->members.emplace_back(std::to_string(i), std::move(items[i]));
        }
        return leave3(index, true);
      }
      case k3Object: {
        if (!u29(&h) || !object3(h, start, v, depth, &index, &done)) return false;
        if (done) return true;
        // The traits stay where they are (the table may grow while members
        // are read, so they are found again by number), never copied per
        // object: a traits reference is one byte, its names any length.
        AmfReferenceTable::Traits local;
        size_t traitsIndex = SIZE_MAX;
        if (!(h & 2)) {
          if ((h >> 2) >= refs->traits.size()) return false;
          traitsIndex = h >> 2;
        } else {
          // Externalizable objects carry bytes only their class can read.
          if (h & 4) return false;
          local.dynamic = (h & 8) != 0;
          if (!string3(&local.className)) return false;
          const uint32_t sealed = h >> 4;
          if (sealed > in.remaining()) return false;
          for (uint32_t i = 0; i < sealed; ++i) {
            std::string name;
            if (!string3(&name)) return false;
            local.names.push_back(std::move(name));
          }
          if (!replay) {
            refs->traits.push_back(std::move(local));
            traitsIndex = refs->traits.size() - 1;
          }
        }
        auto traits = [&]() -> const AmfReferenceTable::Traits& {
          return traitsIndex == SIZE_MAX ? local : refs->traits[traitsIndex];
        };
        v->kind = CommandValue::kObject;
        if (!spend(traits().className.size())) return false;
        v->text = traits().className;
        const bool dynamic = traits().dynamic;
        for (size_t i = 0; i < traits().names.size(); ++i) {
          if (!spend(sizeof(std::string) + traits().names[i].size())) return false;
          CommandValue x;
          if (!read3(&x, depth + 1)) return false;
          v->members.emplace_back(traits().names[i], std::move(x));
        }
        if (dynamic) {
          for (;;) {
            std::string name;
            if (!string3(&name)) return false;
            if (name.empty()) break;
            CommandValue x;
            if (!spend(sizeof(std::string)) || !read3(&x, depth + 1)) return false;
            v->members.emplace_back(std::move(name), std::move(x));
          }
        }
        return leave3(index, true);
      }
      default:
        // Byte arrays, vectors and dictionaries have no plain-data form here.
        return false;
    }
  }

  bool text(std::string* s, int kind) {
    amf::AmfText t = in.readString(kind);
    if (in.error() || !spend(t.length()) || !charge(t.length())) return false;
    s->assign(t.c_str(), t.length());
    return true;
  }
  bool members(CommandValue* v, int depth) {
    for (;;) {
      std::string name;
      if (!text(&name, amf::kAmfU16Length)) return false;
      if (name.empty() && in.remaining() && in.buffer()[in.position()] == kMObjectEnd) {
        in.readU8();
        return true;
      }
      CommandValue x;
      if (!spend(sizeof(std::string)) || !read(&x, depth + 1)) return false;
      v->members.emplace_back(std::move(name), std::move(x));
    }
  }
  bool read(CommandValue* v, int depth) {
    if (depth > kMaxDepth || !in.remaining() || budget == 0 || !spend(sizeof(CommandValue))) return false;
    --budget;
    const int32_t start = in.position();
    const uint32_t marker = in.readU8();
    switch (marker) {
      case kMNumber:
        v->kind = CommandValue::kNumber;
        v->number = in.readDouble();
        return !in.error();
      case kMBool:
        v->kind = CommandValue::kBool;
        v->boolean = in.readU8() != 0;
        return !in.error();
      case kMString:
        v->kind = CommandValue::kString;
        return text(&v->text, amf::kAmfU16Length);
      case kMLongString:
        v->kind = CommandValue::kString;
        return text(&v->text, amf::kAmfU32Length);
      case kMNull:
        v->kind = CommandValue::kNull;
        return true;
      case kMUndefined:
      case kMUnsupported:
        v->kind = CommandValue::kUndefined;
        return true;
      case kMDate:
        v->kind = CommandValue::kDate;
        v->number = in.readDouble();
        in.readU16();
        return !in.error();
      case kMTypedObject: {
        const int32_t index = enter(start);
        if (!text(&v->text, amf::kAmfU16Length)) return false;
        v->kind = CommandValue::kObject;
        return leave(index, members(v, depth));
      }
      case kMObject: {
        const int32_t index = enter(start);
        v->kind = CommandValue::kObject;
        return leave(index, members(v, depth));
      }
      case kMEcmaArray: {
        const int32_t index = enter(start);
        v->kind = CommandValue::kObject;
        in.readU32();  // a count hint only; the end marker ends it
        return leave(index, !in.error() && members(v, depth));
      }
      case kMStrictArray: {
        const int32_t index = enter(start);
        v->kind = CommandValue::kArray;
        const uint32_t n = in.readU32();
        if (in.error() || n > in.remaining()) return false;  // each value is at least one byte
        for (uint32_t i = 0; i < n; ++i) {
          CommandValue x;
          if (!read(&x, depth + 1)) return false;
          v->items.push_back(std::move(x));
        }
        return leave(index, true);
      }
      case kMReference:
        return reference(v, depth);
      case kMSwitchToAmf3:
        ++budget;  // the switch itself made no value
        return read3(v, depth);
      default:
        return false;
    }
  }
};

}  // namespace

CommandValue CommandValue::status(const std::string& code, const std::string& level) {
  CommandValue v = object();
  v.set("code", of(code));
  v.set("level", of(level));
  return v;
}

CommandValue& CommandValue::set(const std::string& name, CommandValue value) {
  for (auto& [n, x] : members)
    if (n == name) {
      x = std::move(value);
      return *this;
    }
  members.emplace_back(name, std::move(value));
  return *this;
}

const CommandValue* CommandValue::member(const std::string& name) const {
  for (const auto& [n, x] : members)
    if (n == name) return &x;
  return nullptr;
}

std::string CommandValue::memberText(const std::string& name) const {
  const CommandValue* v = member(name);
  return v && v->isString() ? v->text : std::string();
}

bool writeAmf0(amf::AmfStream& out, const CommandValue& value) { return write(out, value, 0) && !out.error(); }

bool readAmf0(amf::AmfStream& in, CommandValue* value) {
  uint32_t budget = kMaxValuesPerRead;
  return readAmf0(in, value, &budget);
}

bool readAmf0(amf::AmfStream& in, CommandValue* value, uint32_t* budget) {
  AmfReferenceTable refs;
  return readAmf0(in, value, budget, &refs);
}

bool readAmf0(amf::AmfStream& in, CommandValue* value, uint32_t* budget, AmfReferenceTable* refs) {
  Reader r{in, *budget, refs};
  *value = CommandValue();
  return r.read(value, 0);
}

bool readAmf0Values(const uint8_t* data, uint32_t length, uint32_t limit, std::vector<CommandValue>* values,
                    size_t memory) {
  amf::AmfStream in(data, length);
  uint32_t budget = kMaxValuesPerRead;
  AmfReferenceTable refs;
  refs.memoryLeft = memory ? memory : valueMemoryFor(length, kMaxCommandMemory);
  Reader r{in, budget, &refs};
  while (in.remaining() && values->size() < limit) {
    CommandValue v;
    if (!r.read(&v, 0)) return false;
    values->push_back(std::move(v));
  }
  return true;
}

}  // namespace tq::netconnection
