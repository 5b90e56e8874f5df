// ExtensionContext and ExtensionInfo natives (Extensions.native.h) and the
// C interface extension code calls back through
// (api/extension/native_extension_api.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Extensions.native.h"
#include "api/extension/native_extension_api.h"
#include "api/glint/external/ExtensionContext.h"
#include "api/glint/external/ExtensionInfo.h"
#include "api/library/display/bitmap_data_natives.h"
#include "api/library/files/Files.native.h"
#include "api/library/media/Media.native.h"
#include "gc/heap/enter_frame.h"
#include "platform/threads/async_message_target.h"
#include "player/core/extensions/extension_calls.h"
#include "player/core/globals/core_globals.h"
#include "player/core/extensions/extension_descriptor.h"
#include "player/core/extensions/extension_packages.h"
#include "player/core/player/core_player.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/strings/string.h"

namespace api::natives {

using namespace tq;

namespace {

// 482 and 483 go to the core's apiClass and 339 to dispatchFromPlayer, so they must match the
// numbering used there. The object built from 483 and the class fetched by 482 are static_cast to
// their native types, so a wrong number would give a wrongly typed pointer with no check to catch
// it.
constexpr uint32_t kExtensionInfoClassNumber = 482;
constexpr uint32_t kExtensionContextClassNumber = 483;
constexpr uint32_t kStatusEventClassNumber = 339;
// An argument Array this long or longer is not passed (its handles would
// not fit the array native code is given).
constexpr uint32_t kMaxArguments = 1u << 29;
// The most values the call-value list keeps room for between calls.
constexpr uint32_t kKeptCallValues = 64;

// Null when the object's core is not a player's; packagesOf passes that on as null.
PlayerScriptCore* playerCoreOf(ScriptObject* o) { return dynamic_cast<PlayerScriptCore*>(o->core()); }

// Null means there are no packages to look in, and the callers then answer as for an unknown
// extension or an empty list. loadExtension is the exception: it calls makeExtensionPackages on
// the player instead.
ExtensionPackages* packagesOf(ScriptObject* o) {
  PlayerScriptCore* core = playerCoreOf(o);
  return core && core->player() ? core->player()->extensionPackages() : nullptr;
}

// The byte count is passed along, so the text does not end at a zero byte inside it.
String* text(ScriptObject* o, const std::string& s) { return o->core()->newStringUTF8(s.data(), int32_t(s.size())); }

// Heap values (objects, strings, namespaces, boxed numbers) must be
// recorded to be used; the others are their own value.
bool isHeapValue(Atom a) {
  // Null and undefined are settled before the tag is looked at.
  if (atomIsNull(a) || a == kUndefinedAtom) return false;
  // Booleans and integers carry their value in the atom itself, so there is nothing for the
  // collector to free. A boxed 7.5 is a heap value, an integer 7 is not.
  const uint32_t tag = atomTag(a);
  return tag != kAtomBoolean && tag != kAtomInteger;
}

// The file of a directory as the record holds it: a path, or a file URL
// (an application-deployed package).
std::string pathOfLocation(const std::string& location) {
  // Anything without the scheme is taken as a plain path and returned as it stands, percent signs
  // included.
  if (location.rfind("file://", 0) != 0) return location;
  std::string rest = location.substr(7);
  if (rest.rfind("localhost/", 0) == 0) rest = rest.substr(9);
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    // Both digits must be there, so a broken escape such as %4 at the end or %zz is copied
    // unchanged. The casts to uint8_t matter because isxdigit is undefined for negative char
    // values.
    if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(uint8_t(rest[i + 1])) &&
        std::isxdigit(uint8_t(rest[i + 2]))) {
      out += char(std::strtol(rest.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += rest[i];
    }
  }
  return out;
}

// A regular file read whole, at most `limit` bytes; false otherwise.
bool readFileCapped(const std::string& path, size_t limit, std::string& out) {
  // O_NONBLOCK keeps the open of a named pipe from waiting for a writer; the S_ISREG test below
  // then refuses it. O_CLOEXEC keeps the descriptor out of programs the process starts.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  // The check is made on the open descriptor, not on the path, so the file tested is the file
  // read. A limit of 0 means no cap.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (limit && size_t(st.st_size) > limit)) {
    close(fd);
    return false;
  }
  out.clear();
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(chunk, size_t(n));
    // The size is tested again while reading, as the file may have grown since fstat. On this
    // failure out already holds part of the file, so callers must use it only after true.
    if (limit && out.size() > limit) {
      close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

bool isFolder(const std::string& path) {
  // stat follows links, so a link to a folder counts as a folder. Callers that care where it leads
  // also ask resolvesInside.
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The real path of `path` lies inside the real path of `folder`.
bool resolvesInside(const std::string& path, const std::string& folder) {
  // An unknown application folder contains nothing; without this test the answer would hang on
  // what realpath makes of an empty path.
  if (folder.empty()) return false;
  char a[PATH_MAX], b[PATH_MAX];
  // realpath fails on a path that does not exist, so both must be present on disk for the answer
  // to be true.
  if (!realpath(path.c_str(), a) || !realpath(folder.c_str(), b)) return false;
  const std::string inner(a), outer(b);
  // A shared prefix is not enough: with outer /app, /app/ext is inside, but /application is not,
  // since the character after the prefix is not a slash. The test of outer.back() serves the root
  // folder, whose own slash is already part of the prefix.
  return inner == outer || (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
                            (outer.back() == '/' || inner[outer.size()] == '/'));
}

}  // namespace

// ---- the context's message target and handle ---------------------------------

// What the context, its handle and its target know of one another: C++
// objects only, all on the player's thread but for the handle's lookups.
struct ExtensionContextLink {
  // The target and the handle each hold the link by shared_ptr, and either may go first. Each
  // clears its own pointer in its destructor, so the one left behind reads null and not a dangling
  // address.
  ExtensionContextTarget* target = nullptr;  // null once the target list deleted it
  ExtensionContextHandle* handle = nullptr;  // null once the context dropped it
};

// The player-side end of posted status events. The player's target list
// owns it (deleting it once closed). Closing it, by the context's dispose
// or by the player's shutdown, closes the handle first: no thread posts
// through it after that.
class ExtensionContextTarget final : public AsyncMessageTarget {
 public:
  ExtensionContextTarget(MessageTargetOwner* owner, GCWeakRef* context, std::shared_ptr<ExtensionContextLink> link)
      : AsyncMessageTarget(owner), context_(context), link_(std::move(link)) {
    link_->target = this;
  }
  // Calls onClose itself, because once this destructor has run a virtual call from the base would
  // no longer reach this class. After an earlier close this closes the handle a second time, so
  // the handle's close must bear repeating.
  ~ExtensionContextTarget() override {
    onClose();
    link_->target = nullptr;
  }
  void onClose() override {
    if (link_->handle) link_->handle->close();
  }
  // Player's thread, while the target is open: the context is alive then
  // (it closes the target when it is disposed or collected).
  ExtensionContextObject* context() const { return static_cast<ExtensionContextObject*>(context_->get()); }

 private:
  GCWeakRef* context_;  // the cell the context keeps alive (its self_)
  std::shared_ptr<ExtensionContextLink> link_;
};

namespace {

// Holds its own copies of both texts, so the buffers of the posting thread may go as soon as the
// post returns. Script strings are made only in run, where the context is at hand.
class StatusMessage final : public NetworkASyncMessageImpl {
 public:
  StatusMessage(std::string code, std::string level) : code_(std::move(code)), level_(std::move(level)) {}
  void run(AsyncMessageTarget* target) override {
    // A message may still be queued when the context is disposed; it is then dropped without an
    // event.
    ExtensionContextObject* context = target ? static_cast<ExtensionContextTarget*>(target)->context() : nullptr;
    if (!context || context->_disposed()) return;
    // Slot 0 is the receiver and is not counted, which is why six atoms go with a count of 5:
    // type, two false flags, code and level.
    Atom argv[6] = {kNullObjectAtom, text(context, "status")->toAtom(), kFalseAtom, kFalseAtom,
                    text(context, code_)->toAtom(), text(context, level_)->toAtom()};
    context->dispatchFromPlayer(kStatusEventClassNumber, 5, argv);
  }

 private:
  std::string code_, level_;
};

// Owned by the context through handle_. It reaches the context by a weak cell, so holding a handle
// does not keep the context from being collected.
class ContextHandle final : public ExtensionContextHandle {
 public:
  ContextHandle(GCWeakRef* self, std::shared_ptr<ExtensionContextLink> link) : self_(self), link_(std::move(link)) {
    link_->handle = this;
  }
  // Out of the live set before anything of this object goes.
  ~ContextHandle() override {
    close();
    link_->handle = nullptr;
  }
  // Under the live set's lock: the target outlives every open handle.
  bool postStatus(const char* code, const char* level) override {
    ExtensionContextTarget* target = link_->target;
    // The player's target list may have deleted the target before the context let go of its
    // handle; there is then nobody to post to.
    if (!target) return false;
    target->postMessage(new StatusMessage(code, level));
    return true;
  }
  // Player's thread, inside a call.
  ExtensionContextObject* context() const { return static_cast<ExtensionContextObject*>(self_->get()); }
  // The player still serves the context: its target is there and open.
  bool playerServes() const { return link_->target && !link_->target->closed(); }
  // The handle is closed first so that no new post can start while the target closes. Closing the
  // target leads back to close through onClose. The target may already be gone if the player shut
  // down earlier.
  void closeTarget() {
    close();
    if (link_->target) link_->target->close();
  }

 private:
  GCWeakRef* self_;
  std::shared_ptr<ExtensionContextLink> link_;
};

}  // namespace

// ---- ExtensionContextObject ---------------------------------------------------

ExtensionContextObject::~ExtensionContextObject() { closeContext(true); }

bool ExtensionContextObject::gcTrace(Collector* c, size_t cursor) {
  // Each collector reference the context holds is traced here; a new one must be added too, or the
  // collector may free what it points to. The function table and the call buffers are plain C++
  // memory and need no tracing.
  callObjects_.trace(c);
  lastName_.trace(c);
  for (auto& list : acquired_) list.trace(c);
  self_.trace(c);
  scriptData_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

// Completes a freshly constructed context, and is called by _createExtensionContext right after
// construct. Until it has run there is no handle, so no call can be entered.
void ExtensionContextObject::createFunctions(std::shared_ptr<ExtensionRecord> shared, String* contextType) {
  record_ = std::move(shared);
  ExtensionRecord* record = record_.get();
  initialising_ = true;
  haveFunctions_ = true;
  functions_.reserve(2);
  // Made before the target and the handle, since both keep the bare cell pointer. self_ is what
  // keeps that cell alive for them.
  self_ = gcGetWeakRef(this);
  PlayerScriptCore* core = playerCoreOf(this);
  auto link = std::make_shared<ExtensionContextLink>();
  new ExtensionContextTarget(core->player(), self_.get(), link);  // the player's target list owns it
  handle_ = std::make_unique<ContextHandle>(self_.get(), link);
  const std::string type = contextType ? utf8Text(contextType) : std::string();
  uint32_t count = 0;
  const TQExtNamedFunction* list = nullptr;
  // The initializer runs as a call of its own, so the extension can already use the C interface
  // with the token it is given. That is why handle_ must be set by now. Anything it left acquired
  // is released without an error.
  enterCall();
  record->callContextInitializer(type.c_str(), handle_->token(), &count, &list);
  leaveCall(false);
  // A count without a list is treated as no functions, so the loops below do not read through a
  // null pointer.
  if (!list) count = 0;
  // The debug switch writes to the player's general log (the level-2 file),
  // which the configuration's file-logging mask enables like every log line.
  CoreGlobals* globals = core->player()->globals();
  if (globals && std::getenv("ZOA_DEBUG_ZNE")) {
    globals->logMessage(kLogPlayerLifeEvents, "Initialising ZNE %s (%s): %u functions\n", record->extensionId().c_str(),
                        type.c_str(), count);
    for (uint32_t i = 0; i < count; ++i) globals->logMessage(kLogPlayerLifeEvents, "  %s\n", list[i].name ? list[i].name : "");
  }
  for (uint32_t i = 0; i < count; ++i) {
    const TQExtNamedFunction& f = list[i];
    // Entries without a name or a function are left out, so callWith can call what it finds
    // without a null test.
    if (!f.name || !f.function) continue;
    const std::string name(f.name);
    bool known = false;
    // The first entry of a name wins: a list of a, b, a gives two functions, and a calls the first
    // one given.
    for (const FunctionEntry& e : functions_) known = known || e.name == name;
    if (!known) functions_.push_back({name, f.functionData, f.function});
  }
  initialising_ = false;
}

// Every enterCall needs its leaveCall: depth, buffer list and call stack grow together here and
// shrink together there. A call made from within a call gives depth 2 and two buffer lists, so the
// inner one can end without freeing the outer one's strings.
void ExtensionContextObject::enterCall() {
  // The list of the call's values is made when the first one is recorded
  // (a call of plain numbers makes none) and kept, emptied, after that.
  ++callDepth_;
  callAllocations_.emplace_back();
  ExtensionCallStack::push(handle_.get());
}

void ExtensionContextObject::releaseAcquired(AcquiredList list) {
  ArrayObject* a = acquired_[list].get();
  if (!a) return;
  if (list == kAcquiredBitmaps) {
    for (uint32_t i = 0; i < a->getLength(); ++i) {
      auto* bitmap = dynamic_cast<api::BitmapDataObject*>(static_cast<ScriptObject*>(atomPointer(a->getUintProperty(i))));
      // Native code may have written any pixel while it held the bitmap, so the whole area is
      // marked changed after unlocking. The other lists only need emptying.
      if (BitmapDataCore* core = bitmap ? bitmap->core() : nullptr) {
        core->setLocked(false);
        core->markChanged(SRECT{0, core->width(), 0, core->height()}, true);
      }
    }
  }
  a->setLength(0);
}

void ExtensionContextObject::leaveCall(bool check) {
  if (callDepth_ == 0) return;
  bool leftAcquired = false;
  // Noted before the release below, which empties the lists and with them the evidence.
  for (auto& list : acquired_) leftAcquired = leftAcquired || (list.get() && list->getLength() != 0);
  // Every list is released, whatever was left: nothing stays locked.
  for (int list = 0; list < kAcquiredLists; ++list) releaseAcquired(AcquiredList(list));
  // Only the innermost call's buffers go here, among them the texts handed out by TQExtGetString
  // during that call.
  for (void* buffer : callAllocations_.back()) std::free(buffer);
  callAllocations_.pop_back();
  ExtensionCallStack::pop();
  // Values are given up only when the outermost call ends, so what a nested call recorded stays
  // usable by the call around it.
  if (--callDepth_ == 0 && callObjects_.get()) {
    // Emptied, its values no longer the call's, and kept for the next
    // call: a list made and dropped per call was most of a call's cost
    // (and fed the collector). One that a call grew large goes, so what
    // stays is small.
    if (callObjects_->getLength() > kKeptCallValues)
      callObjects_ = nullptr;
    else
      callObjects_->setLength(0);
  }
  // Thrown last, once depth, buffers and stack are back in order, because the throw leaves this
  // function at once.
  if (check && leftAcquired) toplevel()->throwIllegalOperationError(3503);
}

bool ExtensionContextObject::isCallValue(Atom value) const {
  // Plain values need no record, so native code may use an integer or boolean it kept from any
  // earlier call.
  if (!isHeapValue(value)) return true;
  ArrayObject* a = callObjects_.get();
  if (!a) return false;
  // Compares the atoms themselves, not what they mean: an equal number in another box is not a
  // match. The scan is linear, so a call that records many values pays more for each later check.
  for (uint32_t i = 0; i < a->getLength(); ++i)
    if (a->getUintProperty(i) == value) return true;
  return false;
}

// The list does two jobs: it tells which handles native code may use, and it keeps those values
// alive for the collector while native code holds only their bare numbers. A value recorded twice
// simply takes two places.
bool ExtensionContextObject::recordValue(Atom value) {
  if (!isHeapValue(value)) return true;
  // Outside a call nothing would empty the list again, so the value is refused.
  if (callDepth_ == 0) return false;
  if (!callObjects_.get()) callObjects_ = newArrayOf(toplevel(), 8);
  ArrayObject* a = callObjects_.get();
  a->push(1, &value);
  return true;
}

// The buffer belongs to the innermost call and is freed by its leaveCall; the extension must not
// free it. Null outside any call or when memory runs out.
void* ExtensionContextObject::callAllocation(size_t bytes) {
  if (callAllocations_.empty()) return nullptr;
  // malloc(0) may return null, which would look like a failure, so at least one byte is asked for.
  void* p = std::malloc(bytes ? bytes : 1);
  if (p) callAllocations_.back().push_back(p);
  return p;
}

bool ExtensionContextObject::isAcquired(AcquiredList list, ScriptObject* object) const {
  ArrayObject* a = acquired_[list].get();
  if (!a) return false;
  for (uint32_t i = 0; i < a->getLength(); ++i)
    if (atomPointer(a->getUintProperty(i)) == object) return true;
  return false;
}

// Adds without looking for duplicates, so callers ask isAcquired first. Being in the list also
// keeps the object alive while native code holds its memory.
void ExtensionContextObject::addAcquired(AcquiredList list, ScriptObject* object) {
  if (!acquired_[list].get()) acquired_[list] = newArrayOf(toplevel(), 4);
  Atom a = object->toAtom();
  acquired_[list]->push(1, &a);
}

bool ExtensionContextObject::removeAcquired(AcquiredList list, ScriptObject* object) {
  ArrayObject* a = acquired_[list].get();
  if (!a) return false;
  for (uint32_t i = 0; i < a->getLength(); ++i)
    if (atomPointer(a->getUintProperty(i)) == object) {
      // The first match is enough, as the acquire functions refuse an object that is already
      // listed. A bitmap's lock is not touched here; TQExtReleaseBitmapData undoes it after this
      // returns true.
      a->removeAt(int32_t(i));
      return true;
    }
  return false;
}

// The words are already atoms and are passed on as such. A negative count is taken as no
// arguments.
pc::Value ExtensionContextObject::call(String* functionName, int32_t count, const uint64_t* args) {
  return callWith(functionName, count > 0 ? uint32_t(count) : 0u, [args](uint32_t i) { return Atom(args[i]); });
}

pc::Value ExtensionContextObject::_call(String* functionName, builtin::Array args) {
  auto* array = static_cast<ArrayObject*>(args.p);
  // A null Array counts as no arguments.
  return callWith(functionName, array ? array->getLength() : 0u, [array](uint32_t i) { return array->getUintProperty(i); });
}

// Both entry points come together here, and at(i) hides whether the arguments lie in raw words or
// in an Array. The order is: checks that may throw, enterCall, the native function under a try
// frame, validation of the result, leaveCall, and last the errors.
template <class At>
pc::Value ExtensionContextObject::callWith(String* functionName, uint32_t count, At at) {
  Toplevel* top = toplevel();
  if (disposed_) top->throwIllegalOperationError(3501);
  // A script calls by the same string again and again: the last name found
  // (kept alive here, so its address cannot come back as another string)
  // answers without converting the name.
  const FunctionEntry* entry = nullptr;
  if (functionName && functionName == lastName_.get()) {
    entry = &functions_[lastIndex_];
  } else {
    // A null name is looked up as the text null, so a function registered under that name would
    // answer.
    const std::string name = functionName ? utf8Text(functionName) : std::string("null");
    for (size_t i = 0; i < functions_.size() && !entry; ++i)
      if (functions_[i].name == name) {
        entry = &functions_[i];
        // Only a real string is remembered. The stored index stays right because functions_ is
        // only added to at its end.
        if (functionName) {
          lastName_ = functionName;
          lastIndex_ = i;
        }
      }
  }
  if (!entry) top->throwArgumentError(3500, {functionName ? functionName : text(this, "null")});
  // The checks that throw stand before enterCall, so no call has been opened that their exception
  // would leave unclosed.
  if (count >= kMaxArguments) top->throwRangeError(1506);
  // Copies: the function and its data stay valid if a nested call grew the list.
  const TQExtFunction function = entry->function;
  void* const data = entry->data;
  enterCall();
  // Most calls pass a few values: those stay on this frame.
  TQExtValue few[8];
  std::unique_ptr<TQExtValue[]> many;
  TQExtValue* argv = few;
  // Eight arguments still fit the local array; a ninth moves them all to the heap, where the
  // unique_ptr frees them on the way out.
  if (count > 8) {
    many.reset(new TQExtValue[count]);
    argv = many.get();
  }
  for (uint32_t i = 0; i < count; ++i) {
    const Atom a = at(i);
    // The C interface writes null as 0, and callValue turns 0 back into null when the extension
    // hands it in. Undefined keeps its own atom.
    argv[i] = atomIsNull(a) ? 0 : a;
    // Without this the extension could not use its own arguments: callValue refuses heap values
    // that are not recorded.
    recordValue(a);
  }
  TQExtValue result = 0;
  bool faulted = false;
  if (!scriptCore_) scriptCore_ = playerCoreOf(this);
  PlayerScriptCore* core = scriptCore_;
  runTryCatch(
      core,
      [&] {
        // The engine's own exceptions pass through to the try frame around this. Any other C++
        // exception comes from the extension and is turned into a fault, so it does not unwind
        // through the virtual machine.
        try {
          result = function(handle_->token(), data, count, argv);
        } catch (const OutOfMemoryAbort&) {
          throw;
        } catch (const ScriptException&) {
          throw;
        } catch (...) {
          faulted = true;
        }
      },
      [&](Exception*) {
        // The script error is cleared and not passed on: the caller sees error 3502 in its place.
        core->setCurrentException(nullptr);
        faulted = true;
      },
      TryFrame::kCatchAllHost);
  const Atom value = result ? Atom(result) : kNullObjectAtom;
  // Checked while the call's values are still recorded.
  const bool valid = !faulted && (result == 0 || isCallValue(value));
  // The result stays on this frame (the stack is scanned) once the call's
  // list is dropped.
  pc::Value kept = valid ? pc::Value::fromWord(value) : pc::Value::null();
  // After a fault, leftovers are released silently so that 3502 is the error reported. Without a
  // fault, a forgotten release raises 3503 from inside this call, ahead of any complaint about the
  // result.
  leaveCall(!faulted);
  if (!valid) top->throwIllegalOperationError(3502);
  return kept;
}

pc::ObjectHandle ExtensionContextObject::get__functions() {
  // Null before createFunctions has set the table up; an extension that offers no functions gives
  // an empty vector.
  if (!haveFunctions_) return {};
  Toplevel* top = toplevel();
  VectorInstanceBase* v = newVectorOf(top, top->builtinClass(builtin_classes::kString), 0);
  uint32_t i = 0;
  for (const FunctionEntry& e : functions_) v->setUintProperty(i++, text(this, e.name)->toAtom());
  return pc::ObjectHandle{v};
}

pc::Value ExtensionContextObject::getScriptData() {
  // The value lives in an Array of one element so that the collector can trace it through
  // scriptData_. No array means that nothing was set yet.
  return scriptData_.get() ? pc::Value::fromWord(scriptData_->getUintProperty(0)) : pc::Value::null();
}

void ExtensionContextObject::setScriptData(pc::Value value) {
  if (!scriptData_.get()) scriptData_ = newArrayOf(toplevel(), 1);
  scriptData_->setUintProperty(0, value.word());
}

void ExtensionContextObject::closeContext(bool fromDestructor) {
  if (disposed_) return;
  // Set before anything else runs: a dispose called again from within the finalizer, or the
  // destructor after a dispose, returns at once.
  disposed_ = true;
  auto* handle = static_cast<ContextHandle*>(handle_.get());
  // The context finalizer runs only while the player serves the context
  // (not once it is gone or shutting down), and from dispose only: no call
  // is entered while the collector sweeps.
  if (!fromDestructor && record_ && record_->state() == ExtensionState::kInitialized && handle &&
      handle->playerServes()) {
    PlayerScriptCore* core = playerCoreOf(this);
    if (core && core->player() && !core->player()->closing()) {
      // The finalizer is an ordinary call and may use the token, so it must run before the handle
      // is closed below.
      enterCall();
      record_->callContextFinalizer(handle_->token());
      leaveCall(false);
    }
  }
  // Closes the target as well, since the player's list, not the context, owns it and would
  // otherwise go on holding an open target for a context that is gone.
  if (handle) handle->closeTarget();
  handle_.reset();
  for (auto& buffers : callAllocations_)
    for (void* b : buffers) std::free(b);
  callAllocations_.clear();
}

void ExtensionContextObject::dispose() { closeContext(false); }

// ---- ExtensionContextClass ------------------------------------------------------

api::glint_external::ExtensionContext ExtensionContextClass::_createExtensionContext(String* extensionID,
                                                                                    String* contextType) {
  PlayerScriptCore* core = playerCoreOf(this);
  if (core && !core->isPrimordial()) toplevel()->throwIllegalOperationError(3731);
  ExtensionPackages* packages = packagesOf(this);
  ExtensionRecord* record = packages && extensionID ? packages->findExtension(utf8Text(extensionID).c_str()) : nullptr;
  if (!record) return {};
  // An extension is initialized when its first context is asked for. If that fails no context is
  // built and the script gets null, as for an unknown id.
  if (record->state() != ExtensionState::kInitialized && !packages->initializeExtension(*record)) return {};
  // The context shares ownership of the record, because closeContext still needs it to call the
  // finalizer, however long the context lives.
  std::shared_ptr<ExtensionRecord> shared = packages->share(record);
  Atom none[1] = {kNullObjectAtom};
  // The argument array holds just the receiver slot, with a count of 0. The object is not ready
  // for use until createFunctions below has run.
  Atom made = core->apiClass(toplevel(), kExtensionContextClassNumber)->construct(0, none);
  auto* context = static_cast<ExtensionContextObject*>(atomPointer(made));
  context->createFunctions(std::move(shared), contextType);
  return pc::handleOf<api::glint_external::ExtensionContext>(context);
}

String* ExtensionContextClass::_getExtensionDirectory(String* extensionID) {
  PlayerScriptCore* core = playerCoreOf(this);
  if (core && !core->isPrimordial()) toplevel()->throwIllegalOperationError(3731);
  checkClassArgumentNotNull(this, extensionID, "extensionID");
  ExtensionPackages* packages = packagesOf(this);
  ExtensionRecord* record = packages ? packages->findExtension(utf8Text(extensionID).c_str()) : nullptr;
  // An unknown id is an error here, whereas _createExtensionContext answers it with null.
  if (!record) toplevel()->throwArgumentError(1508, {text(this, "extensionID")});
  return text(this, pathOfLocation(record->directory()));
}

// Works in stages: known id, folder, descriptor, platform entry, optional library movie, record. A
// bad folder or descriptor throws; a library movie that does not load or a record that cannot be
// made gives false.
bool ExtensionContextClass::loadExtension(String* extensionID, api::glint_filesystem::File folder) {
  Toplevel* top = toplevel();
  PlayerScriptCore* core = playerCoreOf(this);
  const std::string id = extensionID ? utf8Text(extensionID) : std::string();
  if (id.empty()) top->throwArgumentError(1508, {text(this, "extensionID")});
  CorePlayer* player = core ? core->player() : nullptr;
  if (!player) return false;
  ExtensionPackages& packages = player->makeExtensionPackages(false);
  // An id that is already registered is answered from its record's state, before the folder is
  // looked at, so a second load neither reads nor replaces anything.
  if (ExtensionRecord* known = packages.findExtension(id.c_str()))
    return known->state() != ExtensionState::kLibraryNotLoaded;
  auto* file = folder.p ? dynamic_cast<FileObject*>(static_cast<ScriptObject*>(folder.p)) : nullptr;
  const std::string path = file && file->file().hasPath ? file->file().path : std::string();
  // Only a folder of the application's own (by its real path: a link out
  // of it does not count) is taken.
  if (path.empty() || !isFolder(path) || !resolvesInside(path, core->applicationDirectoryText()))
    top->throwArgumentError(1508, {text(this, "zneFolder")});
  // Writes the exact cause to the trace and then throws one general error for all causes. The code
  // after each refuse relies on this not returning, for example when it reads through entry.
  auto refuse = [&](const char* line) -> bool {
    core->traceText(line);
    top->throwError(builtin_classes::kError, 1508, {text(this, "zneFolder")});
  };
  std::string xml;
  const std::string base = path.back() == '/' ? path : path + "/";
  if (!readFileCapped(base + "META-INF/ZNE/extension.xml", kExtensionDescriptorLimit, xml))
    refuse("Could not read META-INF/ZNE/extension.xml file under the given folder");
  // A byte-order mark is not part of the text.
  if (xml.rfind("\xEF\xBB\xBF", 0) == 0) xml.erase(0, 3);
  const ExtensionDescriptor d = readExtensionDescriptor(xml);
  if (!d.ok) refuse("Could not read META-INF/ZNE/extension.xml file under the given folder");
  // The descriptor must name the id that was asked for, or the folder's code would be registered
  // under another extension's id.
  if (d.extensionId != id) refuse("Provided extension.xml is for a different extension ID");
  const ExtensionPlatformEntry* entry = nullptr;
  // The first entry for this platform wins; later ones of the same name are ignored.
  for (const ExtensionPlatformEntry& p : d.platforms)
    if (!entry && p.name == kExtensionPlatformName) entry = &p;
  // The finalizer name is not among the required fields, so it may be empty in the record.
  if (!entry || !entry->appDeployed || entry->nativeLibrary.empty() || entry->initializerName.empty())
    refuse("Could not retrieve native library or initializer names for this platform");
  ExtensionRecordFields fields;
  fields.extensionId = id;
  fields.directory = path;
  fields.platformName = kExtensionPlatformName;
  fields.nativeLibrary = entry->nativeLibrary;
  fields.initializerName = entry->initializerName;
  fields.finalizerName = entry->finalizerName;
  fields.isAppDeployed = true;
  std::string library;
  const std::string libraryPath = base + "META-INF/ZNE/" + kExtensionPlatformName + "/library.qpv";
  // The library movie is optional: when it is missing, unreadable or empty, loading goes on
  // without it. The limit of 0 reads it whole, whatever its size.
  const bool haveLibrary = readFileCapped(libraryPath, 0, library) && !library.empty();
  // Done before the record is made, so a movie that fails to load leaves no half-loaded extension
  // behind in the packages.
  if (haveLibrary &&
      !player->loadExtensionLibraryMovie("file://" + libraryPath, std::vector<uint8_t>(library.begin(), library.end())))
    return false;
  ExtensionRecord* record = packages.registerExtension(fields);
  if (!record) return false;
  record->setSourceFolder(path);
  record->setDynamic(true);
  record->setOwnerId(1);
  return true;
}

api::glint_external::ExtensionInfo ExtensionContextClass::getExtensionInfo(String* extensionID) {
  checkClassArgumentNotNull(this, extensionID, "extensionID");
  PlayerScriptCore* core = playerCoreOf(this);
  auto* infos = static_cast<ExtensionInfoClass*>(core->apiClass(toplevel(), kExtensionInfoClassNumber));
  // The infos are kept by the ExtensionInfo class, so the request goes through that class to get
  // the shared object and not a new one.
  return pc::handleOf<api::glint_external::ExtensionInfo>(infos->infoFor(extensionID));
}

pc::ObjectHandle ExtensionContextClass::get_knownExtensions() {
  Toplevel* top = toplevel();
  VectorInstanceBase* v = newVectorOf(top, top->builtinClass(builtin_classes::kString), 0);
  // Without packages the script gets an empty vector, not null.
  if (ExtensionPackages* packages = packagesOf(this))
    for (uint32_t i = 0; i < packages->size(); ++i)
      v->setUintProperty(i, text(this, packages->at(i)->extensionId())->toAtom());
  return pc::ObjectHandle{v};
}

// ---- ExtensionInfo --------------------------------------------------------------

bool ExtensionInfoClass::gcTrace(Collector* c, size_t cursor) {
  // This list is what keeps the info objects alive between requests; untraced, they could be
  // collected while still listed.
  infos_.trace(c);
  return ClassClosure::gcTrace(c, cursor);
}

// Keeps one info object per id: asking twice for the same id gives the same object, found by
// comparing the id text it was bound to.
ScriptObject* ExtensionInfoClass::infoFor(String* id) {
  const std::string key = utf8Text(id);
  if (!infos_.get()) infos_ = newArrayOf(toplevel(), 4);
  for (uint32_t i = 0; i < infos_->getLength(); ++i) {
    auto* info = static_cast<ExtensionInfoObject*>(atomPointer(infos_->getUintProperty(i)));
    if (info->id() == key) return info;
  }
  Atom none[1] = {kNullObjectAtom};
  auto* info = static_cast<ExtensionInfoObject*>(atomPointer(construct(0, none)));
  ExtensionPackages* packages = packagesOf(this);
  // An id with no record still gets an object. Its record is then null, and its getters answer
  // null or false.
  info->bind(key, packages ? packages->findExtension(key.c_str()) : nullptr);
  Atom a = info->toAtom();
  infos_->push(1, &a);
  return info;
}

String* ExtensionInfoObject::get_extensionID() { return record_ ? text(this, record_->extensionId()) : nullptr; }
bool ExtensionInfoObject::get_inAppDescriptor() { return record_ && record_->inAppDescriptor(); }
bool ExtensionInfoObject::get_isDynamic() { return record_ && record_->isDynamic(); }
bool ExtensionInfoObject::get_isLoaded() { return record_ && record_->state() != ExtensionState::kLibraryNotLoaded; }

bool ExtensionInfoObject::load() {
  if (!record_) return false;
  // No path leaves a record with its library unloaded on this platform.
  return record_->state() != ExtensionState::kLibraryNotLoaded;
}

String* ExtensionInfoObject::descriptorText(int which) {
  if (!record_) return nullptr;
  // The descriptor is read from disk at the first request for any of the four texts, and all four
  // are then kept.
  if (!descriptorRead_) {
    std::string xml;
    const std::string base = pathOfLocation(record_->directory());
    // Adds a slash only where one is missing: /ext and /ext/ lead to the same file, and an empty
    // base stays empty.
    if (!readFileCapped((base.empty() || base.back() == '/' ? base : base + "/") + "META-INF/ZNE/extension.xml",
                        kExtensionDescriptorLimit, xml))
      return nullptr;
    if (xml.rfind("\xEF\xBB\xBF", 0) == 0) xml.erase(0, 3);
    const ExtensionDescriptor d = readExtensionDescriptor(xml);
    // A descriptor that gives nothing is read again next time.
    if (!d.ok) return nullptr;
    descriptorRead_ = true;
    const std::string* fields[4] = {&d.name, &d.description, &d.copyright, &d.versionNumber};
    const bool present[4] = {d.hasName, d.hasDescription, d.hasCopyright, d.hasVersionNumber};
    for (int i = 0; i < 4; ++i) {
      texts_[i] = *fields[i];
      present_[i] = present[i];
    }
  }
  // An element that is absent gives null, while one that is present but empty gives an empty
  // string.
  return present_[which] ? text(this, texts_[which]) : nullptr;
}

// ---- the C interface ------------------------------------------------------------

namespace {

// The context of a call in progress on this thread, or null: a number of
// another thread's, another player's or a closed context is none.
ExtensionContextObject* callContext(TQExtContext token) {
  auto* handle = static_cast<ContextHandle*>(ExtensionCallStack::find(token));
  // The thread is compared before the context is fetched, because the weak cell may only be read
  // on the player's thread.
  if (!handle || handle->playerThread() != std::this_thread::get_id() || handle->closed()) return nullptr;
  ExtensionContextObject* context = handle->context();
  return context && context->inCall() ? context : nullptr;
}

// A value this call may use (null for 0), else kNoValueAtom.
Atom callValue(ExtensionContextObject* context, TQExtValue v) {
  if (v == 0) return kNullObjectAtom;
  // This is the gate for values coming in from native code: atoms without a heap object pass,
  // while a heap handle must be in the call's list before it is ever followed as a pointer.
  return context->isCallValue(Atom(v)) ? Atom(v) : kNoValueAtom;
}

// The counterpart of callValue for values going out. The value is recorded before it is written,
// so the extension does not receive a handle it could not use, and out is left alone on failure.
TQExtResult made(ExtensionContextObject* context, Atom value, TQExtValue* out) {
  if (!context->recordValue(value)) return TQEXT_OUT_OF_MEMORY;
  *out = TQExtValue(value);
  return TQEXT_OK;
}

// Runs body under a try frame: a script error it raises is answered, not
// thrown through the extension's frames.
template <class F>
TQExtResult guarded(ExtensionContextObject* context, F body) {
  TQExtResult r = TQEXT_OK;
  PlayerScriptCore* core = playerCoreOf(context);
  // Bodies that touch properties can run script code, whose errors would otherwise jump over the
  // extension's own frames and skip their cleanup. The error is cleared here and becomes a result
  // code.
  runTryCatch(
      core, [&] { r = body(); },
      [&](Exception*) {
        core->setCurrentException(nullptr);
        r = TQEXT_SCRIPT_ERROR;
      },
      TryFrame::kCatchAllHost);
  return r;
}

String* nameText(ExtensionContextObject* context, const uint8_t* name) {
  const char* n = reinterpret_cast<const char*>(name);
  // The name must end with a zero byte, as its length is found by strlen. Callers refuse a null
  // name first.
  return context->core()->internStringUTF8(n, int32_t(std::strlen(n)));
}

}  // namespace

}  // namespace api::natives

using api::natives::ExtensionContextObject;
using namespace api::natives;

// Declares a local named context and returns from the enclosing function on failure, so it comes
// once per function and before any TQ_EXT_VALUE, which uses that local.
#define TQ_EXT_CONTEXT(token)                                  \
  ExtensionContextObject* context = callContext(token);        \
  if (!context) return TQEXT_INVALID_CONTEXT

#define TQ_EXT_VALUE(name, v)                       \
  const tq::Atom name = callValue(context, v);      \
  if (name == tq::kNoValueAtom) return TQEXT_INVALID_VALUE

extern "C" {

TQExtResult TQExtGetInt32(TQExtContext token, TQExtValue value, int32_t* out) {
  TQ_EXT_CONTEXT(token);
  if (!out) return TQEXT_INVALID_ARGUMENT;
  TQ_EXT_VALUE(a, value);
  // An integer atom can be wider than 32 bits: 3000000000 fails the fit test and goes on to the
  // conversion through double. Strings and booleans are not converted but refused.
  if (tq::atomIsInteger(a) && tq::atomIntFitsInt32(a)) {
    *out = int32_t(tq::atomGetInt(a));
    return TQEXT_OK;
  }
  if (!tq::atomIsNumber(a)) return TQEXT_TYPE_MISMATCH;
  *out = tq::doubleToInt32(tq::atomDoubleValue(a));
  return TQEXT_OK;
}

TQExtResult TQExtGetUint32(TQExtContext token, TQExtValue value, uint32_t* out) {
  int32_t v = 0;
  TQExtResult r = TQExtGetInt32(token, value, &v);
  // The bits are reused unchanged, so -1 is read as 4294967295. A null out is reported last and
  // hides any other result, a bad context included.
  if (r == TQEXT_OK && out) *out = uint32_t(v);
  return out ? r : TQEXT_INVALID_ARGUMENT;
}

TQExtResult TQExtGetDouble(TQExtContext token, TQExtValue value, double* out) {
  TQ_EXT_CONTEXT(token);
  if (!out) return TQEXT_INVALID_ARGUMENT;
  TQ_EXT_VALUE(a, value);
  if (tq::atomIsInteger(a)) {
    *out = double(tq::atomGetInt(a));
    return TQEXT_OK;
  }
  if (!tq::atomIsNumber(a)) return TQEXT_TYPE_MISMATCH;
  *out = tq::atomDoubleValue(a);
  return TQEXT_OK;
}

TQExtResult TQExtGetBool(TQExtContext token, TQExtValue value, uint32_t* out) {
  TQ_EXT_CONTEXT(token);
  if (!out) return TQEXT_INVALID_ARGUMENT;
  TQ_EXT_VALUE(a, value);
  // There is no conversion to a truth value: a number 1 or a null is a type mismatch.
  if (!tq::atomIsBoolean(a)) return TQEXT_TYPE_MISMATCH;
  *out = a == tq::kTrueAtom ? 1 : 0;
  return TQEXT_OK;
}

TQExtResult TQExtGetString(TQExtContext token, TQExtValue value, uint32_t* length, const uint8_t** utf8) {
  TQ_EXT_CONTEXT(token);
  if (!length || !utf8) return TQEXT_INVALID_ARGUMENT;
  TQ_EXT_VALUE(a, value);
  if (!tq::atomIsString(a)) return TQEXT_TYPE_MISMATCH;
  const std::string s = tq::utf8Text(static_cast<tq::String*>(tq::atomPointer(a)));
  // The extension gets a copy with a closing zero byte that length does not count: abc takes four
  // bytes and reports 3. It is freed when the innermost call ends, so text needed longer must be
  // copied.
  auto* buffer = static_cast<uint8_t*>(context->callAllocation(s.size() + 1));
  if (!buffer) return TQEXT_OUT_OF_MEMORY;
  std::memcpy(buffer, s.data(), s.size());
  buffer[s.size()] = 0;
  *length = uint32_t(s.size());
  *utf8 = buffer;
  return TQEXT_OK;
}

TQExtResult TQExtNewInt32(TQExtContext token, int32_t number, TQExtValue* out) {
  TQ_EXT_CONTEXT(token);
  if (!out) return TQEXT_INVALID_ARGUMENT;
  return made(context, tq::atomFromInt32(number), out);
}

TQExtResult TQExtNewUint32(TQExtContext token, uint32_t number, TQExtValue* out) {
  TQ_EXT_CONTEXT(token);
  if (!out) return TQEXT_INVALID_ARGUMENT;
  return made(context, tq::atomFromUint32(number), out);
}

TQExtResult TQExtNewDouble(TQExtContext token, double number, TQExtValue* out) {
  TQ_EXT_CONTEXT(token);
  if (!out) return TQEXT_INVALID_ARGUMENT;
  // The collector is passed because a double may need a box on the heap. Recording then keeps that
  // box alive for the rest of the call.
  return made(context, tq::atomFromDouble(tq::Collector::collectorOf(context), number), out);
}

TQExtResult TQExtNewBool(TQExtContext token, uint32_t flag, TQExtValue* out) {
  TQ_EXT_CONTEXT(token);
  if (!out) return TQEXT_INVALID_ARGUMENT;
  return made(context, tq::atomFromBool(flag != 0), out);
}

TQExtResult TQExtNewString(TQExtContext token, uint32_t length, const uint8_t* utf8, TQExtValue* out) {
  TQ_EXT_CONTEXT(token);
  // A null pointer is accepted for an empty string. Lengths above INT32_MAX are refused because
  // the cast below would make them negative.
  if (!out || (!utf8 && length) || length > uint32_t(INT32_MAX)) return TQEXT_INVALID_ARGUMENT;
  tq::String* s = context->core()->newStringUTF8(reinterpret_cast<const char*>(utf8), int32_t(length), true);
  if (!s) return TQEXT_INVALID_ARGUMENT;  // not UTF-8
  return made(context, s->toAtom(), out);
}

TQExtResult TQExtNewObject(TQExtContext token, TQExtValue* out) {
  TQ_EXT_CONTEXT(token);
  if (!out) return TQEXT_INVALID_ARGUMENT;
  return made(context, context->toplevel()->objectClass()->constructNoArgsChecked()->toAtom(), out);
}

TQExtResult TQExtGetProperty(TQExtContext token, TQExtValue object, const uint8_t* name, TQExtValue* out) {
  TQ_EXT_CONTEXT(token);
  if (!out || !name) return TQEXT_INVALID_ARGUMENT;
  TQ_EXT_VALUE(o, object);
  if (!tq::atomIsObject(o)) return TQEXT_TYPE_MISMATCH;
  // Reading a property may run a getter written in script, so it happens under the try frame. The
  // value found is recorded by made and can be used at once.
  return guarded(context, [&] {
    auto* target = static_cast<tq::ScriptObject*>(tq::atomPointer(o));
    const tq::Atom v = target->getAtomProperty(nameText(context, name)->toAtom());
    return made(context, v, out);
  });
}

TQExtResult TQExtSetProperty(TQExtContext token, TQExtValue object, const uint8_t* name, TQExtValue value) {
  TQ_EXT_CONTEXT(token);
  if (!name) return TQEXT_INVALID_ARGUMENT;
  TQ_EXT_VALUE(o, object);
  TQ_EXT_VALUE(v, value);
  if (!tq::atomIsObject(o)) return TQEXT_TYPE_MISMATCH;
  return guarded(context, [&] {
    static_cast<tq::ScriptObject*>(tq::atomPointer(o))->setAtomProperty(nameText(context, name)->toAtom(), v);
    // Nothing needs recording: v passed callValue, so it is already one of the call's values.
    return TQEXT_OK;
  });
}

TQExtResult TQExtNewArray(TQExtContext token, uint32_t length, TQExtValue* out) {
  TQ_EXT_CONTEXT(token);
  if (!out) return TQEXT_INVALID_ARGUMENT;
  tq::ArrayObject* a = tq::newArrayOf(context->toplevel(), 0);
  a->setLength(length);
  return made(context, a->toAtom(), out);
}

namespace {
// Null for anything that is not an Array, which the functions below report as a type mismatch.
tq::ArrayObject* arrayOf(tq::Atom a) {
  return tq::atomIsObject(a) ? dynamic_cast<tq::ArrayObject*>(static_cast<tq::ScriptObject*>(tq::atomPointer(a)))
                             : nullptr;
}
}  // namespace

TQExtResult TQExtGetArrayLength(TQExtContext token, TQExtValue array, uint32_t* out) {
  TQ_EXT_CONTEXT(token);
  if (!out) return TQEXT_INVALID_ARGUMENT;
  TQ_EXT_VALUE(a, array);
  tq::ArrayObject* list = arrayOf(a);
  if (!list) return TQEXT_TYPE_MISMATCH;
  *out = list->getLength();
  return TQEXT_OK;
}

TQExtResult TQExtGetArrayElement(TQExtContext token, TQExtValue array, uint32_t index, TQExtValue* out) {
  TQ_EXT_CONTEXT(token);
  if (!out) return TQEXT_INVALID_ARGUMENT;
  TQ_EXT_VALUE(a, array);
  tq::ArrayObject* list = arrayOf(a);
  if (!list) return TQEXT_TYPE_MISMATCH;
  // Holding the array does not by itself make its elements usable; each is recorded as it is read
  // out.
  return guarded(context, [&] { return made(context, list->getUintProperty(index), out); });
}

TQExtResult TQExtSetArrayElement(TQExtContext token, TQExtValue array, uint32_t index, TQExtValue value) {
  TQ_EXT_CONTEXT(token);
  TQ_EXT_VALUE(a, array);
  TQ_EXT_VALUE(v, value);
  tq::ArrayObject* list = arrayOf(a);
  if (!list) return TQEXT_TYPE_MISMATCH;
  return guarded(context, [&] {
    list->setUintProperty(index, v);
    return TQEXT_OK;
  });
}

TQExtResult TQExtAcquireByteArray(TQExtContext token, TQExtValue byteArray, TQExtByteArray* out) {
  TQ_EXT_CONTEXT(token);
  if (!out) return TQEXT_INVALID_ARGUMENT;
  TQ_EXT_VALUE(a, byteArray);
  tq::ByteArrayObject* bytes = tq::atomIsObject(a) ? tq::ByteArrayObject::asByteArray(a) : nullptr;
  if (!bytes) return TQEXT_TYPE_MISMATCH;
  // One hold at a time: a second acquire before the release is refused, so a single release ends
  // it.
  if (context->isAcquired(ExtensionContextObject::kAcquiredByteArrays, bytes)) return TQEXT_ILLEGAL_STATE;
  // A shareable array may be resized by a worker while native code holds
  // its memory: not handed out.
  if (bytes->bytes().shareable()) return TQEXT_ILLEGAL_STATE;
  const uint32_t length = bytes->bytes().length();
  // An empty array gives length 0 and null bytes, which is a success. Only missing memory for a
  // non-zero length is an error.
  uint8_t* data = length ? bytes->bytes().getWritableData() : nullptr;
  if (length && !data) return TQEXT_OUT_OF_MEMORY;
  // Listed only after every check has passed, so a refused acquire leaves nothing to release.
  context->addAcquired(ExtensionContextObject::kAcquiredByteArrays, bytes);
  out->length = length;
  out->bytes = data;
  return TQEXT_OK;
}

TQExtResult TQExtReleaseByteArray(TQExtContext token, TQExtValue byteArray) {
  TQ_EXT_CONTEXT(token);
  TQ_EXT_VALUE(a, byteArray);
  tq::ByteArrayObject* bytes = tq::atomIsObject(a) ? tq::ByteArrayObject::asByteArray(a) : nullptr;
  if (!bytes) return TQEXT_TYPE_MISMATCH;
  return context->removeAcquired(ExtensionContextObject::kAcquiredByteArrays, bytes) ? TQEXT_OK : TQEXT_ILLEGAL_STATE;
}

TQExtResult TQExtAcquireMediaBuffer(TQExtContext token, TQExtValue mediaBuffer, TQExtMediaBuffer* out) {
  TQ_EXT_CONTEXT(token);
  if (!out) return TQEXT_INVALID_ARGUMENT;
  TQ_EXT_VALUE(a, mediaBuffer);
  auto* buffer = tq::atomIsObject(a)
                     ? dynamic_cast<api::natives::MediaBufferObject*>(static_cast<tq::ScriptObject*>(tq::atomPointer(a)))
                     : nullptr;
  if (!buffer) return TQEXT_TYPE_MISMATCH;
  if (context->isAcquired(ExtensionContextObject::kAcquiredMediaBuffers, buffer)) return TQEXT_ILLEGAL_STATE;
  context->addAcquired(ExtensionContextObject::kAcquiredMediaBuffers, buffer);
  // A buffer without data gives length 0 and null bytes, and still has to be released.
  out->length = buffer->rawData() ? buffer->rawLength(false) : 0;
  out->bytes = out->length ? buffer->rawData() : nullptr;
  return TQEXT_OK;
}

TQExtResult TQExtReleaseMediaBuffer(TQExtContext token, TQExtValue mediaBuffer) {
  TQ_EXT_CONTEXT(token);
  TQ_EXT_VALUE(a, mediaBuffer);
  auto* object = tq::atomIsObject(a) ? static_cast<tq::ScriptObject*>(tq::atomPointer(a)) : nullptr;
  // Any object gets this far, whatever its type. Since the list holds only acquired media buffers,
  // another object is answered as an illegal state.
  if (!object) return TQEXT_TYPE_MISMATCH;
  return context->removeAcquired(ExtensionContextObject::kAcquiredMediaBuffers, object) ? TQEXT_OK : TQEXT_ILLEGAL_STATE;
}

TQExtResult TQExtAcquireBitmapData(TQExtContext token, TQExtValue bitmapData, TQExtBitmapData* out) {
  TQ_EXT_CONTEXT(token);
  if (!out) return TQEXT_INVALID_ARGUMENT;
  TQ_EXT_VALUE(a, bitmapData);
  auto* bitmap = tq::atomIsObject(a)
                     ? dynamic_cast<api::BitmapDataObject*>(static_cast<tq::ScriptObject*>(tq::atomPointer(a)))
                     : nullptr;
  if (!bitmap) return TQEXT_TYPE_MISMATCH;
  if (context->isAcquired(ExtensionContextObject::kAcquiredBitmaps, bitmap)) return TQEXT_ILLEGAL_STATE;
  tq::BitmapDataCore* core = bitmap->core();
  // These tests come before the lock, so a bitmap that is refused is not left locked. The bitmap's
  // own pixels are asked for before their address is given out for writing.
  if (!core || !core->isValid() || !core->ensureOwnPixels()) return TQEXT_ILLEGAL_STATE;
  context->addAcquired(ExtensionContextObject::kAcquiredBitmaps, bitmap);
  core->setLocked(true);
  out->width = uint32_t(core->width());
  out->height = uint32_t(core->height());
  out->hasAlpha = core->transparent() ? 1 : 0;
  out->isPremultiplied = 1;
  // Rows are this far apart, which need not equal the width; native code must step by the stride
  // from the first row's address.
  out->lineStride32 = uint32_t(core->stride());
  out->bits32 = core->row(0);
  return TQEXT_OK;
}

TQExtResult TQExtReleaseBitmapData(TQExtContext token, TQExtValue bitmapData) {
  TQ_EXT_CONTEXT(token);
  TQ_EXT_VALUE(a, bitmapData);
  auto* bitmap = tq::atomIsObject(a)
                     ? dynamic_cast<api::BitmapDataObject*>(static_cast<tq::ScriptObject*>(tq::atomPointer(a)))
                     : nullptr;
  if (!bitmap) return TQEXT_TYPE_MISMATCH;
  if (!context->removeAcquired(ExtensionContextObject::kAcquiredBitmaps, bitmap)) return TQEXT_ILLEGAL_STATE;
  // The same two steps as in releaseAcquired, which does them for bitmaps the extension forgot; a
  // change to one belongs in the other too.
  if (tq::BitmapDataCore* core = bitmap->core()) {
    core->setLocked(false);
    core->markChanged(SRECT{0, core->width(), 0, core->height()}, true);
  }
  return TQEXT_OK;
}

TQExtResult TQExtGetContextScriptData(TQExtContext token, TQExtValue* out) {
  TQ_EXT_CONTEXT(token);
  if (!out) return TQEXT_INVALID_ARGUMENT;
  const tq::Atom v = context->getScriptData().word();
  if (tq::atomIsNull(v)) {
    *out = 0;
    return TQEXT_OK;
  }
  // The value may have been stored during an earlier call and so be missing from this call's list;
  // recording it again makes its handle valid now.
  return made(context, v, out);
}

TQExtResult TQExtSetContextScriptData(TQExtContext token, TQExtValue value) {
  TQ_EXT_CONTEXT(token);
  TQ_EXT_VALUE(v, value);
  // The context keeps the value itself from here on, so it outlives the call although its handle
  // does not.
  context->setScriptData(tq::pc::Value::fromWord(v));
  return TQEXT_OK;
}

TQExtResult TQExtGetContextNativeData(TQExtContext token, void** out) {
  TQ_EXT_CONTEXT(token);
  if (!out) return TQEXT_INVALID_ARGUMENT;
  *out = context->nativeData();
  return TQEXT_OK;
}

TQExtResult TQExtSetContextNativeData(TQExtContext token, void* data) {
  TQ_EXT_CONTEXT(token);
  context->setNativeData(data);
  return TQEXT_OK;
}

TQExtResult TQExtDispatchStatusEvent(TQExtContext token, const uint8_t* code, const uint8_t* level) {
  // Unlike the other functions this one needs no call in progress and may come from another
  // thread, so it does not use callContext.
  if (!code || !level) return TQEXT_INVALID_ARGUMENT;
  const std::string c(reinterpret_cast<const char*>(code)), l(reinterpret_cast<const char*>(level));
  bool posted = false;
  // withLive finds the handle by its token and posts while the handle is held live, so the context
  // cannot close halfway through. Success means the message was queued; run still drops it if the
  // context is disposed before its turn.
  const bool live = tq::ExtensionContextHandles::withLive(
      token, [&](tq::ExtensionContextHandle& handle) { posted = handle.postStatus(c.c_str(), l.c_str()); });
  return live && posted ? TQEXT_OK : TQEXT_INVALID_CONTEXT;
}

}  // extern "C"
