// Stage members over the stage's platform adapter and the window host
// (display_natives.h): the display state and full-screen facts, the
// orientation, the focus questions and the display context's description.
#include <string>

#include "api/glint/display/InteractiveObject.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/events/StageVideoAvailabilityEvent.h"
#include "gc/collector/gc_object.h"
#include "display_natives.h"
#include "player/core/player/core_player.h"
#include "player/core/player/stage_platform.h"
#include "player/core/security/context_privileges.h"
#include "player/display/input/stage_controls.h"
#include "player/display/input/stage_focus.h"
#include "stage/list/display_node.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/object_lists.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "surface/window/player_window.h"
#include "surface/window/player_window_host.h"
#include "render/display/display_context.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "api/library/media/stage_video_natives.h"
#include "surface/window/window_screen.h"

namespace api::natives {

using tq::CoreDisplayObject;

namespace {

constexpr int32_t kNotSufficientlyLoaded = 2099;
constexpr int32_t kOperationFailed = 3699;
constexpr int32_t kFullScreenRefused = 2152;

tq::PlayerScriptCore* stageCoreOf(tq::Toplevel* toplevel) {
  return static_cast<tq::PlayerScriptCore*>(toplevel->core());
}

tq::PlayerStage* stageNativesStageOf(tq::Toplevel* toplevel) {
  tq::CorePlayer* player = stageCoreOf(toplevel)->player();
  return player ? dynamic_cast<tq::PlayerStage*>(player->screen()) : nullptr;
}

tq::StagePlatformAdapter* platformAdapterOf(tq::Toplevel* toplevel) {
  tq::PlayerStage* stage = stageNativesStageOf(toplevel);
  return stage ? dynamic_cast<tq::StagePlatformAdapter*>(stage->stageSupport()) : nullptr;
}

tq::PlayerWindowHost* stageWindowHostOf(tq::Toplevel* toplevel) {
  tq::CorePlayer* player = stageCoreOf(toplevel)->player();
  return player ? player->windowHost() : nullptr;
}

// The running movie code's context (null for the player's own work).
tq::SecurityContext* callerContextOf(tq::Toplevel* toplevel) {
  tq::PlayerScriptCore* core = stageCoreOf(toplevel);
  void* code = core->currentCodeContext();
  return code ? core->securityContextOfCode(code) : nullptr;
}

}  // namespace

std::vector<std::string> stageSupportedOrientations(tq::Toplevel* toplevel) {
  tq::PlayerWindowHost* host = stageWindowHostOf(toplevel);
  const std::vector<std::string>* names = host && host->window() ? host->supportedOrientations() : nullptr;
  return names ? *names : std::vector<std::string>{};
}

bool stageSupportsOrientationChange(tq::Toplevel* toplevel) {
  tq::StagePlatformAdapter* adapter = platformAdapterOf(toplevel);
  return adapter && adapter->supportsOrientationChange();
}

tq::String* DisplayObjectObject::get_displayState() {
  tq::StagePlatformAdapter* adapter = platformAdapterOf(toplevel());
  return core()->newStringUTF8(adapter ? adapter->displayState() : "normal");
}

void DisplayObjectObject::set_displayState(tq::String* value) {
  if (!value) tq::check_raise::nullArgument(toplevel(), "displayState");
  tq::StagePlatformAdapter* adapter = platformAdapterOf(toplevel());
  if (!adapter) return;
  const std::string name = tq::utf8Text(value);
  // A name outside the three is refused before the adapter is asked.
  if (tq::StagePlatformAdapter::displayStateValue(name.c_str()) < 0)
    tq::check_raise::notAcceptedValue(toplevel(), "displayState");
  const tq::ContextPrivileges caller(callerContextOf(toplevel()));
  const int error =
      adapter->setDisplayState(name.c_str(), stageCoreOf(toplevel())->isUserInitiatedOrPrivileged(), caller.query());
  if (error == kFullScreenRefused) toplevel()->throwError(tq::kSecurityErrorClassNumber, error);
  if (error) toplevel()->throwError(tq::builtin_classes::kIllegalOperationError, error);
}

uint32_t DisplayObjectObject::get_fullScreenWidth() {
  tq::PlayerStage* stage = stageNativesStageOf(toplevel());
  tq::StagePlatformAdapter* adapter = stage ? stage->viewedPlatformAdapter() : nullptr;
  return adapter ? uint32_t(adapter->fullScreenWidth()) : 0;
}

uint32_t DisplayObjectObject::get_fullScreenHeight() {
  tq::PlayerStage* stage = stageNativesStageOf(toplevel());
  tq::StagePlatformAdapter* adapter = stage ? stage->viewedPlatformAdapter() : nullptr;
  return adapter ? uint32_t(adapter->fullScreenHeight()) : 0;
}

bool DisplayObjectObject::get_allowsFullScreen() {
  tq::StagePlatformAdapter* adapter = platformAdapterOf(toplevel());
  return adapter && adapter->allowsFullScreen();
}

// The interactive form stays locked until the window host's first
// full-screen request, which this platform never makes: false.
bool DisplayObjectObject::get_allowsFullScreenInteractive() { return false; }

bool DisplayObjectObject::get_wmodeGPU() {
  tq::StagePlatformAdapter* adapter = platformAdapterOf(toplevel());
  return adapter && adapter->wmodeGPU();
}

tq::String* DisplayObjectObject::get_orientation() {
  tq::PlayerWindowHost* host = stageWindowHostOf(toplevel());
  const char* name = host && host->window() ? host->orientation() : nullptr;
  return core()->newStringUTF8(name ? name : "default");
}

tq::String* DisplayObjectObject::get_deviceOrientation() {
  tq::StagePlatformAdapter* adapter = platformAdapterOf(toplevel());
  const char* name = adapter ? adapter->deviceOrientation() : nullptr;
  return core()->newStringUTF8(name ? name : "default");
}

void DisplayObjectObject::set__orientation(tq::String* value) {
  tq::PlayerWindowHost* host = stageWindowHostOf(toplevel());
  if (host && host->window() && value) host->setOrientation(tq::utf8Text(value).c_str());
}

void DisplayObjectObject::set__aspectRatio(tq::String* value) {
  tq::PlayerWindowHost* host = stageWindowHostOf(toplevel());
  if (host && host->window() && value) host->setAspectRatio(tq::utf8Text(value).c_str());
}

// The script half checked the direction's name; the focus moves as by
// the focus setter.
void DisplayObjectObject::_assignFocus(api::glint_display::InteractiveObject objectToFocus, tq::String*) {
  set_focus(objectToFocus);
}

bool DisplayObjectObject::isFocusInaccessible() {
  tq::PlayerStage* stage = stageNativesStageOf(toplevel());
  CoreDisplayObject* focused = stage ? stage->controls().focus().focus() : nullptr;
  if (!focused) return false;
  return !callerMayReach(toplevel(), scriptObjectOfNode(toplevel(), focused));
}

// A preloader hands the stage over to the movie's real document class:
// only when the stage's first child is a movie's root object.
bool DisplayObjectObject::preloadComplete(tq::String* className) {
  tq::PlayerStage* stage = stageNativesStageOf(toplevel());
  tq::PlayerScriptCore* core = stageCoreOf(toplevel());
  if (!stage || !core || !stage->stage().rootObject()) return false;
  CoreDisplayObject* first = stage->stage().rootObject()->firstChild();
  if (!first || !core->player()) return false;
  // A movie's root timeline is not held by its node: found among the
  // player's timelines.
  tq::ObjectArray<tq::TimelineThread>::Iterator it(core->player()->timelines());
  while (tq::TimelineThread* t = it.next())
    if (t->displayObject() == first && !t->destroyed() && t->movie() == t)
      return core->handOverDocument(*t, className ? tq::utf8Text(className) : std::string("null"));
  return false;
}

// The rectangle the platform's text input gave when its keyboard showed
// (a stage text's), else (0, 0, 0, 0).
api::glint_geom::Rectangle DisplayObjectObject::get_softKeyboardRect() {
  tq::PlayerWindowHost* host = stageWindowHostOf(toplevel());
  tq::SRECT r = host ? host->softKeyboardRect() : tq::SRECT{0, 0, 0, 0};
  return tq::pc::handleOf<api::glint_geom::Rectangle>(
      tq::createRectangle(toplevel(), r.xmin, r.ymin, r.xmax - r.xmin, r.ymax - r.ymin));
}

tq::String* DisplayObjectObject::get_displayContextInfo() {
  tq::PlayerStage* stage = stageNativesStageOf(toplevel());
  tq::DisplayContext* context = stage ? stage->displayContext() : nullptr;
  if (!context) return nullptr;
  // The software screen output has no GPU renderer; the GPU renderers give
  // no description text yet.
  if (!context->renderer()) toplevel()->throwError(tq::builtin_classes::kError, kNotSufficientlyLoaded);
  toplevel()->throwError(tq::builtin_classes::kError, kOperationFailed);
}


void dispatchVsyncAvailability(DisplayObjectObject* stage, bool available) {
  constexpr uint32_t kVsyncAvailabilityEventClass = 345;
  tq::ScriptCore* core = stage->core();
  tq::Atom argv[5] = {tq::kNullObjectAtom, core->newStringUTF8("vSyncStateChangeAvailability")->toAtom(),
                      tq::kFalseAtom, tq::kFalseAtom, available ? tq::kTrueAtom : tq::kFalseAtom};
  stage->dispatchFromPlayer(kVsyncAvailabilityEventClass, 4, argv);
}

void DisplayObjectObject::dispatchStageVideoAvailability() {
  constexpr uint32_t kStageVideoAvailabilityEventClass = 347;
  tq::ScriptCore* core = this->core();
  tq::CorePlayer* player = stageCoreOf(toplevel())->player();
  tq::PlayerWindowHost* host = player ? player->windowHost() : nullptr;
  const bool available = host && host->stageVideoAvailable() > 0;
  struct Fields {
    tq::String* reason = nullptr;
    tq::String* driver = nullptr;
  } fields;
  const int32_t version = player ? player->getRootMovieVersion() : 0;
  // No stage video back end here reports a reason of its own.
  if (version >= 20) fields.reason = core->internStringUTF8(available ? "noError" : "userDisabled");
  tq::PlayerStage* stage = stageNativesStageOf(toplevel());
  tq::DisplayContext* context = stage ? stage->displayContext() : nullptr;
  // Before the stage took a display context a GPU stage is not told from
  // the software one: the driver stays unset until the attach reports.
  if (version > 25 && (context || !available)) {
    // The GPU renderers give no description text.
    const char* driver = !available ? "unknown" : context->renderer() ? "hardware" : "software";
    fields.driver = core->internStringUTF8(driver);
  }
  tq::Atom argv[5] = {tq::kNullObjectAtom, core->newStringUTF8("stageVideoAvailability")->toAtom(), tq::kFalseAtom,
                      tq::kFalseAtom, core->newStringUTF8(available ? "available" : "unavailable")->toAtom()};
  dispatchFromPlayer(kStageVideoAvailabilityEventClass, 4, argv, [](tq::ScriptObject* event, void* context) {
    namespace at = api::glint_events::link::glint_events_StageVideoAvailabilityEvent_at;
    const auto* f = static_cast<const Fields*>(context);
    auto& cells = api::glint_events::link::glint_events_StageVideoAvailabilityEvent;
    if (f->reason) tq::pc::storeRef(event, cells[at::L_reason], f->reason);
    if (f->driver) tq::pc::storeRef(event, cells[at::L_driver], f->driver);
  }, &fields);
}

void DisplayObjectObject::setVsyncAvailable(bool available) {
  const uint32_t state = kVsyncKnown | (available ? uint32_t(kVsyncAvailable) : 0u);
  if ((displayFlags_ & (kVsyncKnown | kVsyncAvailable)) == state) return;
  clearDisplayFlags(kVsyncKnown | kVsyncAvailable);
  setDisplayFlags(state);
  dispatchVsyncAvailability(this, available);
}

namespace {

// The window host's way up to the stage's script object: the Stage bound
// to the stage root's root object (none before script made it).
DisplayObjectObject* stageScriptObjectOf(tq::PlayerWindowHost& host) {
  tq::CorePlayer* player = host.player();
  auto* stage = player ? dynamic_cast<tq::PlayerStage*>(player->screen()) : nullptr;
  CoreDisplayObject* root = stage ? stage->stage().rootObject() : nullptr;
  return root ? boundDisplayObject(root) : nullptr;
}

class StageWindowScript final : public tq::WindowStageScript {
 public:
  void displayContextAttached(tq::PlayerWindowHost& host, bool vsyncAvailable) override {
    DisplayObjectObject* stage = stageScriptObjectOf(host);
    if (!stage) return;
    // The events run script: the Stage is held while they do.
    tq::GCRootRC<tq::ScriptObject> hold(stage->core()->collector(), stage);
    stage->dispatchStageVideoAvailability();
    stage->setVsyncAvailable(vsyncAvailable);
  }
  tq::RcObjectBase* makeStageVideo(tq::PlayerWindowHost& host) override {
    DisplayObjectObject* stage = stageScriptObjectOf(host);
    return stage ? api::natives::makeStageVideo(stage->toplevel()) : nullptr;
  }
};

StageWindowScript theStageWindowScript;

}  // namespace

tq::WindowStageScript* stageWindowScript() { return &theStageWindowScript; }

}  // namespace api::natives
