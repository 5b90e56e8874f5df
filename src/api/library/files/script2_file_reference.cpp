// The script-2 FileReference and FileReferenceList: a native peer on each
// object, holding the chosen file, the post data and a running upload. The
// dialogs are the player's file services' (one at a time per player) and
// the upload is the one the script-3 class runs (`FileUpload`); only the
// reports differ: callbacks by name instead of events.
#include "api/library/files/script2_file_reference.h"

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Files.native.h"
#include "api/library/files/file_natives_support.h"
#include "api/library/files/file_upload.h"
#include "netbase/security/context_table.h"
#include "netbase/security/sandbox.h"
#include "netbase/security/url_check.h"
#include "player/core/player/core_player.h"
#include "player/core/security/url_access.h"
#include "player/script/player_script_core.h"
#include "script2/core/coerce.h"
#include "script2/core/lookup.h"
#include "script2/natives/date_record.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace api::natives {

using namespace tq;
using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

namespace {

// What a picked file may do: it was chosen by the user, it may be loaded.
constexpr uint32_t kS2ChosenFlags = 0x03;
// These bits of a chosen file's flags are kept, and the rest are dropped before kS2ChosenFlags is
// added. Flags of 0x5C, for example, become 0x5C & 0x70 = 0x50, then 0x50 | 0x03 = 0x53.
constexpr uint32_t kS2LocationFlags = 0x70;
// The dispatcher has no case for this number, so a write to a read-only property falls through to
// its default and leaves the file alone.
constexpr uint32_t kS2NoSetter = 1000;
// A filter list this long or longer is refused.
constexpr int32_t kS2MaxFilters = 1024;

// Declared ahead because the property table and the peer check below take these addresses before
// the bodies appear.
void script2FileReferenceDispatch(NativeCallRecord* r);
void script2FileReferenceListDispatch(NativeCallRecord* r);
void onS2RefDestroyed(Script2Object* o, uintptr_t peer);
void onS2ListDestroyed(Script2Object* o, uintptr_t peer);

// Null when the runtime's host is not a CorePlayer; both dispatchers then return without touching
// the result.
CorePlayer* s2Player(Script2Runtime& rt) { return dynamic_cast<CorePlayer*>(&rt.host()); }

// Null without a player, with another kind of script core, or with a core that has no file
// services.
ScriptFileServices* s2Services(CorePlayer* player) {
  auto* core = player ? dynamic_cast<PlayerScriptCore*>(player->scriptCore()) : nullptr;
  return core ? core->fileServices() : nullptr;
}

// A clip's movie context, else the context current when the object was made.
SecurityContext* s2Context(CorePlayer& player, Script2Object* o) {
  if (SecurityContext* c = player.script2ObjectContext(o)) return c;
  if (auto* c = static_cast<SecurityContext*>(o->securityContext())) return c;
  return player.rootSecurityContext();
}

// The requester an upload is started with. A missing context or address gives "", since a
// std::string must not be built from a null pointer.
std::string s2Url(SecurityContext* context) {
  const char* text = context ? context->rootUrl().url.text() : nullptr;
  return text ? text : "";
}

// The converted text is a heap copy owned here, so it is freed once it has been copied; a null
// result reads as "".
std::string s2Text(Script2Runtime& rt, const Script2Value& v) {
  char* t = script2::toCString(rt, v);
  std::string out = t ? t : "";
  std::free(t);
  return out;
}

// A user's input event is being handled, or the code is trusted
// (application, local trusted or the runtime's own).
bool s2UserAction(CorePlayer& player, SecurityContext* context) {
  // A user event is enough whatever the sandbox; the sandbox kind counts only outside one.
  if (player.handlingUserEvent()) return true;
  const int32_t kind = context ? context->sandboxType() : kSandboxApplication;
  return kind == kSandboxApplication || kind == kSandboxLocalTrusted || kind == kSandboxRuntime ||
         (context && context->isPrivileged());
}

// Calls o.name(o, more...) when o has such a function, in the object's
// security context.
void s2Callback(CorePlayer& player, Script2Object* o, const char* name,
                std::initializer_list<Script2Value> more = {}) {
  // Callers pass `object()` unchecked, so a collected object ends here quietly, as does a player
  // that is closing.
  if (!o || player.closing()) return;
  Script2Runtime& rt = player.script2();
  Script2Value hold = Script2Value::fromObject(rt, o);
  // The scope is entered only when the player has a context table, and is left again when this
  // function returns.
  std::optional<SecurityContextScope> scope;
  if (SecurityContextTable* table = player.securityContexts()) scope.emplace(table, s2Context(player, o));
  // Room for the object and three more values; further ones are dropped. onProgress uses three
  // slots: the object, the bytes sent and the total.
  Script2Value args[4];
  uint32_t argc = 0;
  args[argc++] = hold;
  for (const Script2Value& v : more)
    if (argc < 4) args[argc++] = v;
  script2::ValueStack& stack = rt.argumentStack();
  // The height before the call, so that whatever the callee leaves above it can be dropped
  // afterwards.
  const uint32_t base = stack.length();
  // Without room the callback is skipped and nothing has been pushed. For onProgress the loop
  // below pushes the total, then the bytes sent, then the object.
  if (!stack.reserve(argc)) return;
  // The first argument on top.
  for (uint32_t i = argc; i-- > 0;) stack.push(args[i]);
  // Content code runs here and may call browse, upload or cancel on the same object, so a peer
  // must have its own state settled before it reports.
  script2::callMethodByName(rt, o, name, argc);
  if (stack.length() > base) stack.drop(stack.length() - base);
}

// The filter list the engine normalised: an array of fewer than 1024
// objects, each with an "extension" ("description" and "macType" may be
// missing). False for anything else.
bool s2Filters(Script2Runtime& rt, const Script2Value& list, std::vector<ScriptFileFilter>* out) {
  if (!list.isObject()) return false;
  Script2Object* a = list.object();
  const int32_t n = a->getLength();
  // A list of 1023 passes and one of 1024 does not. An empty list passes too and yields no
  // filters.
  if (n < 0 || n >= kS2MaxFilters) return false;
  for (int32_t i = 0; i < n; ++i) {
    Script2Value e;
    if (!a->getElement(i, &e) || !e.isObject()) return false;
    Script2Value extension, description, macType;
    // A missing or undefined extension fails the whole list, not just its entry. Filters read
    // before it stay in `out`, so callers must not use `out` after false.
    if (!script2::getMemberByName(rt, e.object(), "extension", &extension, 0, nullptr) || extension.isUndefined())
      return false;
    ScriptFileFilter f;
    f.extension = s2Text(rt, extension);
    if (script2::getMemberByName(rt, e.object(), "description", &description, 0, nullptr) &&
        !description.isUndefined())
      f.description = s2Text(rt, description);
    if (script2::getMemberByName(rt, e.object(), "macType", &macType, 0, nullptr) && !macType.isUndefined())
      f.macType = s2Text(rt, macType);
    out->push_back(std::move(f));
  }
  return true;
}

// What both peers hold: their player and their object, weakly.
class Script2PeerBase {
 public:
  // The root keeps the weak reference itself alive, not the object it points to; the peers take a
  // separate strong hold while they work.
  Script2PeerBase(CorePlayer* player, Script2Object* o)
      : player_(player), object_(player->collector(), gcGetWeakRef(o)) {}
  // Null once the object has been collected.
  Script2Object* object() const {
    GCWeakRef* w = object_.get();
    return w ? static_cast<Script2Object*>(w->get()) : nullptr;
  }

 protected:
  CorePlayer* player_;
  GCRoot<GCWeakRef> object_;
};

// The native peer of one script-2 FileReference. While a dialog or an
// upload runs it holds its object, so the reports always find it; the
// peer goes with the object.
class Script2FileRef final : public Script2PeerBase,
                             public ScriptDialogClient,
                             public ScriptFrameClient,
                             public UploadListener {
 public:
  using Script2PeerBase::Script2PeerBase;

  // Filled by a finished dialog, or by FileReferenceList for the references it makes. s2Upload
  // wants a path and flag 0x01, which kS2ChosenFlags includes.
  ScriptFile file;
  std::string postData;
  // Tells post data never set from post data that was; nothing here turns it back to false.
  bool hasPostData = false;

  bool browse(ScriptFileServices& services, const std::vector<ScriptFileFilter>* filters) {
    ScriptDialogRequest request;
    request.kind = ScriptDialogKind::kOpen;
    // The dialog starts at the file chosen before, if there is one.
    request.initialPath = file.hasPath ? file.path : std::string();
    if (filters) request.filters = *filters;
    // The peer's state changes only after the dialog has started, so a refused one leaves no
    // running flag and no hold behind.
    if (!services.startDialog(request, this)) return false;
    services_ = &services;
    dialogRunning_ = true;
    keep();
    return true;
  }

  void upload(ScriptFileServices& services, const ScriptUploadRequest& request, SecurityContext* context) {
    // A second upload replaces the first, which ends without a callback because destroying a
    // FileUpload tells nothing.
    stopUpload();
    services_ = &services;
    upload_ = std::make_unique<FileUpload>(player_->collector(), player_, &services, file, request, s2Url(context),
                                           context, this);
    // Registered and held before `begin`, so that an end reported from within it finds both in
    // place for uploadEnded to undo.
    services.addFrameClient(this);
    framed_ = true;
    keep();
    // uploadEnded empties `upload_`, so the call goes through a plain pointer and the member is
    // not read after it.
    FileUpload* u = upload_.get();
    u->begin();
  }

  // Stops the upload only, with no callback. If a dialog is open, `letGo` keeps the hold and the
  // dialog still reports its choice.
  void cancel() {
    stopUpload();
    letGo();
  }

  // The object went (its last sweep): nothing is told any more. A peer
  // still registered with the services is one of the player's end, when
  // they run no frame and no dialog again.
  void objectGone() {
    upload_.reset();
    // makeS2Ref created the peer with new, and this is the one place that deletes it.
    delete this;
  }

  // ScriptDialogClient.
  void dialogEnded(const std::vector<ScriptFile>& chosen) override {
    // Cleared before the callback because an onSelect handler may browse again. That sets the flag
    // anew, `keep` finds the hold still there, and the closing `letGo` then leaves it in place.
    dialogRunning_ = false;
    if (chosen.empty()) {
      s2Callback(*player_, object(), "onCancel");
    } else {
      file = chosen.front();
      file.flags = (chosen.front().flags & kS2LocationFlags) | kS2ChosenFlags;
      s2Callback(*player_, object(), "onSelect");
    }
    letGo();
  }

  // ScriptFrameClient.
  void frameServicesGone() override { services_ = nullptr; }
  void framePoll() override {
    if (upload_) upload_->poll();
    // The poll may have ended the upload through uploadEnded, or a handler may have started
    // another, so `upload_` is looked at again.
    if (!upload_) stopFrames();
    letGo();
  }

  // UploadListener.
  void uploadOpened() override { s2Callback(*player_, object(), "onOpen"); }
  // Script numbers are doubles, which hold whole numbers exactly up to 2^53, far above
  // kUploadFileSizeLimit.
  void uploadProgress(uint64_t sent, uint64_t total) override {
    Script2Runtime& rt = player_->script2();
    s2Callback(*player_, object(), "onProgress",
               {Script2Value::fromNumber(rt, double(sent)), Script2Value::fromNumber(rt, double(total))});
  }
  void uploadEnded(const UploadOutcome& given) override {
    const UploadOutcome outcome = given;  // the upload holding `given` goes now
    // `upload_` is empty before any callback runs, so a handler may start a new upload and `letGo`
    // at the end will see it and keep the hold.
    std::unique_ptr<FileUpload> gone = std::move(upload_);
    gone.reset();
    // Also ahead of the callbacks: done later, it would remove the frame registration of an upload
    // started by a handler.
    stopFrames();
    Script2Runtime& rt = player_->script2();
    Script2Object* o = object();
    switch (outcome.kind) {
      case UploadOutcome::kRefused:
        s2Callback(*player_, o, "onSecurityError", {script2::nativeText(rt, "securitySandboxError")});
        break;
      case UploadOutcome::kSucceeded:
        s2Callback(*player_, o, "onComplete");
        // An empty answer brings onComplete alone; otherwise the text follows in a second
        // callback.
        if (!outcome.response.empty())
          s2Callback(*player_, o, "onUploadCompleteData", {script2::nativeText(rt, outcome.response.c_str())});
        break;
      case UploadOutcome::kFailed:
        // An answer with status 404 calls onHTTPError with 404; status 0 means no answer came and
        // calls onIOError.
        if (outcome.status > 0)
          s2Callback(*player_, o, "onHTTPError", {Script2Value::fromNumber(rt, double(outcome.status))});
        else
          s2Callback(*player_, o, "onIOError");
        break;
    }
    letGo();
  }

 private:
  void keep() {
    // One hold serves both the dialog and the upload, so a second call changes nothing.
    if (hold_) return;
    if (Script2Object* o = object()) hold_ = std::make_unique<GCRootRC<Script2Object>>(player_->collector(), o);
  }
  void letGo() {
    // The hold goes only when neither is running, which lets each ending call this without knowing
    // about the other.
    if (dialogRunning_ || upload_) return;
    // Moved to a local first, so `hold_` is already empty when the root is released at the end of
    // the function.
    std::unique_ptr<GCRootRC<Script2Object>> gone = std::move(hold_);
  }
  void stopFrames() {
    if (!framed_) return;
    framed_ = false;
    // Null after frameServicesGone, when there is nothing left to unregister from.
    if (services_) services_->removeFrameClient(this);
  }
  void stopUpload() {
    upload_.reset();
    stopFrames();
  }

  ScriptFileServices* services_ = nullptr;
  std::unique_ptr<FileUpload> upload_;
  std::unique_ptr<GCRootRC<Script2Object>> hold_;
  bool dialogRunning_ = false;
  // True while this peer is registered for frames, so that it is removed once for each time it was
  // added.
  bool framed_ = false;
};

Script2FileRef* s2RefOf(Script2Object* o) {
  // The kind alone does not prove what the peer pointer is. The callback's address does, as
  // makeS2Ref sets the two together, and only then is the cast below valid.
  if (!o || o->kind() != kScript2FileReferenceKind || !o->extras() || o->extras()->destroyCallback != &onS2RefDestroyed)
    return nullptr;
  return reinterpret_cast<Script2FileRef*>(o->extras()->nativePeer);
}

void onS2RefDestroyed(Script2Object*, uintptr_t peer) {
  // The number must be cast back to exactly the type it was made from: with several base classes,
  // a pointer to a base can be a different address.
  if (peer) reinterpret_cast<Script2FileRef*>(peer)->objectGone();
}

// The native properties every FileReference carries (getter, setter).
void defineS2RefProperties(Script2Object* o) {
  struct Property {
    // The getter and setter numbers are the method numbers script2FileReferenceDispatch switches
    // on; postData alone has a working setter.
    const char* name;
    int32_t getter, setter;
  };
  static constexpr Property kProperties[] = {{"name", 300, kS2NoSetter},         {"type", 301, kS2NoSetter},
                                             {"size", 303, kS2NoSetter},         {"modificationDate", 304, kS2NoSetter},
                                             {"creationDate", 305, kS2NoSetter}, {"creator", 307, kS2NoSetter},
                                             {"postData", 309, 310}};
  for (const Property& p : kProperties) o->addNativeProperty(p.name, &script2FileReferenceDispatch, p.getter, p.setter, 0);
}

// A plain object becomes a file reference with a peer of its own.
Script2FileRef* makeS2Ref(CorePlayer& player, Script2Object* o) {
  // Added before the check below, so an object that is not plain gets the properties but no new
  // peer. If it has none already, its getters leave the result untouched.
  defineS2RefProperties(o);
  if (!script2::isPlainObject(o)) return nullptr;
  auto* ref = new Script2FileRef(&player, o);
  // s2RefOf recognises the object by the kind, the peer and the destroy callback together, so all
  // three must be set.
  o->setKind(kScript2FileReferenceKind);
  o->setNativePeer(reinterpret_cast<uintptr_t>(ref));
  o->setNativeDestroyCallback(&onS2RefDestroyed);
  return ref;
}

// What the player's configuration bars for the content.
struct S2Bars {
  // A bar on reading stops both classes' methods and properties. A bar on uploads stops browse and
  // upload, one on downloads stops download, and the two together stop a FileReference as a bar on
  // reading does.
  bool reading = false;
  bool uploads = false;
  bool downloads = false;
};
S2Bars s2Bars(CorePlayer& player, SecurityContext* context) {
  S2Bars b;
  b.reading = fileRequestBarredFor(&player, context, FileBar::kRead);
  b.uploads = fileRequestBarredFor(&player, context, FileBar::kUpload);
  b.downloads = fileRequestBarredFor(&player, context, FileBar::kDownload);
  return b;
}

void s2Upload(NativeCallRecord* r, CorePlayer& player, Script2FileRef& ref, Script2Object* self,
              ScriptFileServices& services, SecurityContext* context, const S2Bars& bars) {
  Script2Runtime& rt = *r->rt;
  // The answer for each early return below; true is set only once the upload has been handed over.
  r->result = Script2Value::fromBoolean(false);
  if (bars.uploads || !(ref.file.flags & 0x01) || !ref.file.hasPath || r->argc < 1) return;
  // The default name stands in only for a missing argument. A null that was passed becomes the
  // text "null" and is refused on the next line.
  const std::string field = r->argc < 2 ? std::string("Filedata") : s2Text(rt, r->args[1]);
  if (field.empty() || field == "null") return;
  // The third argument (testUpload) changes nothing.
  const std::string given = s2Text(rt, r->args[0]);
  // An empty address is not resolved; it stays empty and ends in onIOError below.
  const std::string url = given.empty() ? std::string() : resolveScriptRequestUrl(given.c_str(), context);
  if (url.empty() || !uploadTargetAllowed(url)) {
    s2Callback(player, self, "onIOError");
    return;
  }
  // Asked here so that a refusal is reported before the call returns false; FileUpload applies the
  // network rules itself when it begins.
  if (player.checkUrlAccess(url.c_str(), context, 1, false, 1) != kUrlAccessAllowed) {
    s2Callback(player, self, "onSecurityError", {script2::nativeText(rt, "securitySandboxError")});
    return;
  }
  // The header lines stay empty and `unencoded` stays false, so the file goes out inside a
  // multipart form. The post data is copied, and setting it later does not alter a running upload.
  ScriptUploadRequest request;
  request.url = url;
  request.method = "POST";
  request.dataFieldName = field;
  if (ref.hasPostData) request.postData = ref.postData;
  ref.upload(services, request, context);
  // True says only that the upload was started; how it ends is told by the callbacks.
  r->result = Script2Value::fromBoolean(true);
}

// No file moves for this class here: after its checks the answer is false.
void s2Download(NativeCallRecord* r, CorePlayer& player, Script2Object* self, SecurityContext* context,
                const S2Bars& bars) {
  Script2Runtime& rt = *r->rt;
  r->result = Script2Value::fromBoolean(false);
  if (bars.downloads || !s2UserAction(player, context) || r->argc < 1) return;
  const std::string given = s2Text(rt, r->args[0]);
  if (given.empty()) return;
  // The file name is checked only when one was given.
  if (r->argc >= 2 && !files::isValidFileName(s2Text(rt, r->args[1]))) return;
  const std::string url = resolveScriptRequestUrl(given.c_str(), context);
  // An allowed target returns false with no callback. An address that could not be resolved is
  // reported like a refused one.
  if (!url.empty() && player.checkUrlAccess(url.c_str(), context, 1, false, 1) == kUrlAccessAllowed) return;
  s2Callback(player, self, "onSecurityError", {script2::nativeText(rt, "securitySandboxError")});
}

void script2FileReferenceDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  CorePlayer* player = s2Player(rt);
  Script2Object* self = r->self.isObject() ? r->self.object() : nullptr;
  if (!player || !self) return;
  // The constructor call comes first because the object has no peer yet, and the checks below
  // would turn it away.
  if (r->method == 200) {
    makeS2Ref(*player, self);
    return;
  }
  // Objects among the arguments are converted before the peer and the bars are looked up, so any
  // content code the conversion runs has finished by then.
  if ((r->method == 1 || r->method == 2) && r->argc > 0) {
    for (int32_t i = 0; i < 2 && i < r->argc; ++i) script2::script2ConvertObjectToString(rt, r->args[i]);
  } else if (r->method == 310 && r->argc > 0) {
    script2::script2ConvertObjectToString(rt, r->args[0]);
  }
  Script2FileRef* ref = s2RefOf(self);
  ScriptFileServices* services = s2Services(player);
  if (!ref || !services) return;
  SecurityContext* context = s2Context(*player, self);
  const S2Bars bars = s2Bars(*player, context);
  // This covers the properties too: a barred `name` reads as false, not as undefined.
  if (bars.reading || (bars.uploads && bars.downloads)) {
    r->result = Script2Value::fromBoolean(false);
    return;
  }
  const ScriptFile& file = ref->file;
  switch (r->method) {
    case 0: {
      r->result = Script2Value::fromBoolean(false);
      if (player->networkingMode() == 2 || bars.uploads || !s2UserAction(*player, context)) return;
      std::vector<ScriptFileFilter> filters;
      // A first argument that is not an object is ignored and the dialog opens unfiltered, but an
      // object that is no valid filter list refuses the call.
      const bool withList = r->argc > 0 && r->args[0].isObject();
      if (withList && !s2Filters(rt, r->args[0], &filters)) return;
      r->result = Script2Value::fromBoolean(ref->browse(*services, withList ? &filters : nullptr));
      return;
    }
    case 1: s2Upload(r, *player, *ref, self, *services, context, bars); return;
    case 2: s2Download(r, *player, self, context, bars); return;
    case 3: ref->cancel(); return;
    case 300:
      // Without a chosen file the result is left untouched, here and in the getters below.
      if (file.hasPath) r->result = script2::nativeText(rt, files::lastComponent(file.path).c_str());
      return;
    case 301:
      if (file.hasPath)
        if (std::optional<std::string> type = files::fileTypeOf(file.path))
          r->result = script2::nativeText(rt, type->c_str());
      return;
    case 303:
      if (file.hasPath) {
        // The size is asked for at each read, not remembered from the choice. A file that is gone,
        // or a directory, reads as 0.
        const ScriptFileServices::State state = services->stateOf(file);
        r->result = Script2Value::fromNumber(rt, state.exists && !state.isDirectory ? state.size : 0.0);
      }
      return;
    case 304:
    case 305: {
      double created = 0, modified = 0;
      // One query gives both times; if it fails, the property has no value.
      if (file.hasPath && services->fileTimes(file, &created, &modified))
        r->result = script2::makeScript2Date(rt, r->method == 304 ? modified : created);
      return;
    }
    case 307:
      // This platform keeps no creator codes.
      if (file.hasPath) r->result = Script2Value::null();
      return;
    case 309:
      if (ref->hasPostData) r->result = script2::nativeText(rt, ref->postData.c_str());
      return;
    case 310: {
      if (r->argc < 1) return;
      const std::string text = s2Text(rt, r->args[0]);
      // Empty text and "null" are ignored, so post data can be replaced but not cleared.
      if (text.empty() || text == "null") return;
      ref->postData = text;
      ref->hasPostData = true;
      return;
    }
    default: return;
  }
}

// --- FileReferenceList -------------------------------------------------------------

// The native peer of a list while its dialog runs (and after, idle).
class Script2FileRefList final : public Script2PeerBase, public ScriptDialogClient {
 public:
  using Script2PeerBase::Script2PeerBase;

  bool browse(ScriptFileServices& services, const std::vector<ScriptFileFilter>& filters) {
    ScriptDialogRequest request;
    request.kind = ScriptDialogKind::kOpenMultiple;
    request.filters = filters;
    if (!services.startDialog(request, this)) return false;
    // Taken only once the dialog has started, so a refused one leaves the list unheld.
    if (Script2Object* o = object()) hold_ = std::make_unique<GCRootRC<Script2Object>>(player_->collector(), o);
    return true;
  }

  void objectGone() { delete this; }

  // Each chosen file becomes a new FileReference of "fileList" (of the
  // global class when one is defined).
  void dialogEnded(const std::vector<ScriptFile>& chosen) override {
    // The local keeps the object until this method ends, while `hold_` is already free for a new
    // browse made from the onSelect handler.
    std::unique_ptr<GCRootRC<Script2Object>> gone = std::move(hold_);
    Script2Object* o = object();
    if (!o) return;
    Script2Runtime& rt = player_->script2();
    Script2Value hold = Script2Value::fromObject(rt, o);
    // The global class is the one of the list's own content.
    std::optional<SecurityContextScope> scope;
    if (SecurityContextTable* table = player_->securityContexts()) scope.emplace(table, s2Context(*player_, o));
    Script2Value list;
    // The dispatcher put an empty array here when browsing began. If content has since replaced it
    // with something that is not an object, the files are dropped but onSelect still comes.
    if (!chosen.empty() && script2::getMemberByName(rt, o, "fileList", &list, 0, nullptr) && list.isObject()) {
      // Looked up once, so the references of one choice share the same class and prototype.
      Script2Value cls = refClass(rt);
      Script2Value proto;
      if (cls.isObject()) script2::getMemberByName(rt, cls.object(), "prototype", &proto, 0, nullptr);
      for (const ScriptFile& c : chosen) {
        Script2Value made = Script2Value::newObject(rt);
        // The prototype and constructor are set by hand and the class's constructor is not run;
        // makeS2Ref below supplies the peer that a constructor call would have made.
        if (proto.isObject()) made.object()->setProto(proto);
        if (cls.isObject()) made.object()->setMember(Script2Value::fromName(rt.intern("constructor")), cls);
        if (Script2FileRef* ref = makeS2Ref(*player_, made.object())) {
          ref->file = c;
          ref->file.flags = (c.flags & kS2LocationFlags) | kS2ChosenFlags;
        }
        list.object()->push(made);
      }
    }
    // Called after the files are in the list, so a handler can read them at once.
    s2Callback(*player_, o, chosen.empty() ? "onCancel" : "onSelect");
  }

 private:
  // _global.glint.net.FileReference, when the content defined it.
  Script2Value refClass(Script2Runtime& rt) {
    Script2Object* global = rt.host().globalObject(false);
    Script2Value v = global ? Script2Value::fromObject(rt, global) : Script2Value();
    // Any missing step, or one that is not an object, gives undefined. The new objects then keep
    // their default prototype but still get the native properties.
    for (const char* step : {"glint", "net", "FileReference"}) {
      Script2Value next;
      if (!v.isObject() || !script2::getMemberByName(rt, v.object(), step, &next, 0, nullptr)) return {};
      v = next;
    }
    return v;
  }

  std::unique_ptr<GCRootRC<Script2Object>> hold_;
};

void onS2ListDestroyed(Script2Object*, uintptr_t peer) {
  if (peer) reinterpret_cast<Script2FileRefList*>(peer)->objectGone();
}

Script2FileRefList* s2ListOf(CorePlayer& player, Script2Object* o) {
  // An object that has browsed before keeps its peer. The callback's address shows that the stored
  // pointer is a list peer before it is cast.
  script2::Script2ObjectExtras* e = o->extras();
  if (e && e->destroyCallback == &onS2ListDestroyed && e->nativePeer)
    return reinterpret_cast<Script2FileRefList*>(e->nativePeer);
  // A function or a native object of another kind keeps what it holds.
  if (!script2::isPlainObject(o)) return nullptr;
  // Made at the first browse rather than when the list is constructed.
  auto* list = new Script2FileRefList(&player, o);
  o->setNativePeer(reinterpret_cast<uintptr_t>(list));
  o->setNativeDestroyCallback(&onS2ListDestroyed);
  return list;
}

void script2FileReferenceListDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  CorePlayer* player = s2Player(rt);
  Script2Object* self = r->self.isObject() ? r->self.object() : nullptr;
  if (!player || !self || r->method != 0) return;
  ScriptFileServices* services = s2Services(player);
  if (!services) return;
  r->result = Script2Value::fromBoolean(false);
  SecurityContext* context = s2Context(*player, self);
  const S2Bars bars = s2Bars(*player, context);
  // Downloads are not asked about, as a list only chooses files.
  if (bars.reading || bars.uploads) return;
  if (player->networkingMode() == 2 || !s2UserAction(*player, context)) return;
  std::vector<ScriptFileFilter> filters;
  // Unlike FileReference's browse, this one needs a filter list; without one the answer is false.
  if (r->argc < 1 || !r->args[0].isObject() || !s2Filters(rt, r->args[0], &filters)) return;
  Script2FileRefList* list = s2ListOf(*player, self);
  if (!list) return;
  // Replaced before the dialog starts, so an earlier choice is gone even if the user cancels this
  // one.
  self->setMember(Script2Value::fromName(rt.intern("fileList")), Script2Value::newArray(rt));
  r->result = Script2Value::fromBoolean(list->browse(*services, filters));
}

}  // namespace

// Each class gets one dispatcher, which tells its methods and properties apart by number.
void installScript2FileReferences() {
  script2::setFamilyDispatcher(kScript2FileReferenceClass, &script2FileReferenceDispatch);
  script2::setFamilyDispatcher(kScript2FileReferenceListClass, &script2FileReferenceListDispatch);
}

}  // namespace api::natives
