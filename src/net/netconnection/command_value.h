// The values of command messages as plain data: what the RTMP command
// channel and the HTTP remoting envelopes carry, before the script side
// turns them into script values (and after it turned script values into
// them): strings, numbers, booleans, null, undefined, anonymous and typed
// objects, ECMA and strict arrays, dates and long strings, in AMF0 or in
// AMF3 after the switch marker.
//
// Reading is bounded for data from the network: nesting at most 64 levels,
// a message at most 64 top-level values, 2^20 values in all and a bound on
// the memory they take (a byte on the wire makes a value of a hundred in
// memory), no length
// trusted before the bytes are there (AmfStream refuses it). An object
// reference (into the message's own table of objects and arrays) reads as a
// copy of the value it names and spends the budget like it (and a bound of
// its own on copies), so a chain of references cannot grow a few bytes into
// a tree of any size; a reference
// to a value still being read (a cycle) is malformed, as a tree cannot hold
// it. AMF3 values (after 0x11) read to the same plain data: integers as
// numbers, XML as its text, arrays with named members as objects; byte
// arrays, vectors, dictionaries and externalizable objects are malformed
// here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tq::amf {
class AmfStream;
}

namespace tq::netconnection {

struct CommandValue {
  enum Kind : uint8_t { kUndefined, kNull, kBool, kNumber, kString, kObject, kArray, kDate };
  Kind kind = kUndefined;
  bool boolean = false;
  double number = 0;
  std::string text;  // strings; the class alias of a typed object
  std::vector<std::pair<std::string, CommandValue>> members;  // objects and ECMA arrays, in order
  std::vector<CommandValue> items;                             // strict arrays

  static CommandValue undefined() { return {}; }
  static CommandValue null() {
    CommandValue v;
    v.kind = kNull;
    return v;
  }
  static CommandValue of(bool b) {
    CommandValue v;
    v.kind = kBool;
    v.boolean = b;
    return v;
  }
  static CommandValue of(double n) {
    CommandValue v;
    v.kind = kNumber;
    v.number = n;
    return v;
  }
  static CommandValue of(int n) { return of(double(n)); }
  static CommandValue of(std::string s) {
    CommandValue v;
    v.kind = kString;
    v.text = std::move(s);
    return v;
  }
  static CommandValue of(const char* s) { return of(std::string(s)); }
  static CommandValue object() {
    CommandValue v;
    v.kind = kObject;
    return v;
  }
  // The status info object: "code" and "level" first.
  static CommandValue status(const std::string& code, const std::string& level);

  bool isString() const { return kind == kString; }
  bool isObject() const { return kind == kObject; }
  CommandValue& set(const std::string& name, CommandValue value);
  const CommandValue* member(const std::string& name) const;
  // The text of a string member, or "" when absent or not a string.
  std::string memberText(const std::string& name) const;
  friend bool operator==(const CommandValue&, const CommandValue&) = default;
};

// The most values (at any depth) one read makes: what a message or a
// remoting answer may hold before it counts as malformed.
constexpr uint32_t kMaxValuesPerRead = 1u << 20;
// The memory a message's values may take (every value, member name and
// text counted, and the copies references make): a megabyte of one-byte
// values would otherwise become a hundred in memory, and references make
// values without bytes. What data from a server may take grows with its
// length, 1 MiB and 32 bytes a byte (real values take about ten times
// their encoding; text about once), up to 32 MiB for a command message
// and 128 MiB for a remoting answer, whose body may be a large record set.
constexpr size_t kMaxCommandMemory = size_t(32) << 20;
constexpr size_t kMaxRemotingMemory = size_t(128) << 20;
constexpr size_t valueMemoryFor(size_t length, size_t most) {
  const size_t scaled = (size_t(1) << 20) + (length < (most >> 5) ? length << 5 : most);
  return scaled < most ? scaled : most;
}

// Writes one value; false (stream error set) when a name or string cannot
// be represented (a name of 65,536 bytes or more).
bool writeAmf0(amf::AmfStream& out, const CommandValue& value);
// Reads one value; false on malformed or truncated data, or when it holds
// more values than *budget (which it lowers by what it read).
bool readAmf0(amf::AmfStream& in, CommandValue* value);
bool readAmf0(amf::AmfStream& in, CommandValue* value, uint32_t* budget);
// What one message's references name: where each AMF0 object and array
// began in the stream and whether it was read whole, and the string, traits
// and object tables of its AMF3 values (after the switch marker 0x11). One
// table spans every value of the message read with it (all of a remoting
// answer's headers and bodies).
struct AmfReferenceTable {
  struct Entry {
    int32_t start;
    bool complete;
  };
  struct Traits {
    std::string className;
    bool dynamic = false;
    std::vector<std::string> names;
  };
  std::vector<Entry> entries;
  std::vector<std::string> strings;
  std::vector<Traits> traits;
  std::vector<Entry> objects3;
  // Bytes of text and values copied out of references so far.
  size_t copiedTextBytes = 0;
  uint32_t copiedValues = 0;
  // Memory the message's values may still take (a read of the message
  // sets it from the message's length).
  size_t memoryLeft = kMaxCommandMemory;
};
// The most values one message's references may copy, and the most text
// bytes: a few bytes of references can name a value again and again, so
// copies are bounded well below what the message's own bytes allow.
constexpr uint32_t kMaxCopiedValues = 1u << 14;
constexpr size_t kMaxCopiedTextBytes = size_t(4) << 20;
bool readAmf0(amf::AmfStream& in, CommandValue* value, uint32_t* budget, AmfReferenceTable* refs);
// Reads values until the data ends or `limit` were read, with one reference
// table for them all; false when a value is malformed or takes more memory
// than `memory` (0: what a command message of this length may take; the
// values before it are kept).
bool readAmf0Values(const uint8_t* data, uint32_t length, uint32_t limit, std::vector<CommandValue>* values,
                    size_t memory = 0);

}  // namespace tq::netconnection
