// The stored VP6 mode vectors: per context and vector, the (B, A) pair of
// each mode 0-9 that a mode update's selection puts in place of the
// context's statistics.
//
// Three were known beforehand (context 0's vectors 0 and 1, context 1's
// vector 0). The others were recovered from libavcodec's VP6 decoder used
// as an oracle (its pictures only; the recovery gave the known values for
// context 0's two, which checked the method): a frame selects the vector
// and shifts one mode's pair by chosen deltas (the outside decoder adds
// them modulo 256), then a macroblock in that context after a macroblock of
// that mode reads the same-mode decision, coded as a 1 at a chosen
// probability with only the lowest unit of the 1 side below it, so the
// decoded bit says on which side of the written split the real probability
// lies; the picture shows the bit. Each pair was searched over all 65,536
// values (the one agreeing with the most such bits kept), and every vector
// was then checked by streams
// that select it with ordinary content of every mode (this decoder's
// pictures equal the outside decoder's on all of them); where that check
// failed, the vector-reading modes' pairs (their readings are the least
// sure) were searched again against it. Context 1's other vectors could
// not be reached this way: every frame starts in context 1 after mode 0, so
// no macroblock there follows another mode before the context's own tree
// has been read. A frame selecting one of them is refused.
#include "media/codecs/vp6_modes.h"

namespace tq {
namespace {

struct StoredVector {
  bool known;
  uint8_t pairs[20];  // B, A for modes 0-9
};

const StoredVector kStored[3][16] = {
    {
        {true, {9, 15, 32, 25, 7, 19, 9, 21, 1, 12, 14, 12, 3, 18, 14, 23, 3, 10, 0, 4}},
        {true, {48, 39, 1, 2, 11, 27, 29, 44, 7, 27, 1, 4, 0, 3, 1, 6, 1, 2, 0, 0}},
        {true, {21, 32, 1, 2, 4, 10, 32, 43, 6, 23, 2, 3, 1, 19, 1, 6, 12, 21, 0, 7}},
        {true, {69, 83, 0, 0, 0, 2, 10, 29, 3, 12, 0, 1, 0, 3, 0, 3, 2, 2, 0, 0}},
        {true, {11, 20, 1, 4, 18, 36, 43, 48, 13, 35, 0, 2, 0, 5, 3, 12, 1, 2, 0, 0}},
        {true, {70, 44, 0, 1, 2, 10, 37, 46, 8, 26, 0, 2, 0, 2, 0, 2, 0, 1, 0, 0}},
        {true, {8, 15, 0, 1, 8, 21, 74, 53, 22, 42, 0, 1, 0, 2, 0, 3, 1, 2, 0, 0}},
        {true, {141, 42, 0, 0, 1, 4, 11, 24, 1, 11, 0, 1, 0, 1, 0, 2, 0, 0, 0, 0}},
        {true, {8, 19, 4, 10, 24, 45, 21, 37, 9, 29, 0, 3, 1, 7, 11, 25, 0, 2, 0, 1}},
        {true, {46, 42, 0, 1, 2, 10, 54, 51, 10, 30, 0, 2, 0, 2, 0, 1, 0, 1, 0, 0}},
        {true, {28, 32, 0, 0, 3, 10, 75, 51, 14, 33, 0, 1, 0, 2, 0, 1, 1, 2, 0, 0}},
        {true, {100, 46, 0, 1, 3, 9, 21, 37, 5, 20, 0, 1, 0, 2, 1, 2, 0, 1, 0, 0}},
        {true, {27, 29, 0, 1, 9, 25, 53, 51, 12, 34, 0, 1, 0, 3, 1, 5, 0, 2, 0, 0}},
        {true, {80, 38, 0, 0, 1, 4, 69, 33, 5, 16, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0}},
        {true, {16, 20, 0, 0, 2, 8, 104, 49, 15, 33, 0, 1, 0, 1, 0, 1, 1, 1, 0, 0}},
        {true, {194, 16, 0, 0, 1, 1, 1, 9, 1, 3, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0}},
    },
    {
        {true, {41, 22, 1, 0, 1, 31, 0, 0, 0, 0, 0, 1, 1, 7, 0, 1, 98, 25, 4, 10}},
        {false, {}},
        {false, {}},
        {false, {}},
        {false, {}},
        {false, {}},
        {false, {}},
        {false, {}},
        {false, {}},
        {false, {}},
        {false, {}},
        {false, {}},
        {false, {}},
        {false, {}},
        {false, {}},
        {false, {}},
    },
    {
        {true, {2, 3, 2, 3, 0, 2, 0, 2, 0, 0, 11, 4, 1, 4, 0, 2, 3, 2, 0, 4}},
        {true, {49, 46, 3, 4, 7, 31, 42, 41, 0, 0, 2, 6, 1, 7, 1, 4, 2, 4, 0, 1}},
        {true, {26, 25, 1, 1, 2, 10, 67, 39, 0, 0, 1, 1, 0, 14, 0, 2, 31, 26, 1, 6}},
        {true, {103, 46, 1, 2, 2, 10, 33, 42, 0, 0, 1, 4, 0, 3, 0, 1, 1, 3, 0, 0}},
        {true, {14, 31, 9, 13, 14, 54, 22, 29, 0, 0, 2, 6, 4, 18, 6, 13, 1, 5, 0, 1}},
        {true, {85, 39, 0, 0, 1, 9, 69, 40, 0, 0, 0, 1, 0, 3, 0, 1, 2, 3, 0, 0}},
        {true, {31, 28, 0, 0, 3, 14, 130, 34, 0, 0, 0, 1, 0, 3, 0, 1, 3, 3, 0, 1}},
        {true, {171, 25, 0, 0, 1, 5, 25, 21, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}},
        {true, {17, 21, 68, 29, 6, 15, 13, 22, 0, 0, 6, 12, 3, 14, 4, 10, 1, 7, 0, 3}},
        {true, {51, 39, 0, 1, 2, 12, 91, 44, 0, 0, 0, 2, 0, 3, 0, 1, 2, 3, 0, 1}},
        {true, {81, 25, 0, 0, 2, 9, 106, 26, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 0}},
        {true, {140, 37, 0, 1, 1, 8, 24, 33, 0, 0, 1, 2, 0, 2, 0, 1, 1, 2, 0, 0}},
        {true, {14, 23, 1, 3, 11, 53, 90, 31, 0, 0, 0, 3, 1, 5, 2, 6, 1, 2, 0, 0}},
        {true, {123, 29, 0, 0, 1, 7, 57, 30, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0}},
        {true, {13, 14, 0, 0, 4, 20, 175, 20, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 0}},
        {true, {202, 23, 0, 0, 1, 3, 2, 9, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0}},
    },
};

}  // namespace

const uint8_t* vp6StoredModeVector(int context, int vector) {
  const StoredVector& s = kStored[context][vector & 15];
  return s.known ? s.pairs : nullptr;
}

}  // namespace tq
