// What a player toplevel answers beyond the VM's own toplevel: the worker
// classes by API class number, the domain of the running movie code, code
// page conversions and the object encodings; and the services natives reach
// through it: the host services and their forwarders, API traits, live
// event sources, the movies whose class bindings it searches and its
// creation time.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/containers/native_memory.h"
#include "platform/text/code_pages.h"
#include "platform/text/utf.h"
#include "player/core/globals/core_globals.h"
#include "player/core/globals/shared_services.h"
#include "player/core/player/core_player.h"
#include "player/core/player/host_services.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/builtin_seams.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/traits/traits.h"
#include "vm/core/names/string_text.h"

namespace tq {

namespace {
std::atomic<const Amf0ObjectCodec*> amf0Codec{nullptr};

// The VM's seam for encodings below 3: a player toplevel with a codec
// registered reads and writes AMF0; any other toplevel gets the VM's 1508.
bool readBelow3(Toplevel* t, uint32_t, ScriptObject* input, Atom* value) {
  auto* core = dynamic_cast<PlayerScriptCore*>(t->core());
  const Amf0ObjectCodec* amf0 = amf0Codec.load();
  if (!core || !core->isPlayerToplevel(t) || !amf0 || !amf0->read) return false;
  *value = amf0->read(t, input);
  return true;
}

bool writeBelow3(Toplevel* t, uint32_t, ScriptObject* output, Atom value) {
  auto* core = dynamic_cast<PlayerScriptCore*>(t->core());
  const Amf0ObjectCodec* amf0 = amf0Codec.load();
  if (!core || !core->isPlayerToplevel(t) || !amf0 || !amf0->write) return false;
  amf0->write(t, output, value);
  return true;
}
}  // namespace

void registerAmf0ObjectCodec(const Amf0ObjectCodec* codec) {
  amf0Codec.store(codec);
  builtinSeams().readObjectBelow3.store(&readBelow3, std::memory_order_release);
  builtinSeams().writeObjectBelow3.store(&writeBelow3, std::memory_order_release);
}

bool PlayerScriptCore::isPlayerToplevel(Toplevel* toplevel) const { return playerToplevelIndex(toplevel) >= 0; }

ClassClosure* PlayerScriptCore::workerClass(Toplevel* toplevel) {
  return apiClass(toplevel, api_classes::kWorker);
}

ClassClosure* PlayerScriptCore::workerDomainClass(Toplevel* toplevel) {
  return apiClass(toplevel, api_classes::kWorkerDomain);
}

DomainEnv* PlayerScriptCore::currentDomainEnv(Toplevel* toplevel) {
  // A movie's code runs with its scripts' record as the code context.
  if (void* context = currentCodeContext())
    if (DomainEnv* env = movieDomainEnvOfContext(context)) return env;
  constexpr uint32_t kSecurityError = 24;  // the builtin library's class number
  toplevel->throwError(kSecurityError, 2000);
}

const EncodingConverter* PlayerScriptCore::charsets() {
  // Asked once: the converter stays until the last player lets the globals
  // go, and this core's player holds them for the core's whole life.
  if (!converter_)
    if (CoreGlobals* globals = player_->globals()) converter_ = globals->getEncodingConverter();
  return converter_;
}

int32_t PlayerScriptCore::codePageForName(std::string_view name) {
  const EncodingConverter* table = charsets();
  std::string text(name);
  int32_t page = table ? table->codePageOf(text.c_str()) : -1;
  return page > 0 ? page : 0;
}

String* PlayerScriptCore::decodeBytes(int32_t codePage, const uint8_t* bytes, uint32_t length) {
  // A 16-bit code page reads whole units only: an odd last byte is left.
  bool wide = isUtf16CodePage(codePage);
  if (wide) length &= ~1u;
  std::vector<uint8_t> text(bytes, bytes + length);
  text.insert(text.end(), {0, 0});  // a terminator in either width
  char16_t* units = codePageToUtf16(text.data(), codePage);
  // An embedded NUL ends the text, as the converter reads it.
  String* s = newStringUTF16(units, int32_t(utf16Length(units)));
  nativeFree(units);
  return s;
}

String* PlayerScriptCore::eventTypeString(const char* type) {
  if (!type) return nullptr;
  // Interned names live as long as the process, one address a name: the
  // address alone names the kept string.
  const uintptr_t address = reinterpret_cast<uintptr_t>(type);
  const uint32_t slot = uint32_t((address >> 4) ^ (address >> 12)) % kEventTypeSlots;
  if (eventTypeKeys_[slot] == type)
    if (String* kept = eventTypeStrings_.get(slot)) return kept;
  String* s = internStringUTF8(type);
  if (!s) return nullptr;
  while (eventTypeStrings_.length() <= slot) eventTypeStrings_.add(nullptr);
  eventTypeStrings_.set(slot, s);
  eventTypeKeys_[slot] = type;
  return s;
}

String* PlayerScriptCore::convertSystemText(const char* text) {
  if (!text || !player_->useCodePage()) return nullptr;
  char16_t* units = codePageToUtf16(text, systemCodePageNumber());
  if (!units || (!units[0] && text[0])) {  // the conversion gave nothing
    nativeFree(units);
    return nullptr;
  }
  String* s = newStringUTF16(units, int32_t(utf16Length(units)));
  nativeFree(units);
  return s;
}

int32_t PlayerScriptCore::systemCodePageNumber() {
  const EncodingConverter* table = charsets();
  return table ? table->systemCodePage() : systemCodePage(nullptr);
}

std::string PlayerScriptCore::encodeString(int32_t codePage, String* text) {
  std::string utf8 = utf8Text(text);
  char16_t* units = newUtf16FromUtf8(utf8.c_str());
  char* bytes = utf16ToCodePage(units ? units : u"", codePage);
  nativeFree(units);
  size_t n = isUtf16CodePage(codePage) ? utf16Length(reinterpret_cast<const char16_t*>(bytes)) * 2
                                       : std::strlen(bytes);
  std::string out(bytes, n);
  nativeFree(bytes);
  return out;
}

Atom PlayerScriptCore::readEncodedObject(Toplevel* toplevel, uint32_t encoding, ScriptObject* input) {
  // Below 3 is AMF0, which the AMF layer above reads; without it the VM's
  // own answer stands (ArgumentError 1508 naming "objectEncoding").
  const Amf0ObjectCodec* amf0 = amf0Codec.load();
  if (encoding < 3 && amf0 && amf0->read) return amf0->read(toplevel, input);
  return toplevel->readObject(encoding, input);
}

void PlayerScriptCore::writeEncodedObject(Toplevel* toplevel, uint32_t encoding, ScriptObject* output,
                                          Atom value) {
  const Amf0ObjectCodec* amf0 = amf0Codec.load();
  if (encoding < 3 && amf0 && amf0->write) return amf0->write(toplevel, output, value);
  toplevel->writeObject(encoding, output, value);
}

HostServices* PlayerScriptCore::hostServices(Toplevel* toplevel) {
  int32_t i = playerToplevelIndex(toplevel);
  if (i >= 0 && toplevelServices_[size_t(i)].services) return toplevelServices_[size_t(i)].services;
  return player_->hostServices();
}

std::unique_ptr<StageSupport> PlayerScriptCore::createDisplaySupport(Toplevel* toplevel, void* stage) {
  return hostServices(toplevel)->createDisplaySupport(player_, stage, toplevel);
}
std::unique_ptr<StageSupport> PlayerScriptCore::createStageOrientationSupport(Toplevel* toplevel) {
  return hostServices(toplevel)->createStageOrientationSupport(player_);
}
std::unique_ptr<HostProduct> PlayerScriptCore::createClipboard(Toplevel* toplevel, void* owner, bool isPrivate) {
  return hostServices(toplevel)->createClipboard(owner, isPrivate);
}
std::unique_ptr<HostProduct> PlayerScriptCore::createCapabilitiesProvider(Toplevel* toplevel, void* owner) {
  return hostServices(toplevel)->createCapabilitiesProvider(owner);
}
std::unique_ptr<CameraSupport> PlayerScriptCore::createCameraSupport(Toplevel* toplevel, void* owner) {
  return hostServices(toplevel)->createCameraSupport(owner);
}
std::unique_ptr<HostProduct> PlayerScriptCore::createMicrophoneSupport(Toplevel* toplevel, void* owner) {
  return hostServices(toplevel)->createMicrophoneSupport(owner);
}
std::unique_ptr<HostProduct> PlayerScriptCore::createMouseSupport(Toplevel* toplevel, void* owner) {
  return hostServices(toplevel)->createMouseSupport(owner);
}
std::unique_ptr<HostProduct> PlayerScriptCore::createWorkerDomainSupport(Toplevel* toplevel, void* owner) {
  return hostServices(toplevel)->createWorkerDomainSupport(owner);
}
std::unique_ptr<HostProduct> PlayerScriptCore::createWorkerSupport(Toplevel* toplevel) {
  return hostServices(toplevel)->createWorkerSupport();
}
std::unique_ptr<HostProduct> PlayerScriptCore::createDatagramSocketSupport(Toplevel* toplevel, void* owner) {
  return hostServices(toplevel)->createDatagramSocketSupport(owner);
}
std::unique_ptr<NativeDragManager> PlayerScriptCore::createNativeDragManager(Toplevel* toplevel) {
  return hostServices(toplevel)->createNativeDragManager(player_);
}

NativeDragManager* PlayerScriptCore::dragManager(Toplevel* toplevel) {
  if (!dragManager_ && !shuttingDown_ && !player_->closing() && player_->abortState() == 0)
    dragManager_ = createNativeDragManager(toplevel);
  return dragManager_.get();
}

ApplicationMenuSupport* PlayerScriptCore::applicationMenu(Toplevel* toplevel) {
  if (!applicationMenu_)
    if (HostServices* services = hostServices(toplevel)) applicationMenu_ = services->createApplicationMenu(player_);
  return applicationMenu_.get();
}

String* PlayerScriptCore::nativeDragActionConstant(Toplevel* toplevel, uint32_t actions) {
  // The script class's own constants, so the texts are the ones script
  // compares with.
  const char* name = actions & 1 ? "COPY" : actions & 2 ? "MOVE" : actions & 4 ? "LINK" : "NONE";
  ClassClosure* cls = apiClass(toplevel, api_classes::kNativeDragActions);
  if (!cls) return nullptr;
  Atom value = toplevel->getPublicProperty(cls->toAtom(), name);
  return atomIsString(value) ? static_cast<String*>(atomPointer(value)) : nullptr;
}

String* PlayerScriptCore::dropActionOf(Toplevel* toplevel, NativeDragManager* manager) {
  std::string_view action = manager->dropAction();
  uint32_t bits = action == "copy" ? 1 : action == "move" ? 2 : action == "link" ? 4 : 0;
  return nativeDragActionConstant(toplevel, bits);
}

Traits* PlayerScriptCore::apiTraits(Toplevel* toplevel, uint32_t number) {
  // The toplevel's index is found once (apiClassCount would look again).
  int32_t i = playerToplevelIndex(toplevel);
  LazyClassTable* table = i < 0 ? nullptr : apiTables_.get(uint32_t(i));
  uint32_t count = table ? table->count() : 0;
  if (i < 0 || number >= count) return nullptr;
  uint32_t at = uint32_t(i) * count + number;
  if (at < apiTraitsCache_.length())
    if (Traits* t = apiTraitsCache_.get(at)) return t;
  ClassClosure* cls = apiClass(toplevel, number);
  if (!cls) return nullptr;
  Traits* t = cls->traits()->instanceTraits();
  // The list grows to hold the index.
  while (apiTraitsCache_.length() <= at) apiTraitsCache_.add(nullptr);
  apiTraitsCache_.set(at, t);
  return t;
}

void PlayerScriptCore::addLiveEventSource(Toplevel* toplevel, ScriptObject* object) {
  int32_t owner = playerToplevelIndex(toplevel);
  if (owner < 0 || !object) return;
  for (uint32_t i = 0; i < liveSources_.length(); ++i)
    if (liveSources_.get(i) == object && liveSourceOwners_[i] == owner) return;
  liveSources_.add(object);
  liveSourceOwners_.push_back(owner);
}

void PlayerScriptCore::removeLiveEventSource(Toplevel* toplevel, ScriptObject* object) {
  int32_t owner = playerToplevelIndex(toplevel);
  for (uint32_t i = 0; i < liveSources_.length(); ++i)
    if (liveSources_.get(i) == object && liveSourceOwners_[i] == owner) {
      liveSources_.removeAt(i);
      liveSourceOwners_.erase(liveSourceOwners_.begin() + i);
      return;
    }
}

uint32_t PlayerScriptCore::liveEventSourceCount(Toplevel* toplevel) const {
  int32_t owner = playerToplevelIndex(toplevel);
  uint32_t n = 0;
  for (int32_t o : liveSourceOwners_) n += o == owner && owner >= 0;
  return n;
}

bool PlayerScriptCore::registerMovie(Toplevel* toplevel, LoadedMovie* movie) {
  int32_t i = playerToplevelIndex(toplevel);
  if (i < 0 || !movie) return false;
  auto& movies = toplevelServices_[size_t(i)].movies;
  for (TimelineHandle* h : movies)
    if (h->timeline() == movie) return false;
  movies.push_back(movie->getHandle());
  return true;
}

bool PlayerScriptCore::hasLiveMovies(Toplevel* toplevel) {
  int32_t i = playerToplevelIndex(toplevel);
  if (i < 0) return false;
  for (TimelineHandle* h : toplevelServices_[size_t(i)].movies)
    if (h->timeline()) return true;
  return false;
}

ClassClosure* PlayerScriptCore::findClassForCharacter(Toplevel* toplevel, const CharacterDef* character) {
  int32_t i = playerToplevelIndex(toplevel);
  if (i < 0 || !character) return nullptr;
  for (TimelineHandle* h : toplevelServices_[size_t(i)].movies) {
    auto* movie = static_cast<LoadedMovie*>(h->timeline());
    if (!movie) continue;  // gone: skipped
    if (ClassClosure* cls = classBoundToCharacter(movie, character)) return cls;
  }
  return nullptr;
}

ScriptObject* PlayerScriptCore::securityDomainObject(const void* sandbox) {
  for (size_t i = 0; i < securityDomainKeys_.size(); ++i)
    if (securityDomainKeys_[i] == sandbox) return securityDomains_.get(uint32_t(i));
  return nullptr;
}

const void* PlayerScriptCore::sandboxOfSecurityDomain(ScriptObject* object) {
  for (size_t i = 0; object && i < securityDomainKeys_.size(); ++i)
    if (securityDomains_.get(uint32_t(i)) == object) return securityDomainKeys_[i];
  return nullptr;
}

void PlayerScriptCore::bindSecurityDomainObject(const void* sandbox, ScriptObject* object) {
  if (securityDomainObject(sandbox)) return;  // at most one per record
  securityDomainKeys_.push_back(sandbox);
  securityDomains_.add(object);
}

int32_t PlayerScriptCore::toplevelCreationTime(Toplevel* toplevel) const {
  int32_t i = playerToplevelIndex(toplevel);
  return i < 0 ? 0 : toplevelServices_[size_t(i)].creationTime;
}

}  // namespace tq
