/*
 * Publishes the text input handler through one atomic pointer that is not owned, so a target must
 * outlive its registration.
 */
#include "player/display/input/text_input_target.h"

#include <atomic>

namespace tq {

namespace {
std::atomic<TextInputTarget*> gTextInputTarget{nullptr};
}  // namespace

void setTextInputTarget(TextInputTarget* target) { gTextInputTarget.store(target, std::memory_order_release); }
TextInputTarget* textInputTarget() { return gTextInputTarget.load(std::memory_order_acquire); }

}  // namespace tq
