/*
 * Finds compiled patterns by the identity of their pattern and flags Strings, replacing the least
 * recently used entry on a miss. lookup empties that entry, and the caller compiles and passes the
 * result to fill, which takes the counted references. Eviction counts decide when the cache turns
 * itself off, until reset.
 */
#include "vm/core/regexp/regexp_cache.h"

#include "gc/collector/gc_object.h"
#include "vm/core/regexp/compiled_pattern.h"
#include "vm/core/strings/string.h"

namespace tq {

RegExpCache::Entry& RegExpCache::lookup(String* pattern, String* flags, bool& found) {
  found = false;
  // The entry is only a placeholder here, since fill stores nothing while off.
  if (off_) return entries_[0];
  for (Entry& e : entries_) {
    if (e.compiled && e.pattern == pattern && e.flags == flags) {
      e.stamp = ++lookups_;
      ++e.uses;
      found = true;
      return e;
    }
  }
  Entry* victim = &entries_[0];
  // Entries not used since a reset have stamp 0 and so go first.
  for (Entry& e : entries_)
    if (e.stamp < victim->stamp) victim = &e;
  if (victim->uses == 1)
    ++singleUseEvictions_;
  else if (victim->uses > 1)
    reuseSum_ += victim->uses - 1;
  // Mostly misses: compiling is then cheaper than keeping entries.
  if (lookups_ > 1000 && singleUseEvictions_ > 10 * reuseSum_) off_ = true;
  clearEntry(*victim);
  victim->stamp = ++lookups_;
  victim->uses = 1;
  return *victim;
}

void RegExpCache::fill(Entry& entry, String* pattern, String* flags, CompiledPattern* compiled) {
  if (off_) return;
  // Counting up before down keeps an object alive if the entry already holds it.
  rcIncrement(pattern);
  rcIncrement(flags);
  rcIncrement(compiled);
  rcDecrement(entry.pattern);
  rcDecrement(entry.flags);
  rcDecrement(entry.compiled);
  entry.pattern = pattern;
  entry.flags = flags;
  entry.compiled = compiled;
}

bool RegExpCache::contains(const String* pattern, const String* flags) const {
  if (off_) return false;
  for (const Entry& e : entries_)
    if (e.compiled && e.pattern == pattern && e.flags == flags) return true;
  return false;
}

void RegExpCache::clearEntry(Entry& entry) {
  rcDecrement(entry.pattern);
  rcDecrement(entry.flags);
  rcDecrement(entry.compiled);
  entry = Entry{};
}

void RegExpCache::reset() {
  for (Entry& e : entries_) clearEntry(e);
  lookups_ = 0;
  singleUseEvictions_ = 0;
  reuseSum_ = 0;
  off_ = false;
}

}  // namespace tq
