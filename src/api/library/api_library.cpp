/*
 * Reads the API block into a script core once and connects the player, which sits below this
 * layer, to the natives above it. Registration hands the player a table of two functions and
 * installs the process-wide hooks; loading through that table sets a core's error dispatchers and
 * then answers its pool. The pool crosses that boundary as an untyped pointer, which the
 * declared-class check casts back. Two helpers at the end serve the zip archive code and work on
 * entries through their public script properties.
 */
#include "api/library/api_library.h"
#include "api/library/display/bitmap_data_natives.h"
#include "api/library/system/worker_natives.h"
#include "api/library/display/display_natives.h"
#include "api/library/display/display_node_binder.h"
#include "api/library/display/frame_label_natives.h"
#include "api/library/display/loader_natives.h"
#include "api/library/text/text_field_natives.h"
#include "api/library/text/StageText.native.h"
#include "stage/render/stage_root.h"
#include "surface/window/window_screen.h"
#include "player/display/events/event_dispatcher.h"
#include "player/script/queued_work.h"
#include "api/library/files/zip_entry_services.h"
#include "gpu3d/ktf/ktf_bitmap.h"
#include "player/script/zip_entries.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/date/date_core.h"
#include "vm/builtins/date/date_object.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"

#include <string>

#include "api_handles.h"
#include "player/script/player_script_core.h"
#include "vm/core/names/string_text.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/pool/type_env.h"
#include "vm/core/pool/verify_error.h"
#include "vm/core/traits/traits.h"
#include "vm/exec/loader/block_loader.h"

namespace tq::api_library {

const pc::AotAbcInfo& record() { return ::api::gen::kRecord; }

ConstantPool* loadApiLibrary(ScriptCore* core, TypeEnv* env) {
  const pc::AotAbcInfo& r = record();
  // A repeated call returns here before `env` is used, so `env` may be null once the core has its
  // pool.
  if (ConstantPool* pool = libraryPool(core, r)) return pool;
  // The library is read over the builtin domain, so the builtins must already be loaded into this
  // core.
  if (!core->builtinDomain()) internalError("loadApiLibrary: the core has read no builtin library");
  AbcLoadContext context = AbcLoadContext::forRecord(r, /*withNatives=*/true);
  // The raiser turns a reader's complaint into a C++ exception, whose text then goes into the
  // internal error below.
  try {
    ThrowingRaiser raiser;
    return readAndAnnounceLibrary(env, {r.block, size_t(r.blockLength)}, &raiser, &context, kApiVersion);
  } catch (const RaisedError& e) {
    internalError(std::string("loadApiLibrary: the API block does not read: ") + e.what());
  }
}

// A placeholder needs both marks, the private namespace and the name prefix; a class with only one
// of them counts as declared.
bool isDeclaredClass(const ConstantPool* pool, uint32_t number) {
  // The bound is tested before the number is used as an index: with 833 classes, 832 is the last
  // one looked up and 833 answers false.
  if (!pool || number >= pool->classCount()) return false;
  const Traits* t = pool->instanceTraits[number];
  // Placeholders are declgen's "placeholder$<n>" in a private namespace.
  return t && !(t->ns() && t->ns()->kind() == Namespace::kPrivate && t->name() &&
                utf8Text(t->name()).starts_with("placeholder$"));
}

namespace {

// The dispatchers belong to the core, so they are set on each call, even when the pool was read
// before.
void* load(PlayerScriptCore* core, TypeEnv* env) {
  // Uncaught errors travel the loader infos' chain (the loading classes').
  core->setUncaughtErrorDispatch(&::api::natives::dispatchUncaughtError);
  // So do refused imports (the importing movie's loader info).
  core->setImportRefusalDispatch(&::api::natives::dispatchImportRefusal);
  return loadApiLibrary(core, env);
}

// The cast is unchecked: `pool` must be null or the pointer that `load` answered.
bool declared(const void* pool, uint32_t number) {
  return isDeclaredClass(static_cast<const ConstantPool*>(pool), number);
}

// Static storage matters, because registration passes on this table's address.
const PlayerApiLibrary kLibrary{&load, &declared};

}  // namespace

// The layers below cannot name these natives, so each is given a function pointer or a host object
// to call through.
void registerWithPlayer() {
  registerPlayerApiLibrary(&kLibrary);
  api::installBitmapDataResolver();
  api::natives::installWorkerHooks();
  // Display objects bind to the stage's display list.
  setDisplayNodeBinder(api::natives::stageDisplayNodeBinder());
  setFrameScriptHost(api::natives::stageFrameScriptHost());
  tq::setWindowStageScript(api::natives::stageWindowScript());
  setDefaultDisplayScriptHost(api::natives::stageDisplayScriptHost());
  setRenderAudience(&api::natives::renderHeardBy);
  setFrameLabelDue(&api::natives::frameLabelDue);
  setNamedChildRelease(&api::natives::releaseNamedChild);
  // Nodes name their display objects; events reach them through those.
  setPeerDispatcherLookup(&api::natives::dispatcherOfPeer);
  // Stage texts' controls follow the stage's view.
  setViewChangeListener(&api::natives::stageTextFollowsView);
  api::natives::installGraphicsDrawing();
  api::natives::installTextFieldPainter();
  api::natives::installTextInputBridge();
  api::natives::installStyleSheetLookup();
  // KTF texture containers embedded as images draw as sheets of levels.
  ktf::installKtfBitmapDecoder();
}

}  // namespace tq::api_library

// --- what the zip archive code asks of its entries ----------------------------

namespace tq::api_library {

// Assigning through the public property takes the same path as a script's assignment, so the
// entry's C++ type need not be known here. Each call makes a new Date.
void setZipEntryModifiedFromDos(Toplevel* toplevel, ScriptObject* entry, uint32_t dosDate, uint32_t dosTime) {
  double t = date::timeClip(dosDateTimeToTime(dosDate, dosTime));
  toplevel->setPublicProperty(entry->toAtom(), "modified", DateObject::create(toplevel, t)->toAtom());
}

// Reading the property can run the entry's getter, which may create an empty ByteArray.
uint32_t zipEntryDataCrc32(Toplevel* toplevel, ScriptObject* entry) {
  Atom data = toplevel->getPublicProperty(entry->toAtom(), "data");
  // The atom's tag is tested before its pointer is used, and the dynamic cast then turns down
  // objects other than byte arrays.
  auto* bytes = atomIsObject(data) ? dynamic_cast<ByteArrayObject*>(static_cast<ScriptObject*>(atomPointer(data)))
                                   : nullptr;
  // A missing or unsuitable value counts as zero bytes, giving the same checksum as an empty
  // ByteArray.
  if (!bytes) return zipCrc32(nullptr, 0);
  // The whole array is summed from its first byte; its read position plays no part.
  return zipCrc32(bytes->bytes().readableData(), bytes->bytes().length());
}

}  // namespace tq::api_library
