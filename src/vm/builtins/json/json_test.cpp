// JSON parse and stringify over the object model's world with the typed
// fixture classes; a differential run against Node (skipped without it);
// collections forced from inside replacers and toJSON.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "vm/builtins/describe/typed_fixture.h"
#include "vm/builtins/json/json.h"
#include "vm/core/errors/exception.h"
#include "vm/core/strings/string.h"
#include "vm/core/values/node_finder.h"
#include "vm/core/values/text_to_number.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

class JsonTest : public ::testing::Test, public testing::TypedWorld {
 protected:
  void SetUp() override { setUpTyped(); }
  void TearDown() override {
    c()->collect(true, false);
    EXPECT_EQ(c()->verifierFailures(), 0u);
    tearDownTyped();
  }

  Atom parse(const std::string& utf8) { return parseJSONText(top(), utf8); }
  // The text, or "<skipped>".
  std::string stringify(Atom v, const char* gap = "", ScriptObject* list = nullptr,
                        ScriptObject* replacer = nullptr) {
    String* s = jsonStringify(top(), v, list, replacer, core()->newStringUTF8(gap), nullptr);
    return s ? utf8Text(s) : "<skipped>";
  }
  std::string roundTrip(const std::string& doc) { return stringify(parse(doc)); }
  // "#id" of the script error f raised, or "" for none.
  template <class F>
  std::string error(F&& f) {
    auto [id, cls] = raised(f);
    return id ? cls + " #" + std::to_string(id) : "";
  }
  ScriptObject* object() {
    ClassClosure* oc = top()->objectClass();
    return ScriptObject::create(oc->instanceVTable(), oc->prototype());
  }
};

TEST_F(JsonTest, ParsesEveryValueKind) {
  Atom a = parse(" \t\r\n[1, 2.5e1, -0, \"\\u00e9x\\n\", true, false, null, {}, -12, 0.5, 1E-2, 007] ");
  auto* o = static_cast<ScriptObject*>(atomPointer(a));
  ASSERT_NE(o->toArrayObject(), nullptr);
  EXPECT_EQ(o->getLengthProperty(), 12u);
  EXPECT_EQ(atomTag(o->getUintProperty(0)), uint32_t(kAtomInteger));
  EXPECT_EQ(atomToNumber(o->getUintProperty(1)), 25.0);
  Atom negZero = o->getUintProperty(2);
  ASSERT_EQ(atomTag(negZero), uint32_t(kAtomDouble)) << "-0 stays a double";
  EXPECT_TRUE(std::signbit(atomDoubleValue(negZero)));
  EXPECT_EQ(text(o->getUintProperty(3)), "\xC3\xA9x\n");
  EXPECT_EQ(o->getUintProperty(4), kTrueAtom);
  EXPECT_EQ(o->getUintProperty(5), kFalseAtom);
  EXPECT_EQ(o->getUintProperty(6), kNullObjectAtom);
  EXPECT_EQ(atomToNumber(o->getUintProperty(11)), 7.0) << "leading zeros are accepted";

  struct Case {
    const char* doc;
    const char* text;
  } cases[] = {
      {"5", "5"},
      {"\"s\"", "\"s\""},
      {"null", "null"},
      {"  true ", "true"},
      {"{\"a\":1,\"a\":2}", "{\"a\":2}"},
      {"[[],[[]],{}]", "[[],[[]],{}]"},
      {"\"a\\\"b\\\\c\\/d\\b\\f\\r\\t\"", "\"a\\\"b\\\\c/d\\b\\f\\r\\t\""},
      {"123456789012", "123456789012"},
      {"-2147483648", "-2147483648"},
      {"1e400", "null"},  // Infinity is written as null
      {"{\"\xC3\xA9\":\"\xE2\x82\xAC\"}", "{\"\xC3\xA9\":\"\xE2\x82\xAC\"}"},
  };
  for (const Case& k : cases) EXPECT_EQ(roundTrip(k.doc), k.text) << k.doc;

  // An index name is stored as the index.
  auto* idx = static_cast<ScriptObject*>(atomPointer(parse("{\"3\":\"x\"}")));
  EXPECT_TRUE(idx->hasUintProperty(3));
  // A \u escape keeps its unit, a lone surrogate included.
  auto* lone = static_cast<String*>(atomPointer(parse("\"\\ud800\\uDC00\\udc01\"")));
  ASSERT_EQ(lone->length(), 3);
  EXPECT_EQ(lone->charCodeAt(0), 0xD800u);
  EXPECT_EQ(lone->charCodeAt(2), 0xDC01u);
}

// Numbers read without the full conversion (short decimals) give exactly
// the full conversion's double: digit counts around 2^53 and 10^16, points
// anywhere, exponents around the exact powers of ten (22), leading zeros,
// signs and minus zero, all in one document.
TEST_F(JsonTest, ArraysOfAnyLengthKeepTheirElementsInOrder) {
  // Elements wait on the stack and are stored a run at a time: lengths
  // around the run, nested arrays of other lengths between them, and a long
  // array of objects whose parse reaps many times while elements wait.
  auto array = [](int n, int depth, auto&& self) -> std::string {
    std::string t = "[";
    for (int i = 0; i < n; ++i) {
      if (i) t += ",";
      t += depth && i % 5 == 2 ? self((i * 7) % 35, depth - 1, self) : std::to_string(i);
    }
    return t + "]";
  };
  for (int n : {0, 1, 2, 15, 16, 17, 31, 32, 33, 48, 70}) {
    const std::string doc = array(n, 2, array);
    EXPECT_EQ(roundTrip(doc), doc) << n;
  }
  std::string records = "[";
  for (int i = 0; i < 3000; ++i)
    records += (i ? ",{\"k\":[" : "{\"k\":[") + std::to_string(i) + ",\"v" + std::to_string(i) + "\"]}";
  records += "]";
  EXPECT_EQ(roundTrip(records), records);
}

TEST_F(JsonTest, NumbersReadAsTheFullConversionReadsThem) {
  std::mt19937_64 rng(1913);
  std::vector<std::string> texts = {"9007199254740992", "9007199254740993", "9007199254740992.5",
                                    "1e22", "1e23", "4.5e-22", "123456789e-31", "0.1", "-0.0",
                                    "0.0000000000000000000001", "00012.50", "12345678901234567",
                                    "1234567890123456.7", "8.988465674311579e307", "5e-324",
                                    "1E+5", "2.5e+22", "9.5e-23"};
  for (int i = 0; i < 20000; ++i) {
    std::string t = rng() % 4 == 0 ? "-" : "";
    const int digits = 1 + int(rng() % 19);
    const int point = int(rng() % (digits + 1));
    for (int d = 0; d < digits; ++d) {
      if (d == point && d > 0) t += '.';
      t += char('0' + rng() % 10);
    }
    if (rng() % 2) t += (rng() % 2 ? "e-" : "e") + std::to_string(rng() % 30);
    texts.push_back(t);
  }
  std::string doc = "[";
  for (const std::string& t : texts) doc += (doc.size() > 1 ? "," : "") + t;
  auto* a = static_cast<ScriptObject*>(atomPointer(parse(doc + "]")));
  ASSERT_EQ(a->getLengthProperty(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    const double expected = textToNumber(std::string_view(texts[i]));
    const double got = atomToNumber(a->getUintProperty(uint32_t(i)));
    ASSERT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(expected)) << texts[i];
  }
}

// Each object's table is sized from the last object closed at its depth:
// siblings that grow past that size, shrink below it, pass the largest size
// remembered or nest at other depths keep every member.
TEST_F(JsonTest, ObjectsOfChangingShapesKeepEveryMember) {
  const int sizes[] = {8, 8, 20, 1, 3, 70, 2, 0, 9};
  std::string doc = "[";
  for (int s : sizes) {
    if (doc.size() > 1) doc += ",";
    doc += "{";
    for (int k = 0; k < s; ++k)
      doc += (k ? ",\"k" : "\"k") + std::to_string(k) + "\":" + std::to_string(k * 3) + ",\"" + std::to_string(k) +
             "\":{\"in\":" + std::to_string(k) + "}";
    doc += "}";
  }
  doc += "]";
  auto* a = static_cast<ScriptObject*>(atomPointer(parse(doc)));
  for (uint32_t i = 0; i < std::size(sizes); ++i) {
    Atom o = a->getUintProperty(i);
    for (int k = 0; k < sizes[i]; ++k) {
      std::string name = "k" + std::to_string(k);
      EXPECT_EQ(atomToNumber(top()->getPublicProperty(o, name.c_str())), k * 3.0) << i << " " << name;
      Atom inner = static_cast<ScriptObject*>(atomPointer(o))->getUintProperty(uint32_t(k));
      EXPECT_EQ(atomToNumber(top()->getPublicProperty(inner, "in")), double(k)) << i << " " << k;
    }
    EXPECT_EQ(top()->getPublicProperty(o, ("k" + std::to_string(sizes[i])).c_str()), kUndefinedAtom);
  }
}

// Siblings whose names at one place differ by a suffix, an escape or a
// quote, and short values that repeat, collide or pass eight units: every
// member reads back as written, from an 8-bit and from a 16-bit source.
TEST_F(JsonTest, RememberedNamesAndShortValuesReadBackExactly) {
  struct Record {
    const char* json;
    std::vector<std::pair<const char*, const char*>> members;
  };
  const std::vector<Record> records = {
      {R"({"ab":"tag","abc":"tagged"})", {{"ab", "tag"}, {"abc", "tagged"}}},
      {R"({"abc":"tag","ab":"tag1"})", {{"abc", "tag"}, {"ab", "tag1"}}},
      {R"({"a\"b":"x\\y","ab":"tag"})", {{"a\"b", "x\\y"}, {"ab", "tag"}}},
      {R"({"ab":"12345678","abc":"123456789"})", {{"ab", "12345678"}, {"abc", "123456789"}}},
      {R"({"\u0061b":"tag","abc":"12345678"})", {{"ab", "tag"}, {"abc", "12345678"}}},
      {R"({"ab":"tagged","abc":"tag","a":"ta"})", {{"ab", "tagged"}, {"abc", "tag"}, {"a", "ta"}}},
      {R"({"ab":"12345679","abc":"ta"})", {{"ab", "12345679"}, {"abc", "ta"}}},
      // "tagaep" and "tag" fall on one place of the parser's short-value table.
      {R"({"ab":"tagaep","abc":"tag"})", {{"ab", "tagaep"}, {"abc", "tag"}}},
  };
  for (const char* wide : {"", ",\"\u20AC\""}) {
    std::string doc = "[";
    for (const Record& r : records) doc += std::string(doc.size() > 1 ? "," : "") + r.json;
    doc += std::string(wide) + "]";
    SCOPED_TRACE(doc);
    Atom a = parse(doc);
    for (uint32_t i = 0; i < records.size(); ++i) {
      Atom o = static_cast<ScriptObject*>(atomPointer(a))->getUintProperty(i);
      for (auto [name, value] : records[i].members)
        EXPECT_EQ(text(top()->getPublicProperty(o, name)), value) << i << " " << name;
      std::string back = roundTrip(records[i].json);
      EXPECT_EQ(std::count(back.begin(), back.end(), ':'),
                std::ptrdiff_t(records[i].members.size()))
          << back;
    }
  }
}

TEST_F(JsonTest, MalformedTextRaises1132) {
  const char* bad[] = {"[1,]", "{\"a\":1,}", "{a:1}", "'x'", ".5", "5.", "-", "[", "", "   ", "\"\t\"",
                       "nullx", "[1 2]", "\"\\x\"", "\"abc", "\"\\u12\"", "1e", "tru", "{\"a\" 1}",
                       "{1:2}", "]", "1 2", "+1", "\"\\", "[1,,2]", "{\"a\":}", "\x01", "NaN"};
  for (const char* doc : bad) EXPECT_EQ(error([&] { parse(doc); }), "SyntaxError #1132") << doc;
  EXPECT_EQ(error([&] { jsonParse(top(), nullptr); }), "SyntaxError #1132");
}

TEST_F(JsonTest, SkippedValuesAndNumbers) {
  ScriptObject* o = object();
  FunctionObject* fn = function([](MethodEnv*, int32_t, Atom*) { return kUndefinedAtom; });
  o->setAtomProperty(str("u"), kUndefinedAtom);
  o->setAtomProperty(str("f"), fn->toAtom());
  o->setAtomProperty(str("n"), num(NAN));
  EXPECT_EQ(stringify(o->toAtom()), "{\"n\":null}");
  EXPECT_EQ(stringify(arr({kUndefinedAtom, fn->toAtom(), num(INFINITY), num(-INFINITY), num(0.1)})->toAtom()),
            "[null,null,null,null,0.1]");
  EXPECT_EQ(stringify(kUndefinedAtom), "<skipped>");
  EXPECT_EQ(stringify(fn->toAtom()), "<skipped>");
  EXPECT_EQ(stringify(str("\x1f/\x7f")), "\"\\u001f/\x7f\"");
}

TEST_F(JsonTest, GapLayout) {
  ScriptObject* one = object();
  one->setAtomProperty(str("a"), atomFromInt32(1));
  EXPECT_EQ(stringify(one->toAtom(), "  "), "{\n  \"a\": 1\n}");
  EXPECT_EQ(stringify(object()->toAtom(), "  "), "{}");
  EXPECT_EQ(stringify(arr({})->toAtom(), "  "), "[]");
  ScriptObject* nested = object();
  nested->setAtomProperty(str("k"), arr({atomFromInt32(1), arr({})->toAtom()})->toAtom());
  EXPECT_EQ(stringify(nested->toAtom(), "--"), "{\n--\"k\": [\n----1,\n----[]\n--]\n}");
  EXPECT_EQ(stringify(arr({kUndefinedAtom})->toAtom(), "\t"), "[\n\tnull\n]");
}

TEST_F(JsonTest, CyclesRaise1129AndRepeatsAreWrittenTwice) {
  ScriptObject* o = object();
  o->setAtomProperty(str("self"), o->toAtom());
  EXPECT_EQ(error([&] { stringify(o->toAtom()); }), "TypeError #1129");
  ArrayObject* a = arr({});
  Atom self = a->toAtom();
  a->push(1, &self);
  EXPECT_EQ(error([&] { stringify(a->toAtom()); }), "TypeError #1129");
  ScriptObject* leaf = object();
  leaf->setAtomProperty(str("v"), atomFromInt32(2));
  EXPECT_EQ(stringify(arr({leaf->toAtom(), leaf->toAtom()})->toAtom()), "[{\"v\":2},{\"v\":2}]");
  // The set is left clean after an error: the same object writes again.
  ScriptObject* ok = object();
  EXPECT_EQ(stringify(ok->toAtom()), "{}");
}

// Past 32 levels the open objects are also kept in a set: a cycle that
// deep is still found, a repeat that deep is not one, and the names and
// toJSON look-ups remembered across records give what a fresh look-up
// gives, also after a toJSON changed a prototype midway.
TEST_F(JsonTest, DeepCyclesAndRememberedLookups) {
  auto chain = [&](int depth, ScriptObject*& innermost) {
    ScriptObject* outer = object();
    innermost = outer;
    for (int k = 0; k < depth; ++k) {
      ScriptObject* next = object();
      innermost->setAtomProperty(str("n"), next->toAtom());
      innermost = next;
    }
    return outer;
  };
  ScriptObject* last = nullptr;
  ScriptObject* cyclic = chain(34, last);
  ScriptObject* mid = last;  // 35 levels in, past the directly searched ones
  ScriptObject* tail = chain(6, last);
  mid->setAtomProperty(str("t"), tail->toAtom());
  last->setAtomProperty(str("back"), mid->toAtom());
  EXPECT_EQ(error([&] { stringify(cyclic->toAtom()); }), "TypeError #1129");
  ScriptObject* deep = chain(36, last);
  ScriptObject* leaf = object();
  last->setAtomProperty(str("a"), leaf->toAtom());
  last->setAtomProperty(str("b"), leaf->toAtom());
  std::string text = stringify(deep->toAtom());
  // A plain object's members come in its table's (address) order.
  EXPECT_TRUE(text.find("{\"a\":{},\"b\":{}}") != std::string::npos ||
              text.find("{\"b\":{},\"a\":{}}") != std::string::npos)
      << text;

  static ScriptObject* proto;
  static FunctionObject* onProto;
  ScriptObject* a = object();
  a->setAtomProperty(str("v"), atomFromInt32(1));
  ScriptObject* c = object();
  c->setAtomProperty(str("v"), atomFromInt32(3));
  proto = a->delegate();
  onProto = function([](MethodEnv* env, int32_t, Atom*) {
    return env->toplevel()->core()->newStringLatin1("P")->toAtom();
  });
  FunctionObject* own = function([](MethodEnv* env, int32_t, Atom*) {
    ScriptCore* core = env->toplevel()->core();
    proto->setAtomProperty(core->internStringLatin1("toJSON")->toAtom(), onProto->toAtom());
    return core->newStringLatin1("B")->toAtom();
  });
  ScriptObject* b = object();
  b->setAtomProperty(str("toJSON"), own->toAtom());
  EXPECT_EQ(stringify(arr({a->toAtom(), b->toAtom(), c->toAtom()})->toAtom()), "[{\"v\":1},\"B\",\"P\"]");
  proto->deleteAtomProperty(str("toJSON"));
  EXPECT_EQ(stringify(arr({a->toAtom(), c->toAtom(), a->toAtom()})->toAtom(), " "),
            "[\n {\n  \"v\": 1\n },\n {\n  \"v\": 3\n },\n {\n  \"v\": 1\n }\n]");
}

TEST_F(JsonTest, TypedObjectsWriteVariablesThenReadableAccessorsThenDynamics) {
  ScriptObject* shape = make(0);
  shape->setAtomProperty(str("dyn"), str("d"));
  // x, label, kind (null String), z (urn:extra), then area and both; cache
  // is [Transient], sink write-only, hidden private.
  EXPECT_EQ(stringify(shape->toAtom()), "{\"x\":0,\"label\":null,\"kind\":null,\"z\":0,\"area\":12.5,\"both\":3,\"dyn\":\"d\"}");
  EXPECT_EQ(stringify(make(1)->toAtom()),
            "{\"x\":0,\"label\":null,\"kind\":null,\"z\":0,\"side\":0,\"area\":12.5,\"both\":3,\"diag\":4}");
  EXPECT_EQ(stringify(make(2)->toAtom()), "{}");
}

TEST_F(JsonTest, ToJSONReplacerAndPropertyList) {
  // toJSON on Object's prototype applies to objects; its key is the
  // member's name or the index as a String.
  static std::vector<std::string>* seen;
  std::vector<std::string> keys;
  seen = &keys;
  FunctionObject* toJSON = function([](MethodEnv* env, int32_t argc, Atom* argv) {
    Toplevel* t = env->toplevel();
    seen->push_back(utf8Text(t->core()->atomToString(argv[1])));
    return t->core()->newStringLatin1("J")->toAtom();
  });
  ScriptObject* holder = object();
  ScriptObject* inner = object();
  holder->setAtomProperty(str("a"), arr({inner->toAtom()})->toAtom());
  ScriptObject* proto = static_cast<ScriptObject*>(atomPointer(inner->toAtom()))->delegate();
  proto->setAtomProperty(str("toJSON"), toJSON->toAtom());
  EXPECT_EQ(stringify(holder->toAtom()), "\"J\"") << "the holder itself has toJSON through the prototype";
  EXPECT_EQ(keys, std::vector<std::string>{""});
  proto->deleteAtomProperty(str("toJSON"));

  // The replacer sees the holder as receiver and every key as a String.
  static std::string* trace;
  std::string log;
  trace = &log;
  FunctionObject* replacer = function([](MethodEnv* env, int32_t, Atom* argv) {
    ScriptCore* core = env->toplevel()->core();
    *trace += "[" + utf8Text(core->atomToString(argv[1])) + "]";
    if (atomIsString(argv[1]) && utf8Text(static_cast<String*>(atomPointer(argv[1]))) == "drop") return kUndefinedAtom;
    return argv[2];
  });
  ScriptObject* doc = object();
  doc->setAtomProperty(str("drop"), atomFromInt32(1));
  doc->setAtomProperty(str("list"), arr({atomFromInt32(7)})->toAtom());
  std::string out = stringify(doc->toAtom(), "", nullptr, replacer);
  EXPECT_EQ(out, "{\"list\":[7]}");
  EXPECT_NE(log.find("[]"), std::string::npos);
  EXPECT_NE(log.find("[0]"), std::string::npos);

  // A property list names members by String or non-negative int; other
  // elements are skipped; duplicates are written twice.
  ScriptObject* p = object();
  p->setAtomProperty(str("b"), atomFromInt32(2));
  p->setUintProperty(1, str("one"));
  p->setAtomProperty(str("c"), atomFromInt32(3));
  ArrayObject* list = arr({str("b"), atomFromInt32(1), atomFromInt32(-1), kTrueAtom, str("b"), str("none")});
  EXPECT_EQ(stringify(p->toAtom(), "", list), "{\"b\":2,\"1\":\"one\",\"b\":2}");
}

// toJSON on the prototypes of the primitive classes applies to their
// values; one that removes itself is not called again (what the
// serialiser remembers of a prototype lasts only until script runs).
TEST_F(JsonTest, PrimitiveToJSON) {
  static int calls;
  calls = 0;
  FunctionObject* once = function([](MethodEnv* env, int32_t, Atom* argv) {
    Toplevel* t = env->toplevel();
    ++calls;
    ScriptObject* proto = t->builtinClass(builtin_classes::kString)->prototype();
    proto->deleteAtomProperty(t->core()->internStringLatin1("toJSON")->toAtom());
    return t->core()->concatStrings(t->core()->atomToString(argv[0]), t->core()->newStringLatin1("?"))->toAtom();
  });
  ScriptObject* stringProto = top()->builtinClass(builtin_classes::kString)->prototype();
  stringProto->setAtomProperty(str("toJSON"), once->toAtom());
  EXPECT_EQ(stringify(arr({str("a"), str("b")})->toAtom()), "[\"a?\",\"b\"]");
  EXPECT_EQ(calls, 1);
}

TEST_F(JsonTest, ExceptionsFromCallbacksPropagate) {
  FunctionObject* thrower = function([](MethodEnv* env, int32_t, Atom*) -> Atom {
    env->toplevel()->throwRangeError(1125);
  });
  EXPECT_EQ(error([&] { stringify(arr({atomFromInt32(1)})->toAtom(), "", nullptr, thrower); }), "RangeError #1125");
  // And the serialiser is usable afterwards.
  EXPECT_EQ(stringify(arr({atomFromInt32(1)})->toAtom()), "[1]");
}

// Replacers that allocate and force full collections while the holders,
// the output and the parsed documents are live; the heap verifier (on in
// this world) checks every pause.
TEST_F(JsonTest, CollectionsInsideCallbacks) {
  static Collector* collector;
  static int calls;
  collector = c();
  calls = 0;
  FunctionObject* churn = function([](MethodEnv* env, int32_t, Atom* argv) {
    ScriptCore* core = env->toplevel()->core();
    for (int i = 0; i < 20; ++i) core->newStringLatin1("garbage garbage garbage");
    if (++calls % 16 == 0) collector->collect(true, false);
    if (atomIsString(argv[2])) return core->concatStrings(static_cast<String*>(atomPointer(argv[2])), core->newStringLatin1("!"))->toAtom();
    return argv[2];
  });
  std::string doc = "[";
  for (int i = 0; i < 200; ++i) doc += std::string(i ? "," : "") + "{\"k" + std::to_string(i) + "\":\"v\",\"n\":[1,\"s\"]}";
  doc += "]";
  Atom v = parse(doc);
  c()->collect(true, false);
  std::string out = stringify(v, " ", nullptr, churn);
  EXPECT_GT(calls, 800);
  Atom back = parse(out);
  c()->collect(true, false);
  EXPECT_EQ(static_cast<ScriptObject*>(atomPointer(back))->getLengthProperty(), 200u);
  EXPECT_NE(out.find("\"v!\""), std::string::npos);
}

TEST_F(JsonTest, PlayerEntryUsesUtf8) {
  Atom v = parse("{\"name\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\",\"n\":[1,2]}");
  auto* o = static_cast<ScriptObject*>(atomPointer(v));
  String* name = static_cast<String*>(atomPointer(top()->getPublicProperty(v, "name")));
  EXPECT_EQ(name->length(), 7) << "the emoji is two units";
  std::string out = stringifyJSONText(top(), top()->getPublicProperty(v, "name"));
  EXPECT_EQ(out, "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"");
  EXPECT_EQ(stringifyJSONText(top(), top()->getPublicProperty(v, "n"), 2), "[\n  1,\n  2\n]");
  EXPECT_EQ(stringifyJSONText(top(), kUndefinedAtom), "null");
  (void)o;
}

// --- against Node --------------------------------------------------------------

std::string runNode(const std::string& node, const std::string& script, const std::string& data) {
  fs::path dir = fs::temp_directory_path();
  std::string stem = "tq_json_" + std::to_string(::getpid());
  fs::path js = dir / (stem + ".js"), in = dir / (stem + ".txt");
  std::ofstream(js) << script;
  std::ofstream(in, std::ios::binary) << data;
  std::string command = node + " " + js.string() + " " + in.string();
  std::string result;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) result.append(buf, n);
    if (::pclose(p) != 0) result = "<node failed>";
  }
  fs::remove(js);
  fs::remove(in);
  return result;
}

// A seeded document generator: every value kind, escapes, white space and
// nesting down to `depth`.
struct DocGen {
  std::mt19937 rng;
  explicit DocGen(uint32_t seed) : rng(seed) {}
  int pick(int n) { return int(rng() % uint32_t(n)); }
  std::string ws() {
    static const char* kWs[] = {"", "", " ", "\n", "\t ", "\r\n"};
    return kWs[pick(6)];
  }
  std::string str() {
    static const char* kPieces[] = {"a", "Z", " ", "\\n", "\\\"", "\\\\", "\\/", "\\u00e9", "\\u20AC",
                                    "\\ud83d\\ude00", "\xC3\xA9", "\\t", "\\u0001", "x y", "\\b\\f\\r"};
    std::string s = "\"";
    for (int n = pick(6); n > 0; --n) s += kPieces[pick(15)];
    return s + "\"";
  }
  std::string number() {
    static const char* kNums[] = {"0", "-0", "1", "-17", "3.25", "1e3", "2E-3", "-0.5e+2", "123456789012",
                                  "2147483647", "-2147483649", "0.1", "1e21", "5e-7", "9007199254740993"};
    return kNums[pick(15)];
  }
  std::string value(int depth) {
    int k = pick(depth > 0 ? 9 : 6);
    switch (k) {
      case 0: return "true";
      case 1: return "false";
      case 2: return "null";
      case 3:
      case 4: return number();
      case 5: return str();
      case 6:
      case 7: {
        std::string s = "[" + ws();
        for (int n = pick(4), i = 0; i < n; ++i) s += (i ? "," : "") + ws() + value(depth - 1) + ws();
        return s + "]";
      }
      default: {
        std::string s = "{" + ws();
        for (int n = pick(4), i = 0; i < n; ++i)
          s += (i ? "," : "") + ws() + "\"k" + std::to_string(pick(6)) + "\"" + ws() + ":" + ws() + value(depth - 1);
        return s + ws() + "}";
      }
    }
  }
};

// Parsed documents equal Node's values, and our text of them (with a gap)
// is what Node writes for the same value with its members in our order;
// malformed variants fail where Node's parser fails. Node gets the cases
// one a line (documents as JSON strings) and answers one line each.
TEST_F(JsonTest, AgreesWithNode) {
  std::string node = testing::findNode();
  if (node.empty()) GTEST_SKIP() << "node is not on PATH";
  DocGen gen(20261218);
  // Gaps of white space only: Node reads our text back.
  static const char* kGaps[] = {"", " ", "  ", "\t", "\n", "          "};
  std::vector<std::string> docs;
  for (int i = 0; i < 300; ++i) docs.push_back(gen.ws() + gen.value(1 + i % 6) + gen.ws());
  // A deep one.
  docs.push_back(std::string(200, '[') + "1" + std::string(200, ']'));
  // Malformed variants: one byte replaced, dropped or doubled.
  std::vector<std::string> broken;
  for (int i = 0; i < 300; ++i) {
    std::string d = docs[size_t(i)];
    if (d.empty()) continue;
    size_t at = size_t(gen.pick(int(d.size())));
    static const char kBytes[] = "[]{},:\"\\ 0-.eE5atfnu";
    switch (gen.pick(3)) {
      case 0: d[at] = kBytes[gen.pick(int(sizeof kBytes - 1))]; break;
      case 1: d.erase(at, 1); break;
      default: d.insert(at, 1, d[at]);
    }
    broken.push_back(d);
  }
  std::string data;
  std::vector<std::string> ours;
  auto quoteForNode = [&](const std::string& s) { return stringifyJSONText(top(), core()->newStringUTF8(s.data(), int32_t(s.size()))->toAtom()); };
  for (size_t i = 0; i < docs.size(); ++i) {
    const char* gap = kGaps[i % 6];
    std::string text;
    std::string err = raisedMessage([&] {
      String* s = jsonStringify(top(), parse(docs[i]), nullptr, nullptr, core()->newStringUTF8(gap), nullptr);
      text = s ? utf8Text(s) : "undefined";
    });
    ASSERT_EQ(err, "") << docs[i];
    data += "V\t" + quoteForNode(docs[i]) + "\t" + quoteForNode(gap) + "\t" + quoteForNode(text) + "\n";
  }
  std::vector<std::string> brokenOurs;
  for (const std::string& d : broken) {
    auto [id, cls] = raised([&] { parse(d); });
    brokenOurs.push_back(id ? "E" : "ok");
    data += "P\t" + quoteForNode(d) + "\n";
  }
  static const char* kScript = R"JS(
const fs = require('fs');
const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter(l => l.length);
const out = [];
// Members sorted, -0 as 0: equal values give equal texts.
const canon = v => JSON.stringify(v, (k, x) => x && typeof x === 'object' && !Array.isArray(x)
    ? Object.fromEntries(Object.keys(x).sort().map(n => [n, x[n]])) : x);
for (const line of lines) {
  const parts = line.slice(2).split('\t').map(p => JSON.parse(p));
  if (line[0] === 'V') {
    const [doc, gap, ours] = parts;
    const want = JSON.parse(doc);
    const back = ours === 'undefined' ? undefined : JSON.parse(ours);
    if (canon(want) !== canon(back)) { out.push('value differs: ' + canon(back)); continue; }
    out.push(JSON.stringify(back, null, gap) === ours ? 'same' : 'text differs: ' + JSON.stringify(back, null, gap));
  } else {
    const doc = parts[0];
    let r = 'ok';
    try { JSON.parse(doc); } catch (e) { r = 'E'; }
    // Leading zeros are accepted here on purpose.
    if (r === 'E' && /(^|[^0-9.eE+-])-?0[0-9]/.test(doc)) r = 'zeros';
    out.push(r);
  }
}
console.log(out.join('\n'));
)JS";
  std::string answer = runNode(node, kScript, data);
  ASSERT_NE(answer, "<node failed>");
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < answer.size()) {
    size_t nl = answer.find('\n', at);
    if (nl == std::string::npos) nl = answer.size();
    lines.push_back(answer.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), docs.size() + broken.size());
  for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(lines[i], "same") << docs[i];
  for (size_t i = 0; i < broken.size(); ++i) {
    const std::string& node_ = lines[docs.size() + i];
    if (node_ == "zeros") continue;
    EXPECT_EQ(brokenOurs[i], node_) << broken[i];
  }
}

}  // namespace
}  // namespace tq
