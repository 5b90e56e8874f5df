// Test fixture of the string layer: a page heap, an entered collector and a
// StringCore whose shared strings are kept alive by a root over the core and,
// as the script core does, by a reference count of their own (the root alone
// marks them, but a reap of the zero-count table would destroy them).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "vm/core/strings/string.h"

namespace tq::testing {

class TestStringCore : public StringCore {
 public:
  explicit TestStringCore(Collector* c) : StringCore(c), root_(c, this, sizeof(StringCore)) {
    emptyString_ = String::createLatin1(this, "", 0, 0, true);
    rcIncrement(emptyString_);
    for (uint32_t u = 0; u < 128; ++u) {
      char ch = char(u);
      charStrings_[u] = String::createDynamic(c, &ch, 1, 0, true, 0);
      rcIncrement(charStrings_[u]);
    }
  }
  ~TestStringCore() {
    for (String* s : charStrings_) rcDecrement(s);
    rcDecrement(emptyString_);
  }

 private:
  CollectorRoot root_;
};

class StringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!processHeap()) heapInit(HeapConfig());
    collector_ = std::make_unique<Collector>();
    scope_ = std::make_unique<CollectorEnterScope>(collector_.get());
    core_ = std::make_unique<TestStringCore>(collector_.get());
  }
  void TearDown() override {
    setStringPoisoning(false);
    core_.reset();
    scope_.reset();
    collector_.reset();
  }
  StringCore* core() { return core_.get(); }
  Collector* c() { return collector_.get(); }

  String* latin1(const char* s) { return String::createLatin1(core(), s); }
  String* utf16(const std::u16string& s) {
    return String::createUTF16(core(), s.data(), int32_t(s.size()), 1);
  }
  String* utf8(const std::string& s, int32_t width = -1, bool strict = false) {
    return String::createUTF8(core(), reinterpret_cast<const uint8_t*>(s.data()), int32_t(s.size()),
                              width, false, strict);
  }
  // The string's units as UTF-16, whatever its width.
  static std::u16string units(const String* s) {
    std::u16string r;
    for (int32_t i = 0; i < s->length(); ++i) r += char16_t(s->charCodeAt(i));
    return r;
  }

  std::unique_ptr<Collector> collector_;
  std::unique_ptr<CollectorEnterScope> scope_;
  std::unique_ptr<TestStringCore> core_;
};

}  // namespace tq::testing
