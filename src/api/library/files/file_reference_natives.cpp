// FileReference, FileReferenceList and the dialogs of File: a browse or a
// save starts a dialog of the player's file services (one at a time) and
// its end arrives at a frame poll as "select" or "cancel"; load reads the
// chosen file and save writes the data into the chosen one, at most
// 524,288 bytes a frame, with "open", "progress", "complete" or "ioError"
// 2038. Every refusal is thrown before anything changes; an operation
// claimed for a refused start is released again.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "Files.native.h"
#include "api/library/net/Net.native.h"
#include "api/library/files/file_natives_support.h"
#include "api/library/files/file_upload.h"
#include "gc/collector/collector.h"
#include "ios/permissions/platform_permissions.h"
#include "netbase/loader/download_consumer.h"
#include "netbase/policy/network_access.h"
#include "netbase/policy/network_access_check.h"
#include "netbase/policy/policy_file_manager.h"
#include "netbase/security/context_table.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "netbase/url/parsed_url.h"
#include "player/core/security/context_privileges.h"
#include "player/core/player/url_loading.h"
#include "player/core/runtime/telemetry_span.h"
#include "netbase/security/url_check.h"
#include "player/core/security/url_access.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "standin/host/host_clock.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/date/date_object.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"

namespace api::natives {

using namespace tq;

namespace {

constexpr uint32_t kRefPermissionEventClass = 335;
constexpr uint32_t kRefFileReferenceClass = 433;
constexpr uint32_t kRefSecurityErrorEventClass = 521;
constexpr uint32_t kRefSecurityErrorClass = 24;  // the builtin library's
constexpr int32_t kRefIoError = 2038;
constexpr int32_t kRefCannotLoad = 2048;

// The access flags a file reference holds: picked by the user, loadable,
// the target of a save, made by program code.
constexpr uint32_t kChosenByUser = 0x01;
constexpr uint32_t kLoadable = 0x02;
constexpr uint32_t kSaveTarget = 0x04;
constexpr uint32_t kLocationFlags = 0x70;

PlayerScriptCore* refCore(ScriptObject* o) { return dynamic_cast<PlayerScriptCore*>(o->core()); }

// The filters the script half checked, as description, extension and
// macType triples.
std::vector<ScriptFileFilter> refFilters(builtin::Array flat) {
  std::vector<ScriptFileFilter> out;
  auto* a = static_cast<ArrayObject*>(flat.p);
  if (!a) return out;
  const uint32_t n = a->getLength() / 3;
  for (uint32_t i = 0; i < n; ++i) {
    ScriptFileFilter filter;
    std::string* fields[3] = {&filter.description, &filter.extension, &filter.macType};
    for (uint32_t k = 0; k < 3; ++k) {
      Atom v = a->getUintProperty(i * 3 + k);
      if (atomIsString(v)) *fields[k] = utf8Text(a->core()->atomToString(v));
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// A browse with the player's networking switched off ("none") is
// SecurityError 2146 naming the operation.
void refNetworkingAllowed(ScriptObject* o, const char* operation) {
  PlayerScriptCore* core = refCore(o);
  if (!core || core->networkingMode() != 2) return;
  SecurityContext* context = currentSecurityContext(o->toplevel());
  const char* url = context && context->rootUrl().url.text() ? context->rootUrl().url.text() : "";
  throwSecurityViolation(o->toplevel(), ViolationKind::kNetworkingMode, operation, url, nullptr);
}

// Dialogs open only for a user's action or for privileged (application)
// code: else IllegalOperationError 2176.
void refUserAction(ScriptObject* o) {
  PlayerScriptCore* core = refCore(o);
  throwIfNotUserAction(o, !core || core->isUserInitiatedOrPrivileged());
}

pc::ObjectHandle refDate(Toplevel* t, double ms) {
  return pc::handleOf<pc::ObjectHandle>(static_cast<ScriptObject*>(DateObject::create(t, ms)));
}

}  // namespace

// --- FileReference ----------------------------------------------------------------


ScriptFileServices* FileReferenceObject::servicesOrNull() {
  PlayerScriptCore* core = refCore(this);
  return core ? core->fileServices() : nullptr;
}

ScriptFileServices& FileReferenceObject::fileServices() {
  ScriptFileServices* s = servicesOrNull();
  if (!s) toplevel()->throwIllegalOperationError(2014);
  return *s;
}

void FileReferenceObject::setChosen(const ScriptFile& file, uint32_t flags) {
  file_ = file;
  // The folder it lies in keeps it there; the rest is what the dialog gave.
  file_.flags = (file.flags & kLocationFlags) | flags;
}

void FileReferenceObject::hold() {
  if (!selfHold_) selfHold_ = std::make_unique<SelfHold>(core()->collector(), this);
}

void FileReferenceObject::letGo() {
  if (dialogRunning_ || load_ || save_ || download_ || upload_) return;
  // The root goes once this call is done with the object.
  std::unique_ptr<SelfHold> gone = std::move(selfHold_);
}

void FileReferenceObject::claim(Operation op) {
  if (!versionTen()) return;
  if (active_ != kNone) toplevel()->throwIllegalOperationError(2174);
  active_ = op;
}

void FileReferenceObject::dispatchPlain(const char* type) {
  if (!dispatcher()->hasEventListener(internEventType(type))) return;
  Atom argv[4] = {kNullObjectAtom, core()->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom};
  dispatchFromPlayer(files::kEventClass, 3, argv);
}

void FileReferenceObject::dispatchIoError(int32_t error, const std::string& url) {
  if (!dispatcher()->hasEventListener(internEventType("ioError"))) return;
  std::string text = scriptLoadErrorText(error, nullptr, nullptr);
  if (!url.empty()) text += " URL: " + url;
  Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8("ioError")->toAtom(), kFalseAtom, kFalseAtom,
                  files::utf8Text(core(), text)->toAtom(), atomFromDouble(core()->collector(), double(error))};
  dispatchFromPlayer(files::kIOErrorEventClass, 5, argv);
}

void FileReferenceObject::dispatchProgress(uint64_t loaded, uint64_t total) {
  if (!dispatcher()->hasEventListener(internEventType("progress"))) return;
  Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8("progress")->toAtom(), kFalseAtom, kFalseAtom,
                  atomFromDouble(core()->collector(), double(loaded)),
                  atomFromDouble(core()->collector(), double(total))};
  dispatchFromPlayer(files::kProgressEventClass, 5, argv);
}

String* FileReferenceObject::get_type() {
  if (!file_.hasPath) toplevel()->throwIllegalOperationError(2037);
  ScriptFileResult access = fileServices().checkAccess(file_, false);
  if (access.failed()) toplevel()->throwIOError(kRefIoError);
  const std::optional<std::string> type = files::fileTypeOf(file_.path);
  return type ? files::utf8Text(core(), *type) : nullptr;
}

// This platform keeps no creator codes.
String* FileReferenceObject::get_creator() { return nullptr; }

pc::ObjectHandle FileReferenceObject::get_creationDate() {
  if (!file_.hasPath) toplevel()->throwIllegalOperationError(2037);
  double created = 0, modified = 0;
  if (!fileServices().fileTimes(file_, &created, &modified)) toplevel()->throwIOError(kRefIoError);
  return refDate(toplevel(), created);
}

pc::ObjectHandle FileReferenceObject::get_modificationDate() {
  if (!file_.hasPath) toplevel()->throwIllegalOperationError(2037);
  double created = 0, modified = 0;
  if (!fileServices().fileTimes(file_, &created, &modified)) toplevel()->throwIOError(kRefIoError);
  return refDate(toplevel(), modified);
}

pc::ObjectHandle FileReferenceObject::get_data() {
  if (!versionTen()) toplevel()->throwIllegalOperationError(2014);
  ScriptObject* data = loadedData_ ? static_cast<ScriptObject*>(loadedData_->get()) : nullptr;
  return pc::handleOf<pc::ObjectHandle>(data);
}

void FileReferenceObject::stopTransfer() {
  if (ScriptFileServices* s = servicesOrNull()) s->removeFrameClient(this);
  if (load_) load_->stopReader();
  if (load_ && load_->stream) load_->stream->close();
  if (save_) save_->stopReader();
  load_.reset();
  save_.reset();
  download_.reset();
  upload_.reset();
}

void FileReferenceObject::cancel() {
  // A running dialog still ends (and says how); the bytes stop moving.
  stopTransfer();
  release();
  letGo();
}

// A download: the save dialog's file, then the load into it. The bytes go
// to a sibling file that takes the chosen name only once a whole 200
// answer arrived, so a failed or refused download never destroys a file
// the user chose to replace. The transfer is the consumer's owner; it ends
// (and is dropped) with the first of "complete", "ioError" and
// "securityError", or with cancel.
class FileReferenceObject::Download final : public DownloadOwner {
 public:
  // Policy-file answers that arrive after the download ended find nothing.
  struct Token {
    Download* download = nullptr;
  };

  Download(FileReferenceObject* ref, const ScriptLoadRequest& request, std::string url, std::string requester,
           SecurityContext* context)
      : ref_(ref),
        request_(request),
        url_(std::move(url)),
        requester_(std::move(requester)),
        context_(ref->core()->collector(), context),
        consumer_(ref->core()->collector()),
        loader_(ref->core()->collector()),
        token_(std::make_shared<Token>()) {
    token_->download = this;
  }
  ~Download() override {
    token_->download = nullptr;
    if (forgotten_) {
      if (stream_) stream_->close();
      return;
    }
    if (DownloadConsumer* c = consumer_.get()) c->detachOwner();
    UrlLoader* loader = loader_.get();
    if (loader && !ended_ && !loader->closed()) loader->onError();  // cancelled: stop the stream
    if (stream_) stream_->close();
    if (partOpened_ && !committed_)
      if (ScriptFileServices* s = ref_->servicesOrNull()) s->deleteFile(part_);
  }

  const std::string& url() const { return url_; }
  // The reference goes with the collector's last sweep: the player and
  // its loads may be gone, so nothing but the open file is touched.
  void forget() { forgotten_ = true; }

  // The chosen file is known: the network rules, then the transfer.
  void begin() {
    PlayerScriptCore* core = refCore(ref_);
    CorePlayer* player = core ? core->player() : nullptr;
    auto* context = static_cast<SecurityContext*>(context_.get());
    std::shared_ptr<Token> token = token_;
    NetworkAccessCheck::Request access;
    access.requestingUrl = requester_;
    access.targetUrl = url_;
    auto check = NetworkAccessCheck::make(ref_->core()->collector(), context, std::move(access),
                                          [token](NetworkAccessCheck&, bool allowed) {
                                            if (Download* d = token->download) allowed ? d->transfer() : d->refuse();
                                          });
    ScriptLoadAccessHost host;
    NetworkAccessCheck::evaluate(check, player ? player->policyFiles() : nullptr, host);
  }

  // DownloadOwner.
  void progress(uint64_t loaded, int64_t total) override {
    ref_->dispatchProgress(loaded, total < 0 ? 0 : uint64_t(total));
  }
  void ioError() override { end([](FileReferenceObject* r) { r->dispatchIoError(kRefIoError); }); }
  void securityError() override {
    const std::string requester = requester_, url = url_;
    end([requester, url](FileReferenceObject* r) { r->dispatchSecurityError(requester, url); });
  }
  void complete() override { end([](FileReferenceObject* r) { r->dispatchPlain("complete"); }); }
  void redirectRefused(const char* url) override {
    if (url && *url) url_ = url;
    securityError();
  }
  bool openWriter() override {
    ScriptFileServices* s = ref_->servicesOrNull();
    if (!s) return false;
    part_ = ref_->file_;
    part_.path += ".download";
    if (s->openStream(part_, ScriptFileMode::kWrite, nullptr, &stream_).failed()) return false;
    partOpened_ = true;
    return true;
  }
  bool write(const uint8_t* bytes, size_t length) override {
    PlayerScriptCore* core = refCore(ref_);
    CorePlayer* player = core ? core->player() : nullptr;
    UrlLoader* loader = loader_.get();
    PlayerTelemetryValueSpan span(player ? player->telemetry() : nullptr, ".network.loader.download",
                                  loader ? loader->id() : 0u);
    return stream_ && stream_->write(bytes, length) == 0;
  }
  bool commit(const ParsedUrl&) override {
    ScriptFileServices* s = ref_->servicesOrNull();
    std::unique_ptr<ScriptFileStream> stream = std::move(stream_);
    if (!s || !stream || stream->close() != 0) return false;
    if (s->moveTo(part_, ref_->file_, true).failed()) return false;
    committed_ = true;
    return true;
  }
  void discard() override {
    if (stream_) stream_->close();
    stream_.reset();
  }
  // Every URL the load goes on at passes the network rules again; data
  // that arrives while a policy file is asked for waits.
  bool urlReported(DownloadConsumer& consumer) override {
    const char* text = consumer.url.url.text();
    const std::string next = text ? text : "";
    if (next.empty() || next == checkedUrl_) return true;
    PlayerScriptCore* core = refCore(ref_);
    CorePlayer* player = core ? core->player() : nullptr;
    auto* context = static_cast<SecurityContext*>(context_.get());
    // An answer given at once is taken here; a later one reaches the
    // consumer, which holds the data meanwhile.
    struct Answer {
      int value = -1;  // -1 none yet, 0 refused, 1 allowed
      bool waiting = false;
    };
    auto answer = std::make_shared<Answer>();
    std::shared_ptr<Token> token = token_;
    NetworkAccessCheck::Request access;
    access.requestingUrl = requester_;
    access.targetUrl = next;
    auto check = NetworkAccessCheck::make(ref_->core()->collector(), context, std::move(access),
                                          [token, answer](NetworkAccessCheck&, bool allowed) {
                                            if (!answer->waiting) {
                                              answer->value = allowed ? 1 : 0;
                                              return;
                                            }
                                            Download* d = token->download;
                                            DownloadConsumer* c = d ? d->consumer_.get() : nullptr;
                                            if (c) c->redirectChecked(allowed);
                                          });
    ScriptLoadAccessHost host;
    NetworkAccessCheck::evaluate(check, player ? player->policyFiles() : nullptr, host);
    answer->waiting = true;
    if (answer->value == 1) {
      checkedUrl_ = next;
      return true;
    }
    url_ = next;
    consumer.beginRedirectCheck(consumer.url);
    if (answer->value == 0) {
      ended_ = true;  // the loader fails this load itself
      consumer.redirectChecked(false);
      return false;
    }
    checkedUrl_ = next;
    return true;
  }

 private:
  void transfer() {
    PlayerScriptCore* core = refCore(ref_);
    CorePlayer* player = core ? core->player() : nullptr;
    LoaderUrlRequestHandler* loading = player ? player->urlLoading() : nullptr;
    if (!loading) return ioError();
    checkedUrl_ = url_;
    auto* consumer = new (core->collector()) DownloadConsumer(this);
    consumer_ = consumer;
    ref_->dispatchPlain("open");
    if (token_->download != this) return;  // cancelled by the listener
    LoaderUrlRequestHandler::ConsumerLoad o;
    fillConsumerLoad(request_, o);
    o.holderKind = 1;
    // A redirect to another domain is judged before its server is asked,
    // as a URLStream's is: its policy files must let the movie in.
    o.redirectsNeedGrant = true;
    auto* context = static_cast<SecurityContext*>(context_.get());
    o.movieVersion = context ? context->version : 0;
    o.context = context;
    o.user = &request_.user;
    o.password = &request_.password;
    std::shared_ptr<Token> token = token_;
    UrlLoader* loader = loading->startConsumerLoad(ParsedUrl(url_.c_str(), nullptr, false), consumer, o);
    if (token->download == this && loader && !loader->closed()) loader_ = loader;
  }
  void refuse() {
    const std::string requester = requester_, url = url_;
    end([requester, url](FileReferenceObject* r) { r->dispatchSecurityError(requester, url); });
  }
  // The download is over: the reference lets it go, then reports.
  template <typename Report>
  void end(Report report) {
    ended_ = true;
    FileReferenceObject* ref = ref_;
    std::unique_ptr<Download, DownloadDeleter> self = std::move(ref->download_);
    if (ref->active_ == kDownload) ref->release();
    self.reset();  // `this` is gone
    report(ref);
    ref->letGo();
  }

  FileReferenceObject* ref_;
  ScriptLoadRequest request_;
  std::string url_;
  std::string requester_;
  std::string checkedUrl_;
  GCRoot<void> context_;
  GCRoot<DownloadConsumer> consumer_;
  GCRoot<UrlLoader> loader_;
  std::shared_ptr<Token> token_;
  std::unique_ptr<ScriptFileStream> stream_;
  ScriptFile part_;
  bool partOpened_ = false;
  bool committed_ = false;
  bool ended_ = false;
  bool forgotten_ = false;
};

void FileReferenceObject::DownloadDeleter::operator()(Download* d) const { delete d; }

// While a dialog or a transfer runs the object holds itself, so it is
// never destroyed while the services may still call it; the core may be
// gone by now (the collector's last sweep), so neither is asked here.
FileReferenceObject::~FileReferenceObject() {
  // A save cut short leaves what was written.
  if (save_) save_->stopReader();
  if (load_) load_->stopReader();
  if (load_ && load_->stream) load_->stream->close();
  if (download_) download_->forget();
}

void FileReferenceObject::download(const ScriptLoadRequest& request, String* defaultFileName) {
  refNetworkingAllowed(this, "FileReference.download");
  refUserAction(this);
  if (fileServices().dialogActive()) toplevel()->throwIllegalOperationError(2041);
  const std::string name = defaultFileName ? utf8Text(defaultFileName) : std::string();
  if (!files::isValidFileName(name)) toplevel()->throwIllegalOperationError(2087);
  SecurityContext* context = currentSecurityContext(toplevel());
  const std::string url = resolveScriptRequestUrl(request.url.c_str(), context);
  const char* root = context && context->rootUrl().url.text() ? context->rootUrl().url.text() : "";
  // The sandbox's rule first: a refusal is the caller's SecurityError.
  CorePlayer* player = refCore(this) ? refCore(this)->player() : nullptr;
  if (url.empty() || !player || player->checkUrlAccess(url.c_str(), context, 1, false, 1) != kUrlAccessAllowed)
    toplevel()->throwError(kRefSecurityErrorClass, kRefCannotLoad,
                           {files::utf8Text(core(), root), files::utf8Text(core(), url.empty() ? request.url : url)});
  claim(kDownload);
  ScriptDialogRequest dialog;
  dialog.kind = ScriptDialogKind::kSave;
  // Without a name the dialog offers the URL's last path step.
  const ParsedUrl parsed(url.c_str(), nullptr, false);
  dialog.defaultName = name.empty() && parsed.path.text() ? files::lastComponent(parsed.path.text()) : name;
  if (!files::isValidFileName(dialog.defaultName)) dialog.defaultName.clear();
  stopTransfer();
  file_ = ScriptFile();
  startDialog(dialog);
  download_.reset(new Download(this, request, url, root, context));
}

void FileReferenceObject::dispatchSecurityError(const std::string& requester, const std::string& url) {
  if (!dispatcher()->hasEventListener(internEventType("securityError"))) return;
  const std::string text = scriptLoadErrorText(kRefCannotLoad, requester.c_str(), url.c_str());
  Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8("securityError")->toAtom(), kFalseAtom, kFalseAtom,
                  files::utf8Text(core(), text)->toAtom(), atomFromDouble(core()->collector(), double(kRefCannotLoad))};
  dispatchFromPlayer(kRefSecurityErrorEventClass, 5, argv);
}

bool fileRequestBarred(ScriptObject* o, FileBar bar) {
  PlayerScriptCore* core = refCore(o);
  return fileRequestBarredFor(core ? core->player() : nullptr, currentSecurityContext(o->toplevel()), bar);
}

bool fileRequestBarredFor(CorePlayer* player, SecurityContext* context, FileBar bar) {
  CoreGlobals* globals = player ? player->globals() : nullptr;
  if (!globals) return false;
  ContextPrivileges privileges(context);
  if (globals->isLocalFileReadDisabled(privileges.query())) return true;
  if (bar == FileBar::kRead) return false;
  const bool upload = bar == FileBar::kUpload || bar == FileBar::kLoad;
  if (!(upload ? globals->isFileUploadDisabled(privileges.query())
               : globals->isFileDownloadDisabled(privileges.query())))
    return false;
  // A load or save looks at the switch alone, not at the domains it lets in.
  if (bar == FileBar::kLoad || bar == FileBar::kSave) return true;
  const char* url = context && context->rootUrl().url.text() ? context->rootUrl().url.text() : "";
  const ParsedUrl parsed(url, nullptr, false);
  const char* host = parsed.hostName().text();
  return upload ? !globals->isUploadDomainEnabled(host) : !globals->isDownloadDomainEnabled(host);
}

// Content of movie format version 10 or later (code outside any movie
// counts as such): older content claims no operation and has no load,
// save or data.
bool FileReferenceObject::versionTen() {
  SecurityContext* context = currentSecurityContext(toplevel());
  return !context || context->version >= 10;
}

void FileReferenceObject::claimUpload() {
  claim(kUpload);
  if (!(file_.flags & kChosenByUser) || !file_.hasPath) {
    release();
    toplevel()->throwIllegalOperationError(2037);
  }
}

void FileReferenceObject::upload(const ScriptUploadRequest& given) {
  SecurityContext* context = currentSecurityContext(toplevel());
  const char* root = context && context->rootUrl().url.text() ? context->rootUrl().url.text() : "";
  CorePlayer* player = refCore(this) ? refCore(this)->player() : nullptr;
  ScriptUploadRequest request = given;
  request.url = resolveScriptRequestUrl(given.url.c_str(), context);
  const int32_t verdict =
      player && !request.url.empty() ? player->checkUrlAccess(request.url.c_str(), context, 1, false, 1) : 0;
  if (verdict != kUrlAccessAllowed) {
    release();
    throwSecurityViolation(toplevel(), ViolationKind(verdict), "FileReference.upload", root, request.url.c_str());
    // A verdict without a violation of its own still sends nothing.
    toplevel()->throwError(kRefSecurityErrorClass, kRefCannotLoad,
                           {files::utf8Text(core(), root), files::utf8Text(core(), request.url)});
  }
  if (!uploadTargetAllowed(request.url)) {
    release();
    dispatchIoError(2039, request.url);
    return;
  }
  startUpload(request);
}

// Files and storage are always granted here: the answer comes at once.
void FileReferenceObject::requestPermission() {
  if (!dispatcher()->hasEventListener(internEventType("permissionStatus"))) return;
  ios::PlatformPermissions* p = ios::getPlatformPermissions();
  const char* status = p ? ios::permissionStatusName(p->getStatus(ios::kPermissionFile)) : "granted";
  Atom argv[5] = {kNullObjectAtom, core()->internStringUTF8("permissionStatus")->toAtom(), kFalseAtom, kFalseAtom,
                  core()->internStringUTF8(status)->toAtom()};
  dispatchFromPlayer(kRefPermissionEventClass, 4, argv);
}

void FileReferenceObject::startDialog(const ScriptDialogRequest& request) {
  if (!fileServices().startDialog(request, this)) {
    release();
    toplevel()->throwIllegalOperationError(2041);
  }
  dialogKind_ = request.kind;
  dialogRunning_ = true;
  hold();
}

bool FileReferenceObject::_browse(builtin::Array filters) {
  PlayerScriptCore* core = refCore(this);
  if (core && !core->isPrimordial()) return false;
  refNetworkingAllowed(this, "FileReference.browse");
  if (fileRequestBarred(this, FileBar::kUpload)) toplevel()->throwIllegalOperationError(2086);
  refUserAction(this);
  ScriptFileServices& s = fileServices();
  if (s.dialogActive()) toplevel()->throwIllegalOperationError(2041);
  claim(kBrowse);
  ScriptDialogRequest request;
  request.kind = ScriptDialogKind::kOpen;
  request.initialPath = file_.hasPath ? file_.path : std::string();
  request.filters = refFilters(filters);
  startDialog(request);
  return true;
}

void FileReferenceObject::_load(pc::ObjectHandle data) {
  if (!versionTen()) toplevel()->throwIllegalOperationError(2014);
  if (fileRequestBarred(this, FileBar::kLoad)) toplevel()->throwIllegalOperationError(2086);
  claim(kLoad);
  if (!(file_.flags & kLoadable) || !file_.hasPath || load_) {
    release();
    toplevel()->throwIllegalOperationError(2037);
  }
  ScriptFileServices& s = fileServices();
  loadedData_.reset();
  load_ = std::make_unique<Transfer>(core()->collector(), static_cast<ByteArrayObject*>(data.p));
  s.addFrameClient(this);
  hold();
}

void FileReferenceObject::_save(pc::ObjectHandle data, String* defaultFileName) {
  if (!versionTen()) toplevel()->throwIllegalOperationError(2014);
  if (fileRequestBarred(this, FileBar::kSave)) toplevel()->throwIllegalOperationError(2086);
  refUserAction(this);
  ScriptFileServices& s = fileServices();
  if (s.dialogActive()) toplevel()->throwIllegalOperationError(2041);
  claim(kSave);
  const std::string name = defaultFileName ? utf8Text(defaultFileName) : std::string();
  if (!files::isValidFileName(name)) {
    release();
    toplevel()->throwIllegalOperationError(2087);
  }
  ScriptDialogRequest request;
  request.kind = ScriptDialogKind::kSave;
  request.defaultName = name;
  request.initialPath = file_.hasPath ? file_.path : std::string();
  stopTransfer();
  auto* bytes = static_cast<ByteArrayObject*>(data.p);
  save_ = std::make_unique<Transfer>(core()->collector(), bytes);
  save_->total = bytes ? bytes->bytes().length() : 0;
  if (SecurityContext* context = currentSecurityContext(toplevel())) {
    save_->hasOrigin = true;
    save_->origin = context->rootUrl().url.text() ? context->rootUrl().url.text() : "";
  }
  // The file is the one the dialog chooses.
  file_ = ScriptFile();
  startDialog(request);
}

void FileReferenceObject::dialogEnded(const std::vector<ScriptFile>& chosen) {
  dialogRunning_ = false;
  if (download_ && active_ == kDownload) {
    if (chosen.empty()) {
      download_.reset();
      release();
      dispatchPlain("cancel");
    } else {
      setChosen(chosen.front(), kSaveTarget);
      Download* d = download_.get();
      dispatchPlain("select");
      // A listener may have cancelled it or started another.
      if (download_.get() == d) d->begin();
    }
    letGo();
    return;
  }
  if (dialogKind_ == ScriptDialogKind::kSave) {
    if (chosen.empty() || !save_) {
      // Nothing is written.
      save_.reset();
      if (active_ == kSave) release();
      dispatchPlain("cancel");
    } else {
      setChosen(chosen.front(), kSaveTarget);
      save_->destinationChosen = true;
      fileServices().addFrameClient(this);
      dispatchPlain("select");
    }
  } else {
    if (active_ == kBrowse) release();
    if (chosen.empty()) {
      dispatchPlain("cancel");
    } else {
      setChosen(chosen.front(), kChosenByUser | kLoadable);
      dispatchPlain("select");
    }
  }
  letGo();
}

void FileReferenceObject::framePoll() {
  if (load_) stepLoad();
  if (save_ && save_->destinationChosen) stepSave();
  if (upload_) stepUpload();
  if (!load_ && !(save_ && save_->destinationChosen) && !upload_) {
    if (ScriptFileServices* s = servicesOrNull()) s->removeFrameClient(this);
  }
  letGo();
}

// Starts the thread "FileReference" running worker->run(); the thread
// shares the worker with the transfer. Null when no thread starts.
template <class Worker>
std::unique_ptr<TSafeThread> startTransferThread(const std::shared_ptr<Worker>& worker) {
  auto thread = std::make_unique<TSafeThread>(0, "FileReference");
  auto* holder = new std::shared_ptr<Worker>(worker);
  auto entry = [](void* user) {
    auto* held = static_cast<std::shared_ptr<Worker>*>(user);
    std::shared_ptr<Worker> w = std::move(*held);
    delete held;
    w->run();
  };
  if (!thread->start(entry, holder, kThreadPriorityNormal, "FileReference", nullptr)) {
    delete holder;
    return nullptr;
  }
  return thread;
}

// A load's file read on its own thread, one block ahead: the block read is
// handed over once the player's thread took the one before. The virtual
// clock is held while a block is being read, so a frame under it always
// finds the next block ready.
struct LoadReader {
  std::mutex lock;
  // The transfer's stream, read only by the thread while it runs; the
  // transfer closes and destroys it on the player's thread once the thread
  // has stopped (the services' streams are the player's thread's).
  ScriptFileStream* stream = nullptr;
  std::unique_ptr<ScriptFileStream> strandedStream;
  uint64_t total = 0;
  uint64_t step = 0;
  // Guarded by lock.
  std::vector<uint8_t> ready;
  bool readySet = false;
  bool failed = false;
  standin::host::BusyToken busy;
  std::atomic<bool> stop{false};

  void run() {
    std::vector<uint8_t> block;
    for (uint64_t done = 0; done < total;) {
      const size_t n = size_t(std::min<uint64_t>(total - done, step));
      block.resize(n);
      const bool ok = !stop.load() && stream->read(block.data(), n) == 0;
      for (;;) {
        if (stop.load()) return;
        {
          std::lock_guard<std::mutex> hold(lock);
          if (!readySet) {
            if (!ok) failed = true;
            else ready.swap(block), readySet = true;
            busy.release();
            break;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!ok) return;
      done += n;
    }
  }
};

// A save's file written on its own thread: the player's thread hands it a
// block once it took the one before, and so fills the next block while the
// thread writes this one; after the last block the thread closes the file.
// The thread opens the file itself (the services' writer), so a refused
// target (a link out of its folder) is a failure the frame step reports.
// The virtual clock is held from each block handed (or the end told) until
// the thread is done with it, so a frame under it always finds the thread
// ready for the next block.
struct SaveWriter {
  std::mutex lock;
  // Used only by the thread while it runs; it goes with the last owner.
  std::unique_ptr<ScriptFileWriter> writer;
  // Guarded by lock.
  std::vector<uint8_t> block;
  bool blockSet = false;
  bool last = false;  // no block comes after the one handed
  bool failed = false;
  bool finished = false;
  standin::host::BusyToken busy;
  std::atomic<bool> stop{false};
  // The saving content's URL, set before the thread starts; without a
  // security context the file is not marked.
  bool marked = false;
  std::string origin;

  void run() {
    const int32_t opened = writer->open();
    std::vector<uint8_t> writing;
    for (;;) {
      bool end = false;
      {
        std::lock_guard<std::mutex> hold(lock);
        if (opened != 0 || stop.load()) {
          // A stopped save leaves what it wrote.
          failed = opened != 0;
          busy.release();
          return;
        }
        if (blockSet) {
          writing.swap(block);
          block.clear();
          blockSet = false;
        } else {
          end = last;
        }
      }
      if (!writing.empty()) {
        const bool ok = writer->append(writing.data(), writing.size()) == 0;
        writing.clear();
        std::lock_guard<std::mutex> hold(lock);
        if (!ok) {
          failed = true;
          busy.release();
          return;
        }
        if (!blockSet && !last) busy.release();
        continue;
      }
      if (end) {
        if (marked) writer->markDownloaded(origin);
        writer->finishSaved();
        const bool closed = writer->close() == 0;
        std::lock_guard<std::mutex> hold(lock);
        (closed ? finished : failed) = true;
        busy.release();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

FileReferenceObject::Transfer::~Transfer() { stopReader(); }

void FileReferenceObject::Transfer::stopReader() {
  if (!thread) return;
  if (reader) reader->stop.store(true);
  if (writer) writer->stop.store(true);
  // A thread still inside a read after 5 s keeps the stream, and destroys
  // it when it ends, rather than read a destroyed one (a writer is the
  // thread's as much as the transfer's).
  if (!thread->requestStopAndWait(5000) && reader) reader->strandedStream = std::move(stream);
  thread.reset();
}

void FileReferenceObject::stepLoad() {
  Transfer& t = *load_;
  // A listener may cancel, or cancel and load again: this step is over
  // once the transfer it works on is not the current one.
  const Transfer* current = load_.get();
  auto gone = [&] { return load_.get() != current; };
  auto fail = [&] {
    stopTransfer();
    if (active_ == kLoad) release();
    dispatchIoError(kRefIoError);
  };
  ByteArrayObject* target = t.bytes.get();
  if (!t.started) {
    t.started = true;
    ScriptFileServices& s = fileServices();
    ScriptFileServices::State state = s.stateOf(file_);
    if (!state.exists || state.isDirectory || state.size > 4294967295.0 ||
        s.openStream(file_, ScriptFileMode::kRead, nullptr, &t.stream).failed())
      return fail();
    t.total = uint64_t(state.size);
    // Sized once to the whole file, so appending never grows it.
    auto* core = static_cast<PlayerScriptCore*>(this->core());
    TryFrame frame;
    frame.beginTry(core);
    try {
      if (target) target->bytes().setLength(uint32_t(t.total));
      frame.endTry();
    } catch (const ScriptException& x) {
      core->reportCaughtError(frame, x);
      return fail();
    }
    dispatchPlain("open");
    if (gone()) return;
    if (t.total != 0) dispatchProgress(0, t.total);
    if (gone()) return;
    if (t.total != 0) {
      auto reader = std::make_shared<LoadReader>();
      reader->stream = t.stream.get();
      reader->total = t.total;
      reader->step = kTransferStep;
      reader->busy = standin::host::BusyToken(standin::host::hostClock());
      std::unique_ptr<TSafeThread> thread = startTransferThread(reader);
      if (!thread) return fail();
      t.reader = std::move(reader);
      t.thread = std::move(thread);
    }
  } else if (t.reader) {
    std::vector<uint8_t> block;
    bool failed = false;
    {
      std::lock_guard<std::mutex> hold(t.reader->lock);
      failed = t.reader->failed;
      if (!failed && t.reader->readySet) {
        block.swap(t.reader->ready);
        t.reader->readySet = false;
        if (t.moved + block.size() < t.total)
          t.reader->busy = standin::host::BusyToken(standin::host::hostClock());
      }
    }
    if (failed) return fail();
    if (!block.empty()) {
      const uint64_t n = std::min<uint64_t>(block.size(), t.total - t.moved);
      if (target && target->bytes().length() >= t.moved + n)
        std::memcpy(target->bytes().getWritableData() + t.moved, block.data(), size_t(n));
      t.moved += n;
      dispatchProgress(t.moved, t.total);
      if (gone()) return;
    }
  }
  if (t.moved == t.total) {
    if (target) target->bytes().setPosition(0);
    if (t.stream) t.stream->close();
    loadedData_ = std::make_unique<GCRootRC<ByteArrayObject>>(core()->collector(), target);
    load_.reset();
    if (active_ == kLoad) release();
    dispatchPlain("complete");
  }
}

void FileReferenceObject::stepSave() {
  Transfer& t = *save_;
  const Transfer* current = save_.get();
  auto gone = [&] { return save_.get() != current; };
  auto fail = [&] {
    stopTransfer();
    if (active_ == kSave) release();
    dispatchIoError(kRefIoError);
  };
  if (!t.started) {
    t.started = true;
    // The chosen file's own checks: one in the application folder is
    // never written; the thread's open refuses one that leaves its folder.
    std::unique_ptr<ScriptFileWriter> fileWriter;
    if (fileServices().prepareWriter(file_, &fileWriter).failed()) return fail();
    auto writer = std::make_shared<SaveWriter>();
    writer->writer = std::move(fileWriter);
    writer->marked = t.hasOrigin;
    writer->origin = t.origin;
    writer->busy = standin::host::BusyToken(standin::host::hostClock());
    std::unique_ptr<TSafeThread> thread = startTransferThread(writer);
    if (!thread) return fail();
    t.writer = std::move(writer);
    t.thread = std::move(thread);
  }
  SaveWriter& w = *t.writer;
  ByteArrayObject* source = t.bytes.get();
  bool failed = false, finished = false, wanted = false;
  {
    std::lock_guard<std::mutex> hold(w.lock);
    failed = w.failed;
    finished = w.finished;
    wanted = !w.blockSet && !w.last;
  }
  if (failed) return fail();
  if (finished) {
    save_.reset();
    if (active_ == kSave) release();
    dispatchPlain("complete");
    return;
  }
  if (!wanted) return;
  // The source as it is now: script may have cut it since the save began.
  const uint32_t length = source ? source->bytes().length() : 0;
  const uint64_t end = std::min<uint64_t>(t.total, length);
  const uint32_t n = uint32_t(std::min<uint64_t>(end > t.moved ? end - t.moved : 0, kTransferStep));
  std::vector<uint8_t> block;
  if (n > 0) block.assign(source->bytes().readableData() + t.moved, source->bytes().readableData() + t.moved + n);
  const bool first = t.moved == 0;
  t.moved += n;
  {
    std::lock_guard<std::mutex> hold(w.lock);
    // A thread that failed meanwhile has ended: the next step reports it.
    if (w.failed) return;
    if (n > 0) {
      w.block.swap(block);
      w.blockSet = true;
    }
    w.last = t.moved >= end;
    w.busy = standin::host::BusyToken(standin::host::hostClock());
  }
  if (n == 0) return;
  if (first) dispatchPlain("open");
  if (gone()) return;
  dispatchProgress(t.moved, t.total);
}

void FileReferenceClass::_ensureIsRootPlayer() {
  PlayerScriptCore* core = dynamic_cast<PlayerScriptCore*>(this->core());
  if (core && !core->isPrimordial()) throwIllegalOperationOnPlayer(toplevel());
}

// The platform's answer for files (always granted on this platform; also
// without a permission service).
String* FileReferenceClass::get_permissionStatus() {
  ios::PlatformPermissions* p = ios::getPlatformPermissions();
  return core()->internStringUTF8(p ? ios::permissionStatusName(p->getStatus(ios::kPermissionFile)) : "granted");
}

// --- File: dialogs and the remaining members ------------------------------------------

void FileObject::browseAs(ScriptDialogKind kind, String* title, builtin::Array typeFilter) {
  ScriptFileServices& s = fileServices();
  if (s.dialogActive()) toplevel()->throwIllegalOperationError(2041);
  claim(kBrowse);
  ScriptDialogRequest request;
  request.kind = kind;
  request.title = title ? utf8Text(title) : std::string();
  request.initialPath = file_.hasPath ? file_.path : std::string();
  if (kind == ScriptDialogKind::kSave && file_.hasPath && !s.stateOf(file_).isDirectory)
    request.defaultName = files::lastComponent(file_.path);
  request.filters = refFilters(typeFilter);
  startDialog(request);
}

void FileObject::browseForOpen(String* title, builtin::Array typeFilter) {
  browseAs(ScriptDialogKind::kOpen, title, typeFilter);
}
void FileObject::browseForOpenMultiple(String* title, builtin::Array typeFilter) {
  browseAs(ScriptDialogKind::kOpenMultiple, title, typeFilter);
}
void FileObject::browseForSave(String* title) { browseAs(ScriptDialogKind::kSave, title, builtin::Array{}); }
void FileObject::browseForDirectory(String* title) { browseAs(ScriptDialogKind::kFolder, title, builtin::Array{}); }

void FileObject::dialogEnded(const std::vector<ScriptFile>& chosen) {
  dialogRunning_ = false;
  if (active_ == kBrowse) release();
  // A File is always program-made: every chosen one takes the four low
  // flags, and keeps its folder's.
  constexpr uint32_t kProgrammatic = 0x0F;
  if (chosen.empty()) {
    dispatchPlain("cancel");
  } else if (dialogKind_ != ScriptDialogKind::kOpenMultiple) {
    setChosen(chosen.front(), kProgrammatic);
    dispatchPlain("select");
  } else if (dispatcher()->hasEventListener(internEventType("selectMultiple"))) {
    auto* core = static_cast<PlayerScriptCore*>(this->core());
    Toplevel* t = toplevel();
    PlayerScriptCore::TimeoutGuard guard(core);
    TryFrame frame;
    frame.beginTry(core);
    try {
      ArrayObject* files = newArrayOf(t);
      ClassClosure* fileClass = core->apiClass(t, files::kFileClass);
      for (const ScriptFile& c : chosen) {
        Atom argv[2] = {kNullObjectAtom, kNullObjectAtom};
        auto* made = static_cast<FileObject*>(atomPointer(fileClass->construct(1, argv)));
        made->setChosen(c, kProgrammatic);
        files->setUintProperty(files->getLength(), made->toAtom());
      }
      Atom argv[5] = {kNullObjectAtom, core->internStringUTF8("selectMultiple")->toAtom(), kFalseAtom, kFalseAtom,
                      files->toAtom()};
      Atom event = core->apiClass(t, files::kFileListEventClass)->construct(4, argv);
      dispatcher()->dispatchEvent(*static_cast<EventObject*>(atomPointer(event))->event());
      frame.endTry();
    } catch (const ScriptException& x) {
      core->reportCaughtError(frame, x);
    }
  }
  letGo();
}

void FileObject::canonicalize() {
  std::string real;
  ScriptFileResult r = fileServices().canonicalPath(file_, &real);
  if (r.failed()) toplevel()->throwIllegalOperationError(r.number);
  ScriptFile canonical;
  if (fileServices().fromNativePath(real, &canonical).failed()) return;
  // A folder's protection stays only while the real path is still inside
  // the folder it names.
  if (file_.redline != 0 && (file_.redline > real.size() || real.compare(0, file_.redline, file_.path, 0, file_.redline) != 0)) {
    file_.path = canonical.path;
    file_.flags = canonical.flags;
    file_.redline = 0;
    return;
  }
  file_.path = canonical.path;
}

double FileObject::get_spaceAvailable() { return file_.hasPath ? fileServices().spaceAvailable(file_) : 0; }

void FileObject::openWithDefaultApplication() {
  ScriptFileServices& s = fileServices();
  if (!file_.hasPath) toplevel()->throwIllegalOperationError(2037);
  ScriptFile app;
  if (!s.applicationDirectory(&app).failed() && s.pathHasPrefix(file_.path, app.path))
    toplevel()->throwIllegalOperationError(3000);
  if (!s.stateOf(file_).exists) toplevel()->throwIOError(3003);
  // No application is started for a file on this platform.
  toplevel()->throwIllegalOperationError(3001);
}

bool FileObject::_setWorkingDirectory() {
  const std::string cwd = fileServices().workingDirectory();
  ScriptFile made;
  if (cwd.empty() || fileServices().fromNativePath(cwd, &made).failed()) return false;
  file_ = made;
  return true;
}

// --- FileReferenceList ------------------------------------------------------------

// As a FileReference: held while its dialog runs, so nothing to forget.
FileReferenceListObject::~FileReferenceListObject() = default;

builtin::Array FileReferenceListObject::get_fileList() {
  return pc::handleOf<builtin::Array>(fileList_ ? fileList_->get() : static_cast<ScriptObject*>(nullptr));
}

bool FileReferenceListObject::_browse(builtin::Array filters) {
  PlayerScriptCore* core = refCore(this);
  if (core && !core->isPrimordial()) return false;
  refNetworkingAllowed(this, "FileReferenceList.browse");
  if (fileRequestBarred(this, FileBar::kUpload)) toplevel()->throwIllegalOperationError(2086);
  refUserAction(this);
  ScriptFileServices* s = core ? core->fileServices() : nullptr;
  if (!s) toplevel()->throwIllegalOperationError(2014);
  if (s->dialogActive()) toplevel()->throwIllegalOperationError(2041);
  // The list is emptied whatever the dialog ends with.
  fileList_ = std::make_unique<GCRootRC<ScriptObject>>(core->collector(), newArrayOf(toplevel()));
  ScriptDialogRequest request;
  request.kind = ScriptDialogKind::kOpenMultiple;
  request.filters = refFilters(filters);
  if (!s->startDialog(request, this)) toplevel()->throwIllegalOperationError(2041);
  dialogRunning_ = true;
  if (!selfHold_) selfHold_ = std::make_unique<SelfHold>(core->collector(), this);
  return true;
}

void FileReferenceListObject::dialogEnded(const std::vector<ScriptFile>& chosen) {
  dialogRunning_ = false;
  std::unique_ptr<SelfHold> gone = std::move(selfHold_);
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  if (!chosen.empty() && fileList_) {
    Toplevel* t = toplevel();
    TryFrame frame;
    frame.beginTry(core);
    try {
      auto* list = static_cast<ArrayObject*>(fileList_->get());
      ClassClosure* refClass = core->apiClass(t, kRefFileReferenceClass);
      for (const ScriptFile& c : chosen) {
        Atom argv[1] = {kNullObjectAtom};
        auto* made = static_cast<FileReferenceObject*>(atomPointer(refClass->construct(0, argv)));
        made->setChosen(c, kChosenByUser | kLoadable);
        list->setUintProperty(list->getLength(), made->toAtom());
      }
      frame.endTry();
    } catch (const ScriptException& x) {
      core->reportCaughtError(frame, x);
    }
  }
  const char* type = chosen.empty() ? "cancel" : "select";
  if (!dispatcher()->hasEventListener(internEventType(type))) return;
  Atom argv[4] = {kNullObjectAtom, core->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom};
  dispatchFromPlayer(files::kEventClass, 3, argv);
}

}  // namespace api::natives
