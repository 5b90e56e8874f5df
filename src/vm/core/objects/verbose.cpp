// Verbose flags and the verbose-only rules of the script core.
#include <cstring>

#include "gc/heap/page_heap.h"
#include "vm/core/objects/method_rules.h"
#include "vm/core/objects/script_core.h"

namespace tq {

namespace {

struct VerboseWord {
  const char* word;
  uint32_t bit;  // 0: a switch of the process heap
};
// A word takes the first entry it begins with, so an entry that is a prefix of another has to come
// after it; none overlaps at present.
constexpr VerboseWord kVerboseWords[] = {
    {"parse", kVerboseParse},
    {"verify", kVerboseVerify},
    {"interp", kVerboseInterp},
    {"traits", kVerboseTraits},
    {"builtins", kVerboseBuiltins},
    {"execpolicy", kVerboseExecPolicy},
    {"memstats", 0},
    {"sweep", 0},
    {"occupancy", 0},
};

// Receives the table's spelling rather than the caller's text, so whole-word compares are enough
// even for input such as "sweeping". The last branch stands for occupancy.
void setHeapSwitch(std::string_view word) {
  CollectorHeap* heap = processHeap();
  if (!heap) return;
  HeapConfig& config = heap->config();
  if (word == "memstats")
    config.gcstats = true;
  else if (word == "sweep")
    config.eagerSweeping = true;
  else
    config.verbose = true;
}

}  // namespace

// `*unknownWord` becomes a view into `text`, so `text` must outlive it; it is left untouched when
// every word matches.
uint32_t ScriptCore::parseVerboseFlags(const char* text, std::string_view* unknownWord) {
  uint32_t flags = 0;
  if (!text) return 0;
  // The cast keeps bytes from 0x80 up from counting as negative, and so as an end, where char is
  // signed. The terminating NUL is below ' ' too.
  auto ends = [](char c) { return static_cast<unsigned char>(c) < ' '; };
  const char* p = text;
  while (!ends(*p)) {
    const char* start = p;
    while (!ends(*p) && *p != ',') ++p;
    std::string_view word(start, size_t(p - start));
    if (!word.empty()) {
      bool matched = false;
      for (const VerboseWord& w : kVerboseWords) {
        if (word.substr(0, std::strlen(w.word)) != w.word) continue;
        if (w.bit)
          flags |= w.bit;
        else
          setHeapSwitch(w.word);
        matched = true;
        break;
      }
      if (!matched && unknownWord) *unknownWord = word;
    }
    if (*p == ',') ++p;
  }
  return flags;
}

void ScriptCore::parseVerboseOnlyRules() {
  verboseOnlyRulesParsed_ = true;
  const char* p = config_.verboseOnlyRules;
  while (*p) {
    if (*p == '"' || *p == ',') ++p;
    const char* start = p;
    // The parser moves `p` past the text it consumed, so `start` to `p` is the rule as written.
    std::unique_ptr<MethodRule> rule = parseMethodRule(p, ',');
    if (rule) {
      console_.writeCString("verbose only for ");
      console_.writeBytes(start, size_t(p - start));
    } else {
      console_.writeCString("warning: not able to parse verbose only rule :");
      console_.writeCString(start);
    }
    console_.writeChar('\n');
    // A failed rule is stored as null, which isVerboseFor skips when matching.
    verboseOnlyRules_.push_back(std::move(rule));
    if (*p == ',') ++p;
  }
}

bool ScriptCore::isVerboseFor(uint32_t flag, const MethodInfo* method) {
  bool enabled = (config_.verbose & flag) != 0;
  if (!method || !enabled) return enabled;
  if (!config_.verboseOnlyRules || !*config_.verboseOnlyRules) return true;
  // Parsing waits for the first method asked about under an enabled flag and happens once, so a
  // rules string set later is not read.
  if (!verboseOnlyRulesParsed_) parseVerboseOnlyRules();
  if (verboseOnlyRules_.empty()) return false;
  auto idOf = printerHooks().methodId;
  const int32_t id = idOf ? idOf(method) : -1;
  TextPrinter name(this);
  name.writeMethod(method);
  for (const std::unique_ptr<MethodRule>& rule : verboseOnlyRules_)
    if (rule && rule->matches(id, name.text())) return true;
  return false;
}

}  // namespace tq
