// The field of a text-field node (field_core.h).
#include "text/fields/field_core.h"

#include <algorithm>
#include <cmath>

#include "gc/collector/collector.h"
#include "stage/list/character_def.h"
#include "stage/list/display_list.h"
#include "stage/list/display_node.h"
#include "text/antialias/advanced_glyphs.h"
#include "stage/list/edit_text_field.h"
#include "text/fields/device_text_renderer.h"
#include "text/fields/edit_text_definition.h"
#include "text/fields/para_format.h"
#include "text/fields/rich_edit.h"
#include "text/fields/rich_edit_host.h"
#include "text/fields/set_text.h"
#include "text/fields/text_edit.h"
#include "text/fonts/base/engine_allocator.h"
#include "text/fonts/device/device_fonts.h"
#include "text/fonts/device/font_fallback.h"

namespace tq::text {

namespace {

constexpr int32_t kScriptBoxPx = 100;
constexpr int32_t kFieldGutterPx = 2;

// The fields' device text renderer of one thread: its glyph images,
// scalers and shaped runs are its own; the fonts (the catalog and the
// default fallback table, so characters the field's font lacks are drawn
// from the fonts that have them) are the process's one font engine state.
struct ThreadTextDevice {
  fonts::FixedEngineAllocator allocator;
  DeviceTextRenderer renderer{&allocator};
};

// A placed field follows its defining movie's version (line breaks, text
// bytes, bullets); the hosts are stateless, one per version, and outlive
// every field.
class DefiningMovieHost final : public RichEditHost {
 public:
  uint32_t version = 0;
  uint32_t movieVersion() override { return version; }
};

struct DefiningMovieHosts {
  DefiningMovieHost byVersion[256];
  DefiningMovieHosts() {
    for (uint32_t v = 0; v < 256; ++v) byVersion[v].version = v;
  }
};

RichEditHost* hostForVersion(int version) {
  static DefiningMovieHosts hosts;
  return &hosts.byVersion[std::clamp(version, 1, 255)];
}

// Bytes of the bit-packed rectangle at the start of p (0 when cut).
size_t definitionRectBytes(const uint8_t* p, size_t n) {
  if (n == 0) return 0;
  const size_t bits = 5 + 4 * size_t(p[0] >> 3);
  const size_t bytes = (bits + 7) / 8;
  return bytes <= n ? bytes : 0;
}

RichEdit* newDefaultEdit(Collector* c, RichEditHost* host) {
  auto* e = new (c) RichEdit(host, threadRenderer());
  const uint32_t version = e->movieVersion();
  e->format.init("Times Roman", -240, 0, 0xFF000000u, version);
  e->internCharFormat(e->format);
  e->internParaFormat(EParaFormat());
  e->flags |= kEditReadOnly;
  // Layout units are pixels.
  e->toPixelsX = e->toPixelsY = 1.0 / 20.0;
  // The text area in layout units: the box less its gutter.
  const int32_t bounds[4] = {kFieldGutterPx, kScriptBoxPx - kFieldGutterPx, kFieldGutterPx,
                             kScriptBoxPx - kFieldGutterPx};
  setBounds(*e, bounds);
  return e;
}

class NodeFieldFactory final : public EditTextFieldFactory {
 public:
  GCTraceableObject* makeField(CoreDisplayObject& node) override { return FieldCore::makeFor(node.list().collector(), node); }
};

NodeFieldFactory gNodeFieldFactory;

// Bound fields alive in the process (fields die on collector sweeps).
std::atomic<int64_t> gBoundFields{0};

}  // namespace

DeviceTextRenderer* threadRenderer() {
  thread_local ThreadTextDevice device;
  return &device.renderer;
}

namespace {
// The text engine's device fonts: a catalog and fallback table of the
// thread's own, until the engine's elements take the process's font engine
// state (text_engine_state.h) as the fields' renderers have.
struct ThreadEngineFonts {
  fonts::FixedEngineAllocator allocator;
  fonts::DeviceFontCatalog* catalog = nullptr;
  fonts::FontFallbackTable* fallback = nullptr;
  ThreadEngineFonts() {
    fonts::EngineErrorCode error = 0;
    catalog = fonts::createDeviceFontCatalog(&allocator, &error);
    if (catalog) {
      fonts::EngineErrorCode tableError = 0;
      fallback = fonts::createFontFallbackTable(&allocator, &tableError, &catalog->owner);
      fonts::installDefaultFallbacks(fallback);
    }
  }
  ~ThreadEngineFonts() {
    // The table's default names are static; its fonts belong to the catalog.
    if (fallback) fonts::destroyFontFallbackTable(fallback, nullptr);
    if (catalog) fonts::destroyDeviceFontCatalog(catalog);
  }
};
}  // namespace

ThreadDeviceFonts threadDeviceFonts() {
  thread_local ThreadEngineFonts fonts;
  return {&fonts.allocator, fonts.catalog, fonts.fallback};
}

FieldCore::~FieldCore() {
  if (bound()) gBoundFields.fetch_sub(1, std::memory_order_relaxed);
}

bool FieldCore::anyBound() { return gBoundFields.load(std::memory_order_relaxed) > 0; }

bool FieldCore::gcTrace(Collector* c, size_t) {
  edit_.trace(c);
  return false;
}

FieldCore* FieldCore::make(Collector* c) {
  auto* f = new (c) FieldCore();
  f->edit_.set(c, f, newDefaultEdit(c, nullptr));
  return f;
}

namespace {

// Font class names are read, and variables never bound, in fields of
// movies of the newer script engine: the defining movie's kind (a
// script-2 movie may be shown inside a script-3 one), else the list's.
bool readsFontClassNames(const DisplayCharacterDef& d, CoreDisplayObject& node) {
  const int kind = d.characters ? d.characters->definedByScript3() : -1;
  return kind < 0 ? node.list().script3() : kind != 0;
}

// The record after the character id and the bounds, or false when the
// character has none.
bool definitionRecord(const DisplayCharacterDef& d, const uint8_t** record, size_t* size) {
  if (d.data.size() < 2) return false;
  const uint8_t* p = d.data.data() + 2;
  const size_t left = d.data.size() - 2;
  const size_t skip = definitionRectBytes(p, left);
  if (!skip) return false;
  *record = p + skip;
  *size = left - skip;
  return true;
}

}  // namespace

void restartFormatsFromDefinition(RichEdit& e) {
  auto* node = static_cast<CoreDisplayObject*>(e.owner.get());
  if (!node) return;
  const uint32_t version = e.movieVersion();
  const DisplayCharacterDef* d = node->character();
  const uint8_t* record = nullptr;
  size_t size = 0;
  const bool placed = d && d->kind == DisplayCharacterDef::kEditText && definitionRecord(*d, &record, &size);
  if (!placed && version > 7) return;
  const bool classNames = placed && readsFontClassNames(*d, *node);
  const EditTextDefinition def = placed ? readEditTextDefinition(record, size, classNames) : EditTextDefinition();
  ECharFormat& f = e.format;
  f.setUrl("", version > 7);
  f.setTarget("");
  const uint32_t color = def.hasColor ? def.color : 0xFF000000u;
  const bool byFontId = (def.flags & kEditHasFont) != 0;
  if (!byFontId && def.fontClass.empty()) {
    f.init("Times New Roman", -240, 0, color, version);
  } else {
    f.height = -int32_t(def.height);
    f.color = color;
    f.invalidateMetrics();
    CharacterLookup* fonts = d->characters;
    // A font class's font is not looked up (nor when the field is made):
    // the face stays.
    if (byFontId && fonts &&
        !applyDefinitionFontTo(f, (e.flags & kEditHtml) != 0, fonts->findFont(def.fontId), version))
      fonts->fontDamaged();
  }
  if (version >= 8 && (def.flags & kEditHasLayout)) {
    EParaFormat& p = e.paraFormat;
    p.align = def.align;
    p.leftMargin = def.leftMargin;
    p.rightMargin = def.rightMargin;
    p.indent = def.indent;
    p.leading = def.leading;
  }
  if (version <= 7) e.paraFormat.align = 0;
}

FieldCore* FieldCore::makeFor(Collector* c, CoreDisplayObject& node) {
  const DisplayCharacterDef* d = node.character();
  auto* f = new (c) FieldCore();
  // A field script made stands on a character without data: the defaults.
  RichEditHost* host = d && !d->data.empty() ? hostForVersion(d->version) : nullptr;
  f->edit_.set(c, f, newDefaultEdit(c, host));
  // The field knows its node (a bound field's player side needs it).
  f->edit().owner.set(c, &f->edit(), &node);
  if (d && d->kind == DisplayCharacterDef::kEditText) f->applyDefinition(*d, readsFontClassNames(*d, node));
  return f;
}

void FieldCore::applyDefinition(const DisplayCharacterDef& d, bool fontClassNames) {
  const uint8_t* record = nullptr;
  size_t size = 0;
  if (!definitionRecord(d, &record, &size)) return;
  RichEdit& e = edit();
  const EditTextDefinition def = readEditTextDefinition(record, size, fontClassNames);
  applyEditTextDefinition(e, def, e.movieVersion());
  // The movie's text settings start what script may change later.
  if (!d.textSettings.empty()) {
    const TextSettingsRecord s = parseTextSettings(d.textSettings.data(), d.textSettings.size(), true);
    antiAliasType = s.rendererType;
    gridFitType = s.gridFit;
    thickness = s.thickness;
    sharpness = s.sharpness;
  }
  bindVariable(def, fontClassNames);
  CharacterLookup* fonts = d.characters;
  if ((def.flags & kEditHasFont) && fonts && !applyDefinitionFont(e, fonts->findFont(def.fontId), e.movieVersion()))
    fonts->fontDamaged();
  // A field drawn in the movie's fonts lays out in twips with their
  // renderer; device-font fields lay out in pixels.
  if ((e.flags & kEditUseOutlines) && fonts) {
    outlines_ = std::make_unique<FieldOutlineFonts>();
    outlines_->lookup = fonts;
    e.setRenderer(&outlines_->renderer);
    e.toPixelsX = e.toPixelsY = 1.0;
  }
  // The box is the character's bounds (twips); the text area lies inside
  // it by the gutter.
  const SRECT& b = d.bounds;
  if (b.isEmpty()) return;
  e.definedBounds[0] = b.xmin;
  e.definedBounds[1] = b.xmax;
  e.definedBounds[2] = b.ymin;
  e.definedBounds[3] = b.ymax;
  setTextAreaFromDefinedBounds(e);
  if (!def.initialText.empty()) setText(e, def.initialText.c_str(), (def.flags & kEditHtml) != 0);
  autoSizeField(e);
}

void FieldCore::bindVariable(const EditTextDefinition& def, bool script3) {
  // The newer engine has no text-field variables.
  if (script3 || def.variableName.empty()) return;
  if (!bound()) gBoundFields.fetch_add(1, std::memory_order_relaxed);
  binding.variable = def.variableName;
  binding.hasInitialText = (def.flags & kEditHasText) != 0;
  binding.initialText = def.initialText;
  binding.changed = true;
}

void FieldCore::setVariableName(const std::string& name) {
  if (name.empty() != binding.variable.empty()) gBoundFields.fetch_add(name.empty() ? -1 : 1, std::memory_order_relaxed);
  binding.variable = name;
  binding.changed = !name.empty();
  binding.hasSynced = false;
}

bool FieldCore::syncFromVariable(FieldVariables& vars) {
  if (!bound() || syncing_) return false;
  syncing_ = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{syncing_};
  RichEdit& e = edit();
  const bool html = (e.flags & kEditHtml) != 0;
  std::string value;
  const bool exists = vars.read(binding.variable, &value);
  const bool wasChanged = binding.changed;
  binding.changed = false;
  if (exists) {
    // A value the field already shows (or wrote) is no store.
    if (!wasChanged && binding.hasSynced && value == binding.synced) return false;
    binding.synced = value;
    binding.hasSynced = true;
    return setText(e, value.c_str(), html);
  }
  // A variable that went away later leaves the field as it is.
  if (!wasChanged) return false;
  if (!binding.hasInitialText) return false;
  const bool set = setText(e, binding.initialText.c_str(), html);
  vars.write(binding.variable, binding.initialText);
  binding.synced = binding.initialText;
  binding.hasSynced = true;
  return set;
}

void FieldCore::pushToVariable(FieldVariables& vars) {
  if (!bound()) return;
  binding.synced = htmlText(edit());
  binding.hasSynced = true;
  vars.write(binding.variable, binding.synced);
}

void FieldCore::useMovieFonts(bool on, CharacterLookup* fonts) {
  RichEdit& e = edit();
  const bool had = outlines_ != nullptr;
  if (on == had) return;
  if (on) {
    outlines_ = std::make_unique<FieldOutlineFonts>();
    outlines_->lookup = fonts;
    e.setRenderer(&outlines_->renderer);
  } else {
    e.setRenderer(threadRenderer());
  }
  const double scale = on ? 20.0 : 1.0 / 20.0;
  const bool defined = e.hasDefinedBox();
  e.toPixelsX = e.toPixelsY = on ? 1.0 : 1.0 / 20.0;
  e.deviceScale = 1.0;
  if (defined) {
    setTextAreaFromDefinedBounds(e);
  } else {
    int32_t area[4];
    for (int i = 0; i < 4; ++i)
      area[i] = int32_t(std::clamp(std::lround(e.bounds[i] * scale), long(-0x3FFFFFFF), long(0x3FFFFFFF)));
    setBounds(e, area);
  }
  if (!on) outlines_.reset();
  e.scrollH = 0;
  relayoutAfterEdit(e, 0);
}

void FieldCore::layOutAtScale(double scale) {
  RichEdit& e = edit();
  if ((e.flags & kEditUseOutlines) || !e.hasDefinedBox() || !(scale > 0)) return;
  const double now = e.layoutScale();
  if (scale == now) return;
  e.toPixelsX = e.toPixelsY = scale / 20.0;
  e.deviceScale = scale;
  // Every size in layout units changes: metrics, the text area, the lines.
  e.invalidateAllMetrics();
  e.savedFormat.invalidateMetrics();
  setTextAreaFromDefinedBounds(e);
  e.relayoutFrom(0, 0);
  e.scrollH = int32_t(std::clamp<double>(std::lround(e.scrollH * scale / now), 0, std::max(e.maxScrollH(), 0)));
  e.scrollV = std::clamp(e.scrollV, 0, std::max(e.maxScrollV(), 0));
}

bool FieldCore::notePaintedRows(int64_t top, int64_t bottom) {
  if (paintedTop_ == top && paintedBottom_ == bottom) return false;
  paintedTop_ = top;
  paintedBottom_ = bottom;
  return true;
}

FieldCore* fieldCoreOf(CoreDisplayObject* node) {
  // Only this layer's factory makes node fields.
  return node ? static_cast<FieldCore*>(node->editField()) : nullptr;
}

void installFieldFactory() { setEditTextFieldFactory(&gNodeFieldFactory); }

}  // namespace tq::text
