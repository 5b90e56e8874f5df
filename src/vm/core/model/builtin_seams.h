// What the object model needs of the builtin library's native classes and
// cannot make itself: the object codec behind Toplevel::readObject and
// writeObject, and QName objects for the toplevel's XML name conversions.
// The builtin library installs these once per process.
//
// Not built here: the codec and the QName class. A serialisation or an
// attribute name asked for with nothing installed is a build fault (the
// natives that ask come with the library that installs these): the process
// ends with a message.
#pragma once

#include <atomic>
#include <cstdint>

#include "vm/core/values/atom.h"

namespace tq {

class ScriptObject;
class String;
class TextPrinter;
class Toplevel;

struct BuiltinSeams {
  // Reads one value from a data input object; class aliases resolve through
  // the toplevel (findClassByAliasName).
  std::atomic<Atom (*)(Toplevel* toplevel, ScriptObject* input)> readObject{nullptr};
  // Writes one value to a data output object; classes are named through the
  // toplevel (getAliasForTraits).
  std::atomic<void (*)(Toplevel* toplevel, ScriptObject* output, Atom value)> writeObject{nullptr};
  // Whether the object is a QName; when it is, its namespace URI (the null
  // string word for any namespace), local name (null for any name) and
  // attribute mark.
  std::atomic<bool (*)(ScriptObject* object, Atom* uri, String** localName, bool* attribute)>
      qnameParts{nullptr};
  // A new QName object for the name value (as the QName class makes one
  // from a String), marked as attribute when asked.
  std::atomic<ScriptObject* (*)(Toplevel* toplevel, Atom name, bool attribute)> makeQName{
      nullptr};
  // The diagnostic text form of an object whose builtin class has one of
  // its own (a Date: "<", its text form 0, ">@" and the address; an Array:
  // "[]@" and the address): writes it and answers true, else answers false
  // and the printer writes the class name and address. A class's native
  // half installs its writer once, calling the one it replaced for other
  // objects.
  std::atomic<bool (*)(TextPrinter& out, const ScriptObject* object)> writeDiagnosticText{nullptr};
  // The object encodings below 3 (the player's AMF0), filled by the player:
  // false when the toplevel is not one it serves, which raises
  // ArgumentError 1508 as a toplevel without the player does.
  std::atomic<bool (*)(Toplevel* toplevel, uint32_t encoding, ScriptObject* input, Atom* value)>
      readObjectBelow3{nullptr};
  std::atomic<bool (*)(Toplevel* toplevel, uint32_t encoding, ScriptObject* output, Atom value)>
      writeObjectBelow3{nullptr};
};
BuiltinSeams& builtinSeams();

}  // namespace tq
