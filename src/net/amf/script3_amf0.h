// The AMF0 object encoding of script-3 values (ByteArray.writeObject and
// readObject with an object encoding below 3, and every stream that reads
// and writes objects the same way). Installed into the player's script
// core (`installScript3Amf0Codec`, once per process) by the program.
//
// Written: undefined, null, booleans, numbers (as doubles), strings (kind
// 2 below 65,536 bytes, else the long form), Dates, XML as XML documents
// (their XML text), Arrays as ECMA arrays (every enumerable name, the
// elements first), objects of a class registered under an alias as typed
// objects of that alias, others as anonymous objects; an object of a class
// other than Object writes its public variables and read-write accessors
// (none marked Transient) before its enumerable properties. An object met
// again is a reference to its first index (objects and arrays counted in
// the order written). Functions are written as undefined. Objects nest at
// most 1,024 levels (deeper raises RangeError 2006).
//
// Read: every marker the writer writes, strict arrays, typed objects (an
// instance of the class registered under the alias, its members set as
// script would: a sealed class refuses a name it lacks; an unknown alias
// gives an Object), XML documents (an XML value), "unsupported"
// (undefined) and the switch to AMF3 (the rest of the value read by the
// AMF3 codec). Any other marker, or a reference to an index not read, is
// RangeError 2006; data ending early is the stream's EOFError.
#pragma once

#include "vm/core/values/atom.h"

namespace tq {

class ScriptObject;
class Toplevel;

Atom readScript3Amf0(Toplevel* toplevel, ScriptObject* input);
void writeScript3Amf0(Toplevel* toplevel, ScriptObject* output, Atom value);
// Registers both with the player's script core.
void installScript3Amf0Codec();

}  // namespace tq
