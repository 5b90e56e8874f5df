// Self-check of the script core: the value word and its conversions, strings
// and interning, number printing and parsing, names, error messages, a try
// frame catching a thrown value, a value table and its enumeration order,
// and the stack limit every core takes from its thread.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/selfcheck.h"
#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "platform/port/port.h"
#include "vm/core/errors/error_messages.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/names/multiname.h"
#include "vm/core/names/namespace.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"
#include "vm/core/strings/utf8.h"
#include "vm/core/tables/atom_table_object.h"
#include "vm/core/values/atom.h"
#include "vm/core/values/number_to_text.h"
#include "vm/core/values/text_to_number.h"

namespace tq::selfcheck {
namespace {

// A core with no host behind it: no top level, no interrupts.
class HostlessCore final : public ScriptCore {
 public:
  explicit HostlessCore(Collector* c) : ScriptCore(c, 0) {}
  void* createToplevel(void*) override { return nullptr; }
  int32_t defaultApiVersion() override { return 0; }
  void interrupt(Toplevel*, int32_t) override {}
};

// A null string compares as unequal. The UTF-8 temporary lives until the end of the full
// expression, so its c_str() stays valid during strcmp, which stops at the first zero byte.
bool textIs(const String* s, const char* utf8) {
  return s && std::strcmp(Utf8Temp(s).c_str(), utf8) == 0;
}

void values(ScriptCore* core, Collector* c) {
  Atom seven = atomFromInt32(7);
  Atom half = atomFromDouble(c, 0.5);
  // Too large for 32 bits, so it is made as a double; conversion to int32 works modulo 2^32, and
  // 4294967297 - 4294967296 leaves 1.
  Atom big = atomFromDouble(c, 4294967297.0);  // 2^32 + 1
  Atom text = core->newStringLatin1(" 12.5 ")->toAtom();
  std::printf("  7 -> tag %u, 0.5 -> tag %u, \" 12.5 \" -> tag %u\n", atomTag(seven), atomTag(half),
              atomTag(text));
  check(atomIsInteger(seven) && atomIsDouble(half) && atomIsString(text),
        "integers, doubles and strings carry their tags");
  check(atomToNumber(text) == 12.5 && atomToNumber(kTrueAtom) == 1 &&
            std::isnan(atomToNumber(kUndefinedAtom)),
        "to number: \" 12.5 \" is 12.5, true is 1, undefined is NaN");
  check(atomToInt32(big) == 1 && atomToInt32(atomFromDouble(c, -1.9)) == -1,
        "to int32: 2^32 + 1 wraps to 1, -1.9 truncates to -1");
  check(textIs(core->atomToString(half), "0.5") && textIs(core->atomToString(kFalseAtom), "false"),
        "to string: 0.5 and false print as \"0.5\" and \"false\"");
  // Truth of a string depends on its length, not on the number it spells.
  check(!atomToBoolean(core->newStringLatin1("")->toAtom()) && atomToBoolean(text),
        "to boolean: the empty string is false, other strings true");
}

void strings(ScriptCore* core) {
  String* hello = core->newStringLatin1("Hello");
  // The two escaped bytes encode one character, so the result has 5 + 7 = 12 units although its
  // UTF-8 form takes 13 bytes.
  String* joined = hello->append(core, core->newStringUTF8(", w\xC3\xB6rld"));
  std::printf("  built \"%s\", %d units\n", Utf8Temp(joined).c_str(), joined->length());
  check(textIs(joined, "Hello, w\xC3\xB6rld") && joined->length() == 12,
        "a Latin-1 and a UTF-8 string appended into one");
  String* first = core->internStringLatin1("selfcheck");
  // This text is built as a separate string first, so the equal pointers below can come only from
  // interning.
  String* second = core->internString(core->newStringUTF8("selfcheck"));
  check(first == second && first->isInterned(), "interning equal text twice gives one object");
}

void numbers() {
  struct Printed {
    double value;
    NumberTextMode mode;
    // Counts digits after the point for kFixed and kExponential, but significant digits for
    // kPrecision: 123.456 gives 123.46 with two fixed digits and 123.5 with a precision of four.
    int32_t digits;
    const char* text;
  };
  const Printed printed[] = {
      {0.1 + 0.2, NumberTextMode::kShortest, 0, "0.30000000000000004"},
      {1e21, NumberTextMode::kShortest, 0, "1e+21"},
      {-0.0, NumberTextMode::kShortest, 0, "0"},
      {123.456, NumberTextMode::kFixed, 2, "123.46"},
      {123.456, NumberTextMode::kPrecision, 4, "123.5"},
      {12345, NumberTextMode::kExponential, 2, "1.23e+4"},
  };
  bool allPrinted = true;
  for (const Printed& p : printed) {
    NumberTextBuffer buffer;
    std::string_view text = numberToText(buffer, p.mode, p.digits, p.value, 0);
    // A string_view need not end in a zero byte, so its length is passed along with the pointer.
    std::printf("  %.17g -> \"%.*s\"\n", p.value, int(text.size()), text.data());
    // One mismatch keeps the flag false, yet the loop goes on so that every row is printed.
    allPrinted = allPrinted && text == p.text;
  }
  check(allPrinted, "numbers print in shortest, fixed, precision and exponential forms");

  struct Parsed {
    const char* text;
    double value;  // NaN: not a number
  };
  // Empty text converts to 0, while digits followed by other letters make the whole text NaN.
  const Parsed parsed[] = {{"  0x1F ", 31}, {"1e3", 1000}, {"-.5", -0.5}, {"", 0}, {"12px", NAN}};
  bool allParsed = true;
  for (const Parsed& p : parsed) {
    double v = textToNumber(std::string_view(p.text));
    // NaN never equals itself, so a row expecting it has to be tested with isnan.
    allParsed = allParsed && (std::isnan(p.value) ? std::isnan(v) : v == p.value);
  }
  check(allParsed, "text to number: hex, exponent, fraction, empty text and trailing junk");
  check(parseInteger(std::string_view("101"), 2, false) == 5, "\"101\" in radix 2 is 5");
}

void names(ScriptCore* core) {
  String* x = core->internStringLatin1("x");
  Namespace* pub = core->publicNamespace();
  Namespace* other =
      core->newNamespaceForUri(core->internStringLatin1("tq.selfcheck"), Namespace::kNamespace);
  Multiname qualified(pub, x);
  // Both slots are filled before the set is used. The public namespace sits in the second one, so
  // a match has to look beyond the first.
  NamespaceSet* set = NamespaceSet::create(core->collector(), 2);
  set->set(0, other);
  set->set(1, pub);
  check(Multiname(set, x).matches(&qualified), "a name looked up in a set matches public::x");
  // Both names share the same interned string x; only the namespace differs.
  check(!Multiname(other, x).matches(&qualified), "the same name in another namespace does not");
}

void errors(ScriptCore* core) {
  String* message = core->getErrorMessage(1009);
  std::printf("  %s\n", errorMessageLine(1009, true).c_str());
  check(textIs(message, "Error #1009"), "error 1009 formats as \"Error #1009\"");

  // Starts as undefined so that a handler that never ran fails the string test below.
  Atom caught = kUndefinedAtom;
  bool afterThrow = false;
  // Both lambdas capture by reference. throwAtom leaves the body at once, so the assignment after
  // it must not run; the handler then carries the thrown value out to `caught`.
  runTryCatch(
      core,
      [&] {
        throwAtom(core, core->newStringLatin1("thrown")->toAtom());
        afterThrow = true;
      },
      [&](Exception* e) { caught = e->value(); });
  // The tag is tested before the pointer is cast, since the cast to String is valid only for a
  // string atom.
  check(!afterThrow && atomIsString(caught) &&
            textIs(static_cast<String*>(atomPointer(caught)), "thrown"),
        "a try frame caught a thrown value");
}

void table(ScriptCore* core) {
  AtomTableObject* t = AtomTableObject::create(core->collector(), 4);
  Atom key = core->internStringLatin1("answer")->toAtom();
  t->put(key, atomFromInt32(42));
  // Fifty integer keys join the string key, far more than the 4 passed to create, so the entry put
  // first must still be found after growth. The last value is 49 * 49 = 2401.
  for (int i = 0; i < 50; ++i) t->put(atomFromInt32(i), atomFromInt32(i * i));
  check(t->get(key) == atomFromInt32(42) && t->get(atomFromInt32(49)) == atomFromInt32(2401),
        "a value table grew to 51 entries and finds them by string and integer keys");
  t->remove(key);
  // get alone can't tell a missing key from one stored with undefined, so contains is asked too.
  check(!t->contains(key) && t->get(key) == kUndefinedAtom, "a removed key reads undefined");
  // Keys made in one order, put in another: enumeration follows the puts.
  Atom made[3];
  for (int i = 0; i < 3; ++i)
    made[i] = core->internStringLatin1(i == 0 ? "first" : i == 1 ? "second" : "third")->toAtom();
  AtomTableObject* ordered = AtomTableObject::create(core->collector(), 4);
  // Puts "third", "first", "second", which differs from the order in which the keys were made.
  for (int i : {2, 0, 1}) ordered->put(made[i], kTrueAtom);
  AtomHashtable& o = ordered->table();
  // Index 0 both starts the enumeration and marks its end; each call takes the index returned
  // before it. Declarators are evaluated left to right, so b may use a, and c may use b.
  int32_t a = o.nextIndex(0), b = o.nextIndex(a), c = o.nextIndex(b);
  check(o.keyAt(a) == made[2] && o.keyAt(b) == made[0] && o.keyAt(c) == made[1] &&
            o.nextIndex(c) == 0,
        "a value table enumerates its keys in the order they were put");
}

void stackLimit(ScriptCore* core) {
  ThreadStackBounds bounds = threadStackBounds();
  // The address of a local marks where the running frame is. The stack grows downwards, so a
  // usable limit lies above the stack's low end and below this address.
  char probe;
  uintptr_t here = reinterpret_cast<uintptr_t>(&probe);
  std::printf("  stack %#zx-%#zx, limit %#zx\n", size_t(bounds.low), size_t(bounds.high),
              size_t(core->stackLimit()));
  check(core->stackLimit() > bounds.low && core->stackLimit() < here,
        "the core's stack limit lies in this thread's stack, below the running frame");
}

}  // namespace

void scriptCore() {
  section("script core");
  Collector collector;
  // The scope enters the collector before the core is made on it, and stays open while the helpers
  // allocate strings, doubles and tables.
  CollectorEnterScope scope(&collector);
  auto* core = new HostlessCore(&collector);
  values(core, &collector);
  strings(core);
  numbers();
  names(core);
  errors(core);
  table(core);
  stackLimit(core);
  // The core goes first, by hand; the scope and then the collector are destroyed when the function
  // returns, so both still exist while the core is torn down.
  delete core;
}

}  // namespace tq::selfcheck
