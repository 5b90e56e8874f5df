/*
 * Implements three families of script natives, each behind one dispatcher that switches on the
 * method number in the call record. The colour transform object owns a heap record of eight
 * doubles and never reaches the stage by itself. The other two find a clip's display object
 * through the stage's clip tree, and read or change its matrix or colour there, narrowing colours
 * to 16-bit fields on the way. Converting an argument can run script that removes a clip or alters
 * the receiver, which is why many methods convert first and look up their target afterwards. A
 * method that finds no target returns without setting a result.
 */
#include "player/script2/color_natives.h"

#include <cstdlib>
#include <string>

#include "netbase/security/context_table.h"
#include "netbase/security/sandbox.h"
#include "platform/numeric/double_to_int.h"
#include "player/core/player/core_player.h"
#include "player/script2/caller_watch.h"
#include "player/script2/geometry_objects.h"
#include "player/script2/stage_clip_tree.h"
#include "render/pixels/color_transform.h"
#include "script2/core/coerce.h"
#include "script2/core/lookup.h"
#include "script2/core/paths.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "stage/list/display_node.h"
#include "stage/render/display_geometry.h"

namespace tq {

using script2::NativeCallRecord;
using script2::Script2ColorTransform;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace color_natives {
namespace {

// --- shared ----------------------------------------------------------------

StageClipTree* stageTree(Script2Runtime& rt) {
  // Both casts can fail: the runtime's host need not be the player, and the player may have no
  // clip tree or one of another type. Callers treat null as a call that does nothing.
  auto* player = dynamic_cast<CorePlayer*>(&rt.host());
  return player ? dynamic_cast<StageClipTree*>(player->clipTree()) : nullptr;
}

// Works on its own copy of the value, so the argument in the call record is not replaced by its
// number.
double numberOf(Script2Runtime& rt, Script2Value v) {
  script2::script2ConvertObjectToNumber(rt, v);
  return script2::script2ToNumber(rt, v);
}

// The display form keeps 16 bits of each field: multipliers in 8.8.
int16_t low16(double x) { return int16_t(uint16_t(uint32_t(numeric::modularDoubleToInt32(x)))); }

// A multiplier of 0.5 is stored as 128 and 1 as 256; offsets are stored as whole numbers. Values
// beyond 16 bits wrap instead of clamping: a multiplier of 128 gives 32768, which is stored as
// -32768.
ColorTransformRecord displayForm(const Script2ColorTransform& c) {
  ColorTransformRecord d;
  d.redMultiplier = low16(c.redMultiplier * 256);
  d.greenMultiplier = low16(c.greenMultiplier * 256);
  d.blueMultiplier = low16(c.blueMultiplier * 256);
  d.alphaMultiplier = low16(c.alphaMultiplier * 256);
  d.redOffset = low16(c.redOffset);
  d.greenOffset = low16(c.greenOffset);
  d.blueOffset = low16(c.blueOffset);
  d.alphaOffset = low16(c.alphaOffset);
  // The kind follows from the fields, so this comes after the last of them is set.
  d.classify();
  return d;
}

// The clip's display object changed by script: redrawn, and from version 9
// on the timeline no longer moves or colours it.
void markChanged(StageClipTree& tree, CoreDisplayObject* n) {
  n->invalidate(CoreDisplayObject::kChanged);
  if (tree.nodeMovieVersion(StageClipTree::opaque(n)) > 8) n->setFlags(CoreDisplayObject::kScriptOwned);
}

// --- ColorTransform (1105) ---------------------------------------------------

void releaseColorTransform(Script2Object*, uintptr_t peer) { std::free(reinterpret_cast<void*>(peer)); }

// The kind check is what makes the cast below valid: the constructor sets this kind together with
// a peer that points to such a record.
Script2ColorTransform* receiverRecord(NativeCallRecord* r) {
  Script2Object* o = r->self.object();
  if (!o || o->kind() != script2::kObjectColorTransform || !o->extras()) return nullptr;
  return reinterpret_cast<Script2ColorTransform*>(o->extras()->nativePeer);
}

// Eight or more arguments fill the fields, and a single one is read as a transform to copy. With
// none, or with two to seven, the record keeps its defaults.
void constructColorTransform(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  Script2Object* o = r->self.object();
  if (!r->construct || !o || !script2::isPlainObject(o)) return;
  Script2ColorTransform made;
  if (r->argc >= 8) {
    // Converted in order before anything is stored: red, green, blue and
    // alpha multipliers, then the offsets in the same order.
    double v[8];
    for (int i = 0; i < 8; ++i) v[i] = numberOf(rt, r->args[i]);
    made.redMultiplier = v[0];
    made.greenMultiplier = v[1];
    made.blueMultiplier = v[2];
    made.alphaMultiplier = v[3];
    made.redOffset = v[4];
    made.greenOffset = v[5];
    made.blueOffset = v[6];
    made.alphaOffset = v[7];
  } else if (r->argc == 1) {
    script2::toColorTransformRecord(rt, r->args[0], &made);  // another value leaves the identity
  }
  // A conversion may have run script that changed the object's kind.
  if (!script2::isPlainObject(o)) return;
  // Allocated with malloc because the destroy callback releases it with free. If the allocation
  // fails the object stays plain, and the methods then find no record on it.
  auto* record = static_cast<Script2ColorTransform*>(std::malloc(sizeof(Script2ColorTransform)));
  if (!record) return;
  *record = made;
  o->setKind(script2::kObjectColorTransform);
  o->setNativePeer(reinterpret_cast<uintptr_t>(record));
  // From here the object owns the record, which lives until this callback runs.
  o->setNativeDestroyCallback(&releaseColorTransform);
}

// The result applies the argument's transform first and the receiver's after it. A receiver with
// multiplier 0.5 and offset 10, joined with multiplier 2 and offset 20, becomes multiplier 1 and
// offset 20; an input of 100 gives 120 either way.
void concatColorTransform(NativeCallRecord* r) {
  Script2ColorTransform* c = receiverRecord(r);
  if (!c || r->argc < 1) return;
  // A separate copy, so passing the receiver as its own argument does not read fields already
  // changed.
  Script2ColorTransform second;
  if (!script2::toColorTransformRecord(*r->rt, r->args[0], &second)) return;
  auto channel = [](double& mul, double& off, double mul2, double off2) {
    // The offset needs the old multiplier, so it is computed before the multiplier is overwritten.
    off = off + mul * off2;
    mul = mul * mul2;
  };
  channel(c->alphaMultiplier, c->alphaOffset, second.alphaMultiplier, second.alphaOffset);
  channel(c->redMultiplier, c->redOffset, second.redMultiplier, second.redOffset);
  channel(c->greenMultiplier, c->greenOffset, second.greenMultiplier, second.greenOffset);
  channel(c->blueMultiplier, c->blueOffset, second.blueMultiplier, second.blueOffset);
}

// Methods 101..116: get (odd) and set (even) of the eight fields in this
// order; 117 / 118 the rgb pair.
double* fieldOf(Script2ColorTransform& c, uintptr_t method) {
  // Integer division puts a getter and its setter in the same case: 103 and 104 both give 1, the
  // red multiplier. 115 and 116 give 7 and land in the default.
  switch ((method - 101) / 2) {
    case 0: return &c.alphaMultiplier;
    case 1: return &c.redMultiplier;
    case 2: return &c.greenMultiplier;
    case 3: return &c.blueMultiplier;
    case 4: return &c.alphaOffset;
    case 5: return &c.redOffset;
    case 6: return &c.greenOffset;
    default: return &c.blueOffset;
  }
}

void colorTransformDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  const uintptr_t m = r->method;
  if (m == 0) return constructColorTransform(r);
  if (m == 1) return concatColorTransform(r);
  if (m < 101 || m > 118) return;
  // The parity rule covers the rgb pair too: 117 reads and 118 writes.
  const bool setter = m % 2 == 0;
  // A setter's object argument becomes a number first (script may run).
  double given = 0;
  int32_t givenColor = 0;
  if (setter) {
    if (r->argc < 1) return;
    Script2Value v = r->args[0];
    script2::script2ConvertObjectToNumber(rt, v);
    // The rgb setter needs an integer to split into bytes, while the single fields keep the full
    // double.
    if (m == 118) givenColor = script2::script2ToInt32(rt, v);
    else given = script2::script2ToNumber(rt, v);
  }
  // Fetched only after the conversion above, since script run there could have changed the
  // receiver.
  Script2ColorTransform* c = receiverRecord(r);
  if (!c) return;
  if (m == 117) {
    // The offsets truncated and put together without masking.
    const uint32_t red = uint32_t(numeric::modularDoubleToInt32(c->redOffset));
    const uint32_t green = uint32_t(numeric::modularDoubleToInt32(c->greenOffset));
    const uint32_t blue = uint32_t(numeric::modularDoubleToInt32(c->blueOffset));
    // An offset above 255 spills into the channel above it: red 1, green 0 and blue 256 give
    // 65792, the same as red 1 and green 1. A negative blue offset sets all the higher bits as
    // well.
    r->result = Script2Value::fromNumber(rt, double(int32_t(red << 16 | green << 8 | blue)));
    return;
  }
  if (m == 118) {
    const uint32_t color = uint32_t(givenColor);
    // With zero multipliers the offsets alone decide the colour, so 0x336699 gives offsets 51, 102
    // and 153. The alpha fields are left as they were.
    c->redMultiplier = c->greenMultiplier = c->blueMultiplier = 0;
    c->redOffset = double((color >> 16) & 0xFF);
    c->greenOffset = double((color >> 8) & 0xFF);
    c->blueOffset = double(color & 0xFF);
    // Answers the whole converted number, including bits above the low 24 that were not stored.
    r->result = Script2Value::fromNumber(rt, double(givenColor));
    return;
  }
  double* field = fieldOf(*c, m);
  if (setter) *field = given;
  // Getter and setter share this line, so a setter answers the value it has just stored.
  r->result = Script2Value::fromNumber(rt, *field);
}

// --- Transform (1106) --------------------------------------------------------

// The clip a number (_level N) or a target path names, as a clip reference
// (null when nothing answers); other values stay as they are.
void resolveTransformTarget(NativeCallRecord* r, Script2Value& v) {
  const int k = v.kind();
  if (k == script2::kKindInt || k == script2::kKindDouble) {
    const double level = script2::script2ToNumber(*r->rt, v);
    // Saturating keeps a huge number from wrapping onto a real level: 4294967296 would wrap to 0
    // and name _level0.
    const std::string path = "_level" + std::to_string(numeric::saturatingDoubleToInt32(level));
    v = Script2Value::fromCString(*r->rt, path.c_str(), 8);
  }
  script2::resolveClipTargetInPlace(r, v);
}

// The clip object a clip reference leads to while its timeline lives.
Script2Object* liveClipObject(const Script2Value& v) {
  if (v.kind() != script2::kKindClip) return nullptr;
  Script2Object* o = static_cast<script2::ClipHandle*>(v.untaggedPointer())->resolve();
  // A handle may still resolve to an object whose timeline is gone; that counts as no clip.
  return o && o->getTimeline() ? o : nullptr;
}

// There are three outcomes. A wrong call or a target that is no clip reference clears the receiver
// to undefined. A reference to a clip that is gone leaves a plain object with no peer, on which
// the methods do nothing. A live clip gives the object its kind and handle.
void constructTransform(NativeCallRecord* r) {
  Script2Object* o = r->self.object();
  if (!o || !script2::isPlainObject(o) || r->argc != 1) {
    r->self = Script2Value();
    return;
  }
  Script2Value target = r->args[0];
  resolveTransformTarget(r, target);
  // Tested again because resolving the target came between the first check and the writes below.
  if (!script2::isPlainObject(o)) {
    r->self = Script2Value();
    return;
  }
  if (target.kind() != script2::kKindClip) {
    r->self = Script2Value();
    return;
  }
  Script2Object* clip = liveClipObject(target);
  if (!clip) {
    o->setNativePeer(0);
    return;
  }
  script2::ClipHandle* handle = clip->getClipHandle();
  if (!handle) {
    o->setNativePeer(0);
    return;
  }
  o->setKind(kScript2TransformKind);
  // The peer is the clip's handle, not its display object, so each method call resolves the clip
  // afresh. No destroy callback is set, unlike for the colour transform's record.
  o->setCollectedPeer(handle);
}

// The display object of the receiver's clip, or null.
CoreDisplayObject* transformTarget(StageClipTree& tree, NativeCallRecord* r) {
  // An object whose constructor found no live clip keeps its plain kind and stops here.
  Script2Object* o = r->self.object();
  if (!o || o->kind() != kScript2TransformKind || !o->extras() || !o->extras()->nativePeer) return nullptr;
  auto* handle = reinterpret_cast<script2::ClipHandle*>(o->extras()->nativePeer);
  Script2Object* clip = handle->resolve();
  script2::Script2Timeline* t = clip ? clip->getTimeline() : nullptr;
  // The clip went: whatever clip now stands at its path (absolute, kept by
  // the handle when it was made).
  if (!t && handle->targetPath) t = script2::findTargetTimeline(*r->rt, nullptr, handle->targetPath);
  return t ? StageClipTree::node(tree.nodeOfTimeline(t)) : nullptr;
}

void transformDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  const uintptr_t m = r->method;
  if (m == 0) {
    if (r->construct) constructTransform(r);
    return;
  }
  StageClipTree* tree = stageTree(rt);
  if (!tree) return;
  auto* player = &tree->player();
  // Set up before any argument is converted, so that the matrix setter can tell afterwards whether
  // its caller survived.
  CallerWatch caller(r);
  switch (m) {
    case 101:
    case 103: {
      CoreDisplayObject* n = transformTarget(*tree, r);
      if (!n) return;
      // 101 answers the clip's own matrix and 103 the concatenated one; 105 and 107 split the same
      // way for colour.
      makeMatrixObject(*player, *r, m == 101 ? n->matrix() : concatenatedMatrix(n, false));
      return;
    }
    case 102: {
      if (r->argc < 1) return;
      Script2Value v = r->args[0];
      // Reads the argument before the clip is looked up, so script that runs here cannot leave a
      // stale display object in use below.
      script2::snapshotMatrixArgument(rt, v);
      if (!caller.alive()) return;
      CoreDisplayObject* n = transformTarget(*tree, r);
      if (!n) return;
      MATRIX matrix = n->matrix();
      // Works on a copy of the clip's matrix, so an argument that is refused leaves the clip
      // unchanged and unmarked.
      if (!script2::toMatrixInto(rt, v, &matrix)) return;
      n->setMatrix(matrix);
      markChanged(*tree, n);
      return;
    }
    case 105:
    case 107: {
      CoreDisplayObject* n = transformTarget(*tree, r);
      if (!n) return;
      makeColorTransformObject(*player, *r, m == 105 ? n->colorTransform() : concatenatedColorTransform(n));
      return;
    }
    case 106: {
      if (r->argc < 1) return;
      CoreDisplayObject* n = transformTarget(*tree, r);
      if (!n) return;
      Script2ColorTransform c;
      script2::toColorTransformRecord(rt, r->args[0], &c);
      // Another kind of argument leaves c at the identity, which is still applied and so resets
      // the clip's colour.
      n->setColorTransform(displayForm(c));
      markChanged(*tree, n);
      return;
    }
    case 109: {
      CoreDisplayObject* n = transformTarget(*tree, r);
      if (!n) return;
      const SRECT b = pixelBounds(n);
      // The rectangle is given by origin and size, so edges at 5 and 25 become x 5 and width 20.
      makeRectangleObject(*player, *r, b.xmin, b.ymin, b.xmax - b.xmin, b.ymax - b.ymin);
      return;
    }
    default: return;  // 104 and 108 do nothing
  }
}

// --- Color (700) -------------------------------------------------------------

const char* const kTransformNames[8] = {"ra", "rb", "ga", "gb", "ba", "bb", "aa", "ab"};

// The display object of the clip the receiver's "target" names, after the
// security rule of the application sandbox; null when it may not act.
CoreDisplayObject* colorTarget(StageClipTree& tree, NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  Script2Object* o = r->self.object();
  if (!o) return nullptr;
  Script2Value target;
  // The member is read on each call, so assigning a new target to the object redirects its later
  // calls.
  if (!script2::getMemberByName(rt, o, "target", &target, 0, nullptr) || target.isUndefined()) return nullptr;
  char* text = script2::toCString(rt, target);
  // The path is searched from the caller's timeline, so the same relative text can name different
  // clips for different callers.
  script2::Script2Timeline* t = text ? script2::findTargetTimelineChecked(rt, r->timeline, text) : nullptr;
  std::free(text);
  if (!t) return nullptr;
  CorePlayer& player = tree.player();
  Script2Object* clip = tree.scriptObjectOf(t);
  SecurityContext* clipContext = clip ? player.script2ObjectContext(clip) : nullptr;
  // A clip whose context is in the application sandbox answers only to that same context, for
  // reading as well as writing. The rule does not apply when the clip has no context or when no
  // context is current.
  if (clipContext && clipContext->sandboxType() == kSandboxApplication && player.securityContexts()) {
    SecurityContext* current = player.securityContexts()->currentContext();
    if (current && current != clipContext) return nullptr;
  }
  return StageClipTree::node(tree.nodeOfTimeline(t));
}

// Unlike markChanged, this takes the clip from the timeline at any movie version.
void applyColor(CoreDisplayObject* n, ColorTransformRecord c) {
  c.classify();
  n->setColorTransform(c);
  n->invalidate(CoreDisplayObject::kChanged);
  n->setFlags(CoreDisplayObject::kScriptOwned);
}

void colorDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  const uintptr_t m = r->method;
  if (m > 3) return;
  // The arguments as the methods read them, converted first.
  Script2Value given;
  if (m == 0 || m == 1) {
    if (r->argc < 1) return;
    given = r->args[0];
    if (m == 0) {
      script2::script2ConvertObjectToNumber(rt, given);
    } else {
      script2::ensureObjectValue(rt, given);
      if (!given.isObject()) return;
      // Gathers the eight named values now, before the clip is looked up, as their conversion may
      // run script.
      script2::copyNamedNumbers(rt, given, kTransformNames, 8);
      if (!given.isObject()) return;
    }
  }
  StageClipTree* tree = stageTree(rt);
  if (!tree) return;
  // Looked up after the conversions, so a clip removed by their script is not held here.
  CoreDisplayObject* n = colorTarget(*tree, r);
  if (!n) return;
  // A copy of the present colour: fields that a setter does not mention keep their values when it
  // is written back.
  ColorTransformRecord c = n->colorTransform();
  switch (m) {
    case 0: {
      const uint32_t color = uint32_t(script2::script2ToInt32(rt, given));
      c.redMultiplier = c.greenMultiplier = c.blueMultiplier = 0;
      c.redOffset = int16_t((color >> 16) & 0xFF);
      c.greenOffset = int16_t((color >> 8) & 0xFF);
      c.blueOffset = int16_t(color & 0xFF);
      applyColor(n, c);
      return;
    }
    case 1: {
      // In the order of kTransformNames, multiplier then offset for each channel; the even and odd
      // tests below depend on it.
      int16_t* fields[8] = {&c.redMultiplier, &c.redOffset,  &c.greenMultiplier, &c.greenOffset,
                            &c.blueMultiplier, &c.blueOffset, &c.alphaMultiplier, &c.alphaOffset};
      for (int i = 0; i < 8; ++i) {
        Script2Value v;
        // A member that is absent or undefined leaves its field alone, so an object with only ra
        // changes just the red multiplier.
        if (!script2::getMemberByName(rt, given.object(), kTransformNames[i], &v, 0, nullptr) || v.isUndefined())
          continue;
        // Multipliers come as percentages, so 50 is stored as 128 and 100 as 256; offsets are
        // truncated to whole numbers.
        const double x = script2::script2ToNumber(rt, v);
        *fields[i] = i % 2 == 0 ? low16(x * 256 / 100) : low16(double(numeric::modularDoubleToInt32(x)));
      }
      applyColor(n, c);
      return;
    }
    case 2: {
      // The offsets as stored, with their sign bits.
      const int32_t rgb = int32_t(uint32_t(int32_t(c.redOffset)) << 16 | uint32_t(int32_t(c.greenOffset)) << 8 |
                                  uint32_t(int32_t(c.blueOffset)));
      // Offsets of 255, 0 and 0 give 16711680, while a blue offset of -1 fills all the bits and
      // gives -1.
      r->result = Script2Value::fromNumber(rt, double(rgb));
      return;
    }
    default: {
      // An identity answers the default fields whatever the stored ones hold.
      if (c.kind == ColorTransformRecord::kIdentity) c = ColorTransformRecord{};
      Script2Object* out = script2::createObject(rt, 8);
      // Keeps the new object referenced while its members are added and its class is set.
      Script2Value hold = Script2Value::fromObject(rt, out);
      const int16_t values[8] = {c.redMultiplier, c.redOffset,  c.greenMultiplier, c.greenOffset,
                                 c.blueMultiplier, c.blueOffset, c.alphaMultiplier, c.alphaOffset};
      // Undoes the setter's scaling, but what was truncated is lost: 33 percent is stored as 84
      // and comes back as 32.8125.
      for (int i = 0; i < 8; ++i)
        out->setNumberMember(kTransformNames[i], i % 2 == 0 ? double(values[i]) * 100 / 256 : double(values[i]));
      rt.host().setObjectClass(out, "Object");
      r->result = hold;
      return;
    }
  }
}

}  // namespace
}  // namespace color_natives

// Gives code outside this file the same narrowing that the transform setter uses.
ColorTransformRecord script2ColorTransformDisplayForm(const Script2ColorTransform& c) {
  return color_natives::displayForm(c);
}

// The dispatchers above are local to this file and are reached only through these registrations.
void installScript2ColorNatives() {
  script2::setFamilyDispatcher(kScript2ColorTransformClass, &color_natives::colorTransformDispatch);
  script2::setFamilyDispatcher(kScript2TransformClass, &color_natives::transformDispatch);
  script2::setFamilyDispatcher(kScript2ColorClass, &color_natives::colorDispatch);
}

}  // namespace tq
