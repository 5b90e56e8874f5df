/*
 * Publishes one handler pointer atomically: the release/acquire pair lets a loading thread see
 * what was written before the store.
 */
#include "player/display/input/field_typing.h"

#include <atomic>

namespace tq {

namespace {
std::atomic<FieldTyping*> gTyping{nullptr};
}  // namespace

void setFieldTyping(FieldTyping* typing) { gTyping.store(typing, std::memory_order_release); }
FieldTyping* fieldTyping() { return gTyping.load(std::memory_order_acquire); }

}  // namespace tq
