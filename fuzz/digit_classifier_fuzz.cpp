// The digit classifiers on whatever a worker's slots might hold: an area's
// features and the arguments decoded from the input, all eight classifiers
// asked in both modes with scripted seams. Rules: every call returns (no
// out-of-range read, bounded time), an error is one the worker can raise,
// and only the digit 5 and 4 classifiers change the features, and then only
// the working copy and the scratch list.
#include <cstring>

#include "fuzz_check.h"
#include "game/recognizer/classifiers.h"
#include "game/recognizer/feature_questions.h"

namespace {

using namespace tq::recognizer;

struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  // Mostly values a grid can hold, sometimes anything.
  int32_t element() {
    const uint8_t k = byte();
    if (k < 200) return static_cast<int32_t>(byte() % 52) - 2;
    if (k < 230) return static_cast<int32_t>(byte()) * 8 - 200;
    return static_cast<int32_t>(u32());
  }
  uint32_t boxValue() {
    const uint8_t k = byte();
    if (k < 180) return byte() % 50;
    if (k < 230) return 100;
    return u32();
  }
  double number(double usual) {
    const uint8_t k = byte();
    if (k < 100) return usual;
    if (k < 200) return (byte() - 64) / 16.0;
    double d;
    const uint32_t hi = u32(), lo = u32();
    const uint64_t bits = (static_cast<uint64_t>(hi) << 32) | lo;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
};

RecordList decodeList(Bytes& in) {
  RecordList l(in.byte() % 6);
  for (Record& r : l)
    for (int32_t& e : r) e = in.element();
  return l;
}

void decodeGrid(Bytes& in, Grid& g) {
  // Runs of one cell value: ink, background and the analysis's marks.
  int column = 0, row = 0;
  while (column < kGridColumns) {
    const uint8_t b = in.byte();
    const int32_t value = (b & 3) == 3 && (b & 4) ? static_cast<int32_t>(in.u32()) : (b & 3);
    for (int n = 1 + (b >> 3); n > 0 && column < kGridColumns; --n) {
      g[column][row] = value;
      if (++row == kGridRows) {
        row = 0;
        ++column;
      }
    }
  }
}

AreaFeatures decode(Bytes& in) {
  AreaFeatures f;
  for (RecordList* l : {&f.mGrL, &f.mGrR, &f.mGrT, &f.mGrB, &f.mGrLT, &f.mGrRB, &f.mGrRT,
                        &f.mGrLB, &f.mV68, &f.mV67, &f.mV66, &f.mV65, &f.mV64, &f.mV69})
    *l = decodeList(in);
  f.x0 = in.boxValue();
  f.x1 = in.boxValue();
  f.y0 = in.boxValue();
  f.y1 = in.boxValue();
  f.lowerLeft = in.boxValue();
  f.lowerRight = in.boxValue();
  f.upperRight = in.boxValue();
  f.bend = in.number(0);
  f.mV1 = in.number(32);
  f.mV2 = in.number(48);
  f.mV3 = in.number(23.5);
  decodeGrid(in, f.grid);
  decodeGrid(in, f.mV32);
  return f;
}

bool knownError(int32_t e) {
  return e == 0 || e == kErrorNullReference || e == kErrorUndefined || e == kErrorRange;
}

bool sameExceptWorkingState(const AreaFeatures& a, const AreaFeatures& b) {
  auto eq = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  return a.mGrL == b.mGrL && a.mGrR == b.mGrR && a.mGrT == b.mGrT && a.mGrB == b.mGrB &&
         a.mGrLT == b.mGrLT && a.mGrRB == b.mGrRB && a.mGrRT == b.mGrRT && a.mGrLB == b.mGrLB &&
         a.mV68 == b.mV68 && a.mV67 == b.mV67 && a.mV66 == b.mV66 && a.mV65 == b.mV65 &&
         a.mV64 == b.mV64 && a.x0 == b.x0 && a.x1 == b.x1 && a.y0 == b.y0 && a.y1 == b.y1 &&
         a.lowerLeft == b.lowerLeft && a.lowerRight == b.lowerRight &&
         a.upperRight == b.upperRight && eq(a.bend, b.bend) && a.grid == b.grid &&
         eq(a.mV1, b.mV1) && eq(a.mV2, b.mV2) && eq(a.mV3, b.mV3);
}

bool sameAll(const AreaFeatures& a, const AreaFeatures& b) {
  return sameExceptWorkingState(a, b) && a.mV32 == b.mV32 && a.mV69 == b.mV69;
}

void run(const uint8_t* data, size_t size) {
  Bytes in{data, size};
  const int area = static_cast<int>(in.byte() % 7) - 1;  // -1 .. 5
  const int numOfVectors = static_cast<int>(in.byte() % 6) - 1;
  const uint8_t seamBits = in.byte();
  AreaFeatures f = decode(in);

  // Scripted seams: the re-search appends a decoded list or raises, the
  // digit 9 answer comes from the input.
  RecordList found = decodeList(in);
  const int32_t rescanError = (seamBits & 1) ? kErrorRange : 0;
  TrapRescan rescan = [&](TrapFinder, Grid& g, RecordList& results) -> int32_t {
    if (rescanError) return rescanError;
    g[0][0] = 0;  // a search leaves the cells it filled at 0
    results.insert(results.end(), found.begin(), found.end());
    return 0;
  };
  DigitNineCheck nine = [&](const AreaFeatures&, int, int, bool, bool) {
    ClassifierResult r;
    r.answer = seamBits & 2;
    r.error = (seamBits & 4) ? kErrorUndefined : 0;
    return r;
  };

  // The questions alone, on the decoded arguments.
  const int depth = static_cast<int>(in.byte()) - 20;
  const double maxValue = in.number(0.5);
  tq::fuzz::check(knownError(ae(f, area, depth, maxValue, seamBits & 8).error));
  tq::fuzz::check(knownError(af(f, area, depth, maxValue, seamBits & 16).error));
  tq::fuzz::check(knownError(bb(f, area).error));
  tq::fuzz::check(knownError(bc(f, area).error));
  tq::fuzz::check(bf(f, area, f.mGrL, seamBits & 32, seamBits & 64, maxValue, 1, 0, 1) <=
                  f.mGrL.size());

  for (bool skip : {false, true}) {
    const AreaFeatures before = f;
    const ClassifierResult readOnly[] = {
        ri(f, numOfVectors, area, skip, false), ri(f, numOfVectors, area, skip, true),
        rh(f, numOfVectors, area, skip),        rg(f, numOfVectors, area, skip),
        rd(f, numOfVectors, area, skip),        rb(f, numOfVectors, area, skip),
        rc(f, numOfVectors, area, skip),
    };
    for (const ClassifierResult& r : readOnly) tq::fuzz::check(knownError(r.error));
    tq::fuzz::check(sameAll(before, f));

    tq::fuzz::check(knownError(re(f, numOfVectors, area, skip, rescan).error));
    tq::fuzz::check(sameExceptWorkingState(before, f));
    tq::fuzz::check(knownError(rf(f, numOfVectors, area, skip, rescan, nine).error));
    tq::fuzz::check(sameExceptWorkingState(before, f));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  run(data, size);
  return 0;
}
