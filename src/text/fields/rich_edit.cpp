#include "text/fields/rich_edit.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "text/fields/field_memory.h"

namespace tq::text {

namespace {
RichEditHost gDefaultHost;

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
}  // namespace

int32_t cellRunLength(const ECharCell* cells) {
  int32_t n = 0;
  while (cells[n].ch || cells[n].charFormat || cells[n].paraFormat) ++n;
  return n;
}

// --- ELine -------------------------------------------------------------------

void ELine::invalidateMetrics() {
  metricsValid = 0;
  laidOutAs = 0;
  fieldFree(runCache);
  runCache = nullptr;
  runCount = 0;
  fieldFree(pens);
  pens = nullptr;
  pensKey = 0;
}

void ELine::release() {
  invalidateMetrics();
  fieldFree(cells);
  cells = nullptr;
  count = capacity = 0;
}

int32_t ELine::insertCells(int32_t at, const ECharCell* src, int32_t n, bool overwrite) {
  if (n <= 0 || !src) return 0;
  at = std::clamp(at, 0, count);
  const int32_t oldCount = count;
  int64_t newCount;
  int32_t shiftFrom, shiftBy;  // cells from shiftFrom move by shiftBy (may be negative)
  if (overwrite && at < count && !isParagraphEnd(cells[at].ch)) {
    int32_t p = 0;
    for (int32_t i = 0; i + 1 < n; ++i)
      if (isHighSurrogate(src[i].ch) && isLowSurrogate(src[i + 1].ch)) ++p, ++i;
    int32_t e = at;
    for (int32_t walked = 0; walked < n - p && e < count; ++walked) {
      if (e + 1 < count && isHighSurrogate(cells[e].ch) && isLowSurrogate(cells[e + 1].ch)) {
        e += 2;
      } else {
        ++e;
      }
    }
    // The old cells at..e are replaced by the n new ones.
    shiftFrom = e;
    shiftBy = at + n - e;
  } else {
    shiftFrom = at;
    shiftBy = n;
  }
  newCount = int64_t(oldCount) - (shiftFrom - at) + n;
  if (newCount > INT32_MAX - 64) fieldOutOfMemory();
  if (newCount > capacity) {
    capacity = int32_t(newCount) + 64;
    cells = static_cast<ECharCell*>(fieldRealloc(cells, size_t(capacity), sizeof(ECharCell)));
  }
  if (shiftFrom < oldCount && shiftBy != 0)
    std::memmove(cells + shiftFrom + shiftBy, cells + shiftFrom, sizeof(ECharCell) * size_t(oldCount - shiftFrom));
  std::memcpy(cells + at, src, sizeof(ECharCell) * size_t(n));
  // Equals the larger of (old count + P - Q) and (at + n) in overwrite mode.
  count = int32_t(newCount);
  invalidateMetrics();
  return count - oldCount;
}

int32_t ELine::removeCells(int32_t start, int32_t n) {
  if (start < 0 || n <= 0 || start >= count) return 0;
  n = std::min(n, count - start);
  const int32_t rest = count - n;
  if (rest + 64 < count / 2) {
    auto* fresh = static_cast<ECharCell*>(fieldAlloc(size_t(rest + 64), sizeof(ECharCell)));
    std::memcpy(fresh, cells, sizeof(ECharCell) * size_t(start));
    std::memcpy(fresh + start, cells + start + n, sizeof(ECharCell) * size_t(count - start - n));
    fieldFree(cells);
    cells = fresh;
    capacity = rest + 64;
  } else {
    std::memmove(cells + start, cells + start + n, sizeof(ECharCell) * size_t(count - start - n));
  }
  count = rest;
  invalidateMetrics();
  return -n;
}

// --- format tables -------------------------------------------------------------

template <class F>
int32_t RichEdit::FormatTable<F>::find(const F& f, uint64_t h) const {
  if (!hashSize) return -1;
  const uint32_t mask = uint32_t(hashSize - 1);
  for (uint32_t i = uint32_t(h) & mask;; i = (i + 1) & mask) {
    int32_t e = hash[i];
    if (e < 0) return -1;
    if (entries[e] == f) return e;
  }
}

template <class F>
void RichEdit::FormatTable<F>::rehash() {
  int32_t size = 16;
  while (size < capacity * 2) size *= 2;
  if (size != hashSize) {
    fieldFree(hash);
    hash = static_cast<int32_t*>(fieldAlloc(size_t(size), sizeof(int32_t)));
    hashSize = size;
  }
  std::fill(hash, hash + hashSize, -1);
  const uint32_t mask = uint32_t(hashSize - 1);
  for (int32_t e = 0; e < count; ++e) {
    uint32_t i = uint32_t(entries[e].identityHash()) & mask;
    while (hash[i] >= 0) i = (i + 1) & mask;
    hash[i] = e;
  }
}

template <class F>
int32_t RichEdit::FormatTable<F>::append(const F& f, uint64_t h) {
  if (count == capacity) {
    int32_t cap = capacity == 0 ? 1 : capacity * 2;
    F* fresh = new F[size_t(cap)];
    for (int32_t i = 0; i < count; ++i) fresh[i] = entries[i];
    delete[] entries;
    entries = fresh;
    capacity = cap;
    entries[count++] = f;
    rehash();
    return count - 1;
  }
  entries[count] = f;
  const uint32_t mask = uint32_t(hashSize - 1);
  uint32_t i = uint32_t(h) & mask;
  while (hash[i] >= 0) i = (i + 1) & mask;
  hash[i] = count;
  return count++;
}

template <class F>
void RichEdit::FormatTable<F>::destroy() {
  delete[] entries;
  entries = nullptr;
  fieldFree(hash);
  hash = nullptr;
  count = capacity = hashSize = 0;
}

// --- RichEdit ------------------------------------------------------------------

RichEdit::RichEdit(RichEditHost* host, TextRenderer* renderer)
    : host_(host ? host : &gDefaultHost), renderer_(renderer) {
  insertLine(0);
}

RichEdit::~RichEdit() {
  for (int32_t i = 0; i < lineCount_; ++i) {
    slot(i)->release();
    delete slot(i);
  }
  fieldFree(lines_);
  fieldFree(starts_);
  chars_.destroy();
  paras_.destroy();
}

bool RichEdit::gcTrace(Collector* c, size_t) {
  embeddedObjects.trace(c);
  embeddedObjectsTail.trace(c);
  nextBoundField.trace(c);
  owner.trace(c);
  styleSheet.trace(c);
  return false;
}

void RichEdit::setHost(RichEditHost* host) {
  host_ = host ? host : &gDefaultHost;
  movieVersionCache_ = 0;
}

void RichEdit::setRenderer(TextRenderer* renderer) {
  renderer_ = renderer;
  invalidateAllMetrics();
}

uint32_t RichEdit::movieVersion() {
  if (!movieVersionCache_) movieVersionCache_ = host_->movieVersion();
  return movieVersionCache_;
}

void RichEdit::linesChangedFrom(int32_t line) {
  // Said after the counts changed: the gap stays, the stale range grows to
  // the end.
  staleFrom_ = std::min(staleFrom_, std::clamp(line + 1, 0, lineCount_));
  staleTo_ = lineCount_;
}

void RichEdit::countsChanged(int32_t first, int32_t last) {
  // An edit away from the stale range brings the gap to it first (its
  // counts are still those of the fresh starts), so the range stays as
  // small as the edit instead of spanning from the last one.
  const int32_t next = std::min(first + 1, lineCount_);
  if (next < staleFrom_ || next > staleTo_) moveGap(next);
  // A count moves the starts of the lines after its line and the distances
  // to the end of the lines up to it.
  staleFrom_ = std::min(staleFrom_, next);
  staleTo_ = std::max(staleTo_, std::min(last + 1, lineCount_));
}

void RichEdit::refreshLineStarts() {
  const int32_t gapLen = lineCapacity_ - lineCount_;
  staleTo_ = std::min(staleTo_, lineCount_);
  for (int32_t i = std::max(staleFrom_, 0); i < gap_; ++i)
    starts_[i] = i == 0 ? 0 : starts_[i - 1] + lines_[i - 1]->count;
  for (int32_t i = staleTo_ - 1; i >= gap_; --i) {
    const int32_t k = i + gapLen;
    starts_[k] = lines_[k]->count + (i + 1 < lineCount_ ? starts_[k + 1] : 0);
  }
  staleFrom_ = staleTo_ = gap_;
}

void RichEdit::moveGap(int32_t at) {
  if (at == gap_) return;
  const int32_t gapLen = lineCapacity_ - lineCount_;
  // Lines that change sides keep fresh starts only when converted; stale
  // ones are recomputed on the next query anyway.
  const bool convert = at < staleFrom_ || at > staleTo_;
  if (convert) refreshLineStarts();
  if (at < gap_) {
    const size_t n = size_t(gap_ - at);
    std::memmove(lines_ + at + gapLen, lines_ + at, sizeof(ELine*) * n);
    std::memmove(starts_ + at + gapLen, starts_ + at, sizeof(int32_t) * n);
    if (convert)
      for (int32_t k = at + gapLen; k < gap_ + gapLen; ++k) starts_[k] = length_ - starts_[k];
  } else {
    const size_t n = size_t(at - gap_);
    std::memmove(lines_ + gap_, lines_ + gap_ + gapLen, sizeof(ELine*) * n);
    std::memmove(starts_ + gap_, starts_ + gap_ + gapLen, sizeof(int32_t) * n);
    if (convert)
      for (int32_t k = gap_; k < at; ++k) starts_[k] = length_ - starts_[k];
  }
  gap_ = at;
  if (convert) staleFrom_ = staleTo_ = at;
}

void RichEdit::openLines(int32_t at, int32_t n) {
  while (lineCapacity_ - lineCount_ < n) growLines();
  moveGap(at);
  // The new lines take the front of the gap: stale, as staleFrom_ <= at.
  gap_ += n;
  lineCount_ += n;
  staleTo_ += n;
}

void RichEdit::closeLines(int32_t first, int32_t n) {
  if (n <= 0) return;
  moveGap(first);
  // The lines after the gap join it; the starts before it and the
  // distances to the end after the dropped lines stay right.
  lineCount_ -= n;
  staleTo_ = staleTo_ > first + n ? staleTo_ - n : first;
}

LinePosition RichEdit::lineOfIndex(int64_t index) {
  if (index < 0) index = 0;
  refreshLineStarts();
  if (index < length_) {
    // The last start at or below the index; empty lines share a start with
    // the line after them, so the line found is the one holding the index.
    // Before the gap starts rise; after it the distances to the end fall.
    const int32_t at = int32_t(index);
    // A line of cells holding the index is the only one (empty lines hold
    // none), so the last one found answers when it still does.
    if (lineHint_ < lineCount_) {
      const int32_t s = startOf(lineHint_);
      if (at >= s && at - s < slot(lineHint_)->count) return {lineHint_, at - s};
    }
    if (gap_ > 0 && (gap_ == lineCount_ || at < startOf(gap_))) {
      int32_t i = int32_t(std::upper_bound(starts_, starts_ + gap_, at) - starts_) - 1;
      lineHint_ = i;
      return {i, at - starts_[i]};
    }
    const int32_t gapLen = lineCapacity_ - lineCount_;
    int32_t* tail = starts_ + gap_ + gapLen;
    int32_t* end = starts_ + lineCount_ + gapLen;
    int32_t i = gap_ +
                int32_t(std::upper_bound(tail, end, length_ - at, std::greater<int32_t>()) - tail) -
                1;
    lineHint_ = i;
    return {i, at - startOf(i)};
  }
  if (length_ == 0) return {0, 0};
  ELine* last = slot(lineCount_ - 1);
  if (last->endsParagraph()) return {lineCount_, 0};
  return {lineCount_ - 1, last->count};
}

int32_t RichEdit::indexOfLine(int32_t line, int32_t offset) {
  if (line < 0) return 0;
  if (line >= lineCount_) return length_;
  refreshLineStarts();
  ELine* l = slot(line);
  int32_t max = l->endsParagraph() ? l->count - 1 : l->count;
  return startOf(line) + std::clamp(offset, 0, max);
}

bool RichEdit::cellAt(int64_t index, ECharCell* out) {
  if (index < 0 || index >= length_) return false;
  LinePosition p = lineOfIndex(index);
  if (p.line >= lineCount_ || p.offset >= slot(p.line)->count) return false;
  if (out) *out = slot(p.line)->cells[p.offset];
  return true;
}

int32_t RichEdit::lineLength(int32_t line) {
  if (line == -1) line = lineOfIndex(selectionEnd).line;
  if (line < 0 || line >= lineCount_) return -1;
  return slot(line)->count;
}

int32_t RichEdit::firstIndexOfLine(int32_t line) {
  if (line < 0 || line >= lineCount_) return -1;
  refreshLineStarts();
  return startOf(line);
}

void RichEdit::growLines() {
  int32_t grow = std::clamp(lineCapacity_, 8, 256);
  if (lineCapacity_ > INT32_MAX - grow) fieldOutOfMemory();
  const int32_t old = lineCapacity_;
  const size_t tail = size_t(lineCount_ - gap_);
  lineCapacity_ += grow;
  lines_ = static_cast<ELine**>(fieldRealloc(lines_, size_t(lineCapacity_), sizeof(ELine*)));
  starts_ = static_cast<int32_t*>(fieldRealloc(starts_, size_t(lineCapacity_), sizeof(int32_t)));
  // The lines after the gap stay at the end.
  std::memmove(lines_ + lineCapacity_ - tail, lines_ + old - tail, sizeof(ELine*) * tail);
  std::memmove(starts_ + lineCapacity_ - tail, starts_ + old - tail, sizeof(int32_t) * tail);
}

void RichEdit::insertLine(int32_t at) {
  at = std::clamp(at, 0, lineCount_);
  openLines(at, 1);
  slot(at) = new ELine();
}

void RichEdit::removeLines(int32_t first, int32_t last) {
  first = std::max(first, 0);
  last = std::min(last, lineCount_ - 1);
  if (first > last) return;
  moveGap(first);  // while the counts are those of the starts
  for (int32_t i = first; i <= last; ++i) {
    ELine* l = slot(i);
    length_ -= l->count;
    l->release();
    delete l;
  }
  closeLines(first, last - first + 1);
  cellsWentAway();
  if (lineCount_ == 0) insertLine(0);
}

void RichEdit::insertCells(int32_t line, int32_t at, const ECharCell* cells, int32_t n, bool overwrite) {
  if (line < 0 || line >= lineCount_) return;
  ELine* l = slot(line);
  countsChanged(line, line);
  const int32_t before = l->count;
  length_ += l->insertCells(at, cells, n, overwrite);
  if (overwrite && l->count - before < n) cellsWentAway();
}

void RichEdit::removeCells(int32_t line, int32_t start, int32_t n) {
  if (line < 0 || line >= lineCount_) return;
  countsChanged(line, line);
  int32_t d = slot(line)->removeCells(start, n);
  if (!d) return;
  length_ += d;
  cellsWentAway();
}

void RichEdit::clearText() {
  removeLines(0, lineCount_ - 1);
}

void RichEdit::cellsWentAway() {
  chars_.compactUseful = true;
  paras_.compactUseful = true;
}

void RichEdit::invalidateAllMetrics() {
  for (int32_t i = 0; i < chars_.count; ++i) chars_.entries[i].invalidateMetrics();
  format.invalidateMetrics();
  for (int32_t i = 0; i < lineCount_; ++i) slot(i)->invalidateMetrics();
  textWidthCache = -1;
  maxLineHeightPx = -1;
}

void RichEdit::setLineFloatIndents(int32_t line, uint16_t left, uint16_t right) {
  if (line < 0) return;
  for (int32_t i = 0; i < paras_.count; ++i) {
    EParaFormat& p = paras_.entries[i];
    // Lines past the arrays read 0: nothing to write for a 0.
    if (left == 0 && right == 0 && uint32_t(line) >= p.floatIndentCount()) continue;
    if (p.leftFloatIndent(uint32_t(line)) == left && p.rightFloatIndent(uint32_t(line)) == right) continue;
    p.setFloatIndents(uint32_t(line), left, right);
  }
  // The hash leaves float indents out: every entry keeps its place.
}

void RichEdit::clearFloatIndents() {
  for (int32_t i = 0; i < paras_.count; ++i) paras_.entries[i].resizeFloatIndents(1);
  // Entries changed in place: equal entries may now repeat, so the hash is
  // rebuilt (lookups still find the first equal one).
  paras_.rehash();
}

const ECharFormat* RichEdit::charFormatAt(int32_t i) const {
  return i >= 0 && i < chars_.count ? &chars_.entries[i] : nullptr;
}

const EParaFormat* RichEdit::paraFormatAt(int32_t i) const {
  return i >= 0 && i < paras_.count ? &paras_.entries[i] : nullptr;
}

int32_t RichEdit::internCharFormat(const ECharFormat& f) {
  uint64_t h = f.identityHash();
  int32_t e = chars_.find(f, h);
  if (e >= 0) return e;
  if (chars_.count >= kMaxFormatEntries && !compactCharFormats()) {
    e = chars_.find(format, format.identityHash());
    return e >= 0 ? e : 0;
  }
  return chars_.append(f, h);
}

int32_t RichEdit::internParaFormat(const EParaFormat& f) {
  uint64_t h = f.identityHash();
  int32_t e = paras_.find(f, h);
  if (e >= 0) return e;
  if (paras_.count >= kMaxFormatEntries && !compactParaFormats()) {
    e = paras_.find(paraFormat, paraFormat.identityHash());
    return e >= 0 ? e : 0;
  }
  return paras_.append(f, h);
}

namespace {
// Marks the used entries, moves them down in order and answers the map from
// old to new indexes (-1: dropped), or false when nothing can go.
template <class F>
bool compactEntries(F* entries, int32_t* count, uint8_t* used, int32_t* map) {
  int32_t n = 0;
  for (int32_t i = 0; i < *count; ++i) {
    if (used[i]) {
      if (n != i) entries[n] = entries[i];
      map[i] = n++;
    } else {
      map[i] = -1;
    }
  }
  if (n == *count) return false;
  for (int32_t i = n; i < *count; ++i) entries[i] = F();
  *count = n;
  return true;
}
}  // namespace

bool RichEdit::cutCharFormatsBack(int32_t keep) {
  keep = std::max(keep, 0);
  if (chars_.count <= keep) return true;
  for (int32_t i = 0; i < lineCount_; ++i)
    for (int32_t k = 0; k < slot(i)->count; ++k)
      if (slot(i)->cells[k].charFormat >= keep) return false;
  for (int32_t i = keep; i < chars_.count; ++i) chars_.entries[i] = ECharFormat();
  chars_.count = keep;
  chars_.compactUseful = true;
  chars_.rehash();
  return true;
}

bool RichEdit::compactCharFormats() {
  if (!chars_.compactUseful) return false;
  uint8_t* used = static_cast<uint8_t*>(fieldAlloc(size_t(chars_.count), 1));
  int32_t* map = static_cast<int32_t*>(fieldAlloc(size_t(chars_.count), sizeof(int32_t)));
  std::memset(used, 0, size_t(chars_.count));
  for (int32_t i = 0; i < lineCount_; ++i)
    for (int32_t k = 0; k < slot(i)->count; ++k) used[slot(i)->cells[k].charFormat] = 1;
  for (const ECharFormat* keep : {&format, &savedFormat}) {
    int32_t e = chars_.find(*keep, keep->identityHash());
    if (e >= 0) used[e] = 1;
  }
  bool dropped = compactEntries(chars_.entries, &chars_.count, used, map);
  if (dropped) {
    for (int32_t i = 0; i < lineCount_; ++i)
      for (int32_t k = 0; k < slot(i)->count; ++k) {
        ECharCell& c = slot(i)->cells[k];
        c.charFormat = uint16_t(map[c.charFormat]);
      }
    chars_.rehash();
    for (int32_t i = 0; i < lineCount_; ++i) slot(i)->invalidateMetrics();
  } else {
    chars_.compactUseful = false;
  }
  fieldFree(used);
  fieldFree(map);
  return dropped;
}

bool RichEdit::compactParaFormats() {
  if (!paras_.compactUseful) return false;
  uint8_t* used = static_cast<uint8_t*>(fieldAlloc(size_t(paras_.count), 1));
  int32_t* map = static_cast<int32_t*>(fieldAlloc(size_t(paras_.count), sizeof(int32_t)));
  std::memset(used, 0, size_t(paras_.count));
  for (int32_t i = 0; i < lineCount_; ++i)
    for (int32_t k = 0; k < slot(i)->count; ++k) used[slot(i)->cells[k].paraFormat] = 1;
  for (const EParaFormat* keep : {&paraFormat, &savedParaFormat}) {
    int32_t e = paras_.find(*keep, keep->identityHash());
    if (e >= 0) used[e] = 1;
  }
  bool dropped = compactEntries(paras_.entries, &paras_.count, used, map);
  if (dropped) {
    for (int32_t i = 0; i < lineCount_; ++i)
      for (int32_t k = 0; k < slot(i)->count; ++k) {
        ECharCell& c = slot(i)->cells[k];
        c.paraFormat = uint16_t(map[c.paraFormat]);
      }
    paras_.rehash();
  } else {
    paras_.compactUseful = false;
  }
  fieldFree(used);
  fieldFree(map);
  return dropped;
}

}  // namespace tq::text
