// The native half of TextRenderer: movie-wide settings of advanced
// anti-aliasing kept with the movies' text rendering tables, which the
// field painter reads when it draws advanced text; fields read the switch.
#pragma once

#include <cstdint>

#include "vm/builtins/array/array_object.h"
#include "vm/core/model/class_closure.h"
#include "vm/exec/pc/handles.h"

namespace tq {
class CorePlayer;
class LoadedMovie;
}

namespace api::natives {

class TextRendererClass : public tq::ClassClosure {
 public:
  TextRendererClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}

  tq::String* get_antiAliasType();
  void set_antiAliasType(tq::String* value);
  tq::String* get_displayMode();
  void set_displayMode(tq::String* value);
  int32_t get_maxLevel();
  void set_maxLevel(int32_t value);
  void setAdvancedAntiAliasingTable(tq::String* fontName, tq::String* fontStyle, tq::String* colorType,
                                    builtin::Array advancedAntiAliasingTable);
};

// The movie-wide anti-alias switch of the player's root movie: 1 on, 0
// off, 999 when script set none (or there is no root movie).
int32_t movieAntiAliasSwitch(tq::CorePlayer* player);

}  // namespace api::natives
