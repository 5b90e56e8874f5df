// Inline images of the fields script-3 objects wrap: the display objects
// the records of img tags show through (embedded_object.h holds the
// records), made as the field's children and placed beside their text.
//
// A source that names a picture file, or a name no class of the caller's
// domain answers, is loaded into a new Loader child (the load runs under
// the calling code's security context, so the network rules judge a
// `file:` or `../` source as any Loader's); any other source is the name
// of a display class, whose instance is made. The child takes the id as
// its name, or gives its own name to the record. A library object without
// a given size lends the record its own; one with a size is sized to it.
// A Loader's content tells its size at "init": the record whose display
// object it is takes it, and the text is laid out again around it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "api/library/display/bitmap_data_natives.h"
#include "api/library/display/loader_natives.h"
#include "gc/collector/collector.h"
#include "player/script/package_natives.h"
#include "player/script/player_script_core.h"
#include "render/drawing/drawing_calls.h"
#include "render/drawing/drawing_list.h"
#include "stage/list/character_def.h"
#include "stage/list/display_list.h"
#include "stage/list/display_node.h"
#include "text/fields/embedded_object.h"
#include "text/fields/rich_edit.h"
#include "text/fields/rich_edit_host.h"
#include "text/fields/text_edit.h"
#include "text_field_natives.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/core/values/atom.h"

namespace api::natives {

using tq::text::EmbeddedObject;
using tq::text::RichEdit;

namespace {

constexpr uint32_t kInlineLoaderClass = 447;
constexpr uint32_t kInlineMaskShapeClass = 502;

class InlineImageHost final : public tq::text::RichEditHost {
 public:
  uint32_t version = 12;
  uint32_t movieVersion() override { return version; }
  bool mayLoadImage(const char*) override { return true; }
  // Off the list without events: the text is being cut, and a listener
  // that edited the field now would meet it half changed.
  void embeddedObjectRemoved(tq::CoreDisplayObject* shown, tq::CoreDisplayObject* mask) override {
    for (tq::CoreDisplayObject* n : {shown, mask})
      if (n && n->parent()) n->list().removeNode(n, false);
  }
};

struct InlineImageHosts {
  InlineImageHost byVersion[256];
  InlineImageHosts() {
    for (uint32_t v = 0; v < 256; ++v) byVersion[v].version = v;
  }
};

InlineImageHosts& inlineHosts() {
  static InlineImageHosts hosts;
  return hosts;
}

bool listHolds(RichEdit& e, const EmbeddedObject* record) {
  for (EmbeddedObject* o = tq::text::firstEmbeddedObject(e); o; o = o->next())
    if (o == record) return true;
  return false;
}

// The record's display object as a script object (null when it has none).
DisplayObjectObject* shownObject(const EmbeddedObject& o) {
  return boundDisplayObject(o.displayObject());
}

// The made child goes to the top of the field's children.
// The clip mask of a library object: a white rectangle of the field's
// box, less 3 pixels at the bottom, as a Shape child of the field, so the
// object shows only inside the field. Null when the field has no box.
tq::ScriptObject* makeInlineMask(tq::PlayerScriptCore* core, tq::Toplevel* top, const RichEdit& e) {
  int32_t box[4];
  if (!fieldBoxInTwips(e, box)) return nullptr;
  tq::Atom argv[1] = {tq::kNullObjectAtom};
  auto* shape = static_cast<tq::ScriptObject*>(
      tq::atomPointer(core->apiClass(top, kInlineMaskShapeClass)->construct(0, argv)));
  tq::CoreDisplayObject* node = nodeOfScriptObject(shape);
  if (!node) return nullptr;
  const double w = (int64_t(box[1]) - box[0]) / 20.0,
               h = std::max<int64_t>(int64_t(box[3]) - box[2] - 60, 0) / 20.0;
  tq::DrawingList& d = node->ensureDrawing();
  tq::appendFill(d, 0xFFFFFF, 1.0);
  tq::appendRect(d, box[0] / 20.0, box[2] / 20.0, w, h);
  d.endFill();
  if (!d.memoryHost()) d.setMemoryHost(api::BitmapDataObject::hostFor(top));
  node->drawingChanged();
  return shape;
}

tq::CoreDisplayObject* adoptInlineChild(tq::CoreDisplayObject* field, tq::ScriptObject* made) {
  tq::CoreDisplayObject* child = made ? nodeOfScriptObject(made) : nullptr;
  if (!field || !child || child == field || child->parent() == field) return child;
  if (field->list().insertIntoParent(child, field, int32_t(field->numChildren()), true) !=
      tq::kDisplayOk)
    return nullptr;
  return child;
}

}  // namespace

tq::text::RichEditHost* inlineImageHost(uint32_t version) {
  return &inlineHosts().byVersion[std::min<uint32_t>(version, 255)];
}

bool isInlineImageHost(const tq::text::RichEditHost* host) {
  const InlineImageHost* first = &inlineHosts().byVersion[0];
  return host >= first && host < first + 256;
}

void TextFieldObject::placeInlineImages() {
  RichEdit& e = edit();
  if (e.placingObjects || !e.embeddedObjects.get()) return;
  tq::CoreDisplayObject* field = node();
  if (!field) return;
  auto* core = static_cast<tq::PlayerScriptCore*>(this->core());
  tq::Toplevel* top = toplevel();
  e.placingObjects = 1;
  const uint64_t edits = e.textEdits;
  bool sized = false;
  for (EmbeddedObject* o = tq::text::firstEmbeddedObject(e); o; o = o->next()) {
    if (o->displayObject()) continue;
    tq::ScriptObject* made = nullptr;
    tq::Atom name = o->hasId ? core->newStringUTF8(o->id.c_str())->toAtom() : tq::kNullObjectAtom;
    if (!o->isImageFile) {
      // A class of the caller's domain; a name none defines (or whose
      // object fails to construct) is tried as a file.
      tq::TryFrame frame;
      frame.beginTry(core);
      frame.setCatchAction(tq::TryFrame::kCatchAllHost);
      try {
        const tq::Atom cls =
            tq::getDefinitionByNameNative(top, core->newStringUTF8(o->source.c_str()));
        auto* closure = tq::atomIsObject(cls) && cls != tq::kNullObjectAtom
                            ? dynamic_cast<tq::ClassClosure*>(
                                  static_cast<tq::ScriptObject*>(tq::atomPointer(cls)))
                            : nullptr;
        if (closure) {
          tq::Atom argv[1] = {cls};
          const tq::Atom a = closure->construct(0, argv);
          made = tq::atomIsObject(a) && a != tq::kNullObjectAtom
                     ? static_cast<tq::ScriptObject*>(tq::atomPointer(a))
                     : nullptr;
          if (!asDisplayObject(made)) made = nullptr;
        } else if (cls != tq::kNullObjectAtom) {
          o->isImageFile = true;
        }
        frame.endTry();
      } catch (const tq::ScriptException&) {
        frame.beginCatch();
        core->setCurrentException(nullptr);
        frame.endTry();
        made = nullptr;
        o->isImageFile = true;
      }
      // No code runs (a lookup needs a caller's domain): tried again by the
      // next pass.
    }
    if (o->isImageFile && !made) {
      // A load the network rules refuse at once (a path out of the
      // movie's folder, a file: URL from the network) shows nothing; the
      // script that set the text did not ask for it, so it hears nothing.
      tq::TryFrame frame;
      frame.beginTry(core);
      frame.setCatchAction(tq::TryFrame::kCatchAllHost);
      try {
        tq::Atom argv[1] = {tq::kNullObjectAtom};
        auto* loader = static_cast<LoaderObject*>(
            tq::atomPointer(core->apiClass(top, kInlineLoaderClass)->construct(0, argv)));
        ScriptLoadRequest request;
        request.url = o->source;
        request.method = "GET";
        loader->startLoad(request, nullptr, nullptr, o->checkPolicyFile);
        made = loader;
        frame.endTry();
      } catch (const tq::ScriptException&) {
        frame.beginCatch();
        core->setCurrentException(nullptr);
        frame.endTry();
        made = nullptr;
      }
    }
    // A constructor may have set the text anew: this record is gone and
    // the pass that setting ran placed the new ones.
    if (e.textEdits != edits && !listHolds(e, o)) break;
    DisplayObjectObject* shown = asDisplayObject(made);
    if (!shown) continue;
    if (name != tq::kNullObjectAtom)
      shown->set_name(static_cast<tq::String*>(tq::atomPointer(name)));
    tq::CoreDisplayObject* child = adoptInlineChild(field, made);
    if (!child) continue;
    o->setDisplayObject(child);
    if (!o->hasId) {
      o->id = tq::utf8Text(shown->get_name());
      o->hasId = true;
    }
    if (!o->isImageFile) {
      if (tq::ScriptObject* mask = makeInlineMask(core, top, e)) {
        if (tq::CoreDisplayObject* m = adoptInlineChild(field, mask)) {
          o->setMask(m);
          shown->set_mask(tq::pc::handleOf<api::glint_display::DisplayObject>(mask));
        }
      }
      if (o->width == 0 || o->height == 0) {
        o->width = int32_t(std::clamp(std::trunc(shown->get_width()), 0.0, 1e7));
        o->height = int32_t(std::clamp(std::trunc(shown->get_height()), 0.0, 1e7));
        sized = sized || o->width != 0 || o->height != 0;
      } else {
        shown->set_width(o->width);
        shown->set_height(o->height);
      }
    }
  }
  // The text was laid out round images of no size: their objects lent
  // them sizes, so it flows round those now.
  if (sized && e.textEdits == edits) {
    e.clearFloatIndents();
    for (EmbeddedObject* o = tq::text::firstEmbeddedObject(e); o; o = o->next()) o->flowState = 0;
    e.relayoutFrom(0, 0);
    tq::text::autoSizeField(e);
  }
  // Every placeable record beside its text, with the current scroll.
  int32_t box[4];
  if (fieldBoxInTwips(e, box)) {
    const int32_t r[4] = {box[0], box[1], box[2], box[3]};
    for (EmbeddedObject* o = tq::text::firstEmbeddedObject(e); o; o = o->next()) {
      if (!tq::text::embeddedObjectPlaceable(*o)) continue;
      if (DisplayObjectObject* shown = shownObject(*o)) {
        shown->set_x(tq::text::embeddedObjectX(e, *o, r));
        shown->set_y(tq::text::embeddedObjectY(e, *o, r));
      }
    }
  }
  e.placingObjects = 0;
}

void TextFieldObject::inlineContentLoaded(tq::CoreDisplayObject* shown, int32_t width,
                                          int32_t height) {
  RichEdit& e = edit();
  const tq::text::ContentLoaded done =
      tq::text::embeddedContentLoaded(e, shown, std::string(), false, width, height);
  if (!done.record) return;
  if (DisplayObjectObject* d = shownObject(*done.record)) {
    d->set_scaleX(done.scaleX / 100.0);
    d->set_scaleY(done.scaleY / 100.0);
    if (!done.record->mask()) {
      auto* core = static_cast<tq::PlayerScriptCore*>(this->core());
      if (tq::ScriptObject* mask = makeInlineMask(core, toplevel(), e)) {
        if (tq::CoreDisplayObject* m = adoptInlineChild(node(), mask)) {
          done.record->setMask(m);
          d->set_mask(tq::pc::handleOf<api::glint_display::DisplayObject>(mask));
        }
      }
    }
  }
  if (done.relaidOut) {
    tq::text::autoSizeField(e);
    e.notifiedMaxScrollV = e.maxScrollV();
    dispatchChange();
  }
  placeInlineImages();
  if (tq::CoreDisplayObject* n = node()) n->ownPictureChanged();
}

void inlineImageContentReady(tq::CoreDisplayObject* loaderNode, int32_t width, int32_t height) {
  tq::CoreDisplayObject* field = loaderNode ? loaderNode->parent() : nullptr;
  if (!field || !field->character() ||
      field->character()->kind != tq::DisplayCharacterDef::kEditText)
    return;
  auto* object = dynamic_cast<TextFieldObject*>(boundDisplayObject(field));
  if (!object) return;
  // A picture's load knows no frame size: its content's own bounds are it
  // (the Loader is not scaled yet).
  if (DisplayObjectObject* loader = boundDisplayObject(loaderNode);
      loader && width <= 0 && height <= 0) {
    width = int32_t(std::clamp(std::trunc(loader->get_width()), 0.0, 1e7));
    height = int32_t(std::clamp(std::trunc(loader->get_height()), 0.0, 1e7));
  }
  object->inlineContentLoaded(loaderNode, width, height);
}

}  // namespace api::natives
