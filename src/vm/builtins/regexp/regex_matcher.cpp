// Compiles patterns with PCRE2, runs them over UTF-8 subjects and copies out captures.
// RegexMatcher owns one compiled pattern and forwards to the functions in tq::regex, which share a
// single process-wide set of contexts. Match results live in the caller's MatchState, which is
// reused while the pattern stays the same. The stack check during a compile works only while a
// StackGuardScope is alive on the thread. The code unit width must be defined before pcre2.h is
// included.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "vm/builtins/regexp/regex_matcher.h"

#include <pcre2.h>

#include <atomic>

#include "gc/fixed/system_malloc.h"
#include "gc/heap/page_heap.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"

namespace tq::regex {

// Callers' option bits are passed to PCRE2 untranslated, so the public constants must have exactly
// its values.
static_assert(kCaseless == PCRE2_CASELESS && kDotAll == PCRE2_DOTALL && kExtended == PCRE2_EXTENDED &&
              kMultiline == PCRE2_MULTILINE && kUtf == PCRE2_UTF);

namespace {

// Tests only: blocks left before the match allocator fails (negative: off).
std::atomic<int32_t> gFailAfter{-1};

void* compileAlloc(size_t size, void*) { return systemMallocRetry(size, kSystemMayFail); }
// With the counter at 2, two blocks succeed and each later one fails until the counter is set
// again, because 0 is never decremented.
void* matchAlloc(size_t size, void*) {
  int32_t left = gFailAfter.load(std::memory_order_relaxed);
  if (left >= 0) {
    if (left == 0) return nullptr;
    // The exchange fails if the counter changed since it was read, so a stale decrement cannot
    // overwrite a new setting.
    gFailAfter.compare_exchange_strong(left, left - 1);
  }
  return systemMallocRetry(size, kSystemMayFail);
}
void pcreFree(void* block, void*) {
  if (block) systemFree(block);
}

// The guard's state for this thread: the core whose stack limit applies
// and whether the guard stopped a compile.
thread_local CallStackCore* tGuardCore = nullptr;
thread_local bool tStackLow = false;

// Room PCRE2 may use between two guard calls, kept above the core's limit.
constexpr uintptr_t kGuardMargin = 16 * 1024;

// PCRE2 calls this while parsing nested groups, and a nonzero result stops the compile. The
// address of a local stands in for the stack pointer: on a stack that grows down, an address less
// than 16384 bytes above the limit counts as low. Without a core or a limit nothing is checked.
int compileGuard(uint32_t, void*) {
  CallStackCore* core = tGuardCore;
  if (!core || !core->stackLimit()) return 0;
  char probe;
  // Forces the probe to have a real stack address.
  asm volatile("" ::"r"(&probe) : "memory");
  if (reinterpret_cast<uintptr_t>(&probe) < core->stackLimit() + kGuardMargin) {
    tStackLow = true;  // never throw here: PCRE2's frames are below us
    return 1;
  }
  return 0;
}

// Process-wide and immutable once made: allocator functions and the guard,
// no per-core state.
struct Contexts {
  // Two general contexts keep the allocators apart, so the test failure counter affects matching
  // but not compiling.
  pcre2_general_context* compileGeneral;
  pcre2_general_context* matchGeneral;
  pcre2_compile_context* compile;
  pcre2_match_context* match;
  Contexts() {
    compileGeneral = pcre2_general_context_create(compileAlloc, pcreFree, nullptr);
    matchGeneral = pcre2_general_context_create(matchAlloc, pcreFree, nullptr);
    compile = compileGeneral ? pcre2_compile_context_create(compileGeneral) : nullptr;
    match = matchGeneral ? pcre2_match_context_create(matchGeneral) : nullptr;
    // A general context that could not be made leaves its dependent context null, so these two
    // tests cover all four.
    if (!compile || !match) heapOutOfMemory();
    pcre2_set_compile_recursion_guard(compile, compileGuard, nullptr);
  }
};

const Contexts& contexts() {
  static const Contexts c;
  return c;
}

}  // namespace

// These bits are added to every compile, so callers cannot switch them off. They bring PCRE2
// closer to ECMAScript: a backreference to an unset group matches empty, for example, so (a)?\1b
// matches "b".
uint32_t dialectOptions() {
  return PCRE2_UTF | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_UCP;
}

// Scopes on one thread must not nest, since the destructor sets the state to null and does not
// restore an outer scope's.
StackGuardScope::StackGuardScope(Toplevel* toplevel) {
  ScriptCore* core = toplevel ? toplevel->core() : nullptr;
  tGuardCore = core;
  setRegExpStackEnv(core, toplevel);
}
StackGuardScope::~StackGuardScope() {
  tGuardCore = nullptr;
  setRegExpStackEnv(nullptr, nullptr);
}

// Null with stackLow false means PCRE2 rejected the pattern; null with stackLow true means the
// guard stopped it. The flag is cleared before the call so that an earlier compile cannot leak
// into this one.
pcre2_code* compile(std::string_view pattern, uint32_t options, bool& stackLow) {
  const Contexts& ctx = contexts();
  int error = 0;
  PCRE2_SIZE offset = 0;
  tStackLow = false;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options | dialectOptions(), &error, &offset, ctx.compile);
  stackLow = tStackLow;
  tStackLow = false;
  if (stackLow && code) {
    pcre2_code_free(code);
    code = nullptr;
  }
  // Back in our own frames: an allocation PCRE2 could not make is ours to
  // report as out of memory.
  if (!code && error == PCRE2_ERROR_HEAP_FAILED) heapOutOfMemory();
  return code;
}

void freeCode(pcre2_code* code) {
  if (code) pcre2_code_free(code);
}

size_t codeSize(const pcre2_code* code) {
  size_t bytes = 0;
  if (code) pcre2_pattern_info(code, PCRE2_INFO_SIZE, &bytes);
  return bytes;
}

MatchState::~MatchState() {
  if (data_) pcre2_match_data_free(data_);
}

// A start equal to the subject's size is allowed, since an empty match can occur there. On success
// the result is the number of pairs, whole match included: (a)|(b) on "a" gives 3, although PCRE2
// itself counts 2.
int32_t match(const pcre2_code* code, std::string_view subject, size_t start, MatchState& state) {
  if (!code || start > subject.size()) return PCRE2_ERROR_NOMATCH;
  const Contexts& ctx = contexts();
  // Match data is sized for one pattern's groups, so another pattern needs a new block. If that
  // allocation fails, the state is left empty and the next call tries again.
  if (state.code_ != code) {
    if (state.data_) pcre2_match_data_free(state.data_);
    state.data_ = pcre2_match_data_create_from_pattern(code, ctx.matchGeneral);
    state.code_ = state.data_ ? code : nullptr;
    state.ovector_ = state.data_ ? pcre2_get_ovector_pointer(state.data_) : nullptr;
    if (!state.data_) return PCRE2_ERROR_NOMEMORY;
  }
  // The UTF check is skipped, so the subject must be valid UTF-8 and start must lie on a character
  // boundary.
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                       PCRE2_NO_UTF_CHECK, state.data_, ctx.match);
  if (rc < 0) return rc;
  // Every group of the pattern: PCRE2 leaves trailing unset groups out of
  // its count, but they still are pairs (unset ones).
  return int32_t(pcre2_get_ovector_count(state.data_));
}

bool isLimitError(int32_t result) {
  return result == PCRE2_ERROR_MATCHLIMIT || result == PCRE2_ERROR_DEPTHLIMIT || result == PCRE2_ERROR_HEAPLIMIT;
}

uint32_t nameCount(const pcre2_code* code) {
  uint32_t n = 0;
  if (code) pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &n);
  return n;
}

// Entries have a fixed size and hold a big-endian group number in two bytes, then the
// zero-terminated name. Bytes 1 and 4 give group 260. The index must be below nameCount, and the
// name points into the compiled code, so it dies with it.
void nameEntry(const pcre2_code* code, uint32_t i, uint32_t& group, const char*& name) {
  uint32_t size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &size);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  const uint8_t* e = table + size_t(i) * size;
  group = (uint32_t(e[0]) << 8) | e[1];
  name = reinterpret_cast<const char*>(e + 2);
}

void failMatchAllocationsAfterForTesting(int32_t after) { gFailAfter.store(after); }

}  // namespace tq::regex

namespace tq {

RegexMatcher::~RegexMatcher() { regex::freeCode(code_); }

// The old pattern is released first, so a failed compile leaves the matcher without one. Stack
// overflow is raised here because PCRE2's frames are gone by now.
bool RegexMatcher::compile(std::string_view utf8, uint32_t options) {
  regex::freeCode(code_);
  code_ = nullptr;
  bool stackLow = false;
  code_ = regex::compile(utf8, options, stackLow);
  if (stackLow) {
    if (Toplevel* t = currentToplevel()) t->core()->stackOverflow(t);
  }
  return code_ != nullptr;
}

int32_t RegexMatcher::match(std::string_view subject, size_t start, regex::MatchState& state) const {
  return regex::match(code_, subject, start, state);
}

// Returns the length in bytes, so 0 is a group that matched empty and -1 an unset one, which
// leaves out untouched. The subject must be the one that was matched: offsets 2 and 5 copy three
// bytes of it.
int32_t RegexMatcher::copyCapture(std::string_view subject, const regex::MatchState& state, int32_t group,
                                  std::string& out) const {
  if (!state.ovector() || !state.isSet(group)) return -1;
  out.assign(subject.substr(state.start(group), state.end(group) - state.start(group)));
  return int32_t(out.size());
}

}  // namespace tq
