// JSON text to script values and back.
//
// parse: the whole text is one JSON value (any kind at the top); white space
// is tab, line feed, carriage return and space; numbers may have leading
// zeros; a \u escape gives its code unit unchanged, unpaired surrogates
// included. Every fault raises SyntaxError 1132.
//
// stringify: holder objects, toJSON (looked up in the given namespace first,
// then the public one), the replacer function or property list, the gap,
// cycles (TypeError 1129) as the script class defines them. Typed objects
// write their declared variables, then their readable accessors, in
// declaration order (base classes first), then their dynamic properties in
// enumeration order; members marked [Transient] are left out.
//
// Nesting in both directions is bounded by the core's stack limit (error
// 1023), never by the machine stack.
#pragma once

#include <string>
#include <string_view>

#include "vm/core/values/atom.h"

namespace tq {

class ArrayObject;
class Namespace;
class ScriptObject;
class String;
class Toplevel;

// The value of text (JSON.parseCore).
Atom jsonParse(Toplevel* top, String* text);

// The text of value, or null when value itself is skipped (undefined, a
// function, a namespace). propertyList and replacer may be null; gap is the
// prepared indentation text (at most 10 characters) or null; toJSONNs the
// namespace toJSON is looked up in first (null: public only).
// (JSON.stringifySpecializedToString.)
String* jsonStringify(Toplevel* top, Atom value, ScriptObject* propertyList, ScriptObject* replacer,
                      String* gap, Namespace* toJSONNs);

// The player's entry for its own documents (descriptors, settings): UTF-8 in
// and out, the same rules and errors as the script functions.
Atom parseJSONText(Toplevel* top, std::string_view utf8);
// The text of value in UTF-8; indent is the number of blanks per level
// (0-10). A skipped top value gives "null".
std::string stringifyJSONText(Toplevel* top, Atom value, int indent = 0);

}  // namespace tq
