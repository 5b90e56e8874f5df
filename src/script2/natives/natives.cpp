/*
 * Turns a class id and method number into a callable native function object, and holds small
 * helpers that dispatchers share. A lookup goes from the id through a sorted index to a table row,
 * whose number also selects an atomic slot where a family can register its own dispatcher. The
 * chosen dispatcher is copied into the function object when it is made, so a registration has to
 * come first: existing objects keep the one they were given. The index and the slots are shared by
 * the whole process.
 */
#include "script2/natives/natives.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "script2/core/coerce.h"
#include "script2/core/paths.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"

namespace tq::script2 {

namespace {
// Doubles as the mark of a replaceable row: registration compares against this address, so the row
// for 2107, which names the empty dispatcher directly, is replaceable too.
constexpr NativeDispatcher kLater = &emptyNativeDispatch;  // served by a later family
}  // namespace

// Row order does not matter to lookups, but ids must be unique: for a repeated id only the
// earliest row would be found. The row count has to match kNativeClassCount, since missing rows
// would become id 0 with a null dispatcher.
const NativeClassRow kNativeClassTable[kNativeClassCount] = {
    {101, &objectNativeDispatch}, {105, kLater},  {667, kLater},  {104, kLater},
    {113, kLater},  {110, kLater},  {106, &numberNativeDispatch},  {107, &booleanNativeDispatch},
    {250, kLater},  {251, &stringNativeDispatch},  {252, &arrayNativeDispatch},  {253, kLater},
    {1999, kLater}, {2100, kLater}, {2101, kLater}, {2108, kLater},
    {2102, kLater}, {2104, kLater}, {2106, kLater}, {2107, &emptyNativeDispatch},
    {2150, kLater}, {2151, kLater}, {2200, kLater}, {2204, kLater},
    {2205, kLater}, {13, kLater},   {12, kLater},   {666, kLater},
    {901, kLater},  {1100, kLater}, {1101, kLater}, {1102, kLater},
    {1103, kLater}, {1105, kLater}, {1106, kLater}, {1107, kLater},
    {1108, kLater}, {1109, kLater}, {1110, kLater}, {1111, kLater},
    {1112, kLater}, {2401, kLater}, {2198, kLater}, {100, &globalFunctionNativeDispatch},
    {1021, kLater}, {1066, kLater}, {1067, kLater}, {103, &dateNativeDispatch},
    {200, &mathNativeDispatch},  {102, &caseNativeDispatch},  {2, kLater},
    {3, &conversionNativeDispatch},  {1, &memberFlagsNativeDispatch},
    {4, &nativeMemberInstallDispatch},  {9, kLater},  {700, kLater},  {800, kLater},
    {900, kLater},  {5, kLater},  {11, kLater},  {500, kLater},  {300, kLater},
    {301, kLater},  {400, kLater},  {600, kLater},  {112, kLater},  {14, kLater},
    {15, kLater},
};

namespace {

struct RowIndex {
  std::array<std::pair<uint32_t, int>, kNativeClassCount> sorted;
  RowIndex() {
    for (int i = 0; i < kNativeClassCount; ++i) sorted[i] = {kNativeClassTable[i].classId, i};
    std::sort(sorted.begin(), sorted.end());
  }
};

// Built once, read-only afterwards (thread-safe static initialisation); it
// holds ids and row numbers only.
const RowIndex& rowIndex() {
  static const RowIndex index;
  return index;
}

// The entries of later families (function pointers only; one per row).
std::array<std::atomic<NativeDispatcher>, kNativeClassCount>& familyDispatchers() {
  // All slots start null, which means the table's own dispatcher applies.
  static std::array<std::atomic<NativeDispatcher>, kNativeClassCount> entries{};
  return entries;
}

}  // namespace

// Unknown ids and rows that already have a real dispatcher are silently ignored, so a family
// cannot displace the language core.
void setFamilyDispatcher(uint32_t classId, NativeDispatcher dispatcher) {
  const int row = nativeClassRow(classId);
  if (row >= 0 && kNativeClassTable[row].dispatcher == kLater) familyDispatchers()[row].store(dispatcher);
}

int nativeClassRow(uint32_t classId) {
  const auto& s = rowIndex().sorted;
  // Row -1 sorts before any real row, so the search lands on the id's first entry: {105, -1} finds
  // {105, 1}. For 108, which is not in the table, it stops at {110, 5}, and the id check turns
  // that into -1.
  auto it = std::lower_bound(s.begin(), s.end(), std::make_pair(classId, -1));
  return it != s.end() && it->first == classId ? it->second : -1;
}

void makeNativeFunction(Script2Runtime& rt, uint32_t classId, uint32_t method, bool withPrototype,
                        Script2Value* out) {
  int row = nativeClassRow(classId);
  if (row < 0) return;
  Script2Value fv = Script2Value::newObject(rt);
  Script2Object* f = fv.object();
  Script2Host& host = rt.host();
  if (withPrototype) {
    Script2Value pv = Script2Value::newObject(rt);
    host.setObjectClass(pv.object(), "Object");
    // Function and prototype refer to each other, and both links are kept out of enumeration and
    // protected from deletion.
    pv.object()->setMemberByName("constructor", fv, kAttrDontEnum | kAttrDontDelete);
    f->setMemberByName("prototype", pv, kAttrDontEnum | kAttrDontDelete);
  }
  // Loaded once, so the null test and the use see the same pointer even if another thread
  // registers meanwhile.
  NativeDispatcher later = familyDispatchers()[row].load();
  f->setNativeDispatcher(later ? later : kNativeClassTable[row].dispatcher);
  // The peer slot carries the method number itself, not a pointer, so there is nothing to free.
  f->setNativePeer(uintptr_t(method));
  host.setObjectClass(f, "Function", true);
  *out = fv;
}

void asNativeDispatch(NativeCallRecord* r) {
  if (r->argc != 2) return;
  Script2Runtime& rt = *r->rt;
  // The conversion wraps, so -1 becomes 4294967295; no row has that id and the result stays
  // untouched.
  uint32_t classId = toUint32(script2ToNumber(rt, r->args[0]));
  uint32_t method = toUint32(script2ToNumber(rt, r->args[1]));
  makeNativeFunction(rt, classId, method, r->method == 1, &r->result);
}

void emptyNativeDispatch(NativeCallRecord*) {}

namespace {
const char* const kBlendModes[16] = {"opaque",     "normal",   "layer",  "multiply",
                                     "screen",     "lighten",  "darken", "difference",
                                     "add",        "subtract", "invert", "alpha",
                                     "erase",      "overlay",  "hardlight", ""};
}  // namespace

const char* blendModeName(int index) {
  return index >= 0 && index < 16 ? kBlendModes[index] : "";
}

// out is written only on success. Names and numbers cover different ranges: "opaque" gives 0,
// which no number can, while the number 15 is accepted although the name search stops at index 14.
bool parseBlendMode(Script2Runtime& rt, const Script2Value& v, int* out) {
  switch (v.kind()) {
    case kKindUndefined:
    case kKindNull:
      *out = 1;
      return true;
    case kKindInt:
    case kKindDouble: {
      double d = v.doubleValue();
      // Written as a negation so that NaN fails as well. 15.9 passes and is cut to 15; 0.5 and 16
      // are refused.
      if (!(d >= 1 && d < 16)) return false;
      *out = int(d);
      return true;
    }
    case kKindString:
    case kKindName: {
      char* text = toCString(rt, v);
      int found = -1;
      for (int i = 0; i < 15 && found < 0; ++i)
        if (std::strcmp(text, kBlendModes[i]) == 0) found = i;
      // Released before the outcome is tested, so both returns below leave nothing allocated.
      std::free(text);
      if (found < 0) return false;
      *out = found;
      return true;
    }
    default:
      return false;
  }
}

// Works backwards by overwriting bytes with terminators, so the buffer keeps its address and the
// caller its ownership. Null is accepted, and a text of nothing but blanks becomes empty.
void trimTrailingWhitespace(char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == '\t' || text[n - 1] == '\n' || text[n - 1] == '\r' ||
                   text[n - 1] == ' '))
    text[--n] = 0;
}

// Values that are not strings pass through unchanged. A string is always replaced, by null if no
// timeline is found or the timeline has no script object.
void resolveClipTargetInPlace(NativeCallRecord* r, Script2Value& v) {
  int k = v.kind();
  if (k != kKindString && k != kKindName) return;
  Script2Runtime& rt = *r->rt;
  char* text = toCString(rt, v);
  Script2Timeline* t = findTargetTimelineChecked(rt, r->timeline, text);
  std::free(text);
  Script2Object* o = t ? rt.host().scriptObjectOf(t) : nullptr;
  v = o ? Script2Value::fromObject(rt, o) : Script2Value::null();
}

Script2Value nativeText(Script2Runtime& rt, const char* text) {
  return Script2Value::fromCString(rt, text, rt.host().governingVersion());
}

}  // namespace tq::script2
