/*
 * Gives script a snapshot of a clip's static text and answers queries on it.
 * DisplayObjectObject::get_textSnapshot picks a base root through textSnapshotSource, creates the
 * snapshot relative to that base, and attaches both to a newly constructed script object. Later
 * operations on the text look the base up again and pass it to the snapshot, so no display node
 * pointer is kept between calls. An object with no snapshot attached answers with defaults such as
 * 0, -1 or false. Script positions are in pixels and the snapshot works in twips, 20 to the pixel,
 * so conversions happen here.
 */
#include "text_snapshot_natives.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/library/display/display_natives.h"
#include "stage/list/character_def.h"
#include "stage/list/display_node.h"
#include "netbase/security/context_table.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "render/shapes/shape_host.h"
#include "stage/render/stage_root.h"
#include "text/fields/static_text_reader.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "platform/text/utf.h"

namespace api::natives {

namespace {

// The buffer is sized before converting because UTF-16 never needs more units than UTF-8 has
// bytes: a two-byte character becomes one unit, a four-byte one becomes two. The second resize
// trims it to the count the converter returned.
std::u16string unitsOfString(tq::String* s) {
  const std::string utf8 = tq::utf8Text(s);
  std::u16string out(utf8.size() + 1, u'\0');
  out.resize(tq::convertUtf8ToUtf16(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(), out.data(),
                                    out.size()));
  return out;
}

// The length is passed explicitly, so the text does not depend on a terminating zero unit.
tq::String* stringOfUnits(tq::Toplevel* t, const std::u16string& units) {
  return t->core()->newStringUTF16(units.data(), int32_t(units.size()));
}

// The stage's root object (null without a stage).
const tq::CoreDisplayObject* stageRootOf(tq::Toplevel* t) {
  // The cast requires the toplevel's core to be a PlayerScriptCore. A missing player, or a screen
  // that is not a PlayerStage, ends in null rather than a failed call.
  tq::CorePlayer* player = static_cast<tq::PlayerScriptCore*>(t->core())->player();
  auto* stage = player ? dynamic_cast<tq::PlayerStage*>(player->screen()) : nullptr;
  return stage ? stage->stage().rootObject() : nullptr;
}

// The root of the movie a context's owner record names, while it is on
// the stage under stageRoot; else null.
const tq::CoreDisplayObject* namedRoot(const tq::ContextOwner* record, const tq::CoreDisplayObject* stageRoot) {
  auto* movie = record ? static_cast<tq::TimelineThread*>(record->rootTimeline()) : nullptr;
  // A record can outlive its movie, so the movie's state is checked before its display object is
  // used.
  if (!movie || movie->destroyed() || !stageRoot) return nullptr;
  auto* root = static_cast<const tq::CoreDisplayObject*>(movie->displayObject());
  if (!root || root->tornDown()) return nullptr;
  // The walk starts at the root itself, so a movie root that is the stage root is accepted. The
  // step limit ends the walk even if the parent links form a loop.
  size_t steps = 0;
  for (const tq::CoreDisplayObject* o = root; o && steps++ < 100000; o = o->parent())
    if (o == stageRoot) return root;
  return nullptr;
}

}  // namespace

// The record is cleared first and set only when the named root is found, so a non-null record on
// return means the returned node is that record's root. The pointer is handed out without a count;
// attach takes one.
const tq::CoreDisplayObject* textSnapshotSource(tq::Toplevel* t, tq::ContextOwner** record) {
  *record = nullptr;
  const tq::CoreDisplayObject* stageRoot = stageRootOf(t);
  if (!stageRoot) return nullptr;
  // Code called by the player itself has no context: the stage's root.
  auto* core = static_cast<tq::PlayerScriptCore*>(t->core());
  void* code = core->currentCodeContext();
  tq::SecurityContext* context = code ? core->securityContextOfCode(code) : nullptr;
  tq::ContextOwner* owner = context ? context->ownerHandle() : nullptr;
  if (const tq::CoreDisplayObject* root = namedRoot(owner, stageRoot)) {
    *record = owner;
    return root;
  }
  return stageRoot;
}

TextSnapshotObject::~TextSnapshotObject() {
  // Gives back the count taken in attach.
  if (record_) record_->release();
}

void TextSnapshotObject::attach(std::unique_ptr<tq::TextSnapshot> snapshot, tq::ContextOwner* record) {
  snapshot_ = std::move(snapshot);
  // Retain comes before release, so attaching the record already held cannot drop its last count
  // in between.
  if (record) record->retain();
  if (record_) record_->release();
  record_ = record;
}

// The base the snapshot was taken from, found again: the root its record
// names (none once that root has left the stage or its movie has gone, so
// the clip is not looked for from another base), or the stage's root.
const tq::CoreDisplayObject* TextSnapshotObject::base() {
  // The stage root is read afresh on each call. With a record, a root that has left gives null,
  // not the stage root, and the snapshot operations receive that null.
  const tq::CoreDisplayObject* stageRoot = stageRootOf(toplevel());
  return record_ ? namedRoot(record_, stageRoot) : stageRoot;
}

int32_t TextSnapshotObject::get_charCount() { return snapshot_ ? snapshot_->charCount() : 0; }

int32_t TextSnapshotObject::findText(int32_t beginIndex, tq::String* textToFind, bool caseSensitive) {
  // Checked before the snapshot, so a null string is reported even on an object that has none.
  if (!textToFind) tq::check_raise::nullArgument(toplevel(), "textToFind");
  if (!snapshot_) return -1;
  return snapshot_->findText(base(), beginIndex, unitsOfString(textToFind), caseSensitive);
}

// The script's end index is exclusive here, inclusive for getText.
namespace {
// Turns an exclusive end into an inclusive one: a script range of 2 to 5 covers characters 2, 3
// and 4. INT32_MIN is passed through because subtracting one from it would overflow.
int32_t lastBefore(int32_t endIndex) { return endIndex == INT32_MIN ? endIndex : endIndex - 1; }
}  // namespace

bool TextSnapshotObject::getSelected(int32_t beginIndex, int32_t endIndex) {
  return snapshot_ && snapshot_->getSelected(base(), beginIndex, lastBefore(endIndex));
}

void TextSnapshotObject::setSelected(int32_t beginIndex, int32_t endIndex, bool newSelected) {
  if (snapshot_) snapshot_->setSelected(base(), beginIndex, lastBefore(endIndex), newSelected);
}

tq::String* TextSnapshotObject::getSelectedText(bool includeLineEndings) {
  // Without a snapshot, script still receives a string object, not null.
  return stringOfUnits(toplevel(), snapshot_ ? snapshot_->getSelectedText(base(), includeLineEndings) : u"");
}

tq::String* TextSnapshotObject::getText(int32_t beginIndex, int32_t endIndex, bool includeLineEndings) {
  return stringOfUnits(toplevel(),
                       snapshot_ ? snapshot_->getText(base(), beginIndex, endIndex, includeLineEndings) : u"");
}

// One object a character: its font, colour, place in its run, height,
// matrix (the linear terms per 1024 units of height, the translation in
// pixels), selection and, with a box, the box's corners in pixels.
builtin::Array TextSnapshotObject::getTextRunInfo(int32_t beginIndex, int32_t endIndex) {
  tq::Toplevel* t = toplevel();
  tq::ArrayObject* out = tq::newArrayOf(t);
  // The array is made before this check, so the caller gets an empty array, never null.
  if (!snapshot_) return tq::pc::handleOf<builtin::Array>(out);
  tq::text::StaticTextCharactersReader reader;
  tq::ScriptCore* core = t->core();
  tq::Collector* c = core->collector();
  auto name = [core](const char* n) { return core->internStringLatin1(n)->toAtom(); };
  for (const tq::TextSnapshot::RunInfo& r : snapshot_->runInfo(base(), reader, beginIndex, endIndex)) {
    const tq::SnapshotGlyph& g = r.glyph;
    tq::ScriptObject* o = t->objectClass()->constructNoArgsChecked();
    o->setAtomProperty(name("font"), core->newStringUTF8(g.font.data(), int32_t(g.font.size()))->toAtom());
    o->setAtomProperty(name("color"), tq::atomFromDouble(c, double(g.color)));
    o->setAtomProperty(name("indexInRun"), tq::atomFromDouble(c, double(uint32_t(g.indexInRun))));
    o->setAtomProperty(name("height"), tq::atomFromDouble(c, double(g.height) / 20));
    // Scales the linear terms by height: with g.height 512 the factor is 2, so a term of 0.5 is
    // reported as 1. A zero height gives factor 0 and four zero terms instead of a division by
    // zero.
    const double perHeight = g.height ? 1024.0 / double(g.height) : 0.0;
    o->setAtomProperty(name("matrix_a"), tq::atomFromDouble(c, g.a * perHeight));
    o->setAtomProperty(name("matrix_b"), tq::atomFromDouble(c, g.b * perHeight));
    o->setAtomProperty(name("matrix_c"), tq::atomFromDouble(c, g.c * perHeight));
    o->setAtomProperty(name("matrix_d"), tq::atomFromDouble(c, g.d * perHeight));
    o->setAtomProperty(name("matrix_tx"), tq::atomFromDouble(c, g.tx / 20));
    o->setAtomProperty(name("matrix_ty"), tq::atomFromDouble(c, g.ty / 20));
    o->setAtomProperty(name("selected"), r.selected ? tq::kTrueAtom : tq::kFalseAtom);
    // The corner properties are absent, not zero, on a character without a box, so script must
    // test for them.
    if (g.hasBox) {
      static const char* const kX[4] = {"corner0x", "corner1x", "corner2x", "corner3x"};
      static const char* const kY[4] = {"corner0y", "corner1y", "corner2y", "corner3y"};
      for (int k = 0; k < 4; ++k) {
        double x, y;
        g.corner(k, &x, &y);
        o->setAtomProperty(name(kX[k]), tq::atomFromDouble(c, x / 20));
        o->setAtomProperty(name(kY[k]), tq::atomFromDouble(c, y / 20));
      }
    }
    const tq::Atom v = o->toAtom();
    out->push(1, &v);
  }
  return tq::pc::handleOf<builtin::Array>(out);
}

namespace {
// Pixels to whole twips, saturated (NaN: 0).
int32_t twipsOf(double pixels) {
  // For example, 12.34 pixels is 246.8 twips and becomes 247. NaN is the one value unequal to
  // itself, and must be caught before the cast to integer. The lower clamp stops one short of
  // INT32_MIN, so taking std::abs of a result cannot overflow.
  const double t = std::round(pixels * 20);
  if (!(t == t)) return 0;
  return int32_t(std::clamp(t, -2147483647.0, 2147483647.0));
}
}  // namespace

double TextSnapshotObject::hitTestTextNearPos(double x, double y, double maxDistance) {
  if (!snapshot_) return -1;
  tq::text::StaticTextCharactersReader reader;
  const int32_t reach = std::fabs(maxDistance) >= 0x7fff ? 0x7fff : std::abs(twipsOf(maxDistance));
  return snapshot_->hitTestNear(base(), reader, twipsOf(x), twipsOf(y), reach);
}

void TextSnapshotObject::setSelectColor(uint32_t hexColor) {
  if (snapshot_) snapshot_->setSelectColor(base(), hexColor);
}

}  // namespace api::natives

namespace api::natives {

namespace {

// Must select the class whose instances are TextSnapshotObject; otherwise the cast in
// get_textSnapshot fails and script gets null.
constexpr uint32_t kTextSnapshotClassNumber = 665;

}  // namespace

bool staticTextOf(const tq::CoreDisplayObject* node, std::u16string* out) { return tq::text::staticTextOfNode(node, out); }

tq::pc::Value DisplayObjectObject::get_textSnapshot() {
  tq::CoreDisplayObject* n = node();
  // Text lines are refused here, before any base is looked for.
  if (!n || n->kind() == tq::DisplayCharacterDef::kTextLine) return tq::pc::Value::null();
  tq::ContextOwner* record = nullptr;
  const tq::CoreDisplayObject* root = textSnapshotSource(toplevel(), &record);
  if (!root) return tq::pc::Value::null();
  // A clip outside the named root could never be found from it again: its
  // snapshot is taken from the stage's root.
  if (record) {
    const tq::CoreDisplayObject* o = n;
    size_t steps = 0;
    while (o && o != root && steps++ < 100000) o = o->parent();
    // Also true when the step limit ran out, so an overlong parent chain falls back to the stage's
    // root too.
    if (o != root) {
      root = stageRootOf(toplevel());
      // Cleared together with the change of root, so that base() later resolves to the same stage
      // root the snapshot was taken from.
      record = nullptr;
    }
  }
  tq::text::StaticTextCharactersReader reader;
  std::unique_ptr<tq::TextSnapshot> snapshot = tq::TextSnapshot::create(n, root, reader);
  // No script object is constructed for a clip that yields no snapshot.
  if (!snapshot) return tq::pc::Value::null();
  // Slot 0 is the receiver's place and is not counted as an argument, so the array has one element
  // though the count is 0.
  tq::Atom argv[1] = {tq::kNullObjectAtom};
  auto* core = static_cast<tq::PlayerScriptCore*>(toplevel()->core());
  tq::Atom made = core->apiClass(toplevel(), kTextSnapshotClassNumber)->construct(0, argv);
  auto* object = dynamic_cast<TextSnapshotObject*>(static_cast<tq::ScriptObject*>(tq::atomPointer(made)));
  if (!object) return tq::pc::Value::null();
  // The snapshot is moved only once the object is known to be of the right type; on the earlier
  // return the unique_ptr frees it.
  object->attach(std::move(snapshot), record);
  return tq::pc::Value::ofObject(object);
}

}  // namespace api::natives
