// Recognition requests as the worker decodes them: an area list of records
// (some not Arrays, of the wrong length, strokes that are not number
// vectors, odd lengths, NaN and infinite values, reversed boxes, points far
// outside their box) decoded from the input and answered by the plain
// pipeline from request to reply. Rules: every request gets a nine-element
// reply; an unreadable one says why and carries 10 in elements 0 and 1;
// 10 in a digit element comes with 10 in element 0; the answer takes steps
// bounded by the points it holds (no fill or walk runs away).
#include <cmath>
#include <limits>
#include <memory>

#include "fuzz_check.h"
#include "game/recognizer/request.h"

namespace {

using namespace tq::recognizer;

struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  bool more() const { return at < size; }
  // Mostly board coordinates, sometimes the values that break a reader.
  double number() {
    const uint8_t k = byte();
    if (k < 200) return double(byte()) * 2 + byte() / 256.0;
    if (k < 215) return std::numeric_limits<double>::quiet_NaN();
    if (k < 225) return (k & 1 ? 1 : -1) * std::numeric_limits<double>::infinity();
    if (k < 240) return -double(byte()) * 50;
    return double(byte()) * 1e6;
  }
};

RawRequest decode(Bytes& in) {
  RawRequest q;
  q.isArray = in.byte() < 240;
  const size_t records = in.byte() % 12;
  for (size_t i = 0; i < records && in.more(); ++i) {
    RawRecord r;
    const uint8_t shape = in.byte();
    r.isArray = shape < 245;
    r.length = shape < 235 ? 6 : shape % 9;
    r.strokesAreArray = in.byte() < 250;
    const size_t strokes = in.byte() % 5;
    // The box first, so the points can lie mostly inside it.
    for (int k = 0; k < 4; ++k) {
      r.boxIsNumber[k] = in.byte() < 250;
      r.box[k] = in.number();
    }
    if (in.byte() < 200) {
      r.box[2] = r.box[0] + 24 + in.byte();
      r.box[3] = r.box[1] + 24 + in.byte();
    }
    for (size_t s = 0; s < strokes; ++s) {
      Stroke st;
      st.isNumberVector = in.byte() < 250;
      const size_t points = in.byte() % 40;
      const bool odd = in.byte() > 245;
      for (size_t p = 0; p < points; ++p) {
        if (in.byte() < 220) {
          // A point in the box (padded by 12), spread by the input.
          const double w = r.box[2] - r.box[0] - 24, h = r.box[3] - r.box[1] - 24;
          st.values.push_back(r.box[0] + 12 + w * (in.byte() / 255.0));
          st.values.push_back(r.box[1] + 12 + h * (in.byte() / 255.0));
        } else {
          st.values.push_back(in.number());
          st.values.push_back(in.number());
        }
      }
      if (odd) st.values.push_back(in.number());
      r.strokes.push_back(std::move(st));
    }
    q.records.push_back(std::move(r));
  }
  return q;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in{data, size};
  const RawRequest q = decode(in);
  auto state = std::make_unique<WorkerState>();
  int lines = 0;
  TraceSink sink{[](void* c, std::string_view) { ++*static_cast<int*>(c); }, &lines};
  const Answer a = answerRequest(*state, q, sink);
  using tq::fuzz::check;
  check(lines <= 4);
  if (!a.error.empty()) check(a.reply[0] == 10 && a.reply[1] == 10);
  for (int k = 1; k <= 6; ++k) {
    check(a.reply[k] >= -1 && a.reply[k] <= 10);
    if (a.reply[k] == 10) check(a.reply[0] == 10);
  }
  check(a.reply[7] == -1 || a.reply[7] == 1);
  check(a.reply[8] >= -1 && a.reply[8] < 12);
  // A second request on the same state answers as a fresh one would.
  auto fresh = std::make_unique<WorkerState>();
  check(answerRequest(*state, q, sink).reply == answerRequest(*fresh, q, sink).reply);
  return 0;
}
