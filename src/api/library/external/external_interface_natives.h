// The native half of ExternalInterface: the container's answers (none on
// this platform), the quoting of strings and errors for the container's
// script language, the property names marshalling walks, evaluation and
// requests behind their access checks, and the registration of script
// functions the container may call (ScriptExternalCallback, kept in the
// player's ExternalCallState).
#pragma once

#include <cstdint>
#include <string>

#include "api_handles.h"
#include "player/core/player/external_calls.h"
#include "vm/core/model/class_closure.h"
#include "vm/exec/pc/handles.h"
#include "vm/exec/pc/value.h"

namespace tq {
class ScriptCore;
}  // namespace tq

namespace api::natives {

// The longest string there is, in 16-bit units: the marshalled texts
// stop there with the string length RangeError.
inline constexpr size_t kLongestStringUnits = 0x3FFFFFFF;

class ExternalInterfaceClass : public tq::ClassClosure {
 public:
  ExternalInterfaceClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}

  bool get_available();
  tq::String* get_objectID();
  bool get_activeX();
  void _initJS();
  builtin::Array _getPropNames(tq::pc::Value obj);
  void _addCallback(tq::String* name, tq::pc::ObjectHandle closure, bool nullCallback);
  tq::String* _evalJS(tq::String* expression);
  tq::String* _callOut(tq::String* request);
  tq::String* _quotedStringFromString(tq::String* string);
  tq::String* _quotedStringFromError(builtin::Error error);

  // The quoted form of `string` (the text _quotedStringFromString gives)
  // written onto `out`; false, part written, once `out` passes `limit`
  // units. A null string is TypeError 2007.
  bool quoteOnto(std::u16string& out, tq::String* string, size_t limit);

  // How deep the script half's marshalling is nested now.
  int32_t marshallDepth = 0;
};

// A script function the container may call by name: called with a null
// receiver, the request text and no argument array; its result's text
// is the answer.
class ScriptExternalCallback final : public tq::ExternalCallback {
 public:
  ScriptExternalCallback(tq::CorePlayer* player, std::string name, tq::SecurityContext* context,
                         tq::ScriptObject* function, tq::ScriptCore* core);
  std::string invoke(const char* request) override;
  bool isScript3() const override { return true; }

 private:
  tq::ScriptCore* core_;
};

// The string quoting for the container's script language: escapes when
// the governing movie version is above 24, else only line breaks and
// double quotes.
std::string quoteForContainer(const std::u16string& units, bool full);

}  // namespace api::natives
