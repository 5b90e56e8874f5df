// The script-2 object model beside the standard library: member look-up and
// store on objects of 4, 8, 64 and 10,000 members against an unordered_map
// keyed by the same interned names; name-table churn and interning; number
// text and parsing against snprintf("%.15g") and strtod; rope append and
// flatten against std::u16string.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "gc/collector/gc_object.h"
#include "gc/heap/page_heap.h"
#include "script2/numbers/number_text.h"
#include "script2/objects/names.h"
#include "script2/objects/object.h"

namespace bench_script2 {

namespace {

using namespace tq;
using namespace tq::script2;

// Pairs each script-2 operation with a standard-library loop taking the same steps, apart from the
// rope prepend, which is measured for how its cost grows with length. A World supplies the heap,
// collector and runtime, and the helpers below make the keys, texts and numbers before the timed
// loop starts. Their seeds and texts are fixed, so both sides of a pair work through the same
// sequence. Names come back as raw pointers, so a benchmark that uses them also holds a script
// object with those names as members. Most inputs have a power-of-two length, which lets a loop
// wrap its counter with a mask instead of a division.
class BenchHost : public Script2Host {
 public:
  int movieVersion() override { return 7; }
  bool callFunction(Script2Object*, Script2Object*, uint32_t) override { return false; }
  Script2Value boxPrimitive(const Script2Value&) override { return Script2Value(); }
};

// One collector and runtime per benchmark run.
struct World {
  // The heap belongs to the process and is made by whichever World comes first; later ones find it
  // there. The scope is entered before the runtime is built on the same collector.
  World() {
    if (!processHeap()) heapInit(HeapConfig());
    collector = std::make_unique<Collector>();
    scope = std::make_unique<CollectorEnterScope>(collector.get());
    runtime = std::make_unique<Script2Runtime>(collector.get(), &host);
    runtime->setAccessChecked(false);  // one movie, one security domain
  }
  // Undone in reverse: the runtime was handed the raw collector pointer, so it goes while the
  // collector and its scope are still there.
  ~World() {
    runtime.reset();
    scope.reset();
    collector.reset();
  }
  // Declared first and so destroyed last, because the runtime is given its address.
  BenchHost host;
  std::unique_ptr<Collector> collector;
  std::unique_ptr<CollectorEnterScope> scope;
  std::unique_ptr<Script2Runtime> runtime;
};

std::string keyText(int64_t i) {
  return "member" + std::to_string(i);
}

// The interned names member0 ... member(n-1), kept alive as members of
// `keep` (which also answers them as values).
std::vector<Script2String*> memberNames(Script2Runtime& rt, int64_t n, Script2Value& keep) {
  // The holder is in the caller's value before the first name is made. The vector returned keeps
  // nothing alive, so keep has to outlive it.
  keep = Script2Value::fromObject(rt, Script2Object::create(rt));
  std::vector<Script2String*> names;
  for (int64_t i = 0; i < n; ++i) {
    Script2String* s = rt.intern(keyText(i).c_str());
    keep.object()->setMember(Script2Value::fromName(s), Script2Value::fromInt(rt, int32_t(i)));
    names.push_back(s);
  }
  return names;
}

// The fixed seed gives both look-up benchmarks the same order. n must not be 0, since it is the
// divisor. With n = 10,000 at most 1,024 different names are visited, as the list is only that
// long.
std::vector<uint32_t> randomOrder(int64_t n) {
  std::mt19937 rng(1);
  std::vector<uint32_t> order(1024);
  for (auto& x : order) x = uint32_t(rng() % uint64_t(n));
  return order;
}

void BM_Script2Lookup(benchmark::State& state) {
  World w;
  // Declared after the World so that it is destroyed before the runtime it belongs to.
  Script2Value o;
  auto names = memberNames(*w.runtime, state.range(0), o);
  auto order = randomOrder(state.range(0));
  // The object is taken out of its value once, as the peer holds its map.
  Script2Object* object = o.object();
  size_t k = 0;
  for (auto _ : state) {
    // The mask wraps the counter: k = 1024 reads order[0] again. It matches the 1,024 entries of
    // randomOrder, and the two must change together.
    Script2Value name = Script2Value::fromName(names[order[k++ & 1023]]);
    benchmark::DoNotOptimize(object->findMember(name, true));
  }
}

void BM_StdMapLookup(benchmark::State& state) {
  // The World is here only to produce the same kind of name pointers as keys. The map hashes the
  // address and never looks at the text.
  World w;
  Script2Value keep;
  auto names = memberNames(*w.runtime, state.range(0), keep);
  std::unordered_map<const void*, int64_t> map;
  for (size_t i = 0; i < names.size(); ++i) map[names[i]] = int64_t(i);
  auto order = randomOrder(state.range(0));
  size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(map.find(names[order[k++ & 1023]]));
}

void BM_Script2Store(benchmark::State& state) {
  World w;
  Script2Runtime& rt = *w.runtime;
  Script2Value o;
  auto names = memberNames(rt, state.range(0), o);
  Script2Object* object = o.object();
  size_t k = 0;
  for (auto _ : state) {
    // Names are taken in turn, not at random. With 4 members, k = 5 writes 5 to member1. The
    // members all exist already, so the loop overwrites and adds none.
    Script2Value name = Script2Value::fromName(names[k % names.size()]);
    benchmark::DoNotOptimize(object->setMember(name, Script2Value::fromInt(rt, int32_t(k))));
    ++k;
  }
}

void BM_StdMapStore(benchmark::State& state) {
  World w;
  Script2Value keep;
  auto names = memberNames(*w.runtime, state.range(0), keep);
  std::unordered_map<const void*, int64_t> map;
  // Filled beforehand so that the timed loop only overwrites, as on the script-2 side.
  for (auto* n : names) map[n] = 0;
  size_t k = 0;
  for (auto _ : state) {
    map[names[k % names.size()]] = int64_t(k);
    ++k;
  }
}

// Insert and remove on a name table of 256 live entries.
void BM_Script2TableChurn(benchmark::State& state) {
  World w;
  Script2Runtime& rt = *w.runtime;
  GCRoot<PropertyTableHolder> holder(w.collector.get(),
                                     new (w.collector.get()) PropertyTableHolder());
  holder->table.init(w.collector.get(), 16, false);
  Script2Value keep = Script2Value::fromObject(rt, Script2Object::create(rt, 600));
  std::vector<Script2String*> names;
  // Twice as many names as live entries, so there is always an absent name to insert. The object
  // holds all 512, including those currently out of the table.
  for (int i = 0; i < 512; ++i) {
    Script2String* s = rt.intern(keyText(i).c_str());
    keep.object()->setMember(Script2Value::fromName(s), Script2Value());
    names.push_back(s);
  }
  for (int i = 0; i < 256; ++i) holder->table.insert(names[size_t(i)], 1, true);
  size_t k = 0;
  for (auto _ : state) {
    // The live entries are a window of 256 names sliding round the 512. At k = 0 name 0 leaves and
    // name 256 enters; at k = 256 name 256 leaves and name 0 returns. The name removed is
    // therefore always present, the one inserted always absent, and the count stays at 256.
    holder->table.remove(names[k & 511], true);
    holder->table.insert(names[(k + 256) & 511], 1, true);
    ++k;
  }
}

void BM_StdMapChurn(benchmark::State& state) {
  std::unordered_map<const void*, uintptr_t> map;
  // The integers serve only as 512 distinct addresses to use as keys; their values are not read.
  // The vector owns them until the benchmark returns.
  std::vector<std::unique_ptr<int>> storage(512);
  std::vector<const void*> names;
  for (auto& p : storage) {
    p = std::make_unique<int>(0);
    names.push_back(p.get());
  }
  for (int i = 0; i < 256; ++i) map[names[size_t(i)]] = 1;
  size_t k = 0;
  for (auto _ : state) {
    map.erase(names[k & 511]);
    map[names[(k + 256) & 511]] = 1;
    ++k;
  }
}

// The keys are plain ASCII, so widening each char gives correct UTF-16. The count of 4,096 goes
// with the mask 4095 in the loops.
std::vector<std::u16string> internTexts() {
  std::vector<std::u16string> out;
  for (int i = 0; i < 4096; ++i) {
    std::string s = keyText(i);
    out.emplace_back(s.begin(), s.end());
  }
  return out;
}

void BM_Script2Intern(benchmark::State& state) {
  World w;
  Script2Runtime& rt = *w.runtime;
  auto texts = internTexts();
  Script2Value keep = Script2Value::fromObject(rt, Script2Object::create(rt, 5000));
  // Every text is interned once and held before timing, so the loop measures finding an existing
  // name, not making one.
  for (auto& t : texts)
    keep.object()->setMember(
        Script2Value::fromName(rt.names().internChars(t.data(), uint32_t(t.size()))),
        Script2Value());
  size_t k = 0;
  for (auto _ : state) {
    auto& t = texts[k++ & 4095];
    benchmark::DoNotOptimize(rt.names().internChars(t.data(), uint32_t(t.size())));
  }
}

void BM_StdMapIntern(benchmark::State& state) {
  auto texts = internTexts();
  std::unordered_map<std::u16string, int> map;
  for (size_t i = 0; i < texts.size(); ++i) map[texts[i]] = int(i);
  size_t k = 0;
  // Unlike the pointer-keyed maps above, this one hashes and compares the text itself, which is
  // the work interning has to do.
  for (auto _ : state) benchmark::DoNotOptimize(map.find(texts[k++ & 4095]));
}

// Random bit patterns spread the values over the whole exponent range, both signs included,
// instead of clustering near 1. Infinities and NaNs are dropped and drawn again, so 4,096 finite
// values always come back. The fixed seed gives the formatting and parsing benchmarks the same
// numbers.
std::vector<double> doubles() {
  std::mt19937_64 rng(42);
  std::vector<double> xs;
  while (xs.size() < 4096) {
    double x = std::bit_cast<double>(rng());
    if (std::isfinite(x)) xs.push_back(x);
  }
  return xs;
}

void BM_Script2NumberText(benchmark::State& state) {
  auto xs = doubles();
  size_t k = 0;
  char16_t buffer[kNumberTextUtf16Units];
  for (auto _ : state) {
    formatNumberUtf16(buffer, 15, xs[k++ & 4095]);
    benchmark::DoNotOptimize(buffer);
  }
}

void BM_Snprintf15g(benchmark::State& state) {
  auto xs = doubles();
  size_t k = 0;
  // The longest text has 22 characters: a sign, 15 digits, a point and an exponent such as e-308.
  // With the terminator that is 23, so nothing is cut off.
  char buffer[32];
  for (auto _ : state) {
    std::snprintf(buffer, sizeof buffer, "%.15g", xs[k++ & 4095]);
    benchmark::DoNotOptimize(buffer);
  }
}

// Formatted ahead of timing so that both parsers read identical text and no formatting cost enters
// their figures.
std::vector<std::string> numberTexts() {
  std::vector<std::string> out;
  for (double x : doubles()) {
    char b[32];
    std::snprintf(b, sizeof b, "%.15g", x);
    out.emplace_back(b);
  }
  return out;
}

void BM_Script2ParseNumber(benchmark::State& state) {
  auto ts = numberTexts();
  size_t k = 0;
  for (auto _ : state) {
    double d;
    benchmark::DoNotOptimize(decimalTextToNumber(ts[k++ & 4095].c_str(), &d, false));
    benchmark::DoNotOptimize(d);
  }
}

void BM_Strtod(benchmark::State& state) {
  auto ts = numberTexts();
  size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(std::strtod(ts[k++ & 4095].c_str(), nullptr));
}

// 256 appends of an 8-unit piece, then one read of the whole text.
void BM_Script2RopeAppendFlatten(benchmark::State& state) {
  World w;
  Script2Runtime& rt = *w.runtime;
  for (auto _ : state) {
    Script2String* piece = Script2String::make(rt, u"abcdefgh", 8, false);
    Script2String* s = rt.emptyString();
    for (int i = 0; i < 256; ++i) Script2String::append(rt, s, piece);
    // The result is 256 x 8 = 2,048 units. The read belongs inside the loop, as joining the pieces
    // may be put off until the characters are asked for.
    benchmark::DoNotOptimize(s->chars());
  }
}

// n prepends of an 8-unit piece, then one read of the whole text: linear
// in n when concatenation takes constant time.
void BM_Script2RopePrependFlatten(benchmark::State& state) {
  World w;
  Script2Runtime& rt = *w.runtime;
  for (auto _ : state) {
    Script2String* piece = Script2String::make(rt, u"abcdefgh", 8, false);
    Script2String* s = piece;
    // Starts at 1 because s already is one piece: n = 2,048 makes 2,047 joins and 16,384 units.
    // Each new piece goes on the left, so the existing text becomes the right-hand part every
    // time.
    for (int64_t i = 1; i < state.range(0); ++i) s = Script2String::makeRope(rt, piece, s);
    benchmark::DoNotOptimize(s->chars());
  }
  // Reports the number of pieces as N, which the fit requested by Complexity() at registration
  // needs.
  state.SetComplexityN(state.range(0));
}

void BM_U16StringAppend(benchmark::State& state) {
  for (auto _ : state) {
    std::u16string piece = u"abcdefgh";
    std::u16string s;
    for (int i = 0; i < 256; ++i) s += piece;
    benchmark::DoNotOptimize(s.data());
  }
}

}  // namespace

BENCHMARK(BM_Script2Lookup)->Arg(4)->Arg(8)->Arg(64)->Arg(10000);
BENCHMARK(BM_StdMapLookup)->Arg(4)->Arg(8)->Arg(64)->Arg(10000);
BENCHMARK(BM_Script2Store)->Arg(4)->Arg(8)->Arg(64)->Arg(10000);
BENCHMARK(BM_StdMapStore)->Arg(4)->Arg(8)->Arg(64)->Arg(10000);
BENCHMARK(BM_Script2TableChurn);
BENCHMARK(BM_StdMapChurn);
BENCHMARK(BM_Script2Intern);
BENCHMARK(BM_StdMapIntern);
BENCHMARK(BM_Script2NumberText);
BENCHMARK(BM_Snprintf15g);
BENCHMARK(BM_Script2ParseNumber);
BENCHMARK(BM_Strtod);
BENCHMARK(BM_Script2RopeAppendFlatten);
BENCHMARK(BM_U16StringAppend);
// Each size doubles the one before, so linear cost shows as a time that doubles from row to row.
BENCHMARK(BM_Script2RopePrependFlatten)->Arg(2048)->Arg(4096)->Arg(8192)->Complexity();

}  // namespace bench_script2
