// Entering a collector from a thread. A collector is used by one thread at a
// time: the scope takes the collector's entry lock, makes it the thread's
// current collector, registers with the thread's abort frame (so that an
// out-of-memory unwinding resets the collector and releases it), and runs
// pending collector work at the outermost entry and exit.
#pragma once

#include "gc/collector/collector.h"
#include "platform/sync/abort_unwind.h"

namespace tq {

class CollectorEnterScope : public AbortUnwindObject {
 public:
  // Enters unless c is null or already the thread's current collector. With
  // tryOnly the scope gives up when another thread holds the collector.
  explicit CollectorEnterScope(Collector* c, bool tryOnly = false);
  ~CollectorEnterScope() override;
  // Out-of-memory unwinding: resets the collector's cycle and leaves it.
  void unwind() override;
  bool entered() const { return collector_ != nullptr; }

 private:
  friend class Collector;
  friend void gcAbortCollection(Collector* c);
  Collector* collector_ = nullptr;
  Collector* previous_ = nullptr;
  int uncaught_ = 0;  // exceptions in flight when the scope was entered
};

// The operations behind the scope.
bool gcEnter(Collector* c, CollectorEnterScope* scope, bool runPending, bool tryOnly);
void gcLeave(Collector* c, bool runPending, Collector* previousCurrent);
void gcAbortCollection(Collector* c);

// A bump-allocated buffer whose words keep collected objects alive; freed by
// the scope's end (for arrays of values too long for the machine stack).
class ScannedTempScope {
 public:
  ScannedTempScope(Collector* c, size_t size);
  ~ScannedTempScope();
  ScannedTempScope(const ScannedTempScope&) = delete;
  ScannedTempScope& operator=(const ScannedTempScope&) = delete;
  void* data() const { return data_; }

 private:
  void* record_[2];  // {collector, top before the push}
  void* data_;
};

}  // namespace tq
