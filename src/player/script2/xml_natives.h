// The script-2 XML tokenizing native (native class 300): the XML class of
// older content hands it a text, an array and its ignore-white flag and
// builds its node tree from the flat list of records it gets back.
//
// Each token of the older engine's tokenizer (the 16-bit scanner of
// `netbase/markup`) becomes a plain object stored in the array under the
// index names 0, 1, 2, ...: "type" (1 tag, 3 text, 4 declaration, 5
// DOCTYPE, 6 CDATA), "value" (a tag's name, an end tag's behind its '/';
// text decoded when it holds references; the whole declaration or DOCTYPE;
// CDATA as written), "empty" (true for "/>") and "attrs" (a new plain
// object with a string member per attribute in document order, a later
// duplicate overwriting an earlier one). The call answers 0 at the end of
// the text or the tokenizer's negative error; records made before an
// error stay.
//
// Not built yet: the variables class (301: load, send, sendAndLoad and
// decode over the player's URL requests) keeps its empty row.
#pragma once

#include "script2/objects/native_call.h"

namespace tq {

// Any method number; exactly three arguments (text, output array,
// ignore-white flag), else nothing. Runs under the security context of
// the receiver.
void xmlParseNativeDispatch(script2::NativeCallRecord* r);

// Serves class 300 from the native class table (for the whole process;
// more calls change nothing).
void installScript2XmlNatives();

}  // namespace tq
