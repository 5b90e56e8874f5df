// The fixture of the String and RegExp tests: a core that loaded the
// declared builtin library, and helpers that call as script calls.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "vm/builtins/regexp/regex_matcher.h"
#include "vm/builtins/regexp/regexp_object.h"
#include "vm/builtins/string/string_natives.h"
#include "vm/builtins/string/uri_coding.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/regexp/compiled_pattern.h"
#include "vm/core/regexp/regexp_cache.h"
#include "vm/core/strings/string.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"
#include "vm/library/builtin/builtin_test_core.h"

namespace tq {

// Tests turn C++ values into atoms with the small builders, run builtin code through method,
// global or regexp, and turn the result back into C++ strings with text, units or joined for
// comparison. Method and global look the function up by its public name on each use and pass it to
// call, so a test covers the lookup as well as the native code.
class StringRegExpTest : public BuiltinLibraryCoreTest {
 protected:

  ClassClosure* stringClass() { return cls(9); }
  ClassClosure* regExpClass() { return cls(RegExpObject::kClassNumber); }
  Atom str(const char* s) { return core_->newStringUTF8(s)->toAtom(); }
  // The view's length is passed along, so a zero unit inside the text does not end it.
  Atom str16(std::u16string_view u) { return core_->newStringUTF16(u.data(), int32_t(u.size()))->toAtom(); }
  Atom num(double d) { return atomFromDouble(heap_->c(), d); }
  std::string text(Atom a) { return utf8Text(core_->atomToString(a)); }
  // Copies unit by unit without going through UTF-8, so a test can compare lone surrogates
  // exactly.
  std::u16string units(Atom a) {
    String* s = core_->atomToString(a);
    std::u16string u;
    for (int32_t i = 0; i < s->length(); ++i) u += char16_t(s->charCodeAt(i));
    return u;
  }
  Atom call(Atom fn, Atom receiver, std::initializer_list<Atom> args) {
    // Slot 0 holds the receiver and argc leaves it out: two arguments fill argv[1] and argv[2] and
    // give argc 2. At most 15 arguments fit.
    Atom argv[16] = {receiver};
    int32_t argc = 0;
    for (Atom a : args) argv[++argc] = a;
    return static_cast<ScriptObject*>(atomPointer(fn))->call(argc, argv);
  }
  // receiver.name(args...) through the public name.
  Atom method(Atom receiver, const char* name, std::initializer_list<Atom> args) {
    return call(top()->getPublicProperty(receiver, name), receiver, args);
  }
  Atom global(const char* name, std::initializer_list<Atom> args) {
    Atom g = top()->getPublicProperty(top()->builtinGlobal()->toAtom(), name);
    return call(g, top()->builtinGlobal()->toAtom(), args);
  }
  Atom regexp(const char* source, const char* flags = nullptr) {
    Atom argv[3] = {kUndefinedAtom, str(source), flags ? str(flags) : kUndefinedAtom};
    // Without flags argc is 1, so the constructor is told of one argument, not of a second that is
    // undefined.
    return regExpClass()->construct(flags ? 2 : 1, argv);
  }
  // The cast is unchecked, so the atom must hold a RegExpObject.
  RegExpObject* re(Atom a) { return static_cast<RegExpObject*>(atomPointer(a)); }
  // The elements of an array, joined by "|".
  std::string joined(Atom array) {
    uint32_t n = uint32_t(atomToNumber(top()->getPublicProperty(array, "length")));
    std::string out;
    auto* o = static_cast<ScriptObject*>(atomPointer(array));
    // Elements 1, 2, 3 give "1|2|3", and an empty array gives an empty string.
    for (uint32_t i = 0; i < n; ++i) out += (i ? "|" : "") + text(o->getUintProperty(i));
    return out;
  }
  // Runs fn and returns the script error's name and errorID, split by a space. Other C++
  // exceptions pass through to the test.
  template <class F>
  std::string raised(F&& fn) {
    try {
      fn();
    } catch (const ScriptException& x) {
      Atom v = x.exception->value();
      return text(top()->getPublicProperty(v, "name")) + " " + text(top()->getPublicProperty(v, "errorID"));
    }
    return "(nothing raised)";
  }

};

}  // namespace tq
