#include "script2/core/lookup.h"

#include <cstdlib>
#include <cstring>

#include "gc/collector/gc_object.h"
#include "script2/objects/convert.h"
#include "script2/objects/names.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"

namespace tq::script2 {

namespace {

const char* const kPropertyNames[22] = {
    "_x",          "_y",        "_xscale",      "_yscale",       "_currentframe", "_totalframes",
    "_alpha",      "_visible",  "_width",       "_height",       "_rotation",     "_target",
    "_framesloaded", "_name",   "_droptarget",  "_url",          "_highquality",  "_focusrect",
    "_soundbuftime", "_quality", "_xmouse",     "_ymouse"};

char16_t lowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

// The version tests of a lookup, read once from the script context: with
// no context every "above" test passes and "version 5 or below" fails.
struct ContextRules {
  bool oldSyntax = false;
  int version = 0;
  bool hasContext = false;
  explicit ContextRules(Script2Runtime& rt) {
    if (const Script2Context* ctx = rt.host().scriptContext()) {
      hasContext = true;
      oldSyntax = ctx->oldSyntax;
      version = ctx->version;
    }
  }
  bool above(int v) const { return !hasContext || version > v; }
};

bool visibleCaseInsensitive(uint32_t a, const ContextRules& c) {
  if ((a & 0x80) && !c.above(5)) return false;
  if ((a & 0x100) && c.above(5)) return false;
  if ((a & 0x400) && !c.above(6)) return false;
  return (!(a & 0x1000) || c.above(7)) && (!(a & 0x2000) || c.above(8)) &&
         (!(a & 0x4000) || c.above(9));
}

bool visibleCaseSensitive(uint32_t a, const ContextRules& c) {
  return (!(a & 0x1000) || c.above(7)) && (!(a & 0x2000) || c.above(8)) &&
         (!(a & 0x4000) || c.above(9));
}

bool stillAlive(Script2Object* o) { return o && !o->tornDown(); }

bool sameName(Script2String* n, Script2String* k, bool cs) {
  return n == k || (!cs && n->lowerTwin() && n->lowerTwin() == k->lowerTwin());
}

// Pops the call's result (undefined when the call left none).
Script2Value popResult(Script2Runtime& rt, uint32_t base) {
  ValueStack& stack = rt.argumentStack();
  Script2Value r;
  if (stack.length() > base) r = stack.pop();
  if (stack.length() > base) stack.drop(stack.length() - base);
  return r;
}

void call(Script2Runtime& rt, Script2Object* fn, Script2Object* self, uint32_t argc) {
  if (rt.host().callFunction(fn, self, argc)) rt.host().invalidateLookupCaches(true);
}

// The start of a walk and the `this` of its calls: a super object stands
// for the last object of its chain of links, and the walk starts that many
// prototypes above it.
bool walkStart(Script2Object* o, Script2Object** self, Script2Object** start) {
  if (!o->hasTargetHandle()) {
    *self = *start = o;
    return true;
  }
  int links = 0;
  Script2Object* t = o;
  while (Script2Object* next = t->getTargetObject()) {
    t = next;
    if (++links > kLookupChainLimit) return false;
  }
  Script2Object* s = t;
  for (int i = 0; i < links; ++i) {
    s = s->getProto();
    if (!s) return false;
  }
  *self = t;
  *start = s;
  return true;
}

void chainTooLong(Script2Runtime& rt) {
  rt.host().reportFault(3);
  rt.abortFlag = true;
}

// The getter of a member with an accessor record, called with this = self.
// Answers false when the plain value stands (no getter to call).
bool callGetter(Script2Runtime& rt, Script2Object* s, Script2Member* m, Script2String* name,
                Script2Object* self, bool countDepth, bool useBusy, Script2Value* out,
                bool* result) {
  PropertyRecord* r = s->findAccessorRecord(Script2Value::fromName(name));
  if (!r || r->reentry || r->depth >= kGetterDepthLimit) return false;
  Script2Object* getter = toObject(rt, Script2Value::fromWord(r->getter.word()));
  if (!getter) return false;
  (void)m;
  GCRoot<PropertyRecord> pin(rt.collector(), r);
  Script2Value holdGetter = Script2Value::fromObject(rt, getter);
  uint32_t base = rt.argumentStack().length();
  if (countDepth)
    ++r->depth;
  else if (useBusy)
    r->reentry = 1;
  call(rt, getter, self, 0);
  if (countDepth)
    --r->depth;
  else if (useBusy)
    r->reentry = 0;
  *out = popResult(rt, base);
  *result = stillAlive(self);
  return true;
}

int32_t levelNumberOfUnits(Script2Runtime& rt, const char16_t* p, uint32_t n, bool lenient) {
  bool cs = rt.caseSensitive();
  auto prefix = [&](const char* word) {
    if (n < 6) return false;
    for (int i = 0; i < 6; ++i) {
      char16_t c = p[i];
      if (cs ? c != char16_t(word[i]) : lowerAscii(c) != char16_t(word[i])) return false;
    }
    return true;
  };
  if (!prefix("_glint") && !prefix("_level")) return -1;
  uint32_t i = 6;
  if (!lenient) {
    uint32_t j = i;
    if (j < n && p[j] == u'-') ++j;
    bool point = false;
    for (; j < n; ++j) {
      char16_t c = p[j];
      if (c >= u'0' && c <= u'9') continue;
      if (c == u'.' && !point) {
        point = true;
        continue;
      }
      if (c == u'/' && j + 1 == n) break;
      return -1;
    }
  }
  bool negative = i < n && p[i] == u'-';
  if (negative) ++i;
  // A run of digits beyond 32 bits saturates: _level99999999999 must not
  // wrap round to some existing level.
  int64_t v = 0;
  for (; i < n && p[i] >= u'0' && p[i] <= u'9'; ++i)
    if (v <= INT32_MAX) v = v * 10 + (p[i] - u'0');
  if (v > INT32_MAX) v = INT32_MAX;
  return int32_t(negative ? -v : v);
}

}  // namespace

int propertyIndexOfName(Script2String* name) {
  if (!name || name->length() < 2 || name->length() > 14) return -1;
  const char16_t* c = name->chars();
  if (c[0] != u'_') return -1;
  for (int i = 0; i < 22; ++i) {
    const char* k = kPropertyNames[i];
    uint32_t j = 0;
    for (; j < name->length() && k[j]; ++j)
      if (lowerAscii(c[j]) != char16_t(k[j])) break;
    if (j == name->length() && !k[j]) return i;
  }
  return -1;
}

const char* propertyNameOfIndex(int index) {
  return index >= 0 && index < 22 ? kPropertyNames[index] : nullptr;
}

int32_t levelNumberOfName(Script2Runtime& rt, const char16_t* text, uint32_t length,
                          bool lenient) {
  return text ? levelNumberOfUnits(rt, text, length, lenient) : -1;
}

int32_t levelNumberOfName(Script2Runtime& rt, const char* text, bool lenient) {
  if (!text) return -1;
  size_t n = std::strlen(text);
  if (n > 4096) n = 4096;
  char16_t units[4096];
  for (size_t i = 0; i < n; ++i) units[i] = char16_t(uint8_t(text[i]));
  return levelNumberOfUnits(rt, units, uint32_t(n), lenient);
}

Script2Object* nodeScriptObject(Script2Runtime& rt, Script2Node* n) {
  return n ? rt.host().scriptObjectOfNode(n) : nullptr;
}

Script2Node* rootNodeOf(Script2Runtime& rt, Script2Node* n, Script2Node* boundary) {
  Script2Host& host = rt.host();
  for (int depth = 0; n && depth < 100000; ++depth) {
    Script2Node* parent = host.parentNode(n);
    if (!parent || parent == boundary) break;
    if (host.nodeLocksRoot(n) &&
        (host.nodeMovieVersion(n) >= 7 || host.nodeMovieVersion(parent) >= 7))
      break;
    n = parent;
  }
  return n;
}

int levelClipValue(Script2Runtime& rt, Script2String* name, Script2Value* out) {
  int32_t level = levelNumberOfName(rt, name->chars(), name->length(), true);
  if (level < 0) return 2;
  Script2Host& host = rt.host();
  if (level > kHighestOpenLevel && !host.inApplicationSandbox()) return 0;
  if (host.levelAccessBlocked()) return 0;
  Script2Object* o = nodeScriptObject(rt, host.levelNode(level));
  if (!o) return 0;
  *out = Script2Value::fromObject(rt, o);
  return 1;
}

namespace {

// The names only a clip answers, for the two walks. Answers 1 found, 0
// stop with false, 2 go on.
int clipName(Script2Runtime& rt, Script2Object* s, Script2String* n, bool cs, bool accessible,
             const ContextRules& rules, Script2Value* out) {
  Script2Host& host = rt.host();
  Script2Timeline* t = s->getTimeline();
  Script2Node* node = host.nodeOfTimeline(t);
  if (n->length() > 0 && n->chars()[0] == u'_') {
    if (sameName(n, rt.nameGlobal(), cs) && (cs || rules.above(5))) {
      Script2Object* g = host.globalObject(true);
      *out = g ? Script2Value::fromObject(rt, g) : Script2Value();
      return 1;
    }
    if (sameName(n, rt.nameParent(), cs)) {
      Script2Node* parent = node && node != host.contextRoot() ? host.parentNode(node) : nullptr;
      Script2Object* p = nodeScriptObject(rt, parent);
      *out = p ? Script2Value::fromObject(rt, p) : Script2Value();
      return accessible ? 1 : 0;
    }
    if (sameName(n, rt.nameRoot(), cs)) {
      Script2Object* r = nodeScriptObject(rt, rootNodeOf(rt, node, host.lookupBoundary(node)));
      *out = r ? Script2Value::fromObject(rt, r) : Script2Value();
      return 1;
    }
    int level = levelClipValue(rt, n, out);
    if (level != 2) return level;
  }
  if (accessible && node) {
    if (Script2Node* child = host.childNamed(node, n, cs, false)) {
      Script2Timeline* ct = host.timelineOfNode(child);
      // A child without a timeline (a button) may have an object too.
      Script2Object* co = ct ? host.scriptObjectOf(ct) : host.scriptObjectOfNode(child);
      if (!co) return 0;
      if (ct && cs && host.nodeMovieVersion(child) >= 8 && !co->getProto())
        host.setObjectClass(co, "MovieClip");
      if (!stillAlive(s)) return 0;
      *out = Script2Value::fromObject(rt, co);
      return 1;
    }
  }
  int index = propertyIndexOfName(n);
  if (index >= 0) {
    if (cs && !accessible && index >= 20) {
      *out = Script2Value();
      return 0;
    }
    Script2Value v;
    bool ok = host.getClipProperty(t, index, &v);
    *out = v;
    return ok ? 1 : 0;
  }
  return 2;
}

// The rules a memo's answer depends on beyond the objects themselves: the
// case rule, the script context's version tests and the runtime's movie
// version (prototype members' visibility), under the current chain epoch.
// Every version test compares with 10 or less, so a version is kept as
// 0-15 with no two differently answered versions alike.
[[gnu::always_inline]] inline uint64_t memoStamp(Script2Runtime& rt, const ContextRules& rules,
                                                 bool cs) {
  auto small = [](int v) { return uint64_t(v < 0 ? 0 : v > 15 ? 15 : v); };
  uint64_t key = uint64_t(cs) | uint64_t(rules.oldSyntax) << 1 | uint64_t(rules.hasContext) << 2 |
                 small(rules.version) << 3 | small(rt.movieVersion()) << 7;
  return rt.lookupEpoch() << 11 | key;
}

// Deepest chain a memo covers; longer walks are left to the full rules.
constexpr int kMemoDepth = 32;

// Records holder as the answer of start's walk for name. Every object the
// walk passed above start, and the holder, are flagged so that a change to
// any of them outdates the memo; a bound prototype member (which can
// change with no store on its object) keeps the walk unmemoized.
void rememberHolder(Script2Object* start, Script2Object* holder, Script2String* name,
                    Script2String* protoName, uint64_t stamp) {
  int depth = 0;
  for (Script2Object* o = start; o != holder; o = o->protoNamed(protoName)) {
    if (!o || ++depth > kMemoDepth || o->protoMemberBound(protoName)) return;
    if (o != start) o->markOnCachedChain();
  }
  holder->markOnCachedChain();
  start->setCachedHolder(name, holder, stamp);
}

bool visibleTo(bool cs, uint32_t attributes, const ContextRules& rules) {
  return cs ? visibleCaseSensitive(attributes, rules) : visibleCaseInsensitive(attributes, rules);
}

// A clip's member a text field is bound to takes the field's text first:
// what the field shows is the variable's value (unless a store since waits
// for the field). Only a primitive value whose text differs is replaced:
// a number the field shows as its digits stays a number, and an object
// is never turned into its text (nor its toString run). The member again
// (null when the host's work removed it).
Script2Member* refreshFromBoundField(Script2Runtime& rt, Script2Object* s, Script2Member* m, Script2String* n,
                                     const Script2Value& nameValue, bool cs) {
  const int kind = kindOfWord(m->value.word());
  if (kind == kKindObject || kind == kKindClip) return m;
  char* text = rt.host().boundTextFieldText(s, n);
  if (!text) return m;
  if (s->tornDown()) {
    std::free(text);
    return nullptr;
  }
  m = s->findMember(nameValue, cs);
  if (m && kindOfWord(m->value.word()) != kKindObject && kindOfWord(m->value.word()) != kKindClip) {
    char* now = toCString(rt, Script2Value::fromWord(m->value.word()));
    if (!now || std::strcmp(now, text) != 0)
      s->storeMemberValue(m, Script2Value::fromCString(rt, text, rt.host().governingVersion()).word());
    std::free(now);
  }
  std::free(text);
  return m;
}

// The member m of s answers: its value, or its getter's (called with this
// = self, which the caller holds).
bool answerMember(Script2Runtime& rt, Script2Object* s, Script2Member* m, Script2String* n,
                  Script2Object* self, bool cs, const ContextRules& rules, Script2Value* out) {
  bool hasAccessor = (m->attributes() & kAttrHasAccessor) != 0;
  bool result = true;
  if (hasAccessor && (cs || !rt.accessorsSuppressed)) {
    Script2Value holdS = Script2Value::fromObject(rt, s);
    if (callGetter(rt, s, m, n, self, cs || rules.above(6), !(cs || rules.above(6)), out,
                   &result))
      return result;
  }
  *out = Script2Value::fromWord(m->value.word());
  return true;
}

// What a caller already asked of the start object under access checks:
// the host's access answer and, when granted, the start's own member.
struct StartAnswer {
  int access;
  Script2Member* member;
};

[[gnu::noinline]] bool lookupWalk(Script2Runtime& rt, Script2Object* o,
                                  const Script2Value& nameValue, Script2Value* out,
                                  uint32_t flags, Script2Object** owner, bool cs,
                                  const StartAnswer* known = nullptr) {
  Script2String* n = nameValue.string();
  if (!o || !n || nameValue.kind() != kKindName) return false;
  Script2Host& host = rt.host();
  Script2Object* self;
  Script2Object* s;
  if (!walkStart(o, &self, &s)) return false;
  bool checked = known || rt.accessChecked();
  // The start's own plain member answers as the walk's first step would,
  // before anything is held: no script can run for it. The access answer
  // is the first step's too (asked once: a refusal may be reported).
  // Under access checks no memo comes first, so the member is looked at
  // before the context's rules are read: one with no version bits is
  // visible under any of them.
  int startAccess = -1;
  bool startLooked = false;
  Script2Member* startMember = nullptr;
  const bool startFirst = !owner && !(rt.textFieldsBound && s->isClip());
  if (known) {
    startAccess = known->access;
    startMember = known->member;
    startLooked = startAccess != 0;
  } else if (startFirst && checked) {
    startAccess = host.mayAccessObject(s) ? 1 : 0;
    if (startAccess != 0) {
      startMember = s->findMember(nameValue, cs);
      startLooked = true;
    }
    Script2Member* m = startMember;
    if (m && !(m->attributes() & (kAttrHasAccessor | kAttrVersionBits | kAttrDropOnStore))) {
      *out = Script2Value::fromWord(m->value.word());
      return true;
    }
  }
  ContextRules rules(rt);
  // An inherited answer is remembered in the start object when the walk
  // asks no host question on the way (no access checks, no clip, no text
  // field scroll names) and no owner is wanted. The holder is asked again
  // for the member, so a value, visibility or accessor change there is
  // seen; everything below it is covered by the memo's stamp. Only names
  // that may be memoized ever have a memo, so the hit needs no name test.
  const bool memoAllowed = !checked && !owner;
  uint64_t stamp = 0;
  if (memoAllowed) {
    stamp = memoStamp(rt, rules, cs);
    if (Script2Object* h = s->cachedHolder(n, stamp)) {
      Script2Member* m = h->findMember(nameValue, cs);
      if (m && visibleTo(cs, m->attributes(), rules)) {
        if (!(m->attributes() & kAttrHasAccessor)) {
          *out = Script2Value::fromWord(m->value.word());
          return true;
        }
        Script2Value holdSelf = Script2Value::fromObject(rt, self);
        return answerMember(rt, h, m, n, self, cs, rules, out);
      }
    }
  }
  if (startFirst) {
    if (!checked) {
      startMember = s->findMember(nameValue, cs);
      startLooked = true;
    }
    Script2Member* m = startMember;
    if (m && !(m->attributes() & kAttrHasAccessor) && visibleTo(cs, m->attributes(), rules)) {
      *out = Script2Value::fromWord(m->value.word());
      return true;
    }
  }
  Script2Value holdSelf = Script2Value::fromObject(rt, self);
  Script2Value resolver;
  Script2Object* lastMissing = nullptr;
  // The walk holds nothing per level: only getters and __resolve run
  // script, and they hold what they need (the object that answers is held
  // by its member record's owner chain from self).
  bool scrollName = sameName(n, rt.nameScroll(), cs) || sameName(n, rt.nameMaxScroll(), cs);
  Script2String* protoName = rt.nameProto();
  const bool memo = memoAllowed && !scrollName && !sameName(n, protoName, false);
  Script2Object* const start = s;
  bool memoChain = memo;
  for (int level = 0; s; ++level) {
    bool accessible = !checked || (level == 0 && startAccess >= 0 ? startAccess == 1
                                                                   : host.mayAccessObject(s));
    if (accessible) {
      Script2Member* m = level == 0 && startLooked ? startMember : s->findMember(nameValue, cs);
      if (m && !visibleTo(cs, m->attributes(), rules)) m = nullptr;
      if (m && rt.textFieldsBound && s->isClip() && !(m->attributes() & kAttrHasAccessor))
        m = refreshFromBoundField(rt, s, m, n, nameValue, cs);
      if (!m && owner) lastMissing = s;
      if (m) {
        if (owner) {
          if (lastMissing && host.governingVersion() >= 7) *owner = lastMissing;
          if ((flags & kLookupOwner) && s != self) *owner = s;
        }
        if (memoChain && level > 0) rememberHolder(start, s, n, protoName, stamp);
        return answerMember(rt, s, m, n, self, cs, rules, out);
      }
    }
    if (s->isClip()) memoChain = false;
    if (s->isClip() && s->getTimeline() && !(rules.oldSyntax && !cs)) {
      Script2Value holdS = Script2Value::fromObject(rt, s);
      int answer = clipName(rt, s, n, cs, accessible, rules, out);
      if (answer != 2) return answer == 1;
    }
    if (scrollName && host.boundTextField(s)) {
      if (!accessible) {
        *out = Script2Value();
        return false;
      }
      double scroll;
      if (host.textFieldScroll(s, sameName(n, rt.nameMaxScroll(), cs), &scroll)) {
        *out = Script2Value::fromNumber(rt, scroll + 1);
        return true;
      }
    }
    if (!cs && rules.oldSyntax) break;
    if (!accessible) {
      *out = Script2Value();
      return false;
    }
    if ((flags & kLookupResolve) && resolver.kind() == kKindUndefined &&
        (s->flags() & kFlagHasResolve)) {
      if (Script2Member* r = s->findResolveMember()) {
        Script2Value v = Script2Value::fromWord(r->value.word());
        if (v.object()) resolver = v;
      }
    }
    Script2Object* next = s->protoNamed(protoName);
    if (!next && s->isClip()) {
      host.setObjectClass(s, "MovieClip");
      next = s->getProto();
    }
    if (!next) break;
    if (!cs && rules.above(5) && sameName(n, rt.nameProto(), false)) {
      *out = Script2Value::fromObject(rt, next);
      return true;
    }
    if (level >= kLookupChainLimit) {
      chainTooLong(rt);
      break;
    }
    s = next;
  }
  Script2Object* fn = resolver.object();
  if (!fn) return false;
  uint32_t base = rt.argumentStack().length();
  rt.argumentStack().push(nameValue);
  call(rt, fn, self, 1);
  *out = popResult(rt, base);
  return stillAlive(self);
}

// The memo's plain answer, ahead of the walk: true with *out set when the
// start object's memo is current and its holder still has a visible member
// without accessors; false sends the read to the walk, which applies every
// rule (and answers from the memo itself when only a getter was in the way).
[[gnu::always_inline]] inline bool memoAnswer(Script2Runtime& rt, Script2Object* o,
                                              const Script2Value& nameValue, Script2Value* out,
                                              Script2Object** owner, bool cs) {
  const uintptr_t w = nameValue.word();
  if ((w & 7) != kTagName || w < 8 || !o || owner || rt.accessChecked() || o->hasTargetHandle())
    return false;
  ContextRules rules(rt);
  Script2Object* h =
      o->cachedHolder(static_cast<Script2String*>(wordPointer(w)), memoStamp(rt, rules, cs));
  if (!h) return false;
  Script2Member* m = h->findMember(nameValue, cs);
  if (!m) return false;
  const uint32_t a = m->attributes();
  if ((a & kAttrHasAccessor) || !visibleTo(cs, a, rules)) return false;
  *out = Script2Value::fromWord(m->value.word());
  return true;
}

// A look-up under access checks with no owner wanted: the start's own
// plain member, with no version bits, answers here as the walk's first
// step would (the access question asked once, then the member's); any
// other case goes on to the walk with what was asked.
[[gnu::noinline]] bool ownMemberUnderChecks(Script2Runtime& rt, Script2Object* o,
                                            const Script2Value& name, Script2Value* out,
                                            uint32_t flags, bool cs) {
  const uintptr_t w = name.word();
  if ((w & 7) != kTagName || w < 8 || !o || o->hasTargetHandle() ||
      (rt.textFieldsBound && o->isClip()))
    return lookupWalk(rt, o, name, out, flags, nullptr, cs);
  StartAnswer known{rt.host().mayAccessObject(o) ? 1 : 0, nullptr};
  if (known.access != 0) {
    known.member = o->findMember(name, cs);
    Script2Member* m = known.member;
    if (m && !(m->attributes() & (kAttrHasAccessor | kAttrVersionBits | kAttrDropOnStore))) {
      out->assignWord(m->value.word());
      return true;
    }
  }
  return lookupWalk(rt, o, name, out, flags, nullptr, cs, &known);
}

// Out of line so that a look-up the memo cannot answer does not pay for
// the memo's set-up.
[[gnu::noinline]] bool memoThenWalk(Script2Runtime& rt, Script2Object* o, const Script2Value& name,
                                    Script2Value* out, uint32_t flags, bool cs) {
  return memoAnswer(rt, o, name, out, nullptr, cs) || lookupWalk(rt, o, name, out, flags, nullptr, cs);
}

}  // namespace

bool getMemberInherited(Script2Runtime& rt, Script2Object* o, const Script2Value& name,
                        Script2Value* out, uint32_t flags, Script2Object** owner) {
  return memoAnswer(rt, o, name, out, owner, false) ||
         lookupWalk(rt, o, name, out, flags, owner, false);
}

bool getMemberInheritedCaseSensitive(Script2Runtime& rt, Script2Object* o,
                                     const Script2Value& name, Script2Value* out, uint32_t flags,
                                     Script2Object** owner) {
  return memoAnswer(rt, o, name, out, owner, true) ||
         lookupWalk(rt, o, name, out, flags, owner, true);
}

bool lookupMember(Script2Runtime& rt, Script2Object* o, const Script2Value& name,
                  Script2Value* out, uint32_t flags, Script2Object** owner) {
  const bool cs = rt.caseSensitive();
  // No memo answers under access checks or for an owner: straight to the
  // walk, without the memo's set-up around the call.
  if (owner) return lookupWalk(rt, o, name, out, flags, owner, cs);
  if (rt.accessChecked()) return ownMemberUnderChecks(rt, o, name, out, flags, cs);
  return memoThenWalk(rt, o, name, out, flags, cs);
}

bool ownPlainMemberWord(Script2Runtime& rt, Script2Object* o, const Script2Value& name, uintptr_t* word) {
  // The same conditions as ownMemberUnderChecks's own answer.
  const uintptr_t w = name.word();
  if (!rt.accessChecked() || !rt.host().grantsEveryAccess() || (w & 7) != kTagName || w < 8 || !o ||
      o->hasTargetHandle() || (rt.textFieldsBound && o->isClip()))
    return false;
  Script2Member* m = o->findMember(name, rt.caseSensitive());
  if (!m || (m->attributes() & (kAttrHasAccessor | kAttrVersionBits | kAttrDropOnStore))) return false;
  *word = m->value.word();
  return true;
}

bool getMemberByName(Script2Runtime& rt, Script2Object* o, const char* name, Script2Value* out,
                     uint32_t flags, Script2Object** owner) {
  Script2Value n = Script2Value::fromName(rt.names().newMovieString(name));
  return getMemberInherited(rt, o, n, out, flags, owner);
}

void callMethodByName(Script2Runtime& rt, Script2Object* self, const char* name, uint32_t argc) {
  ValueStack& stack = rt.argumentStack();
  uint32_t base = stack.length() >= argc ? stack.length() - argc : 0;
  Script2Value fn;
  Script2Value holdSelf = Script2Value::fromObject(rt, self);
  Script2Value n = Script2Value::fromName(rt.names().newMovieString(name));
  if (self && lookupMember(rt, self, n, &fn, 0, nullptr) && fn.object()) {
    call(rt, fn.object(), self, argc);
    Script2Value r = popResult(rt, base);
    stack.push(r);
    return;
  }
  if (stack.length() > base) stack.drop(stack.length() - base);
  stack.push(Script2Value());
}

}  // namespace tq::script2
