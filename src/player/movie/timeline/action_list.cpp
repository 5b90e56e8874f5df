#include "player/movie/timeline/action_list.h"

#include <cstring>

#include "player/movie/timeline/loaded_movie.h"

namespace tq {
namespace {

const char* const kEventNames[26] = {
    "onLoad",        "onEnterFrame",     "onUnload",       "onMouseMove",    "onMouseDown",
    "onMouseUp",     "onKeyDown",        "onKeyUp",        "onData",         "onInitialize",
    "onPress",       "onRelease",        "onReleaseOutside", "onRollOver",   "onRollOut",
    "onDragOver",    "onDragOut",        nullptr,          "onConstruct",    "onChanged",
    "onScroller",    "onLoadStart",      "onLoadComplete", "onLoadError",    "onLoadProgress",
    "onLoadInit",
};

uint32_t readLE(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

const char* clipEventName(int index) {
  return index >= 0 && index < 26 ? kEventNames[index] : nullptr;
}

int eventIndexOfName(const char* name) {
  if (!name) return -1;
  for (int i = 0; i <= 18; ++i) {
    if (i == 17) continue;
    if (std::strcmp(kEventNames[i], name) == 0) return i;
  }
  return -1;
}

// --- ActionList -----------------------------------------------------------

uint32_t ActionList::size() const {
  uint32_t n = 0;
  for (QueuedAction* r = head_; r; r = r->next) ++n;
  return n;
}

void ActionList::append(QueuedAction* record) {
  record->next = nullptr;
  if (tail_) tail_->next = record;
  else head_ = record;
  tail_ = record;
}

QueuedAction* ActionList::popFront() {
  QueuedAction* r = head_;
  if (!r) return nullptr;
  head_ = r->next.get();
  if (!head_) tail_ = nullptr;
  r->next = nullptr;
  return r;
}

void ActionList::prependList(ActionList& other) {
  if (&other == this || !other.head_) return;
  other.tail_->next = head_.get();
  if (!tail_) tail_ = other.tail_.get();
  head_ = other.head_.get();
  other.head_ = nullptr;
  other.tail_ = nullptr;
}

void ActionList::moveTarget(TimelineThread* owner, ActionList& destination, bool keepFirst) {
  if (&destination == this) return;
  QueuedAction* prev = nullptr;
  QueuedAction* r = head_;
  if (keepFirst && r) {
    prev = r;
    r = r->next;
  }
  while (r) {
    QueuedAction* next = r->next.get();
    if (r->owner.get() == owner) {
      if (prev) prev->next = next;
      else head_ = next;
      if (tail_.get() == r) tail_ = prev;
      destination.append(r);
    } else {
      prev = r;
    }
    r = next;
  }
}

void ActionList::reset() {
  head_ = nullptr;
  tail_ = nullptr;
}

bool queueActionBlock(ActionList* list, TimelineHost* host, const uint8_t* data, int32_t offset,
                      TimelineThread* owner, int32_t event, const void* scope, const void* other,
                      int32_t length, const uint8_t* base) {
  if (!list || !host || list->suspended) return false;
  if (owner) {
    // Handler calls exist from version 6.
    if (event != -1 && (!owner->movie() || owner->movie()->movieVersion() < 6)) return false;
    // Without a scope the owner's script object gives it; it must exist
    // and be bound.
    if (!scope) scope = host->scriptScopeOf(*owner);
    if (!scope) return false;
  } else if (!scope) {
    return false;
  }
  scope = host->effectiveActionScope(scope);
  QueuedAction* r = new (host->timelineCollector()) QueuedAction();
  r->owner = owner;
  r->scope = scope;
  r->other = other;
  r->offset = r->offsetCopy = offset;
  r->data = data;
  r->base = base;
  r->event = event;
  r->length = length;
  r->scopeFlag = host->scopeFlagOf(scope);
  list->append(r);
  return true;
}

// --- ClipActionList -------------------------------------------------------

bool ClipActionList::attach(const uint8_t* data, int32_t length, int32_t offset, int version,
                            const void* target) {
  node_ = Node();
  if (!data || length < 2) return false;
  // The records start after the leading reserved word: tag headers are
  // read over until one with code 0 (the word itself, normally).
  int32_t pos = 0;
  for (;;) {
    if (length - pos < 2) return false;
    uint32_t word = readLE(data + pos, 2);
    pos += 2;
    int64_t len = word & 0x3f;
    if (len == 0x3f) {
      if (length - pos < 4) return false;
      len = readLE(data + pos, 4);
      pos += 4;
    }
    if ((word >> 6) == 0) break;
    if (len > length - pos) return false;
    pos += int32_t(len);
  }
  const int maskBytes = version <= 5 ? 2 : 4;
  if (length - pos < maskBytes) return false;
  node_.mask = readLE(data + pos, maskBytes);
  pos += maskBytes;
  node_.data = data + pos;
  node_.length = length - pos;
  node_.offset = offset + pos;
  version_ = version;
  target_ = target;
  rawData_ = data;
  rawLength_ = length;
  rawOffset_ = offset;
  return true;
}

template <typename Fn>
bool ClipActionList::forEachRecord(Fn&& fn) const {
  const int maskBytes = version_ <= 5 ? 2 : 4;
  const uint8_t* p = node_.data;
  int32_t pos = 0;
  while (node_.length - pos >= maskBytes) {
    uint32_t mask = readLE(p + pos, maskBytes);
    pos += maskBytes;
    if (mask == 0) return true;
    if (node_.length - pos < 4) return false;
    int64_t size = int32_t(readLE(p + pos, 4));
    pos += 4;
    if (size < 0 || size > node_.length - pos) return false;
    int32_t start = pos;
    int32_t actionLength = int32_t(size);
    uint8_t key = 0;
    if (mask & kClipKeyPress) {
      if (size < 1) return false;
      key = p[pos];
      ++start;
      --actionLength;
    }
    if (!fn(mask, key, p + start, actionLength, start)) return true;
    pos += int32_t(size);
  }
  return true;
}

bool ClipActionList::runClipActions(TimelineThread& owner, uint32_t event, uint8_t keyCode,
                                    bool deferred, ActionList* targetList) {
  if (!(node_.mask & event)) return false;
  TimelineHost* host = owner.host();
  bool matched = false;
  bool ok = forEachRecord([&](uint32_t mask, uint8_t key, const uint8_t* actions, int32_t,
                              int32_t position) {
    if (event == kClipKeyPress && key != keyCode) mask = 0;
    if (!(mask & event)) return true;
    ActionList* list = targetList;
    if (!list && host) {
      list = host->actionList(event == kClipInitialize ? ActionListKind::kInit
                              : deferred               ? ActionListKind::kDeferred
                                                       : ActionListKind::kActions);
    }
    matched = true;  // without a list the record counts as run
    if (list) {
      const uint8_t* base = nullptr;
      if (LoadedMovie* m = owner.movie()) base = m->imageData();
      queueActionBlock(list, host, actions, node_.offset + position, &owner, -1, target_,
                       nullptr, node_.length - position, base);
    }
    return true;
  });
  if (!ok && host) host->abortPlayer();
  return matched;
}

bool ClipActionList::isLoadOrUnloadAction(const uint8_t* data, int32_t event) const {
  if (!data) return event == 0 || event == 2;
  bool found = false;
  forEachRecord([&](uint32_t mask, uint8_t, const uint8_t* actions, int32_t, int32_t) {
    if (actions == data && (mask & (kClipLoad | kClipUnload))) found = true;
    return !found;
  });
  return found;
}

}  // namespace tq
