// The script core's cache of compiled regular expressions: a script that
// builds the same pattern again and again (a literal inside a loop) compiles
// it once.
//
// Entries are matched by identity of the pattern and flags Strings, which is
// sound only because an entry keeps both alive: all three references of an
// entry are counted. The cache watches its own usefulness and switches
// itself off when it mostly misses; the core empties it and switches it on
// again before every sweep (reset), so a collection never finds an entry
// pointing at a dead string.
//
// The cache lives inside the script core, which is a collector root over its
// whole block, so the entries' pointers are seen by marking.
#pragma once

#include <cstdint>

namespace tq {

class CompiledPattern;
class String;

class RegExpCache {
 public:
  static constexpr int32_t kEntries = 4;
  struct Entry {
    String* pattern = nullptr;
    String* flags = nullptr;
    CompiledPattern* compiled = nullptr;
    uint64_t stamp = 0;
    uint32_t uses = 0;
  };

  RegExpCache() = default;
  ~RegExpCache() { reset(); }
  RegExpCache(const RegExpCache&) = delete;
  RegExpCache& operator=(const RegExpCache&) = delete;

  // The entry for (pattern, flags). Found: use its compiled pattern. Not
  // found: the caller compiles and, unless the cache is off, fills the
  // returned entry with fill().
  Entry& lookup(String* pattern, String* flags, bool& found);
  // Stores counted references to the three objects (nothing when off).
  void fill(Entry& entry, String* pattern, String* flags, CompiledPattern* compiled);
  bool contains(const String* pattern, const String* flags) const;
  // Releases the entry's references and zeroes its stamp and use count.
  static void clearEntry(Entry& entry);
  // Every entry cleared, the counters zeroed and the cache on again.
  void reset();

  bool isOff() const { return off_; }
  const Entry& entry(int32_t i) const { return entries_[i]; }
  uint64_t lookups() const { return lookups_; }

 private:
  Entry entries_[kEntries];
  uint64_t lookups_ = 0;
  uint64_t singleUseEvictions_ = 0;
  uint64_t reuseSum_ = 0;
  bool off_ = false;
};

}  // namespace tq
