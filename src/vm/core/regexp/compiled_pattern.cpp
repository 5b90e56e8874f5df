// Compiles, searches and frees PCRE2 patterns, and wraps a compiled one in a collected holder.
// Compiling and matching share one set of contexts, made on first use, whose allocator may answer
// null; the failure becomes an out-of-memory abort only after PCRE2 has returned. Ownership moves
// from PatternCode to CompiledPattern, which charges the pattern's size to the collector and gives
// it back on destruction. The code unit width must be defined before pcre2.h is included, as that
// header depends on it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "vm/core/regexp/compiled_pattern.h"

#include <pcre2.h>

#include "gc/fixed/system_malloc.h"
#include "gc/heap/page_heap.h"

namespace tq {

// The header repeats these option bits as plain numbers; the build stops here if they ever differ
// from PCRE2's own.
static_assert(PatternCode::kUtf == PCRE2_UTF);
static_assert(PatternCode::kMatchInvalidUtf == PCRE2_MATCH_INVALID_UTF);

namespace {

void* pcreAlloc(size_t size, void*) {
  // May fail: PCRE2 sees null and reports it; it never sees an abort.
  return systemMallocRetry(size, kSystemMayFail);
}

void pcreFree(void* block, void*) {
  if (block) systemFree(block);
}

// Process-wide and immutable once made: the contexts hold only the
// allocator functions, no per-core state.
struct Pcre2Contexts {
  pcre2_general_context* general;
  pcre2_compile_context* compile;
  pcre2_match_context* match;
  Pcre2Contexts() {
    general = pcre2_general_context_create(pcreAlloc, pcreFree, nullptr);
    compile = general ? pcre2_compile_context_create(general) : nullptr;
    match = general ? pcre2_match_context_create(general) : nullptr;
    if (!general || !compile || !match) heapOutOfMemory();
  }
};

const Pcre2Contexts& contexts() {
  // The language runs this initialisation once, even when several threads arrive together.
  static const Pcre2Contexts c;
  return c;
}

}  // namespace

PatternCode PatternCode::compile(std::string_view pattern, uint32_t options, Error* error) {
  const Pcre2Contexts& ctx = contexts();
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                       options, &code, &offset, ctx.compile);
  // Back in our own frames: an allocation PCRE2 could not make is ours to
  // report as out of memory.
  if (!compiled && code == PCRE2_ERROR_HEAP_FAILED) heapOutOfMemory();
  // Also written on success, so a caller's earlier error does not linger.
  if (error) *error = compiled ? Error{} : Error{code, size_t(offset)};
  return PatternCode(compiled);
}

PatternCode::~PatternCode() {
  if (code_) pcre2_code_free(code_);
}

PatternCode& PatternCode::operator=(PatternCode&& o) noexcept {
  // Without this test a self-move would free the very code it goes on to hold.
  if (this != &o) {
    if (code_) pcre2_code_free(code_);
    code_ = o.code_;
    o.code_ = nullptr;
  }
  return *this;
}

size_t PatternCode::size() const {
  size_t bytes = 0;
  if (code_) pcre2_pattern_info(code_, PCRE2_INFO_SIZE, &bytes);
  return bytes;
}

bool PatternCode::search(std::string_view subject) const {
  if (!code_) return false;
  const Pcre2Contexts& ctx = contexts();
  // Made anew for each search, so the pattern itself holds no match state.
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_, ctx.general);
  if (!data) heapOutOfMemory();
  int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                       data, ctx.match);
  pcre2_match_data_free(data);
  if (rc == PCRE2_ERROR_NOMEMORY) heapOutOfMemory();
  // PCRE2 answers "no match" and its match errors with negative numbers, so both count as not
  // found here.
  return rc >= 0;
}

// --- the collected holder ------------------------------------------------------------

CompiledPattern* CompiledPattern::create(Collector* c, PatternCode code) {
  // Must be read before release(), after which code is empty and its size would be 0.
  size_t size = code.size();
  auto* holder = new (c) CompiledPattern(code.release(), size);
  c->signalExternalAlloc(size);
  return holder;
}

CompiledPattern* CompiledPattern::adopt(Collector* c, Pcre2Code* code, size_t size) {
  auto* holder = new (c) CompiledPattern(code, size);
  if (size) c->signalExternalAlloc(size);
  return holder;
}

CompiledPattern::~CompiledPattern() {
  // A holder of null code gives nothing back, so adopt must receive size 0 along with a null code.
  if (!code_) return;
  pcre2_code_free(code_);
  code_ = nullptr;
  Collector::collectorOf(this)->signalExternalFree(size_);
}

}  // namespace tq
