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
// sure) were searched again against it.
//
// Context 1's other vectors could not be reached that way: every frame
// starts in context 1 after mode 0, so no macroblock there follows another
// mode before the context's own tree has been read. For them the first
// macroblock's value was put at chosen positions of the boolean coder's
// range instead (the coder's state before it is known, and only the splits
// matter, so a written position reaches the decoder exactly). The bottom
// of a node's 1 side then reads that side's first leaf and the top of its
// 0 side that side's last one, whatever the other nodes hold; where those
// leaves look different in the picture (intra, a copy of the previous or
// the golden frame, or a difference vector), each node's split was read at
// its range, node by node from the root, under shifts of single A entries
// (+64, and downward ones that wrap an entry past zero, which tells apart
// entries that only appear as a sum). The A entries were then solved from
// those splits, leaving at most four choices for the pair (A8, A9), which
// shifts by multiples of 4 cannot tell apart. Each B entry came from the
// same-mode decision of a second macroblock after a first one of that mode,
// for every remaining choice; the choices where a B value fits every
// reading were kept, and the row that passed the streams check is the one
// stored (the same search gave context 1's vector 0 exactly as known).
#include "media/codecs/vp6_modes.h"

namespace tq {
namespace {

// Per context and vector: B, A for modes 0-9.
const uint8_t kStored[3][16][20] = {
    {
        {9, 15, 32, 25, 7, 19, 9, 21, 1, 12, 14, 12, 3, 18, 14, 23, 3, 10, 0, 4},
        {48, 39, 1, 2, 11, 27, 29, 44, 7, 27, 1, 4, 0, 3, 1, 6, 1, 2, 0, 0},
        {21, 32, 1, 2, 4, 10, 32, 43, 6, 23, 2, 3, 1, 19, 1, 6, 12, 21, 0, 7},
        {69, 83, 0, 0, 0, 2, 10, 29, 3, 12, 0, 1, 0, 3, 0, 3, 2, 2, 0, 0},
        {11, 20, 1, 4, 18, 36, 43, 48, 13, 35, 0, 2, 0, 5, 3, 12, 1, 2, 0, 0},
        {70, 44, 0, 1, 2, 10, 37, 46, 8, 26, 0, 2, 0, 2, 0, 2, 0, 1, 0, 0},
        {8, 15, 0, 1, 8, 21, 74, 53, 22, 42, 0, 1, 0, 2, 0, 3, 1, 2, 0, 0},
        {141, 42, 0, 0, 1, 4, 11, 24, 1, 11, 0, 1, 0, 1, 0, 2, 0, 0, 0, 0},
        {8, 19, 4, 10, 24, 45, 21, 37, 9, 29, 0, 3, 1, 7, 11, 25, 0, 2, 0, 1},
        {46, 42, 0, 1, 2, 10, 54, 51, 10, 30, 0, 2, 0, 2, 0, 1, 0, 1, 0, 0},
        {28, 32, 0, 0, 3, 10, 75, 51, 14, 33, 0, 1, 0, 2, 0, 1, 1, 2, 0, 0},
        {100, 46, 0, 1, 3, 9, 21, 37, 5, 20, 0, 1, 0, 2, 1, 2, 0, 1, 0, 0},
        {27, 29, 0, 1, 9, 25, 53, 51, 12, 34, 0, 1, 0, 3, 1, 5, 0, 2, 0, 0},
        {80, 38, 0, 0, 1, 4, 69, 33, 5, 16, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0},
        {16, 20, 0, 0, 2, 8, 104, 49, 15, 33, 0, 1, 0, 1, 0, 1, 1, 1, 0, 0},
        {194, 16, 0, 0, 1, 1, 1, 9, 1, 3, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0},
    },
    {
        {41, 22, 1, 0, 1, 31, 0, 0, 0, 0, 0, 1, 1, 7, 0, 1, 98, 25, 4, 10},
        {123, 37, 6, 4, 1, 27, 0, 0, 0, 0, 5, 8, 1, 7, 0, 1, 12, 10, 0, 2},
        {26, 14, 14, 12, 0, 24, 0, 0, 0, 0, 55, 17, 1, 9, 0, 36, 5, 7, 1, 3},
        {209, 5, 0, 0, 0, 27, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0},
        {2, 5, 4, 5, 0, 121, 0, 0, 0, 0, 0, 3, 2, 4, 1, 4, 2, 2, 0, 1},
        {175, 5, 0, 1, 0, 48, 0, 0, 0, 0, 0, 2, 0, 1, 0, 2, 0, 1, 0, 0},
        {83, 5, 2, 3, 0, 102, 0, 0, 0, 0, 1, 3, 0, 2, 0, 1, 0, 0, 0, 0},
        {233, 6, 0, 0, 0, 8, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0},
        {34, 16, 112, 21, 1, 28, 0, 0, 0, 0, 6, 8, 1, 7, 0, 3, 2, 5, 0, 2},
        {159, 35, 2, 2, 0, 25, 0, 0, 0, 0, 3, 6, 0, 5, 0, 1, 4, 4, 0, 1},
        {75, 39, 5, 7, 2, 48, 0, 0, 0, 0, 3, 11, 2, 16, 1, 4, 7, 10, 0, 2},
        {212, 21, 0, 1, 0, 9, 0, 0, 0, 0, 1, 2, 0, 2, 0, 0, 2, 2, 0, 0},
        {4, 2, 0, 0, 0, 172, 0, 0, 0, 0, 0, 1, 0, 2, 0, 0, 2, 0, 0, 0},
        {187, 22, 1, 1, 0, 17, 0, 0, 0, 0, 3, 6, 0, 4, 0, 1, 4, 4, 0, 1},
        {133, 6, 1, 2, 1, 70, 0, 0, 0, 0, 0, 2, 0, 4, 0, 3, 1, 1, 0, 0},
        {251, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    },
    {
        {2, 3, 2, 3, 0, 2, 0, 2, 0, 0, 11, 4, 1, 4, 0, 2, 3, 2, 0, 4},
        {49, 46, 3, 4, 7, 31, 42, 41, 0, 0, 2, 6, 1, 7, 1, 4, 2, 4, 0, 1},
        {26, 25, 1, 1, 2, 10, 67, 39, 0, 0, 1, 1, 0, 14, 0, 2, 31, 26, 1, 6},
        {103, 46, 1, 2, 2, 10, 33, 42, 0, 0, 1, 4, 0, 3, 0, 1, 1, 3, 0, 0},
        {14, 31, 9, 13, 14, 54, 22, 29, 0, 0, 2, 6, 4, 18, 6, 13, 1, 5, 0, 1},
        {85, 39, 0, 0, 1, 9, 69, 40, 0, 0, 0, 1, 0, 3, 0, 1, 2, 3, 0, 0},
        {31, 28, 0, 0, 3, 14, 130, 34, 0, 0, 0, 1, 0, 3, 0, 1, 3, 3, 0, 1},
        {171, 25, 0, 0, 1, 5, 25, 21, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0},
        {17, 21, 68, 29, 6, 15, 13, 22, 0, 0, 6, 12, 3, 14, 4, 10, 1, 7, 0, 3},
        {51, 39, 0, 1, 2, 12, 91, 44, 0, 0, 0, 2, 0, 3, 0, 1, 2, 3, 0, 1},
        {81, 25, 0, 0, 2, 9, 106, 26, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 0},
        {140, 37, 0, 1, 1, 8, 24, 33, 0, 0, 1, 2, 0, 2, 0, 1, 1, 2, 0, 0},
        {14, 23, 1, 3, 11, 53, 90, 31, 0, 0, 0, 3, 1, 5, 2, 6, 1, 2, 0, 0},
        {123, 29, 0, 0, 1, 7, 57, 30, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0},
        {13, 14, 0, 0, 4, 20, 175, 20, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 0},
        {202, 23, 0, 0, 1, 3, 2, 9, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0},
    },
};

}  // namespace

const uint8_t* vp6StoredModeVector(int context, int vector) { return kStored[context][vector & 15]; }

}  // namespace tq
