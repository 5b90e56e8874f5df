// The field a text-field node holds (FieldCore): its rich text, the movie
// fonts of a field drawn in embedded fonts, the glyph settings script
// stores and what the last paint was made for. The display list makes one
// for every edit-text node through the factory installFieldFactory
// registers, from the character's definition record, so a placed field
// lays out and draws whether or not script ever wraps it (script-2 movies
// never do); a script TextField works on its node's field.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "gc/collector/gc_bases.h"
#include "gc/collector/gc_object.h"
#include "render/shapes/shape_host.h"
#include "text/fields/embedded_text_renderer.h"

namespace tq {
class Collector;
class CoreDisplayObject;
struct DisplayCharacterDef;
}  // namespace tq

namespace tq::fonts {
class EngineAllocator;
struct DeviceFontCatalog;
struct FontFallbackTable;
}  // namespace tq::fonts

namespace tq::text {

class DeviceTextRenderer;
class RichEdit;
struct EditTextDefinition;

// The device text renderer of the calling thread (each core runs on one
// thread): glyph images of its own over the process's font engine state
// (TextEngineState), whose fonts every thread shares.
DeviceTextRenderer* threadRenderer();
// The device fonts behind that renderer: its allocator, catalog and
// fallback table (null when they could not be made).
struct ThreadDeviceFonts {
  fonts::EngineAllocator* allocator;
  fonts::DeviceFontCatalog* catalog;
  fonts::FontFallbackTable* fallback;
};
ThreadDeviceFonts threadDeviceFonts();

// The movie fonts of a field drawn with embedded fonts: the defining
// movie's fonts through its character lookup.
struct FieldOutlineFonts final : EmbeddedFontSource {
  CharacterLookup* lookup = nullptr;
  EmbeddedTextRenderer renderer{this};
  const CharacterDef* fontNamed(const char* name, uint32_t style) override {
    return lookup ? lookup->findFontNamed(name, uint8_t(style & 3)) : nullptr;
  }
  void fontDamaged() override {
    if (lookup) lookup->fontDamaged();
  }
};

// Where a bound field's variable lives: the player reads and writes it as
// text from the clip that holds the field (paths and number texts are the
// script engine's).
class FieldVariables {
 public:
  virtual ~FieldVariables() = default;
  // False when the variable does not exist.
  virtual bool read(const std::string& name, std::string* text) = 0;
  virtual void write(const std::string& name, const std::string& text) = 0;
};

// A field of an older-engine movie bound to a variable named in its
// definition: it shows the variable's value and writes its edits back.
struct FieldBinding {
  std::string variable;  // as the definition gives it; empty: not bound
  std::string initialText;
  bool hasInitialText = false;
  // The variable's value must be taken over at the next update (set when
  // the binding is made).
  bool changed = false;
  // The text the field last took from or wrote to the variable: a
  // different value read later is a store made meanwhile.
  std::string synced;
  bool hasSynced = false;
  // The variable's full path the player's table files the field under
  // (resolved by the player from the clip that holds the field); empty
  // while it is filed nowhere.
  std::string path;
};

class FieldCore final : public GCTraceableObject {
 public:
  ~FieldCore() override;
  bool gcTrace(Collector* c, size_t) override;

  RichEdit& edit() const { return *edit_.get(); }
  // The embedded-font renderer; null for device-font fields.
  EmbeddedTextRenderer* outlineRenderer() const { return outlines_ ? &outlines_->renderer : nullptr; }
  // Outline fields lay out in twips with their movie's fonts (`fonts`),
  // device-font fields in pixels: switching converts the text area and the
  // layout units, so the box keeps its size; scrollH goes to 0 and the
  // text is laid out again.
  void useMovieFonts(bool on, CharacterLookup* fonts);
  // A device-font field with a defined box lays out again in device
  // pixels at `scale` (device pixels per field pixel) when that changed:
  // its glyphs are shaped and drawn at the scaled size.
  void layOutAtScale(double scale);
  // The stage's visible rows for the next picture: true when they differ
  // from the last ones (the picture is made again).
  bool notePaintedRows(int64_t top, int64_t bottom);

  // The variable binding (script-3 movies' fields never bind).
  FieldBinding binding;
  bool bound() const { return !binding.variable.empty(); }
  // A new variable name (script's `variable`; empty unbinds): the value
  // is taken over at the next update. The player files the field under
  // the new path.
  void setVariableName(const std::string& name);
  // Brings the field up to date with its variable: a value stored since
  // the last update (or any value, right after binding) becomes the
  // field's text; a missing variable, right after binding, takes the
  // initial text. True when the field's text was set.
  bool syncFromVariable(FieldVariables& vars);
  // Writes the field's text (its HTML in HTML mode) to the variable.
  void pushToVariable(FieldVariables& vars);
  // Whether any bound field exists in the process (the player's frame
  // pass looks for none otherwise).
  static bool anyBound();

  // What a painter above keeps of the field between frames (the GPU
  // stage's device text runs and their texture caches); native memory,
  // no collected pointer; destroyed with the field.
  class PaintState {
   public:
    virtual ~PaintState() = default;
  };
  std::unique_ptr<PaintState> paintState;

  // Glyph rendering settings script stores: 3 and 7 mean not set.
  int32_t antiAliasType = 3;
  int32_t gridFitType = 7;
  float thickness = 0;
  float sharpness = 0;

  // A field with the defaults of one script makes: Times Roman 12 black,
  // read-only, laid out in pixels, a 100 x 100 pixel box whose text area
  // lies 2 pixels inside.
  static FieldCore* make(Collector* c);
  // The field of a node whose character is an edit text: the defaults,
  // then the character's definition record (flags, layout, initial format
  // and font, the character's bounds as the box, the initial text) for
  // the defining movie's version. A record that ends early reads zero
  // past its end.
  static FieldCore* makeFor(Collector* c, CoreDisplayObject& node);

 private:
  void applyDefinition(const DisplayCharacterDef& d, bool fontClassNames);
  void bindVariable(const EditTextDefinition& def, bool script3);

  GCMember<RichEdit> edit_;
  std::unique_ptr<FieldOutlineFonts> outlines_;
  int64_t paintedTop_ = 0, paintedBottom_ = 0;
  bool syncing_ = false;
};

// The node's field (made on first use); null for nodes that are no edit
// text or when no factory is installed.
FieldCore* fieldCoreOf(CoreDisplayObject* node);
// Registers the display list's factory of node fields.
void installFieldFactory();

}  // namespace tq::text
