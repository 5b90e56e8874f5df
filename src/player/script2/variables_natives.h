// The native class of the older engine's variable loads (class 301):
// load, send and send-then-load of URL-encoded variables or XML text over
// the player's URL requests, and decode of URL-encoded text into an
// object's members. What a load fetches reaches the receiving object as
// "onData" with the text, or with undefined when the load failed or was
// refused (the player's data-load consumer).
//
// Method 0 (url) loads into this; 1 (url[, window[, method]]) sends this's
// variables, to the window when one is named, else with nobody reading the
// answer; 2 (url, target[, method]) sends them and loads the answer into
// the target object; the method is POST unless it is "GET" in any case. A
// POST carries the object's "contentType" and its "_customHeaders" pairs.
// Without a URL, and for a URL that is a script link ("asfunction:" in any
// case after leading spaces), nothing is requested and the answer is
// false; otherwise the answer is whether the player queued the request.
// A target's "loaded", "_bytesLoaded" and "_bytesTotal" are reset first.
// Method 3 (text) decodes into this when this is a plain object or a
// variable loader; any other method with a URL posts to it, answer unread.
#pragma once

#include <cstdint>

namespace tq::script2 {
struct NativeCallRecord;
class Script2Object;
class Script2Runtime;
}

namespace tq {

inline constexpr uint32_t kScript2VariablesClass = 301;
// The object kinds a variable load tells apart: XML documents get the XML
// text, variable loaders (and every other object) the variables.
inline constexpr uint8_t kScript2XmlObjectKind = 10;
inline constexpr uint8_t kScript2VariableLoaderKind = 25;

void variablesNativeDispatch(script2::NativeCallRecord* r);
void installScript2VariablesNatives();

// The script-side methods of the older engine's data classes, put on a
// class's prototype (never enumerated). Both classes get load, send and
// sendAndLoad (methods 0 to 2 above). The LoadVars class also gets decode
// (method 3) and its default "onData": a loaded text is decoded into the
// object, "loaded" becomes true and the object's "onLoad" hears true;
// undefined (the load failed or was refused) gives "onLoad" false. The
// XML class's default "onData" is its documents' (net/script2xml).
void installDataLoadMethods(script2::Script2Runtime& rt, script2::Script2Object* prototype);
void installLoadVarsMethods(script2::Script2Runtime& rt, script2::Script2Object* prototype);
// The object's "onLoad" (looked up inherited) hears `success`.
void tellOnLoad(script2::Script2Runtime& rt, script2::Script2Object* self, bool success);

}  // namespace tq
