/*
 * Keeps handed-over runs in a ring and formats a run as a log line. run() writes to the slot after
 * the newest, and the readers walk count_ slots from first_. take() and clear() reset those two
 * marks but leave the slots and the running totals.
 */
#include "player/core/player/action_executor.h"

#include <algorithm>

namespace tq {

const char* actionSourceName(ActionSource source) {
  switch (source) {
    case ActionSource::kInit: return "init";
    case ActionSource::kConstruct: return "construct";
    case ActionSource::kActions: return "actions";
    case ActionSource::kDeferred: return "deferred";
    case ActionSource::kFunctionBody: return "function";
  }
  return "?";
}

// At least one slot, because a full ring is indexed modulo its size and a capacity of 0 would
// leave nothing to index.
RecordingActionExecutor::RecordingActionExecutor(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

void RecordingActionExecutor::run(const ActionRun& run) {
  ++total_;
  if (count_ == ring_.size() && ring_.size() < capacity_) {
    // Full but below its capacity: the oldest moves to the front and the
    // ring grows at its end.
    std::rotate(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(first_), ring_.end());
    first_ = 0;
    ring_.push_back(run);
    ++count_;
    return;
  }
  if (count_ == ring_.size()) {
    // At capacity 3 holding runs 0, 1 and 2, run 3 replaces run 0 in slot 0 and first_ becomes 1,
    // where the oldest now lies.
    ring_[first_] = run;
    first_ = (first_ + 1) % ring_.size();
    ++dropped_;
    return;
  }
  // Reached only when slots are left over from before a take() or clear(); they are refilled
  // before the ring grows again.
  ring_[(first_ + count_) % ring_.size()] = run;
  ++count_;
}

std::vector<ActionRun> RecordingActionExecutor::records() const {
  std::vector<ActionRun> out;
  out.reserve(count_);
  for (size_t i = 0; i < count_; ++i) out.push_back(ring_[(first_ + i) % ring_.size()]);
  return out;
}

std::vector<ActionRun> RecordingActionExecutor::take() {
  std::vector<ActionRun> out;
  out.reserve(count_);
  // A moved-from slot is not read again: count_ drops to 0, and run() assigns a slot before
  // counting it.
  for (size_t i = 0; i < count_; ++i) out.push_back(std::move(ring_[(first_ + i) % ring_.size()]));
  first_ = 0;
  count_ = 0;
  return out;
}

void RecordingActionExecutor::clear() {
  first_ = 0;
  count_ = 0;
}

std::string formatActionRun(const ActionRun& run, uint32_t scopeNumber) {
  std::string line = actionSourceName(run.list);
  line += ' ';
  line += run.target.empty() ? "-" : run.target;
  line += " event " + std::to_string(run.event);
  line += " offset " + std::to_string(run.offset);
  line += " length " + std::to_string(run.length);
  line += " scope " + std::to_string(scopeNumber);
  if (!run.bytesIn.empty()) line += " bytes " + run.bytesIn;
  return line;
}

}  // namespace tq
