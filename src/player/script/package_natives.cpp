// The logic of the package-level natives, the definition lookup and the
// System and Security natives (see package_natives.h).
#include "player/script/package_natives.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "netbase/policy/network_access.h"
#include "netbase/policy/policy_file_manager.h"
#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "netbase/url/ip_address.h"
#include "netbase/url/parsed_url.h"
#include "netbase/url/url_rules.h"
#include "netbase/security/sandbox.h"
#include "netbase/loader/regex_pieces.h"
#include "platform/crypto/secure_random.h"
#include "platform/port/port.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/url_requests.h"
#include "player/core/runtime/app_runtime.h"
#include "netbase/security/url_check.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/exec/debug/script_debugger.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/xml/xml_classes.h"
#include "vm/builtins/xml/xml_node.h"
#include "vm/core/domains/domain.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/runtime_helpers.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/names/string_text.h"
#include "gc/heap/page_heap.h"
#include "gc/heap/vm_memory.h"
#include "platform/threads/safe_thread.h"
#include "vm/core/strings/string.h"
#include "vm/core/traits/traits.h"

namespace tq {
namespace {

// Implements the functions scripts call for timing and tracing, percent escapes, definition
// lookup, random bytes, navigation, system and security settings, and capabilities. They reach the
// player, collector and debugger through the toplevel's core, which is downcast unchecked and so
// must be a PlayerScriptCore. A script's outgoing request is read into a plain record, checked
// against the caller's sandbox, tested for whether it needs permission, and only then turned into
// a queued player request. Errors are raised through the toplevel, and the code after such a call
// relies on it not returning. The only state kept here is one atomic flag.
PlayerScriptCore* coreOf(Toplevel* toplevel) { return static_cast<PlayerScriptCore*>(toplevel->core()); }

// The largest request accepted, in bytes. Exactly 1024 still passes, 1025 raises an error.
constexpr uint32_t kRandomBytesLimit = 1024;

// Hex digit value, or -1.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Tests ASCII ranges only, so bytes from 0x80 up are not kept and get escaped whatever letter they
// may stand for in a code page.
constexpr bool isAlnumSlow(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
// One flag for each byte value, filled at compile time from isAlnumSlow. The index is always a
// uint8_t, so a lookup cannot leave the 256 entries.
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
  // Compares letter by letter and lowers only the URL's side, since kScheme is already in lower
  // case. "\tASFunction:f" matches, while "asfunction" runs out before the colon and does not.
  for (size_t k = 0; kScheme[k]; ++k, ++i) {
    if (i >= url.size()) return false;
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kScheme[k]) return false;
  }
  return true;
}

// Lets the escape natives treat a null String as the four letters "null", so they never handle a
// null pointer themselves.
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
  // "Vector.<>" is exactly 9 units long, so this length test rejects the bare name with an empty
  // element. The last unit must be ">", because the element is cut by position and not by matching
  // brackets.
  if (text.size() <= 9 || text.back() != u'>') return false;
  size_t i = text.find(kVector);
  if (i == std::u16string::npos) return false;
  // Only a name that starts with "Vector.<" means the built-in class. In "a.b::Vector.<int>" the
  // match is at 5, so the outer part "a.b::Vector" has to be looked up like other names.
  out->builtinVector = i == 0;
  // The first match is the outermost one, and 6 is the length of "Vector". "Vector.<Vector.<int>>"
  // gives the outer part "Vector" and the element "Vector.<int>", with just the last ">" dropped.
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

// Resolves a name without type arguments: finds the script that defines it, then reads the
// property from that script's global object. A null global, which findDefinition gives for a null
// environment, becomes ReferenceError 2131.
Atom lookupPlain(Toplevel* toplevel, DomainEnv* env, String* name) {
  Multiname m;
  parseQualifiedName(toplevel, name, &m);
  ScriptObject* global = findDefinition(toplevel, m, env);
  if (!global) toplevel->throwReferenceErrorForName(2131, m);
  return toplevel->getProperty(global->toAtom(), m, global->vtable());
}

// Resolves a name by recursion on its type arguments. For "Vector.<Vector.<int>>" the element
// "Vector.<int>" is looked up at depth 1 and "int" at depth 2, then the types are applied from the
// inside out. Lookup errors from an inner name pass straight through.
Atom lookupNamed(Toplevel* toplevel, DomainEnv* env, const std::u16string& text, int32_t depth) {
  ScriptCore* core = toplevel->core();
  VectorSplit split;
  if (!splitVectorName(text, &split))
    return lookupPlain(toplevel, env, core->newStringUTF16(text.data(), int32_t(text.size())));
  // Bounded: a hostile name nests thousands deep.
  if (depth >= kMaxVectorNesting) {
    // The depth is tested only for names that still split, so a plain name at the limit is
    // resolved as usual. The rest of the text goes into the error whole, as a public name, without
    // being parsed.
    Multiname m(core->publicNamespace(), core->newStringUTF16(text.data(), int32_t(text.size())));
    toplevel->throwReferenceErrorForName(2131, m);
  }
  Atom outer = split.builtinVector ? toplevel->builtinClassNamed("Vector")->toAtom()
                                   : lookupNamed(toplevel, env, split.outer, depth + 1);
  Atom element = lookupNamed(toplevel, env, split.element, depth + 1);
  return applyTypeArguments(toplevel, outer, 1, &element);
}

// Fills the buffer or raises, so a caller that gets control back has all its bytes. A source that
// cannot be created raises 1000, a null buffer 2004 and any other failure 3699.
void fillRandom(Toplevel* toplevel, uint8_t* data, uint32_t length) {
  SecureRandomSource* source = createSecureRandomSource();
  if (!source) toplevel->throwError(builtin_classes::kError, 1000);
  int result = source->fill(data, length);
  // Released before the result is judged, because throwError leaves the function and would skip
  // the release.
  source->release();
  if (result == SecureRandomSource::kOk) return;
  toplevel->throwError(builtin_classes::kError, result == SecureRandomSource::kNullBuffer ? 2004 : 3699);
}

}  // namespace

// --- clocks and trace ---------------------------------------------------------

int32_t playerUptimeMilliseconds(Toplevel* toplevel) {
  // The player clock never steps back (virtual when headless); the
  // difference wraps as a 32-bit count.
  PlayerScriptCore* core = coreOf(toplevel);
  // Both times are cut to 32 unsigned bits before subtracting, which keeps the difference right
  // across a wrap: a clock at 5 and a creation time of 4294967291 give 10.
  return int32_t(uint32_t(core->player()->currentTime()) - uint32_t(core->toplevelCreationTime(toplevel)));
}

int32_t getTimerNative(Toplevel* toplevel) {
  PlayerScriptCore* core = coreOf(toplevel);
  // Zero or a negative setting turns the jitter off, and the plain uptime is returned with no busy
  // wait.
  const int32_t jitter = core->config().timerJitterMicros;
  if (jitter <= 0) return playerUptimeMilliseconds(toplevel);
  // The reading falls at a random point of a fixed busy interval, so the
  // call's cost tells nothing finer than the interval.
  uint32_t before = 0, after = 0;
  randomTimingJitter(uint32_t(jitter), &before, &after);
  spinWaitTicks(before);
  int32_t value = playerUptimeMilliseconds(toplevel);
  spinWaitTicks(after);
  return value;
}

// Joins the values' texts with single spaces into one trace line, so the values "a" and 1 give "a
// 1". A null list, like an empty one, traces an empty line.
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
  // Sized for the worst case of three output bytes for each input byte, which lets the loop write
  // without bounds checks. The last resize cuts the text to what was written.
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

namespace {

// The walk of unescapeMultiByte; each decoded run of escapes goes through
// `appendRun(out, run)`.
template <class AppendRun>
std::string unescapeWalk(std::string_view bytes, AppendRun&& appendRun) {
  std::string out, run;
  out.reserve(bytes.size());
  size_t i = 0, n = bytes.size();
  while (i < n) {
    if (bytes[i] != '%') {
      out += bytes[i++];
      continue;
    }
    // A run of escapes.
    run.clear();
    bool ended = false;
    while (i < n && bytes[i] == '%') {
      if (i + 1 >= n) {  // cut short by the end: the run and the walk end
        ended = true;
        break;
      }
      int hi = hexValue(bytes[i + 1]);
      if (hi < 0) {
        i += 2;  // "%" and that character dropped
        break;
      }
      if (i + 2 >= n) {
        ended = true;
        break;
      }
      int lo = hexValue(bytes[i + 2]);
      if (lo < 0) {
        i += 3;
        break;
      }
      run += char(hi * 16 + lo);
      i += 3;
    }
    // Called even when the run is empty, as after a malformed escape, so appendRun has to cope
    // with no bytes. It also runs before the test of ended, or the escapes decoded ahead of a
    // cut-off one would be lost.
    appendRun(out, std::string_view(run));
    if (ended) break;
  }
  return out;
}

}  // namespace

std::string unescapeMultiByteBytes(std::string_view bytes) {
  return unescapeWalk(bytes, [](std::string& out, std::string_view run) { out.append(run); });
}

// Decodes escapes in one of three ways. Without the code page setting the result is UTF-8. With
// it, movies below version 10 have each run of escapes decoded separately, and later ones have the
// whole output decoded at once.
String* unescapeMultiByteForVersion(Toplevel* toplevel, String* value, int32_t movieVersion) {
  PlayerScriptCore* core = coreOf(toplevel);
  value = textOrNull(toplevel, value);
  const bool codePage = core->player()->useCodePage();
  const int32_t page = core->systemCodePageNumber();
  if (codePage && movieVersion < 10) {
    // Older movies: each run of escapes is a code-page text of its own;
    // the bytes between runs stay UTF-8.
    std::string out = unescapeWalk(utf8Text(value), [&](std::string& o, std::string_view run) {
      // A malformed escape yields an empty run, which has no bytes to decode.
      if (run.empty()) return;
      o += utf8Text(core->decodeBytes(page, reinterpret_cast<const uint8_t*>(run.data()), uint32_t(run.size())));
    });
    return core->newStringUTF8(out.data(), int32_t(out.size()));
  }
  std::string out = unescapeMultiByteBytes(utf8Text(value));
  // The whole output is in the system code page.
  if (codePage) return core->decodeBytes(page, reinterpret_cast<const uint8_t*>(out.data()), uint32_t(out.size()));
  return core->newStringUTF8(out.data(), int32_t(out.size()));
}

namespace {

constexpr char kEscapeHex[] = "0123456789ABCDEF";

// The escaped text of an 8-bit (Latin-1) String, taken as UTF-8, made in
// place: one pass to size the String, one to write it.
String* escapeLatin1(ScriptCore* core, const uint8_t* in, int32_t n) {
  size_t length = 0;
  // Has to agree with the writing loop on every byte, because that loop does no bounds checks. A
  // letter or digit takes 1 byte, other ASCII 3, and a byte from 0x80 up takes 6, being two UTF-8
  // bytes with three characters each.
  for (int32_t i = 0; i < n; ++i) length += isAsciiAlnum(in[i]) ? 1 : in[i] < 0x80 ? 3 : 6;
  // A String's length is an int32_t, so a text that grows to 2^31 or more must stop here, before
  // the cast below.
  if (length >= 0x80000000u) gcAbortTooLarge();
  String* out = String::createDynamic(core->collector(), nullptr, int32_t(length), 0, true, 0);
  // Writing through the const_cast is possible because this String was just made and nothing else
  // refers to it yet.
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
      // Splits the character into its two UTF-8 bytes. 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29
      // = 0xA9, so the text written is "%C3%A9".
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
  // The code page counts only when the root movie's version is above 5. Older movies are escaped
  // as UTF-8 even with the setting on.
  const bool codePage = core->player()->getRootMovieVersion() > 5 && core->player()->useCodePage();
  // The common case skips the intermediate byte strings. It gives the same text as the UTF-8 path
  // below, since escapeLatin1 encodes the characters itself.
  if (!codePage && value->is8Bit()) return escapeLatin1(core, value->chars8(), value->length());
  std::string bytes = codePage ? core->encodeString(core->systemCodePageNumber(), value)
                          : utf8Text(value);
  std::string out = escapeMultiByteBytes(bytes);
  // Escaped text is pure ASCII, so the Latin-1 constructor takes it unchanged.
  return core->newStringLatin1(out.data(), int32_t(out.size()));
}

String* unescapeMultiByteNative(Toplevel* toplevel, String* value) {
  return unescapeMultiByteForVersion(toplevel, value, coreOf(toplevel)->player()->getRootMovieVersion());
}

// --- definition lookup ----------------------------------------------------------

void parseQualifiedName(Toplevel* toplevel, String* name, Multiname* out) {
  ScriptCore* core = toplevel->core();
  std::u16string text = unitsOf(name);
  size_t split = text.rfind(u"::");
  // The separator's length, 2 for "::" and 1 for ".", which must be stepped over to reach the
  // local name.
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

// Finds the global object of the script that defines the name. A null environment gives null and
// leaves the error to the caller, while an ambiguous name raises 1008 and an unknown one 1065.
ScriptObject* findDefinition(Toplevel* toplevel, const Multiname& name, DomainEnv* env) {
  if (!env) return nullptr;
  MethodInfo* script = nullptr;
  MethodEnv* scriptEnv = env->lookupScriptEnvironmentByMultiname(name, &script);
  // The ambiguity marker comes back through the script output, so it is tested before the
  // environment. That way an ambiguous name is not reported as undefined.
  if (script == ambiguousScript()) toplevel->throwReferenceErrorForName(1008, name);
  if (!scriptEnv) toplevel->throwReferenceErrorForName(1065, name);
  return static_cast<ScriptEnv*>(scriptEnv)->initGlobal();
}

Atom getDefinitionInDomain(Toplevel* toplevel, DomainEnv* env, String* name) {
  if (!name) toplevel->throwArgumentError(1507, {toplevel->text("name")});
  return lookupNamed(toplevel, env, unitsOf(name), 0);
}

// Runs the full lookup and turns a script error into false, so what resolves here also resolves in
// getDefinitionInDomain. A null name or environment is answered with false before a try frame is
// set up.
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
    // The error has been answered with false, so it must not stay behind as the core's current
    // exception.
    core->setCurrentException(nullptr);
    frame.endTry();
    return false;
  }
}

Atom getDefinitionByNameNative(Toplevel* toplevel, String* name) {
  PlayerScriptCore* core = coreOf(toplevel);
  // Tested before the name: with no running code even a null name gives null instead of
  // ArgumentError 1507.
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
  // The length is set first so that getWritableData gives room for all the bytes fillRandom
  // writes.
  bytes->bytes().setLength(length);
  fillRandom(toplevel, bytes->bytes().getWritableData(), length);
  return made;
}

// --- navigation --------------------------------------------------------------------

namespace {

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// Excludes null as well as non-objects, so a result that is not a null pointer can be used without
// another test.
ScriptObject* objectOrNull(Atom a) {
  return atomIsObject(a) && !atomIsNull(a) ? static_cast<ScriptObject*>(atomPointer(a)) : nullptr;
}

// The script text of a property, or empty for null and undefined.
std::string propertyText(Toplevel* toplevel, Atom object, const char* name, bool* present = nullptr) {
  Atom v = toplevel->getPublicProperty(object, name);
  bool has = !(atomIsNull(v) || atomIsUndefinedWord(v));
  if (present) *present = has;
  if (!has) return std::string();
  return utf8Text(toplevel->core()->atomToString(v));
}

// What a navigation or a send carries: the resolved URL, its header text
// ("name: value" lines joined by CR LF), the body and its content type.
struct OutgoingRequest {
  std::string url;
  std::string headers;
  std::vector<uint8_t> body;
  std::string contentType;
  bool hasCustomHeaders = false;
  bool post = false;
};

// The request's data as bytes: a ByteArray's bytes, anything else as its
// text (URLVariables give their encoded pairs).
std::vector<uint8_t> requestBodyBytes(Toplevel* toplevel, Atom data) {
  // A null pointer from objectOrNull passes through dynamic_cast as null, so numbers and strings
  // fall to the text path below.
  if (auto* bytes = dynamic_cast<ByteArrayObject*>(objectOrNull(data))) {
    const uint8_t* p = bytes->bytes().readableData();
    return std::vector<uint8_t>(p, p + bytes->bytes().length());
  }
  std::string text = utf8Text(toplevel->core()->atomToString(data));
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Copies what is needed out of the script's request object, so the later steps work on plain data.
// Unsupported digests and headers raise here, before anything is queued.
OutgoingRequest readOutgoingRequest(Toplevel* toplevel, Atom request) {
  OutgoingRequest out;
  out.url = propertyText(toplevel, request, "url");
  bool hasDigest = false;
  std::string digest = propertyText(toplevel, request, "digest", &hasDigest);
  if (hasDigest && !digest.empty()) toplevel->throwError(builtin_classes::kIOError, 2042);
  Atom headers = toplevel->getPublicProperty(request, "requestHeaders");
  if (ScriptObject* list = objectOrNull(headers)) {
    uint32_t n = list->getLengthProperty();
    for (uint32_t i = 0; i < n; ++i) {
      Atom h = list->getUintProperty(i);
      // Null entries, values that are not objects and, below, headers without a name are skipped
      // without an error.
      if (!objectOrNull(h)) continue;
      std::string name = propertyText(toplevel, h, "name");
      std::string value = propertyText(toplevel, h, "value");
      if (name.empty()) continue;
      // A header outside the simple set stops the whole request with 3769. Those that pass still
      // set hasCustomHeaders, which leads to the permission check later.
      if (!isSimpleRequestHeader(name, value)) toplevel->throwError(kSecurityErrorClassNumber, 3769);
      if (!out.headers.empty()) out.headers += "\r\n";
      out.headers += name + ": " + value;
      out.hasCustomHeaders = true;
    }
  }
  Atom data = toplevel->getPublicProperty(request, "data");
  // Lowered so that "POST" and "post" are the same. Any other method, or none, is sent as a GET.
  std::string method = lowerAscii(propertyText(toplevel, request, "method"));
  if (!(atomIsNull(data) || atomIsUndefinedWord(data))) {
    std::vector<uint8_t> bytes = requestBodyBytes(toplevel, data);
    if (method == "post") {
      out.body = std::move(bytes);
      out.post = true;
      out.contentType = propertyText(toplevel, request, "contentType");
      if (out.contentType.empty()) out.contentType = "application/x-www-form-urlencoded";
    } else if (!bytes.empty()) {
      // A GET carries its data in the query.
      out.url += out.url.find('?') == std::string::npos ? '?' : '&';
      out.url.append(bytes.begin(), bytes.end());
    }
  }
  return out;
}

std::string callerUrlOf(SecurityContext* caller) {
  return caller && caller->loadedUrl.url.text() ? caller->loadedUrl.url.text() : "";
}

[[noreturn]] void throwUrlError(Toplevel* toplevel, uint32_t classNumber, uint32_t id,
                                std::initializer_list<std::string> args) {
  ScriptCore* core = toplevel->core();
  // On the stack, which the collector scans: each text made may collect.
  String* texts[5] = {};
  size_t n = 0;
  for (const std::string& a : args)
    if (n < 5) texts[n++] = core->newStringUTF8(a.c_str(), int32_t(a.size()));
  // Only 1, 4 or 5 values are passed on in full. A message that needs another count wants its own
  // case. The cases have no break because throwError does not return.
  switch (n) {
    case 4: toplevel->throwError(classNumber, id, {texts[0], texts[1], texts[2], texts[3]});
    case 5: toplevel->throwError(classNumber, id, {texts[0], texts[1], texts[2], texts[3], texts[4]});
    default: toplevel->throwError(classNumber, id, {texts[0]});
  }
}

// The queued request of a navigation or a send, bound to the caller.
std::unique_ptr<PlayerUrlRequest> makePlayerRequest(PlayerScriptCore* core, SecurityContext* caller,
                                                    OutgoingRequest& out) {
  auto r = std::make_unique<PlayerUrlRequest>(core->collector());
  r->url = out.url;
  // The body is moved out, which leaves `out` without it. The URL is copied on purpose:
  // navigateToURLNative still names it in its error 2026.
  r->postData = std::move(out.body);
  r->contentType = out.contentType;
  r->headerText = out.headers;
  r->method = out.post ? 2 : 1;
  r->context = caller;
  return r;
}

// Whether the request needs the permission check: it carries headers, or
// a POST body whose content type is not one a form sends, or a body the
// loader's multipart test cannot prove harmless (one that may pass for a
// file upload).
bool needsPermissionCheck(const OutgoingRequest& out) {
  if (out.hasCustomHeaders) return true;
  // A GET has put its data in the URL by now, and a POST with an empty body sends nothing to
  // judge.
  if (!out.post || out.body.empty()) return false;
  if (!isSimpleRequestHeader("Content-Type", out.contentType)) return true;
  return isUnsafeUploadBody(out.contentType.c_str(), reinterpret_cast<const char*>(out.body.data()),
                            out.body.size());
}

// "scheme://authority/" of a network URL with its default port dropped
// and in lower case; empty for other URLs.
std::string originOf(const char* url) {
  if (!url || !*url) return std::string();
  GlintString plain;
  stripDefaultPort(url, plain);
  ParsedUrl parsed(plain.text() ? plain.text() : url, nullptr, false);
  ParsedUrl origin;
  if (!makeOriginUrl(parsed, origin) || !origin.url.text()) return std::string();
  return lowerAscii(origin.url.text());
}

// Queues the request, or refuses it with a console line.
bool queueAfterPermissionCheck(PlayerScriptCore* core, SecurityContext* caller, std::unique_ptr<PlayerUrlRequest> r,
                               const char* operation) {
  if (!requestPermitted(caller, r->url.c_str())) {
    core->traceText(std::string("Security sandbox violation: ") + operation + ": " + callerUrlOf(caller) +
                    " may not send custom headers or this body to " + r->url +
                    " without a policy file granting it; the request was not sent.");
    return true;  // refused, not failed: nothing is raised
  }
  return core->player()->queueUrlRequest(std::move(r));
}

}  // namespace

bool requestPermitted(const SecurityContext* caller, const char* url) {
  if (!caller) return false;
  if (isTrustedSandbox(caller)) return true;
  // Other content reaches its own origin without a grant; another origin
  // would grant it by a policy file, and none is fetched yet.
  std::string mine = originOf(caller->loadedUrl.url.text());
  // The test for empty matters: URLs that are not network ones have an empty origin, and two of
  // those would otherwise compare as equal.
  return !mine.empty() && mine == originOf(url);
}

bool isSimpleRequestHeader(std::string_view name, std::string_view value) {
  const std::string n = lowerAscii(trimmed(name));
  if (n == "accept" || n == "accept-language" || n == "content-language") return true;
  if (n != "content-type") return false;
  std::string v = lowerAscii(trimmed(value));
  // Parameters after the first ";" are cut off and the rest is trimmed again, so "Text/Plain ;
  // charset=utf-8" is judged as "text/plain". Without a ";" find gives npos and the whole value
  // stays.
  v = trimmed(v.substr(0, v.find(';')));
  return v == "application/x-www-form-urlencoded" || v == "multipart/form-data" || v == "text/plain";
}

namespace {

// Why a navigation may not go (0: it may): 2146 the networking mode, 2193
// the caller's sandbox, 2157 "asfunction:", 2051 a scripting URL and 2137
// the movie's own windows without script access; the checks from `first`
// on (0 the networking mode, 1 the sandbox, 2 the rest).
uint32_t navigationRefusal(PlayerScriptCore* core, SecurityContext* caller, const std::string& url,
                           const std::string& target, int first) {
  // navigateToURLNative starts at 1, having tested the mode before it read the request.
  // navigateFromLink starts at 0 and leaves the test to this line.
  if (first <= 0 && core->networkingMode() != 0) return 2146;
  // The caller's sandbox must reach the URL (a navigation never opens a
  // script URL through the loader's own checks).
  CorePlayer* player = core->player();
  // Script and "asfunction:" URLs are left out of this test so they get their own numbers below:
  // "asfunction:f" is refused with 2157, not 2193. Without a player there is nobody to ask, and
  // the URL counts as refused.
  if (first <= 1 &&
      (!player || player->checkUrlAccess(url.c_str(), caller, 1, false, 2) != kUrlAccessAllowed) &&
      !isScriptUrl(url.c_str()) && !isAsfunctionUrl(url))
    return 2193;
  if (isAsfunctionUrl(url)) return 2157;
  // No hosting page exists here, so the script-access rule cannot find the
  // caller on the page's domain: only trusted code may script it or
  // navigate the windows the movie itself lives in.
  const bool scriptAccess = core->isTrustedCode();
  if (isScriptUrl(url.c_str())) return scriptAccess ? 0 : 2051;
  // An empty target means the movie's own window, like "_self". Other names, such as "_blank",
  // pass without script access.
  if ((target.empty() || target == "_self" || target == "_parent" || target == "_top") && !scriptAccess) return 2137;
  return 0;
}

}  // namespace

void navigateToURLNative(Toplevel* toplevel, Atom request, String* window) {
  // Raises 2000 when no code is running, even before the request is tested for null.
  // sendToURLNative tests the two in the opposite order.
  SecurityContext* caller = currentSecurityContext(toplevel);
  // throwIfNull looks only at whether the pointer is null, so the address of the local stands for
  // a request that is present.
  throwIfNull(toplevel, atomIsNull(request) || atomIsUndefinedWord(request) ? nullptr : &request, "request");
  PlayerScriptCore* core = coreOf(toplevel);
  const std::string callerUrl = callerUrlOf(caller);
  if (core->networkingMode() != 0)
    throwSecurityViolation(toplevel, ViolationKind::kNetworkingMode, "navigateToURL", callerUrl.c_str(), "");
  OutgoingRequest out = readOutgoingRequest(toplevel, request);
  const std::string& url = out.url;
  // A null window opens "_blank". An empty string is kept as it is and means the movie's own
  // window, which needs script access.
  std::string target = window ? utf8Text(window) : std::string("_blank");
  uint32_t refused = navigationRefusal(core, caller, url, target, 1);
  if (refused == 2193) {
    throwSecurityViolation(toplevel, ViolationKind::kSandbox, "navigateToURL", callerUrl.c_str(), url.c_str());
    refused = navigationRefusal(core, caller, url, target, 2);
  }
  switch (refused) {
    case 2157: throwUrlError(toplevel, kSecurityErrorClassNumber, 2157, {url});
    case 2051: throwUrlError(toplevel, kSecurityErrorClassNumber, 2051, {callerUrl, "<unknown>", "sameDomain", url});
    case 2137:
      throwUrlError(toplevel, kSecurityErrorClassNumber, 2137, {callerUrl, target, "<unknown>", "sameDomain", url});
    default: break;
  }
  const bool check = needsPermissionCheck(out);  // before the body moves
  auto r = makePlayerRequest(core, caller, out);
  r->hasTarget = true;
  r->target = target;
  r->userInitiated = core->isUserInitiatedOrPrivileged();
  const bool queued = check ? queueAfterPermissionCheck(core, caller, std::move(r), "navigateToURL")
                                                : core->player()->queueUrlRequest(std::move(r));
  if (!queued) throwUrlError(toplevel, builtin_classes::kIOError, 2026, {url});
}

// The counterpart of navigateToURLNative for links: it returns the error number instead of raising
// it, and 0 once the request is queued. A link has no headers or body, so no permission check is
// needed.
uint32_t navigateFromLink(PlayerScriptCore* core, SecurityContext* requester, const std::string& url,
                          const std::string& target) {
  if (!core || !core->player()) return 2026;
  if (const uint32_t refused = navigationRefusal(core, requester, url, target, 0)) return refused;
  OutgoingRequest out;
  out.url = url;
  auto r = makePlayerRequest(core, requester, out);
  r->hasTarget = true;
  r->target = target;
  r->userInitiated = core->isUserInitiatedOrPrivileged();
  return core->player()->queueUrlRequest(std::move(r)) ? 0 : 2026;
}

void sendToURLNative(Toplevel* toplevel, Atom request) {
  throwIfNull(toplevel, atomIsNull(request) || atomIsUndefinedWord(request) ? nullptr : &request, "request");
  SecurityContext* caller = currentSecurityContext(toplevel);
  PlayerScriptCore* core = coreOf(toplevel);
  const std::string callerUrl = callerUrlOf(caller);
  OutgoingRequest out = readOutgoingRequest(toplevel, request);
  if (!core->player() || core->player()->checkUrlAccess(out.url.c_str(), caller, 1) != kUrlAccessAllowed)
    throwSecurityViolation(toplevel, ViolationKind::kSandbox, "sendToURL", callerUrl.c_str(), out.url.c_str());
  // A load whose response nobody reads: no target, no data object.
  const bool check = needsPermissionCheck(out);  // before the body moves
  auto r = makePlayerRequest(core, caller, out);
  // Nothing reads the response, and the results of queueing below are ignored as well, so a
  // request that cannot be queued raises nothing here.
  r->discardResponse = true;
  r->userInitiated = core->isUserInitiatedOrPrivileged();
  if (check)
    queueAfterPermissionCheck(core, caller, std::move(r), "sendToURL");
  else
    core->player()->queueUrlRequest(std::move(r));
}

// Gives null for null, undefined, and values with no alias. An empty alias counts as none, so
// callers never receive an empty String.
String* getAliasNameNative(Toplevel* toplevel, Atom value) {
  if (atomIsNull(value) || atomIsUndefinedWord(value)) return nullptr;
  Traits* type = toplevel->toTraits(value);
  if (!type) return nullptr;
  String* alias = toplevel->getAliasForTraits(type);
  // A class object: the alias its instances were registered under.
  if ((!alias || alias->length() == 0) && type->instanceTraits())
    alias = toplevel->getAliasForTraits(type->instanceTraits());
  return alias && alias->length() > 0 ? alias : nullptr;
}

// --- tool hooks -----------------------------------------------------------------

void showRedrawRegionsNative(Toplevel* toplevel, bool on, uint32_t color) {
  PlayerScriptCore* core = coreOf(toplevel);
  // The alpha byte is forced to full, so 0x00FF00 becomes 0xFF00FF00. The core keeps the setting
  // even when there is no screen to pass it to.
  core->setRedrawRegions(on, color | 0xFF000000u);
  // The screen draws the outline.
  if (CorePlayer* player = core->player())
    if (PlayerScreen* screen = player->screen()) screen->setRedrawRegions(on, color | 0xFF000000u);
}

void authoringCommandNative(Toplevel* toplevel) { toplevel->throwIllegalOperationError(2013); }

void enterDebuggerNative(Toplevel* toplevel) {
  PlayerScriptCore* core = coreOf(toplevel);
  if (ScriptDebugger* debugger = core->scriptDebugger(); debugger && core->hasDebugger()) debugger->haltHere();
}

// Targets below 2 mean the console and the others the listener. A 0 can also mean that there is no
// debugger, which traceDebuggerPresent tells apart.
int32_t traceLevelNative(Toplevel* toplevel, int32_t target) {
  ScriptDebugger* debugger = coreOf(toplevel)->scriptDebugger();
  if (!debugger) return 0;
  return target < 2 ? debugger->consoleLevel() : debugger->listenerLevel();
}

bool setTraceLevelNative(Toplevel* toplevel, int32_t level, int32_t target) {
  ScriptDebugger* debugger = coreOf(toplevel)->scriptDebugger();
  if (!debugger) return false;
  if (target < 2) debugger->setConsoleLevel(level);
  else debugger->setListenerLevel(level);
  return true;
}

bool traceDebuggerPresent(Toplevel* toplevel) { return coreOf(toplevel)->scriptDebugger() != nullptr; }

Atom traceListenerNative(Toplevel* toplevel) {
  ScriptDebugger* debugger = coreOf(toplevel)->scriptDebugger();
  return debugger ? debugger->traceListener() : kNullObjectAtom;
}

void setTraceListenerNative(Toplevel* toplevel, Atom function) {
  if (ScriptDebugger* debugger = coreOf(toplevel)->scriptDebugger()) debugger->setTraceListener(function);
}

bool watsonNative(Toplevel* toplevel, int32_t code) {
  return code == kWatsonCode && coreOf(toplevel)->currentCodeContext() != nullptr;
}

// --- System and Security -----------------------------------------------------------

bool systemUseCodePage(Toplevel* toplevel) { return coreOf(toplevel)->player()->useCodePage(); }

void systemSetUseCodePage(Toplevel* toplevel, bool on) { coreOf(toplevel)->player()->setUseCodePage(on); }

String* systemVmVersion(Toplevel* toplevel) { return toplevel->core()->newStringLatin1("2.1 tq-1"); }

// Counts the heap's pages in use at 4096 bytes each, so 256 pages give 1048576. The product is
// made in double, so it cannot wrap as a 32-bit count would.
double systemTotalMemoryNumber(Toplevel*) {
  CollectorHeap* heap = processHeap();
  return heap ? double(heap->pagesInUse()) * 4096.0 : 0.0;
}

double systemFreeMemory(Toplevel*) {
  CollectorHeap* heap = processHeap();
  if (!heap) return 0.0;
  uint64_t committed = heap->committedPages(), used = heap->pagesInUse();
  // The counts are unsigned, so subtracting a larger used count would wrap to a huge number. That
  // case gives 0 instead. With 300 pages committed and 256 in use the result is 44 * 4096 =
  // 180224.
  return committed > used ? double(committed - used) * 4096.0 : 0.0;
}

uint32_t systemTotalMemory(Toplevel* toplevel) {
  // A figure of 4 GiB or more is no uint: 0.
  double bytes = systemTotalMemoryNumber(toplevel);
  // The range is tested before the cast, because converting a double too large for uint32_t is
  // undefined behaviour.
  return bytes < 4294967296.0 ? uint32_t(bytes) : 0;
}

// Uses the system's page size, unlike the heap figures above with their fixed 4096. Both factors
// become double before multiplying, which avoids an integer overflow.
double systemPrivateMemory(Toplevel*) { return double(privateResidentPages()) * double(platformPageSize()); }

bool cpuUsageHostAllowed(const char* host, const std::string& suffix) {
  if (!host || suffix.empty()) return false;
  const size_t n = std::strlen(host), k = suffix.size();
  if (n < k) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < k; ++i)
    if (lower(host[n - k + i]) != lower(suffix[i])) return false;
  return true;
}

double systemProcessCpuUsage(Toplevel* toplevel) {
  // The root movie's host decides, not that of the calling code. When it is not allowed, the
  // result is a plain 0.0 without an error.
  SecurityContext* root = coreOf(toplevel)->player()->rootSecurityContext();
  const char* host = root ? root->loadedUrl.hostName().text() : nullptr;
  return cpuUsageHostAllowed(host, coreOf(toplevel)->player()->globals()->config().cpuUsageHostSuffix)
             ? getProcessCpuTime()
             : 0.0;
}

void systemPause(Toplevel* toplevel) {
  PlayerScriptCore* core = coreOf(toplevel);
  if (core->hasDebugger()) core->player()->pause();
}

void systemResume(Toplevel* toplevel) {
  PlayerScriptCore* core = coreOf(toplevel);
  if (core->hasDebugger()) core->player()->resume();
}

void systemExit(Toplevel* toplevel, uint32_t code) {
  PlayerScriptCore* core = coreOf(toplevel);
  if (!core->isPrimordial()) {
    core->requestScriptExit(toplevel);  // a worker's player: its group ends it
    return;
  }
  // The variable only has to exist, as its value is not read. Workers have returned above and
  // never reach this test.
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
  // A caller that is not allowed gets no error, and the call simply does nothing.
  if (allowed) core->collector()->requestCollection();
}

bool systemImeAvailable(Toplevel* toplevel) { return coreOf(toplevel)->isPrimordial(); }

void systemSetClipboard(Toplevel* toplevel, String* text) {
  PlayerScriptCore* core = coreOf(toplevel);
  if (!core->isPrimordial()) return;
  throwIfNull(toplevel, text, "text");
  throwIfNotUserAction(toplevel, core->isUserInitiatedOrPrivileged());
}

void systemPauseForGCIfCollectionImminent(Toplevel* toplevel, double imminence) {
  // Has to come before the clamp: comparisons with NaN are false, so std::clamp would hand the NaN
  // on. Other values are held between 0.25 and 1.0, so 0.1 becomes 0.25.
  if (std::isnan(imminence)) imminence = 0.75;
  coreOf(toplevel)->collector()->collectIfImminent(std::clamp(imminence, 0.25, 1.0));
}

void systemDisposeXML(Toplevel*, ScriptObject* node) {
  if (XMLObject* xml = node ? XMLObject::asXML(node->toAtom()) : nullptr)
    if (XMLTreeNode* tree = xml->node()) tree->dispose();
}

namespace {
// Shared by all players in the process. Relaxed order is enough because no other data is published
// along with the flag.
std::atomic<bool> poisonStringsFlag{false};
}  // namespace

void systemSetPoisonStrings(bool on) { poisonStringsFlag.store(on, std::memory_order_relaxed); }
bool systemPoisonStrings() { return poisonStringsFlag.load(std::memory_order_relaxed); }

bool systemContainsDebugInfo(Toplevel* toplevel) { return toplevel->core()->containsDebugInfo(); }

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
  std::vector<std::string> texts;
  texts.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    String* s = core->atomToString(domains->getUintProperty(i));
    if (!insecure)
      for (int32_t k = 0; k < s->length(); ++k)
        if (s->charCodeAt(k) == 0) toplevel->throwError(kSecurityErrorClassNumber, 2052);
    texts.push_back(utf8Text(s));
  }
  // Comes after the arguments have been checked, so wrong arguments raise their errors even when
  // there is no context to change.
  if (!caller) return;
  // These pointers borrow from `texts`, so that vector must be complete before the first one is
  // taken and must outlive securityCall.
  std::vector<const char*> arguments;
  arguments.reserve(texts.size());
  for (const std::string& t : texts) arguments.push_back(t.c_str());
  // The allow lists grown are the caller's, whatever context is current.
  SecurityContextScope scope(caller->table(), caller);
  securityCall(caller->table(), insecure ? 1 : 0, arguments.data(), int32_t(arguments.size()));
}

void securityLoadPolicyFile(Toplevel* toplevel, String* url) {
  throwIfNull(toplevel, url, "url");
  SecurityContext* caller = currentSecurityContext(toplevel);
  if (!caller) return;
  std::string text = utf8Text(url);
  const char* arguments[1] = {text.c_str()};
  SecurityContextScope scope(caller->table(), caller);
  // The caller's table is told first, whatever happens afterwards. The steps below concern only
  // the player's own fetching, and they end without an error if there is no manager or the URL is
  // refused.
  securityCall(caller->table(), 2, arguments, 1);
  // A network policy file the caller may reach becomes a record of the
  // player's manager, fetched at its next service pass.
  auto* core = static_cast<PlayerScriptCore*>(toplevel->core());
  PolicyFileManager* policies = core->player() ? core->player()->policyFiles() : nullptr;
  if (!policies) return;
  // A socket file's location only joins the host's files: it is loaded
  // (and checked) when a connection to that host needs it.
  if (parseSocketPolicyUrl(text.c_str(), nullptr, nullptr, nullptr)) {
    policies->loadPolicyFile(text);
    return;
  }
  GlintString withScheme(text.c_str());
  hostTextToUrl(withScheme);
  if (!withScheme.text()) return;
  if (core->player()->checkUrlAccess(withScheme.text(), caller, 1, false, 1) == kUrlAccessAllowed)
    policies->loadPolicyFile(withScheme.text());
}

namespace {

bool startsWithHttps(std::string_view url) {
  size_t i = 0;
  while (i < url.size() && (url[i] == ' ' || url[i] == '\t' || url[i] == '\r' || url[i] == '\n')) ++i;
  return lowerAscii(std::string(url.substr(i, 6))) == "https:";
}

}  // namespace

// Gives the page's origin, or nothing when there is no page URL, no origin can be made, or only
// one side is https. A null caller URL counts as not https.
std::optional<std::string> pageDomainFor(const char* pageUrl, const char* callerUrl) {
  if (!pageUrl) return std::nullopt;
  // A secure page is not told to insecure content, nor the other way round.
  if (startsWithHttps(pageUrl) != startsWithHttps(callerUrl ? callerUrl : "")) return std::nullopt;
  ParsedUrl page(pageUrl, nullptr, false), origin;
  if (!makeOriginUrl(page, origin) || !origin.url.text()) return std::nullopt;
  return std::string(origin.url.text());
}

String* securityPageDomain(Toplevel* toplevel) {
  SecurityContext* caller = currentSecurityContext(toplevel);
  // The player is never hosted by a page here: no page URL to ask for.
  const char* pageUrl = coreOf(toplevel)->hostingPageUrl();
  std::optional<std::string> d = pageDomainFor(pageUrl, callerUrlOf(caller).c_str());
  return d ? toplevel->core()->newStringUTF8(d->c_str(), int32_t(d->size())) : nullptr;
}

bool securityDisableScript2Loading(Toplevel* toplevel) {
  PlayerScriptCore* core = coreOf(toplevel);
  int32_t fixed = core->player()->globals()->config().disableScript2Loading;
  // A nonzero setting in the config wins over what scripts chose: 1 reads as true and other
  // nonzero values as false. The setter below still stores its value, which shows only while the
  // config holds 0.
  if (fixed != 0) return fixed == 1;
  return core->disableScript2Loading();
}

void securitySetDisableScript2Loading(Toplevel* toplevel, bool value) {
  SecurityContext* caller = currentSecurityContext(toplevel);
  PlayerScriptCore* core = coreOf(toplevel);
  SecurityContext* root = core->player()->rootSecurityContext();
  // Only script-3 content that may reach the stage's movie.
  if (!caller || !root || !root->codeFlag || !mayAccessRoot(caller, root))
    toplevel->throwError(kSecurityErrorClassNumber, 2110);
  core->setDisableScript2Loading(value);
}

bool securityExactSettings(Toplevel* toplevel) {
  SecurityContext* caller = currentSecurityContext(toplevel);
  return caller ? caller->exactSettingsValue() : false;
}

void securitySetExactSettings(Toplevel* toplevel, bool value) {
  SecurityContext* caller = currentSecurityContext(toplevel);
  // The context itself decides whether the value may still be set, and its refusal becomes error
  // 2054. Without a context the call is ignored.
  if (caller && !caller->setExactSettings(value)) toplevel->throwError(kSecurityErrorClassNumber, 2054);
}

// --- Capabilities -------------------------------------------------------------------

namespace {

// Looks a capability up by name after running the query hook, if one is set, so the values are
// current. Use the result at once, since the next lookup runs the hook again. The result is null
// for an unknown name.
const CapabilityValue* capabilityMember(Toplevel* toplevel, const char* name) {
  currentSecurityContext(toplevel);  // only running script code asks
  CapabilityMembers& members = coreOf(toplevel)->capabilities();
  if (members.query) members.query(members);
  return members.find(name);
}

}  // namespace

// An unknown name or a value of another kind reads as false. The text and number forms likewise
// answer null and 0 instead of raising an error.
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
  // Read straight from its field, without the query hook that capabilityMember runs first.
  return coreOf(toplevel)->capabilities().hasPrinting;
}

String* capabilityTouchscreenType(Toplevel* toplevel) {
  currentSecurityContext(toplevel);
  const std::string& t = coreOf(toplevel)->capabilities().touchscreenType;
  return toplevel->core()->newStringUTF8(t.data(), int32_t(t.size()));
}

// Puts the first text in the languages list into a fixed agent string. Unlike the natives above it
// asks for no running code and runs no query, so it uses the list as it stands. With no such entry
// the language is left empty.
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
