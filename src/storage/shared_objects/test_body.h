// A shared-object body for tests: named numbers (and functions, which are
// never written) in the AMF0 entry form of encoding 0.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "storage/shared_objects/shared_object_core.h"

namespace tq::testing {

// Entries sit in a vector searched from the front, and set replaces a value in place. write and
// read mirror each other: the name a with value 1 becomes 00 01 61, then 00, then 3F F0 and six
// zero bytes, then 00, which is 13 bytes after the encoding word.
class NumberBody : public SharedObjectBody {
 public:
  struct Entry {
    std::string name;
    double value = 0;
    bool function = false;
  };
  std::vector<Entry> entries;

  void set(const std::string& name, double v) {
    for (Entry& e : entries)
      if (e.name == name) {
        e.value = v;
        e.function = false;
        return;
      }
    entries.push_back({name, v, false});
  }
  // The pointer can go stale once set appends or read or reset empties the vector.
  const Entry* get(const std::string& name) const {
    for (const Entry& e : entries)
      if (e.name == name) return &e;
    return nullptr;
  }

  // wroteAny must not be null, while error may be. On failure the bytes already appended stay in
  // out.
  bool write(std::string& out, bool* wroteAny, std::string* error) override {
    out.append(4, '\0');
    *wroteAny = false;
    for (const Entry& e : entries) {
      if (e.function) continue;
      if (e.name.size() >= 65536) {
        if (error) *error = "a name of 65,536 bytes or more";
        return false;
      }
      out += char(e.name.size() >> 8);
      out += char(e.name.size() & 0xFF);
      out += e.name;
      out += '\0';
      uint64_t bits;
      std::memcpy(&bits, &e.value, 8);
      for (int i = 7; i >= 0; --i) out += char((bits >> (i * 8)) & 0xFF);
      out += '\0';
      *wroteAny = true;
    }
    return true;
  }
  bool read(const uint8_t* p, size_t n, std::string* error) override {
    entries.clear();
    // Empties the entries too, so a refused body leaves none of its values behind.
    auto fail = [&](const char* why) {
      entries.clear();
      if (error) *error = why;
      return false;
    };
    if (n < 4) return fail("no encoding word");
    if (p[0] || p[1] || p[2] || p[3]) return fail("unknown encoding");
    size_t at = 4;
    while (at < n) {
      if (n - at < 2) return fail("truncated name");
      size_t len = size_t(p[at]) << 8 | p[at + 1];
      at += 2;
      // The extra byte is the type marker after the name, which is read before the next length
      // check.
      if (n - at < len + 1) return fail("truncated entry");
      std::string name(reinterpret_cast<const char*>(p + at), len);
      at += len;
      if (p[at++] != 0) return fail("unsupported value");
      if (n - at < 9) return fail("truncated value");
      uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits = bits << 8 | p[at + i];
      double v;
      std::memcpy(&v, &bits, 8);
      at += 9;  // the value and the flag byte
      // Repeated names are all kept; get then finds the first.
      entries.push_back({std::move(name), v, false});
    }
    return true;
  }
  void reset() override { entries.clear(); }
};

}  // namespace tq::testing
