// The painter the stage asks for text fields: the field's box and text are
// drawn by the text layer into the node's field image (premultiplied, one
// pixel per layout pixel) and handed back as the box filled with that
// image, so an unscaled field at a whole-pixel position shows it pixel for
// pixel. Device-font text draws unrotated only: a rotated or skewed field
// draws nothing. Embedded-font text unrotated at one scale is drawn the
// same way from glyph images its renderer keeps, at device resolution;
// under any other matrix (and as a mask) it is the glyphs' outlines,
// filled by the stage rasterizer like a drawing.
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "surface/image/bitmap_image.h"
#include "gc/collector/rooted_vector.h"
#include "player/display/events/event_dispatcher.h"
#include "player/display/input/field_typing.h"
#include "player/display/input/stage_controls.h"
#include "stage/list/display_node.h"
#include "stage/list/edit_text_field.h"
#include "netbase/security/context_table.h"
#include "player/core/player/stage_platform.h"
#include "player/display/input/stage_focus.h"
#include "player/display/player_stage/player_stage.h"
#include "surface/window/glint_key.h"
#include "surface/window/platform_field_editor.h"
#include "surface/window/player_window_host.h"
#include "player/script/player_script_core.h"
#include "render/drawing/drawing_list.h"
#include "stage/render/stage_root.h"
#include "render/raster/coverage_mask.h"
#include "render/raster/rect_ops.h"
#include "render/shapes/shape_bounds.h"
#include "stage/render/edit_text_painter.h"
#include "stage/render/static_text_painter.h"
#include "script2/core/paths.h"
#include "text/fields/text_edit.h"
#include "text/fields/edit_commands.h"
#include "text/fields/field_core.h"
#include "text/fields/field_drawing.h"
#include "text/fields/pointer_input.h"
#include "text/fields/rich_edit.h"
#include "text/fields/static_text.h"
#include "text/antialias/advanced_glyphs.h"
#include "text/antialias/glyph_run_images.h"
#include "render/raster/rasterizer.h"
#include "surface/image/pixel_buffer.h"
#include "text/antialias/placement.h"
#include "text/antialias/table_set.h"
#include "player/core/globals/core_globals.h"
#include "player/movie/timeline/loaded_movie.h"
#include "api/library/text/text_renderer_natives.h"
#include "api/library/text/text_field_natives.h"
#include "api/library/text/node_images.h"
#include "api/library/text/field_gpu_text.h"
#include "render/pixels/color_transform.h"
#include "vm/core/model/toplevel.h"

namespace api::natives {

namespace {

// Field images above this many pixels are not drawn (a hostile width).
constexpr int64_t kMaxFieldPixels = int64_t{1} << 24;

bool unrotated(const tq::MATRIX& m) {
  if (m.isFloat()) return m.fb() == 0 && m.fc() == 0 && m.fa() > 0 && m.fd() > 0;
  return std::abs(m.b) <= 16 && std::abs(m.c) <= 16 && m.a > 0 && m.d > 0;
}

// The node's script object as a text field, or null.
TextFieldObject* fieldOfNode(const tq::CoreDisplayObject* n) {
  return dynamic_cast<TextFieldObject*>(boundScriptObject(n));
}

// The player's stage a node's list draws on, found through the list's
// shape host (the player's): fields no script wraps (those of script-2
// movies) have no other way to it.
tq::PlayerStage* stageOfNode(const tq::CoreDisplayObject* n) {
  auto* shapes = dynamic_cast<tq::PlayerShapeHost*>(&n->list().shapeHost());
  tq::CorePlayer* player = shapes ? shapes->player() : nullptr;
  return player ? dynamic_cast<tq::PlayerStage*>(player->screen()) : nullptr;
}

// What the field shows of its selection: the caret and highlight only
// while it has the stage's focus.
tq::text::FieldFocusMarks focusMarksOf(const tq::CoreDisplayObject* n, const tq::text::RichEdit& e) {
  tq::text::FieldFocusMarks marks;
  marks.always = e.alwaysShowSelection != 0;
  tq::PlayerStage* stage = nullptr;
  if (TextFieldObject* field = fieldOfNode(n)) {
    auto* core = static_cast<tq::PlayerScriptCore*>(field->toplevel()->core());
    tq::CorePlayer* player = core ? core->player() : nullptr;
    stage = player ? dynamic_cast<tq::PlayerStage*>(player->screen()) : nullptr;
  } else {
    stage = stageOfNode(n);
  }
  marks.focused = stage && stage->controls().focus().focus() == n;
  return marks;
}

// The node's field, whether or not script wraps it (made on first use).
tq::text::FieldCore* coreOfNode(const tq::CoreDisplayObject* n) {
  return tq::text::fieldCoreOf(const_cast<tq::CoreDisplayObject*>(n));
}

// The field of an edit-text node no script object wraps (a placed field of
// a script-2 movie): the stage edits it directly. Null for any other node.
tq::text::FieldCore* unwrappedField(const tq::CoreDisplayObject* n) {
  if (!n || n->kind() != tq::DisplayCharacterDef::kEditText || fieldOfNode(n)) return nullptr;
  return coreOfNode(n);
}

// Whether the node still hangs below its stage's root: a field the
// timeline removed may stay the focus until it is collected, and takes no
// keys meanwhile.
bool onItsStage(const tq::CoreDisplayObject* n) {
  tq::PlayerStage* stage = n ? stageOfNode(n) : nullptr;
  const tq::CoreDisplayObject* root = stage ? stage->stage().rootObject() : nullptr;
  if (!root || n->tornDown()) return false;
  size_t steps = 0;
  for (const tq::CoreDisplayObject* p = n; p && steps++ < 100000; p = p->parent())
    if (p == root) return true;
  return false;
}

// The field's picture follows an edit (an auto-sized box its text).
void unwrappedChanged(tq::CoreDisplayObject* n, tq::text::RichEdit& e) {
  tq::text::autoSizeField(e);
  n->ownPictureChanged();
}

// A bound field's variable, read and written as text from the clip that
// holds the field (its path and number texts are the script engine's).
class ClipVariables final : public tq::text::FieldVariables {
 public:
  ClipVariables(tq::script2::Script2Runtime& rt, tq::script2::Script2Timeline* clip) : rt_(rt), clip_(clip) {}
  bool read(const std::string& name, std::string* text) override {
    char* v = tq::script2::getVariableText(rt_, clip_, name.c_str());
    if (!v) return false;
    *text = v;
    std::free(v);
    return true;
  }
  void write(const std::string& name, const std::string& text) override {
    tq::script2::setVariableText(rt_, clip_, name.c_str(), text.c_str());
  }

 private:
  tq::script2::Script2Runtime& rt_;
  tq::script2::Script2Timeline* clip_;
};

tq::CorePlayer* playerOfNode(const tq::CoreDisplayObject* n) {
  auto* shapes = dynamic_cast<tq::PlayerShapeHost*>(&n->list().shapeHost());
  return shapes ? shapes->player() : nullptr;
}

// The timeline of the clip a field is placed in (a level's root for one on
// the level itself); null when none answers.
tq::script2::Script2Timeline* holderTimeline(tq::CorePlayer& player, tq::CoreDisplayObject* n) {
  tq::CoreDisplayObject* holder = n->parent();
  return holder ? player.timelineOfNode(reinterpret_cast<tq::script2::Script2Node*>(holder)) : nullptr;
}

// A bound field's variable is read and written as code of the movie that
// holds the field: inside that movie's security context (the player's
// current one is back on every exit). No scope where the player keeps no
// contexts.
class HolderContextScope {
 public:
  HolderContextScope(tq::CorePlayer& player, tq::script2::Script2Timeline* clip) {
    tq::SecurityContextTable* table = player.securityContexts();
    if (table && clip) scope_.emplace(table, player.movieSecurityContext(reinterpret_cast<tq::TimelineThread*>(clip)));
  }

 private:
  std::optional<tq::SecurityContextScope> scope_;
};

// Whether an edit-text node is a field of an older-engine movie (one shown
// inside a newer-engine movie included): its defining movie's kind, else
// its list's.
bool ofScript2Movie(const tq::CoreDisplayObject* n) {
  const tq::DisplayCharacterDef* d = n->character();
  const int kind = d && d->characters ? d->characters->definedByScript3() : -1;
  return kind < 0 ? !n->list().script3() : kind == 0;
}

// The field of a node of an older-engine movie bound to a variable, or null.
tq::text::FieldCore* boundField(tq::CoreDisplayObject* n) {
  if (n->kind() != tq::DisplayCharacterDef::kEditText || !ofScript2Movie(n)) return nullptr;
  auto* f = static_cast<tq::text::FieldCore*>(n->editFieldIfMade());
  return f && f->bound() ? f : nullptr;
}

// Files a bound field in its player's table under the variable's full path,
// resolved from the clip that holds it; its earlier path (if any) goes.
// A field no clip holds, or one unbound, is filed nowhere.
void fileBinding(tq::CoreDisplayObject& n, tq::text::FieldCore& f) {
  tq::CorePlayer* player = playerOfNode(&n);
  if (!player) return;
  if (!f.binding.path.empty()) player->boundFields().remove(f.binding.path, &n);
  f.binding.path.clear();
  tq::script2::Script2Timeline* clip = f.bound() ? holderTimeline(*player, &n) : nullptr;
  if (!clip) return;
  f.binding.path = tq::script2::textFieldVariablePath(player->script2(), clip, f.binding.variable.c_str());
  if (!f.binding.path.empty()) player->boundFields().add(f.binding.path, &n);
}

// A field made again for the character and variable path a focused bound
// field had when it left takes the focus back, with that field's selection
// and scroll, unless the focus went to another object on the stage since.
void restoreRememberedFocus(tq::CorePlayer& player, tq::CoreDisplayObject* n, tq::text::FieldCore& f) {
  auto* stage = dynamic_cast<tq::PlayerStage*>(player.screen());
  if (!stage || f.binding.path.empty()) return;
  tq::StageFocus& focus = stage->controls().focus();
  tq::StageFocus::RememberedField& r = focus.rememberedField();
  if (!r.set || !n->character() || n->character()->id != r.character ||
      strcasecmp(r.path.c_str(), f.binding.path.c_str()) != 0 || !onItsStage(n))
    return;
  tq::CoreDisplayObject* now = focus.focus();
  r.set = false;
  if (now && now != n && onItsStage(now)) return;
  tq::text::RichEdit& e = f.edit();
  tq::text::setScrollH(e, r.scrollH);
  tq::text::setScrollV(e, r.scrollV);
  tq::text::setSelection(e, r.selectionStart, r.selectionEnd, true, false);
  e.dragSelecting = r.dragSelecting;
  n->ownPictureChanged();
  focus.setFocus(n, tq::StageFocus::kKeyboard);
}

// Brings one bound field up to date with its variable, then the focus
// step. Nothing for a field off its list or filed nowhere. Its mark goes
// afterwards: while it is marked, reads of the variable (its own among
// them) take no text from the fields that show it.
void syncBoundField(tq::CorePlayer& player, tq::CoreDisplayObject* n) {
  tq::text::FieldCore* f = n->parent() ? boundField(n) : nullptr;
  tq::script2::Script2Timeline* clip = f && !f->binding.path.empty() ? holderTimeline(player, n) : nullptr;
  if (clip) {
    HolderContextScope scope(player, clip);
    ClipVariables vars(player.script2(), clip);
    if (f->syncFromVariable(vars)) unwrappedChanged(n, f->edit());
    restoreRememberedFocus(player, n, *f);
  }
  if (player.hasBoundFields()) player.boundFields().takeMark(n);
}

// Auto-size measures what a bound field is about to show: a binding not
// taken over yet (just made, or changed by script) takes its variable's
// value first. Values stored later reach the field with the frame's pass,
// so typing never takes a store made within the frame.
void syncBeforeAutoSize(tq::text::RichEdit& e) {
  auto* n = static_cast<tq::CoreDisplayObject*>(e.owner.get());
  tq::text::FieldCore* f = n && n->parent() ? boundField(n) : nullptr;
  if (!f || !f->binding.changed || f->binding.path.empty() || &f->edit() != &e) return;
  tq::CorePlayer* player = playerOfNode(n);
  tq::script2::Script2Timeline* clip = player ? holderTimeline(*player, n) : nullptr;
  if (!clip) return;
  HolderContextScope scope(*player, clip);
  ClipVariables vars(player->script2(), clip);
  if (f->syncFromVariable(vars)) n->ownPictureChanged();
}

// An edit of a bound field goes to its variable at once.
void pushEdit(tq::CoreDisplayObject* n) {
  tq::text::FieldCore* f = boundField(n);
  tq::CorePlayer* player = f ? playerOfNode(n) : nullptr;
  tq::script2::Script2Timeline* clip = player ? holderTimeline(*player, n) : nullptr;
  if (!clip) return;
  HolderContextScope scope(*player, clip);
  ClipVariables vars(player->script2(), clip);
  f->pushToVariable(vars);
}

// The frame's pass over the player's table of bound fields: the fields
// marked (by a store into their variable, or filed since the last pass)
// take what their variables hold now, oldest binding first (so the first
// field placed gives a missing variable its initial text and later ones
// take it). Fields no store reached are left alone, but for those of
// _global's variables: a store into a global object marks nothing.
void refreshBoundFieldsOnStage(tq::CorePlayer& player) {
  if (!player.hasBoundFields()) return;
  // Copied first: a variable's read may run code that changes the table.
  tq::RootedVector<tq::CoreDisplayObject*> marked(player.collector());
  player.boundFields().markGlobals();
  player.boundFields().marked(marked);
  for (tq::CoreDisplayObject* n : marked) syncBoundField(player, n);
}

// What the player asks of the fields it files: the pass, one field's
// update, its text and scroll for script-2 reads and stores, the empty
// text of a deleted variable.
class BindingHooks final : public tq::BoundFieldHooks {
 public:
  void refresh(tq::CorePlayer& player) override { refreshBoundFieldsOnStage(player); }
  void sync(tq::CorePlayer& player, tq::CoreDisplayObject* n) override { syncBoundField(player, n); }
  char* text(tq::CoreDisplayObject* n) override {
    tq::text::FieldCore* f = boundField(n);
    return f ? strdup(tq::text::htmlText(f->edit()).c_str()) : nullptr;
  }
  int32_t scroll(tq::CoreDisplayObject* n, bool maximum) override {
    tq::text::FieldCore* f = boundField(n);
    if (!f) return 0;
    return maximum ? f->edit().maxScrollV() : f->edit().scrollV;
  }
  void setScroll(tq::CoreDisplayObject* n, int32_t line) override {
    tq::text::FieldCore* f = n->tornDown() ? nullptr : boundField(n);
    if (!f) return;
    tq::text::setScrollV(f->edit(), line);
    n->ownPictureChanged();
  }
  void empty(tq::CoreDisplayObject* n) override {
    tq::text::FieldCore* f = n->tornDown() ? nullptr : boundField(n);
    if (!f) return;
    f->binding.synced.clear();
    f->binding.hasSynced = true;
    if (tq::text::setText(f->edit(), "", (f->edit().flags & tq::text::kEditHtml) != 0)) unwrappedChanged(n, f->edit());
  }
  void rebind(tq::CorePlayer& player, tq::CoreDisplayObject* n) override {
    tq::text::FieldCore* f = n->tornDown() ? nullptr : boundField(n);
    if (!f) return;
    const bool wasFiled = !f->binding.path.empty();
    fileBinding(*n, *f);
    if (!wasFiled) return;
    f->binding.changed = true;
    syncBoundField(player, n);
  }
};

BindingHooks gBindingHooks;

// A bound field leaving its list leaves the table; when it held the stage's
// focus, the stage remembers it for a field made again in its place.
void boundFieldLeaving(tq::CoreDisplayObject& n) {
  tq::text::FieldCore* f = boundField(&n);
  if (!f || f->binding.path.empty()) return;
  tq::CorePlayer* player = playerOfNode(&n);
  // A player going away has dropped its table already.
  if (player && player->hasBoundFields()) {
    auto* stage = dynamic_cast<tq::PlayerStage*>(player->screen());
    if (stage && stage->controls().focus().focus() == &n && n.character()) {
      tq::StageFocus::RememberedField& r = stage->controls().focus().rememberedField();
      const tq::text::RichEdit& e = f->edit();
      r.set = true;
      r.character = n.character()->id;
      r.path = f->binding.path;
      r.selectionStart = int32_t(std::clamp<int64_t>(e.selectionStart, 0, INT32_MAX));
      r.selectionEnd = int32_t(std::clamp<int64_t>(e.selectionEnd, 0, INT32_MAX));
      r.dragSelecting = e.dragSelecting != 0;
      r.scrollH = e.scrollH;
      r.scrollV = e.scrollV;
    }
    player->boundFields().remove(f->binding.path, &n);
  }
  f->binding.path.clear();
}

// Node fields made by the text layer, filed in the player's table when
// bound; a bound field's node leaving its list takes it out again.
class BindingFieldFactory final : public tq::EditTextFieldFactory {
 public:
  tq::GCTraceableObject* makeField(tq::CoreDisplayObject& node) override {
    tq::text::FieldCore* f = tq::text::FieldCore::makeFor(node.list().collector(), node);
    if (f && f->bound()) fileBinding(node, *f);
    return f;
  }
  bool watchesLeaving() override { return tq::text::FieldCore::anyBound(); }
  void fieldLeaving(tq::CoreDisplayObject& node) override { boundFieldLeaving(node); }
};

BindingFieldFactory gBindingFieldFactory;

// Typing into a field no script wraps: the same key bindings and edit
// commands as a wrapped field's. There is no script-3 object to hear
// "textInput" or "change".
bool typeIntoUnwrapped(tq::CoreDisplayObject* n, tq::text::FieldCore& field, const tq::GlintKey& key) {
  tq::text::RichEdit& e = field.edit();
  if ((e.flags & tq::text::kEditEditingNatively) || !onItsStage(n)) return false;
  const uint64_t edits = e.textEdits;
  const int64_t start = e.selectionStart, end = e.selectionEnd;
  const int32_t scrollV = e.scrollV, scrollH = e.scrollH;
  tq::text::EditCommandContext context;
  const bool handled = tq::text::handleKey(e, key, context);
  if (e.textEdits != edits) {
    unwrappedChanged(n, e);
    pushEdit(n);
  } else if (start != e.selectionStart || end != e.selectionEnd || scrollV != e.scrollV || scrollH != e.scrollH) {
    unwrappedChanged(n, e);
  }
  return handled;
}

// The box in the node's twips.
tq::SRECT boxTwips(tq::text::RichEdit& e) {
  const tq::text::FieldBox b = tq::text::fieldBox(e);
  if (b.empty() || !(e.toPixelsX > 0) || !(e.toPixelsY > 0)) return tq::SRECT{};
  auto tw = [](double v) { return int32_t(std::clamp(std::lround(v), long(-0x3FFFFFFF), long(0x3FFFFFFF))); };
  return tq::SRECT{tw(b.left / e.toPixelsX), tw((b.right + 1) / e.toPixelsX), tw(b.top / e.toPixelsY),
                   tw((b.bottom + 1) / e.toPixelsY)};
}

// Outlines of embedded-font text as the picture's fills, in the node's
// twips (the field's layout units).
class DrawingOutlines final : public tq::text::OutlineSink {
 public:
  explicit DrawingOutlines(tq::DrawingList& out) : out_(out) {}
  void beginFill(uint32_t argb) override { out_.beginFill(argb & 0xFFFFFF, false, (argb >> 24) * 100.0 / 255.0); }
  void moveTo(int32_t x, int32_t y) override { out_.moveTo(x, y); }
  void lineTo(int32_t x, int32_t y) override { out_.lineTo(x, y); }
  void curveTo(int32_t cx, int32_t cy, int32_t x, int32_t y) override { out_.curveTo(cx, cy, x, y); }
  void endFill() override { out_.endFill(); }

 private:
  tq::DrawingList& out_;
};

// The device rows [top, bottom) in the node's twips, times `scale` (the
// layout units per twip), widened outwards to whole units. Only a matrix
// without skew maps rows to rows; any other limits nothing.
tq::text::VisibleRows rowsOfNode(const tq::MATRIX& m, int64_t top, int64_t bottom, double scale) {
  tq::text::VisibleRows rows;
  const double d = m.getD();
  if (top >= bottom || m.getB() != 0 || m.getC() != 0 || !(std::fabs(d) > 1e-9) || !(scale > 0)) return rows;
  double a = (double(top) - m.ty) / d * scale, b = (double(bottom) - m.ty) / d * scale;
  if (a > b) std::swap(a, b);
  constexpr double kMax = 0x3FFFFFFFFFFF;
  rows.top = int64_t(std::floor(std::clamp(a, -kMax, kMax)));
  rows.bottom = int64_t(std::ceil(std::clamp(b, -kMax, kMax)));
  return rows;
}

// Device pixels per field pixel of a device matrix (twips to raster units
// at `factor`): a uniform scale, in steps of 1/64 (matrices that differ by
// rounding lay out alike), between 1/16 and 16; 1 for anything else (the
// field's image is then stretched).
double deviceScaleOf(const tq::MATRIX& m, int factor) {
  const double a = m.getA() * 20.0 / factor, d = m.getD() * 20.0 / factor;
  if (!(a > 0) || !(d > 0) || std::fabs(a - d) > a / 256) return 1.0;
  const double s = std::round(a * 64) / 64;
  return s >= 1.0 / 16 && s <= 16 ? s : 1.0;
}

}  // namespace

// The node's field image at w x h pixels (made again when its size
// changed), or null.
tq::BitmapImage* fieldImageOf(tq::CoreDisplayObject* n, int64_t w, int64_t h) {
  std::unique_ptr<tq::BitmapImage>& image = n->fieldImage();
  if (!image || image->width() != w || image->height() != h) {
    image = std::make_unique<tq::BitmapImage>();
    if (!image->create(tq::BitmapImage::kArgb32, int32_t(w), int32_t(h), nullptr, false, true)) {
      image.reset();
      return nullptr;
    }
    image->setHasAlpha(true);
    // A purge frees it with the render data naming it (after the pass).
    n->trackFieldImage(n->list().shapeHost().memoryTracker());
  }
  return image.get();
}

// The node's field image at w x h pixels, cleared, with `canvas` over all
// of it; null when it cannot be had.
// clear false: the caller's drawing clears what it does not paint over
// (drawFieldImages with ImageView::clearCanvas).
tq::BitmapImage* clearedFieldImage(tq::CoreDisplayObject* n, int64_t w, int64_t h, tq::CoverageCanvas& canvas,
                                   bool clear) {
  tq::BitmapImage* image = fieldImageOf(n, w, h);
  uint8_t* bits = image ? image->getCheckedPixelData() : nullptr;
  if (!bits) return nullptr;
  const int32_t rowWords = image->rowBytes() / 4;
  if (clear) {
    std::fill(bits, bits + image->byteSize(), uint8_t(0));
  } else if (rowWords > w) {
    // The rows' padding past the canvas stays as clear as a whole clear leaves it.
    for (int64_t y = 0; y < h; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(bits) + y * rowWords;
      std::fill(row + w, row + rowWords, 0u);
    }
  }
  canvas = tq::CoverageCanvas{reinterpret_cast<uint32_t*>(bits), int32_t(w), int32_t(h), rowWords};
  canvas.clipToAll();
  return image;
}

// The picture's fill: the image over the node's rectangle [x0, x1) x [y0,
// y1) twips, image pixels `twipsPerPixel` twips apart from (x0, y0).
void imageRectangle(tq::BitmapImage* image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, double twipsPerPixelX,
                    double twipsPerPixelY, tq::DrawingList& out) {
  imageRectangleAt(image, x0, y0, x0, y0, x1, y1, twipsPerPixelX, twipsPerPixelY, out);
}

void imageRectangleAt(tq::BitmapImage* image, int32_t originX, int32_t originY, int32_t x0, int32_t y0, int32_t x1,
                      int32_t y1, double twipsPerPixelX, double twipsPerPixelY, tq::DrawingList& out) {
  tq::DrawingBitmap fill;
  fill.image = image;
  fill.matrix = tq::MATRIX{tq::MATRIX::bits(float(twipsPerPixelX)), 0, 0, tq::MATRIX::bits(float(twipsPerPixelY)),
                           originX, originY, 1};
  fill.repeat = false;
  fill.smooth = false;
  out.beginBitmapFill(fill);
  out.moveTo(x0, y0);
  out.lineTo(x1, y0);
  out.lineTo(x1, y1);
  out.lineTo(x0, y1);
  out.lineTo(x0, y0);
  out.endFill();
}

namespace {

// Embedded glyphs drawn as kept images are at most this many device pixels
// per em: a larger size keeps the outlines (its images would be large and
// seldom drawn again).
constexpr double kLargestImageGlyphPixels = 192;

// An embedded-font field as device text is drawn: its glyphs' coverage,
// made once per size and quarter-pixel phase and kept by the field's
// renderer, composited into the node's field image at device resolution,
// which the picture lays on whole device pixels. Only for a node scaled
// alike across and down without rotation, skew or mirroring, whose glyphs
// are not large, and which masks nothing (a mask clips by the glyphs'
// shapes): false leaves the field to its outlines.
bool embeddedImagePicture(tq::CoreDisplayObject* n, tq::text::RichEdit& e, tq::text::EmbeddedTextRenderer& renderer,
                          const tq::MATRIX& m, int factor, int64_t visibleTop, int64_t visibleBottom,
                          tq::DrawingList& out, tq::text::EmbeddedTextRenderer::GlyphRunOut* glyphs = nullptr) {
  // Drawn as (or inside) a mask or a clip layer: its shape is what counts.
  if (n->clipDepth() || (n->flags() & tq::CoreDisplayObject::kIsMask) || n->shapeTarget().maskMode()) return false;
  const double a = m.getA(), d = m.getD();
  if (m.getB() != 0 || m.getC() != 0 || !(a > 0) || !(d > 0) || std::fabs(a - d) > a * 1e-6) return false;
  // Device pixels per twip, and where the node's origin lands.
  const double s = a / factor, ox = double(m.tx) / factor, oy = double(m.ty) / factor;
  if (!(s > 1e-6)) return false;
  int64_t largest = 0;
  for (int32_t i = 0; i < e.charFormatCount(); ++i)
    if (const tq::text::ECharFormat* f = e.charFormatAt(i)) largest = std::max<int64_t>(largest, f->twips());
  if (double(largest) * s > kLargestImageGlyphPixels) return false;
  const tq::SRECT box = boxTwips(e);
  if (box.isEmpty()) return false;
  // Glyphs may reach past the box (a line taller than it, accents,
  // italics): the image reaches an em and two pixels further, its pixels
  // transparent where nothing drew. Ink on its outermost pixels may have
  // been cut: the field is then drawn as outlines.
  const double margin = double(largest) + 40;
  const double l = std::floor((box.xmin - margin) * s + ox), r = std::ceil((box.xmax + margin) * s + ox);
  const double t = std::floor((box.ymin - margin) * s + oy), b = std::ceil((box.ymax + margin) * s + oy);
  if (!(l > -1e9 && r < 1e9 && t > -1e9 && b < 1e9)) return false;
  const int64_t w = int64_t(r - l), h = int64_t(b - t);
  if (w <= 0 || h <= 0 || w * h > kMaxFieldPixels) return false;
  // The rectangle in the node's twips; whole twips, so its edges lie
  // within a fraction of a pixel of the image's, over transparent margin.
  auto tw = [](double v) { return int32_t(std::clamp(std::lround(v), long(-0x3FFFFFFF), long(0x3FFFFFFF))); };
  const int32_t x0 = tw((l - ox) / s), y0 = tw((t - oy) / s), x1 = tw((r - ox) / s), y1 = tw((b - oy) / s);
  tq::CoverageCanvas canvas;
  tq::BitmapImage* image = clearedFieldImage(n, w, h, canvas, false);
  if (!image) return false;
  // Render workers of the same player take glyph images under its pixel
  // spin lock: the field's kept images are made and read under it too.
  tq::PixelLockOwner* owner = n->list().shapeHost().pixelLockOwner();
  renderer.setImageLock(owner ? &owner->pixelLock() : nullptr);
  if (glyphs) {
    glyphs->originX = int64_t(l);
    glyphs->originY = int64_t(t);
    renderer.collectAdvancedGlyphs(glyphs);
  }
  tq::text::drawFieldImages(e, renderer, canvas, tq::text::ImageView{s, ox - l, oy - t, true},
                            focusMarksOf(n, e), rowsOfNode(m, visibleTop, visibleBottom, 1.0));
  renderer.collectAdvancedGlyphs(nullptr);
  renderer.setImageLock(nullptr);
  const uint32_t* px = canvas.pixels;
  const int64_t stride = canvas.rowWords;
  for (int64_t x = 0; x < w; ++x)
    if (px[x] || px[(h - 1) * stride + x]) return false;
  for (int64_t y = 0; y < h; ++y)
    if (px[y * stride] || px[y * stride + w - 1]) return false;
  image->bitsChanged(nullptr, nullptr);
  imageRectangle(image, x0, y0, x1, y1, 1 / s, 1 / s, out);
  return true;
}

// Advanced anti-aliasing for the field's glyph images when its movie's
// switch, its own type or its movie's version asks for it: its grid
// fitting (pixel fitting becomes subpixel for centred and right auto-sized
// text, whose position moves by fractions), thickness, sharpness and the
// stroke modulation tables script installed on the root movie.
void applyAdvancedSettings(const tq::CoreDisplayObject* n, const tq::text::FieldCore& field, tq::text::RichEdit& e,
                           tq::text::EmbeddedTextRenderer& renderer, int factor) {
  tq::CorePlayer* player = playerOfNode(n);
  const int32_t movieSwitch = movieAntiAliasSwitch(player);
  const int version = int(e.movieVersion());
  if (!tq::text::usesAdvancedAntiAliasing(movieSwitch, field.antiAliasType, version, factor)) {
    renderer.setAdvanced(nullptr, true);
    return;
  }
  tq::text::AdvancedTextSettings s;
  s.gridFit = tq::text::advancedGridFit(field.gridFitType);
  if (s.gridFit == tq::text::kGridFitPixel && (e.autoSize == 2 || e.autoSize == 3)) s.gridFit = tq::text::kGridFitSubpixel;
  s.thickness = field.thickness;
  s.sharpness = field.sharpness;
  s.defaultSwitch = movieSwitch == 999;
  if (tq::LoadedMovie* root = player ? player->rootTimeline() : nullptr)
    s.scriptTables = tq::text::scriptCsmTables(root->textRenderingTable());
  // Outlines come through the process's shared cache, which every player
  // (and worker player) uses under the globals lock.
  tq::text::SharedOutlines shared;
  if (tq::CoreGlobals* globals = player ? player->globals() : nullptr) {
    shared.set = tq::text::antiAliasingTables(*globals, version);
    shared.lock = &globals->lock();
  }
  renderer.setAdvanced(&s, version >= 9, shared);
}

class FieldPainter final : public tq::EditTextPainter {
 public:
  bool fieldPicture(tq::CoreDisplayObject* n, const tq::MATRIX& m, int factor, int64_t visibleTop,
                    int64_t visibleBottom, tq::DrawingList& out) override {
    return picture(n, m, factor, visibleTop, visibleBottom, out, false);
  }

  // Device-font glyphs of a field laid one field pixel on one device
  // pixel come from the renderer's device text textures: the picture
  // keeps the rest. Under any other matrix they stay in the picture.
  bool fieldPictureForGpu(tq::CoreDisplayObject* n, const tq::MATRIX& m, int factor, int64_t visibleTop,
                          int64_t visibleBottom, tq::DrawingList& out) override {
    return picture(n, m, factor, visibleTop, visibleBottom, out, true);
  }

  void drawFieldDeviceText(tq::CoreDisplayObject* n, tq::gles::GLRenderer& gpu, int factor,
                           const tq::ColorTransformRecord& color) override {
    tq::text::FieldCore* field = n && n->kind() == tq::DisplayCharacterDef::kEditText ? coreOfNode(n) : nullptr;
    auto* kept = field ? dynamic_cast<FieldGpuText*>(field->paintState.get()) : nullptr;
    if (kept && factor >= 1) kept->draw(gpu, factor, color);
  }

  bool picture(tq::CoreDisplayObject* n, const tq::MATRIX& m, int factor, int64_t visibleTop, int64_t visibleBottom,
               tq::DrawingList& out, bool gpu) {
    tq::text::FieldCore* field = coreOfNode(n);
    if (!field || factor < 1) return false;
    FieldGpuText::clear(*field);
    tq::text::RichEdit& e = field->edit();
    // Embedded-font fields lay out in the node's twips: kept glyph images
    // where the matrix allows, else outlines, which any matrix draws.
    if (tq::text::EmbeddedTextRenderer* outlines = field->outlineRenderer()) {
      applyAdvancedSettings(n, *field, e, *outlines, factor);
      if (embeddedImagePicture(n, e, *outlines, m, factor, visibleTop, visibleBottom, out)) return true;
      DrawingOutlines sink(out);
      tq::text::drawFieldOutlines(e, *outlines, sink, focusMarksOf(n, e), rowsOfNode(m, visibleTop, visibleBottom, 1.0));
      return true;
    }
    if (!unrotated(m)) return false;
    field->layOutAtScale(deviceScaleOf(m, factor));
    const tq::SRECT local = boxTwips(e);
    if (local.isEmpty()) return false;
    // One image pixel per layout pixel over the box: at the node's own
    // scale and a whole-pixel position that is one device pixel each.
    const tq::text::FieldBox box = tq::text::fieldBox(e);
    const int64_t w = int64_t(box.right) + 1 - box.left, h = int64_t(box.bottom) + 1 - box.top;
    if (w <= 0 || h <= 0 || w * h > kMaxFieldPixels) return false;
    tq::CoverageCanvas canvas;
    tq::BitmapImage* image = clearedFieldImage(n, w, h, canvas);
    if (!image) return false;
    // The GPU's textures need canvas pixels on whole device pixels: the
    // field unscaled on the device, moved by whole pixels (as the
    // picture's nearest texels put its pixels), rows within reach.
    FieldGpuText* kept = nullptr;
    if (gpu) {
      const double a = m.getA() / factor, d = m.getD() / factor;
      const double sx = a / e.toPixelsX, sy = d / e.toPixelsY;
      const double ox = (a * local.xmin + double(m.tx) / factor), oy = (d * local.ymin + double(m.ty) / factor);
      if (std::fabs(sx - 1) < 1e-3 && std::fabs(sy - 1) < 1e-3 && std::fabs(ox) < 1e8 && std::fabs(oy) < 1e8) {
        kept = &FieldGpuText::of(*field);
        // The scratch bitmap is the runs' texture budget: the text area's
        // width and a slanted glyph's overhang, and room for each visible
        // line's text box (its height and 8 more), within 2^22 pixels
        // (but always a line of up to 512 pixels).
        const int64_t lines = std::clamp<int64_t>(e.lineCount(), 1, 1 << 15);
        const int64_t bw = std::min<int64_t>(w + 64, 1 << 15);
        const int64_t rows = std::min<int64_t>(h + std::min(8 * lines, h) + 8,
                                               std::max<int64_t>((int64_t(1) << 22) / bw, std::min<int64_t>(h + 8, 512)));
        kept->begin(e, int64_t(std::ceil(ox - 0.5)), int64_t(std::ceil(oy - 0.5)),
                    visibleTop < visibleBottom ? visibleTop / factor : 0,
                    visibleTop < visibleBottom ? (visibleBottom + factor - 1) / factor : 0, int32_t(bw),
                    int32_t(std::min<int64_t>(rows, 1 << 15)));
      }
    }
    tq::text::drawField(e, *tq::text::threadRenderer(), canvas, -int64_t(box.left), -int64_t(box.top), focusMarksOf(n, e),
                        rowsOfNode(m, visibleTop, visibleBottom, e.toPixelsY), kept);
    image->bitsChanged(nullptr, nullptr);
    imageRectangle(image, local.xmin, local.ymin, local.xmax, local.ymax, 1 / e.toPixelsX, 1 / e.toPixelsY, out);
    return true;
  }

  // Advanced glyphs of an image-drawn field go to the stage's rasterizer
  // as a glyph-run fill over the field's picture (background, border,
  // selection and lines), their images shared through the process's
  // glyph bitmap cache. Fields cut to their text area (sideways
  // scrolling) keep their glyphs in the picture: the fill is not cut.
  bool fieldPictureAndGlyphs(tq::CoreDisplayObject* n, const tq::MATRIX& m, int factor, int64_t visibleTop,
                             int64_t visibleBottom, tq::DrawingList& out, tq::FieldGlyphRun& glyphs) override {
    tq::text::FieldCore* field = coreOfNode(n);
    tq::text::EmbeddedTextRenderer* outlines = field && factor >= 1 ? field->outlineRenderer() : nullptr;
    if (!outlines) return fieldPicture(n, m, factor, visibleTop, visibleBottom, out);
    tq::text::RichEdit& e = field->edit();
    applyAdvancedSettings(n, *field, e, *outlines, factor);
    if (!outlines->advanced() || e.maxScrollH() > 0) return fieldPicture(n, m, factor, visibleTop, visibleBottom, out);
    // Per-channel images only where the target keeps opaque pixels (a
    // premultiplied target, as headless captures and cached images are,
    // takes one coverage a pixel).
    const tq::Rasterizer* r = n->rasterizer();
    const bool opaqueTarget = r && r->target() && r->pixelFormat() != tq::PixelBuffer::k32BitAlpha;
    const bool perChannel = tq::text::perChannelGlyphRun(tq::text::kSubpixelModeUnset, 0, opaqueTarget, !opaqueTarget);
    tq::text::EmbeddedTextRenderer::GlyphRunOut o;
    o.glyphs = &glyphs.glyphs;
    o.settings = &glyphs.settings;
    o.colorMode = tq::text::glyphRunColorMode(perChannel, tq::text::kSubpixelModeUnset);
    glyphs.images = tq::text::glyphRunImages();
    glyphs.perChannel = perChannel;
    if (embeddedImagePicture(n, e, *outlines, m, factor, visibleTop, visibleBottom, out, &o)) return true;
    // Drawn as outlines after all: the collected images go back.
    glyphs.handBack();
    return fieldPicture(n, m, factor, visibleTop, visibleBottom, out);
  }

  bool fieldTakesPointer(const tq::CoreDisplayObject* n) override {
    tq::text::FieldCore* field = unwrappedField(n);
    return field && (field->edit().isSelectable() || !field->edit().isReadOnly());
  }

  bool fieldRowsChanged(tq::CoreDisplayObject* n, int64_t visibleTop, int64_t visibleBottom) override {
    tq::text::FieldCore* field = coreOfNode(n);
    return field && field->notePaintedRows(visibleTop, visibleBottom);
  }

  tq::SRECT fieldBounds(const tq::CoreDisplayObject* n) override {
    tq::text::FieldCore* field = coreOfNode(n);
    return field ? boxTwips(field->edit()) : tq::SRECT{};
  }

  tq::SRECT fieldInkBounds(const tq::CoreDisplayObject* n) override {
    tq::text::FieldCore* field = coreOfNode(n);
    if (!field) return tq::SRECT{};
    tq::SRECT box = boxTwips(field->edit());
    // Device text is clipped to its text area; outlines are not, and a
    // glyph may reach past the box (a line taller than the box, an
    // overhanging italic): their picture's bounds count too.
    tq::text::EmbeddedTextRenderer* outlines = field->outlineRenderer();
    if (!outlines) return box;
    tq::DrawingList picture;
    DrawingOutlines sink(picture);
    tq::text::drawFieldOutlines(field->edit(), *outlines, sink, focusMarksOf(n, field->edit()), tq::text::VisibleRows{});
    const tq::SRECT& ink = picture.bounds();
    if (ink.isEmpty()) return box;
    if (box.isEmpty()) return ink;
    tq::SRECT out;
    tq::rectUnion(out, box, ink);
    return out;
  }
};

FieldPainter gFieldPainter;

tq::PlayerStage* stageOfField(TextFieldObject* field) {
  auto* core = static_cast<tq::PlayerScriptCore*>(field->toplevel()->core());
  tq::CorePlayer* player = core ? core->player() : nullptr;
  return player ? dynamic_cast<tq::PlayerStage*>(player->screen()) : nullptr;
}

constexpr uint32_t kSoftKeyboardEventClass = 361;

// What the platform's native editor asks of the field it edits: `field`
// is the object the field's weak reference yielded.
class FieldNativeEdit final : public tq::NativeEditField {
 public:
  std::u16string nativeText(void* field) override {
    tq::text::RichEdit& e = of(field)->edit();
    return tq::text::utf16Text(e, 0, e.length(), u'\n');
  }
  int32_t nativeMaxChars(void* field) override { return of(field)->edit().maxChars; }
  bool nativePassword(void* field) override { return of(field)->edit().flags & tq::text::kEditPassword; }
  bool nativeMultiline(void* field) override { return of(field)->edit().flags & tq::text::kEditMultiline; }
  int32_t nativeKeyboard(void* field) override { return of(field)->softKeyboardCode(); }
  void nativeSelection(void* field, int64_t* start, int64_t* end) override {
    *start = of(field)->edit().selectionStart;
    *end = of(field)->edit().selectionEnd;
  }
  bool nativeAccepts(void* field, const std::u16string& replacement) override {
    return of(field)->nativeAccepts(replacement);
  }
  void nativeReplaceText(void* field, const std::u16string& text, int64_t selStart, int64_t selEnd) override {
    of(field)->nativeReplaceText(text, selStart, selEnd);
  }
  void nativeReturn(void* field) override {
    TextFieldObject* f = of(field);
    tq::PlayerStage* stage = stageOfField(f);
    auto* core = static_cast<tq::PlayerScriptCore*>(f->toplevel()->core());
    tq::CorePlayer* player = core ? core->player() : nullptr;
    if (tq::PlayerWindowHost* host = player ? player->windowHost() : nullptr) {
      bool prevented = false;
      host->keyDown(tq::GlintKey(tq::GlintKey::kEnter, true, false, false, false, false, false, false, true, 0, false),
                    &prevented);
      host->keyUp(tq::GlintKey(tq::GlintKey::kEnter, true, false, false, false, false, false, false, false, 0, false));
    }
    if (stage && stage->controls().focus().focus() == f->node())
      stage->controls().focus().setFocus(nullptr, tq::StageFocus::kKeyboard);
  }
  bool nativeFocused(void* field) override {
    TextFieldObject* f = of(field);
    tq::PlayerStage* stage = stageOfField(f);
    return stage && f->node() && stage->controls().focus().focus() == f->node();
  }
  tq::SRECT nativeBounds(void* field) override {
    TextFieldObject* f = of(field);
    tq::PlayerStage* stage = stageOfField(f);
    if (!stage || !f->node()) return tq::SRECT{};
    return stage->controls().localToWindow(f->node(), boxTwips(f->edit()));
  }
  tq::NativeFieldLook nativeLook(void* field) override {
    TextFieldObject* f = of(field);
    tq::text::RichEdit& e = f->edit();
    tq::NativeFieldLook look;
    const tq::text::ECharFormat& format = e.format;
    if (format.font && format.font->activeName()) look.face = format.font->activeName();
    look.bold = format.styleFlags & tq::text::kCharBold;
    look.italic = format.styleFlags & tq::text::kCharItalic;
    look.color = format.color;
    look.align = e.paraFormat.align;
    look.leftMargin = e.paraFormat.leftMargin;
    tq::PlayerStage* stage = stageOfField(f);
    const tq::CoreDisplayObject* root = stage ? stage->stage().rootObject() : nullptr;
    for (const tq::CoreDisplayObject* n = f->node(); n && n != root; n = n->parent()) {
      const tq::MATRIX& m = n->matrix();
      look.scaleX *= std::hypot(m.getA(), m.getB());
      look.scaleY *= std::hypot(m.getC(), m.getD());
    }
    // The font's height at the field's scale on the window.
    const tq::SRECT local = boxTwips(e);
    const tq::SRECT window = nativeBounds(field);
    const double localHeight = double(local.ymax - local.ymin) / 20.0;
    const double scale = localHeight > 0 && window.ymax > window.ymin ? (window.ymax - window.ymin) / localHeight : 1.0;
    look.pixelSize = format.twips() / 20.0 * scale;
    return look;
  }
  bool nativeKeyboardAllowed(void* field) override {
    auto* core = static_cast<tq::PlayerScriptCore*>(of(field)->toplevel()->core());
    tq::CorePlayer* player = core ? core->player() : nullptr;
    tq::PlayerWindowHost* host = player ? player->windowHost() : nullptr;
    return !(host && host->isFullScreen() && !host->isFullScreenInteractive());
  }
  double nativeFullScreenFactor(void* field) override {
    auto* core = static_cast<tq::PlayerScriptCore*>(of(field)->toplevel()->core());
    tq::CorePlayer* player = core ? core->player() : nullptr;
    tq::PlayerWindowHost* host = player ? player->windowHost() : nullptr;
    if (!host || !host->window() || !host->isFullScreen()) return 0;
    auto* stage = dynamic_cast<tq::PlayerStage*>(player->screen());
    auto* adapter = stage ? dynamic_cast<tq::StagePlatformAdapter*>(stage->stageSupport()) : nullptr;
    tq::SRECT source;
    if (!adapter || !adapter->fullScreenSourceRect(&source)) return 0;
    const tq::SRECT view = host->window()->viewRect();
    const double sw = source.xmax - source.xmin, sh = source.ymax - source.ymin;
    if (sw <= 0 || sh <= 0 || view.xmax <= view.xmin || view.ymax <= view.ymin) return 0;
    return std::min((view.xmax - view.xmin) / sw, (view.ymax - view.ymin) / sh);
  }
  void nativeScroll(void* field, int32_t* firstLine, int32_t* maxLine) override {
    tq::text::RichEdit& e = of(field)->edit();
    *firstLine = e.scrollV;
    *maxLine = e.maxScrollV();
  }
  void nativeSetSelection(void* field, int64_t start, int64_t end) override {
    const auto limit = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, INT32_MAX)); };
    of(field)->setSelection(limit(start), limit(end));
  }
  void nativeSetScroll(void* field, int32_t firstLine) override {
    TextFieldObject* f = of(field);
    if (f->edit().scrollV == firstLine) return;
    f->set_scrollV(firstLine + 1);
  }
  // The content's version: the field's own edit host answers a fixed one,
  // so the player's root movie's decides (0 without a player).
  int32_t nativeMovieVersion(void* field) override {
    auto* core = static_cast<tq::PlayerScriptCore*>(of(field)->toplevel()->core());
    tq::CorePlayer* player = core ? core->player() : nullptr;
    return player ? player->getRootMovieVersion() : 0;
  }
  bool nativeSoftKeyboardEvent(void* field, tq::SoftKeyboardChange change, const tq::SRECT& pixels,
                               bool userTriggered) override {
    TextFieldObject* f = of(field);
    auto* core = static_cast<tq::PlayerScriptCore*>(f->toplevel()->core());
    tq::CorePlayer* player = core ? core->player() : nullptr;
    if (tq::PlayerWindowHost* host = player ? player->windowHost() : nullptr)
      host->setSoftKeyboardRect(change == tq::SoftKeyboardChange::kShown ? pixels : tq::SRECT{0, 0, 0, 0});
    if (!f->dispatcher()) return false;
    const char* type = change == tq::SoftKeyboardChange::kShowing ? "softKeyboardActivating"
                       : change == tq::SoftKeyboardChange::kShown ? "softKeyboardActivate"
                                                                  : "softKeyboardDeactivate";
    tq::Atom related = tq::kNullObjectAtom;
    if (change == tq::SoftKeyboardChange::kHidden) {
      // Where the focus went (null: nowhere, or the field itself kept it).
      tq::PlayerStage* stage = stageOfField(f);
      tq::CoreDisplayObject* focus = stage ? stage->controls().focus().focus() : nullptr;
      if (tq::ScriptObject* o = focus ? scriptObjectOfNode(f->toplevel(), focus) : nullptr) related = o->toAtom();
    }
    tq::Atom argv[6] = {tq::kNullObjectAtom, core->internStringUTF8(type)->toAtom(), tq::kTrueAtom,
                        tq::atomFromBool(change == tq::SoftKeyboardChange::kShowing), related,
                        core->internStringUTF8(userTriggered ? "userTriggered" : "contentTriggered")->toAtom()};
    auto* event = static_cast<EventObject*>(f->dispatchFromPlayer(kSoftKeyboardEventClass, 5, argv));
    return change == tq::SoftKeyboardChange::kShowing && event && event->isDefaultPrevented();
  }

 private:
  static TextFieldObject* of(void* field) { return static_cast<TextFieldObject*>(field); }
};

FieldNativeEdit gFieldNativeEdit;

// Keys for a focused field node: its script object does the typing.
class FieldKeys final : public tq::FieldTyping {
 public:
  bool fieldKeyPress(tq::CoreDisplayObject* focus, const tq::GlintKey& key) override {
    TextFieldObject* field = focus ? fieldOfNode(focus) : nullptr;
    if (!field) {
      tq::text::FieldCore* core = unwrappedField(focus);
      return core && typeIntoUnwrapped(focus, *core, key);
    }
    return field->typeKey(key);
  }
  bool isInputField(tq::CoreDisplayObject* node) override {
    TextFieldObject* field = fieldOfNode(node);
    if (!field) {
      tq::text::FieldCore* core = unwrappedField(node);
      return core && !core->edit().isReadOnly();
    }
    return !field->edit().isReadOnly();
  }
  bool isRichTextEditor(tq::CoreDisplayObject* node) override {
    TextFieldObject* field = fieldOfNode(node);
    return field && field->edit().isSelectable();
  }
  bool fieldPointer(tq::CoreDisplayObject* node, tq::SPOINT local, tq::SPOINT stagePoint, int type,
                    int clickCount) override {
    TextFieldObject* field = fieldOfNode(node);
    if (!field) {
      // A field no script wraps: the same selection rules, no links.
      tq::text::FieldCore* core = unwrappedField(node);
      if (!core) return false;
      tq::text::RichEdit& e = core->edit();
      const int64_t start = e.selectionStart, end = e.selectionEnd;
      StageFieldPointer context(true, playerOfNode(node));
      const bool handled = tq::text::handlePointer(e, context, int32_t(e.twipsToLayout(local.x, false)),
                                                   int32_t(e.twipsToLayout(local.y, true)), type, clickCount,
                                                   stagePoint.x, stagePoint.y);
      if (start != e.selectionStart || end != e.selectionEnd) unwrappedChanged(node, e);
      return handled;
    }
    const bool handled = field->pointerEvent(local, stagePoint, type, clickCount);
    if (type != tq::FieldTyping::kPress) return handled;
    // An input field that took the focus is edited natively where the
    // platform has an editor (the soft keyboard's session), from the caret.
    tq::PlatformFieldEditor* editor = tq::platformFieldEditor();
    tq::PlayerStage* stage = editor ? stageOfField(field) : nullptr;
    if (stage && !field->edit().isReadOnly() && stage->controls().focus().focus() == node) {
      editor->showSoftKeyboard(&gFieldNativeEdit, tq::gcGetWeakRef(field));
      return true;
    }
    return handled;
  }
  bool fieldAutoScroll(tq::CoreDisplayObject* node) override {
    TextFieldObject* field = fieldOfNode(node);
    if (field) return field->autoScrollStep();
    tq::text::FieldCore* core = unwrappedField(node);
    if (!core) return false;
    StageFieldPointer context(true, playerOfNode(node));
    if (!tq::text::autoScrollWhileDragging(core->edit(), context)) return false;
    unwrappedChanged(node, core->edit());
    return true;
  }
  void fieldFocusChanged(tq::CoreDisplayObject* node, bool gained) override {
    if (TextFieldObject* field = fieldOfNode(node)) {
      field->focusChanged(gained);
    } else if (tq::text::FieldCore* core = unwrappedField(node)) {
      StageFieldPointer context(true, playerOfNode(node), true);
      tq::text::focusChanged(core->edit(), context, gained);
      unwrappedChanged(node, core->edit());
    }
  }
  bool pointerRetested(tq::StageRoot& stage, tq::SPOINT windowPixels, bool buttonDown) override {
    if (!anyFieldHasHadASheet()) return false;
    tq::CoreDisplayObject* root = stage.rootObject();
    bool any = false;
    // Depth first without recursion: lists may nest deeply. Fields
    // without a sheet have no link states and are passed over.
    for (tq::CoreDisplayObject* n = root; n;) {
      if (n->kind() == tq::DisplayCharacterDef::kEditText) {
        TextFieldObject* field = fieldOfNode(n);
        if (field && field->styleSheet()) {
          const tq::SPOINT local = tq::windowToLocal(stage, n, windowPixels);
          any |= field->pointerOver(local.x / 20.0, local.y / 20.0, buttonDown);
        }
      }
      if (n->firstChild()) {
        n = n->firstChild();
        continue;
      }
      while (n && n != root && !n->nextSibling()) n = n->parent();
      n = n && n != root ? n->nextSibling() : nullptr;
    }
    return any;
  }
};

FieldKeys gFieldKeys;

// Static text: the glyph records' outlines, with the defining movie's
// fonts, filled by the stage rasterizer like a drawing.
class StaticPainter final : public tq::StaticTextPainter {
 public:
  // A text snapshot's selection: its highlight first, under the glyphs.
  static void drawSelection(const tq::CoreDisplayObject* n, const tq::DisplayCharacterDef* d, DrawingOutlines& sink) {
    const tq::ExtrasData& e = n->extras();
    if (e.staticTextSelection.empty()) return;
    tq::CharacterLookup* characters = d->characters;
    tq::text::drawStaticTextSelection(
        d->data.data(), int32_t(d->data.size()), d->tagCode, d->version >= 8,
        [characters](uint16_t id) { return characters ? characters->findFont(id) : nullptr; }, e.staticTextSelection,
        e.staticTextSelectColor, sink);
  }

  bool staticTextPicture(const tq::CoreDisplayObject* n, tq::DrawingList& out) override {
    return outlinePicture(n, out, true);
  }

  bool outlinePicture(const tq::CoreDisplayObject* n, tq::DrawingList& out, bool selection) {
    const tq::DisplayCharacterDef* d = n->character();
    if (!d || d->data.empty()) return false;
    tq::CharacterLookup* characters = d->characters;
    DrawingOutlines sink(out);
    if (selection) drawSelection(n, d, sink);
    const tq::text::StaticTextRead r = tq::text::drawStaticText(
        d->data.data(), int32_t(d->data.size()), d->tagCode, d->version >= 8,
        [characters](uint16_t id) { return characters ? characters->findFont(id) : nullptr; }, sink);
    if (r == tq::text::StaticTextRead::kDamaged) {
      if (characters) characters->fontDamaged();
      return false;
    }
    return !out.empty();
  }

  // Advanced static text (its settings tag, else its movie's version and
  // the player's switch decide) drawn upright at a uniform scale: its
  // glyphs as a glyph-run fill, the rest as outlines.
  bool staticTextPictureAndGlyphs(const tq::CoreDisplayObject* n, const tq::MATRIX& m, int factor,
                                  tq::DrawingList& out, tq::FieldGlyphRun& glyphs) override {
    const tq::DisplayCharacterDef* d = n->character();
    if (!d || d->data.empty() || factor < 1) return false;
    tq::CorePlayer* player = playerOfNode(n);
    const tq::text::TextSettingsRecord ts =
        tq::text::parseTextSettings(d->textSettings.data(), d->textSettings.size(), !d->textSettings.empty());
    const int32_t movieSwitch = movieAntiAliasSwitch(player);
    const double a = m.getA(), dd = m.getD();
    const bool upright = m.getB() == 0 && m.getC() == 0 && a > 0 && std::fabs(a - dd) <= a * 1e-6;
    const bool masking = n->clipDepth() || (n->flags() & tq::CoreDisplayObject::kIsMask) ||
                         const_cast<tq::CoreDisplayObject*>(n)->shapeTarget().maskMode();
    if (!upright || masking || !tq::text::usesAdvancedAntiAliasing(movieSwitch, ts.rendererType, d->version, factor))
      return staticTextPicture(n, out);
    tq::text::StaticTextAdvanced adv;
    adv.pixelsPerTwip = a / factor;
    adv.originX = double(m.tx) / factor;
    adv.originY = double(m.ty) / factor;
    adv.settings.gridFit = tq::text::advancedGridFit(ts.gridFit);
    adv.settings.thickness = ts.thickness;
    adv.settings.sharpness = ts.sharpness;
    adv.settings.defaultSwitch = movieSwitch == 999;
    if (tq::LoadedMovie* root = player ? player->rootTimeline() : nullptr)
      adv.settings.scriptTables = tq::text::scriptCsmTables(root->textRenderingTable());
    if (tq::CoreGlobals* globals = player ? player->globals() : nullptr) {
      adv.shared.set = tq::text::antiAliasingTables(*globals, d->version);
      adv.shared.lock = &globals->lock();
    }
    adv.centreShift = d->version >= 9;
    adv.version = d->version;
    const tq::Rasterizer* r = n->rasterizer();
    const bool opaqueTarget = r && r->target() && r->pixelFormat() != tq::PixelBuffer::k32BitAlpha;
    glyphs.perChannel = tq::text::perChannelGlyphRun(tq::text::kSubpixelModeUnset, 0, opaqueTarget, !opaqueTarget);
    adv.colorMode = tq::text::glyphRunColorMode(glyphs.perChannel, tq::text::kSubpixelModeUnset);
    adv.glyphs = &glyphs.glyphs;
    adv.glyphSettings = &glyphs.settings;
    glyphs.images = tq::text::glyphRunImages();
    tq::CharacterLookup* characters = d->characters;
    DrawingOutlines sink(out);
    drawSelection(n, d, sink);
    bool drawnUpright = false;
    const tq::text::StaticTextRead read = tq::text::drawStaticTextAdvanced(
        d->data.data(), int32_t(d->data.size()), d->tagCode, d->version >= 8,
        [characters](uint16_t id) { return characters ? characters->findFont(id) : nullptr; }, adv, sink,
        &drawnUpright);
    if (read == tq::text::StaticTextRead::kDamaged || !drawnUpright) {
      glyphs.handBack();
      if (read == tq::text::StaticTextRead::kDamaged) {
        if (characters) characters->fontDamaged();
        return false;
      }
      // The highlight is in the picture already.
      return outlinePicture(n, out, false);
    }
    return !out.empty() || !glyphs.glyphs.empty();
  }
};

StaticPainter gStaticPainter;

}  // namespace

void setFieldVariable(tq::CoreDisplayObject* node, const std::string& name) {
  if (!node || node->kind() != tq::DisplayCharacterDef::kEditText || !ofScript2Movie(node)) return;
  tq::text::FieldCore* f = tq::text::fieldCoreOf(node);
  if (!f || f->binding.variable == name) return;
  const bool rebinding = !f->binding.path.empty();
  f->setVariableName(name);
  fileBinding(*node, *f);
  tq::CorePlayer* player = playerOfNode(node);
  if (rebinding && player) syncBoundField(*player, node);
}

void syncFieldFromVariable(tq::CoreDisplayObject* node) {
  if (!node || node->tornDown() || node->kind() != tq::DisplayCharacterDef::kEditText) return;
  tq::text::FieldCore* f = boundField(node);
  tq::CorePlayer* player = f ? playerOfNode(node) : nullptr;
  if (player) syncBoundField(*player, node);
}

void pushFieldEdit(tq::CoreDisplayObject* node) {
  if (node && !node->tornDown()) pushEdit(node);
}

bool focusFieldOfVariable(tq::CorePlayer& player, tq::script2::Script2Timeline* caller, const char* text) {
  auto* stage = dynamic_cast<tq::PlayerStage*>(player.screen());
  if (!stage || !text || !*text || !player.hasBoundFields()) return false;
  const std::string path = tq::script2::textFieldVariablePath(player.script2(), caller, text);
  if (path.empty()) return false;
  tq::RootedVector<tq::CoreDisplayObject*> found(player.collector());
  player.boundFields().find(path, player.script2().caseSensitive(), found);
  for (tq::CoreDisplayObject* n : found) {
    if (!onItsStage(n)) continue;
    stage->controls().focus().setFocus(n, tq::StageFocus::kKeyboard);
    return true;
  }
  return false;
}

void installTextFieldPainter() {
  tq::text::installFieldFactory();
  tq::setEditTextFieldFactory(&gBindingFieldFactory);
  tq::text::setAutoSizeSync(&syncBeforeAutoSize);
  tq::CorePlayer::setBoundFieldHooks(&gBindingHooks);
  tq::setEditTextPainter(&gFieldPainter);
  tq::setStaticTextPainter(&gStaticPainter);
  tq::setFieldTyping(&gFieldKeys);
}

}  // namespace api::natives
