// The script-2 handlers of a clip's cacheAsBitmap, blendMode and filters
// properties.
// The runtime calls them with the clip, the argument count and the
// arguments, and takes what they leave in the result (a getter always
// answers; a setter with no argument changes nothing). They work on the
// same node settings the script-3 display natives use, so a clip set from
// either engine draws the same way.
#pragma once

#include <cstdint>
#include <vector>

#include "script2/objects/value.h"

namespace tq {

namespace script2 {
class Script2Object;
class Script2Runtime;
struct Script2Node;
}  // namespace script2
class StageClipTree;

// True when the clip draws through a cached image because it asked to, or
// because it has filters.
void script2GetCacheAsBitmap(StageClipTree& tree, script2::Script2Node* clip, int argc,
                             const script2::Script2Value* args, script2::Script2Value* result);
// The first argument converted to a boolean.
void script2SetCacheAsBitmap(StageClipTree& tree, script2::Script2Node* clip, int argc,
                             const script2::Script2Value* args, script2::Script2Value* result);
// The mode's name ("normal" .. "hardlight"; mode 15, which has none, reads
// ""); modes outside 1..15 leave the result as it was.
void script2GetBlendMode(StageClipTree& tree, script2::Script2Node* clip, int argc,
                         const script2::Script2Value* args, script2::Script2Value* result);
// A name or a number 1..15 (undefined and null mean "normal"); anything
// else changes nothing.
void script2SetBlendMode(StageClipTree& tree, script2::Script2Node* clip, int argc,
                         const script2::Script2Value* args, script2::Script2Value* result);

// A new array of filter objects, one for a copy of each of the clip's
// filters in order (plain objects when the movie has no such filter
// class); an empty array for a clip without filters.
void script2GetFilters(StageClipTree& tree, script2::Script2Node* clip, int argc, const script2::Script2Value* args,
                       script2::Script2Value* result);
// The clip's filters become copies of the filter objects of the array
// given (other entries are passed over); anything but an array, or one
// without filters, takes the clip's filters away.
void script2SetFilters(StageClipTree& tree, script2::Script2Node* clip, int argc, const script2::Script2Value* args,
                       script2::Script2Value* result);

// The indexes below an array's length that may hold an element, in order:
// every index when the array is dense enough, else those its members are
// named by (a length script set far past its elements costs nothing).
std::vector<int32_t> presentIndices(script2::Script2Runtime& rt, script2::Script2Object* array);

}  // namespace tq
