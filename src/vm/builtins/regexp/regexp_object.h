// RegExp instances and the RegExp class object.
//
// An instance keeps its source, the shared compiled pattern (counted; also
// held by the core's cache), the flag options, `global`, the named-group
// flag and `lastIndex`. Script-visible positions count the characters of
// the subject's UTF-8 copy (a surrogate pair is one).
#pragma once

#include <cstdint>

#include "gc/collector/gc_object.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/exec/pc/value.h"

namespace tq {

class CompiledPattern;
class String;

class RegExpObject : public ScriptObject {
 public:
  static constexpr uint32_t kClassNumber = 37;

  // A new expression from a source and flags (null: none given; the flags
  // may then come from the source's own /.../flags form).
  static RegExpObject* create(Toplevel* toplevel, String* source, String* flags);
  // A copy sharing the compiled pattern (lastIndex 0).
  static RegExpObject* copyOf(Toplevel* toplevel, RegExpObject* other);
  // The value as a RegExp, else null.
  static RegExpObject* asRegExp(pc::Value v);
  // The value itself when it is a RegExp, else a new one from its String
  // conversion with no flags.
  static RegExpObject* fromPattern(Toplevel* toplevel, pc::Value pattern);

  RegExpObject(DispatchTable* table, ScriptObject* delegate);
  ~RegExpObject() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  // The object and its compiled pattern (shared patterns count in full
  // for each expression that uses them).
  size_t bytesUsed() const override;
  // Calling an expression runs exec on the first argument.
  Atom call(int32_t argc, Atom* argv) override;

  // --- natives -------------------------------------------------------------------
  String* get_source();
  bool get_global() { return global_; }
  bool get_ignoreCase();
  bool get_multiline();
  bool get_dotall();
  bool get_extended();
  int32_t get_lastIndex() { return lastIndex_; }
  void set_lastIndex(int32_t i) { lastIndex_ = i; }
  pc::Value exec(String* text);

  // --- operations of the String natives -----------------------------------------------
  // The match array or null (an Atom).
  Atom execText(String* text);
  int32_t search(String* text);
  Atom match(String* text);
  String* replaceWithString(String* text, String* replacement);
  String* replaceWithFunction(String* text, ScriptObject* function);
  // Only for a non-empty subject and a non-zero limit.
  Atom split(String* text, uint32_t limit);

  CompiledPattern* pattern() const { return pattern_; }
  uint32_t options() const { return options_; }
  bool hasNamedGroups() const { return hasNamedGroups_; }

  // Sets source and flags (the compile, or a cache hit).
  void init(String* source, String* flags);

 private:
  void copyFrom(RegExpObject* other);

  GCMemberRC<String> source_;
  GCMemberRC<CompiledPattern> pattern_;
  int32_t lastIndex_ = 0;
  uint32_t options_ = 0;
  bool global_ = false;
  bool hasNamedGroups_ = false;
};

// RegExp's class object: calling it with a RegExp (and no flags) answers
// that RegExp, anything else constructs.
class RegExpClass final : public ClassClosure {
 public:
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  RegExpClass(DispatchTable* classTable, ScriptObject* delegate);
  Atom call(int32_t argc, Atom* argv) override;
  Atom construct(int32_t argc, Atom* argv) override;
};

}  // namespace tq
