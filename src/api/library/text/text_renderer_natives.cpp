// TextRenderer: the anti-alias switch and maximum level on the root
// movie's table, stroke modulation tables on the table of the movie whose
// code runs (the root movie's below version 10).
#include "text_renderer_natives.h"

#include <string>
#include <utility>
#include <vector>

#include "player/core/player/core_player.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/values/atom.h"

namespace api::natives {

namespace {

constexpr uint32_t kCsmSettingsClassNumber = 667;

tq::CorePlayer* playerOf(tq::ClassClosure* c) { return static_cast<tq::PlayerScriptCore*>(c->core())->player(); }

// Null without a player or a root movie. The getters then answer with defaults and the setters
// change nothing.
tq::LoadedMovie* rootMovieOf(tq::ClassClosure* c) {
  tq::CorePlayer* player = playerOf(c);
  return player ? player->rootTimeline() : nullptr;
}

// Redraws what the player shows: the stage's root object.
void invalidateStage(tq::CorePlayer* player) {
  // The cast accepts a null screen and gives null, so a missing player, a missing screen and a
  // screen of another type all end in no redraw.
  tq::PlayerScreen* screen = player ? player->screen() : nullptr;
  auto* stage = dynamic_cast<tq::PlayerStage*>(screen);
  if (stage && stage->stage().rootObject()) stage->stage().rootObject()->invalidate();
}

}  // namespace

int32_t movieAntiAliasSwitch(tq::CorePlayer* player) {
  tq::LoadedMovie* root = player ? player->rootTimeline() : nullptr;
  return root ? root->textRenderingTable().antiAliasType : 999;
}

tq::String* TextRendererClass::get_antiAliasType() {
  tq::LoadedMovie* root = rootMovieOf(this);
  const int32_t type = root ? root->textRenderingTable().antiAliasType : 999;
  // Only 1 and 999 have names of their own; any other stored value reads as "off".
  return core()->internStringUTF8(type == 1 ? "on" : type == 999 ? "default" : "off");
}

void TextRendererClass::set_antiAliasType(tq::String* value) {
  // The null check has to come before the text is read. The comparison below is exact, so an
  // unknown word is stored as 0: setting "ON" reads back as "off".
  if (!value) tq::check_raise::nullArgument(toplevel(), "antialiasType");
  const std::string name = tq::utf8Text(value);
  if (tq::LoadedMovie* root = rootMovieOf(this))
    root->textRenderingTable().antiAliasType = name == "on" ? 1 : name == "default" ? 999 : 0;
}

tq::String* TextRendererClass::get_displayMode() { return core()->internStringUTF8("crt"); }

// The mode is taken and has no effect: glyphs are drawn for one kind of
// display only.
void TextRendererClass::set_displayMode(tq::String* value) {
  if (value) core()->internString(value);
}

int32_t TextRendererClass::get_maxLevel() {
  tq::LoadedMovie* root = rootMovieOf(this);
  // Without a root movie the level comes from a freshly built table, so the default is written in
  // one place only.
  return root ? root->textRenderingTable().maxLevel : tq::LoadedMovie::TextRenderingTable{}.maxLevel;
}

void TextRendererClass::set_maxLevel(int32_t value) {
  tq::LoadedMovie* root = rootMovieOf(this);
  // Only 3, 4 and 7 are accepted; another number, such as 5, is ignored without an error. Setting
  // the level already in use returns early and saves a redraw.
  if (!root || (value != 3 && value != 4 && value != 7) || root->textRenderingTable().maxLevel == value) return;
  root->textRenderingTable().maxLevel = value;
  invalidateStage(playerOf(this));
}

void TextRendererClass::setAdvancedAntiAliasingTable(tq::String* fontName, tq::String* fontStyle, tq::String* colorType,
                                                     builtin::Array advancedAntiAliasingTable) {
  tq::Toplevel* top = toplevel();
  // The names are checked in parameter order, so with several nulls the error names the first.
  if (!fontName) tq::check_raise::nullArgument(top, "fontName");
  if (!fontStyle) tq::check_raise::nullArgument(top, "fontStyle");
  if (!colorType) tq::check_raise::nullArgument(top, "colorType");
  const std::string style = tq::utf8Text(fontStyle);
  // Bold is 1 and italic 2, so "boldItalic" is their sum, 3. An unknown style counts as 0, neither
  // of the two.
  const int bits = style == "bold" ? 1 : style == "italic" ? 2 : style == "boldItalic" ? 3 : 0;
  // Any colour type other than "light" selects the dark table.
  const bool light = tq::utf8Text(colorType) == "light";
  tq::CorePlayer* player = playerOf(this);
  tq::LoadedMovie* root = player ? player->rootTimeline() : nullptr;
  tq::LoadedMovie* movie = nullptr;
  if (root && root->movieVersion() < 10) {
    movie = root;
  } else {
    tq::TimelineThread* running = tq::currentCodeContextMovie(top);
    // This branch is also taken when there is no root movie at all. With no running movie either,
    // the call returns before the array is looked at, so its elements raise no error.
    movie = running ? running->movie() : nullptr;
  }
  if (!movie) return;
  // Every element is read before the table changes: a damaged array throws
  // and leaves the font's installed rows in use.
  using Table = tq::LoadedMovie::TextRenderingTable;
  std::vector<Table::StrokeModulation> rows;
  // A null array skips the loop and leaves `rows` empty, so the font's rows are replaced by none.
  if (auto* array = static_cast<tq::ScriptObject*>(advancedAntiAliasingTable.p)) {
    tq::ClassClosure* settings = static_cast<tq::PlayerScriptCore*>(core())->apiClass(top, kCsmSettingsClassNumber);
    const uint32_t length = array->getLengthProperty();
    for (uint32_t i = 0; i < length; ++i) {
      const tq::Atom a = array->getUintProperty(i);
      // A hole in the array reads as undefined and is refused just as null or an object of another
      // class is.
      if (a == tq::kNullObjectAtom || !tq::atomIsObject(a) || !settings->isType(a))
        tq::check_raise::incorrectType(top, "4", "CSMSettings");
      auto number = [&](const char* name) { return float(tq::atomToNumber(top->getPublicProperty(a, name))); };
      // The braces fix the order in which the three properties are read. Each value is converted
      // to a Number and then narrowed to float.
      rows.push_back({number("fontSize"), number("insideCutoff"), number("outsideCutoff")});
    }
  }
  // The rows are installed as one set for this font name, style and colour type. `rows` is moved
  // from and must not be used after this.
  movie->textRenderingTable().replaceModulationRows(tq::utf8Text(fontName), bits, light ? Table::kLight : Table::kDark,
                                                    std::move(rows));
  invalidateStage(player);
}

}  // namespace api::natives
