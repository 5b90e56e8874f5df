#include "script2/core/paths.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "script2/core/lookup.h"
#include "script2/numbers/number_text.h"
#include "script2/objects/convert.h"
#include "script2/objects/names.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"

namespace tq::script2 {

namespace {

bool pathOldSyntax(Script2Runtime& rt) {
  const Script2Context* ctx = rt.host().scriptContext();
  return ctx && ctx->oldSyntax;
}

bool sameText(Script2Runtime& rt, const char* a, const char* b) {
  return rt.caseSensitive() ? std::strcmp(a, b) == 0 : strcasecmp(a, b) == 0;
}

bool pathObjectAlive(Script2Object* o) { return o && !o->tornDown(); }

Script2Value internText(Script2Runtime& rt, const char* text) {
  return Script2Value::fromName(rt.names().newMovieString(text));
}

// The script object a position stands for: its node's (made on first
// need), or the plain object.
Script2Object* positionObject(Script2Runtime& rt, Script2Node* node, const Script2Value& object) {
  return node ? nodeScriptObject(rt, node) : object.object();
}

// Reads a component as a member of the position's object (node, or else
// object), which it moves to what the member holds; false when the walk
// ends with null. Kept out of line: it may run script, and the usual walk
// (names of children) never comes here.
[[gnu::noinline]] bool memberStep(Script2Runtime& rt, Script2Node** node, Script2Value* object,
                                  const char* component) {
  Script2Object* o = positionObject(rt, *node, *object);
  if (!o) return false;
  Script2Value hold = Script2Value::fromObject(rt, o);
  Script2Value v;
  if (!lookupMember(rt, o, internText(rt, component), &v, 0, nullptr)) return false;
  Script2Object* next = toObjectParameter(rt, v);
  if (!next) return false;
  Script2Timeline* t = next->getTimeline();
  if (t && next != rt.host().globalObject(false)) {
    *node = rt.host().nodeOfTimeline(t);
    *object = Script2Value();
    return *node != nullptr;
  }
  *node = nullptr;
  *object = Script2Value::fromObject(rt, next);
  return true;
}

// A component's n bytes at text as NUL-terminated text in buffer.
const char* terminatedComponent(char* buffer, const char* text, int n) {
  std::memcpy(buffer, text, size_t(n));
  buffer[n] = 0;
  return buffer;
}

// The script object of node n (not null), from the host's tree lookup
// when it names one.
inline Script2Object* nodeObject(Script2Host& host, Script2TreeLookup* tree, Script2Node* n) {
  return tree ? tree->scriptObjectOfNode(n) : host.scriptObjectOfNode(n);
}

// The child of node n a path component names (its length bytes at text;
// buffer takes them NUL-terminated when needed). An ASCII component (the
// usual kind) is matched from its text when the host (or its tree lookup)
// answers so; any other one, or a host that does not, by its interned name.
inline Script2Node* pathChild(Script2Runtime& rt, Script2Host& host, Script2TreeLookup* tree,
                              Script2Node* n, const char* text, int length, bool caseSensitive,
                              bool ascii, char* buffer) {
  Script2Node* child = nullptr;
  if (ascii && (tree ? tree->childNamedAscii(n, text, uint32_t(length), caseSensitive, &child)
                     : host.childNamedAscii(n, text, uint32_t(length), caseSensitive, &child)))
    return child;
  Script2Value name = internText(rt, terminatedComponent(buffer, text, length));
  return host.childNamed(n, name.string(), caseSensitive, true);
}
// Whether a component of length n that starts with '_' is the special
// name word ('_' and lower-case letters): exactly from version 7, else with
// the letters in either case (a byte ORed with 0x20 is a lower-case letter
// only when it is that letter in either case), as strcasecmp compares in
// the C locale.
template <size_t N>
inline bool specialNameIs(bool caseSensitive, const char* text, int n, const char (&word)[N]) {
  static_assert(N >= 2 && N - 2 <= 8, "a special name's letters fit a word");
  if (n != int(N - 1)) return false;
  uint64_t have = 0, want = 0, fold = 0;
  std::memcpy(&have, text + 1, N - 2);
  std::memcpy(&want, word + 1, N - 2);
  if (!caseSensitive) fold = 0x2020202020202020u >> (8 * (8 - (N - 2)));
  return (have | fold) == want;
}

// The bytes that end a run of ASCII name characters: the end of the text,
// '/', ':' and '.' (whether they end the component depends on the mode),
// and the non-ASCII ones (which the walk notes).
struct PathStops {
  bool stop[256] = {};
  constexpr PathStops() {
    for (int i = 0x80; i < 256; ++i) stop[i] = true;
    stop[0] = true;
    stop[uint8_t('/')] = true;
    stop[uint8_t(':')] = true;
    stop[uint8_t('.')] = true;
  }
};
constexpr PathStops kPathStops;

// The first byte at or after s that may end a run.
inline const char* runEnd(const char* s) {
  while (!kPathStops.stop[uint8_t(*s)]) ++s;
  return s;
}

// What the caller of a walk already asked the host, in the same context.
struct KnownContext {
  const Script2Context* ctx = nullptr;
  bool ctxKnown = false;
  Script2Node* contextRoot = nullptr;
  bool contextRootKnown = false;
  Script2TreeLookup* tree = nullptr;
  bool treeKnown = false;
};

// The lookup boundary and the context root of a walk, asked for when a
// step needs them (a relative path of child names never does), and at the
// latest before anything that may run script: a getter could move the
// current context, and the walk answers for the one it started in.
struct WalkContext {
  Script2Host& host;
  Script2Node* baseNode;
  Script2Node* boundary = nullptr;
  Script2Node* contextRoot;
  bool boundaryKnown = false;
  bool contextRootKnown;

  WalkContext(Script2Host& h, Script2Node* base, const KnownContext& known)
      : host(h), baseNode(base), contextRoot(known.contextRoot), contextRootKnown(known.contextRootKnown) {}
  Script2Node* knownBoundary() {
    if (!boundaryKnown) boundary = host.lookupBoundary(baseNode);
    boundaryKnown = true;
    return boundary;
  }
  Script2Node* knownContextRoot() {
    if (!contextRootKnown) contextRoot = host.contextRoot();
    contextRootKnown = true;
    return contextRoot;
  }
  void knowAll() {
    knownBoundary();
    knownContextRoot();
  }
};

// The walk of resolveTargetPath; the caller holds base for the whole walk.
// (The position and the component's bounds stay in locals whose address
// nothing takes, so that they live in registers across the host's calls.)
// Inlined into its two callers, so that what findTargetTimeline knows folds
// into it.
[[gnu::always_inline]] inline Script2Object* walkTargetPath(
    Script2Runtime& rt, Script2Object* base, const char* path, uint32_t flags,
    const KnownContext& known = KnownContext()) {
  Script2Host& host = rt.host();
  const Script2Context* ctx = known.ctxKnown ? known.ctx : host.scriptContext();
  const bool oldSyntax = ctx && ctx->oldSyntax;
  // The host's tree lookup, asked again (with the case rule) after what
  // may run script.
  Script2TreeLookup* tree = known.treeKnown ? known.tree : host.treeLookup();
  Script2Timeline* baseTimeline = base->getTimeline();
  Script2Node* baseNode = !baseTimeline ? nullptr
                          : tree        ? tree->nodeOfTimeline(baseTimeline)
                                        : host.nodeOfTimeline(baseTimeline);
  WalkContext wc(host, baseNode, known);
  // The position: a display object (node), or else a plain object.
  Script2Node* node = nullptr;
  Script2Value object;
  if (baseTimeline)
    node = baseNode ? baseNode : wc.knownBoundary();
  else
    object = Script2Value::fromObject(rt, base);
  bool dotMode = !oldSyntax;
  const char* s = path;
  bool firstRelative = true;
  if (baseTimeline && *s == '/') {
    node = rootNodeOf(rt, node, wc.knownBoundary());
    dotMode = false;
    firstRelative = false;
    ++s;
  }
  const bool colonEnds = !(flags & kPathColonIsName);
  char component[kPathComponentLimit + 1];
  // The movie's case rule, which only script run by a member step (or the
  // making of the global object) can change: read again after those.
  bool caseSensitive = rt.caseSensitive();
  while (*s) {
    // A component is a stretch of the path itself (text, n bytes): only the
    // ':' that starts one is left out, and that moves its start.
    const char* text = s;
    const char* end;
    uint8_t high = 0;  // the bits of every byte taken: 0x80 for non-ASCII
    for (;;) {
      // The run of ASCII name characters up to the next possible end; the
      // component is cut where it reaches its limit.
      s = runEnd(s);
      if (s - text >= kPathComponentLimit) {
        s = text + kPathComponentLimit;
        end = s;
        break;
      }
      const char c = *s;
      end = s;
      // The '.' of dot syntax first: it ends most components.
      if (c == '.') {
        if (dotMode) {
          if (s[1] != '.') {
            ++s;
            break;
          }
          dotMode = false;
        }
      } else if (!c) {
        break;
      } else if (c == '/') {
        dotMode = false;
        ++s;
        break;
      } else if (c == ':') {
        if (colonEnds && s[1] != '/') {
          ++s;
          if (end == text) {  // a ':' that starts a component is skipped
            text = s;
            continue;
          }
          break;
        }
      }
      // A ':' or '.' that ends nothing here, or a non-ASCII byte, is part
      // of the name.
      high |= uint8_t(c);
      ++s;
    }
    const int n = int(end - text);
    const bool first = firstRelative;
    firstRelative = false;
    if (node) {
      // The special names all start with '_', which has no case.
      const bool special = n > 0 && text[0] == '_';
      // Level names start "_level" or "_glint" (the prefix's case by the
      // movie's rule): nothing else needs the number read.
      int32_t level =
          first && special && n > 1 && ((text[1] | 0x20) == 'l' || (text[1] | 0x20) == 'g')
              ? levelNumberOfName(rt, terminatedComponent(component, text, n), true)
              : -1;
      if (level >= 0) {
        if (level > kHighestOpenLevel && !host.inApplicationSandbox()) return nullptr;
        if (host.levelAccessBlocked()) return nullptr;
        Script2Node* ln = host.levelNode(level);
        if (!ln) return nullptr;
        node = ln;
      } else if (special && !oldSyntax && specialNameIs(caseSensitive, text, n, "_root")) {
        Script2Node* root = wc.knownContextRoot();
        node = root ? root : rootNodeOf(rt, node, wc.knownBoundary());
      } else if ((n == 2 && text[0] == '.' && text[1] == '.') ||
                 (special && !oldSyntax &&
                  specialNameIs(caseSensitive, text, n, "_parent"))) {
        if (node == wc.knownContextRoot()) return nullptr;
        Script2Node* parent = host.parentNode(node);
        if (!parent || !host.timelineOfNode(parent)) return nullptr;
        node = parent;
      } else if (special && (!ctx || ctx->version > 5) &&
                 specialNameIs(caseSensitive, text, n, "_global")) {
        wc.knowAll();  // the global object may be made here
        Script2Object* g = host.globalObject(true);
        caseSensitive = rt.caseSensitive();
        tree = host.treeLookup();
        if (!g) return nullptr;
        node = nullptr;
        object = Script2Value::fromObject(rt, g);
      } else {
        if (Script2Node* child =
                pathChild(rt, host, tree, node, text, n, caseSensitive, high < 0x80, component)) {
          node = child;
        } else if (flags & kPathClipsOnly) {
          return nullptr;
        } else {
          wc.knowAll();
          Script2Node* next = node;
          if (!memberStep(rt, &next, &object, terminatedComponent(component, text, n))) return nullptr;
          node = next;
          caseSensitive = rt.caseSensitive();
          tree = host.treeLookup();
        }
      }
    } else {
      if (flags & kPathClipsOnly) return nullptr;
      wc.knowAll();
      Script2Node* next = node;
      if (!memberStep(rt, &next, &object, terminatedComponent(component, text, n))) return nullptr;
      node = next;
      caseSensitive = rt.caseSensitive();
      tree = host.treeLookup();
    }
  }
  Script2Object* result = node ? nodeObject(host, tree, node) : object.object();
  if (!result ||
      (rt.accessChecked() && !host.grantsEveryAccess() && !host.canAccessObject(result)))
    return nullptr;
  return result;
}

}  // namespace

Script2Object* resolveTargetPath(Script2Runtime& rt, Script2Object* base, const char* path,
                                 uint32_t flags) {
  if (!base || !path || !*path) return nullptr;
  Script2Value holdBase = Script2Value::fromObject(rt, base);
  return walkTargetPath(rt, base, path, flags);
}

Script2Timeline* findTargetTimeline(Script2Runtime& rt, Script2Node* base, const char* path) {
  if (!path || !*path) return nullptr;
  Script2Host& host = rt.host();
  // The context root asked for a null base is the one a "_root" in the
  // path goes to: nothing runs script before the walk asks.
  KnownContext known;
  known.tree = host.treeLookup();
  known.treeKnown = true;
  Script2Object* baseObject = nullptr;
  if (!base) {
    // A tree lookup answers the root and its object in one call.
    known.contextRoot =
        known.tree ? known.tree->contextRootWithObject(&baseObject) : host.contextRoot();
    known.contextRootKnown = true;
    base = known.contextRoot;
  }
  if (!base) {
    base = host.levelNode(0);
    baseObject = nullptr;
  }
  if (base && !baseObject) baseObject = nodeObject(host, known.tree, base);
  if (!baseObject) return nullptr;
  // What holding the base as a clip reference did (fromClipObject: the
  // access question, which may report a refusal, then the handle made);
  // a clip reference neither counts nor keeps its object, which its
  // timeline and this frame keep through the walk.
  if (host.grantsEveryAccess() || host.canAccessObject(baseObject)) baseObject->getClipHandle();
  known.ctx = host.scriptContext();
  known.ctxKnown = true;
  const bool oldSyntax = known.ctx && known.ctx->oldSyntax;
  Script2Object* found =
      walkTargetPath(rt, baseObject, path, oldSyntax ? uint32_t(kPathColonIsName) : 0u, known);
  if (!pathObjectAlive(found) || !pathObjectAlive(baseObject)) return nullptr;
  return found->getTimeline();
}

Script2Timeline* findTargetTimelineChecked(Script2Runtime& rt, Script2Timeline* base,
                                           const char* path) {
  Script2Host& host = rt.host();
  Script2Timeline* t = findTargetTimeline(rt, base ? host.nodeOfTimeline(base) : nullptr, path);
  if (!t) return nullptr;
  Script2Object* o = host.scriptObjectOf(t);
  if (!o || !host.canAccessObject(o)) return nullptr;
  return t;
}

int32_t findVariableSeparator(Script2Runtime& rt, const char* text) {
  if (!text) return -1;
  const char* dot = std::strrchr(text, '.');
  const char* colon = std::strrchr(text, ':');
  if (!pathOldSyntax(rt)) {
    const char* last = dot > colon ? dot : colon;
    return last ? int32_t(last - text) : -1;
  }
  if (dot && (sameText(rt, dot + 1, "scroll") || sameText(rt, dot + 1, "maxscroll")))
    return int32_t(dot - text);
  return colon ? int32_t(colon - text) : -1;
}

Script2Timeline* splitTargetAndName(Script2Runtime& rt, const char* text, Script2Timeline* base,
                                    const char** name) {
  Script2Host& host = rt.host();
  if (!base) {
    Script2Node* l0 = host.levelNode(0);
    base = l0 ? host.timelineOfNode(l0) : nullptr;
  }
  int32_t sep = findVariableSeparator(rt, text);
  if (sep < 0) {
    *name = text;
    return base;
  }
  *name = text + sep + 1;
  if (sep == 0) return base;
  std::string target(text, size_t(sep));
  return findTargetTimelineChecked(rt, base, target.c_str());
}

Script2Timeline* resolveFrameSpec(Script2Runtime& rt, const char* text, Script2Timeline* base,
                                  int32_t* frame) {
  if (!text || !frame) return nullptr;
  Script2Host& host = rt.host();
  double number;
  const char* frameText = text;
  Script2Timeline* target = base;
  if (!decimalTextToNumber(text, &number, false)) {
    target = splitTargetAndName(rt, text, base, &frameText);
  } else if (!target) {
    Script2Node* l0 = host.levelNode(0);
    target = l0 ? host.timelineOfNode(l0) : nullptr;
  }
  if (!target) return nullptr;
  Script2Object* o = host.scriptObjectOf(target);
  if (!o || !host.canAccessObject(o)) return nullptr;
  int32_t n;
  int64_t f;
  if (parseIntWithRadix(frameText, &n, 10, true))
    f = int64_t(n) - 1;  // in 64 bits: the lowest integer must not wrap round
  else
    f = host.frameOfLabel(target, frameText);
  if (f < 0) return nullptr;
  *frame = int32_t(f);
  return target;
}

Script2Object* ScopeChain::at(int i) const {
  const Script2Value& v = entries[i];
  if (v.kind() != kKindClip) return v.object();
  auto* h = static_cast<ClipHandle*>(v.untaggedPointer());
  return h ? h->resolve() : nullptr;
}

void buildScopeChain(Script2Runtime& rt, Script2Timeline* base, ScopeChain* chain) {
  Script2Host& host = rt.host();
  if (!base) {
    Script2Node* l0 = host.levelNode(0);
    base = l0 ? host.timelineOfNode(l0) : nullptr;
  }
  Script2Object* baseObject = base ? host.scriptObjectOf(base) : nullptr;
  chain->count = 0;
  const Script2Context* ctx = host.scriptContext();
  if (ctx && ctx->oldSyntax) {
    chain->entries[chain->count++] = Script2Value::fromObject(rt, baseObject);
    return;
  }
  if (ctx) {
    Script2Object* scopes[ScopeChain::kCapacity];
    int n = host.scopeList(scopes, ScopeChain::kCapacity);
    if (n >= 0) {
      if (n > ScopeChain::kCapacity) n = ScopeChain::kCapacity;
      for (int i = 0; i < n; ++i)
        chain->entries[chain->count++] =
            scopes[i] ? Script2Value::fromObject(rt, scopes[i]) : Script2Value();
      if (n >= 3) {
        Script2Object* second = chain->at(n - 2);
        bool keep = (second && second->isClip() && second->getTimeline() == base) ||
                    (base && host.timelineLevel(base) == kGlobalPseudoLevel);
        if (!keep) chain->entries[n - 2] = Script2Value::fromObject(rt, baseObject);
      }
      return;
    }
  }
  chain->entries[chain->count++] = Script2Value::fromObject(rt, baseObject);
  Script2Object* g = host.globalObject(true);
  chain->entries[chain->count++] = g ? Script2Value::fromObject(rt, g) : Script2Value();
}

namespace {

// The text of a name value and where its variable name starts: -1 for no
// path, -2 for a separator at the very start.
struct SplitName {
  char* text = nullptr;
  int32_t separator = -1;
  ~SplitName() { std::free(text); }
};

}  // namespace

bool getVariable(Script2Runtime& rt, Script2Timeline* base, const Script2Value& name,
                 Script2Value* out, Script2Value* scope, uint32_t flags) {
  Script2Host& host = rt.host();
  SplitName split;
  split.text = toCString(rt, name);
  const char* text = split.text;
  bool oldSyntax = pathOldSyntax(rt);
  if (!oldSyntax && std::strchr(text, '/') && !std::strchr(text, '.') && !std::strchr(text, ':')) {
    if (Script2Timeline* t = findTargetTimelineChecked(rt, base, text)) {
      Script2Object* o = host.scriptObjectOf(t);
      if (o) {
        *out = Script2Value::fromObject(rt, o);
        if (scope) *scope = Script2Value();
        return true;
      }
    }
  }
  ScopeChain chain;
  buildScopeChain(rt, base, &chain);
  int32_t sep = findVariableSeparator(rt, text);
  if (sep == 0) return false;
  std::string path;
  Script2Value variable = name;
  if (sep > 0) {
    path.assign(text, size_t(sep));
    variable = internText(rt, text + sep + 1);
  } else if (variable.kind() != kKindName) {
    variable = internText(rt, text);
  }
  Script2Object* baseObject = base ? host.scriptObjectOf(base) : nullptr;
  Script2Value holdBase = Script2Value::fromObject(rt, baseObject);
  for (int i = 0; i < chain.count; ++i) {
    Script2Object* entry = chain.at(i);
    if (!entry) continue;
    if (sep > 0) {
      entry = resolveTargetPath(rt, entry, path.c_str(), 0);
      if (!entry) continue;
    }
    Script2Value holdEntry = Script2Value::fromObject(rt, entry);
    Script2Object* owner = nullptr;
    if (lookupMember(rt, entry, variable, out, flags, (flags & kLookupOwner) ? &owner : nullptr)) {
      Script2Object* answered = owner ? owner : entry;
      if (scope) *scope = Script2Value::fromObject(rt, answered);
      if (baseObject && !pathObjectAlive(baseObject)) return pathObjectAlive(answered);
      return true;
    }
  }
  return false;
}

char* getVariableText(Script2Runtime& rt, Script2Timeline* base, const char* name) {
  Script2Value v;
  if (!getVariable(rt, base, internText(rt, name), &v, nullptr, 0)) return nullptr;
  return toCString(rt, v);
}

void setVariable(Script2Runtime& rt, Script2Timeline* base, const Script2Value& name,
                 const Script2Value& value) {
  Script2Host& host = rt.host();
  SplitName split;
  split.text = toCString(rt, name);
  const char* text = split.text;
  ScopeChain chain;
  buildScopeChain(rt, base, &chain);
  int32_t sep = findVariableSeparator(rt, text);
  if (sep == 0) return;
  std::string path;
  Script2Value variable = name;
  if (sep > 0) {
    path.assign(text, size_t(sep));
    variable = internText(rt, text + sep + 1);
  } else if (variable.kind() != kKindName) {
    variable = internText(rt, text);
  }
  Script2String* vn = variable.string();
  bool oldSyntax = pathOldSyntax(rt);
  bool cs = rt.caseSensitive();
  for (int i = 0; i < chain.count; ++i) {
    Script2Object* entry = chain.at(i);
    if (!entry) continue;
    if (sep > 0) {
      entry = resolveTargetPath(rt, entry, path.c_str(), 0);
      if (!entry) continue;
    }
    Script2Value holdEntry = Script2Value::fromObject(rt, entry);
    if (rt.accessChecked() && !host.canAccessObject(entry)) continue;
    if (host.boundTextField(entry) &&
        (vn == rt.nameScroll() || (!cs && vn->lowerTwin() == rt.nameScroll()->lowerTwin()))) {
      // The 0-based scroll in 64 bits: INT32_MIN - 1 must not wrap round.
      int64_t scroll = int64_t(script2ToInt32(rt, value)) - 1;
      host.setTextFieldScroll(entry, scroll < INT32_MIN ? INT32_MIN : int32_t(scroll));
      return;
    }
    if (!oldSyntax && entry->isClip()) {
      int index = propertyIndexOfName(vn);
      if (index >= 0) {
        host.setClipProperty(entry->getTimeline(), index, value);
        return;
      }
    }
    if (i >= chain.count - 2 || entry->findMember(variable, cs)) {
      entry->setMember(variable, value);
      return;
    }
    Script2Object* p = entry->getProto();
    for (int depth = 0; p; p = p->getProto()) {
      if (++depth > kLookupChainLimit) {
        host.reportFault(3);
        rt.abortFlag = true;
        return;
      }
      if (!p->findMember(variable, cs)) continue;
      PropertyRecord* r = p->findAccessorRecord(variable);
      if (r && r->setter.word() != kWordUndefined) {
        entry->setMember(variable, value);
        return;
      }
    }
  }
}

void setVariableText(Script2Runtime& rt, Script2Timeline* base, const char* name,
                     const char* value) {
  Script2Host& host = rt.host();
  int version = base ? host.nodeMovieVersion(host.nodeOfTimeline(base)) : 0;
  if (version <= 0) version = host.governingVersion();
  Script2Value v = Script2Value::fromCString(rt, value, version);
  setVariable(rt, base, internText(rt, name), v);
}

namespace {

constexpr size_t kVariablePathComponents = 256;

std::string levelName(int32_t level) {
  return level == kGlobalPseudoLevel ? std::string("_global") : "_level" + std::to_string(level);
}

std::string joinVariablePath(int32_t level, const std::vector<std::string>& parts) {
  std::string out = levelName(level);
  for (size_t i = 0; i < parts.size(); ++i) {
    out += i + 1 == parts.size() ? ':' : '/';
    out += parts[i];
  }
  return out;
}

// A clip's dotted target path ("_level0.a.b") split into its level and clip
// names; false when the host names no path.
bool clipPathParts(Script2Runtime& rt, Script2Timeline* t, int32_t* level, std::vector<std::string>* parts) {
  Script2Host& host = rt.host();
  Script2Object* o = t ? host.scriptObjectOf(t) : nullptr;
  char* dotted = o ? host.targetPath(o) : nullptr;
  if (!dotted) return false;
  const std::string text = dotted;
  std::free(dotted);
  size_t start = 0;
  bool first = true;
  for (;;) {
    const size_t dot = text.find('.', start);
    const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (first) {
      const int32_t n = levelNumberOfName(rt, part.c_str(), true);
      *level = n >= 0 ? n : 0;
      first = false;
    } else if (!part.empty() && parts->size() < kVariablePathComponents) {
      parts->push_back(part);
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return true;
}

}  // namespace

std::string normaliseVariablePath(Script2Runtime& rt, Script2Timeline* base, const char* path) {
  int32_t level = 0;
  std::vector<std::string> parts;
  if (base) clipPathParts(rt, base, &level, &parts);
  if (!path) return joinVariablePath(level, parts);
  const Script2Context* ctx = rt.host().scriptContext();
  const bool oldSyntax = ctx && ctx->oldSyntax;
  const bool globalKnown = !ctx || ctx->version > 5;
  const char* s = path;
  bool relative = true;
  if (*s == '/') {
    parts.clear();
    relative = false;
    ++s;
  }
  const bool dots = relative && !oldSyntax;
  bool first = true;
  std::string component;
  while (*s) {
    component.clear();
    while (*s && component.size() < size_t(kPathComponentLimit)) {
      const char c = *s;
      if (c == '/') {
        ++s;
        break;
      }
      if (c == ':' && s[1] != '/') {
        ++s;
        if (component.empty()) continue;  // skipped at a component's start
        break;
      }
      if (dots && c == '.') {
        if (s[1] == '.') {
          // ".." is a component of its own.
          if (!component.empty()) break;
          component = "..";
          s += 2;
          break;
        }
        ++s;
        break;
      }
      component += c;
      ++s;
    }
    if (component.empty()) continue;
    const bool firstRelative = first && relative;
    first = false;
    const int32_t n = firstRelative ? levelNumberOfName(rt, component.c_str(), true) : -1;
    if (n >= 0) {
      parts.clear();
      level = n;
    } else if (!oldSyntax && sameText(rt, component.c_str(), "_root")) {
      parts.clear();
    } else if (globalKnown && sameText(rt, component.c_str(), "_global")) {
      parts.clear();
      level = kGlobalPseudoLevel;
    } else if (component == ".." || (!oldSyntax && sameText(rt, component.c_str(), "_parent"))) {
      if (!parts.empty()) parts.pop_back();
    } else if (parts.size() < kVariablePathComponents) {
      parts.push_back(component);
    }
  }
  return joinVariablePath(level, parts);
}

std::string textFieldVariablePath(Script2Runtime& rt, Script2Timeline* base, const char* text) {
  if (!text || !*text) return {};
  const char* name = nullptr;
  Script2Timeline* target = splitTargetAndName(rt, text, base, &name);
  int32_t level = 0;
  std::vector<std::string> parts;
  if (target && name && *name && clipPathParts(rt, target, &level, &parts)) {
    parts.push_back(name);
    return joinVariablePath(level, parts);
  }
  return normaliseVariablePath(rt, target, text);
}

}  // namespace tq::script2
