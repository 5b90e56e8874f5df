// Collection cycle: budget-driven work, incremental mark slices, the final
// pause, finalize-and-sweep, lazy sweeping, the policy and the heap verifier.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "gc/collector/collector.h"
#include "gc/collector/gc_floor.h"
#include "gc/collector/gc_object.h"
#include "gc/fixed/mem_protect.h"

namespace tq {

const char* const kPolicyEventNames[kNumPolicyEvents] = {"NO_EVENT",
                                                         "START_StartIncrementalMark",
                                                         "END_StartIncrementalMark",
                                                         "START_IncrementalMark",
                                                         "END_IncrementalMark",
                                                         "START_FinalRootAndStackScan",
                                                         "END_FinalRootAndStackScan",
                                                         "START_FinalizeAndSweep",
                                                         "END_FinalizeAndSweep",
                                                         "END_FinalizeAndSweepNoShrink",
                                                         "START_ReapZCT",
                                                         "END_ReapZCT"};

// --- policy -------------------------------------------------------------------

void CollectionPolicy::setLoads(double initialLoad) {
  L = initialLoad;
  X = 1.0 - 1.0 / initialLoad;
}

double CollectionPolicy::allowanceUsed() const {
  double x = (markAllowance + double(budget)) / T;
  if (x < 0) x = 0;
  return x > 1 ? 0 : 1 - x;
}

uint32_t CollectionPolicy::sliceMillis() const {
  if (budgetAtSliceStart <= 0) return uint32_t(P * 1000);
  double ms = P * 1000.0 * (double(budgetAtSliceStart) - double(budget)) / budgetAtSliceStart;
  return ms <= 0 ? 0 : uint32_t(ms);
}

namespace {
int32_t clampBudget(double v) {
  if (v < 1) return 1;
  if (v > 2147483647.0) return 2147483647;
  return int32_t(v);
}
constexpr int32_t kGreedyBudget = -1073741823;
}  // namespace

void CollectionPolicy::initialBudget() {
  double allowance = double(initialPages) * 4096.0;
  T = allowance;
  if (incremental) {
    budget = budgetAtSliceStart = clampBudget(allowance * X);
  } else {
    budget = budgetAtSliceStart = clampBudget(allowance);
  }
  markAllowance = allowance - budget;
  if (greedy) budget = kGreedyBudget;
}

void CollectionPolicy::afterCycle(double heapBytes, bool noShrink) {
  if (noShrink && heapBytes < H) heapBytes = H;
  H = heapBytes;
  int band = 0;
  while (band < 6 && H / 1048576.0 >= thresholds[band]) ++band;
  double target = loads[band];
  if (gcwork * double(cycleElapsed) < double(gcTimeInCycle)) {
    double factor = cycleElapsed ? double(gcTimeInCycle / cycleElapsed + 1) : 1.0;
    L += std::min(1.0, (L - 1) * factor);
    if (loadCeiling != 0) L = std::min(L, target * loadCeiling);
  } else {
    L = (L + target) / 2;
  }
  T = H * (L - 1);
  double allowance = std::max(T, double(initialPages) * 4096.0 - H);
  if (incremental)
    budget = budgetAtSliceStart = clampBudget(allowance * X);
  else
    budget = budgetAtSliceStart = clampBudget(allowance);
  markAllowance = allowance - budget;
  if (greedy) budget = kGreedyBudget;
}

void CollectionPolicy::afterSlice() {
  if (budget < 0 && !greedy) markAllowance += budget;
  int32_t b = clampBudget(P * R * (L - 1) * (1 - X) / L);
  budget = budgetAtSliceStart = b;
  markAllowance -= b;
  if (greedy) budget = kGreedyBudget;
}

void Collector::policySignal(int event) {
  CollectionPolicy& p = policy_;
  uint64_t now = gcfloor::ticks();
  if (event == kStartStartIncrementalMark) {
    p.cycleStart = now;
    for (int i = 0; i < 3; ++i) {
      p.objectsMarkedTotal += p.objectsMarked[i];
      p.bytesMarkedTotal += p.bytesMarked[i];
      p.objectsMarked[i] = p.bytesMarked[i] = 0;
    }
    for (auto& c : p.counters) c.maxInCycle = 0;
    p.gcTimeInCycle = 0;
    p.cycleEnded = false;
  }
  if (event == kStartIncrementalMark || event == kStartFinalRootAndStackScan) p.phaseStart = now;
  if (event == kStartReapZCT) p.cycleEnded = false;
  bool isStart = event == kStartStartIncrementalMark || event == kStartIncrementalMark ||
                 event == kStartFinalRootAndStackScan || event == kStartFinalizeAndSweep ||
                 event == kStartReapZCT;
  if (isStart) {
    p.currentEvent = event;
    p.currentEventStart = now;
    return;
  }
  uint64_t t = p.currentEvent != kNoEvent ? now - p.currentEventStart : 0;
  auto& c = p.counters[event];
  c.count++;
  c.total += t;
  c.max = std::max(c.max, t);
  c.maxInCycle = std::max(c.maxInCycle, t);
  if (event == kEndStartIncrementalMark || event == kEndIncrementalMark ||
      event == kEndFinalRootAndStackScan || event == kEndFinalizeAndSweep ||
      event == kEndFinalizeAndSweepNoShrink)
    p.gcTimeInCycle += t;
  if (event == kEndStartIncrementalMark || event == kEndIncrementalMark ||
      event == kEndFinalRootAndStackScan) {
    p.markTime += t;
    double secs = double(p.markTime) / double(gcfloor::ticksPerSecond());
    uint64_t bytes = p.bytesMarkedTotal;
    for (auto b : p.bytesMarked) bytes += b;
    // The rate includes the cycle under way, so the first cycle is paced by
    // what it measures rather than by the floor alone.
    double r = secs > 0 ? double(bytes) / secs : p.R;
    p.R = std::max(r, 10485760.0);
  }
  if (event == kEndIncrementalMark) p.afterSlice();
  if (event == kEndFinalizeAndSweep || event == kEndFinalizeAndSweepNoShrink) {
    p.cycleEnd = now;
    p.cycleElapsed = p.cycleEnd - p.cycleStart;
    p.cycleEnded = true;
    // The heap is measured by what marking found live: with lazy sweeping
    // the allocators' byte counts still include the garbage of blocks not
    // swept yet.
    p.afterCycle(double(liveBytes_ + p.externalBytes), event == kEndFinalizeAndSweepNoShrink);
  }
  p.currentEvent = kNoEvent;
}

// --- cycle --------------------------------------------------------------------

CollectorPhaseSpan::CollectorPhaseSpan(Collector* c, const char* name)
    : sink_(c ? c->spanSink() : nullptr), name_(name) {
  if (sink_) start_ = sink_->spanStart();
}

CollectorPhaseSpan::~CollectorPhaseSpan() {
  if (sink_ && start_) sink_->spanEnd(name_, start_);
}

namespace {

// A sweep of the memory-protection queue that a free forces is timed on the
// span sink of the thread's current collector, when the thread owns it.
class CollectorSweepTimer final : public MemProtectSweepTimer {
 public:
  uint64_t sweepStart() override {
    Collector* c = gcfloor::currentCollector();
    CollectorSpanSink* sink = c && c->ownedByCurrentThread() ? c->spanSink() : nullptr;
    return sink ? sink->spanStart() : 0;
  }
  void sweepEnd(uint64_t start) override {
    Collector* c = gcfloor::currentCollector();
    if (CollectorSpanSink* sink = c ? c->spanSink() : nullptr) sink->spanEnd(".memprotect.Sweep", start);
  }
};

}  // namespace

void installCollectorSweepTimer() {
  // Never destroyed: threads may still free while the process exits.
  static CollectorSweepTimer* timer = new CollectorSweepTimer();
  setMemProtectSweepTimer(timer);
}

void Collector::collectionWork() {
  if (disabled_) return;
  CollectorPhaseSpan span(this, ".gc.CollectionWork");
  if (deferredCollection_ && atSafePoint()) {
    collect(true, true);
    return;
  }
  if (!incremental_) {
    collect(true, true);
    return;
  }
  if (sweep_.finalizing() || zct_.reaping() || marker_.busy()) return;
  if (sweep_.running()) {
    // The last sweep's finalizers go on in a slice of their own.
    finalizeSlice();
    return;
  }
  if (!marker_.active()) {
    // The last cycle's blocks are swept in timed slices before the next
    // cycle starts (marking needs their marks cleared), not in one pause.
    uint32_t slicesBefore = sliceCount_;
    // A sweep slice that finished the last blocks still ends here: marking
    // starts at the next budget check, not in the same pause.
    if (!lazySweepFor(policy_.P) || sliceCount_ != slicesBefore) {
      policy_.budget = policy_.budgetAtSliceStart = sliceBudget();
      return;
    }
    startIncrementalMark();
  } else if (policy_.markAllowanceExhausted() &&
             ((marker_.markStack.empty() && marker_.barrierStack.empty()) ||
              policy_.markAllowance < -policy_.T)) {
    // The final pause only finishes: what is queued is marked in slices
    // first, unless the mutator outran marking by a whole allowance.
    finishIncrementalMark(true, true, true);
  } else {
    // Marking still has queued work: keep slicing rather than draining it
    // all in the final pause, overdrawing the allowance by at most one more
    // allowance.
    incrementalMark();
  }
}

void Collector::collect(bool scanStackFlag, bool allowShrink) {
  if (disabled_ || marker_.busy() || sweep_.finalizing() || zct_.reaping()) return;
  CollectorPhaseSpan span(this, ".gc.Collect");
  // A whole collection: the last sweep's finalizers first, then a cycle
  // whose finalizers all run before it returns.
  if (sweep_.running()) runFinalizers(0);
  zct_.reap(scanStackFlag);
  if (marker_.active()) {
    finishIncrementalMark(scanStackFlag, allowShrink);
  } else {
    startIncrementalMark();
    if (marker_.active()) finishIncrementalMark(scanStackFlag, allowShrink);
  }
  finishLazySweep();
  collectionRequested_ = false;
  deferredCollection_ = false;
}

void Collector::collectIfImminent(double imminence) {
  imminence = std::clamp(imminence, 0.25, 1.0);
  if (policy_.allowanceUsed() > imminence) collect(true, false);
}

bool Collector::lazySweepFor(double seconds) {
  uint64_t start = gcfloor::ticks();
  uint64_t deadline = start + uint64_t(seconds * 0.9 * double(gcfloor::ticksPerSecond()));
  // No block is swept before the last sweep's finalizers have all run.
  if (sweep_.finalizing()) return false;
  if (sweep_.running() && !runFinalizers(deadline)) return false;
  bool swept = false;
  auto sweepSome = [&](SizeClassAllocator* a) {
    for (int n = 0; GCBlock* b = a->nextAwaiting(); ++n) {
      if ((n & 15) == 15 && gcfloor::ticks() >= deadline) return false;
      a->sweepBlock(b);
      swept = true;
    }
    return true;
  };
  bool done = true;
  for (auto& kind : allocators)
    for (auto* a : kind)
      if (done && !sweepSome(a)) done = false;
  done = done && sweepSome(boxedFloatAllocator) && sweepSome(cell16Allocator);
  if (swept) {
    // A sweep slice is a pause like a mark slice.
    ++sliceCount_;
    lastSliceTicks_ = gcfloor::ticks() - start;
    maxSliceTicks_ = std::max(maxSliceTicks_, lastSliceTicks_);
  }
  return done;
}

int32_t Collector::sliceBudget() const {
  double b = policy_.P * policy_.R * (policy_.L - 1) * (1 - policy_.X) / policy_.L;
  return b < 4096 ? 4096 : b > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(b);
}

void Collector::startIncrementalMark() {
  // Marking needs the last sweep over: its remaining finalizers run first.
  if (sweep_.finalizing()) return;
  if (sweep_.running()) runFinalizers(0);
  policySignal(kStartStartIncrementalMark);
  liveBytes_ = 0;
  slicesAtCycleStart_ = sliceCount_;
  stackCleared_ = false;
  marker_.setActive(true);
  finishLazySweep();
  if (incremental_) markRoots(false, 0);
  policySignal(kEndStartIncrementalMark);
  if (incremental_) incrementalMark();
}

void Collector::incrementalMark() {
  CollectorPhaseSpan span(this, ".gc.Mark");
  // A slice never runs past the policy's target length, however far the
  // budget was overdrawn.
  double ms =
      oneMillisecondSlices_ ? 1.0 : std::min(double(policy_.sliceMillis()), policy_.P * 1000.0);
  if (marker_.markStack.empty()) moveBarrierWork();
  if (marker_.markStack.empty()) {
    policySignal(kStartIncrementalMark);
    policySignal(kEndIncrementalMark);
    return;
  }
  marker_.enterBusy();
  policySignal(kStartIncrementalMark);
  uint64_t start = gcfloor::ticks();
  // Aim short of the slice length: a round can take longer than the one
  // before it.
  uint64_t deadline = start + uint64_t(ms * 0.9 * double(gcfloor::ticksPerSecond()) / 1000.0);
  uint64_t bytesBefore = policy_.bytesMarked[0] + policy_.bytesMarked[1] + policy_.bytesMarked[2];
  uint64_t objectsBefore =
      policy_.objectsMarked[0] + policy_.objectsMarked[1] + policy_.objectsMarked[2];
  // Time is checked after each round of items; a round is sized to take
  // about 1/32 of the slice (up to 16 items, as one item may cost a hundred
  // times another; one when items are costly), and the slice stops early
  // when another round would likely run past its end.
  uint64_t now = start, lastRound = 0;
  const uint64_t aim = std::max<uint64_t>((deadline - start) / 32, 1);
  uint32_t round = 8;
  do {
    if (marker_.markStack.empty()) {
      moveBarrierWork();
      if (marker_.markStack.empty()) break;
    }
    drainSome(round);
    uint64_t t = gcfloor::ticks();
    lastRound = t - now;
    now = t;
    if (lastRound > aim)
      round = std::max<uint32_t>(round / 2, 1);
    else if (lastRound * 2 < aim)
      round = std::min<uint32_t>(round * 2, 16);
  } while (now + 2 * lastRound < deadline);
  ++sliceCount_;
  uint64_t t = gcfloor::ticks() - start;
  lastSliceTicks_ = t;
  maxSliceTicks_ = std::max(maxSliceTicks_, t);
  policySignal(kEndIncrementalMark);
  marker_.leaveBusy();
  if (memStats_) {
    double millis = double(t) * 1000.0 / double(gcfloor::ticksPerSecond());
    uint64_t bytes =
        policy_.bytesMarked[0] + policy_.bytesMarked[1] + policy_.bytesMarked[2] - bytesBefore;
    uint64_t objects = policy_.objectsMarked[0] + policy_.objectsMarked[1] +
                       policy_.objectsMarked[2] - objectsBefore;
    logf("[mem] mark(%d) %d objects (%d kb %d mb/s) in %.2f millis (%.4f s)\n",
         int(sliceCount_ - slicesAtCycleStart_), int(objects), int(bytes / 1024),
         int(millis > 0 ? double(bytes) / 1024.0 / millis : 0), millis,
         double(gcfloor::ticks() - creationTime_) / double(gcfloor::ticksPerSecond()));
  }
}

void Collector::finishIncrementalMark(bool scanStackFlag, bool allowShrink,
                                      bool finalizeInSlices) {
  if (zct_.reaping() || sweep_.finalizing()) return;
  if (sweep_.running()) runFinalizers(0);
  uint64_t pauseStart = gcfloor::ticks();
  marker_.enterBusy();
  marker_.drainWithRecovery();
  finalPauseStart_ = gcfloor::ticks();
  policySignal(kStartFinalRootAndStackScan);
  moveBarrierWork();
  markRoots(false, 0);
  for (;;) {
    markRoots(false, 1);
    if (scanStackFlag) scanStack();
    drainMarkStack();
    moveBarrierWork();
    drainMarkStack();
    if (!marker_.overflowed()) break;
    rescanAfterOverflow();
  }
  if (verifyHeap_) {
    uint64_t live = liveBytes_;  // the verifier marks everything a second time
    verifyMarks(scanStackFlag);
    liveBytes_ = live;
  }
  marker_.reset();
  zct_.releaseSpares();
  policySignal(kEndFinalRootAndStackScan);
  policySignal(kStartFinalizeAndSweep);
  marker_.leaveBusy();
  // Finalizers run in the pause for at most a millisecond of it (counted from
  // its start; a test may make it none); the rest run in slices after it. Greedy and non-incremental
  // collectors finish them here.
  uint64_t deadline = 0;
  if (finalizeInSlices && incremental_ && !policy_.greedy)
    deadline = pauseStart + std::max<uint64_t>(
                                uint64_t(pauseFinalizeSeconds_ * double(gcfloor::ticksPerSecond())), 1);
  sweep(allowShrink, deadline);
  policySignal(allowShrink ? kEndFinalizeAndSweep : kEndFinalizeAndSweepNoShrink);
  if (sweep_.running()) {
    // Finalizers remain: the mutator runs on a slice's budget between their
    // slices, drawn from the cycle's allowance.
    heldBudget_ = policy_.budget;
    givenBudget_ = std::min(sliceBudget(), int32_t(std::clamp<int64_t>(heldBudget_, 1, INT32_MAX)));
    policy_.budget = givenBudget_;
  }
  // The whole call is one pause, including what was left to drain.
  lastFinalPauseTicks_ = gcfloor::ticks() - pauseStart;
}

void Collector::finalizeSlice() {
  uint64_t start = gcfloor::ticks();
  double ms = oneMillisecondSlices_ ? 1.0 : policy_.P * 1000.0;
  uint64_t deadline = start + uint64_t(ms * 0.9 * double(gcfloor::ticksPerSecond()) / 1000.0);
  heldBudget_ -= int64_t(givenBudget_) - int64_t(policy_.budget);
  bool done = runFinalizers(deadline);
  ++sliceCount_;
  lastSliceTicks_ = gcfloor::ticks() - start;
  maxSliceTicks_ = std::max(maxSliceTicks_, lastSliceTicks_);
  int32_t rest = int32_t(std::clamp<int64_t>(heldBudget_, 1, INT32_MAX));
  policy_.budget = done ? rest : (givenBudget_ = std::min(sliceBudget(), rest));
}

bool Collector::runFinalizers(uint64_t deadline) {
  sweep_.resume();
  // The mutator's quick lists go back to their blocks: a pass releases a
  // block it finds with nothing live, and no quick list may point into it.
  for (auto& kind : allocators)
    for (auto* a : kind) a->coalesce();
  boxedFloatAllocator->coalesce();
  cell16Allocator->coalesce();
  if (!sweep_.finalizeSome(largeAllocator, deadline)) {
    sweep_.leaveForMutator();
    return false;
  }
  endSweep();
  return true;
}

void Collector::sweep(bool allowShrink, uint64_t finalizeDeadline) {
  CollectorPhaseSpan span(this, ".gc.Sweep");
  if (memStats_) logf("[mem] sweep-start\n");
  for (auto& kind : allocators)
    for (auto* a : kind) a->coalesce();
  boxedFloatAllocator->coalesce();
  cell16Allocator->coalesce();
  sweep_.begin();
  zct_.enterSweepMode();
  ++sweepCount_;
  presweepRunning_ = true;
  for (CollectorCallback* cb = callbacks_; cb; cb = cb->next_) cb->presweep();
  presweepRunning_ = false;
  // Weak reads during presweep may have revived objects.
  marker_.drainWithRecovery();
  // Marking is over: stores need no barrier from here.
  marker_.setActive(false);

  // From here every block made before awaits its lazy sweep (see
  // SizeClassAllocator::finalizeBlock).
  sweep_.flip();
  for (auto& kind : allocators)
    for (auto* a : kind) a->startLazySweep();
  boxedFloatAllocator->startLazySweep();
  cell16Allocator->startLazySweep();
  // Finalize passes: every finalizer of this sweep runs before any memory of
  // it is freed, so a finalizer may still read another dead object.
  sweepWeakRefs();
  if (sweep_.finalizeSome(largeAllocator, finalizeDeadline))
    endSweep();
  else
    sweep_.leaveForMutator();
  (void)allowShrink;
}

void Collector::endSweep() {
  // Now the memory.
  uint64_t released = 0;
  for (GCBlock* next = sweep_.takeBlocksToRelease(); GCBlock* b = next;) {
    next = b->next;
    auto* a = static_cast<SizeClassAllocator*>(b->allocator);
    if (Sampler* s = sampler_) {
      char* item = b->firstItem;
      for (uint32_t i = 0; i < a->itemsPerBlock; ++i, item += a->itemSize)
        if ((b->bits[i] & 3) != kBitFree) s->objectFreed(item, a->itemSize);
    }
    pageMap_.clear(b, 1);
    if (!a->bitsInline) freeBits(b->bits, a);
    givePages(b, 1);
    ++released;
  }
  for (GCLargeHeader* next = sweep_.takeLargeToRelease(); GCLargeHeader* h = next;) {
    next = h->next;
    released += h->pages;
    largeAllocator->releaseObject(h);
  }
  if (eagerSweep_) sweepAllLazily();
  gcfloor::trimHeap();
  sweep_.end(largeAllocator);
  zct_.leaveSweepMode();
  for (CollectorCallback* cb = callbacks_; cb; cb = cb->next_) cb->postsweep();
  if (memStats_) {
    double millis =
        double(gcfloor::ticks() - finalPauseStart_) * 1000.0 / double(gcfloor::ticksPerSecond());
    logf("[mem] sweep(%d) reclaimed %d whole pages (%d kb) in %.2f millis (%.4f s)\n",
         int(sweepCount_), int(released), int((released & 0xFFFFF) * 4), millis,
         double(gcfloor::ticks() - creationTime_) / double(gcfloor::ticksPerSecond()));
  }
}

void Collector::finishLazySweep() {
  if (sweep_.finalizing()) return;
  if (sweep_.running()) runFinalizers(0);
  sweepAllLazily();
}

void Collector::sweepAllLazily() {
  for (auto& kind : allocators)
    for (auto* a : kind) a->finishLazySweep();
  boxedFloatAllocator->finishLazySweep();
  cell16Allocator->finishLazySweep();
}

// --- heap verifier --------------------------------------------------------------

namespace {
template <class F>
void forEachObjectBits(Collector* c, F f) {
  auto visit = [&](SizeClassAllocator* a) {
    a->forEachBlock([&](GCBlock* b) {
      char* item = b->firstItem;
      for (uint32_t i = 0; i < a->itemsPerBlock; ++i, item += a->itemSize) f(item, b->bits[i]);
    });
  };
  for (auto& kind : c->allocators)
    for (auto* a : kind) visit(a);
  visit(c->boxedFloatAllocator);
  visit(c->cell16Allocator);
  c->largeAllocator->forEachObject(
      [&](GCLargeHeader* h) { f(reinterpret_cast<char*>(h) + kLargeHeaderSize, h->bits); });
}
}  // namespace

void Collector::verifyMarks(bool scanStackFlag) {
  if (verifying_) return;
  verifying_ = true;
  std::vector<uint8_t> saved;
  forEachObjectBits(this, [&](char*, uint8_t& bits) {
    saved.push_back(bits);
    if ((bits & 3) != kBitFree) bits &= ~3;
  });
  markRoots(false, 0);
  do {
    markRoots(false, 1);
    if (scanStackFlag && verifierStack_)
      scanRange(verifierStack_, verifierStackWords_ * 8, 2, verifierStack_, true);
    drainMarkStack();
    if (marker_.overflowed()) rescanAfterOverflow();
  } while (marker_.overflowed());
  gcfloor::systemRelease(verifierStack_);
  verifierStack_ = nullptr;
  verifierStackWords_ = 0;
  size_t i = 0;
  forEachObjectBits(this, [&](char* obj, uint8_t& bits) {
    uint8_t before = saved[i++];
    if ((bits & 3) == kBitMarked && (before & 3) == 0) {
      ++verifierFailures_;
      char line[160];
      std::snprintf(line, sizeof line,
                    "[mem] verifier: object %p (%u bytes) reachable but left white\n",
                    static_cast<void*>(obj), unsigned(objectSize(obj)));
      gcfloor::log(line);
    }
    // Keep the union, so a missing barrier never frees a reachable object.
    if ((bits & 3) != kBitFree && (before & 3) == kBitMarked)
      bits = uint8_t((bits & ~3) | kBitMarked);
  });
  verifying_ = false;
}

}  // namespace tq
