#include "net/rtmfp/support/ref_object.h"

#include <cstring>

#include "net/rtmfp/support/small_block_allocator.h"
#include "platform/containers/native_memory.h"

namespace tq::rtmfp {

void* RefObject::operator new(size_t size) { return nativeAlloc(size); }

void RefObject::operator delete(void* memory) { nativeFree(memory); }

RefObject* RefObject::retain(RefObject* object) {
  ++object->refCount_;
  return object;
}

RefObject* RefObject::release(RefObject* object) {
  if (object->refCount_ <= 0) return nullptr;
  if (--object->refCount_ > 0) return object;
  delete object;
  return nullptr;
}

RefObject* RefObject::retainIfAny(RefObject* object) {
  if (object) ++object->refCount_;
  return object;
}

RefObject* RefObject::releaseIfAny(RefObject* object) {
  if (!object) return nullptr;
  if (--object->refCount_ == 0) {
    delete object;
    return nullptr;
  }
  return object;
}

ObjectList::ObjectList(ItemHook retainHook, ItemHook releaseHook)
    : retainHook_(retainHook), releaseHook_(releaseHook), nodes_(inline_) {
  std::memset(inline_, 0, sizeof inline_);
  inline_[0] = {0, 0, nullptr, 0};
  // The free ring: sentinel 1, then the two free nodes 2 and 3.
  inline_[1] = {2, 3, nullptr, kFree};
  inline_[2] = {3, 1, nullptr, kFree};
  inline_[3] = {1, 2, nullptr, kFree};
}

ObjectList::~ObjectList() {
  // A derived list has already emptied itself; this only runs the base hooks.
  while (count_ > 0) ObjectList::removeAt(int32_t(nodes_[0].next));
  if (nodes_ != inline_) SmallBlockAllocator::free(nodes_);
}

bool ObjectList::reserve(uint32_t n) {
  if (uint64_t(n) + 2 <= capacity_) return true;
  uint64_t wanted = uint64_t(n) + 2;
  if (wanted < 16) wanted = 16;
  if (wanted > kMaxCapacity) return false;
  auto* grown = static_cast<Node*>(SmallBlockAllocator::allocate(size_t(wanted) * sizeof(Node)));
  if (!grown) return false;
  std::memcpy(grown, nodes_, size_t(initialized_) * sizeof(Node));
  if (nodes_ != inline_) SmallBlockAllocator::free(nodes_);
  nodes_ = grown;
  capacity_ = uint32_t(wanted);
  return true;
}

void ObjectList::formatFree() {
  const uint32_t begin = initialized_;
  uint32_t end = begin + 16;
  if (end > capacity_) end = capacity_;
  if (end <= begin) return;
  for (uint32_t p = begin; p < end; ++p) nodes_[p] = {p + 1, p - 1, nullptr, kFree};
  // Link the run [begin, end) in at the back of the free ring.
  const uint32_t lastFree = nodes_[1].previous;
  nodes_[begin].previous = lastFree;
  nodes_[lastFree].next = begin;
  nodes_[end - 1].next = 1;
  nodes_[1].previous = end - 1;
  initialized_ = end;
}

void ObjectList::unlink(uint32_t position) {
  Node& n = nodes_[position];
  nodes_[n.previous].next = n.next;
  nodes_[n.next].previous = n.previous;
}

void ObjectList::linkAfter(uint32_t position, uint32_t anchor) {
  Node& n = nodes_[position];
  n.previous = anchor;
  n.next = nodes_[anchor].next;
  nodes_[n.next].previous = position;
  nodes_[anchor].next = position;
}

int32_t ObjectList::insert(RefObject* item, int32_t position, bool after) {
  if (position != 0 && !validItem(position)) return -1;
  if (nodes_[1].next == 1) {
    if (initialized_ >= capacity_ && !reserve(uint32_t(uint64_t(capacity_) * 3 / 2))) return -1;
    formatFree();
    if (nodes_[1].next == 1) return -1;
  }
  const uint32_t taken = nodes_[1].next;
  unlink(taken);
  Node& n = nodes_[taken];
  n.item = item;
  n.flags = 0;
  const uint32_t anchor = after ? uint32_t(position) : nodes_[position].previous;
  linkAfter(taken, anchor);
  ++count_;
  if (retainHook_) retainHook_(item);
  return int32_t(taken);
}

bool ObjectList::removeAt(int32_t position) {
  if (!validItem(position)) return false;
  const uint32_t p = uint32_t(position);
  unlink(p);
  --count_;
  RefObject* item = nodes_[p].item;
  nodes_[p].item = nullptr;
  nodes_[p].flags = kFree;
  linkAfter(p, nodes_[1].previous);
  if (releaseHook_) releaseHook_(item);
  return true;
}

int32_t ObjectList::next(int32_t position) const {
  if (position != 0 && !validItem(position)) return -1;
  return int32_t(nodes_[position].next);
}

int32_t ObjectList::previous(int32_t position) const {
  if (position != 0 && !validItem(position)) return -1;
  return int32_t(nodes_[position].previous);
}

RefObject* ObjectList::itemAt(int32_t position) const {
  return validItem(position) ? nodes_[position].item : nullptr;
}

bool ObjectList::isItemPosition(int32_t position) const { return validItem(position); }

int32_t ObjectList::find(const RefObject* item) const {
  for (uint32_t p = nodes_[0].next; p != 0; p = nodes_[p].next) {
    if (nodes_[p].item == item) return int32_t(p);
  }
  return -1;
}

void ObjectList::clear() {
  while (count_ > 0) removeAt(int32_t(nodes_[0].next));
}

bool ObjectList::appendAll(const ObjectList* other) {
  if (!other) return false;
  for (int32_t p = other->firstPosition(); p > 0; p = other->next(p)) {
    if (append(other->itemAt(p)) < 0) return false;
  }
  return true;
}

bool ObjectList::moveToFront(int32_t position) {
  if (position == 0) return true;
  if (!validItem(position)) return false;
  unlink(uint32_t(position));
  linkAfter(uint32_t(position), 0);
  return true;
}

bool ObjectList::moveToBack(int32_t position) {
  if (position == 0) return true;
  if (!validItem(position)) return false;
  unlink(uint32_t(position));
  linkAfter(uint32_t(position), nodes_[0].previous);
  return true;
}

bool ObjectList::rotateToBack(int32_t position) {
  if (position == 0) return true;
  if (!validItem(position)) return false;
  unlink(0);
  linkAfter(0, uint32_t(position));
  return true;
}

int32_t SizedObjectList::insert(RefObject* item, int32_t position, bool after) {
  const int32_t p = ObjectList::insert(item, position, after);
  if (p > 0) total_ += sizeOf_(item);
  return p;
}

bool SizedObjectList::removeAt(int32_t position) {
  if (!isItemPosition(position)) return false;
  total_ -= sizeOf_(itemAt(position));
  return ObjectList::removeAt(position);
}

bool FlowSignature::setKind(int32_t kind) {
  if (kind_ != 0 || kind == kKindTc) return false;
  kind_ = kind;
  return true;
}

bool FlowSignatureCodec::groupFlowId(const FlowSignature* signature, uint64_t* value) const {
  if (!signature || signature->kind_ != FlowSignature::kKindGroup) return false;
  if (value) *value = signature->value_;
  return true;
}

bool FlowSignatureCodec::makeGroupSignature(uint64_t value, FlowSignature** out) const {
  if (!out) return false;
  auto* s = new FlowSignature();
  s->kind_ = FlowSignature::kKindGroup;
  s->value_ = value;
  *out = s;
  return true;
}

}  // namespace tq::rtmfp
