// The 3D natives: StageLayer3D asks the window for a device on a later
// frame (the GL context of a GPU-drawn stage; a software stage has none,
// so the request ends in an "error" event with 3702), Context3D turns
// calls into Device3D operations with the 3D API's errors, and the buffer,
// program and texture objects hand their data to their device resources.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Display3D.native.h"
#include "geometry/geometry.h"
#include "api/library/geom/Geom.native.h"
#include "api/library/media/camera_natives.h"
#include "api/library/net/NetStream.native.h"
#include "api/library/net/Net.native.h"
#include "api/glint/display3D/Context3D.h"
#include "api/glint/geom/Point.h"
#include "api/glint/geom/Rectangle.h"
#include "api/library/display/bitmap_data_natives.h"
#include "gc/collector/collector.h"
#include "gpu3d/device/stage_plane.h"
#include "gpu3d/gl/gl_device3d.h"
#include "gpu3d/ktf/ktf_upload.h"
#include "player/core/player/core_player.h"
#include "surface/window/player_window_host.h"
#include "player/core/player/platform_player.h"
#include "player/display/events/event_dispatcher.h"
#include "player/display/input/stage_screen.h"
#include "player/display/player_stage/player_stage.h"
#include "player/script/native_checks.h"
#include "player/script/player_messages.h"
#include "player/script/player_script_core.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "render/gles/gpu_display_context.h"
#include "stage/render/stage_root.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"
#include "geometry/geometry.h"

namespace api::natives {

using tq::Atom;
using tq::SRECT;
using tq::String;
namespace g3 = tq::gpu3d;

namespace {

// These numbers pick the script class that apiClass builds or dispatchFromPlayer sends. The create
// natives cast the built object by the class they asked for: the index buffer, vertex buffer and
// program numbers are read back as Buffer3DObject, the texture numbers as TextureBaseObject or
// VideoTextureObject. A number and the cast beside its use must therefore change together.
constexpr uint32_t k3dEventClass = 315;
constexpr uint32_t k3dErrorEventClass = 317;
constexpr uint32_t k3dContext3DClass = 436;
constexpr uint32_t k3dTextureClass = 438;
constexpr uint32_t k3dCubeTextureClass = 439;
constexpr uint32_t k3dRectangleTextureClass = 440;
constexpr uint32_t k3dVideoTextureClass = 441;
constexpr uint32_t k3dVideoTextureEventClass = 349;
constexpr uint32_t k3dIndexBuffer3DClass = 610;
constexpr uint32_t k3dVertexBuffer3DClass = 611;
constexpr uint32_t k3dProgram3DClass = 612;

// Message ids shared by several natives. The script error class is chosen where an id is raised:
// 3669 goes out as a RangeError, 3694, 3768 and 3710 as a plain Error, and 3702 as the id of an
// "error" event rather than an exception.
constexpr int32_t k3dBadInputSize = 3669;
constexpr int32_t k3dDisposed = 3694;
constexpr int32_t k3dInBackground = 3768;
constexpr int32_t k3dNotAvailable = 3702;
constexpr int32_t k3dOperationFailed = 3710;

// An unchecked cast: it holds while the object lives on a player's script core.
// requestingCompatibility and detachSource, which can't count on that, test with dynamic_cast
// instead.
tq::PlayerScriptCore* scriptCoreOf(tq::ScriptObject* o) {
  return static_cast<tq::PlayerScriptCore*>(o->core());
}

// Null when the core has no player or when the player's screen is not a PlayerStage. Callers take
// null as having no stage: frameUpdate then makes no device, and updateUnderlay leaves at once.
tq::PlayerStage* playerStageOf(tq::ScriptObject* o) {
  tq::CorePlayer* player = scriptCoreOf(o)->player();
  return player ? dynamic_cast<tq::PlayerStage*>(player->screen()) : nullptr;
}

// The index of a string in a table of names; ArgumentError 2008 naming
// the parameter for any other string, TypeError 2007 for null.
template <size_t N>
int32_t lookup(tq::ScriptObject* self, String* value, const char* const (&names)[N],
               const char* parameter) {
  // Null is refused before the conversion to UTF-8, so the text below is made from a real string.
  tq::throwIfNull(self, value, parameter);
  const std::string text = tq::utf8Text(value);
  // The match is exact, case included, and the result is the position in the table. For the blend
  // factors "oneMinusSourceAlpha" gives 4, and that 4 goes to the device as it is, so the order of
  // a table's names is part of the device interface.
  for (size_t i = 0; i < N; ++i)
    if (text == names[i]) return int32_t(i);
  // Reached when no name matched. There is no value to return after it, so the call has to raise.
  tq::check_raise::notAcceptedValue(self->toplevel(), parameter);
}

// Positions in this table are the blend factor numbers given to Device3D::setBlendFactors and
// written to the call record. Inserting a name anywhere but at the end renumbers the ones after
// it.
const char* const kBlendFactors[] = {"zero",
                                     "one",
                                     "sourceColor",
                                     "sourceAlpha",
                                     "oneMinusSourceAlpha",
                                     "oneMinusSourceColor",
                                     "destinationColor",
                                     "destinationAlpha",
                                     "oneMinusDestinationAlpha",
                                     "oneMinusDestinationColor"};
// The same positions serve the depth test and the stencil compare: setDepthTest and
// setStencilActions both look names up here, so "lessEqual" is 3 for either of them.
const char* const kCompareModes[] = {"always", "never",        "less",    "lessEqual",
                                     "equal",  "greaterEqual", "greater", "notEqual"};
// Shared by setCulling and setStencilActions, which both pass the position on as the face number.
// "none" is therefore accepted by the lookup of either call.
const char* const kFaces[] = {"none", "front", "back", "frontAndBack"};
const char* const kStencilActions[] = {
    "keep",   "zero",          "incrementSaturate", "decrementSaturate",
    "invert", "incrementWrap", "decrementWrap",     "set"};
const char* const kWrapModes[] = {"clamp", "repeat", "clamp_u_repeat_v", "repeat_u_clamp_v"};
const char* const kFilters[] = {"nearest",       "linear",        "anisotropic2x",
                                "anisotropic4x", "anisotropic8x", "anisotropic16x"};
const char* const kMipFilters[] = {"mipnone", "mipnearest", "miplinear"};
const char* const kProgramTypes[] = {"vertex", "fragment"};
const char* const kBufferUsages[] = {"staticDraw", "dynamicDraw"};
// Runs in parallel with kRenderModeValues: the position found here is the index there. The two
// part company after "opengles2", where "directx10" at position 5 has the value 6 and "empty" at
// position 6 has the value 23, so a mode must be added to both arrays at the same place.
const char* const kRenderModes[] = {"auto",      "software",  "opengl", "directx9",
                                    "opengles2", "directx10", "empty"};
const int32_t kRenderModeValues[] = {0, 1, 2, 3, 4, 6, 23};
// The position is the profile level used throughout: 0 is baselineConstrained, 1 baseline, 4
// standard, 6 enhanced. Tests such as profile() < 5 or profile() <= 3, the bits of profileMask_,
// the suffixes of get_driverInfo and kProfileApiVersions all count on this order.
const char* const kProfiles[] = {
    "baselineConstrained", "baseline", "baselineExtended", "standardConstrained", "standard",
    "standardExtended",    "enhanced"};
// The player API version each profile level needs (0: none).
const int32_t kProfileApiVersions[] = {0, 0, 30, 42, 38, 44, 62};

// The two arrays are parallel: the position of a name picks the device's format code, so the names
// may keep their order whatever values the codes have.
int32_t vertexFormatOf(tq::ScriptObject* self, String* format) {
  static const char* const names[] = {"float1", "float2", "float3", "float4", "bytes4"};
  static const int32_t codes[] = {g3::kFloat1, g3::kFloat2, g3::kFloat3, g3::kFloat4, g3::kBytes4};
  return codes[lookup(self, format, names, "vertexStreamFormat")];
}

uint32_t textureFormatOf(tq::ScriptObject* self, String* format) {
  tq::throwIfNull(self, format, "textureFormat");
  const std::string text = tq::utf8Text(format);
  // Format numbers run from 1 to 15, and a number without a description is passed over. What is
  // returned has therefore been found by textureFormatInfo, which is why the create natives use
  // that description afterwards without testing it for null.
  for (uint32_t f = 1; f <= 15; ++f)
    if (const g3::TextureFormatInfo* info = g3::textureFormatInfo(f); info && text == info->name)
      return f;
  tq::check_raise::notAcceptedValue(self->toplevel(), "textureFormat");
}

// Takes 64 bits so that signed arguments, unsigned device limits and sums of both can go into a
// message without wrapping.
String* number(tq::ScriptObject* self, int64_t v) {
  return self->core()->newStringUTF8(std::to_string(v).c_str());
}

// A program's validation, limit or translation error with the arguments
// its message kind takes, in the order of its text's %1, %2, ...
[[noreturn]] void raiseProgramError(tq::ScriptObject* self, const tq::kgal::KgalErrorReport& r) {
  using tq::kgal::ErrorKind;
  // The report's pieces become strings before the switch, since most message kinds share the
  // program name and the token number. Each case ends in a throw, so there are no breaks: a case
  // added without one would run into the next.
  tq::Toplevel* t = self->toplevel();
  tq::ScriptCore* core = self->core();
  // A report without an id of its own is raised as 3710, so a message text can be found for it.
  const int32_t id = r.errorId ? r.errorId : k3dOperationFailed;
  auto text = [&](const char* s) { return core->newStringUTF8(s ? s : ""); };
  String* program = text(r.programName);
  String* token = number(self, r.tokenNumber);
  constexpr uint32_t kError = tq::builtin_classes::kError;
  switch (r.kind) {
    case ErrorKind::kProgram:
      t->throwError(kError, id, {program});
    case ErrorKind::kProgramInt:
      t->throwError(kError, id, {program, number(self, r.intArgument), token});
    case ErrorKind::kProgramName:
      t->throwError(kError, id, {program, text(r.nameArgument), token});
    case ErrorKind::kText:
      // A text argument takes the place of the token number; without a text the token number fills
      // the same slot, so the message has its one argument in both cases.
      t->throwError(kError, id, {r.text ? text(r.text) : token});
    case ErrorKind::kOperand:
      t->throwError(kError, id, {program, text(r.operandName), token, number(self, r.intArgument)});
    case ErrorKind::kLimit:
      t->throwError(kError, id,
                    {text(r.vertexFlag ? "vertex" : "fragment"), number(self, r.limit),
                     number(self, r.detected)});
    default:
      t->throwError(kError, id);
  }
}

// A device check's error as the script error of its class.
[[noreturn]] void raise3D(tq::ScriptObject* self, const g3::Error3D& e) {
  tq::Toplevel* t = self->toplevel();
  // Errors from a program's checks leave here first: their arguments are names and limits in the
  // report, not the numbers in args that the rest of this function reads.
  if (e.fromProgram) raiseProgramError(self, e.program);
  // Range and argument errors keep their script class; whatever other class the device gives
  // becomes a plain Error.
  const uint32_t cls = e.errorClass == g3::Error3D::kRangeError ? tq::builtin_classes::kRangeError
                       : e.errorClass == g3::Error3D::kArgumentError
                           ? tq::builtin_classes::kArgumentError
                           : tq::builtin_classes::kError;
  // argc tells how many of args are filled. 0, 1 and 2 have cases of their own and a larger count
  // sends three, so a message gets just the arguments its text has places for.
  switch (e.argc) {
    case 0:
      t->throwError(cls, e.id);
    case 1:
      t->throwError(cls, e.id, {number(self, e.args[0])});
    case 2:
      t->throwError(cls, e.id, {number(self, e.args[0]), number(self, e.args[1])});
    default:
      t->throwError(cls, e.id,
                    {number(self, e.args[0]), number(self, e.args[1]), number(self, e.args[2])});
  }
}

// Stands in for a failure that the device reported without giving an id, so that raise has a
// message to show.
g3::Error3D failedOperation() {
  g3::Error3D e;
  e.id = k3dOperationFailed;
  return e;
}

// Builds an object of the numbered script class through its constructor with no arguments; the one
// slot in argv is the null receiver in front of the arguments. The result is untyped, and the
// caller casts it to the native type that belongs to the number.
tq::ScriptObject* constructApi(tq::ScriptObject* self, uint32_t number) {
  Atom argv[1] = {tq::kNullObjectAtom};
  Atom made = scriptCoreOf(self)->apiClass(self->toplevel(), number)->construct(0, argv);
  return static_cast<tq::ScriptObject*>(tq::atomPointer(made));
}

// A coordinate as a whole number (NaN and infinities 0, clamped to 32 bits).
int32_t wholeOf(double v) {
  // Rounds down, not towards zero: 10.9 becomes 10 and -0.5 becomes -1. The clamp works on the
  // double before the conversion, so 3e9 becomes 2147483647 instead of overflowing the cast.
  return std::isfinite(v) ? int32_t(std::clamp(std::floor(v), -2147483648.0, 2147483647.0)) : 0;
}

// The "error" ErrorEvent with that id and its message.
void dispatchErrorEvent(EventDispatcherObject* target, int32_t id) {
  // Slot 0 is the null receiver and is not counted: the five arguments are the event type, two
  // false flags, the message text and the id as a number.
  tq::ScriptCore* core = target->core();
  Atom argv[6] = {tq::kNullObjectAtom,
                  core->internStringUTF8("error")->toAtom(),
                  tq::kFalseAtom,
                  tq::kFalseAtom,
                  core->newStringUTF8(tq::playerMessageText(id))->toAtom(),
                  tq::atomFromDouble(core->collector(), double(id))};
  target->dispatchFromPlayer(k3dErrorEventClass, 5, argv);
}

// Without a player the starting API version answers, so version checks still have a number to
// compare with.
int32_t playerApiVersion(tq::ScriptObject* self) {
  tq::CorePlayer* player = scriptCoreOf(self)->player();
  return player ? player->apiVersion() : tq::CorePlayer::kApiVersionAtStart;
}

// The 3D category's records: only while the profiler takes it.
tq::PlayerTelemetryOutlet* telemetryOf(tq::ScriptObject* self) {
  tq::CorePlayer* player = scriptCoreOf(self)->player();
  return player ? player->telemetry() : nullptr;
}
// Callers that must first build a copy of their data ask this before doing so; the others go
// straight to record3D, which asks by itself.
bool recording3D(tq::ScriptObject* self) {
  tq::PlayerTelemetryOutlet* t = telemetryOf(self);
  return t && t->categoryActive("3D");
}
void record3D(tq::ScriptObject* self, const char* metric, const tq::TelemetryRecordClass& type,
              std::initializer_list<tq::TelemetryRecordField> fields) {
  // The field list travels as a bare pointer, so its length is not passed along. The member count
  // inside the type says how many fields there are, and the list must hold at least that many.
  if (recording3D(self)) telemetryOf(self)->recordMetric(metric, type, fields.begin());
}
tq::TelemetryRecordField bytesField(const void* data, size_t length) {
  return tq::TelemetryRecordField::ofBytes(static_cast<const uint8_t*>(data), uint32_t(length));
}

// A texture level handed to the device: its pixels as sent (rows of
// bytesPerLine), their format number, the texture's compressed encoding, the
// size and level (a cube adds its side; a rectangle has one level).
void recordTextureUpload(tq::ScriptObject* self, const g3::TextureResource3D& t, const void* data,
                         uint32_t bytesPerLine, int32_t format, uint32_t w, uint32_t h,
                         uint32_t side, uint32_t miplevel) {
  if (!recording3D(self)) return;
  using Field = tq::TelemetryRecordField;
  // Rows are taken as packed: a 64 by 32 level of four-byte pixels has 256 bytes a line and 8192
  // bytes in all. The product is made in size_t so that it isn't cut to 32 bits on the way.
  const Field pixels = bytesField(data, size_t(bytesPerLine) * h);
  if (t.type() == g3::kTypeRectangleTexture) {
    static const char* const kMembers[] = {"textureId", "srcdata", "srcbytesperline", "srcformat",
                                           "srcw",      "srch",    "inverted"};
    record3D(self, ".3d.as.RectangleTexture.Upload", {"RectangleTexture3D_upload", kMembers, 7},
             {Field::ofId(t.id()), pixels, Field::ofInt(int32_t(bytesPerLine)), Field::ofInt(format),
              Field::ofInt(int32_t(w)), Field::ofInt(int32_t(h)), Field::ofBool(false)});
    return;
  }
  static const char* const kMembers[] = {"textureId", "srcdata", "srcbytesperline", "srcformat",
                                         "srccompressedformat", "srcw", "srch", "inverted",
                                         "miplevel", "side"};
  // Both kinds share one member table and one field list of ten with the side at the end. A 2D
  // texture declares nine members and so leaves the side out, which is why the side has to stay
  // last.
  const bool cube = t.type() == g3::kTypeCubeTexture;
  record3D(self, cube ? ".3d.as.CubeTexture.Upload" : ".3d.as.Texture.Upload",
           {cube ? "CubeTexture3D_upload" : "Texture3D_upload", kMembers, cube ? 10 : 9},
           {Field::ofId(t.id()), pixels, Field::ofInt(int32_t(bytesPerLine)), Field::ofInt(format),
            Field::ofInt(int32_t(t.compressedEncoding())), Field::ofInt(int32_t(w)),
            Field::ofInt(int32_t(h)), Field::ofBool(false), Field::ofUint(miplevel), Field::ofUint(side)});
}

// A resource's dispose: by script, or (disposedByGC) of an object the
// collector destroyed while it held the resource.
void recordDispose(tq::ScriptObject* self, int32_t type, uint32_t id, bool disposedByGC) {
  static const char* const kIndex[] = {"indexBufferId", "disposedByGC"};
  static const char* const kVertex[] = {"vertexBufferId", "disposedByGC"};
  static const char* const kProgram[] = {"programId", "disposedByGC"};
  static const char* const kTexture[] = {"textureId", "disposedByGC"};
  // One row for each resource type that reports its disposal, with the metric, the record's class
  // name and the name of its id member. A type without a row goes through the loop and writes
  // nothing.
  static const struct {
    int32_t type;
    const char *metric, *cls;
    const char* const* members;
  } kKinds[] = {
      {g3::kTypeIndexBuffer, ".3d.as.IndexBuffer.dispose", "IndexBuffer3D_dispose", kIndex},
      {g3::kTypeVertexBuffer, ".3d.as.VertexBuffer.dispose", "VertexBuffer3D_dispose", kVertex},
      {g3::kTypeProgram, ".3d.as.Program3D.dispose", "Program3D_dispose", kProgram},
      {g3::kTypeTexture, ".3d.as.Texture.dispose", "Texture3D_dispose", kTexture},
      {g3::kTypeCubeTexture, ".3d.as.CubeTexture.dispose", "CubeTexture3D_dispose", kTexture},
      {g3::kTypeRectangleTexture, ".3d.as.RectangleTexture.dispose", "RectangleTexture3D_dispose",
       kTexture},
  };
  for (const auto& k : kKinds)
    if (k.type == type)
      record3D(self, k.metric, {k.cls, k.members, 2},
               {tq::TelemetryRecordField::ofId(id), tq::TelemetryRecordField::ofBool(disposedByGC)});
}
void recordDispose(tq::ScriptObject* self, const g3::Resource3D& r) {
  // For disposal by script. It reads the type and id from the resource itself, so callers run it
  // before they let go of their reference.
  recordDispose(self, r.type(), r.id(), false);
}

// The finaliser of a buffer, program or texture object that still holds
// its resource. It touches nothing of the script side (the player may be
// going away): the device, when there still is one, keeps the resource's
// type and id for the context's next present to record.
void noteCollected(g3::Resource3D* r) {
  // A resource whose context is already disposed has no device left and leaves no note. Otherwise
  // Context3DObject::writeCollectedDisposes later turns the note into a record with disposedByGC
  // true.
  if (r && r->device()) r->device()->noteCollected(*r);
}

tq::ByteArray* byteArrayOf(tq::pc::ObjectHandle handle) {
  // Yields null when the object isn't a ByteArray; callers hand the result to throwIfNull, so a
  // wrong object is reported under the parameter's name just as null is.
  tq::ByteArrayObject* o =
      tq::ByteArrayObject::asByteArray(tq::pc::Value::ofObject(handle.p).word());
  return o ? &o->bytes() : nullptr;
}

// The frame step of a layer with a pending request.
class Layer3DFrameStep final : public tq::PlayerScriptCore::FrameStep {
 public:
  // The root keeps the layer from being collected while the step waits in the queue, so a request
  // is still answered when script holds no other reference to the layer.
  Layer3DFrameStep(tq::Collector* c, StageLayer3DObject* layer) : layer_(c, layer) {}
  void run() override {
    if (auto* layer = static_cast<StageLayer3DObject*>(layer_.get())) layer->frameUpdate();
  }

 private:
  tq::GCRootRC<tq::ScriptObject> layer_;
};

}  // namespace

// ---- Context3D ----

Context3DObject::~Context3DObject() {
  // The remaining members go in reverse order of declaration: device_ is destroyed before host_,
  // so the device can still reach the GL context it was made on while it frees its resources.
  layer_ = nullptr;
}

bool Context3DObject::gcTrace(tq::Collector* c, size_t cursor) {
  // The layer and its context refer to each other. Tracing this link lets the collector see the
  // pair as a whole; the base class then carries on with its own references and decides the
  // result.
  layer_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

void Context3DObject::attachDevice(StageLayer3DObject* layer,
                                   std::shared_ptr<tq::glsl::GlContextHost> host,
                                   std::unique_ptr<g3::Device3D> device) {
  // An earlier device goes before host_ is replaced. Assigning the new host first could free the
  // GL context that the old device still needs for its own destruction.
  device_.reset();
  host_ = std::move(host);
  device_ = std::move(device);
  layer_ = layer;
  tq::PlayerTelemetryOutlet* t = telemetryOf(this);
  if (t && t->active() && device_)
    t->textMetric(".platform.3d.driverinfo", device_->driverInfo().c_str());
}

// Every GPU operation of script passes here: in the background the
// platform takes the GPU away, and the call raises 3768 instead of
// reaching a context lock that would refuse it.
static void refuseGpuInBackground(tq::Toplevel* top) {
  if (!tq::glsl::gpuAllowedNow()) top->throwError(tq::builtin_classes::kError, k3dInBackground);
}

g3::Device3D* Context3DObject::live() {
  // Disposal is tested first, so a disposed context reports 3694 even in the background. The
  // result can still be null when no device is attached: the create natives and
  // configureBackBuffer turn that into 3710, while drawing and state calls skip the device.
  if (disposed_) toplevel()->throwError(tq::builtin_classes::kError, k3dDisposed);
  refuseGpuInBackground(toplevel());
  return device_.get();
}

void Context3DObject::raise(const g3::Error3D& error) {
  raise3D(this, error);
}

bool Context3DObject::recording() {
  return recording3D(this);
}

void Context3DObject::record(const char* method, const tq::TelemetryRecordClass& type,
                             std::initializer_list<tq::TelemetryRecordField> fields) {
  // Asked before the name is put together, so a call costs no string while the profiler is off.
  if (!recording()) return;
  const std::string name = std::string(".3d.as.Context3D.") + method;
  telemetryOf(this)->recordMetric(name.c_str(), type, fields.begin());
}

String* Context3DObject::get_driverInfo() {
  // A context that never got a device gives the same answer as a disposed one.
  if (disposed_ || !device_) return core()->newStringUTF8("Disposed");
  std::string text = device_->driverInfo();
  // Indexed by profile level. Level 1, baseline, has no suffix and shows the driver text alone,
  // while level 4 appends " (Standard)". The range test below keeps an unexpected level from
  // reading past the table.
  static const char* const suffix[] = {" (Baseline Constrained)",
                                       "",
                                       " (Baseline Extended)",
                                       " (Standard Constrained)",
                                       " (Standard)",
                                       " (Standard Extended)",
                                       " (Enhanced)"};
  // The stage is drawn by the GPU (compositing kind 2 here).
  if (layer_.get() && device_->profile() >= 0 && device_->profile() <= 6)
    text += suffix[device_->profile()];
  return core()->newStringUTF8(text.c_str());
}

String* Context3DObject::get_profile() {
  // Disposed and deviceless contexts are both mapped to -1, which the range test turns into a null
  // string. Levels 0 to 6 give back the names that requestContext3D accepts.
  const int32_t level = disposed_ || !device_ ? -1 : device_->profile();
  if (level < 0 || level > 6) return nullptr;
  return core()->newStringUTF8(kProfiles[level]);
}

int32_t Context3DObject::get_backBufferWidth() {
  // The size counts once a configuration has succeeded: before that, after a failed one and after
  // dispose the answer is 0. It is in device pixels, so with a best-resolution scale it can differ
  // from the size script asked for.
  return configured() && device_ ? int32_t(device_->backBufferWidth()) : 0;
}
int32_t Context3DObject::get_backBufferHeight() {
  return configured() && device_ ? int32_t(device_->backBufferHeight()) : 0;
}
int32_t Context3DObject::get_maxBackBufferWidth() {
  // Needs no configuration, since script reads the limit to choose a size. After dispose device_
  // is null and the answer is 0.
  return device_ ? int32_t(device_->maxBackBufferWidth()) : 0;
}
int32_t Context3DObject::get_maxBackBufferHeight() {
  return device_ ? int32_t(device_->maxBackBufferHeight()) : 0;
}

// A maximum below the configured size keeps the configured size.
void Context3DObject::set_maxBackBufferWidth(int32_t value) {
  if (!device_) return;
  // Negative values count as 0 first, so the conversion to unsigned cannot turn -1 into a huge
  // limit. With a configured width of 800 a value of 500 is then raised to 800; without a
  // configuration 500 is passed on.
  uint32_t v = uint32_t(std::max(value, 0));
  if (configured()) v = std::max(v, device_->backBufferWidth());
  device_->setMaxBackBufferWidth(v);
}
void Context3DObject::set_maxBackBufferHeight(int32_t value) {
  if (!device_) return;
  uint32_t v = uint32_t(std::max(value, 0));
  if (configured()) v = std::max(v, device_->backBufferHeight());
  device_->setMaxBackBufferHeight(v);
}

double Context3DObject::get_totalGPUMemory() {
  return device_ && !disposed_ ? double(device_->totalGPUMemory()) : 0.0;
}

void Context3DObject::set_ignoreResourceLimits(bool value) {
  ignoreLimits_ = value;
  if (device_) device_->setIgnoreResourceLimits(value);
}

namespace {
// The stage window's scale: its content scale (this window has no zoom of
// its own). A best-resolution back buffer is made at it, and a layer whose
// back buffer was made at another scale is brought back to it.
g3::BackBufferScale windowScaleOf(tq::PlayerStage* stage) {
  // Without a stage the scale stays as constructed, which is what an unscaled back buffer carries
  // too, so the two compare as equal and no correction is made.
  g3::BackBufferScale window;
  if (stage) window.set(0, stage->stage().contentScale);
  return window;
}
}  // namespace

void Context3DObject::configureBackBuffer(int32_t width, int32_t height, int32_t antiAlias,
                                          bool enableDepthAndStencil, bool wantsBestResolution,
                                          bool wantsBestResolutionOnBrowserZoom) {
  // The application declares whether its back buffers have depth and
  // stencil; a request that differs is refused before anything else.
  if (tq::CorePlayer* p = scriptCoreOf(this)->player();
      p && !p->depthAndStencilMatches(enableDepthAndStencil))
    toplevel()->throwError(tq::builtin_classes::kError, 3709);
  // Comes after the depth and stencil check, so a request that contradicts the application's
  // declaration raises 3709 even on a disposed context.
  g3::Device3D* d = live();
  if (!d) toplevel()->throwError(tq::builtin_classes::kError, k3dOperationFailed);
  // Out-of-range levels are brought into 0 to 8 rather than refused; the call record shows the
  // clamped value.
  antiAlias = std::clamp(antiAlias, 0, 8);
  tq::PlayerStage* stage = layer_.get() ? playerStageOf(this) : nullptr;
  const g3::BackBufferScale window = windowScaleOf(stage);
  // The scale is stored before the size is known to be good, because the size test, the device and
  // later layerSize all work from it. Without a stage the default scale is used and the requested
  // size is taken as it stands.
  scale_ = stage ? g3::bestResolutionScale(width, height, d->maxBackBufferWidth(),
                                           d->maxBackBufferHeight(), wantsBestResolution,
                                           wantsBestResolutionOnBrowserZoom, window)
                 : g3::BackBufferScale{};
  // The limits apply to the scaled size in device pixels, not to the numbers script passed, and in
  // 64 bits, so a large request times a scale still compares correctly. Both sides must be from 32
  // up to the device's maximum.
  const int64_t deviceW = scale_.scaled(width), deviceH = scale_.scaled(height);
  const bool allowedW = deviceW >= 32 && uint64_t(deviceW) <= d->maxBackBufferWidth();
  const bool allowedH = deviceH >= 32 && uint64_t(deviceH) <= d->maxBackBufferHeight();
  // The device is asked after both sides passed; a refused size never reaches it.
  const bool ok = (allowedW && allowedH) &&
                  d->configureBackBuffer(uint32_t(deviceW), uint32_t(deviceH), antiAlias,
                                         enableDepthAndStencil, scale_.factor[0], scale_.factor[1]);
  // A failed call also ends an earlier good configuration: the size getters then give 0 and the
  // layer hides its picture until a configuration succeeds.
  configured_ = ok;
  static const char* const kMembers[] = {"width", "height", "antialias", "depthstencil"};
  record("configureBackBuffer", {"Context3D_configureBackBuffer", kMembers, 4},
         {tq::TelemetryRecordField::ofInt(width), tq::TelemetryRecordField::ofInt(height),
          tq::TelemetryRecordField::ofInt(antiAlias),
          tq::TelemetryRecordField::ofBool(enableDepthAndStencil)});
  // Runs before the errors below are raised, so that the layer follows the new state, configured
  // or not, even when this call ends in an exception.
  if (auto* layer = static_cast<StageLayer3DObject*>(layer_.get())) layer->compositeFrame();
  tq::CorePlayer* player = scriptCoreOf(this)->player();
  // Movies of version 30 and later learn which side was wrong and the limits it must keep; older
  // ones get the general RangeError 3669 below for the same sizes.
  if (player && player->getRootMovieVersion() >= 30) {
    if (!allowedW)
      toplevel()->throwError(tq::builtin_classes::kError, 3780,
                             {number(this, 32), number(this, d->maxBackBufferWidth())});
    if (!allowedH)
      toplevel()->throwError(tq::builtin_classes::kError, 3781,
                             {number(this, 32), number(this, d->maxBackBufferHeight())});
  }
  if (!ok) toplevel()->throwRangeError(k3dBadInputSize);
  // Last, since it needs the new size to be in force: a constrained layer that now sticks out of
  // the window raises 3723, but the back buffer stays configured.
  if (auto* layer = static_cast<StageLayer3DObject*>(layer_.get())) layer->checkConstrainedBounds();
}

void Context3DObject::dispose(bool recreate) {
  // A second dispose does nothing. disposed_ is set before anything else, so whatever is reached
  // from here sees the context as gone and cannot start the same work again.
  if (disposed_) return;
  disposed_ = true;
  configured_ = false;
  // The list of collected resources lives in the device, so it is written out while there is still
  // one.
  if (device_) writeCollectedDisposes(*device_);
  // Resources keep their references but find no device from now on.
  device_.reset();
  host_.reset();
  // The layer is taken into a local and the member cleared before the call, so contextLost works
  // on a context that no longer points back at it. The recreate flag is passed on for the layer to
  // decide about a new request.
  auto* layer = static_cast<StageLayer3DObject*>(layer_.get());
  layer_ = nullptr;
  if (layer) layer->contextLost(recreate);
}

void Context3DObject::clear(double red, double green, double blue, double alpha, double depth,
                            uint32_t stencil, uint32_t mask) {
  // Without error checking a disposed context ignores the call quietly; with it, live raises 3694.
  // draw and present follow the same rule.
  if (disposed_ && !errorChecking_) return;
  g3::Device3D* d = live();
  if (!d) return;
  static const char* const kMembers[] = {"red",   "green",   "blue", "alpha",
                                         "depth", "stencil", "mask"};
  // The record holds depth to 0 to 1 and the stencil value to at most 255, so a stencil of 300 is
  // recorded as 255. The device is given the values as script passed them.
  record("clear", {"Context3D_clear", kMembers, 7},
         {tq::TelemetryRecordField::ofDouble(red), tq::TelemetryRecordField::ofDouble(green),
          tq::TelemetryRecordField::ofDouble(blue), tq::TelemetryRecordField::ofDouble(alpha),
          tq::TelemetryRecordField::ofDouble(std::clamp(depth, 0.0, 1.0)),
          tq::TelemetryRecordField::ofUint(std::min<uint32_t>(stencil, 255)),
          tq::TelemetryRecordField::ofUint(mask)});
  g3::Error3D error;
  // The device gets a place for its error when error checking is on; otherwise a failed clear
  // passes without a word. A failure without an id is raised as 3710.
  if (!d->clear(float(red), float(green), float(blue), float(alpha), float(depth), stencil, mask,
                errorChecking_ ? &error : nullptr) &&
      errorChecking_)
    raise(error.id ? error : failedOperation());
}

void Context3DObject::drawTriangles(api::glint_display3D::IndexBuffer3D indexBuffer,
                                    int32_t firstIndex, int32_t numTriangles) {
  // Zero instances with the flag false marks the plain draw; the flag, not the count, decides
  // which form the device runs and which record is written.
  draw(indexBuffer, firstIndex, numTriangles, 0, false);
}

void Context3DObject::drawTrianglesInstanced(api::glint_display3D::IndexBuffer3D indexBuffer,
                                             int32_t numInstances, int32_t firstIndex,
                                             int32_t numTriangles) {
  tq::throwIfNegative(this, numInstances, "numInstances");
  // Instancing needs level 5, standardExtended, or above. This test stands before draw, so a
  // disposed context raises 3787 here whether or not error checking is on, unlike drawTriangles,
  // which returns quietly when checking is off.
  if (!device_ || disposed_ || device_->profile() < 5)
    toplevel()->throwError(tq::builtin_classes::kError, 3787);
  draw(indexBuffer, firstIndex, numTriangles, numInstances, true);
}

void Context3DObject::draw(api::glint_display3D::IndexBuffer3D indexBuffer, int32_t firstIndex,
                           int32_t numTriangles, int32_t numInstances, bool instanced) {
  if (disposed_ && !errorChecking_) return;
  g3::Device3D* d = live();
  if (!d) return;
  tq::throwIfNull(this, indexBuffer.p, "indexBuffer");
  auto* buffer = static_cast<Buffer3DObject*>(indexBuffer.p);
  // Index buffers, vertex buffers and programs share the class Buffer3DObject, so the resource's
  // own type is tested before the cast. A disposed buffer and one of another type both end as
  // null.
  auto* resource = buffer->resource && buffer->resource->type() == g3::kTypeIndexBuffer
                       ? static_cast<g3::IndexBuffer3DResource*>(buffer->resource.get())
                       : nullptr;
  if (!resource) {
    if (errorChecking_) toplevel()->throwError(tq::builtin_classes::kError, k3dDisposed);
    return;
  }
  // Counts the call before drawing. When the device refuses the count nothing is drawn, and script
  // hears of it as 3690 if error checking is on.
  if (!d->countDrawCall()) {
    if (errorChecking_) toplevel()->throwError(tq::builtin_classes::kError, 3690);
    return;
  }
  if (instanced) {
    static const char* const kMembers[] = {"indexBufferId", "numInstances", "firstIndex",
                                           "numTriangles"};
    // Written before the draw itself, so the record shows what script asked for even when the
    // device then rejects it.
    record(
        "drawTrianglesInstanced", {"Context3D_drawTrianglesInstanced", kMembers, 4},
        {tq::TelemetryRecordField::ofId(resource->id()),
         tq::TelemetryRecordField::ofInt(numInstances), tq::TelemetryRecordField::ofInt(firstIndex),
         tq::TelemetryRecordField::ofInt(numTriangles)});
  } else {
    static const char* const kMembers[] = {"indexBufferId", "firstIndex", "numTriangles"};
    record("drawTriangles", {"Context3D_drawTriangles", kMembers, 3},
           {tq::TelemetryRecordField::ofId(resource->id()),
            tq::TelemetryRecordField::ofInt(firstIndex),
            tq::TelemetryRecordField::ofInt(numTriangles)});
  }
  g3::Error3D error;
  if (!d->drawTriangles(resource, firstIndex, numTriangles, errorChecking_ ? &error : nullptr,
                        numInstances, instanced) &&
      errorChecking_)
    raise(error.id ? error : failedOperation());
}

namespace {
// The device's resource figures, each sent when it changed.
void writeResourceMetrics(tq::ScriptObject* self, const g3::Device3D& d) {
  // Asks whether telemetry is active at all, not whether the 3D category is taken, so these
  // figures go out without the call records too.
  tq::PlayerTelemetryOutlet* t = telemetryOf(self);
  if (!t || !t->active()) return;
  t->changedMetric(20, ".3d.resource.drawCalls", d.drawCalls());
  // Resource types, then compressed kinds (0 2D, 1 cube, 2 rectangle)
  // marked by a negative type, in the order the figures go out.
  static const struct {
    int32_t type;
    int countSlot, memorySlot;
    const char *count, *memory;
  } kFigures[] = {
      {g3::kTypeTexture, 21, 30, ".3d.resource.count.texture", ".3d.resource.mem.texture"},
      {g3::kTypeCubeTexture, 24, 32, ".3d.resource.count.cubetexture",
       ".3d.resource.mem.cubetexture"},
      {g3::kTypeProgram, 25, 34, ".3d.resource.count.program", ".3d.resource.mem.program"},
      {g3::kTypeIndexBuffer, 26, 35, ".3d.resource.count.indexbuffer",
       ".3d.resource.mem.indexbuffer"},
      {g3::kTypeVertexBuffer, 27, 36, ".3d.resource.count.vertexbuffer",
       ".3d.resource.mem.vertexbuffer"},
      {-1, 22, 31, ".3d.resource.count.texture.compressed", ".3d.resource.mem.texture.compressed"},
      {-2, 23, 33, ".3d.resource.count.cubetexture.compressed",
       ".3d.resource.mem.cubetexture.compressed"},
      {g3::kTypeRectangleTexture, 28, 37, ".3d.resource.count.rectangletexture",
       ".3d.resource.mem.rectangletexture"},
      {-3, 29, 38, ".3d.resource.count.rectangletexture.compressed",
       ".3d.resource.mem.rectangletexture.compressed"},
  };
  for (const auto& k : kFigures) {
    // A negative type stands for a compressed kind, turned back by -type - 1: -1 reads kind 0, -2
    // kind 1 and -3 kind 2. Other rows ask by the resource type. No two figures in the table share
    // a slot number, and a new row needs two unused ones.
    const bool compressed = k.type < 0;
    t->changedMetric(k.countSlot, k.count,
                     compressed ? d.compressedCount(-k.type - 1) : d.count(k.type));
    t->changedMetric(k.memorySlot, k.memory,
                     compressed ? d.compressedMemory(-k.type - 1) : d.memoryUsed(k.type));
  }
}
}  // namespace

void Context3DObject::writeCollectedDisposes(g3::Device3D& d) {
  // The finalisers leave type and id with the device; taking the list here, from present and from
  // dispose, moves the recording to a moment when the script side can be used.
  for (const g3::Device3D::CollectedResource& r : d.takeCollected())
    recordDispose(this, r.type, r.id, true);
}

void Context3DObject::present() {
  if (disposed_ && !errorChecking_) return;
  g3::Device3D* d = live();
  if (!d) return;
  writeCollectedDisposes(*d);
  writeResourceMetrics(this, *d);
  // Kept to tell below whether this call really put out a frame: the device's count stays the same
  // when it did not, and then no present metric is sent.
  const uint32_t before = d->presentCount();
  g3::Error3D error;
  // With error checking a failed present raises here, and the metric, the record and the copy to
  // the stage are skipped. Without it the call goes on, and compositeFrame finds out by itself
  // whether the device was lost.
  if (!d->presentFrame(errorChecking_, &error) && errorChecking_) raise(error);
  tq::PlayerTelemetryOutlet* t = telemetryOf(this);
  if (t && t->active() && d->presentCount() != before)
    t->metric(".rend.burrow.present", int64_t(before));
  record("present", {"Context3D_present", nullptr, 0}, {});
  if (auto* layer = static_cast<StageLayer3DObject*>(layer_.get())) layer->compositeFrame();
}

void Context3DObject::drawToBitmapData(api::glint_display::BitmapData destination,
                                       api::glint_geom::Rectangle srcRect,
                                       api::glint_geom::Point destPoint) {
  g3::Device3D* d = live();
  tq::throwIfNull(this, destination.p, "destination");
  if (!d) return;
  // An unconfigured back buffer counts as 0 by 0, which makes the copy empty and ends the call
  // further down before any pixels are read.
  const uint32_t w = configured_ ? d->backBufferWidth() : 0, h = configured_ ? d->backBufferHeight() : 0;
  auto* target = static_cast<BitmapDataObject*>(destination.p);
  // A bitmap without a core also counts as 0 by 0, so the coordinate tests have numbers to compare
  // and a destination point beyond the origin is refused.
  const double targetWidth = target->core() ? target->core()->width() : 0.0,
               targetHeight = target->core() ? target->core()->height() : 0.0;
  // A source corner outside the back buffer, or a destination corner
  // outside the bitmap, is refused; one on the far edge copies nothing.
  int32_t sx = 0, sy = 0, sw = int32_t(w), sh = int32_t(h), dx = 0, dy = 0;
  bool empty = w == 0 || h == 0;
  if (srcRect.p) {
    NN<api::glint_geom::Rectangle> r{srcRect.p};
    const double x = r.x(), y = r.y(), rw = r.width(), rh = r.height();
    // Finite values are required first, as comparisons with NaN would let a bad rectangle through.
    // For a back buffer 800 wide, x = 800 is accepted and copies nothing, while x = 801 raises
    // 3802. Width and height may be too large; the copy is cut to fit later.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(rw) || !std::isfinite(rh) || x < 0 || y < 0 ||
        x > double(w) || y > double(h))
      toplevel()->throwArgumentError(3802);
    // Position and size are each rounded down by themselves: x = 10.7 with width 20.9 copies 20
    // columns from column 10.
    sx = wholeOf(x), sy = wholeOf(y), sw = wholeOf(rw), sh = wholeOf(rh);
    empty = empty || x == double(w) || y == double(h) || rw <= 0 || rh <= 0;
  }
  if (destPoint.p) {
    NN<api::glint_geom::Point> p{destPoint.p};
    const double x = p.x(), y = p.y();
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0 || x > targetWidth || y > targetHeight)
      toplevel()->throwArgumentError(3802);
    dx = wholeOf(x), dy = wholeOf(y);
    empty = empty || x == targetWidth || y == targetHeight;
  }
  // An empty copy ends before the bitmap is asked to be valid and before the device is read, so
  // neither can raise an error for it.
  if (empty) return;
  // Content made for players before API version 61 always gets the whole
  // back buffer at the bitmap's origin.
  if (playerApiVersion(this) <= 60) sx = sy = dx = dy = 0, sw = int32_t(w), sh = int32_t(h);
  tq::BitmapDataCore* core = target->requireValid(true);
  g3::Error3D error;
  // Read-back errors are raised whether or not error checking is on, in contrast to those of clear
  // and draw.
  if (!d->validateReadBack(&error)) raise(error);
  // The device hands over its whole back buffer, so the room is for all of it even when a small
  // rectangle is wanted.
  std::vector<uint32_t> pixels(size_t(w) * h);
  if (!d->drawToPixels(pixels.data()))
    toplevel()->throwError(tq::builtin_classes::kError, k3dOperationFailed);
  const bool transparent = core->transparent();
  const int32_t bw = core->width(), bh = core->height();
  // Starts inside out, with the minimum at the far edge and the maximum at 0, so the first pixel
  // written sets all four sides. If none is written it stays that way and markChanged is not
  // called.
  tq::SRECT changed{bw, 0, bh, 0};
  // Only the rows and columns inside both the back buffer and the
  // destination are visited (in 64 bits: a huge rectangle costs nothing).
  auto span = [](int64_t from, int64_t to, int64_t srcStart, int64_t srcSize, int64_t dstStart,
                 int64_t dstSize, int64_t& first, int64_t& last) {
    // The range counts from the source rectangle's corner and is cut by the request, the source
    // and the destination. With 100 columns asked, source start 50 of 120 and destination start 10
    // of 40, it runs from 0 up to min(100, 70, 30) = 30.
    first = std::max({from, -srcStart, -dstStart});
    last = std::min({to, srcSize - srcStart, dstSize - dstStart});
  };
  int64_t y0, y1, x0, x1;
  span(0, sh, sy, h, dy, bh, y0, y1);
  span(0, sw, sx, w, dx, bw, x0, x1);
  for (int64_t y = y0; y < y1; ++y) {
    const int32_t fy = int32_t(sy + y), ty = int32_t(dy + y);
    uint32_t* row = core->row(ty);
    for (int64_t x = x0; x < x1; ++x) {
      const int32_t fx = int32_t(sx + x), tx = int32_t(dx + x);
      uint32_t p = pixels[size_t(fy) * w + size_t(fx)];
      // The back buffer's pixels are taken as premultiplied: an alpha below
      // a colour channel is raised to it, so every stored pixel is a valid
      // premultiplied one (an opaque bitmap keeps alpha 255).
      if (!transparent) {
        p |= 0xff000000u;
      } else {
        // For the pixel 0x40802010 the largest of alpha and the channels is 0x80, so it is stored
        // as 0x80802010: the colours stay, the alpha rises. Where alpha is already the largest,
        // the pixel is unchanged.
        const uint32_t a = std::max({p >> 24, (p >> 16) & 255, (p >> 8) & 255, p & 255});
        p = (a << 24) | (p & 0xffffffu);
      }
      row[tx] = p;
      changed.xmin = std::min(changed.xmin, tx), changed.xmax = std::max(changed.xmax, tx + 1);
      changed.ymin = std::min(changed.ymin, ty), changed.ymax = std::max(changed.ymax, ty + 1);
    }
  }
  // The rectangle's maxima are one past the last pixel written, so it covers exactly the part of
  // the bitmap that was visited.
  if (changed.xmin < changed.xmax) core->markChanged(changed, true);
  record("drawToBitmapData", {"Context3D_drawToBitmapData", nullptr, 0}, {});
}

void Context3DObject::setProgram(api::glint_display3D::Program3D program) {
  g3::Device3D* d = live();
  if (!d) return;
  auto* p = program.p ? static_cast<Buffer3DObject*>(program.p) : nullptr;
  g3::Resource3D* r = p ? p->resource.get() : nullptr;
  // Null, a disposed program and a resource of another type all give the device a null program,
  // which raises nothing here.
  d->setProgram(r && r->type() == g3::kTypeProgram ? static_cast<g3::Program3DResource*>(r)
                                                   : nullptr);
  static const char* const kMembers[] = {"programId"};
  record("setProgram", {"Context3D_setProgram", kMembers, 1},
         {tq::TelemetryRecordField::ofId(r ? r->id() : 0)});
}

void Context3DObject::setVertexBufferAt(int32_t index, api::glint_display3D::VertexBuffer3D buffer,
                                        int32_t bufferOffset, String* format) {
  g3::Device3D* d = live();
  if (!d) return;
  auto* b = buffer.p ? static_cast<Buffer3DObject*>(buffer.p) : nullptr;
  g3::Resource3D* r = b ? b->resource.get() : nullptr;
  g3::Error3D error;
  bool ok;
  // The format name is looked up just when a live vertex buffer is given, so script can clear a
  // stream with a null buffer and any format, null included. The null branch resets the offset to
  // 0 and the format to unset.
  if (r && r->type() == g3::kTypeVertexBuffer)
    ok = d->setVertexBufferAt(uint32_t(index), static_cast<g3::VertexBuffer3DResource*>(r),
                              bufferOffset, vertexFormatOf(this, format), &error);
  else
    ok = d->setVertexBufferAt(uint32_t(index), nullptr, 0, g3::kFormatUnset, &error);
  if (!ok) raise(error);
  static const char* const kMembers[] = {"index", "vertexBufferId", "bufferOffset", "format"};
  // The format is read back from the device's state after the call, so a cleared stream is
  // recorded with what the device now holds. The mask keeps the index of that read within 0 to 15.
  record("setVertexBufferAt", {"Context3D_setVertexBufferAt", kMembers, 4},
         {tq::TelemetryRecordField::ofInt(index), tq::TelemetryRecordField::ofId(r ? r->id() : 0),
          tq::TelemetryRecordField::ofInt(bufferOffset),
          tq::TelemetryRecordField::ofInt(d->state().streams[index & 15].format)});
}

template <class VectorT>
std::vector<float> Context3DObject::setConstantsFrom(String* programType, int32_t firstRegister,
                                                     tq::pc::ObjectHandle data,
                                                     int32_t numRegisters, int32_t* type) {
  *type = lookup(this, programType, kProgramTypes, "programType");
  tq::throwIfNull(this, data.p, "data");
  g3::Device3D* d = live();
  if (!d) return {};
  // The cast is decided by the template argument: the two callers pass the vector class their
  // script signature stands for, and nothing checks it here.
  auto* v = static_cast<VectorT*>(data.p);
  // A register is four numbers and a started one doesn't count: a vector of 10 numbers offers 2
  // registers. Asking for 3 of them by number raises 3669, while a negative count takes the 2 and
  // leaves the last two numbers out.
  const int64_t available = int64_t(v->length()) / 4;
  if (numRegisters >= 0 && numRegisters > available) toplevel()->throwRangeError(k3dBadInputSize);
  const int64_t n = numRegisters < 0 ? available : numRegisters;
  std::vector<float> values(size_t(n) * 4);
  for (size_t i = 0; i < values.size(); ++i) values[i] = float(v->getAtUintIndex(uint32_t(i)));
  g3::Error3D error;
  // Raised without regard to error checking, as a wrong register range is the caller's mistake,
  // not a drawing failure.
  if (!d->setProgramConstants(*type, values.data(), firstRegister, n, &error)) raise(error);
  return values;
}

void Context3DObject::setProgramConstantsFromVector(String* programType, int32_t firstRegister,
                                                    tq::pc::ObjectHandle data,
                                                    int32_t numRegisters) {
  int32_t type = 0;
  const std::vector<float> values = setConstantsFrom<tq::DoubleVectorObject>(
      programType, firstRegister, data, numRegisters, &type);
  // Without a device nothing was set, so there is nothing to record; the doubles below are also
  // not gathered unless somebody takes them.
  if (!device_ || !recording()) return;
  auto* v = static_cast<tq::DoubleVectorObject*>(data.p);
  // The record promises doubles, so they are read from the vector again: the values that went to
  // the device were already narrowed to float. The number of entries follows what was sent, not
  // the vector's length.
  std::vector<double> sent(values.size());
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = v->getAtUintIndex(uint32_t(i));
  static const char* const kMembers[] = {"programType", "firstRegister", "data", "numRegisters"};
  record("setProgramConstantsDouble", {"Context3D_setProgramConstantsDouble", kMembers, 4},
         {tq::TelemetryRecordField::ofInt(type),
          tq::TelemetryRecordField::ofUint(uint32_t(firstRegister)),
          tq::TelemetryRecordField::ofBytes(reinterpret_cast<const uint8_t*>(sent.data()),
                                            uint32_t(sent.size() * 8)),
          tq::TelemetryRecordField::ofUint(uint32_t(values.size() / 4))});
}

// The single-precision form sends no call record.
void Context3DObject::setProgramConstantsFromFloatVector(String* programType,
                                                         int32_t firstRegister,
                                                         tq::pc::ObjectHandle data,
                                                         int32_t numRegisters) {
  int32_t type = 0;
  setConstantsFrom<tq::FloatVectorObject>(programType, firstRegister, data, numRegisters, &type);
}

void Context3DObject::setProgramConstantsFromByteArray(String* programType, int32_t firstRegister,
                                                       int32_t numRegisters,
                                                       tq::pc::ObjectHandle data,
                                                       uint32_t byteArrayOffset) {
  const int32_t type = lookup(this, programType, kProgramTypes, "programType");
  tq::ByteArray* bytes = byteArrayOf(data);
  tq::throwIfNull(this, bytes, "data");
  g3::Device3D* d = live();
  if (!d) return;
  const uint32_t length = bytes->length();
  // Each register takes 16 bytes, so 4 registers need 64 from the offset on. The offset is tested
  // first, which keeps the unsigned subtraction from wrapping, and the product is made in 64 bits.
  if (byteArrayOffset >= length ||
      int64_t(length - byteArrayOffset) < int64_t(numRegisters) * 16)
    toplevel()->throwRangeError(k3dBadInputSize);
  // Copied out: the array's storage is not aligned for floats.
  std::vector<float> values(size_t(std::max(numRegisters, 0)) * 4);
  std::memcpy(values.data(), bytes->readableData() + byteArrayOffset, values.size() * 4);
  g3::Error3D error;
  if (!d->setProgramConstants(type, values.data(), firstRegister, numRegisters, &error))
    raise(error);
  static const char* const kMembers[] = {"programType", "firstRegister", "data", "numRegisters"};
  record("setProgramConstants", {"Context3D_setProgramConstants", kMembers, 4},
         {tq::TelemetryRecordField::ofInt(type),
          tq::TelemetryRecordField::ofUint(uint32_t(firstRegister)),
          bytesField(values.data(), values.size() * 4),
          tq::TelemetryRecordField::ofUint(uint32_t(numRegisters))});
}

void Context3DObject::setProgramConstantsFromMatrix(String* programType, int32_t firstRegister,
                                                    api::glint_geom::Matrix3D matrix,
                                                    bool transposedMatrix) {
  const int32_t type = lookup(this, programType, kProgramTypes, "programType");
  tq::throwIfNull(this, matrix.p, "matrix");
  g3::Device3D* d = live();
  if (!d) return;
  const tq::Matrix4& m = static_cast<api::Matrix3DObject*>(matrix.p)->raw;
  float values[16];
  // Transposing swaps row and column in the flat index: entry 1 is taken from m[4] and entry 4
  // from m[1], while the diagonal stays. The sixteen floats fill four registers starting at
  // firstRegister.
  for (int i = 0; i < 16; ++i) values[i] = transposedMatrix ? m.m[(i % 4) * 4 + i / 4] : m.m[i];
  g3::Error3D error;
  if (!d->setProgramConstants(type, values, firstRegister, 4, &error)) raise(error);
  static const char* const kMembers[] = {"programType", "firstRegister", "data", "numRegisters"};
  record("setProgramConstants", {"Context3D_setProgramConstants", kMembers, 4},
         {tq::TelemetryRecordField::ofInt(type),
          tq::TelemetryRecordField::ofUint(uint32_t(firstRegister)),
          tq::TelemetryRecordField::ofBytes(reinterpret_cast<const uint8_t*>(values), 64),
          tq::TelemetryRecordField::ofUint(4)});
}

void Context3DObject::setBlendFactors(String* sourceFactor, String* destinationFactor) {
  // In this and the following state setters the names are looked up before live, so an unknown
  // name is reported even when the context is disposed or has no device.
  const int32_t s = lookup(this, sourceFactor, kBlendFactors, "sourceFactor");
  const int32_t t = lookup(this, destinationFactor, kBlendFactors, "destinationFactor");
  if (g3::Device3D* d = live()) d->setBlendFactors(s, t);
  static const char* const kMembers[] = {"sourceFactor", "destFactor"};
  record("setBlendFactors", {"Context3D_setBlendFactors", kMembers, 2},
         {tq::TelemetryRecordField::ofInt(s), tq::TelemetryRecordField::ofInt(t)});
}

void Context3DObject::setColorMask(bool red, bool green, bool blue, bool alpha) {
  if (g3::Device3D* d = live()) d->setColorMask(red, green, blue, alpha);
  static const char* const kMembers[] = {"red", "green", "blue", "alpha"};
  record("setColorMask", {"Context3D_setColorMask", kMembers, 4},
         {tq::TelemetryRecordField::ofBool(red), tq::TelemetryRecordField::ofBool(green),
          tq::TelemetryRecordField::ofBool(blue), tq::TelemetryRecordField::ofBool(alpha)});
}

void Context3DObject::setDepthTest(bool depthMask, String* passCompareMode) {
  const int32_t c = lookup(this, passCompareMode, kCompareModes, "passCompareMode");
  if (g3::Device3D* d = live()) d->setDepthTest(depthMask, c);
  static const char* const kMembers[] = {"depthMask", "passCompareMode"};
  record("setDepthTest", {"Context3D_setDepthTest", kMembers, 2},
         {tq::TelemetryRecordField::ofBool(depthMask), tq::TelemetryRecordField::ofInt(c)});
}

void Context3DObject::setCulling(String* triangleFaceToCull) {
  const int32_t f = lookup(this, triangleFaceToCull, kFaces, "triangleFaceToCull");
  if (g3::Device3D* d = live()) d->setCulling(f);
  static const char* const kMembers[] = {"triangleFaceToCull"};
  record("setCulling", {"Context3D_setCulling", kMembers, 1},
         {tq::TelemetryRecordField::ofUint(uint32_t(f))});
}

void Context3DObject::setFillMode(String* fillMode) {
  static const char* const kFillModes[] = {"solid", "wireframe"};
  // The device numbers its fill modes from 1: "solid" is sent as 1 and "wireframe" as 2. This call
  // writes no record.
  const int32_t mode = lookup(this, fillMode, kFillModes, "fillMode") + 1;
  if (g3::Device3D* d = live()) d->setFillMode(mode);
}

void Context3DObject::setScissorRectangle(api::glint_geom::Rectangle rectangle) {
  g3::Device3D* d = live();
  if (!d) return;
  if (!rectangle.p) {
    // A null rectangle is passed as four zeros, the form in which the device is told that no
    // scissor is wanted.
    d->setScissorRectangle(0, 0, 0, 0);
  } else {
    NN<api::glint_geom::Rectangle> r{rectangle.p};
    // The edges are rounded, not the size: x = 0.7 with width 0.6 runs from 0 to floor(1.3) = 1
    // and so is 1 pixel wide. Neighbouring rectangles that share an edge thus meet without a gap
    // or an overlap.
    const double left = r.x(), top = r.y(), right = r.x() + r.width(), bottom = r.y() + r.height();
    // Kept in 64 bits because the distance between two clamped 32-bit edges can be larger than 32
    // bits hold. The clamp below brings it back and turns a negative size into 0.
    const int64_t x = wholeOf(left), y = wholeOf(top);
    d->setScissorRectangle(int32_t(x), int32_t(y),
                           int32_t(std::clamp<int64_t>(wholeOf(right) - x, 0, INT32_MAX)),
                           int32_t(std::clamp<int64_t>(wholeOf(bottom) - y, 0, INT32_MAX)));
  }
  // Read after the call, so the record shows the rectangle as the device holds it.
  const int32_t* sc = d->state().scissor;
  static const char* const kMembers[] = {"x", "y", "w", "h"};
  record("setScissorRectangle", {"Context3D_setScissorRectangle", kMembers, 4},
         {tq::TelemetryRecordField::ofInt(sc[0]), tq::TelemetryRecordField::ofInt(sc[1]),
          tq::TelemetryRecordField::ofInt(sc[2]), tq::TelemetryRecordField::ofInt(sc[3])});
}

void Context3DObject::setSamplerStateAt(int32_t sampler, String* wrap, String* filter,
                                        String* mipfilter) {
  const int32_t w = lookup(this, wrap, kWrapModes, "wrap");
  const int32_t f = lookup(this, filter, kFilters, "filter");
  const int32_t m = lookup(this, mipfilter, kMipFilters, "mipfilter");
  g3::Device3D* d = live();
  if (!d) return;
  g3::Error3D error;
  // An error the device finds in the sampler settings is raised with error checking off as well.
  if (!d->setSamplerStateAt(uint32_t(sampler), w, f, m, &error)) raise(error);
  static const char* const kMembers[] = {"sampler", "wrapi", "filteri", "mipfilteri"};
  record("setSamplerStateAt", {"Context3D_setSamplerStateAt", kMembers, 4},
         {tq::TelemetryRecordField::ofInt(sampler), tq::TelemetryRecordField::ofInt(w),
          tq::TelemetryRecordField::ofInt(f), tq::TelemetryRecordField::ofInt(m)});
}

void Context3DObject::setStencilActions(String* triangleFace, String* compareMode,
                                        String* actionOnBothPass, String* actionOnDepthFail,
                                        String* actionOnDepthPassStencilFail) {
  const int32_t face = lookup(this, triangleFace, kFaces, "triangleFace");
  const int32_t compare = lookup(this, compareMode, kCompareModes, "compareMode");
  const int32_t both = lookup(this, actionOnBothPass, kStencilActions, "actionOnBothPass");
  const int32_t depthFail = lookup(this, actionOnDepthFail, kStencilActions, "actionOnDepthFail");
  const int32_t stencilFail =
      lookup(this, actionOnDepthPassStencilFail, kStencilActions, "actionOnDepthPassStencilFail");
  // The device takes the actions in another order than script gives them: depth fail, stencil
  // fail, then both pass. The record below keeps the order of script, so the two lists must not be
  // matched by position.
  if (g3::Device3D* d = live()) d->setStencilActions(face, compare, depthFail, stencilFail, both);
  static const char* const kMembers[] = {"triangleFace", "compareMode", "actionOnBothPass",
                                         "actionOnDepthFail", "actionOnDepthPassStencilFail"};
  record("setStencilActions", {"Context3D_setStencilActions", kMembers, 5},
         {tq::TelemetryRecordField::ofUint(uint32_t(face)),
          tq::TelemetryRecordField::ofUint(uint32_t(compare)),
          tq::TelemetryRecordField::ofUint(uint32_t(both)),
          tq::TelemetryRecordField::ofUint(uint32_t(depthFail)),
          tq::TelemetryRecordField::ofUint(uint32_t(stencilFail))});
}

void Context3DObject::setStencilReferenceValue(uint32_t referenceValue, uint32_t readMask,
                                               uint32_t writeMask) {
  if (g3::Device3D* d = live()) d->setStencilReferenceValue(referenceValue, readMask, writeMask);
  static const char* const kMembers[] = {"referenceValue", "readMask", "writeMask"};
  record("setStencilReferenceValue", {"Context3D_setStencilReferenceValue", kMembers, 3},
         {tq::TelemetryRecordField::ofUint(referenceValue),
          tq::TelemetryRecordField::ofUint(readMask), tq::TelemetryRecordField::ofUint(writeMask)});
}

void Context3DObject::setRenderToBackBuffer() {
  g3::Device3D* d = live();
  if (!d) return;
  static const char* const kMembers[] = {"textureId", "enableDepthAndStencil", "surfaceSelector",
                                         "antiAlias", "coloroutputindex"};
  // Resets all four colour outputs, since a previous setRenderToTextureInternal may have bound a
  // texture to any of them. Each one gets its own record.
  for (uint32_t i = 0; i < 4; ++i) {
    d->setRenderToTexture(nullptr, false, 0, 0, i);
    record("setRenderToTexture", {"Context3D_setRenderToTexture", kMembers, 5},
           {tq::TelemetryRecordField::ofId(0), tq::TelemetryRecordField::ofBool(false),
            tq::TelemetryRecordField::ofUint(0), tq::TelemetryRecordField::ofUint(0),
            tq::TelemetryRecordField::ofUint(i)});
  }
}

void Context3DObject::setRenderToTextureInternal(api::glint_display3D_textures::TextureBase texture,
                                                 int32_t kind, bool enableDepthAndStencil,
                                                 int32_t antiAlias, int32_t surfaceSelector,
                                                 int32_t colorOutputIndex) {
  g3::Device3D* d = live();
  if (!d) return;
  // A 2D or rectangle texture has one surface, a cube six.
  if (texture.p) {
    if (kind == 1 && surfaceSelector != 0) toplevel()->throwArgumentError(3771);
    if (kind == 2 && (surfaceSelector < 0 || surfaceSelector > 5))
      toplevel()->throwArgumentError(3772);
    if (kind == 3 && surfaceSelector != 0) toplevel()->throwArgumentError(3773);
    // A texture of a kind outside 1 to 3 is ignored quietly; the surface tests above have covered
    // 1 for 2D, 2 for cube and 3 for rectangle. Without a texture the kind plays no part.
    if (kind < 1 || kind > 3) return;
  }
  if (colorOutputIndex < 0 || colorOutputIndex > 3) toplevel()->throwArgumentError(3770);
  // Outputs 1 to 3 need a standard context.
  if (colorOutputIndex > 0 && d->profile() <= 3) {
    tq::CorePlayer* player = scriptCoreOf(this)->player();
    toplevel()->throwArgumentError(player && player->getRootMovieVersion() < 30 ? 3724 : 3779);
  }
  // Content below API version 36 gets no antialiasing in textures whatever it asks for. From 36 on
  // negative values become 0 and values above 8 become 8.
  antiAlias = antiAlias < 0 || playerApiVersion(this) < 36 ? 0 : std::min(antiAlias, 8);
  auto* t = texture.p ? static_cast<TextureBaseObject*>(texture.p) : nullptr;
  // A texture object that was disposed is an error here, while no texture at all is allowed and
  // hands the device a null target for this output.
  if (t && !t->texture) toplevel()->throwError(tq::builtin_classes::kError, k3dDisposed);
  d->setRenderToTexture(t ? t->texture.get() : nullptr, enableDepthAndStencil, surfaceSelector,
                        antiAlias, uint32_t(colorOutputIndex));
  static const char* const kMembers[] = {"textureId", "enableDepthAndStencil", "surfaceSelector",
                                         "antiAlias", "coloroutputindex"};
  record("setRenderToTexture", {"Context3D_setRenderToTexture", kMembers, 5},
         {tq::TelemetryRecordField::ofId(t && t->texture ? t->texture->id() : 0),
          tq::TelemetryRecordField::ofBool(enableDepthAndStencil),
          tq::TelemetryRecordField::ofUint(uint32_t(surfaceSelector)),
          tq::TelemetryRecordField::ofUint(uint32_t(antiAlias)),
          tq::TelemetryRecordField::ofUint(uint32_t(colorOutputIndex))});
}

void Context3DObject::setTexture(int32_t sampler, tq::ScriptObject* texture) {
  g3::Device3D* d = live();
  if (!d) return;
  // The four typed natives end here, and their texture classes all derive from TextureBaseObject,
  // which makes the cast hold. A null or disposed texture gives the device null for the sampler
  // and is recorded with id 0.
  auto* t = texture ? static_cast<TextureBaseObject*>(texture) : nullptr;
  g3::Error3D error;
  if (!d->setTextureAt(uint32_t(sampler), t ? t->texture.get() : nullptr, &error)) raise(error);
  static const char* const kMembers[] = {"sampler", "textureId"};
  record("setTextureAt", {"Context3D_setTextureAt", kMembers, 2},
         {tq::TelemetryRecordField::ofInt(sampler),
          tq::TelemetryRecordField::ofId(t && t->texture ? t->texture->id() : 0)});
}

void Context3DObject::setTextureInternal(int32_t sampler,
                                         api::glint_display3D_textures::Texture texture) {
  setTexture(sampler, texture.p);
}
void Context3DObject::setCubeTextureInternal(int32_t sampler,
                                             api::glint_display3D_textures::CubeTexture texture) {
  setTexture(sampler, texture.p);
}
void Context3DObject::setRectangleTextureInternal(
    int32_t sampler, api::glint_display3D_textures::RectangleTexture texture) {
  setTexture(sampler, texture.p);
}
void Context3DObject::setVideoTextureInternal(int32_t sampler,
                                              api::glint_display3D_textures::VideoTexture texture) {
  setTexture(sampler, texture.p);
}

api::glint_display3D::IndexBuffer3D Context3DObject::createIndexBuffer(int32_t numIndices,
                                                                       String* bufferUsage) {
  const int32_t usage = lookup(this, bufferUsage, kBufferUsages, "bufferUsage");
  g3::Device3D* d = live();
  if (!d) toplevel()->throwError(tq::builtin_classes::kError, k3dOperationFailed);
  if (numIndices < 0) toplevel()->throwError(tq::builtin_classes::kError, 2004);
  // The largest count accepted is 983039, unless the device was told to ignore resource limits.
  // Negative and zero counts stay refused even then, so the conversion to unsigned below gets a
  // positive number.
  if (numIndices >= 983040 && !d->ignoreResourceLimits()) toplevel()->throwArgumentError(3670);
  if (numIndices == 0) toplevel()->throwArgumentError(3671);
  g3::Error3D error;
  g3::Ref<g3::IndexBuffer3DResource> r = d->createIndexBuffer(uint32_t(numIndices), usage, &error);
  if (!r) raise(error);
  // A resource can be made and still not be usable; it is refused here, before a script object
  // exists for it.
  if (!r->isReady()) toplevel()->throwArgumentError(3672);
  auto* made = static_cast<Buffer3DObject*>(constructApi(this, k3dIndexBuffer3DClass));
  // The script object takes a reference of its own, so the resource lives on after r goes out of
  // scope and ends with dispose or the object's finaliser.
  made->resource = g3::Ref<g3::Resource3D>(r.get());
  static const char* const kMembers[] = {"count", "resultId"};
  record("createIndexBuffer", {"Context3D_createIndexBuffer", kMembers, 2},
         {tq::TelemetryRecordField::ofInt(numIndices), tq::TelemetryRecordField::ofId(r->id())});
  return tq::pc::handleOf<api::glint_display3D::IndexBuffer3D>(made);
}

api::glint_display3D::VertexBuffer3D Context3DObject::createVertexBuffer(int32_t numVertices,
                                                                         int32_t data32PerVertex,
                                                                         String* bufferUsage) {
  const int32_t usage = lookup(this, bufferUsage, kBufferUsages, "bufferUsage");
  // Zero instances per element tells makeVertexBuffer that this is a plain buffer.
  return makeVertexBuffer(numVertices, data32PerVertex, 0, usage);
}

api::glint_display3D::VertexBuffer3D Context3DObject::createVertexBufferForInstances(
    int32_t numVertices, int32_t data32PerVertex, int32_t instancesPerElement,
    String* bufferUsage) {
  const int32_t usage = lookup(this, bufferUsage, kBufferUsages, "bufferUsage");
  if (!device_ || disposed_ || device_->profile() < 5)
    toplevel()->throwError(tq::builtin_classes::kError, 3787);
  if (numVertices < 0 || data32PerVertex < 0)
    toplevel()->throwError(tq::builtin_classes::kError, 2004);
  // Zero has to be refused here: makeVertexBuffer reads it as the mark of a plain buffer and would
  // create and record one.
  if (instancesPerElement <= 0) toplevel()->throwError(tq::builtin_classes::kError, 3784);
  return makeVertexBuffer(numVertices, data32PerVertex, instancesPerElement, usage);
}

api::glint_display3D::VertexBuffer3D Context3DObject::makeVertexBuffer(int32_t numVertices,
                                                                       int32_t data32PerVertex,
                                                                       int32_t instancesPerElement,
                                                                       int32_t usage) {
  g3::Device3D* d = live();
  if (!d) toplevel()->throwError(tq::builtin_classes::kError, k3dOperationFailed);
  // createVertexBuffer relies on this test; for instanced buffers it was already made, before the
  // instance count was looked at.
  if (numVertices < 0 || data32PerVertex < 0)
    toplevel()->throwError(tq::builtin_classes::kError, 2004);
  // Up to 65535 vertices of up to 64 words each are allowed unless resource limits are ignored. A
  // zero in either number is refused in both cases by the next test.
  if ((numVertices >= 65536 || data32PerVertex > 64) && !d->ignoreResourceLimits())
    toplevel()->throwArgumentError(3670);
  if (numVertices == 0 || data32PerVertex == 0) toplevel()->throwArgumentError(3671);
  g3::Error3D error;
  g3::Ref<g3::VertexBuffer3DResource> r =
      d->createVertexBuffer(uint32_t(numVertices), uint32_t(data32PerVertex), usage,
                            uint32_t(instancesPerElement), &error);
  if (!r) raise(error);
  if (!r->isReady()) toplevel()->throwArgumentError(3672);
  auto* made = static_cast<Buffer3DObject*>(constructApi(this, k3dVertexBuffer3DClass));
  made->resource = g3::Ref<g3::Resource3D>(r.get());
  if (instancesPerElement) {
    static const char* const kMembers[] = {"count", "dwordsPerVertex", "instancesPerElement",
                                           "resultId"};
    record("createVertexBufferForInstances",
           {"Context3D_createVertexBufferForInstances", kMembers, 4},
           {tq::TelemetryRecordField::ofInt(numVertices),
            tq::TelemetryRecordField::ofInt(data32PerVertex),
            tq::TelemetryRecordField::ofInt(instancesPerElement),
            tq::TelemetryRecordField::ofId(r->id())});
  } else {
    static const char* const kMembers[] = {"count", "dwordsPerVertex", "resultId"};
    record("createVertexBuffer", {"Context3D_createVertexBuffer", kMembers, 3},
           {tq::TelemetryRecordField::ofInt(numVertices),
            tq::TelemetryRecordField::ofInt(data32PerVertex),
            tq::TelemetryRecordField::ofId(r->id())});
  }
  return tq::pc::handleOf<api::glint_display3D::VertexBuffer3D>(made);
}

api::glint_display3D::Program3D Context3DObject::createProgram() {
  g3::Device3D* d = live();
  if (!d) toplevel()->throwError(tq::builtin_classes::kError, k3dOperationFailed);
  g3::Error3D error;
  // The program comes without code: Buffer3DObject::upload delivers both halves later. Until then
  // setProgram can already bind it, as it tests the resource's type and nothing more.
  g3::Ref<g3::Program3DResource> r = d->createProgram(&error);
  if (!r) raise(error);
  auto* made = static_cast<Buffer3DObject*>(constructApi(this, k3dProgram3DClass));
  made->resource = g3::Ref<g3::Resource3D>(r.get());
  static const char* const kMembers[] = {"resultId"};
  record("createProgram", {"Context3D_createProgram", kMembers, 1},
         {tq::TelemetryRecordField::ofId(r->id())});
  return tq::pc::handleOf<api::glint_display3D::Program3D>(made);
}

namespace {
// The checks a 2D or cube texture's format and levels pass after its size:
// a side below the format's block (with strict texture checks), a format
// the profile lacks, negative or too many streaming levels.
void checkTextureLevels(tq::ScriptObject* self, const g3::Device3D& d, uint32_t format,
                        int32_t width, int32_t height, int32_t streamingLevels) {
  const g3::TextureFormatInfo* info = g3::textureFormatInfo(format);
  if (d.compatibility().strictTextureChecks &&
      (width < info->blockSize || height < info->blockSize))
    self->toplevel()->throwArgumentError(3745);
  if (d.profile() < info->minProfile) self->toplevel()->throwArgumentError(3759);
  if (streamingLevels < 0) self->toplevel()->throwError(tq::builtin_classes::kError, 2004);
  int32_t levels = 0;
  // Counts the bits of the larger side: 256 by 64 gives 9 levels, from 256 down to 1, so
  // streamingLevels may be 0 to 8. The sides are ored together, which works because both are
  // powers of two by the time this runs.
  for (uint32_t v = uint32_t(width) | uint32_t(height); v; v >>= 1) ++levels;
  if (streamingLevels >= levels) self->toplevel()->throwArgumentError(3711);
}
}  // namespace

api::glint_display3D_textures::Texture Context3DObject::createTexture(
    int32_t width, int32_t height, String* format, bool optimizeForRenderToTexture,
    int32_t streamingLevels) {
  const uint32_t f = textureFormatOf(this, format);
  g3::Device3D* d = live();
  if (!d) toplevel()->throwError(tq::builtin_classes::kError, k3dOperationFailed);
  if (width < 1 || height < 1) toplevel()->throwArgumentError(3681);
  // A power of two shares no bit with the number below it: 64 & 63 is 0, while 96 & 95 leaves 64
  // and raises 3682. Values below 1 must be out of the way first, since 0 would pass this test.
  if ((width & (width - 1)) || (height & (height - 1))) toplevel()->throwArgumentError(3682);
  const int32_t most = d->maxTextureSize();
  if ((width > most || height > most) && !d->ignoreResourceLimits())
    toplevel()->throwArgumentError(3683, {number(this, most)});
  checkTextureLevels(this, *d, f, width, height, streamingLevels);
  g3::Error3D error;
  g3::Ref<g3::TextureResource3D> r =
      d->createTexture(uint32_t(width), uint32_t(height), f, optimizeForRenderToTexture,
                       uint32_t(streamingLevels), &error);
  if (!r) raise(error);
  auto* made = static_cast<TextureBaseObject*>(constructApi(this, k3dTextureClass));
  made->texture = r;
  static const char* const kMembers[] = {
      "width", "height", "format", "optimizeForRenderToTexture", "streamingLevels", "resultId"};
  record("createTexture", {"Context3D_createTexture", kMembers, 6},
         {tq::TelemetryRecordField::ofInt(width), tq::TelemetryRecordField::ofInt(height),
          tq::TelemetryRecordField::ofInt(int32_t(f)),
          tq::TelemetryRecordField::ofBool(optimizeForRenderToTexture),
          tq::TelemetryRecordField::ofUint(uint32_t(streamingLevels)),
          tq::TelemetryRecordField::ofId(r->id())});
  return tq::pc::handleOf<api::glint_display3D_textures::Texture>(made);
}

api::glint_display3D_textures::CubeTexture Context3DObject::createCubeTexture(
    int32_t size, String* format, bool optimizeForRenderToTexture, int32_t streamingLevels) {
  const uint32_t f = textureFormatOf(this, format);
  g3::Device3D* d = live();
  if (!d) toplevel()->throwError(tq::builtin_classes::kError, k3dOperationFailed);
  if (size < 1) toplevel()->throwArgumentError(3681);
  if (size & (size - 1)) toplevel()->throwArgumentError(3682);
  // A cube has a fixed limit of 1024 a side, not the device's maximum that the 2D and rectangle
  // textures are measured against.
  if (size > 1024 && !d->ignoreResourceLimits()) toplevel()->throwArgumentError(3705);
  checkTextureLevels(this, *d, f, size, size, streamingLevels);
  g3::Error3D error;
  g3::Ref<g3::TextureResource3D> r = d->createCubeTexture(
      uint32_t(size), f, optimizeForRenderToTexture, uint32_t(streamingLevels), &error);
  if (!r) raise(error);
  auto* made = static_cast<TextureBaseObject*>(constructApi(this, k3dCubeTextureClass));
  made->texture = r;
  static const char* const kMembers[] = {"size", "format", "optimizeForRenderToTexture",
                                         "streamingLevels", "resultId"};
  record("createCubeTexture", {"Context3D_createCubeTexture", kMembers, 5},
         {tq::TelemetryRecordField::ofInt(size), tq::TelemetryRecordField::ofInt(int32_t(f)),
          tq::TelemetryRecordField::ofBool(optimizeForRenderToTexture),
          tq::TelemetryRecordField::ofUint(uint32_t(streamingLevels)),
          tq::TelemetryRecordField::ofId(r->id())});
  return tq::pc::handleOf<api::glint_display3D_textures::CubeTexture>(made);
}

api::glint_display3D_textures::RectangleTexture Context3DObject::createRectangleTexture(
    int32_t width, int32_t height, String* format, bool optimizeForRenderToTexture) {
  const uint32_t f = textureFormatOf(this, format);
  g3::Device3D* d = live();
  if (!d) toplevel()->throwError(tq::builtin_classes::kError, k3dOperationFailed);
  if (width < 1 || height < 1) toplevel()->throwArgumentError(3681);
  // Rectangle textures need at least baseline. Movies older than version 30 get their own id for
  // this.
  if (d->profile() == 0) {
    tq::CorePlayer* player = scriptCoreOf(this)->player();
    const bool older = player && player->getRootMovieVersion() < 30;
    toplevel()->throwError(tq::builtin_classes::kError, older ? 3765 : 3782);
  }
  const g3::TextureFormatInfo* info = g3::textureFormatInfo(f);
  // Of the checks in checkTextureLevels this is the one that applies: a rectangle has a single
  // level and its sides need not be powers of two, but its format must be renderable.
  if (d->profile() < info->minProfile) toplevel()->throwArgumentError(3759);
  if (!info->renderable) toplevel()->throwArgumentError(3762);
  const int32_t most = d->maxTextureSize();
  if ((width > most || height > most) && !d->ignoreResourceLimits())
    toplevel()->throwArgumentError(3766, {number(this, most)});
  g3::Error3D error;
  g3::Ref<g3::TextureResource3D> r = d->createRectangleTexture(uint32_t(width), uint32_t(height), f,
                                                               optimizeForRenderToTexture, &error);
  if (!r) raise(error);
  auto* made = static_cast<TextureBaseObject*>(constructApi(this, k3dRectangleTextureClass));
  made->texture = r;
  static const char* const kMembers[] = {"width", "height", "format", "optimizeForRenderToTexture",
                                         "resultId"};
  record("createRectangleTexture", {"Context3D_createRectangleTexture", kMembers, 5},
         {tq::TelemetryRecordField::ofInt(width), tq::TelemetryRecordField::ofInt(height),
          tq::TelemetryRecordField::ofInt(int32_t(f)),
          tq::TelemetryRecordField::ofBool(optimizeForRenderToTexture),
          tq::TelemetryRecordField::ofId(r->id())});
  return tq::pc::handleOf<api::glint_display3D_textures::RectangleTexture>(made);
}

api::glint_display3D_textures::VideoTexture Context3DObject::createVideoTexture() {
  g3::Device3D* d = live();
  if (!d) toplevel()->throwError(tq::builtin_classes::kError, k3dOperationFailed);
  g3::Error3D error;
  g3::Ref<g3::TextureResource3D> r = d->createVideoTexture(&error);
  if (!r) raise(error);
  // Cast to the video class, as the class number asks for. The texture has no size or format yet;
  // its pictures come through attachNetStream or attachCamera. No call record is written.
  auto* made = static_cast<VideoTextureObject*>(constructApi(this, k3dVideoTextureClass));
  made->texture = r;
  return tq::pc::handleOf<api::glint_display3D_textures::VideoTexture>(made);
}

// ---- buffers and programs ----

g3::Resource3D* Buffer3DObject::live() {
  // Two ways of being gone are kept apart: after the object's own dispose the result is null and
  // the caller returns, while a resource whose context was disposed still exists without a device
  // and raises 3694.
  g3::Resource3D* r = resource.get();
  if (r && !r->device()) toplevel()->throwError(tq::builtin_classes::kError, k3dDisposed);
  refuseGpuInBackground(toplevel());
  return r;
}

void Buffer3DObject::uploadFromVector(tq::pc::ObjectHandle data, int32_t start, int32_t count) {
  tq::throwIfNull(this, data.p, "data");
  if (!resource) return;
  // The resource's type also says what the handle is: an index buffer gets a vector of unsigned
  // integers, a vertex buffer one of doubles. The casts below rely on the script signatures for
  // that.
  if (resource->type() == g3::kTypeIndexBuffer) {
    auto* v = static_cast<tq::UIntVectorObject*>(data.p);
    if (count < 0 || v->length() < uint32_t(count)) toplevel()->throwRangeError(k3dBadInputSize);
    auto* r = static_cast<g3::IndexBuffer3DResource*>(live());
    // The start is widened through unsigned, so -1 becomes 4294967295 and fails the end test
    // without a check of its own. The sum in 64 bits cannot wrap back into range.
    const uint64_t end = uint64_t(uint32_t(start)) + uint32_t(count);
    if (end > r->numIndices()) toplevel()->throwRangeError(k3dBadInputSize);
    std::vector<uint32_t> values(static_cast<size_t>(count));
    for (uint32_t i = 0; i < uint32_t(count); ++i) values[i] = v->getAtUintIndex(i);
    r->touch();
    r->uploadFromInts(values.data(), uint32_t(start), uint32_t(count));
    static const char* const kMembers[] = {"indexBufferId", "source", "offset", "count"};
    record3D(this, ".3d.as.IndexBuffer.upload32", {"IndexBuffer3D_upload32", kMembers, 4},
             {tq::TelemetryRecordField::ofId(r->id()), bytesField(values.data(), values.size() * 4),
              tq::TelemetryRecordField::ofInt(start), tq::TelemetryRecordField::ofInt(count)});
    return;
  }
  auto* v = static_cast<tq::DoubleVectorObject*>(data.p);
  auto* r = static_cast<g3::VertexBuffer3DResource*>(live());
  // A vertex of 8 words and a count of 100 need 800 numbers. A negative count makes this figure
  // meaningless, which is why it is tested first in the next condition.
  const uint64_t wanted = uint64_t(r->data32PerVertex()) * uint32_t(count);
  if (count < 0 || v->length() < wanted) toplevel()->throwRangeError(k3dBadInputSize);
  const uint64_t end = uint64_t(uint32_t(start)) + uint32_t(count);
  if (start < 0 || end > r->numVertices()) toplevel()->throwRangeError(k3dBadInputSize);
  std::vector<float> values(static_cast<size_t>(wanted));
  for (size_t i = 0; i < values.size(); ++i) values[i] = float(v->getAtUintIndex(uint32_t(i)));
  r->touch();
  r->uploadFromFloats(values.data(), uint32_t(start), uint32_t(count));
  if (!recording3D(this)) return;
  // The record carries the doubles that script gave, read again, because the values sent to the
  // device were narrowed to float.
  std::vector<double> sent(values.size());
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = v->getAtUintIndex(uint32_t(i));
  static const char* const kMembers[] = {"vertexBufferId", "source", "startVertex",
                                         "countVertices"};
  record3D(this, ".3d.as.VertexBuffer.uploadDouble", {"VertexBuffer3D_uploadDouble", kMembers, 4},
           {tq::TelemetryRecordField::ofId(r->id()), bytesField(sent.data(), sent.size() * 8),
            tq::TelemetryRecordField::ofInt(start), tq::TelemetryRecordField::ofInt(count)});
}

void Buffer3DObject::uploadFromByteArray(tq::pc::ObjectHandle data, int32_t byteArrayOffset,
                                         int32_t start, int32_t count) {
  tq::ByteArray* bytes = byteArrayOf(data);
  tq::throwIfNull(this, bytes, "data");
  if (!resource) return;
  g3::Resource3D* r = live();
  const uint32_t length = bytes->length();
  const bool index = r->type() == g3::kTypeIndexBuffer;
  // Indices in a byte array are 16 bits each, unlike the 32-bit ones of uploadFromVector; a vertex
  // takes its words times 4. With 8 words a vertex is 32 bytes.
  const uint64_t perElement =
      index ? 2 : uint64_t(static_cast<g3::VertexBuffer3DResource*>(r)->data32PerVertex()) * 4;
  const uint64_t total = index ? static_cast<g3::IndexBuffer3DResource*>(r)->numIndices()
                               : static_cast<g3::VertexBuffer3DResource*>(r)->numVertices();
  // Signs are tested before the values are used as unsigned, and the offset before it is
  // subtracted from the length. The offset must lie inside the array even for a count of 0, so an
  // empty array is refused.
  if (byteArrayOffset < 0 || start < 0 || count < 0 || uint32_t(byteArrayOffset) >= length ||
      uint64_t(length - uint32_t(byteArrayOffset)) < perElement * uint32_t(count) ||
      uint64_t(uint32_t(start)) + uint32_t(count) > total)
    toplevel()->throwRangeError(k3dBadInputSize);
  // Copied out first: the array's storage may move while the device works.
  const uint8_t* source = bytes->readableData() + byteArrayOffset;
  r->touch();
  if (index) {
    std::vector<uint32_t> values(static_cast<size_t>(count));
    for (uint32_t i = 0; i < uint32_t(count); ++i) {
      uint16_t s;
      // Copied byte by byte since the offset may be odd, and widened to the 32-bit form that
      // uploadFromInts takes.
      std::memcpy(&s, source + size_t(i) * 2, 2);
      values[i] = s;
    }
    static_cast<g3::IndexBuffer3DResource*>(r)->uploadFromInts(values.data(), uint32_t(start),
                                                               uint32_t(count));
    static const char* const kMembers[] = {"indexBufferId", "source", "offset", "count"};
    record3D(this, ".3d.as.IndexBuffer.upload16", {"IndexBuffer3D_upload16", kMembers, 4},
             {tq::TelemetryRecordField::ofId(r->id()), bytesField(source, size_t(count) * 2),
              tq::TelemetryRecordField::ofUint(uint32_t(start)),
              tq::TelemetryRecordField::ofUint(uint32_t(count))});
  } else {
    // Going through a float vector gives the device aligned data whatever the offset in the array;
    // the bits are copied unchanged, so packed byte formats pass through as well.
    std::vector<float> values(size_t(perElement / 4) * uint32_t(count));
    std::memcpy(values.data(), source, values.size() * 4);
    static_cast<g3::VertexBuffer3DResource*>(r)->uploadFromFloats(values.data(), uint32_t(start),
                                                                  uint32_t(count));
    static const char* const kMembers[] = {"vertexBufferId", "src", "bytesPerVertex", "startVertex",
                                           "numVertices"};
    record3D(this, ".3d.as.VertexBuffer.upload", {"VertexBuffer3D_upload", kMembers, 5},
             {tq::TelemetryRecordField::ofId(r->id()), bytesField(values.data(), values.size() * 4),
              tq::TelemetryRecordField::ofUint(uint32_t(perElement)),
              tq::TelemetryRecordField::ofUint(uint32_t(start)),
              tq::TelemetryRecordField::ofUint(uint32_t(count))});
  }
}

// Runs while the reference is still held, so the type and id can be read; the member then releases
// it. After dispose the reference is empty and nothing is noted, so a resource is not recorded
// twice.
Buffer3DObject::~Buffer3DObject() { noteCollected(resource.get()); }

void Buffer3DObject::dispose() {
  if (!resource) return;
  recordDispose(this, *resource);
  resource.reset();
}

void Buffer3DObject::upload(tq::pc::ObjectHandle vertexProgram,
                            tq::pc::ObjectHandle fragmentProgram) {
  if (!resource) return;
  auto* r = static_cast<g3::Program3DResource*>(live());
  tq::ByteArray* vertex = byteArrayOf(vertexProgram);
  tq::ByteArray* fragment = byteArrayOf(fragmentProgram);
  tq::throwIfNull(this, vertex, "source_vertex");
  tq::throwIfNull(this, fragment, "source_fragment");
  // The tests run from the array's kind over its length to its byte order, and the first that
  // fails gives the error. Both halves must pass, since the device gets them in one call.
  if (vertex->shareable() || fragment->shareable()) toplevel()->throwArgumentError(3735);
  if (vertex->length() == 0 || fragment->length() == 0) toplevel()->throwArgumentError(3615);
  if (!vertex->littleEndian() || !fragment->littleEndian()) toplevel()->throwArgumentError(3612);
  r->touch();
  static const char* const kMembers[] = {"programId", "vertexProgram", "fragmentProgram"};
  // Recorded before the device sees the code, so programs it rejects appear in the record as well.
  record3D(this, ".3d.as.Program3D.upload", {"Program3D_upload", kMembers, 3},
           {tq::TelemetryRecordField::ofId(r->id()),
            bytesField(vertex->readableData(), vertex->length()),
            bytesField(fragment->readableData(), fragment->length())});
  g3::Error3D error;
  // A rejected program raises whether or not error checking is on. With neither a program report
  // nor an id from the device the error is 3710.
  if (!r->upload(vertex->readableData(), vertex->length(), fragment->readableData(),
                 fragment->length(), &error))
    raise3D(this, error.fromProgram || error.id ? error : failedOperation());
}

// ---- textures ----

g3::TextureResource3D* TextureBaseObject::live() {
  g3::TextureResource3D* t = texture.get();
  if (t && !t->device()) toplevel()->throwError(tq::builtin_classes::kError, k3dDisposed);
  refuseGpuInBackground(toplevel());
  return t;
}

void TextureBaseObject::checkLevel(g3::TextureResource3D& t, uint32_t side, uint32_t miplevel) {
  // The side counts for cubes, which have 0 to 5; other textures pass it through unexamined. The
  // level must be one the texture was created with.
  if (t.type() == g3::kTypeCubeTexture && side > 5) toplevel()->throwArgumentError(3673);
  if (miplevel >= uint32_t(t.levelCount())) toplevel()->throwArgumentError(3674);
}

void TextureBaseObject::uploadBitmap(api::glint_display::BitmapData source, uint32_t side,
                                     uint32_t miplevel) {
  tq::throwIfNull(this, source.p, "source");
  if (!texture) return;
  g3::TextureResource3D* t = live();
  // A waiting asynchronous upload is sent first. Otherwise it would arrive on the next frame and
  // overwrite the newer pixels of this call.
  finishPendingUpload();
  const g3::TextureFormatInfo* info = g3::textureFormatInfo(t->format());
  // Formats stored in blocks have no single pixels to replace and take their data through the
  // compressed upload instead.
  if (info && info->blockSize > 1) toplevel()->throwArgumentError(3675);
  checkLevel(*t, side, miplevel);
  tq::BitmapDataCore* core = static_cast<BitmapDataObject*>(source.p)->requireValid(true);
  // Each level halves the one above, down to 1 at the least: an 8 by 2 texture has 2 by 1 pixels
  // at level 2. The bitmap must match this size exactly, as nothing is scaled here.
  const uint32_t w = std::max<uint32_t>(1, t->width() >> miplevel),
                 h = std::max<uint32_t>(1, t->height() >> miplevel);
  if (uint32_t(core->width()) != w || uint32_t(core->height()) != h)
    toplevel()->throwArgumentError(3675);
  // Rows are copied one at a time into a packed block, so the device and the record can count on w
  // * 4 bytes a line however the bitmap stores its rows.
  std::vector<uint32_t> pixels(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(&pixels[size_t(y) * w], core->row(int32_t(y)), size_t(w) * 4);
  t->touch();
  const bool stored = t->uploadLevel(int32_t(side), int32_t(miplevel), pixels.data());
  // Written whether or not the device stored the level; the refusal is raised after it.
  recordTextureUpload(this, *t, pixels.data(), w * 4, g3::kBgra, w, h, side, miplevel);
  if (!stored) toplevel()->throwArgumentError(3675);
}

namespace {

// Bytes a pixel of a byte-array upload takes: the texture's own storage
// layout (the block formats refuse byte uploads before their size is read).
uint64_t byteUploadPixelBytes(const g3::TextureResource3D& t) {
  // A format that gives no size counts as 4 bytes a pixel, which keeps the length tests working
  // until the format test refuses the upload.
  const int32_t bytes = g3::uploadPixelBytes(t.format());
  return uint64_t(bytes > 0 ? bytes : 4);
}

}  // namespace

void TextureBaseObject::uploadBytes(tq::pc::ObjectHandle data, uint32_t byteArrayOffset,
                                    uint32_t side, uint32_t miplevel) {
  tq::ByteArray* bytes = byteArrayOf(data);
  tq::throwIfNull(this, bytes, "data");
  if (!texture) return;
  g3::TextureResource3D* t = texture.get();
  // Byte arrays hold pixels in the texture's own format.
  const uint32_t length = bytes->length();
  const uint64_t bpp = byteUploadPixelBytes(*t);
  auto tooShort = [&](uint32_t w, uint32_t h) {
    // The offset is compared first so the subtraction cannot wrap. A 64 by 64 level of 4-byte
    // pixels needs 16384 bytes from the offset on, reckoned in 64 bits.
    return byteArrayOffset >= length || uint64_t(length - byteArrayOffset) < uint64_t(w) * h * bpp;
  };
  // A rectangle texture (one level) checks the size even before the device.
  if (t->type() == g3::kTypeRectangleTexture && tooShort(t->width(), t->height()))
    toplevel()->throwRangeError(k3dBadInputSize);
  // Called for the errors it raises; t was already fetched above, so that a rectangle's size error
  // wins over a missing device.
  live();
  finishPendingUpload();
  const g3::TextureFormatInfo* info = g3::textureFormatInfo(t->format());
  if (info && info->blockSize > 1) toplevel()->throwArgumentError(3675);
  checkLevel(*t, side, miplevel);
  const uint32_t w = std::max<uint32_t>(1, t->width() >> miplevel),
                 h = std::max<uint32_t>(1, t->height() >> miplevel);
  if (tooShort(w, h)) toplevel()->throwRangeError(k3dBadInputSize);
  t->touch();
  const uint8_t* level = bytes->readableData() + byteArrayOffset;
  const bool stored = t->uploadRawLevel(int32_t(side), int32_t(miplevel), level);
  recordTextureUpload(this, *t, level, uint32_t(w * bpp), int32_t(t->format()), w, h, side, miplevel);
  if (!stored) toplevel()->throwArgumentError(3675);
}

namespace {

// "textureReady" (error 0) or an "error" ErrorEvent with that id and its
// message.
void dispatchTextureOutcome(TextureBaseObject* t, int32_t error) {
  tq::ScriptCore* core = t->core();
  // Both events leave through dispatchFromPlayer with the null receiver in slot 0, which the
  // argument count leaves out.
  if (!error) {
    Atom argv[4] = {tq::kNullObjectAtom, core->internStringUTF8("textureReady")->toAtom(),
                    tq::kFalseAtom, tq::kFalseAtom};
    t->dispatchFromPlayer(k3dEventClass, 3, argv);
    return;
  }
  dispatchErrorEvent(t, error);
}

// The outcome of an asynchronous compressed upload, told on the next frame.
class TextureOutcomeStep final : public tq::PlayerScriptCore::FrameStep {
 public:
  TextureOutcomeStep(tq::Collector* c, TextureBaseObject* texture, int32_t error)
      : texture_(c, texture), error_(error) {}
  void run() override {
    if (auto* t = static_cast<TextureBaseObject*>(texture_.get())) dispatchTextureOutcome(t, error_);
  }

 private:
  tq::GCRootRC<tq::ScriptObject> texture_;
  int32_t error_;
};

// The completion of an asynchronous pixel upload on the next frame.
class AsyncUploadStep final : public tq::PlayerScriptCore::FrameStep {
 public:
  // The step carries the number of its upload. completeAsyncUpload compares it with the texture's
  // current number, so a step whose upload was followed by another one finds a different number
  // and does nothing.
  AsyncUploadStep(tq::Collector* c, TextureBaseObject* texture, uint32_t generation)
      : texture_(c, texture), generation_(generation) {}
  void run() override {
    if (auto* t = static_cast<TextureBaseObject*>(texture_.get()))
      t->completeAsyncUpload(generation_);
  }

 private:
  tq::GCRootRC<tq::ScriptObject> texture_;
  uint32_t generation_;
};

// The pixels of a bitmap that has valid ones of its own (a shared library
// image is first copied), else false.
bool snapshotPixels(BitmapDataObject* b, PendingTextureUpload& out) {
  // Reads the core directly instead of through requireValid, so an invalid bitmap is reported by
  // the return value and later by an event, not by an exception at the call.
  tq::BitmapDataCore* core = b->core();
  if (!core) return false;
  if (core->sharesSource() && !core->ensureOwnPixels()) return false;
  if (!core->pixels() || !core->pixels()->isValid()) return false;
  out.width = uint32_t(core->width());
  out.height = uint32_t(core->height());
  // The copy makes the upload independent of the bitmap: script may change or dispose it before
  // the level is sent on the next frame.
  out.pixels.resize(size_t(out.width) * out.height);
  for (uint32_t y = 0; y < out.height; ++y)
    std::memcpy(&out.pixels[size_t(y) * out.width], core->row(int32_t(y)), size_t(out.width) * 4);
  return true;
}

}  // namespace

TextureBaseObject::~TextureBaseObject() { noteCollected(texture.get()); }

void TextureBaseObject::dispose() {
  // The source goes first, so no stream or camera delivers into a texture that is about to be
  // released.
  detachSource();
  if (pending_) {
    pending_.reset();
    // The step already queued still runs on the next frame, and its number still matches; it finds
    // state 2 and reports 3677. An upload that had finished keeps its own outcome.
    if (asyncState_ == 0) asyncState_ = 2;
  }
  if (texture) recordDispose(this, *texture);
  texture.reset();
}

void TextureBaseObject::startAsyncBitmap(api::glint_display::BitmapData source,
                                         uint32_t miplevel, bool rectangle) {
  if (miplevel != 0) toplevel()->throwError(tq::builtin_classes::kError, 3791);
  tq::throwIfNull(this, source.p, "source");
  if (!texture) return;
  g3::TextureResource3D* t = texture.get();
  const g3::TextureFormatInfo* info = g3::textureFormatInfo(t->format());
  // A rectangle texture skips this test because createRectangleTexture lets through renderable
  // formats alone.
  if (!rectangle && info && info->blockSize > 1) toplevel()->throwArgumentError(3675);
  live();
  // A bitmap without valid pixels is no error here: the event says 2015.
  auto upload = std::make_unique<PendingTextureUpload>();
  // Taken even if the size is wrong: the comparison with the texture waits until the level is sent
  // and then ends in an event, not in an exception here.
  upload->valid = snapshotPixels(static_cast<BitmapDataObject*>(source.p), *upload);
  queueAsync(std::move(upload), rectangle);
}

void TextureBaseObject::startAsyncBytes(tq::pc::ObjectHandle data, uint32_t byteArrayOffset,
                                        uint32_t miplevel, bool rectangle) {
  if (miplevel != 0) toplevel()->throwError(tq::builtin_classes::kError, 3791);
  tq::ByteArray* bytes = byteArrayOf(data);
  tq::throwIfNull(this, bytes, "data");
  if (!texture) return;
  g3::TextureResource3D* t = texture.get();
  const uint32_t w = std::max<uint32_t>(1, t->width()), h = std::max<uint32_t>(1, t->height());
  const uint64_t need = uint64_t(w) * h * byteUploadPixelBytes(*t);
  const uint32_t length = bytes->length();
  const bool shortData = byteArrayOffset >= length || uint64_t(length - byteArrayOffset) < need;
  // A rectangle texture checks the size before the device, a texture its
  // format before the device and the size after.
  if (rectangle && shortData) toplevel()->throwRangeError(k3dBadInputSize);
  const g3::TextureFormatInfo* info = g3::textureFormatInfo(t->format());
  if (!rectangle && info && info->blockSize > 1) toplevel()->throwArgumentError(3675);
  live();
  if (shortData) toplevel()->throwRangeError(k3dBadInputSize);
  auto upload = std::make_unique<PendingTextureUpload>();
  upload->width = w, upload->height = h, upload->valid = true;
  // Takes exactly the bytes of level 0 and not the rest of the array. That raw is filled tells
  // finishPendingUpload to use the raw path.
  upload->raw.assign(bytes->readableData() + byteArrayOffset, bytes->readableData() + byteArrayOffset + need);
  queueAsync(std::move(upload), rectangle);
}

void TextureBaseObject::queueAsync(std::unique_ptr<PendingTextureUpload> upload, bool rectangle) {
  // A second asynchronous upload waits for the first: its level is sent
  // first, and only the last call reports.
  finishPendingUpload();
  // asyncState_ is set to running after finishPendingUpload has written the outcome of the earlier
  // upload, which thereby goes unreported.
  pending_ = std::move(upload);
  asyncState_ = 0;
  asyncRectangle_ = rectangle;
  tq::PlayerScriptCore* core = scriptCoreOf(this);
  // The number is raised as the step is made, so any step queued before for this texture is out of
  // date from here on. The step's root keeps the texture alive until it has run.
  core->queueFrameStep(
      std::make_shared<AsyncUploadStep>(core->collector(), this, ++asyncGeneration_));
}

void TextureBaseObject::finishPendingUpload() {
  if (!pending_) return;
  // Moved out before anything else, so a second call finds nothing pending and the level is sent
  // once, whether by the frame step or by a later upload.
  std::unique_ptr<PendingTextureUpload> upload = std::move(pending_);
  g3::TextureResource3D* t = texture.get();
  if (!t) {
    asyncState_ = 2;
  } else if (!upload->valid) {
    asyncState_ = 7;
  } else if (!t->device()) {
    asyncState_ = 8;
  } else if (upload->width != std::max<uint32_t>(1, t->width()) ||
             upload->height != std::max<uint32_t>(1, t->height())) {
    // A size that doesn't fit ends as 3675 for a 2D texture and as 3790 for a rectangle one; a
    // device that refuses the pixels is told apart in the same way below.
    asyncState_ = asyncRectangle_ ? 8 : 3;
  } else {
    t->touch();
    // The two sources are told apart by which buffer is filled: startAsyncBytes fills raw and
    // startAsyncBitmap fills pixels.
    const bool raw = !upload->raw.empty();
    const bool sent = raw ? t->uploadRawLevel(0, 0, upload->raw.data())
                          : t->uploadLevel(0, 0, upload->pixels.data());
    if (raw)
      recordTextureUpload(this, *t, upload->raw.data(), uint32_t(upload->raw.size() / upload->height),
                          int32_t(t->format()), upload->width, upload->height, 0, 0);
    else
      recordTextureUpload(this, *t, upload->pixels.data(), upload->width * 4, g3::kBgra, upload->width,
                          upload->height, 0, 0);
    asyncState_ = sent ? 1 : asyncRectangle_ ? 8 : 3;
  }
}

void TextureBaseObject::completeAsyncUpload(uint32_t generation) {
  // Stops steps of superseded uploads and a step whose outcome was already told, where the state
  // is -1 again.
  if (generation != asyncGeneration_ || asyncState_ < 0) return;
  finishPendingUpload();
  // Indexed by asyncState_: 1 gives no error, 2 gives 3677, 3 gives 3675, 7 gives 2015 and 8 gives
  // 3790. States 4 to 6 are not used by this path.
  static const int32_t kErrors[] = {0, 0, 3677, 3675, 0, 0, 0, 2015, 3790};
  const int32_t state = asyncState_;
  // Cleared before the event is sent. A listener may start the next upload of the same texture,
  // and clearing afterwards would wipe out that upload's running state.
  asyncState_ = -1;
  dispatchTextureOutcome(this, state >= 0 && state <= 8 ? kErrors[state] : 3790);
}

void TextureBaseObject::uploadCompressedTextureFromByteArray(tq::pc::ObjectHandle data,
                                                             uint32_t byteArrayOffset, bool async) {
  tq::ByteArray* bytes = byteArrayOf(data);
  tq::throwIfNull(this, bytes, "data");
  if (!texture) return;
  g3::TextureResource3D* t = live();
  finishPendingUpload();
  const uint32_t length = bytes->length();
  // Raised at once even for an asynchronous call; just the result of reading the container is left
  // to the event.
  if (byteArrayOffset >= length) toplevel()->throwRangeError(k3dBadInputSize);
  const uint8_t* at = bytes->readableData() + byteArrayOffset;
  const size_t size = length - byteArrayOffset;
  // The long header (byte 6 = 255) carries the container version in byte 7.
  const int containerVersion = size > 7 && at[6] == 255 ? at[7] : 0;
  tq::CorePlayer* player = scriptCoreOf(this)->player();
  t->touch();
  // A container's levels between a begin and (when they all went in) an
  // end record.
  static const char* const kMembers[] = {"textureId"};
  const bool cube = t->type() == g3::kTypeCubeTexture;
  const tq::TelemetryRecordField id = tq::TelemetryRecordField::ofId(t->id());
  record3D(this, cube ? ".3d.as.CubeTexture.beginFullUpload" : ".3d.as.Texture.beginFullUpload",
           {cube ? "CubeTexture3D_beginFullUpload" : "Texture3D_beginFullUpload", kMembers, 1}, {id});
  const int32_t state = tq::ktf::uploadCompressedTexture(
      *t, at, size, containerVersion, player ? player->getRootMovieVersion() : 0, false, telemetryOf(this));
  // Indexed by the state the container reader returns. 0 and 1 both mean no error, 3 becomes 3675
  // and 6 becomes 3678; a state outside the table is reported as 3677.
  static const int32_t kErrors[] = {0, 0, 3677, 3675, 3679, 3674, 3678};
  const int32_t error = state >= 0 && state <= 6 ? kErrors[state] : 3677;
  if (!error)
    record3D(this, cube ? ".3d.as.CubeTexture.endFullUpload" : ".3d.as.Texture.endFullUpload",
             {cube ? "CubeTexture3D_endFullUpload" : "Texture3D_endFullUpload", kMembers, 1}, {id});
  if (async) {
    // Decoded here; the outcome is an event of the next frame.
    tq::PlayerScriptCore* core = scriptCoreOf(this);
    core->queueFrameStep(std::make_shared<TextureOutcomeStep>(core->collector(), this, error));
    return;
  }
  // The synchronous form raises the same number that the asynchronous form puts into its event.
  if (error) toplevel()->throwArgumentError(error);
}

// ---- StageLayer3D ----

tq::pc::ObjectHandle StageLayer3DClass::layersOf(api::glint_display::Stage) {
  tq::Toplevel* t = toplevel();
  auto* core = static_cast<tq::PlayerScriptCore*>(t->core());
  Atom argv[1] = {tq::kNullObjectAtom};
  Atom layer = core->apiClass(t, 609)->construct(0, argv);
  tq::VectorInstanceBase* result = tq::newVectorOf(t, core->apiClass(t, 609), 0);
  // The element goes in before the vector is made fixed, as its length is meant to stay at one
  // from then on. Class 609 is used both for the layer and as the vector's element type.
  result->appendValue(layer);
  // The stage window's layer 0.
  static_cast<StageLayer3DObject*>(tq::atomPointer(layer))->installOnWindow();
  result->set_fixed(true);
  return tq::pc::handleOf<tq::pc::ObjectHandle>(result);
}

// The layer's plane on its stage's window: the viewport is the back
// buffer's rectangle at the layer's position, the content the back buffer;
// what lies off the window is clipped away from both.
// Whether the stage's view is fitted into a full-screen drawable
// (letterboxed: scaled and centred). The 3D layer then lives in the
// window's own pixels and is carried into the drawable as the stage is.
bool viewLetterboxed(const tq::StageRoot& root) {
  // Exact comparison is enough here: a view that isn't letterboxed has the scale 1 and both
  // offsets 0.
  return root.letterboxScale != 1.0f || root.letterboxOffsetX != 0 || root.letterboxOffsetY != 0;
}

// The pixels a 3D layer's rectangle is in: the window's client area while
// the view is letterboxed, else the surface the context draws into.
bool layerSpace(tq::PlayerStage* stage, int32_t* w, int32_t* h) {
  if (!stage) return false;
  return viewLetterboxed(stage->stage()) ? stage->screen().clientArea(w, h)
                                         : stage->screen().surfaceArea(w, h);
}

// Plays both parts of the placing: as the plane it describes the back buffer, and as the window it
// describes the surface to place it on, which is why windowHost returns the object itself.
// updateUnderlay fills in the fields before each update, as the rectangle methods read the stage
// without a null test.
class Stage3DPlane final : public g3::StagePlane, public g3::StagePlaneWindow {
 public:
  Stage3DPlane() : StagePlane(nullptr) {}
  // Refreshed before each update: the stage (null when the layer has none)
  // and the back buffer's size.
  tq::PlayerStage* stage = nullptr;
  tq::Toplevel* toplevel = nullptr;
  int32_t contentWidth = 0, contentHeight = 0;

  g3::StagePlaneWindow* windowHost() override { return stage ? this : nullptr; }
  void contentRect(float& x0, float& y0, float& x1, float& y1) override {
    // The content starts at 0, 0 and has the size of the back buffer in its own pixels, while the
    // viewport may have another size when the back buffer was made at another scale. The plane
    // thus maps one onto the other.
    x0 = y0 = 0, x1 = float(contentWidth), y1 = float(contentHeight);
  }
  uint32_t baseRects(tq::SRECT& window) override {
    window = viewport_;
    return kClipToWindow;
  }
  void changed() override {}

  void windowOrigin(int32_t& x, int32_t& y) override { x = y = 0; }
  tq::SRECT visibleRect() override {
    // An empty visible rectangle is taken to mean no restriction, so the whole surface is used
    // rather than nothing.
    const tq::SRECT& v = stage->stage().visibleRect;
    return v.isEmpty() ? fullRect() : v;
  }
  // The window's surface in pixels (the stage's sizes are in points).
  tq::SRECT fullRect() override {
    int32_t w = 0, h = 0;
    // Without a known surface size the rectangle is empty.
    if (!layerSpace(stage, &w, &h)) return {0, 0, 0, 0};
    return {0, w, 0, h};
  }
  bool appliesContentScale() override { return stage->stage().contentScale != 1.0f; }
  bool stageSize(int32_t& width, int32_t& height) override {
    width = stageExtent(toplevel, true), height = stageExtent(toplevel, false);
    return width > 0 && height > 0;
  }
  bool softwareRenderer() override { return stage->stage().hardwareRenderer() == nullptr; }
};

// What the window host holds of a layer. The host counts the layer's
// script object while it is installed, so the layer outlives it there.
class StageLayer3DWindowLayer final : public tq::WindowLayer {
 public:
  explicit StageLayer3DWindowLayer(StageLayer3DObject* owner) : owner_(owner) {}
  void placePlane() override { owner_->windowPlacePlane(); }
  void presentFrame() override { owner_->windowPresentFrame(); }
  void disposeContext() override { owner_->windowDisposeContext(); }

 private:
  StageLayer3DObject* owner_;
};

StageLayer3DObject::StageLayer3DObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
    : EventDispatcherObject(table, delegate) {}

namespace {
tq::PlayerWindowHost* layerWindowHost(tq::ScriptObject* layer) {
  tq::CorePlayer* player = scriptCoreOf(layer)->player();
  return player ? player->windowHost() : nullptr;
}
}  // namespace

void StageLayer3DObject::installOnWindow() {
  tq::PlayerWindowHost* host = layerWindowHost(this);
  // With no window host there is nothing to install on; drawing still works through
  // compositeFrame, which needs the stage alone.
  if (!host) return;
  // Made once and kept, because removeFromWindow has to name the same object that setLayer was
  // given.
  if (!windowLayer_) windowLayer_ = std::make_unique<StageLayer3DWindowLayer>(this);
  host->setLayer(0, windowLayer_.get(), this);
}

void StageLayer3DObject::removeFromWindow() {
  // A layer that was never installed has no window object and skips the lookup.
  tq::PlayerWindowHost* host = windowLayer_ ? layerWindowHost(this) : nullptr;
  if (host) host->removeLayer(windowLayer_.get());
}

void StageLayer3DObject::windowPresentFrame() {
  auto* c = static_cast<Context3DObject*>(context_.get());
  g3::Device3D* d = c ? c->device() : nullptr;
  // Context3D.present shows its frame at once; this catches a frame the
  // stage's update has not shown yet (nothing new: nothing to do).
  if (!d || uint64_t(d->presentCount()) == presentsShown_) return;
  compositeFrame();
}

void StageLayer3DObject::windowDisposeContext() {
  // The display context is going: the 3D context goes with it and, with
  // a listener, is made again on a later frame.
  if (auto* c = static_cast<Context3DObject*>(context_.get())) c->dispose(true);
}

StageLayer3DObject::~StageLayer3DObject() {
  context_ = nullptr;
  // The underlay is shared with the stage root and can outlive the layer, so it is marked as not
  // shown instead of being left with the last picture on view.
  if (underlay_) underlay_->shown = false;
}

bool StageLayer3DObject::gcTrace(tq::Collector* c, size_t cursor) {
  context_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

api::glint_display3D::Context3D StageLayer3DObject::get_context3D() {
  return tq::pc::handleOf<api::glint_display3D::Context3D>(context_.get());
}

namespace {
// The player's compatibility word of the running movie code; every bit
// (the newest behaviour) when no movie's code runs.
uint64_t requestingCompatibility(tq::ScriptObject* self) {
  tq::ScriptCore* core = self->core();
  // Three cases give every bit: no code is running, the running code is built in, or the core
  // isn't a player's. Otherwise the set belongs to a movie and its word is returned, which later
  // becomes the device's flags.
  const void* set = core->currentCompatibility();
  if (!set || set == core->builtinCompatibilitySet() || !dynamic_cast<tq::PlayerScriptCore*>(core))
    return ~uint64_t(0);
  return static_cast<const tq::PlayerCompatibilityFlags*>(set)->playerWord();
}
}  // namespace

void StageLayer3DObject::requestContext3D(String* context3DRenderMode, String* profile) {
  // Checked before the arguments: without a listener nobody could receive the context, so the
  // request is refused rather than left to run.
  if (!dispatcher()->hasEventListener(tq::internEventType("context3DCreate")))
    toplevel()->throwArgumentError(3688);
  const int32_t mode =
      kRenderModeValues[lookup(this, context3DRenderMode, kRenderModes, "renderMode")];
  // A null profile means level 1, baseline, while a null render mode is refused by lookup.
  const int32_t level = profile ? lookup(this, profile, kProfiles, "profile") : 1;
  // A profile newer than the player's API version is treated like an unknown name: "enhanced"
  // needs 62 and "standard" 38, whereas the first two levels pass with any version.
  if (kProfileApiVersions[level] > playerApiVersion(this))
    tq::check_raise::notAcceptedValue(toplevel(), "profile");
  const uint64_t compatibility = requestingCompatibility(this);
  // The same request made again while one is waiting is accepted and changes nothing; one that
  // differs in mode, profile or compatibility raises 3685.
  if (pending_) {
    if (mode != renderMode_ || level != profile_ || compatibility != requestCompatibility_)
      toplevel()->throwArgumentError(3685);
    return;
  }
  renderMode_ = mode;
  profile_ = level;
  requestCompatibility_ = compatibility;
  profileMask_ = 0;
  pending_ = true;
  installOnWindow();
  // A new request replaces the present context. dispose(false) leads back into contextLost, which
  // then asks for no further context, as the request is already recorded above.
  if (auto* c = static_cast<Context3DObject*>(context_.get())) {
    context_ = nullptr;
    c->dispose(false);
  }
  queueFrameStep();
  tq::CorePlayer* player = scriptCoreOf(this)->player();
  if (tq::PlayerTelemetryOutlet* t = player ? player->telemetry() : nullptr;
      t && t->categoryActive("3D")) {
    static const char* const kMembers[] = {"mode", "profile"};
    const tq::TelemetryRecordField fields[] = {tq::TelemetryRecordField::ofUint(uint32_t(mode)),
                                               tq::TelemetryRecordField::ofUint(uint32_t(level))};
    t->recordMetric(".3d.as.StageLayer3D.requestContext3D", {"StageLayer3D_requestContext3D", kMembers, 2},
                    fields);
  }
}

void StageLayer3DObject::requestContext3DMatchingProfiles(tq::pc::ObjectHandle profiles) {
  // A pending request keeps what it asked for.
  if (pending_) toplevel()->throwArgumentError(3685);
  if (!dispatcher()->hasEventListener(tq::internEventType("context3DCreate")))
    toplevel()->throwArgumentError(3688);
  auto* list = static_cast<tq::VectorInstanceBase*>(profiles.p);
  if (!list) toplevel()->throwArgumentError(1508, {core()->internStringUTF8("profiles")});
  int32_t mask = 0;
  for (uint32_t i = 0; i < list->length(); ++i) {
    const Atom a = list->elementAtom(i);
    // An element that isn't a string becomes null, and lookup reports it as the null parameter
    // "profile".
    auto* name = tq::atomIsString(a) ? static_cast<String*>(tq::atomPointer(a)) : nullptr;
    const int32_t level = lookup(this, name, kProfiles, "profile");
    // A profile the player's API version does not know is left out.
    if (kProfileApiVersions[level] <= playerApiVersion(this)) mask |= 1 << level;
  }
  // The mask has one bit for each level: "baseline" and "standard" give 2 + 16 = 18. It is 0 for
  // an empty list and for one whose profiles are all too new for the player.
  if (!mask) tq::check_raise::notAcceptedValue(toplevel(), "profiles");
  renderMode_ = 0;
  // The level -1 leaves the choice to the device; frameUpdate then uses the mask to step down to
  // an acceptable one.
  profile_ = -1;
  profileMask_ = mask;
  requestCompatibility_ = requestingCompatibility(this);
  pending_ = true;
  installOnWindow();
  if (auto* c = static_cast<Context3DObject*>(context_.get())) {
    context_ = nullptr;
    c->dispose(false);
  }
  queueFrameStep();
}

void StageLayer3DObject::queueFrameStep() {
  // One step is enough for any number of requests, since it answers whatever is pending when it
  // runs.
  if (stepQueued_) return;
  stepQueued_ = true;
  tq::PlayerScriptCore* core = scriptCoreOf(this);
  // Remembers the frame of the request, so that frameUpdate can tell whether it is still running
  // within that same frame and has to wait.
  requestFrame_ = core->player() ? uint64_t(core->player()->framesCounted()) : 0;
  core->queueFrameStep(std::make_shared<Layer3DFrameStep>(core->collector(), this));
}

void StageLayer3DObject::frameUpdate() {
  // Cleared first because the step in the queue is this one; a new step can be queued from here
  // on. The request itself may be gone by now, and then there is nothing to do.
  stepQueued_ = false;
  if (!pending_) return;
  tq::PlayerScriptCore* core = scriptCoreOf(this);
  tq::CorePlayer* player = core->player();
  // Requests are answered on a later frame than the one that made them.
  if (player && uint64_t(player->framesCounted()) == requestFrame_) {
    stepQueued_ = true;
    core->queueFrameStep(std::make_shared<Layer3DFrameStep>(core->collector(), this));
    return;
  }
  // Cleared before the device is made, so that a listener called from here can make a new request.
  // The retry path below sets it again.
  pending_ = false;
  // The platform decides whether the stage may have a device now and for
  // which render modes; the device is made on the GL context the GPU-drawn
  // stage lends (a software stage has none to lend).
  struct Maker final : tq::Device3DMaker {
    tq::PlayerStage* stage = nullptr;
    int32_t apiVersion = 0;
    std::shared_ptr<tq::glsl::GlContextHost> host;
    std::unique_ptr<g3::Device3D> device;
    bool makeDevice3D(int32_t, int32_t profile) override {
      // A stage without a GPU output has no GL context to lend; returning false leaves the device
      // null, and the request ends in the error path.
      auto* output =
          stage ? dynamic_cast<tq::gles::GpuFrameOutput*>(stage->stage().displayContext()) : nullptr;
      if (!output) return false;
      host = output->lentContext();
      // The device works on the GL context behind *host, so host is kept beside it and handed on
      // with it. If initialize fails, the device is dropped and the maker reports failure.
      device = std::make_unique<g3::GLDevice3D>(*host, profile, apiVersion);
      if (!device->initialize()) device.reset();
      return bool(device);
    }
  } maker;
  maker.stage = playerStageOf(this);
  maker.apiVersion = player ? player->apiVersion() : 0;
  bool retryLater = false;
  tq::PlayerWindowHost* windowHost = player ? player->windowHost() : nullptr;
  if (tq::PlatformPlayer* platform = player ? player->platform() : nullptr)
    platform->createDevice3D(windowHost, renderMode_, profile_, &retryLater, maker);
  else
    tq::createDevice3DOnPlatform(windowHost, renderMode_, profile_, &retryLater, maker);
  if (retryLater) {
    // No window host yet: asked again on a later frame.
    pending_ = true;
    // Records the current frame anew, so the next attempt comes on a later frame and not again in
    // this one.
    queueFrameStep();
    return;
  }
  std::shared_ptr<tq::glsl::GlContextHost> host = std::move(maker.host);
  // Declared after host, so if the device is given up further down it is destroyed while the GL
  // context still exists.
  std::unique_ptr<g3::Device3D> device = std::move(maker.device);
  if (device && profileMask_) {
    // The device came up at its highest level: the best acceptable level
    // up to it, or none.
    int32_t pick = device->profile();
    while (pick >= 0 && !(profileMask_ & (1 << pick))) --pick;
    // Example with mask 18, baseline and standard: a device at level 4 stays at 4, and one at
    // level 3 steps past 3 and 2 down to 1. One at level 0 finds no bit and is dropped, which ends
    // in the error below.
    if (pick < 0)
      device.reset();
    else
      device->setProfile(pick);
  }
  if (!device) {
    // Without listeners the player reports the error (the event's text).
    if (!dispatcher()->hasEventListener(tq::internEventType("error"))) {
      core->traceText(scriptLoadErrorText(2044, "error", nullptr) +
                      " text=" + tq::playerMessageText(k3dNotAvailable) + creationStackText(this));
      return;
    }
    dispatchErrorEvent(this, k3dNotAvailable);
    return;
  }
  // Version and compatibility are set before the context is handed to script, so the first call
  // script makes already runs under them.
  if (player) device->setRootVersion(player->getRootMovieVersion());
  device->setCompatibilityFlags(requestCompatibility_);
  auto* context = static_cast<Context3DObject*>(constructApi(this, k3dContext3DClass));
  context->attachDevice(this, std::move(host), std::move(device));
  // Set before the event is sent, because a listener's first step is to read context3D.
  context_ = context;
  // The count belongs to the earlier device; left standing, it could equal the new device's count
  // by chance and hide a frame from windowPresentFrame.
  presentsShown_ = 0;
  // Installed again, since replacing an earlier context went through contextLost, which took the
  // layer off the window.
  installOnWindow();
  Atom argv[4] = {tq::kNullObjectAtom, core->internStringUTF8("context3DCreate")->toAtom(),
                  tq::kFalseAtom, tq::kFalseAtom};
  dispatchFromPlayer(k3dEventClass, 3, argv);
}

void StageLayer3DObject::updateUnderlay() {
  tq::PlayerStage* stage = playerStageOf(this);
  if (!stage) return;
  tq::StageRoot& root = stage->stage();
  // The underlay belongs to the stage root and is made by whoever needs it first; the layer keeps
  // a reference so that its destructor can still hide the picture.
  if (!underlay_) {
    if (!root.underlay) root.underlay = std::make_shared<tq::StageUnderlay>();
    underlay_ = root.underlay;
  }
  auto* c = static_cast<Context3DObject*>(context_.get());
  // Null for a missing, disposed or unconfigured context. The content size is then 0 by 0, the
  // plane leaves its window slot and the underlay is hidden, so this one path both shows and
  // removes the picture.
  g3::Device3D* d = c && c->configured() ? c->device() : nullptr;
  if (!plane_) plane_ = std::make_unique<Stage3DPlane>();
  Stage3DPlane& plane = *plane_;
  plane.stage = stage, plane.toplevel = toplevel();
  plane.contentWidth = d ? int32_t(d->backBufferWidth()) : 0;
  plane.contentHeight = d ? int32_t(d->backBufferHeight()) : 0;
  int64_t w = 0, h = 0;
  layerSize(w, h);
  // Positions may have fractions, which are cut towards zero here: 10.9 places the layer at 10.
  const int32_t x = int32_t(x_), y = int32_t(y_);
  plane.setViewport({x, int32_t(x + w), y, int32_t(y + h)});
  // Slot 0 is the window's one layer; -1 takes the plane out while the layer is invisible or has
  // nothing to show.
  plane.setWindowSlot(visible_ && d ? 0 : -1);
  plane.update(false);
  const bool shown = visible_ && d && plane.placed();
  underlay_->destination = plane.destination();
  if (viewLetterboxed(root) && !underlay_->destination.isEmpty()) {
    // Into the drawable as the view carries the stage: scaled, then moved
    // by the bars (products truncated as the view's are).
    tq::SRECT& r = underlay_->destination;
    // With a scale of 1.5 and an offset of 40 the edge 101 becomes trunc(151.5) + 40 = 191. Each
    // edge is mapped by itself, so the size follows from the edges, and the clamp keeps the result
    // within 32 bits.
    const double m = root.letterboxScale;
    auto map = [m](int32_t v, int32_t offset) {
      return int32_t(std::clamp(std::trunc(m * double(v)) + double(offset), -2147483648.0, 2147483647.0));
    };
    r = {map(r.xmin, root.letterboxOffsetX), map(r.xmax, root.letterboxOffsetX),
         map(r.ymin, root.letterboxOffsetY), map(r.ymax, root.letterboxOffsetY)};
  }
  underlay_->source = plane.visibleSource();
  // Repaints while the picture is shown and once when it appears or goes; a layer that stays
  // hidden costs no repaint.
  if (underlay_->shown != shown || shown) root.invalidateAll();
  // Needs pixels as well: before the first copy the image has none, and compositeFrame turns the
  // picture on after making it.
  underlay_->shown = shown && underlay_->image.bits();
}

void StageLayer3DObject::compositeFrame() {
  auto* c = static_cast<Context3DObject*>(context_.get());
  g3::Device3D* d = c ? c->device() : nullptr;
  if (!d) return updateUnderlay();
  auto* lent = dynamic_cast<tq::gles::LentGlContext*>(c->host());
  // A context can be lost by the device's own account or because the stage took back the GL
  // context it lent. Either way the 3D context is disposed here, and contextLost asks for a new
  // one if a listener waits for it.
  if (d->isContextLost() || (lent && lent->revoked())) {
    c->dispose(true);
    return;
  }
  // Placed before the copy, so the rectangles are right even when the copy is skipped below, and
  // so plane_ exists for the test at the end.
  updateUnderlay();
  const uint32_t w = d->backBufferWidth(), h = d->backBufferHeight();
  // Until something has been presented there is no frame to copy. Frames presented while the layer
  // is invisible are not copied either, and presentsShown_ stays behind, so windowPresentFrame
  // picks the latest one up once the layer is visible again.
  if (!underlay_ || !c->configured() || !w || !h || !visible_ || d->presentCount() == 0) return;
  tq::BitmapImage& image = underlay_->image;
  // The image is kept from frame to frame and made anew when the back buffer's size differs from
  // it.
  if (!image.bits() || uint32_t(image.width()) != w || uint32_t(image.height()) != h) {
    // The picture of the earlier size is freed first: reset only clears
    // the fields, and a back buffer configured anew at another size would
    // leave its pixels behind.
    image.freeBits(true);
    image.reset(true);
    if (!image.create(tq::BitmapImage::kArgb32, int32_t(w), int32_t(h), nullptr, false, true))
      return;
  }
  // Noted before the pixels are read: if the read fails, this frame counts as dealt with and
  // windowPresentFrame does not try it again.
  presentsShown_ = uint64_t(d->presentCount());
  std::vector<uint32_t> pixels(size_t(w) * h);
  if (!d->drawToPixels(pixels.data())) return;
  for (uint32_t y = 0; y < h; ++y) {
    // The image's rows may be longer than w pixels, so each row is found by rowBytes, while the
    // pixels read back are packed.
    auto* row = reinterpret_cast<uint32_t*>(image.bits() + size_t(y) * size_t(image.rowBytes()));
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t p = pixels[size_t(y) * w + x], a = p >> 24;
      // Multiplies a channel by alpha with rounding, as the display list expects premultiplied
      // pixels: 200 at alpha 128 gives (25600 + 127) / 255 = 100, alpha 255 keeps the value and
      // alpha 0 gives 0.
      auto mul = [a](uint32_t v) { return (v * a + 127) / 255; };
      row[x] = (a << 24) | (mul((p >> 16) & 255) << 16) | (mul((p >> 8) & 255) << 8) | mul(p & 255);
    }
  }
  // The plane may lie wholly outside the window; the picture is then up to date but stays hidden.
  underlay_->shown = plane_ && plane_->placed();
  if (tq::PlayerStage* stage = playerStageOf(this)) stage->stage().invalidateAll();
}

void StageLayer3DObject::contextLost(bool recreate) {
  // Cleared first, so that updateUnderlay below finds no device and takes the picture off the
  // stage.
  context_ = nullptr;
  // Disposed by script: the window no longer shows this layer.
  if (!recreate) removeFromWindow();
  updateUnderlay();
  // Without a listener no new request is made. With one, the request keeps the mode, profile and
  // mask of the last call and goes through the frame step like any other.
  if (recreate && dispatcher()->hasEventListener(tq::internEventType("context3DCreate"))) {
    pending_ = true;
    queueFrameStep();
  }
}

void StageLayer3DObject::set_x(double value) {
  // An unchanged value returns before any work. NaN compares unequal even to itself and so goes on
  // to the range test, which refuses it.
  if (value == x_) return;
  if (!std::isfinite(value) || value < -8192 || value > 8191) toplevel()->throwArgumentError(2006);
  x_ = value;
  // The move takes effect before the bounds are checked: when a constrained layer leaves the
  // window, 3723 is raised but the layer keeps its new position.
  updateUnderlay();
  checkConstrainedBounds();
}

void StageLayer3DObject::set_y(double value) {
  if (value == y_) return;
  // The same range as for x, -8192 to 8191, keeps the sum of position and size within 32 bits in
  // updateUnderlay, where layerSize limits a rescaled side to 1 << 24.
  if (!std::isfinite(value) || value < -8192 || value > 8191) toplevel()->throwArgumentError(2006);
  y_ = value;
  updateUnderlay();
  checkConstrainedBounds();
}

void StageLayer3DObject::layerSize(int64_t& width, int64_t& height) {
  width = height = 0;
  auto* c = static_cast<Context3DObject*>(context_.get());
  g3::Device3D* d = c && c->configured() ? c->device() : nullptr;
  if (!d) return;
  width = d->backBufferWidth(), height = d->backBufferHeight();
  const g3::BackBufferScale& own = c->backBufferScale();
  const g3::BackBufferScale window = windowScaleOf(playerStageOf(this));
  // At equal scales the back buffer's pixels are the window's pixels and the size is used as it
  // is, without a trip through rounding.
  if (own.factor[0] == window.factor[0] && own.factor[1] == window.factor[1]) return;
  // A back buffer made at twice the window's scale covers half as many
  // window pixels a side. Held within the window's coordinate range.
  const double by = double(window.product) / double(own.product);
  // A side of 1600 with a scale product of 2 on a window of product 1 gives 800. The result is
  // rounded to the nearest pixel and held between 0 and 16777216.
  auto side = [by](int64_t v) { return std::clamp<int64_t>(std::llround(double(v) * by), 0, 1 << 24); };
  width = side(width), height = side(height);
}

void StageLayer3DObject::checkConstrainedBounds() {
  auto* c = static_cast<Context3DObject*>(context_.get());
  g3::Device3D* d = c && c->configured() ? c->device() : nullptr;
  // Level 0, baselineConstrained, is the one profile with this restriction. Invisible layers and
  // unconfigured contexts pass, since they show nothing.
  if (!visible_ || !d || d->profile() != 0) return;
  int64_t w = 0, h = 0;
  layerSize(w, h);
  if (!w || !h) return;
  const int64_t x0 = int64_t(x_), y0 = int64_t(y_), x1 = x0 + w, y1 = y0 + h;
  // The stage window's bounds in its pixels (the layer's units; the
  // stage's sizes for script are in points at another content scale).
  int32_t pw = 0, ph = 0;
  // Without a known surface the window counts as 0 by 0, so a layer of any size lies outside it.
  if (!layerSpace(playerStageOf(this), &pw, &ph)) pw = ph = 0;
  const int64_t sw = pw, sh = ph;
  // The far edges are one past the last pixel, so a layer that fills the window exactly passes:
  // 800 wide at x = 0 on a window of 800, but not at x = 1.
  if (x0 >= 0 && y0 >= 0 && x1 <= sw && y1 <= sh) return;
  toplevel()->throwError(tq::builtin_classes::kError, 3723,
                         {number(this, x0), number(this, y0), number(this, x1),
                          number(this, y1), number(this, 0), number(this, 0), number(this, sw),
                          number(this, sh)});
}

void StageLayer3DObject::set_visible(bool value) {
  if (value == visible_) return;
  visible_ = value;
  // Hiding keeps the underlay's image, so showing the layer again can use the picture copied last
  // without reading the device.
  updateUnderlay();
}

}  // namespace api::natives

// ---- video textures ----

namespace api::natives {

const char* videoColorSpaceName(int32_t number) {
  static const char* const kNames[] = {"BT.601", "BT.709", "SMP240M", "USFCC", "Custom", "Unknown", "RGB"};
  static const char* const kFullRange[] = {"BT.601 full range", "BT.709 full range", "SMP240M full range",
                                           "USFCC full range", "Custom full range"};
  if (number >= 0 && number <= 6) return kNames[number];
  // Full-range numbers are the video-range ones plus 16: 17 gives the entry at 1, "BT.709 full
  // range". Custom, at 20, is the last; numbers between the two tables are "Unknown".
  if (number >= 16 && number <= 20) return kFullRange[number - 16];
  return "Unknown";
}

const char* videoRenderStatus(int32_t kind) {
  return kind == 2 ? "accelerated" : kind == 1 ? "software" : "unavailable";
}

// What a stream holds of a video texture: a weak pointer to this, cut when
// the texture lets go of the stream or is finalised. Each picture goes to
// the device texture at once (it copies); the event waits for the next
// frame, so no script runs inside the stream's own step.
class VideoTextureDisplay final : public tq::NetStreamVideoSink {
 public:
  // The owner is a plain pointer, so the display does not keep the texture object alive; the owner
  // must call cut before it goes. The device texture is held by a counted reference until then.
  VideoTextureDisplay(VideoTextureObject* owner, g3::Ref<g3::TextureResource3D> texture)
      : owner_(owner), texture_(std::move(texture)) {}
  void cut() {
    owner_ = nullptr;
    texture_.reset();
  }
  void showPicture(int32_t width, int32_t height, const uint32_t* pixels, int32_t stride,
                   int32_t colorSpace) override;
  bool takesPlanes() const override { return true; }
  void showPlanes(std::shared_ptr<const tq::YuvPlanePicture> picture, int32_t colorSpace) override;
  PlatformPlayed platformPlayed() const override { return PlatformPlayed::kVideoTexture; }

 private:
  // Tested before each picture. Besides a cut display it catches an owner that the collector has
  // already marked for destruction but not yet finalised, and a texture whose context was
  // disposed; such pictures are dropped.
  bool live() const { return owner_ && !tq::Collector::isCondemned(owner_) && texture_ && texture_->device(); }
  // After the picture went to the texture: its colour and the event.
  void delivered(int32_t colorSpace);
  VideoTextureObject* owner_;
  g3::Ref<g3::TextureResource3D> texture_;
};

namespace {

class VideoPictureStep final : public tq::PlayerScriptCore::FrameStep {
 public:
  // The weak pointer does not keep the display alive. When the texture changes its source the
  // display goes, and steps queued for it end without an event, although the root still holds the
  // texture.
  VideoPictureStep(tq::Collector* c, VideoTextureObject* texture, std::weak_ptr<VideoTextureDisplay> display)
      : texture_(c, texture), display_(std::move(display)) {}
  void run() override {
    // A picture of a source the texture has let go of since tells nothing.
    if (display_.expired()) return;
    if (auto* t = static_cast<VideoTextureObject*>(texture_.get())) t->pictureArrived();
  }

 private:
  tq::GCRootRC<tq::ScriptObject> texture_;
  std::weak_ptr<VideoTextureDisplay> display_;
};

}  // namespace

void VideoTextureDisplay::showPicture(int32_t width, int32_t height, const uint32_t* pixels, int32_t stride,
                                      int32_t colorSpace) {
  if (!live()) return;
  texture_->deliverFrame(width, height, pixels, stride);
  delivered(colorSpace);
}

void VideoTextureDisplay::showPlanes(std::shared_ptr<const tq::YuvPlanePicture> picture, int32_t colorSpace) {
  if (!live()) return;
  // Converted where the texture is sent (on the GPU by the GL device).
  texture_->deliverPlanes(std::move(picture));
  delivered(colorSpace);
}

void VideoTextureDisplay::delivered(int32_t colorSpace) {
  // The stream's colour space and range as its decoder found them; the
  // black level is 16 in video range, 0 in full range.
  const bool fullRange = colorSpace >= 16;
  float coefficients[9];
  g3::videoColorCoefficients(colorSpace, fullRange, coefficients);
  texture_->setColorInfo(coefficients, colorSpace, fullRange ? 0.0f : 16.0f);
  // Marked after the picture and its colour data are both in place, so the device does not convert
  // a new picture with the old coefficients.
  texture_->markFrameDirty();
  // live has been checked by both callers, so owner_ can be used here. The step gets the owner as
  // root and this display as weak pointer.
  tq::PlayerScriptCore* core = scriptCoreOf(owner_);
  // Only one display is current: a stale one (still the stream's until it
  // is replaced) was cut above.
  core->queueFrameStep(std::make_shared<VideoPictureStep>(core->collector(), owner_, owner_->displayFor(this)));
}

// What a camera holds of its texture: the texture's own display, fed the
// camera's bottom-up BGRA rows as top-down ARGB.
class TextureCameraDisplay final : public tq::CameraDisplay {
 public:
  explicit TextureCameraDisplay(std::shared_ptr<VideoTextureDisplay> sink) : sink_(std::move(sink)) {}
  void cut() { sink_.reset(); }
  // After cut the answer is false, which is how a camera learns that this display no longer
  // exists.
  bool exists() const override { return sink_ != nullptr; }
  void drawFrame(const uint8_t* bottomUpBgra, int32_t width, int32_t height) override {
    if (!sink_ || width <= 0 || height <= 0) return;
    // rows_ is a member so that its storage can serve picture after picture.
    tq::cameraPictureToArgb(bottomUpBgra, width, height, rows_);
    // The rows come out packed, so the stride equals the width. Camera pictures are given colour
    // space 0, which is reported as "BT.601".
    sink_->showPicture(width, height, rows_.data(), width, 0);
  }

 private:
  std::shared_ptr<VideoTextureDisplay> sink_;
  std::vector<uint32_t> rows_;
};

// A finalize slice may run after the core went: the camera's display is
// only cut (the camera lets a display that no longer exists go).
VideoTextureObject::~VideoTextureObject() {
  if (cameraDisplay_) cameraDisplay_->cut();
  if (display_) display_->cut();
  source_ = nullptr;
}

bool VideoTextureObject::gcTrace(tq::Collector* c, size_t cursor) {
  source_.trace(c);
  return TextureBaseObject::gcTrace(c, cursor);
}

std::weak_ptr<VideoTextureDisplay> VideoTextureObject::displayFor(const VideoTextureDisplay* display) {
  // Gives a pointer just for the display in use. For one that was replaced the result is empty, so
  // a step made with it counts as expired from the start.
  if (display_.get() == display) return display_;
  return {};
}

void VideoTextureObject::checkLive() {
  // Stricter than live of the base class: a texture that script disposed raises 3694 here as well,
  // instead of being passed over.
  if (!texture || !texture->device()) toplevel()->throwError(tq::builtin_classes::kError, k3dDisposed);
}

void VideoTextureObject::detachSource() {
  auto* core = dynamic_cast<tq::PlayerScriptCore*>(this->core());
  tq::CameraHost* host = core ? core->cameraHost() : nullptr;
  // camera_ is a plain pointer that may have outlived its camera, so it is used after the host
  // confirms that it still owns it. Without a host or ownership the pointer is merely dropped.
  if (camera_ && host && host->owns(camera_)) camera_->detachDisplay(cameraDisplay_.get());
  // Cut before the reference is given up, because the camera may still hold a shared pointer to
  // it; from now on that display delivers nothing.
  if (cameraDisplay_) cameraDisplay_->cut();
  cameraDisplay_.reset();
  camera_ = nullptr;
  // The stream is told while display_ still names the object it was given, so it can find the one
  // to remove. The cut and the release follow.
  if (auto* old = dynamic_cast<NetStreamObject*>(source_.get())) old->detachVideo(display_.get());
  if (display_) display_->cut();
  display_.reset();
  source_ = nullptr;
  // The next source starts with no colour space reported, so its first picture sends a
  // "renderState" event even if the space is the same.
  reportedSpace_ = -1;
}

void VideoTextureObject::attachNetStream(api::glint_net::NetStream stream) {
  checkLive();
  // Attaching the same stream again keeps the running display, so no picture is lost and no second
  // "renderState" event appears.
  if (stream.p && stream.p == source_.get() && display_) return;
  detachSource();
  auto* ns = dynamic_cast<NetStreamObject*>(stream.p);
  // Null, or an object that isn't a stream, leaves the texture without a source, as the earlier
  // one was detached just before.
  if (!ns) return;
  source_ = stream.p;
  // The display shares the device texture by reference, so pictures reach it directly, without
  // going through the script object.
  display_ = std::make_shared<VideoTextureDisplay>(this, texture);
  ns->attachVideo(display_);
}

void VideoTextureObject::attachCamera(tq::pc::Value camera) {
  checkLive();
  // The old source is let go before the new one is examined, so a call that raises for a wrong
  // object leaves the texture detached.
  detachSource();
  if (camera.isNullOrUndefined()) return;
  // A Camera of this player feeds the texture from its next picture;
  // anything else is refused.
  auto* object = dynamic_cast<CameraObject*>(camera.isObject() ? camera.object() : nullptr);
  if (!object) toplevel()->throwArgumentError(2004);
  tq::CameraControl* next = object->camera();
  // A Camera object without a control behind it is accepted, but no display is made and no picture
  // comes.
  if (!next) return;
  display_ = std::make_shared<VideoTextureDisplay>(this, texture);
  // Two displays in a row: the camera draws into this one, which turns the rows round and passes
  // them to display_, the same kind of sink a stream uses.
  cameraDisplay_ = std::make_shared<TextureCameraDisplay>(display_);
  camera_ = next;
  next->attachDisplay(cameraDisplay_);
}

int32_t VideoTextureObject::get_videoWidth() { return texture ? texture->videoWidth() : 0; }
int32_t VideoTextureObject::get_videoHeight() { return texture ? texture->videoHeight() : 0; }

void VideoTextureObject::pictureArrived() {
  // Runs a frame after the picture came, and script may have disposed the texture in between.
  if (!texture || !texture->isReady()) return;
  const int32_t space = texture->colorSpace();
  // The state event comes before "textureReady", so a listener knows the colour space by the time
  // it uses the picture.
  if (space != reportedSpace_) {
    // Pictures are decoded in software, in the colour space the texture
    // was told: reported for the first picture and whenever it changes.
    reportedSpace_ = space;
    reportRenderState(1, space);
  }
  // The event is built when somebody listens for it, as this runs for each picture of a source.
  if (hasEventListener(core()->internStringUTF8("textureReady"))) {
    Atom argv[4] = {tq::kNullObjectAtom, core()->internStringUTF8("textureReady")->toAtom(), tq::kFalseAtom,
                    tq::kFalseAtom};
    dispatchFromPlayer(k3dEventClass, 3, argv);
  }
}

void VideoTextureObject::reportRenderState(int32_t kind, int32_t colorSpace) {
  tq::ScriptCore* c = core();
  // Returns before the strings are made. The caller has noted the colour space as reported by
  // then, so a listener added later hears of the next change, not of the current state.
  if (!hasEventListener(c->internStringUTF8("renderState"))) return;
  const char* status = videoRenderStatus(kind);
  Atom argv[6] = {tq::kNullObjectAtom, c->internStringUTF8("renderState")->toAtom(), tq::kFalseAtom, tq::kFalseAtom,
                  c->internStringUTF8(status)->toAtom(), c->internStringUTF8(videoColorSpaceName(colorSpace))->toAtom()};
  dispatchFromPlayer(k3dVideoTextureEventClass, 5, argv);
}

}  // namespace api::natives
