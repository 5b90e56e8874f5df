// The logic of the package-level natives, the definition lookup and the
// System and Security natives (see package_natives.h).
#include "player/script/package_natives.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "net/security/context_table.h"
#include "net/security/sandbox.h"
#include "platform/crypto/secure_random.h"
#include "player/core/player/core_player.h"
#include "player/core/player/url_requests.h"
#include "player/core/runtime/app_runtime.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/domains/domain.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/runtime_helpers.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/names/string_text.h"
#include "gc/heap/page_heap.h"
#include "vm/core/strings/string.h"

namespace tq {
namespace {

PlayerScriptCore* coreOf(Toplevel* toplevel) { return static_cast<PlayerScriptCore*>(toplevel->core()); }

constexpr uint32_t kRandomBytesLimit = 1024;

// Hex digit value, or -1.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr bool isAlnumSlow(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
struct AlnumTable {
  bool kept[256] = {};
  constexpr AlnumTable() {
    for (int c = 0; c < 256; ++c) kept[c] = isAlnumSlow(uint8_t(c));
  }
};
constexpr AlnumTable kAlnum;
inline bool isAsciiAlnum(uint8_t c) { return kAlnum.kept[c]; }

// Whether the text starts with "asfunction:" past white space, any case.
bool isAsfunctionUrl(std::string_view url) {
  size_t i = 0;
  while (i < url.size() && (url[i] == ' ' || url[i] == '\t' || url[i] == '\r' || url[i] == '\n')) ++i;
  static constexpr char kScheme[] = "asfunction:";
  for (size_t k = 0; kScheme[k]; ++k, ++i) {
    if (i >= url.size()) return false;
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kScheme[k]) return false;
  }
  return true;
}

String* textOrNull(Toplevel* toplevel, String* value) {
  return value ? value : toplevel->core()->newStringLatin1("null");
}

// The text of a name, split where a definition lookup splits it.
struct VectorSplit {
  std::u16string outer;    // the qualified "Vector" part
  std::u16string element;  // between "<" and the closing ">"
  bool builtinVector = false;
};

// Whether the name is a vector name, and its parts.
bool splitVectorName(const std::u16string& text, VectorSplit* out) {
  static constexpr std::u16string_view kVector = u"Vector.<";
  if (text.size() <= 9 || text.back() != u'>') return false;
  size_t i = text.find(kVector);
  if (i == std::u16string::npos) return false;
  out->builtinVector = i == 0;
  out->outer = text.substr(0, i + 6);
  out->element = text.substr(i + 8, text.size() - 1 - (i + 8));
  return true;
}

std::u16string unitsOf(String* s) {
  std::u16string units;
  units.resize(size_t(s->length()));
  for (int32_t i = 0; i < s->length(); ++i) units[size_t(i)] = char16_t(s->charCodeAt(i));
  return units;
}

Atom lookupNamed(Toplevel* toplevel, DomainEnv* env, const std::u16string& text, int32_t depth);

Atom lookupPlain(Toplevel* toplevel, DomainEnv* env, String* name) {
  Multiname m;
  parseQualifiedName(toplevel, name, &m);
  ScriptObject* global = findDefinition(toplevel, m, env);
  if (!global) toplevel->throwReferenceErrorForName(2131, m);
  return toplevel->getProperty(global->toAtom(), m, global->vtable());
}

Atom lookupNamed(Toplevel* toplevel, DomainEnv* env, const std::u16string& text, int32_t depth) {
  ScriptCore* core = toplevel->core();
  VectorSplit split;
  if (!splitVectorName(text, &split))
    return lookupPlain(toplevel, env, core->newStringUTF16(text.data(), int32_t(text.size())));
  // Bounded: a hostile name nests thousands deep.
  if (depth >= kMaxVectorNesting) {
    Multiname m(core->publicNamespace(), core->newStringUTF16(text.data(), int32_t(text.size())));
    toplevel->throwReferenceErrorForName(2131, m);
  }
  Atom outer = split.builtinVector ? toplevel->builtinClassNamed("Vector")->toAtom()
                                   : lookupNamed(toplevel, env, split.outer, depth + 1);
  Atom element = lookupNamed(toplevel, env, split.element, depth + 1);
  return applyTypeArguments(toplevel, outer, 1, &element);
}

void fillRandom(Toplevel* toplevel, uint8_t* data, uint32_t length) {
  SecureRandomSource* source = createSecureRandomSource();
  if (!source) toplevel->throwError(builtin_classes::kError, 1000);
  int result = source->fill(data, length);
  source->release();
  if (result == SecureRandomSource::kOk) return;
  toplevel->throwError(builtin_classes::kError, result == SecureRandomSource::kNullBuffer ? 2004 : 3699);
}

}  // namespace

// --- clocks and trace ---------------------------------------------------------

int32_t playerUptimeMilliseconds(PlayerScriptCore* core) {
  // The player clock never steps back (virtual when headless); the
  // difference wraps as a 32-bit count.
  return int32_t(uint32_t(core->player()->currentTime()) - uint32_t(core->creationTime()));
}

int32_t getTimerNative(Toplevel* toplevel) { return playerUptimeMilliseconds(coreOf(toplevel)); }

void traceNative(Toplevel* toplevel, ScriptObject* values) {
  ScriptCore* core = toplevel->core();
  std::string line;
  uint32_t count = values ? values->getLengthProperty() : 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (i) line += ' ';
    line += utf8Text(core->atomToString(values->getUintProperty(i)));
  }
  coreOf(toplevel)->traceText(line);
}

// --- escapes -----------------------------------------------------------------------

std::string escapeMultiByteBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.resize(bytes.size() * 3);
  char* p = out.data();
  for (unsigned char c : bytes) {
    if (isAsciiAlnum(c)) {
      *p++ = char(c);
    } else {
      p[0] = '%';
      p[1] = kHex[c >> 4];
      p[2] = kHex[c & 15];
      p += 3;
    }
  }
  out.resize(size_t(p - out.data()));
  return out;
}

std::string unescapeMultiByteBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0, n = bytes.size();
  while (i < n) {
    if (bytes[i] != '%') {
      out += bytes[i++];
      continue;
    }
    // A run of escapes.
    while (i < n && bytes[i] == '%') {
      if (i + 1 >= n) return out;  // cut short by the end: the run and the walk end
      int hi = hexValue(bytes[i + 1]);
      if (hi < 0) {
        i += 2;  // "%" and that character dropped
        break;
      }
      if (i + 2 >= n) return out;
      int lo = hexValue(bytes[i + 2]);
      if (lo < 0) {
        i += 3;
        break;
      }
      out += char(hi * 16 + lo);
      i += 3;
    }
  }
  return out;
}

namespace {

constexpr char kEscapeHex[] = "0123456789ABCDEF";

// The escaped text of an 8-bit (Latin-1) String, taken as UTF-8, made in
// place: one pass to size the String, one to write it.
String* escapeLatin1(ScriptCore* core, const uint8_t* in, int32_t n) {
  size_t length = 0;
  for (int32_t i = 0; i < n; ++i) length += isAsciiAlnum(in[i]) ? 1 : in[i] < 0x80 ? 3 : 6;
  if (length >= 0x80000000u) gcAbortTooLarge();
  String* out = String::createDynamic(core->collector(), nullptr, int32_t(length), 0, true, 0);
  auto* p = const_cast<uint8_t*>(out->chars8());
  auto put = [&p](uint8_t c) {
    p[0] = '%';
    p[1] = uint8_t(kEscapeHex[c >> 4]);
    p[2] = uint8_t(kEscapeHex[c & 15]);
    p += 3;
  };
  for (int32_t i = 0; i < n; ++i) {
    uint8_t c = in[i];
    if (isAsciiAlnum(c)) {
      *p++ = c;
    } else if (c < 0x80) {
      put(c);
    } else {  // two UTF-8 bytes
      put(uint8_t(0xC0 | (c >> 6)));
      put(uint8_t(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

String* escapeMultiByteNative(Toplevel* toplevel, String* value) {
  PlayerScriptCore* core = coreOf(toplevel);
  value = textOrNull(toplevel, value);
  const bool codePage = core->player()->getRootMovieVersion() > 5 && core->player()->useCodePage();
  if (!codePage && value->is8Bit()) return escapeLatin1(core, value->chars8(), value->length());
  std::string bytes = codePage ? core->encodeString(core->systemCodePageNumber(), value)
                          : utf8Text(value);
  std::string out = escapeMultiByteBytes(bytes);
  return core->newStringLatin1(out.data(), int32_t(out.size()));
}

String* unescapeMultiByteNative(Toplevel* toplevel, String* value) {
  PlayerScriptCore* core = coreOf(toplevel);
  value = textOrNull(toplevel, value);
  std::string out = unescapeMultiByteBytes(utf8Text(value));
  if (core->player()->useCodePage()) {
    // The decoded bytes are in the system code page.
    int32_t page = core->systemCodePageNumber();
    return core->decodeBytes(page, reinterpret_cast<const uint8_t*>(out.data()), uint32_t(out.size()));
  }
  return core->newStringUTF8(out.data(), int32_t(out.size()));
}

// --- definition lookup ----------------------------------------------------------

void parseQualifiedName(Toplevel* toplevel, String* name, Multiname* out) {
  ScriptCore* core = toplevel->core();
  std::u16string text = unitsOf(name);
  size_t split = text.rfind(u"::");
  size_t skip = 2;
  if (split == std::u16string::npos) {
    split = text.rfind(u'.');
    skip = 1;
  }
  String* uri = core->newStringLatin1("");
  String* local = name;
  if (split != std::u16string::npos) {
    uri = core->internStringUTF16(text.data(), int32_t(split));
    local = core->internStringUTF16(text.data() + split + skip, int32_t(text.size() - split - skip));
  } else {
    local = core->internString(name);
  }
  Namespace* ns = core->internNamespace(core->newNamespaceForUri(uri, Namespace::kNamespace));
  *out = Multiname(ns, local);
}

ScriptObject* findDefinition(Toplevel* toplevel, const Multiname& name, DomainEnv* env) {
  if (!env) return nullptr;
  MethodInfo* script = nullptr;
  MethodEnv* scriptEnv = env->lookupScriptEnvironmentByMultiname(name, &script);
  if (script == ambiguousScript()) toplevel->throwReferenceErrorForName(1008, name);
  if (!scriptEnv) toplevel->throwReferenceErrorForName(1065, name);
  return static_cast<ScriptEnv*>(scriptEnv)->initGlobal();
}

Atom getDefinitionInDomain(Toplevel* toplevel, DomainEnv* env, String* name) {
  if (!name) toplevel->throwArgumentError(1507, {toplevel->text("name")});
  return lookupNamed(toplevel, env, unitsOf(name), 0);
}

bool hasDefinitionInDomain(Toplevel* toplevel, DomainEnv* env, String* name) {
  if (!name || !env) return false;
  ScriptCore* core = toplevel->core();
  TryFrame frame;
  frame.beginTry(core);
  frame.setCatchAction(TryFrame::kCatchAllHost);
  try {
    lookupNamed(toplevel, env, unitsOf(name), 0);
    frame.endTry();
    return true;
  } catch (const ScriptException&) {
    frame.beginCatch();
    core->setCurrentException(nullptr);
    frame.endTry();
    return false;
  }
}

Atom getDefinitionByNameNative(Toplevel* toplevel, String* name) {
  PlayerScriptCore* core = coreOf(toplevel);
  if (!core->currentCodeContext()) return kNullObjectAtom;
  return getDefinitionInDomain(toplevel, core->currentDomainEnv(toplevel), name);
}

// --- random bytes ----------------------------------------------------------------

Atom generateRandomBytesNative(Toplevel* toplevel, uint32_t length) {
  if (length == 0) return kNullObjectAtom;
  if (length > kRandomBytesLimit) toplevel->throwError(builtin_classes::kError, 2004);
  ClassClosure* cls = toplevel->builtinClass(ByteArrayObject::kClassNumber);
  Atom argv[1] = {kNullObjectAtom};
  Atom made = cls->construct(0, argv);
  auto* bytes = ByteArrayObject::asByteArray(made);
  bytes->bytes().setLength(length);
  fillRandom(toplevel, bytes->bytes().getWritableData(), length);
  return made;
}

// --- navigation --------------------------------------------------------------------

void navigateToURLNative(Toplevel* toplevel, Atom request, String* window) {
  SecurityContext* caller = currentSecurityContext(toplevel);
  throwIfNull(toplevel, atomIsNull(request) || atomIsUndefinedWord(request) ? nullptr : &request, "request");
  PlayerScriptCore* core = coreOf(toplevel);
  std::string callerUrl = caller && caller->loadedUrl.url.text() ? caller->loadedUrl.url.text() : "";
  if (core->networkingMode() != 0)
    throwSecurityViolation(toplevel, ViolationKind::kNetworkingMode, "navigateToURL", callerUrl.c_str(), "");
  String* urlText = core->atomToStringOrNull(toplevel->getPublicProperty(request, "url"));
  std::string url = urlText ? utf8Text(urlText) : std::string();
  if (isAsfunctionUrl(url))
    toplevel->throwError(kSecurityErrorClassNumber, 2157, {core->newStringUTF8(url.c_str(), int32_t(url.size()))});
  std::string target = window ? utf8Text(window) : std::string("_blank");
  auto r = std::make_unique<PlayerUrlRequest>(core->collector());
  r->url = url;
  r->hasTarget = true;
  r->target = target;
  if (!core->player()->queueUrlRequest(std::move(r)))
    toplevel->throwError(builtin_classes::kIOError, 2026, {core->newStringUTF8(url.c_str(), int32_t(url.size()))});
}

// --- tool hooks -----------------------------------------------------------------

void showRedrawRegionsNative(Toplevel* toplevel, bool on, uint32_t color) {
  coreOf(toplevel)->setRedrawRegions(on, color | 0xFF000000u);
}

void authoringCommandNative(Toplevel* toplevel) { toplevel->throwIllegalOperationError(2013); }

bool watsonNative(Toplevel* toplevel, int32_t code) {
  return code == kWatsonCode && coreOf(toplevel)->currentCodeContext() != nullptr;
}

// --- System and Security -----------------------------------------------------------

bool systemUseCodePage(Toplevel* toplevel) { return coreOf(toplevel)->player()->useCodePage(); }

void systemSetUseCodePage(Toplevel* toplevel, bool on) { coreOf(toplevel)->player()->setUseCodePage(on); }

String* systemVmVersion(Toplevel* toplevel) { return toplevel->core()->newStringLatin1("2.1 tq-1"); }

double systemTotalMemoryNumber(Toplevel*) {
  CollectorHeap* heap = processHeap();
  return heap ? double(heap->pagesInUse()) * 4096.0 : 0.0;
}

double systemFreeMemory(Toplevel*) {
  CollectorHeap* heap = processHeap();
  if (!heap) return 0.0;
  uint64_t committed = heap->committedPages(), used = heap->pagesInUse();
  return committed > used ? double(committed - used) * 4096.0 : 0.0;
}

uint32_t systemTotalMemory(Toplevel* toplevel) {
  // A figure of 4 GiB or more is no uint: 0.
  double bytes = systemTotalMemoryNumber(toplevel);
  return bytes < 4294967296.0 ? uint32_t(bytes) : 0;
}

void systemExit(Toplevel* toplevel, uint32_t code) {
  PlayerScriptCore* core = coreOf(toplevel);
  if (!core->isPrimordial()) return;  // a worker's player: its group ends it
  if (!std::getenv("GLINT_ENABLE_EXIT")) toplevel->throwError(kSecurityErrorClassNumber, 2018);
  // Ending the process from inside a native would run the statics'
  // destructors while other threads go on and drop unflushed output: the
  // runtime is asked for its orderly shutdown instead, which its owner
  // performs once the running script and frame have returned.
  if (AppRuntime* runtime = core->player()->runtime()) runtime->requestExit(int32_t(code));
}

void systemGc(Toplevel* toplevel) {
  PlayerScriptCore* core = coreOf(toplevel);
  SecurityContext* caller = core->securityContextOfCode(core->currentCodeContext());
  bool allowed = core->hasDebugger() || (caller && caller->sandboxType() == kSandboxApplication);
  if (allowed) core->collector()->requestCollection();
}

String* securitySandboxType(Toplevel* toplevel) {
  SecurityContext* caller = currentSecurityContext(toplevel);
  const char* name = caller ? sandboxKindName(caller->sandboxType()) : nullptr;
  return name ? toplevel->core()->newStringLatin1(name) : nullptr;
}

void securityAllowDomain(Toplevel* toplevel, ScriptObject* domains, bool insecure) {
  SecurityContext* caller = currentSecurityContext(toplevel);
  if (caller && caller->sandboxType() == kSandboxApplication) toplevel->throwError(kSecurityErrorClassNumber, 3207);
  uint32_t count = domains ? domains->getLengthProperty() : 0;
  throwIfTooFewArguments(toplevel, int32_t(count), 1);
  ScriptCore* core = toplevel->core();
  for (uint32_t i = 0; i < count; ++i) {
    String* s = core->atomToString(domains->getUintProperty(i));
    if (insecure) continue;
    for (int32_t k = 0; k < s->length(); ++k)
      if (s->charCodeAt(k) == 0) toplevel->throwError(kSecurityErrorClassNumber, 2052);
  }
  // The policy commands arrive with the policy-file work.
}

bool securityExactSettings(Toplevel* toplevel) {
  SecurityContext* caller = currentSecurityContext(toplevel);
  return caller ? caller->exactSettingsValue() : false;
}

void securitySetExactSettings(Toplevel* toplevel, bool value) {
  SecurityContext* caller = currentSecurityContext(toplevel);
  if (caller && !caller->setExactSettings(value)) toplevel->throwError(kSecurityErrorClassNumber, 2054);
}

// --- Capabilities -------------------------------------------------------------------

namespace {

const CapabilityValue* capabilityMember(Toplevel* toplevel, const char* name) {
  currentSecurityContext(toplevel);  // only running script code asks
  return coreOf(toplevel)->capabilities().find(name);
}

}  // namespace

bool capabilityBoolean(Toplevel* toplevel, const char* name) {
  const CapabilityValue* v = capabilityMember(toplevel, name);
  return v && v->kind == CapabilityValue::kBoolean && v->boolean;
}

String* capabilityText(Toplevel* toplevel, const char* name) {
  const CapabilityValue* v = capabilityMember(toplevel, name);
  if (!v || v->kind != CapabilityValue::kText) return nullptr;
  return toplevel->core()->newStringUTF8(v->text.data(), int32_t(v->text.size()));
}

double capabilityNumber(Toplevel* toplevel, const char* name) {
  const CapabilityValue* v = capabilityMember(toplevel, name);
  return v && (v->kind == CapabilityValue::kInteger || v->kind == CapabilityValue::kDouble) ? v->number : 0;
}

ScriptObject* capabilityLanguages(Toplevel* toplevel) {
  const CapabilityValue* v = capabilityMember(toplevel, "languages");
  if (!v || v->kind != CapabilityValue::kList) return nullptr;
  ClassClosure* arrays = toplevel->builtinClass(builtin_classes::kArray);
  Atom argv[1] = {kNullObjectAtom};
  auto* array = static_cast<ScriptObject*>(atomPointer(arrays->construct(0, argv)));
  uint32_t n = 0;
  for (const CapabilityValue& item : v->items)
    if (item.kind == CapabilityValue::kText)
      array->setUintProperty(n++, toplevel->core()->newStringUTF8(item.text.data(), int32_t(item.text.size()))->toAtom());
  return array;
}

bool capabilityHasPrinting(Toplevel* toplevel) {
  currentSecurityContext(toplevel);
  return coreOf(toplevel)->capabilities().hasPrinting;
}

String* capabilityTouchscreenType(Toplevel* toplevel) {
  currentSecurityContext(toplevel);
  const std::string& t = coreOf(toplevel)->capabilities().touchscreenType;
  return toplevel->core()->newStringUTF8(t.data(), int32_t(t.size()));
}

std::string defaultUserAgent(Toplevel* toplevel) {
  std::string language;
  if (const CapabilityValue* v = coreOf(toplevel)->capabilities().find("languages"))
    for (const CapabilityValue& item : v->kind == CapabilityValue::kList ? v->items : std::vector<CapabilityValue>())
      if (item.kind == CapabilityValue::kText) {
        language = item.text;
        break;
      }
  return "Mozilla/5.0 (iOS; U; " + language + ") AppleWebKit/533.19.4 (KHTML, like Gecko) KelvoZOA/51.1";
}

}  // namespace tq
