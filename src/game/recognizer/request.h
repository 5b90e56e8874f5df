#pragma once
// A recognition request as plain data, the reader that checks it, and the
// whole answer to one request: the minus-sign and decimal-separator tests,
// the two groups of three areas, and the nine-element reply.
//
// The worker's document class decodes the received message into a
// RawRequest (only the kinds of value and the numbers the reply depends on)
// and calls `answerRequest`. Every request gets exactly one reply; one that
// cannot be read gets the unreadable reply (10 in elements 0 and 1, the
// minus and separator elements as far as they were computed) and a reason
// for the worker's error output, and the worker goes on with the next.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game/recognizer/worker_state.h"

namespace tq::recognizer {

// One stroke element of a record's stroke Array (a Vector.<Number>, or
// anything else, which is refused).
using RawStroke = Stroke;

// One element of the area list.
struct RawRecord {
  bool isArray = false;
  uint32_t length = 0;  // the Array's length: a record has exactly six
  bool strokesAreArray = false;
  std::vector<RawStroke> strokes;
  // Elements 1 to 4 (the padded box); false where the element is no number.
  std::array<bool, 4> boxIsNumber{};
  std::array<double, 4> box{};
};

struct RawRequest {
  bool isArray = false;  // the message was an Array (null, strings, byte arrays are not)
  std::vector<RawRecord> records;
};

// A checked area: its strokes and its tight box (the padding taken off).
struct Area {
  const std::vector<RawStroke>* strokes = nullptr;
  int32_t record = 0;  // its index in the request
  double left = 0, top = 0, right = 0, bottom = 0;
  // The padded values, as the list tests read them.
  std::array<double, 4> padded{};
};

// More areas than this after the two tests are refused before rasterising.
inline constexpr size_t kMostAreas = 6;

// Where the two list tests' exit lines go (the worker's trace output).
struct TraceSink {
  void (*line)(void* context, std::string_view text) = nullptr;
  void* context = nullptr;
  void operator()(std::string_view text) const {
    if (line) line(context, text);
  }
};

using Reply = std::array<int32_t, 9>;

struct Answer {
  Reply reply;
  // Empty when the request was read; otherwise why not (one line).
  std::string error;
};

// Checks the list's structure and boxes: an Array of six-element Arrays
// whose element 0 is an Array of number vectors and whose elements 1 to 4
// are finite numbers giving a box that is not reversed once the padding is
// off. Empty `error` when it holds.
std::vector<Area> readAreas(const RawRequest& request, std::string* error);

// Checks one area's strokes before anything of it is drawn: number
// vectors of a non-zero even length, finite values, and every point at most
// one grid cell outside the box and in a cell of the grid as the slot will
// place it.
bool strokesReadable(const Area& area, std::string* error);

// The minus-sign test: 1 with the first area taken out of `areas`, or -1
// with its exit line traced.
int32_t ab(std::vector<Area>& areas, const TraceSink& trace);
// The decimal-separator test: the index of the separator area, taken out of
// `areas`, or -1 with its exit line traced. It classifies its candidate in
// slot 1; a candidate whose strokes cannot be read or whose classifying
// raises reports that in `error` and returns -1.
int32_t aa(WorkerState& s, std::vector<Area>& areas, const TraceSink& trace, std::string* error);

// Loads `area` into slot `slot` (0 to 2).
void loadArea(WorkerState& s, int slot, const Area& area);

// The whole answer to one request, with `s` as the worker's state.
Answer answerRequest(WorkerState& s, const RawRequest& request, const TraceSink& trace);
// The reply when no message was waiting.
Reply nothingWaitingReply();

}  // namespace tq::recognizer
