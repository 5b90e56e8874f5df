/*
 * Shares built ramps by reference count, with two indexes under one lock. One leads from a hash to
 * candidate entries, the other from the pointer handed out back to its entry; the second holds
 * every live entry and is the one the destructor frees from.
 */
#include "player/core/player/gradient_ramps.h"

namespace tq {

SoftwareRampCache::~SoftwareRampCache() {
  for (auto& [ramp, e] : byRamp_) delete e;
}

uint32_t SoftwareRampCache::keyHash(const GradientRecord& r, int interpolation) {
  // With no stops the first colour stands alone.
  const uint32_t first = r.colors[0];
  const uint32_t mixed = r.count ? first ^ r.colors[(r.count - 1) & 15] : first;
  // Interpolation 1 with 2 stops gives 0x48000000 before the colours; these overlap the count
  // bits, so different gradients can share a hash.
  return ((uint32_t(interpolation & 3) << 30) + (uint32_t(r.count & 15) << 26)) | (mixed & 0x3FFFFFFFu);
}

const uint32_t* SoftwareRampCache::acquire(const GradientRecord& record, int interpolation) {
  const uint32_t h = keyHash(record, interpolation);
  std::lock_guard<std::mutex> hold(lock_);
  if (enabled_) {
    auto [from, to] = byKey_.equal_range(h);
    for (auto it = from; it != to; ++it) {
      Entry* e = it->second;
      if (e->interpolation == interpolation && e->record == record) {
        ++e->count;
        return e->words;
      }
    }
  }
  auto* e = new Entry;
  e->record = record;
  e->interpolation = interpolation;
  e->count = 1;
  // Built under the lock, so a second thread asking for the same gradient waits, then finds this
  // entry.
  buildGradientRamp(record, e->words, interpolation);
  if (enabled_) byKey_.emplace(h, e);
  byRamp_.emplace(e->words, e);
  return e->words;
}

void SoftwareRampCache::release(const uint32_t* ramp) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = byRamp_.find(ramp);
  if (found == byRamp_.end()) return;
  Entry* e = found->second;
  if (--e->count > 0) return;
  // Matched by pointer, since other entries may share the hash; an entry made with sharing off is
  // not found here.
  auto [from, to] = byKey_.equal_range(keyHash(e->record, e->interpolation));
  for (auto it = from; it != to; ++it)
    if (it->second == e) {
      byKey_.erase(it);
      break;
    }
  byRamp_.erase(found);
  delete e;
}

size_t SoftwareRampCache::size() const {
  std::lock_guard<std::mutex> hold(lock_);
  return byRamp_.size();
}

int32_t SoftwareRampCache::countOf(const uint32_t* ramp) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = byRamp_.find(ramp);
  return found == byRamp_.end() ? 0 : found->second->count;
}

void SoftwareRampCache::setEnabled(bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  // Ramps already held stay valid and can still be released.
  enabled_ = on;
}

}  // namespace tq
