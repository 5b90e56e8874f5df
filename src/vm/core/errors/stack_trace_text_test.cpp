/*
 * Checks the printed trace text and the file name rewriting against exact strings. The fixture
 * replaces the printer's method hook with one that prints small fake ids and counts its calls, so
 * a test can tell kept text from text built again. Traces are filled in by hand through at and
 * setFile instead of being captured from running script.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "vm/core/errors/exception.h"
#include "vm/core/printer/text_printer.h"
#include "vm/core/strings/string_test_support.h"

namespace tq {
namespace {

using testing::StringTest;

// Fake methods are small integers; the hook prints "m<n>" and counts calls.
int gMethodWrites = 0;
// The shift keeps a fake pointer for n of 1 or more clear of the words 0 and 1, which format
// skips; the hook shifts back to print n.
MethodInfo* method(uintptr_t n) {
  return reinterpret_cast<MethodInfo*>(n << 4);
}

class StackTraceTextTest : public StringTest {
 protected:
  std::string text(const String* s) {
    TextPrinter p(core());
    p.writeString(s);
    return std::string(p.text());
  }
  void SetUp() override {
    StringTest::SetUp();
    gMethodWrites = 0;
    printerHooks().writeMethod = [](TextPrinter& out, const MethodInfo* m) {
      ++gMethodWrites;
      out.writeChar('m');
      out.writeUInt(uint32_t(reinterpret_cast<uintptr_t>(m) >> 4));
    };
  }
  void TearDown() override {
    // The hooks are reached through a global function and outlive the fixture, so they go back to
    // their defaults here.
    printerHooks() = PrinterHooks();
    StringTest::TearDown();
  }
};

// Element i prints as m(i + 2), so the last printed one, index 63, is m65. The 64 lines have 63
// breaks between them.
TEST_F(StackTraceTextTest, SeventyFramesPrintSixtyFourLinesOnce) {
  StackTrace* t = StackTrace::create(c(), 70);
  for (int32_t i = 0; i < 70; ++i) {
    t->at(i).method = method(uintptr_t(i) + 2);
    t->at(i).line = i;
  }
  t->setFile(0, latin1("main.as"));
  String* s = StackTrace::format(t, core());
  std::string out = text(s);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 63);
  EXPECT_EQ(out.substr(0, 24), "\tat m2[main.as:0]\n\tat m3");
  EXPECT_EQ(out.substr(out.size() - 7), "\tat m65");  // no source file: name only
  EXPECT_EQ(gMethodWrites, 64);
  EXPECT_EQ(StackTrace::format(t, core()), s);  // made once, then kept
  EXPECT_EQ(gMethodWrites, 64);
}

TEST_F(StackTraceTextTest, PseudoFramesAndEmptyElementsAreSkipped) {
  StackTrace* t = StackTrace::create(c(), 4);
  t->at(0).method = reinterpret_cast<MethodInfo*>(uintptr_t(1));  // pseudo-frame
  t->at(1).method = method(7);
  t->at(1).line = 12;
  t->setFile(1, latin1("a;b.as"));
  t->at(2).method = nullptr;
  t->at(3).method = method(8);
  // The leading break comes from element 1, which has a nonzero index although nothing was printed
  // before it. The empty element 2 adds no line.
  EXPECT_EQ(text(StackTrace::format(t, core())), "\n\tat m7[a/b.as:12]\n\tat m8");
}

TEST_F(StackTraceTextTest, DebugRecordSourceNameFollowsTheLine) {
  // Static, because a lambda without captures, as a plain function pointer needs, can still reach
  // it.
  static String* source;
  source = latin1("Main.as");
  StackTrace* t = StackTrace::create(c(), 1);
  t->at(0).method = method(3);
  printerHooks().methodSourceName = [](const MethodInfo*) -> String* { return source; };
  EXPECT_EQ(text(StackTrace::format(t, core())), "\tat m3 <Main.as>");
  source = nullptr;
}

TEST_F(StackTraceTextTest, EmptyTraceIsTheEmptyString) {
  StackTrace* t = StackTrace::create(c(), 0);
  // Compares pointers: no output gives the core's own empty string object.
  EXPECT_EQ(StackTrace::format(t, core()), core()->emptyString());
}

TEST_F(StackTraceTextTest, SourceFileNames) {
  struct Case {
    const char* name;
    const char* printed;
  };
  const Case cases[] = {
      {"src;pkg;Main.as", "src/pkg/Main.as"},
      {"C:\\src;pkg;Main.as", "C:\\src\\pkg\\Main.as"},  // a backslash picks the separator
      {"src/;Main.as", "src/Main.as"},                   // after a separator: dropped
      {"src;;Main.as", "src/Main.as"},                   // after a turned ";": dropped
      {";lead", "/lead"},
      {"plain.as", "plain.as"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TextPrinter p(core());
    printSourceFileName(latin1(k.name), p);
    EXPECT_EQ(p.text(), k.printed);
  }
}

}  // namespace
}  // namespace tq
