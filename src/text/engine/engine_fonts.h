// Fonts of the text engine: the font services it runs on (allocator,
// device font catalog, the default placeholder font), font descriptions
// resolved to font instances, embedded CFF fonts opened from a movie's
// definitions, and the font metrics of a format.
//
// The services are the process's one font engine state
// (text/fields TextEngineState: the player globals' text engine slot):
// its allocator, device catalog and, in the text engine's context kept
// there, the placeholder font. Use them, and every font they give, only
// while that state's EngineUse is held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/engine/engine_formats.h"
#include "text/fonts/base/engine_allocator.h"
#include "text/fonts/sfnt/sfnt_font.h"

namespace tq {
class LoadedMovie;
struct CharacterDef;
}  // namespace tq

namespace tq::fonts {
struct DeviceFontCatalog;
}

namespace tq::text::engine {

struct EngineFontServices {
  fonts::EngineAllocator* allocator;
  fonts::DeviceFontCatalog* catalog;  // null when it could not be made
  fonts::SfntFont* placeholder;       // the built-in last-resort font; null when it could not be made
};
EngineFontServices engineFontServices();
// The allocator of the engine memory collected objects own (a block's
// paragraph and the embedded fonts it opened, a line's record): system
// memory for the process's life, as a collector may sweep those objects
// after the font engine state is gone.
fonts::EngineAllocator* ownedObjectAllocator();

// A font instance with whether the holder must close it (fonts opened
// from a movie's definition; catalog and placeholder fonts are kept by
// their owners).
class ResolvedFont {
 public:
  ResolvedFont() = default;
  ResolvedFont(fonts::SfntFont* font, bool owned) : font_(font), owned_(owned) {}
  ResolvedFont(ResolvedFont&& o) noexcept : font_(o.font_), owned_(o.owned_) { o.font_ = nullptr; }
  ResolvedFont& operator=(ResolvedFont&& o) noexcept;
  ~ResolvedFont() { reset(); }
  fonts::SfntFont* get() const { return font_; }
  void reset();

 private:
  fonts::SfntFont* font_ = nullptr;
  bool owned_ = false;
};

// A font instance over a CFF font definition's data (tag 91 with its data
// held); an empty result when the definition is of another kind or its
// data do not parse as a font.
ResolvedFont openEmbeddedFont(const CharacterDef* definition);

// The names of a font name list: split at commas, leading and trailing
// spaces cut; an empty name ends the list.
std::vector<std::string> fontNameList(const std::string& utf8Names);

// The font a description names: the first name of its list that gives a
// font (embedded CFF fonts of `movie` with style fallbacks, or device
// fonts through the generic name map), else the placeholder font. Empty
// only when the placeholder could not be made.
ResolvedFont resolveFontDescription(const FontDescriptionCore& description, const std::string& utf8Names,
                                    LoadedMovie* movie);

// The measures of a font at a size, in pixels (the script FontMetrics'
// values in its constructor order).
struct FontMetricsValues {
  double emBoxX, emBoxY, emBoxWidth, emBoxHeight;
  double strikethroughOffset, strikethroughThickness;
  double underlineOffset, underlineThickness;
  double subscriptOffset, subscriptScale;
  double superscriptOffset, superscriptScale;
  double lineGap;
};
// False with *error set when a read of the font fails (a font with no
// units per em is malformed, kind 7).
bool fontMetrics(fonts::SfntFont* font, double fontSize, FontMetricsValues* out, fonts::EngineErrorCode* error);

}  // namespace tq::text::engine
