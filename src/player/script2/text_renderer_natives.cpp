/*
 * Lets scripts tune how text is drawn. Both registered classes lead to one dispatcher, which finds
 * the core player behind the runtime's host and picks the work by method number. The settings live
 * in a movie's text rendering table, so no state is kept here between calls. New rows and accepted
 * levels also invalidate the stage's root object; setting the switch does not.
 */
#include "player/script2/text_renderer_natives.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "player/core/player/core_player.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script2/render_property_handlers.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;
using Table = LoadedMovie::TextRenderingTable;

namespace {

// Tests the value as it stands, without conversion: the number 0 given as a style is refused, not
// read as "0".
bool isRendererText(const Script2Value& v) { return v.string() != nullptr; }

// toCString hands over a buffer that must be released with free, so it is copied first; a null
// buffer becomes an empty string.
std::string rendererText(Script2Runtime& rt, const Script2Value& v) {
  char* t = script2::toCString(rt, v);
  std::string out = t ? t : "";
  std::free(t);
  return out;
}

// Does nothing when the screen is no PlayerStage or has no root object; the setting just stored
// still holds.
void redrawRendererStage(CorePlayer& player) {
  auto* stage = dynamic_cast<PlayerStage*>(player.screen());
  if (stage && stage->stage().rootObject()) stage->stage().rootObject()->invalidate();
}

// A member that is a number (integer or double), else the default.
float rendererNumberMember(Script2Runtime& rt, Script2Object* o, const char* name, float fallback) {
  Script2Value v;
  if (!script2::getMemberByName(rt, o, name, &v, 0, nullptr)) return fallback;
  // Checked before the conversion, so the string "12" gives the default and not 12.
  if (v.kind() != script2::kKindInt && v.kind() != script2::kKindDouble) return fallback;
  return float(script2::script2ToNumber(rt, v));
}

// The rows are gathered in full before the table is touched, so a call that fails the shape check
// leaves the old rows in place.
void installRendererTable(NativeCallRecord* r, CorePlayer& player) {
  Script2Runtime& rt = *r->rt;
  if (r->argc < 4 || !isRendererText(r->args[0]) || !isRendererText(r->args[1]) || !isRendererText(r->args[2]) || !r->args[3].isObject())
    return;
  LoadedMovie* root = player.rootTimeline();
  if (!root) return;
  const std::string style = rendererText(rt, r->args[1]);
  // Bit 1 is bold and bit 2 italic, so "bolditalic" is 3; the match is by case, and "boldItalic"
  // falls to 0.
  const int32_t bits = style == "bold" ? 1 : style == "italic" ? 2 : style == "bolditalic" ? 3 : 0;
  const int32_t color = rendererText(rt, r->args[2]) == "light" ? Table::kLight : Table::kDark;
  std::vector<Table::StrokeModulation> rows;
  Script2Object* array = r->args[3].object();
  if (array->kind() == script2::kObjectArray) {
    // Visits only the indexes that exist: an array of one element whose length was set to
    // 2147483647 takes one pass.
    for (int32_t i : presentIndices(rt, array)) {
      Script2Value e;
      // A skipped element leaves no gap: object, 5, object gives two rows.
      if (!array->getElement(i, &e) || !e.isObject()) continue;
      Script2Object* o = e.object();
      rows.push_back({rendererNumberMember(rt, o, "fontSize", 16.0f), rendererNumberMember(rt, o, "insideCutoff", 0.5f),
                      rendererNumberMember(rt, o, "outsideCutoff", -0.56f), color});
    }
  }
  root->textRenderingTable().replaceModulationRows(rendererText(rt, r->args[0]), bits, color, std::move(rows));
  redrawRendererStage(player);
}

// The root movie of the calling timeline; the player's root movie when the
// caller has none.
LoadedMovie* rendererCallingMovie(NativeCallRecord* r, CorePlayer& player) {
  auto* t = reinterpret_cast<TimelineThread*>(r->timeline);
  LoadedMovie* m = t ? t->movie() : nullptr;
  return m ? m : player.rootTimeline();
}

}  // namespace

void textRendererNativeDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  // Set first, so that every early return below answers undefined.
  r->result = Script2Value::undefined();
  auto* player = dynamic_cast<CorePlayer*>(&rt.host());
  if (!player) return;
  LoadedMovie* root = player->rootTimeline();
  switch (r->method) {
    case 0:
    case 1:
      return installRendererTable(r, *player);
    case 2: {
      const int32_t type = root ? root->textRenderingTable().antiAliasType : 999;
      r->result = script2::nativeText(rt, type == 999 ? "default" : type == 1 ? "on" : "off");
      return;
    }
    case 3: {
      if (r->argc < 1) return;
      const std::string v = rendererText(rt, r->args[0]);
      // Writes to the calling timeline's movie, whereas method 2 reads the player's root movie.
      if (LoadedMovie* m = rendererCallingMovie(r, *player))
        m->textRenderingTable().antiAliasType = v == "on" ? 1 : v == "default" ? 999 : 0;
      return;
    }
    case 4:
      // Without a root movie the answer is the level a fresh table starts with.
      r->result = Script2Value::fromNumber(rt, root ? root->textRenderingTable().maxLevel : Table{}.maxLevel);
      return;
    case 5: {
      if (r->argc < 1 || !root) return;
      // To a number, then to an unsigned integer: NaN and negatives are no
      // level.
      const double d = script2::script2ToNumber(rt, r->args[0]);
      // The range is tested before the cast, which is undefined for a double that does not fit.
      // The cast drops the fraction, so 3.9 becomes level 3.
      const int64_t level = std::isfinite(d) && d >= 0 && d < 4294967296.0 ? int64_t(d) : -1;
      // Setting the current level again returns here and costs no redraw.
      if ((level != 3 && level != 4 && level != 7) || level == root->textRenderingTable().maxLevel) return;
      root->textRenderingTable().maxLevel = int32_t(level);
      redrawRendererStage(*player);
      return;
    }
    case 10:
      r->result = script2::nativeText(rt, "crt");
      return;
    case 11:
      // Only the argument's kind counts; its text is not read.
      if (r->argc == 1 && isRendererText(r->args[0])) redrawRendererStage(*player);
      return;
    default:
      return;
  }
}

void installScript2TextRendererNatives() {
  script2::setFamilyDispatcher(kScript2TextRendererClass, &textRendererNativeDispatch);
  script2::setFamilyDispatcher(kScript2TextRendererAliasClass, &textRendererNativeDispatch);
}

}  // namespace tq
