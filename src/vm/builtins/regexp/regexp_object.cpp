/*
 * Runs script regular expressions against strings: it compiles patterns, shares them through the
 * core's cache, and builds exec, search, match, replace and split on one matching call. Each
 * operation wraps its text in a Subject, which holds the UTF-8 copy that PCRE2 reads and converts
 * between script character positions and engine byte offsets. matchAt does the matching and turns
 * an engine limit into a script error. exec and search get a full match array from execCore, while
 * global match, replace and split read the offsets straight from MatchState. init or copyFrom must
 * run before an instance can match.
 */
#include "vm/builtins/regexp/regexp_object.h"

#include <string>

#include "vm/builtins/array/array_object.h"
#include "vm/builtins/regexp/regex_matcher.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/regexp/compiled_pattern.h"
#include "vm/core/regexp/regexp_cache.h"
#include "vm/core/strings/string.h"
#include "vm/core/strings/utf8.h"

namespace tq {

namespace {

// A named group above this number makes exec's result null.
constexpr uint32_t kMaxNamedGroup = 48;

// One operation's subject: the String, its UTF-8 copy with the position
// cursor, and the character count (positions beyond it are "beyond").
struct Subject {
  String* text;
  Utf8IndexedTemp utf8;
  int32_t chars;
  // utf8 must stay declared before chars, which is initialised from it. For one-to-one text the
  // byte length is the character count; otherwise -1 marks the count as unknown until charCount
  // needs it.
  explicit Subject(String* s) : text(s), utf8(s), chars(utf8.oneToOne() ? utf8.length() : -1) {}
  std::string_view view() const { return {utf8.c_str(), size_t(utf8.length())}; }
  int32_t charCount() {
    if (chars < 0) chars = utf8.toCharIndex(utf8.length());
    return chars;
  }
  // The byte offset of a character index; -1 when the index lies outside
  // the subject (toByteOffset alone would clamp it to the end).
  int32_t byteOffset(int32_t index) {
    // The end position is accepted, because an empty match may sit there: for "abc", index 3 gives
    // offset 3 and index 4 gives -1, which execCore answers with null.
    if (index < 0 || index > charCount()) return -1;
    return utf8.toByteOffset(index);
  }
  int32_t charIndex(size_t offset) { return utf8.toCharIndex(int32_t(offset)); }
  // A subject whose UTF-8 copy is one byte per unit (ASCII) gives its
  // pieces as substrings of itself: no decoding, no copy.
  String* piece(ScriptCore* core, size_t from, size_t to) {
    if (utf8.oneToOne()) return text->substring(core, int32_t(from), int32_t(to));
    return core->newStringUTF8(utf8.c_str() + from, int32_t(to - from));
  }
};

Atom str(ScriptCore* core, const char* latin1) { return core->internStringLatin1(latin1)->toAtom(); }

// The flags of an unflagged source: what follows its second unescaped
// slash (the source itself stays whole).
String* flagsInSource(ScriptCore* core, String* source) {
  // A slash counts unless the unit before it is a backslash. In "/a\/b/gi" the slash at 3 is
  // skipped, the one at 5 is the second, and the result is "gi". With fewer than two, or a zero
  // unit before the second, the answer is null and init sets no flags.
  int32_t slashes = 0;
  for (int32_t i = 0; i < source->length(); ++i) {
    uint32_t c = source->charCodeAt(i);
    if (c == 0) break;
    if (c == '/' && (i == 0 || source->charCodeAt(i - 1) != '\\') && ++slashes == 2)
      return source->substring(core, i + 1, source->length());
  }
  return nullptr;
}

// Tests the source text for "(?P<" and knows nothing of escapes, so "\(?P<" passes too and
// execCore also needs nameCount. A pattern whose groups are all written "(?<n>" leaves the flag
// false, and exec then adds no named properties.
bool namedGroupMark(String* source) {
  for (int32_t i = 0; i + 3 < source->length(); ++i) {
    uint32_t c = source->charCodeAt(i);
    if (c == 0) break;
    if (c == '(' && source->charCodeAt(i + 1) == '?' && source->charCodeAt(i + 2) == 'P' &&
        source->charCodeAt(i + 3) == '<')
      return true;
  }
  return false;
}

// Whether the pattern names a group above kMaxNamedGroup (exec then
// answers null, so every match of the pattern counts as none).
bool namedGroupTooHigh(const RegExpObject* re, const Pcre2Code* code) {
  // Without the mark in the source, names are ignored just as in execCore, so a high group number
  // does no harm.
  if (!re->hasNamedGroups()) return false;
  bool tooHigh = false;
  regex::forEachName(code, [&](uint32_t group, const char*) { tooHigh |= group > kMaxNamedGroup; });
  return tooHigh;
}

// Also installed by createClass as the class's instance creator. The new object has no source or
// pattern yet; until init or copyFrom fills it, the operations treat the null pattern as one that
// finds nothing.
ScriptObject* createRegExpInstance(ClassClosure* cls) {
  DispatchTable* itable = cls->instanceVTable();
  void* mem = ScriptObject::allocate(itable, sizeof(RegExpObject));
  auto* re = ::new (mem) RegExpObject(itable, cls->prototype());
  return re;
}

}  // namespace

RegExpObject::RegExpObject(DispatchTable* table, ScriptObject* delegate) : ScriptObject(table, delegate) {}

RegExpObject::~RegExpObject() {
  source_ = nullptr;
  pattern_ = nullptr;
}

bool RegExpObject::gcTrace(Collector* c, size_t cursor) {
  // Any further collected member of this class needs its own trace call here.
  source_.trace(c);
  pattern_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

size_t RegExpObject::bytesUsed() const {
  CompiledPattern* p = pattern_;
  return ScriptObject::bytesUsed() + (p ? sizeof(CompiledPattern) + p->codeSize() : 0);
}

RegExpObject* RegExpObject::create(Toplevel* toplevel, String* source, String* flags) {
  ClassClosure* cls = toplevel->builtinClass(kClassNumber);
  auto* re = static_cast<RegExpObject*>(createRegExpInstance(cls));
  re->init(source, flags);
  return re;
}

RegExpObject* RegExpObject::copyOf(Toplevel* toplevel, RegExpObject* other) {
  ClassClosure* cls = toplevel->builtinClass(kClassNumber);
  auto* re = static_cast<RegExpObject*>(createRegExpInstance(cls));
  re->copyFrom(other);
  return re;
}

// dynamic_cast answers null for a null object as well as for an object of another class, so
// callers need a single test.
RegExpObject* RegExpObject::asRegExp(pc::Value v) { return dynamic_cast<RegExpObject*>(v.object()); }

RegExpObject* RegExpObject::fromPattern(Toplevel* toplevel, pc::Value pattern) {
  if (RegExpObject* re = asRegExp(pattern)) return re;
  return create(toplevel, toplevel->core()->atomToString(pattern.word()), nullptr);
}

void RegExpObject::copyFrom(RegExpObject* other) {
  // Flags and pattern are taken over as a set, because they were derived together; nothing is
  // compiled or looked up.
  source_ = other->source_.get();
  pattern_ = other->pattern_.get();
  options_ = other->options_;
  global_ = other->global_;
  hasNamedGroups_ = other->hasNamedGroups_;
  lastIndex_ = 0;
}

void RegExpObject::init(String* source, String* flags) {
  ScriptCore* core = this->core();
  Toplevel* top = toplevel();
  source_ = source;
  lastIndex_ = 0;
  options_ = regex::kUtf;
  global_ = false;
  hasNamedGroups_ = false;
  RegExpCache& cache = core->regExpCache();
  bool found = false;
  // On a miss this same entry is handed to cache.fill at the end, so it has to stay valid across
  // the compile.
  RegExpCache::Entry& entry = cache.lookup(source, flags, found);
  if (found) {
    CompiledPattern* p = entry.compiled;
    pattern_ = p;
    options_ = p->options();
    global_ = p->global();
    hasNamedGroups_ = p->hasNamedGroups();
    return;
  }
  hasNamedGroups_ = namedGroupMark(source);
  // Flags that were passed win even when empty: "" leaves the source unsearched, while null lets
  // "/a/gi" supply "gi".
  String* effective = flags ? flags : flagsInSource(core, source);
  if (effective) {
    for (int32_t i = 0; i < effective->length(); ++i) {
      // Letters other than these five are ignored, and a repeated letter changes nothing.
      switch (effective->charCodeAt(i)) {
        case 'g': global_ = true; break;
        case 'i': options_ |= regex::kCaseless; break;
        case 'm': options_ |= regex::kMultiline; break;
        case 's': options_ |= regex::kDotAll; break;
        case 'x': options_ |= regex::kExtended; break;
        default: break;
      }
    }
  }
  bool stackLow = false;
  Pcre2Code* code;
  {
    // The inner block ends the guard and the UTF-8 copy before a stack overflow is raised below.
    Utf8Temp utf8(source);
    regex::StackGuardScope guard(top);
    code = regex::compile({utf8.c_str(), size_t(utf8.length())}, options_, stackLow);
  }
  // Raised only here, with PCRE2's frames gone and its memory freed; the
  // cache entry stays empty.
  if (stackLow) core->stackOverflow(top);
  // code is null when PCRE2 rejected the pattern. It is wrapped and cached all the same, and no
  // error is raised here: exec then answers null, search -1, and both replace methods return the
  // text itself.
  CompiledPattern* p = CompiledPattern::adopt(Collector::collectorOf(this), code, regex::codeSize(code));
  p->setDerived(options_, global_, hasNamedGroups_);
  pattern_ = p;
  // Keyed by the two String objects; "no flags" is a key of its own.
  if (source) cache.fill(entry, source, flags, p);
}

Atom RegExpObject::call(int32_t argc, Atom* argv) {
  // argc does not count argv[0], so argv[1] is the first argument.
  String* text = argc > 0 ? core()->atomToString(argv[1]) : core()->emptyString();
  return execText(text);
}

String* RegExpObject::get_source() { return source_ ? source_.get() : core()->emptyString(); }
bool RegExpObject::get_ignoreCase() { return options_ & regex::kCaseless; }
bool RegExpObject::get_multiline() { return options_ & regex::kMultiline; }
bool RegExpObject::get_dotall() { return options_ & regex::kDotAll; }
bool RegExpObject::get_extended() { return options_ & regex::kExtended; }

pc::Value RegExpObject::exec(String* text) { return pc::Value::fromWord(execText(text)); }

namespace {

// A match from pos; the engine giving up at its limits raises Error 1099
// with the pattern instead of passing for "no match".
int32_t matchAt(RegExpObject* re, const Pcre2Code* code, std::string_view s, size_t pos,
                regex::MatchState& state) {
  // Other negative codes go back to the callers here, which all take a negative value as "no
  // match".
  int32_t pairs = regex::match(code, s, pos, state);
  if (pairs < 0 && regex::isLimitError(pairs))
    re->toplevel()->throwError(builtin_classes::kError, 1099, {re->get_source()});
  return pairs;
}

// A replace result past the longest string there is raises before it is
// made (its UTF-8 bytes: a String is made from fewer than 2^31 of them).
void checkReplaceLength(ScriptCore* core, const std::string& out) {
  // 0x7FFFFFFF is the largest int32_t, so the casts of the length to int32_t after this check
  // cannot overflow.
  if (out.size() > 0x7FFFFFFFu) core->stringTooLong(int64_t(out.size()));
}

// The exec core: the match array (or null) of a match from a byte offset.
struct ExecOutcome {
  // A null array means no match; start and end are then 0 and carry no meaning, so test array
  // first.
  Atom array = kNullObjectAtom;
  size_t start = 0, end = 0;
};

ExecOutcome execCore(RegExpObject* re, Subject& subject, int32_t startByte, regex::MatchState& state) {
  ExecOutcome out;
  CompiledPattern* p = re->pattern();
  // startByte is -1 when lastIndex lies outside the subject, and the size_t cast below would turn
  // that into a huge offset. A start equal to the length is allowed, so an empty match at the end
  // can be found.
  if (startByte < 0 || startByte > subject.utf8.length() || !p || !p->code()) return out;
  int32_t pairs = matchAt(re, p->code(), subject.view(), size_t(startByte), state);
  if (pairs < 0) return out;
  Toplevel* top = re->toplevel();
  ScriptCore* core = top->core();
  // Slot 0 is the whole match, the others are the groups. For (a)|(b) on "b", pairs is 3 and the
  // array holds "b", undefined, "b".
  ArrayObject* array = newArrayOf(top, uint32_t(pairs));
  for (int32_t i = 0; i < pairs; ++i)
    array->setUintProperty(uint32_t(i), state.isSet(i) ? subject.piece(core, state.start(i), state.end(i))->toAtom()
                                                       : kUndefinedAtom);
  out.start = state.start(0);
  out.end = state.end(0);
  array->setAtomProperty(str(core, "index"), atomFromInt32(subject.charIndex(out.start)));
  array->setAtomProperty(str(core, "input"), subject.text->toAtom());
  if (re->hasNamedGroups() && regex::nameCount(p->code())) {
    bool tooHigh = false;
    regex::forEachName(p->code(), [&](uint32_t group, const char* name) {
      if (group > kMaxNamedGroup) {
        tooHigh = true;
        return;
      }
      // A named group that took no part becomes an empty string, although its numbered slot is
      // undefined. The range test must come first, since pairs bounds the slots that may be read.
      Atom value = int32_t(group) < pairs && state.isSet(int32_t(group))
                       ? subject.piece(core, state.start(group), state.end(group))->toAtom()
                       : core->emptyString()->toAtom();
      array->setAtomProperty(core->internStringUTF8(name)->toAtom(), value);
    });
    // The callback cannot stop the walk, so it just notes the high group. The finished array is
    // dropped here, and in execText a global expression then resets lastIndex_ as after a failed
    // match.
    if (tooHigh) return ExecOutcome{};
  }
  out.array = array->toAtom();
  return out;
}

}  // namespace

Atom RegExpObject::execText(String* text) {
  if (!text) text = core()->constant(kStrNull);
  Subject subject(text);
  regex::MatchState state;
  // Without the global flag, matching starts at 0 and lastIndex_ is left alone. With it, "a" on
  // "ba" leaves lastIndex_ at 2; the next call finds nothing from there and sets it to 0.
  int32_t start = global_ ? subject.byteOffset(lastIndex_) : 0;
  ExecOutcome r = execCore(this, subject, start, state);
  if (global_) lastIndex_ = r.array == kNullObjectAtom ? 0 : subject.charIndex(r.end);
  return r.array;
}

int32_t RegExpObject::search(String* text) {
  Subject subject(text);
  regex::MatchState state;
  // Starts at 0 whatever lastIndex_ holds and leaves it untouched. Going through execCore keeps
  // the limit on named groups in force here too.
  ExecOutcome r = execCore(this, subject, 0, state);
  return r.array == kNullObjectAtom ? -1 : subject.charIndex(r.start);
}

Atom RegExpObject::match(String* text) {
  if (!global_) return execText(text);
  Toplevel* top = toplevel();
  ScriptCore* core = top->core();
  ArrayObject* result = newArrayOf(top);
  Subject subject(text);
  regex::MatchState state;
  // The matches alone are kept: no exec result is built per match.
  CompiledPattern* p = pattern_;
  const Pcre2Code* code = p ? p->code() : nullptr;
  // A null code makes pairs -1 on the first pass, so the result is an empty array, not null.
  if (code && namedGroupTooHigh(this, code)) code = nullptr;
  int32_t saved = lastIndex_;
  lastIndex_ = 0;
  uint32_t n = 0;
  while (true) {
    int32_t before = lastIndex_;
    int32_t startByte = subject.byteOffset(lastIndex_);
    int32_t pairs = code && startByte >= 0 ? matchAt(this, code, subject.view(), size_t(startByte), state) : -1;
    if (pairs < 0) {
      lastIndex_ = 0;
      break;
    }
    size_t ms = state.start(0), me = state.end(0);
    lastIndex_ = subject.charIndex(me);
    // An empty match at the current position makes no progress; it ends the scan and is not
    // stored. With g, a* on "aab" stores "aa", moves to 2, matches emptily there and stops.
    if (lastIndex_ == before) break;
    result->setUintProperty(n++, subject.piece(core, ms, me)->toAtom());
  }
  // The scan leaves 0 after a failed match, or the position of the empty match that stopped it. If
  // that equals the value held before the call, one is added: starting from 0 and running out of
  // matches ends with 1.
  if (lastIndex_ == saved) ++lastIndex_;
  return result->toAtom();
}

String* RegExpObject::replaceWithString(String* text, String* replacement) {
  ScriptCore* core = this->core();
  Subject subject(text);
  Utf8Temp repl(replacement ? replacement : core->constant(kStrNull));
  std::string_view r(repl.c_str(), size_t(repl.length()));
  std::string_view s = subject.view();
  const Pcre2Code* code = pattern_ ? pattern_->code() : nullptr;
  if (!code) return text;
  std::string out;
  regex::MatchState state;
  size_t pos = 0;
  // The end position is searched too: an empty pattern with g and the replacement "-" turns "ab"
  // into "-a-b-".
  while (pos <= s.size()) {
    // The whole subject is passed with an offset, not a cut-off tail, so a lookbehind still sees
    // the text before pos.
    int32_t pairs = matchAt(this, code, s, pos, state);
    if (pairs < 0) break;
    size_t ms = state.start(0), me = state.end(0);
    out.append(s.substr(pos, ms - pos));
    auto group = [&](int32_t g) {
      // A group that took no part adds nothing. g must be below pairs, which the calls below
      // check.
      if (state.isSet(g)) out.append(s.substr(state.start(g), state.end(g) - state.start(g)));
    };
    for (size_t i = 0; i < r.size(); ++i) {
      char c = r[i];
      if (c != '$' || i + 1 >= r.size()) {
        out += c;
        continue;
      }
      char d = r[i + 1];
      if (d == '$') {
        out += '$';
        ++i;
      } else if (d == '&') {
        out.append(s.substr(ms, me - ms));
        ++i;
      } else if (d == '`') {
        out.append(s.substr(0, ms));
        ++i;
      } else if (d == '\'') {
        out.append(s.substr(me));
        ++i;
      } else if (d >= '0' && d <= '9') {
        int32_t one = d - '0';
        // Two digits are tried before one. With pairs 3, "$12" is out of range as 12, so group 1
        // is inserted and "2" follows as plain text; with pairs 13 it means group 12.
        bool two = i + 2 < r.size() && r[i + 2] >= '0' && r[i + 2] <= '9';
        int32_t both = two ? one * 10 + (r[i + 2] - '0') : -1;
        if (two && both < pairs) {
          group(both);  // $00 is group 0
          i += 2;
        } else if (one >= 1 && one < pairs) {
          group(one);
          i += 1;
        } else {
          out += c;  // "$0" or a group out of range stays as written
        }
      } else {
        out += c;
      }
    }
    // Checked after each match as well as at the end, so a long replacement repeated many times is
    // stopped early.
    checkReplaceLength(core, out);
    pos = me;
    // A global empty match must step over one whole character, or the next pass would find it
    // again. The lead byte gives the length: C3 A9 has lead C3, so n is 2. This keeps pos on a
    // character boundary, which matching needs because PCRE2's UTF check is skipped. The character
    // is copied here, since the next pass copies from the new pos.
    if (ms == me && global_) {
      if (pos < s.size()) {
        uint8_t lead = uint8_t(s[pos]);
        size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (pos + n > s.size()) n = 1;
        out.append(s.substr(pos, n));
        pos += n;
      } else {
        // Moves pos past the size, because the loop condition still admits pos equal to it.
        ++pos;
      }
    }
    if (!global_) break;
  }
  if (pos < s.size()) out.append(s.substr(pos));
  checkReplaceLength(core, out);
  return core->newStringUTF8(out.data(), int32_t(out.size()));
}

String* RegExpObject::replaceWithFunction(String* text, ScriptObject* function) {
  Toplevel* top = toplevel();
  ScriptCore* core = top->core();
  // Comes before the pattern test, so a null function raises even when the pattern has no code.
  if (!function) top->throwTypeError(1006, {core->newStringLatin1("value")});
  Subject subject(text);
  std::string_view s = subject.view();
  // Held here: the callback may drop every other reference.
  CompiledPattern* p = pattern_;
  const Pcre2Code* code = p ? p->code() : nullptr;
  if (!code) return text;
  std::string out;
  regex::MatchState state;
  size_t pos = 0;
  // Unlike in replaceWithString, no search starts at the end of the subject, so an empty text
  // never calls the function.
  while (pos < s.size()) {
    int32_t pairs = matchAt(this, code, s, pos, state);
    if (pairs < 0) break;
    size_t ms = state.start(0), me = state.end(0);
    out.append(s.substr(pos, ms - pos));
    // Everything the call needs is read before it: script may run another
    // match on this thread.
    int32_t argc = pairs + 2;
    Atom small[12];
    std::unique_ptr<Atom[]> big;
    Atom* argv = argc + 1 <= 12 ? small : (big = std::make_unique<Atom[]>(size_t(argc) + 1)).get();
    argv[0] = kUndefinedAtom;
    for (int32_t g = 0; g < pairs; ++g)
      argv[g + 1] = state.isSet(g) ? subject.piece(core, state.start(g), state.end(g))->toAtom()
                                   : core->emptyString()->toAtom();
    argv[pairs + 1] = atomFromInt32(subject.charIndex(ms));
    argv[pairs + 2] = text->toAtom();
    // The answer is inserted as it is; "$" sequences have no meaning in it.
    String* with = core->atomToString(function->call(argc, argv));
    Utf8Temp w(with);
    out.append(w.c_str(), size_t(w.length()));
    checkReplaceLength(core, out);
    pos = me;
    if (ms == me && global_) {
      uint8_t lead = uint8_t(s[pos]);
      size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      if (pos + n > s.size()) n = 1;
      out.append(s.substr(pos, n));
      pos += n;
    }
    if (!global_) break;
  }
  if (pos < s.size()) out.append(s.substr(pos));
  checkReplaceLength(core, out);
  return core->newStringUTF8(out.data(), int32_t(out.size()));
}

Atom RegExpObject::split(String* text, uint32_t limit) {
  Toplevel* top = toplevel();
  ScriptCore* core = top->core();
  ArrayObject* result = newArrayOf(top);
  Subject subject(text);
  std::string_view s = subject.view();
  regex::MatchState state;
  size_t pos = 0;
  uint32_t n = 0;
  bool emptySource = !source_ || source_->isEmpty();
  // Matched directly: the captures are read from the match data, with no
  // exec result built per match.
  CompiledPattern* p = pattern_;
  const Pcre2Code* code = p ? p->code() : nullptr;
  if (code && namedGroupTooHigh(this, code)) code = nullptr;
  while (code) {
    int32_t pairs = matchAt(this, code, s, pos, state);
    if (pairs < 0) break;
    size_t ms = state.start(0), me = state.end(0);
    size_t from = pos, to;
    if (ms == me) {
      // Only an empty source splits between characters. Any other pattern ends the splitting at
      // its first empty match, so x* leaves "abc" as one piece.
      if (!emptySource) break;
      if (pos >= s.size()) {
        // One past the size tells the code after the loop to add no last piece: "ab" gives "a" and
        // "b" without a trailing "".
        pos = s.size() + 1;
        break;
      }
      uint8_t lead = uint8_t(s[pos]);
      size_t len = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      if (pos + len > s.size()) len = 1;
      to = pos + len;
      pos = to;
    } else {
      // A piece runs from the end of the previous separator to the start of this one. For "a,b,"
      // split at "," the last pos is 4, equal to the size, so a final "" is added after the loop.
      to = ms;
      pos = me;
    }
    if (pos > s.size()) break;
    result->setUintProperty(n++, subject.piece(core, from, to)->toAtom());
    // The limit is tested after each store, so a limit of 0 could still let one piece in; hence
    // the caller must rule it out.
    if (n >= limit) return result->toAtom();
    // Captures go between the pieces and count toward the limit: "a1b" split by (\d) gives "a",
    // "1", "b".
    for (int32_t g = 1; g < pairs; ++g) {
      Atom capture = state.isSet(g) ? subject.piece(core, state.start(g), state.end(g))->toAtom() : kUndefinedAtom;
      result->setUintProperty(n++, capture);
      if (n >= limit) return result->toAtom();
    }
  }
  if (n < limit && pos <= s.size()) result->setUintProperty(n, subject.piece(core, pos, s.size())->toAtom());
  return result->toAtom();
}

// --- the class object -------------------------------------------------------------------

ClassClosure* RegExpClass::createClass(DispatchTable* classTable, ScriptObject* delegate) {
  void* mem = ScriptObject::allocate(classTable, sizeof(RegExpClass));
  auto* cls = ::new (mem) RegExpClass(classTable, delegate);
  ScriptCore* core = cls->core();
  DispatchTable* itable = classTable->instanceTable();
  void* pm = ScriptObject::allocate(itable, sizeof(RegExpObject));
  // createRegExpInstance cannot serve here, because it reads cls->prototype(), which is set just
  // below. The prototype is a RegExpObject too, delegating to Object's prototype.
  auto* proto = ::new (pm) RegExpObject(itable, cls->toplevel()->objectClass()->prototype());
  cls->setPrototype(proto);
  cls->setPrototypeConstructor();
  cls->setInstanceCreator(&createRegExpInstance);
  // Empty flags, not null, keep init from searching the source for flags.
  proto->init(core->newStringLatin1("(?:)"), core->emptyString());
  return cls;
}

RegExpClass::RegExpClass(DispatchTable* t, ScriptObject* d) : ClassClosure(t, d) {}

Atom RegExpClass::call(int32_t argc, Atom* argv) {
  // A RegExp given together with flags falls through to construct, which raises TypeError 1100.
  if (argc >= 1 && RegExpObject::asRegExp(pc::Value::fromWord(argv[1])) &&
      (argc == 1 || atomIsUndefined(argv[2])))
    return argv[1];
  return construct(argc, argv);
}

Atom RegExpClass::construct(int32_t argc, Atom* argv) {
  Toplevel* top = toplevel();
  ScriptCore* core = top->core();
  if (argc == 0) return RegExpObject::create(top, core->emptyString(), nullptr)->toAtom();
  if (RegExpObject* other = RegExpObject::asRegExp(pc::Value::fromWord(argv[1]))) {
    if (argc >= 2 && !atomIsUndefined(argv[2])) top->throwTypeError(1100);
    return RegExpObject::copyOf(top, other)->toAtom();
  }
  String* source = atomIsUndefined(argv[1]) ? core->emptyString() : core->atomToString(argv[1]);
  // Undefined flags become null, so "/a/i" alone takes "i" from its source, while an explicit ""
  // does not.
  String* flags = argc >= 2 && !atomIsUndefined(argv[2]) ? core->atomToString(argv[2]) : nullptr;
  return RegExpObject::create(top, source, flags)->toAtom();
}

}  // namespace tq
