// The native halves of the Font class: a font a movie defines (read from
// its definition, never parsed here) or a family of the platform, and the
// fonts script registered, which the enumeration lists.
#pragma once

#include <cstdint>

#include "api/library/display/display_natives.h"
#include "gc/collector/gc_bases.h"
#include "vm/core/model/class_closure.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/objects/script_object.h"
#include "vm/exec/pc/handles.h"
#include "vm/exec/pc/value.h"

namespace tq {
struct CharacterDef;
}

namespace api::natives {

// The class object; it keeps the fonts registered through it (one class
// object per toplevel, so code of another toplevel lists none of them).
class FontClass : public tq::ClassClosure {
 public:
  FontClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  builtin::Array enumerateFonts(bool enumerateDeviceFonts);
  void registerFont(tq::pc::ObjectHandle font);
  [[noreturn]] void registerFontFromByteArray(tq::pc::Value bytes);

 private:
  // Classic and CFF registrations, each in registration order.
  tq::GCMemberRC<tq::ArrayObject> registered_[2];
};

class FontObject : public tq::ScriptObject {
 public:
  FontObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  tq::String* get_fontName();
  tq::String* get_fontStyle();
  tq::String* get_fontType();
  bool hasGlyphs(tq::String* str);

  // Name, style and type from a font definition (nothing without glyph
  // layout or font data); the key is name, blank and style.
  void initFromDefinition(const tq::CharacterDef* d);
  void describe(tq::String* key, tq::String* name, tq::String* style, tq::String* type);
  tq::String* lookupKey() const { return key_.get(); }
  tq::String* fontName() const { return name_.get(); }
  tq::String* fontType() const { return type_.get(); }

 private:
  // The definition behind the font: the one bound to its class, else the
  // one the running movie files under its key.
  const tq::CharacterDef* definition(bool byKey);
  tq::String* described(tq::GCMemberRC<tq::String>& field);

  tq::GCMemberRC<tq::String> key_, name_, type_, style_;
};

}  // namespace api::natives
