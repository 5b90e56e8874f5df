// Fuzzes building Strings from UTF-8 and converting them back: the String
// maker and the bare converter agree in both strictness modes, text without
// lone surrogates survives a round trip through the UTF-8 temporary, the
// indexed temporary's two maps invert each other, and appending and cutting
// give the same units as doing it on plain arrays.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "vm/core/strings/string.h"
#include "vm/core/strings/utf8.h"

namespace {

using namespace tq;

void check(bool ok) {
  if (!ok) std::abort();
}

struct Env {
  Env() {
    heapInit(HeapConfig());
    collector = new Collector();
    scope = new CollectorEnterScope(collector);
    core = new StringCore(collector);
  }
  Collector* collector;
  CollectorEnterScope* scope;
  StringCore* core;
};

std::vector<char16_t> unitsOf(const String* s) {
  std::vector<char16_t> v;
  for (int32_t i = 0; i < s->length(); ++i) v.push_back(char16_t(s->charCodeAt(i)));
  return v;
}

bool hasLoneSurrogate(const std::vector<char16_t>& u) {
  for (size_t i = 0; i < u.size(); ++i) {
    if (u[i] >= 0xD800 && u[i] <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 &&
        u[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    if (u[i] >= 0xD800 && u[i] <= 0xDFFF) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Env env;
  if (size > 4096) return 0;
  StringCore* core = env.core;
  int32_t n = int32_t(size);

  std::vector<char16_t> expected(size * 2 + 1);
  int32_t count = utf8ToUtf16(data, n, expected.data(), int32_t(expected.size()), false);
  check(count >= 0 && count == utf8ToUtf16(data, n, nullptr, 0, false));
  expected.resize(size_t(count));

  String* s = String::createUTF8(core, data, n);
  check(s != nullptr && unitsOf(s) == expected);
  bool strictFails = utf8ToUtf16(data, n, nullptr, 0, true) < 0;
  check((String::createUTF8(core, data, n, -1, false, true) == nullptr) == strictFails);

  Utf8Temp temp(s);
  if (!hasLoneSurrogate(expected)) {
    String* back = String::createUTF8(core, temp.data(), temp.length(), -1, false, true);
    check(back != nullptr && back->equals(s));
  }

  Utf8IndexedTemp indexed(s);
  for (int32_t off = 0, index = 0; off < indexed.length(); ++index) {
    check(indexed.toByteOffset(index) == off);
    check(indexed.toCharIndex(off) == index);
    uint32_t v;
    int32_t len = utf8DecodeOne(indexed.data() + off, indexed.length() - off, v, true);
    off += len > 0 ? len : 1;
  }

  int32_t cut = s->length() / 2;
  String* left = s->substring(core, 0, cut);
  String* right = s->substring(core, cut, s->length());
  String* joined = String::concat(core, left, right);
  check(joined->equals(s));
  String* twice = joined->append(core, s);
  std::vector<char16_t> doubled = expected;
  doubled.insert(doubled.end(), expected.begin(), expected.end());
  check(unitsOf(twice) == doubled);
  check(joined->equals(s));
  return 0;
}
