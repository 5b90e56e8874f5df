// The date record of a script-2 Date object (kind 8): one double of UTC
// milliseconds (NaN when invalid), allocated from the system allocator and
// held as the object's native peer; freeDateRecord is its destroy callback.
// The AMF0 reader and writer read and write it through these helpers.
#pragma once

#include <cstdint>

#include "script2/objects/value.h"

namespace tq::script2 {

class Script2Runtime;
class Script2Object;

// A new Date object holding t (the "Date" class when the global has one).
Script2Value makeScript2Date(Script2Runtime& rt, double t);
// The time value of a date object; false for anything else.
bool script2DateTime(Script2Object* o, double* t);
// Stores t in a date object's record; false for anything else.
bool setScript2DateTime(Script2Object* o, double t);
// Gives o (a plain or date object) a new record holding t and the date kind.
void attachDateRecord(Script2Object* o, double t);
void freeDateRecord(Script2Object* o, uintptr_t record);

}  // namespace tq::script2
