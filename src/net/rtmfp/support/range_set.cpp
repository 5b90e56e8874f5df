#include "net/rtmfp/support/range_set.h"

namespace tq::rtmfp {

void Range::extend(uint64_t s, uint64_t e) {
  if (s > e) return;
  if (s < start) start = s;
  if (e > end) end = e;
}

bool Range::touches(uint64_t s, uint64_t e) const {
  const bool lowSide = e == kLargest || e + 1 >= start;
  const bool highSide = end >= (s == 0 ? 0 : s - 1);
  return lowSide && highSide;
}

bool RangeSet::insertNew(uint64_t start, uint64_t end, int32_t position, bool after) {
  auto* r = new Range(start, end);
  const bool ok = ranges_.insert(r, position, after) > 0;
  release(r);
  return ok;
}

bool RangeSet::contains(uint64_t n) const {
  for (int32_t p = ranges_.firstPosition(); p > 0; p = ranges_.next(p)) {
    const Range* r = at(p);
    if (r->start > n) return false;
    if (r->end >= n) return true;
  }
  return false;
}

void RangeSet::addRange(uint64_t s, uint64_t e) {
  if (s > e) return;
  for (int32_t p = ranges_.lastPosition(); p > 0; p = ranges_.previous(p)) {
    Range* r = at(p);
    if (r->touches(s, e)) {
      r->extend(s, e);
      for (int32_t q = ranges_.previous(p); q > 0;) {
        Range* lower = at(q);
        if (!lower->touches(r->start, r->end)) break;
        r->extend(lower->start, lower->end);
        const int32_t before = ranges_.previous(q);
        ranges_.removeAt(q);
        q = before;
      }
      return;
    }
    if (r->end < s) {
      insertNew(s, e, p, true);
      return;
    }
  }
  insertNew(s, e, 0, true);
}

void RangeSet::removeRange(uint64_t s, uint64_t e) {
  if (s > e) return;
  for (int32_t p = ranges_.firstPosition(); p > 0;) {
    Range* r = at(p);
    const int32_t following = ranges_.next(p);
    if (r->start > e) return;
    if (r->end < s) {
      p = following;
      continue;
    }
    if (r->start < s) {
      if (r->end > e) {
        insertNew(e + 1, r->end, p, true);
        r->end = s - 1;
        return;
      }
      r->end = s - 1;
    } else {
      if (r->end > e) {
        r->start = e + 1;
        return;
      }
      ranges_.removeAt(p);
    }
    p = following;
  }
}

void RangeSet::addAll(const RangeSet* other) {
  if (!other || other == this) return;
  for (int32_t p = other->ranges_.firstPosition(); p > 0; p = other->ranges_.next(p))
    addRange(other->at(p)->start, other->at(p)->end);
}

void RangeSet::removeAll(const RangeSet* other) {
  if (!other) return;
  if (other == this) {
    clear();
    return;
  }
  for (int32_t p = other->ranges_.firstPosition(); p > 0; p = other->ranges_.next(p))
    removeRange(other->at(p)->start, other->at(p)->end);
}

void RangeSet::addComplementOf(const RangeSet* other) {
  RangeSet complement;
  complement.addRange(0, Range::kLargest);
  complement.removeAll(other);
  addAll(&complement);
}

void RangeSet::intersectWith(const RangeSet* other) {
  if (other == this) return;
  RangeSet complement;
  complement.addComplementOf(other);
  removeAll(&complement);
}

uint64_t RangeSet::lowest() const { return isEmpty() ? 0 : firstRange()->start; }

uint64_t RangeSet::highest() const { return isEmpty() ? 0 : lastRange()->end; }

uint64_t RangeSet::size() const {
  uint64_t total = 0;
  for (int32_t p = ranges_.firstPosition(); p > 0; p = ranges_.next(p)) {
    const Range* r = at(p);
    if (r->start == 0 && r->end == Range::kLargest) return Range::kLargest;
    total += r->end - r->start + 1;
  }
  return total;
}

bool RangeSet::forEachRange(RangeVisitor visitor, void* context) const {
  bool result = true;
  for (int32_t p = ranges_.firstPosition(); p > 0 && result; p = ranges_.next(p))
    result = visitor(at(p)->start, at(p)->end, context);
  return result;
}

bool RangeSet::forEachValue(ValueVisitor visitor, void* context) const {
  for (int32_t p = ranges_.firstPosition(); p > 0; p = ranges_.next(p)) {
    const Range* r = at(p);
    for (uint64_t n = r->start;; ++n) {
      if (!visitor(n, context)) return false;
      if (n == r->end) break;
    }
    if (r->end == Range::kLargest) return true;
  }
  return true;
}

bool CountedRangeSet::insertNew(uint64_t start, uint64_t end, int32_t coverage, int32_t position,
                                bool after) {
  auto* r = new CountedRange(start, end, coverage);
  const bool ok = ranges_.insert(r, position, after) > 0;
  release(r);
  return ok;
}

void CountedRangeSet::addRange(uint64_t s, uint64_t e) {
  if (s > e) return;
  int32_t lastExamined = 0;
  for (int32_t p = ranges_.firstPosition(); p > 0; p = ranges_.next(p)) {
    CountedRange* r = at(p);
    lastExamined = p;
    if (r->end < s) continue;
    if (r->start > e) {
      // The rest goes in front of this range.
      insertNew(s, e, 1, p, false);
      return;
    }
    if (s < r->start) {
      insertNew(s, r->start - 1, 1, p, false);
    } else if (s > r->start) {
      insertNew(r->start, s - 1, r->coverage, p, false);
      r->start = s;
    }
    const int32_t old = r->coverage;
    r->coverage = old + 1;
    if (r->end > e) {
      insertNew(e + 1, r->end, old, p, true);
      r->end = e;
      return;
    }
    if (r->end == Range::kLargest) return;
    s = r->end + 1;
    if (s > e) return;
  }
  if (s <= e) insertNew(s, e, 1, lastExamined, true);
}

void CountedRangeSet::addAllRanges(const RangeSet* set) {
  if (!set) return;
  const ObjectList& list = set->ranges();
  for (int32_t p = list.firstPosition(); p > 0; p = list.next(p)) {
    const auto* r = static_cast<const Range*>(list.itemAt(p));
    addRange(r->start, r->end);
  }
}

void CountedRangeSet::coverageOver(const RangeSet* query, ObjectList* out) const {
  if (!query || !out) return;
  RangeSet copy;
  copy.addAll(query);
  auto emit = [out](uint64_t a, uint64_t b, int32_t c) {
    auto* piece = new CountedRange(a, b, c);
    out->append(piece);
    release(piece);
  };
  int32_t cursor = ranges_.firstPosition();
  const ObjectList& q = copy.ranges();
  for (int32_t qp = q.firstPosition(); qp > 0; qp = q.next(qp)) {
    const auto* qr = static_cast<const Range*>(q.itemAt(qp));
    uint64_t i = qr->start;
    const uint64_t d = qr->end;
    bool open = true;
    while (cursor > 0 && open) {
      const CountedRange* r = at(cursor);
      if (r->end < i) {
        cursor = ranges_.next(cursor);
        continue;
      }
      if (r->start > d) break;
      if (i < r->start) emit(i, r->start - 1, 0);
      const uint64_t lo = i > r->start ? i : r->start;
      const uint64_t hi = d < r->end ? d : r->end;
      emit(lo, hi, r->coverage);
      if (hi == Range::kLargest) return;
      i = hi + 1;
      if (r->end <= d) cursor = ranges_.next(cursor);
      if (i > d) open = false;
    }
    if (open && i <= d) emit(i, d, 0);
  }
}

}  // namespace tq::rtmfp
