#include "net/netconnection/command_value.h"

#include <cstring>

#include "net/amf/amf_stream.h"

namespace tq::netconnection {

namespace {

constexpr int kMaxDepth = 64;

enum Marker : uint8_t {
  kMNumber = 0, kMBool = 1, kMString = 2, kMObject = 3, kMNull = 5, kMUndefined = 6, kMReference = 7,
  kMEcmaArray = 8, kMObjectEnd = 9, kMStrictArray = 10, kMDate = 11, kMLongString = 12, kMUnsupported = 13,
  kMTypedObject = 16,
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

  bool text(std::string* s, int kind) {
    amf::AmfText t = in.readString(kind);
    if (in.error()) return false;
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
      if (!read(&x, depth + 1)) return false;
      v->members.emplace_back(std::move(name), std::move(x));
    }
  }
  bool read(CommandValue* v, int depth) {
    if (depth > kMaxDepth || !in.remaining() || budget == 0) return false;
    --budget;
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
      case kMTypedObject:
        if (!text(&v->text, amf::kAmfU16Length)) return false;
        [[fallthrough]];
      case kMObject:
        v->kind = CommandValue::kObject;
        return members(v, depth);
      case kMEcmaArray:
        v->kind = CommandValue::kObject;
        in.readU32();  // a count hint only; the end marker ends it
        return !in.error() && members(v, depth);
      case kMStrictArray: {
        v->kind = CommandValue::kArray;
        const uint32_t n = in.readU32();
        if (in.error() || n > in.remaining()) return false;  // each value is at least one byte
        for (uint32_t i = 0; i < n; ++i) {
          CommandValue x;
          if (!read(&x, depth + 1)) return false;
          v->items.push_back(std::move(x));
        }
        return true;
      }
      case kMReference:
        // Copying referenced values would let a chain of references grow a
        // small message into a huge tree; commands and remoting answers do
        // not need them.
        return false;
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
  Reader r{in, *budget};
  *value = CommandValue();
  return r.read(value, 0);
}

bool readAmf0Values(const uint8_t* data, uint32_t length, uint32_t limit, std::vector<CommandValue>* values) {
  amf::AmfStream in(data, length);
  uint32_t budget = kMaxValuesPerRead;
  Reader r{in, budget};
  while (in.remaining() && values->size() < limit) {
    CommandValue v;
    if (!r.read(&v, 0)) return false;
    values->push_back(std::move(v));
  }
  return true;
}

}  // namespace tq::netconnection
