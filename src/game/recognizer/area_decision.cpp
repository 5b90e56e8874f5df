// Deciding a slot's digit: the classifiers' view of the slot, the
// rejection of shapes too complex to be a digit, the classifiers in their
// fixed order (which settles every tie), and the loop over the slots.
#include "game/recognizer/classifiers.h"
#include "game/recognizer/worker_state.h"

namespace tq::recognizer {

AreaFeatures featuresOf(const WorkerState& s, int area) {
  AreaFeatures f;
  f.mGrL = s.mGrL;
  f.mGrR = s.mGrR;
  f.mGrT = s.mGrT;
  f.mGrB = s.mGrB;
  f.mGrLT = s.mGrLT;
  f.mGrRB = s.mGrRB;
  f.mGrRT = s.mGrRT;
  f.mGrLB = s.mGrLB;
  f.mV68 = s.mV68;
  f.mV67 = s.mV67;
  f.mV66 = s.mV66;
  f.mV65 = s.mV65;
  f.mV64 = s.mV64;
  f.mV32 = s.mV32;  // the cells, copied once for the slot's classifiers
  f.mV69 = s.mV69;
  if (area >= 1 && area <= 3) {
    const AreaSlot& slot = s.slots[area - 1];
    f.x0 = slot.extents[kLeftmost];
    f.x1 = slot.extents[kRightmost];
    f.y0 = slot.extents[kTopmost];
    f.y1 = slot.extents[kBottommost];
    f.upperRight = slot.extents[kUpperRight];
    f.lowerLeft = slot.extents[kLowerLeft];
    f.lowerRight = slot.extents[kLowerRight];
    f.bend = slot.bend;
    f.grid = slot.grid;  // the cells
  }
  return f;
}

namespace {

// Too many traps or loops for any digit.
bool tooComplex(const WorkerState& s, int area) {
  const size_t L = s.mGrL.size(), R = s.mGrR.size(), T = s.mGrT.size(), B = s.mGrB.size();
  const size_t LT = s.mGrLT.size(), RB = s.mGrRB.size(), RT = s.mGrRT.size(), LB = s.mGrLB.size();
  if (area >= 1 && area <= 3 && s.slots[area - 1].ink > 200) return true;
  return L > 4 || R > 4 || T > 3 || B > 3 || LT > 3 || RB > 4 || RT > 3 || LB > 3 ||
         s.mV68.size() > 2 || s.mV66.size() > 3 || s.mV65.size() > 3 ||
         L + R + T + B + LT + RB + RT + LB >= 13;
}

// The re-search the 5 and 4 classifiers run on their working copy.
int32_t rescanWorkingCopy(TrapFinder finder, Grid& workingCopy, RecordList& results) {
  constexpr int32_t kMinCells = 4;
  switch (finder) {
    case TrapFinder::Right: scanGrid(workingCopy, ScanDirection::Right, results, true, kMinCells); break;
    case TrapFinder::RightBottom:
      scanGrid(workingCopy, ScanDirection::RightBottom, results, true, kMinCells);
      break;
    case TrapFinder::LeftBottom:
      scanGrid(workingCopy, ScanDirection::LeftBottom, results, true, kMinCells);
      break;
  }
  return 0;
}

}  // namespace

int32_t ma(WorkerState& s, int numOfVectors, int area, int32_t* error) {
  *error = 0;
  if (tooComplex(s, area)) {
    md(s);
    return kNotADigit;
  }
  AreaFeatures f = featuresOf(s, area);
  const TrapRescan rescan = rescanWorkingCopy;
  const DigitNineCheck nine = ra;
  int32_t digit = kNotADigit;
  // Each classifier in turn; the first that accepts names the digit.
  auto ask = [&](int32_t d, ClassifierResult r) {
    if (r.error != 0) *error = r.error;
    if (r.answer && r.error == 0) digit = d;
    return r.error != 0 || r.answer;
  };
  // The 5 and 4 classifiers leave their working copy and scratch list in
  // the worker's fields before the next classifier runs.
  auto keep = [&](ClassifierResult r) {
    s.mV32.copyFrom(f.mV32);
    s.mV69 = f.mV69;
    return r;
  };
  const bool no = false;
  (void)(ask(0, rj(f, numOfVectors, area, no)) || ask(1, ri(f, numOfVectors, area, no, no)) ||
         ask(2, rh(f, numOfVectors, area, no)) || ask(3, rg(f, numOfVectors, area, no)) ||
         ask(5, keep(re(f, numOfVectors, area, no, rescan))) || ask(6, rd(f, numOfVectors, area, no)) ||
         ask(8, rb(f, numOfVectors, area, no)) || ask(9, ra(f, numOfVectors, area, no, no)) ||
         ask(4, keep(rf(f, numOfVectors, area, no, rescan, nine))) || ask(7, rc(f, numOfVectors, area, no)));
  md(s);
  return *error != 0 ? kNotADigit : digit;
}

int32_t mb(WorkerState& s) {
  for (int k = 1; k <= 3; ++k) {
    AreaSlot& slot = s.slots[k - 1];
    if (slot.count <= 0) continue;
    cd(s, k, s.mGrL, true);
    cc(s, k, s.mGrR, true);
    cb(s, k, s.mGrT, true);
    ca(s, k, s.mGrB, true);
    ch(s, k, s.mGrLT, true);
    ce(s, k, s.mGrRB, true);
    cf(s, k, s.mGrRT, true);
    cg(s, k, s.mGrLB, true);
    cm(s, k);
    int32_t error = 0;
    const int32_t digit = ma(s, slot.count, k, &error);
    if (error != 0) return error;
    slot.digit = digit;
  }
  return 0;
}

}  // namespace tq::recognizer
