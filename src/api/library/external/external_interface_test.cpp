// ExternalInterface with no container: the public calls refuse with 2067,
// and the marshalling (JS text, the XML value format and back), the
// quoting and the property names are driven straight through the class's
// bodies and natives.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api/glint/external/ExternalInterface.h"
#include "api/library/api_player_fixture.h"
#include "api/library/external/external_interface_natives.h"
#include "movie_writer.h"
#include "netbase/security/context_table.h"
#include "netbase/url/parsed_url.h"
#include "bodies/ExternalInterface.bodies.h"
#include "player/core/player/core_player.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/date/date_object.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"

namespace tq {
namespace {

using api::glint_external::ExternalInterface;
using Self = pc::NN<ExternalInterface::Class>;
using Body = std::function<pc::Value(pc::Frame&, Self)>;
using namespace api::lit;

constexpr uint32_t kExternalInterfaceClass = 792;
constexpr uint32_t kPrintJobOptionsClass = 786;
constexpr uint32_t kFileReferenceClass = 433;
constexpr uint32_t kDateClass = 36;
constexpr uint32_t kXmlClass = 40;

// Texts and names made at run time: the library's literal pool holds only
// what its bodies spell.
String* S(pc::Frame& f, const char* t) { return f.core()->newStringUTF8(t); }
pc::Value V(pc::Frame& f, const char* t) { return pc::Value::of(S(f, t)); }
pc::Value builtinClass(pc::Frame& f, uint32_t n) { return pc::Value::ofObject(f.toplevel()->builtinClass(n)); }
pc::Value object(pc::Frame& f) { return f.construct(builtinClass(f, builtin_classes::kObject)); }
pc::Value date(pc::Frame& f, double t) { return f.construct(builtinClass(f, kDateClass), f.number(t)); }
pc::Value xml(pc::Frame& f, const char* source) {
  return f.callValue(builtinClass(f, kXmlClass), pc::Value::null(), V(f, source));
}
pc::Value mathMax(pc::Frame& f) { return f.getByValue(builtinClass(f, builtin_classes::kMath), V(f, "max")); }
void put(pc::Frame& f, pc::Value o, const char* name, pc::Value v) { f.setByValue(o, V(f, name), v); }
pc::Value error(pc::Frame& f, const char* message) {
  return f.construct(builtinClass(f, builtin_classes::kError), V(f, message), pc::Value::of(0));
}

class ExternalInterfaceTest : public ApiPlayerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    makeToplevel();
  }
  void TearDown() override {
    stopPlayer();
    endGlobals();
  }
  ClassClosure* cls() { return core()->apiClass(top(), kExternalInterfaceClass); }
  api::natives::ExternalInterfaceClass* native() { return static_cast<api::natives::ExternalInterfaceClass*>(cls()); }
  // The body's answer as text, or "#" and the errorID it raised.
  std::string run(const Body& body) {
    TryFrame frame;
    frame.beginTry(core());
    frame.setCatchAction(TryFrame::kCatchAllHost);
    try {
      pc::Frame f(cls()->vtable()->methodEnv(0));
      Self self = pc::NN<ExternalInterface::Class>{cls()};
      pc::Value v = body(f, self);
      std::string out = v.isNull() ? "(null)" : utf8Text(core()->atomToString(Atom(v.word())));
      frame.endTry();
      return out;
    } catch (const ScriptException& x) {
      frame.beginCatch();
      Atom v = x.exception->value();
      frame.endTry();
      return "#" + utf8Text(core()->atomToString(top()->getPublicProperty(v, "errorID")));
    }
  }
  static pc::Value text(String* s) { return pc::Value::of(s); }

};

TEST(ExternalInterfaceQuoting, EscapesByVersion) {
  struct Row {
    std::u16string in;
    bool full;
    std::string out;
  } rows[] = {
      {u"\t/\x1F", true, "\"\\t\\/\\u001F\""},
      {u"\t/\x1F", false, "\"\t/\x1F\""},
      {u"\\", false, "\"\\\""},
      {u"\\", true, "\"\\\\\""},
      {u"a\"b\nc\r", false, "\"a\\\"b\\nc\\r\""},
      {u"\b\f\x01", true, "\"\\b\\f\\u0001\""},
      {u"\u00e9\U0001F600", true, "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      // Lone surrogates keep their three bytes, both ways round and in both forms.
      {u"a\xD800" u"b\xDC00", true, "\"a\xED\xA0\x80" "b\xED\xB0\x80\""},
      {u"\xDC00\xD800", false, "\"\xED\xB0\x80\xED\xA0\x80\""},
  };
  for (const Row& r : rows) EXPECT_EQ(api::natives::quoteForContainer(r.in, r.full), r.out);
}

// The quoted text is a script string again: a lone surrogate comes back as
// the same unit, not as a replacement character.
TEST_F(ExternalInterfaceTest, QuotingHandsALoneSurrogateBackToTheScript) {
  const char16_t units[] = {u'a', 0xD800, u'b', 0xDC00};
  String* quoted = native()->_quotedStringFromString(core()->newStringUTF16(units, 4));
  ASSERT_NE(quoted, nullptr);
  ASSERT_EQ(quoted->length(), 6);
  const char16_t expected[] = {u'"', u'a', 0xD800, u'b', 0xDC00, u'"'};
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(quoted->charCodeAt(i), expected[i]) << i;
}

TEST_F(ExternalInterfaceTest, NoContainerAnswersAndRefusals) {
  Atom c = cls()->toAtom();
  EXPECT_EQ(top()->getPublicProperty(c, "available"), kFalseAtom);
  EXPECT_TRUE(atomIsNull(top()->getPublicProperty(c, "objectID")));
  EXPECT_FALSE(native()->get_activeX());
  using namespace api::impl;
  EXPECT_EQ(run([](pc::Frame& f, Self s) {
              return ExternalInterface_static_call(f, s, S(f, "f"), f.deref<builtin::Array>(f.newArray()));
            }),
            "#2067");
  EXPECT_EQ(run([](pc::Frame& f, Self s) {
              ExternalInterface_static_addCallback(f, s, S(f, "f"), pc::ObjectHandle{nullptr});
              return pc::Value::undefined();
            }),
            "#2067");
  // The natives: empty text is never evaluated; null arguments are 2007.
  EXPECT_EQ(run([this](pc::Frame& f, Self) { return text(native()->_evalJS(S(f, ""))); }), "(null)");
  EXPECT_EQ(run([this](pc::Frame& f, Self) { return text(native()->_callOut(S(f, ""))); }), "(null)");
  EXPECT_EQ(run([this](pc::Frame&, Self) { return text(native()->_evalJS(nullptr)); }), "#2007");
  EXPECT_EQ(run([this](pc::Frame&, Self) { return text(native()->_callOut(nullptr)); }), "#2007");
  EXPECT_EQ(run([this](pc::Frame&, Self) { return text(native()->_quotedStringFromString(nullptr)); }), "#2007");
  EXPECT_EQ(run([this](pc::Frame&, Self) { return text(native()->_quotedStringFromError(builtin::Error{})); }),
            "#2007");
  EXPECT_EQ(run([this](pc::Frame&, Self) {
              native()->_addCallback(nullptr, pc::ObjectHandle{nullptr}, true);
              return pc::Value::undefined();
            }),
            "#2007");
}

TEST_F(ExternalInterfaceTest, PropertyNamesOfSealedAndDynamicObjects) {
  auto names = [this](std::function<pc::Value(pc::Frame&)> make) {
    return run([&](pc::Frame& f, Self) {
      builtin::Array a = native()->_getPropNames(make(f));
      return f.callValue(f.getByValue(pc::Value::ofObject(a.p), V(f, "join")), pc::Value::ofObject(a.p), V(f, ","));
    });
  };
  // Variables and the readable accessor; the private variable and the
  // methods are not named.
  EXPECT_EQ(names([](pc::Frame& f) { return f.construct(pc::Value::ofObject(static_cast<PlayerScriptCore*>(f.core())->apiClass(f.toplevel(), kPrintJobOptionsClass))); }),
            "printAsBitmap,pixelsPerInch,printMethod");
  EXPECT_EQ(names([](pc::Frame& f) {
              pc::Value o = object(f);
              put(f, o, "n", pc::Value::of(1));
              put(f, o, "fn", mathMax(f));
              return o;
            }),
            "n");
  EXPECT_EQ(names([](pc::Frame& f) { return pc::Value::of(S(f, "text")); }), "");
  EXPECT_EQ(names([](pc::Frame&) { return pc::Value::null(); }), "");
}

TEST_F(ExternalInterfaceTest, JsForm) {
  using namespace api::impl;
  struct Row {
    const char* name;
    Body make;
    std::string out;
  } rows[] = {
      {"date", [](pc::Frame& f, Self) { return date(f, 0); }, "new Date (0)"},
      {"undefined", [](pc::Frame&, Self) { return pc::Value::undefined(); }, "undefined"},
      {"null", [](pc::Frame&, Self) { return pc::Value::null(); }, "null"},
      {"object",
       [](pc::Frame& f, Self) {
         pc::Value o = object(f);
         put(f, o, "a", pc::Value::of(1));
         put(f, o, "b", pc::Value::of(true));
         return o;
       },
       "({a:1,b:true})"},
      {"the call's arguments",
       [](pc::Frame& f, Self) {
         return f.newArray(pc::Value::of(1), pc::Value::of(S(f, "a\"b")), pc::Value::null(),
                           f.newArray(pc::Value::of(true)));
       },
       "[1,\"a\\\"b\",null,[true]]"},
      // Quoted where they land, from 8-bit and 16-bit text alike.
      {"strings of both widths",
       [](pc::Frame& f, Self) {
         pc::Value o = object(f);
         put(f, o, "s", V(f, "\xC3\xA9"));
         put(f, o, "t", V(f, "\xF0\x9F\x98\x80\n"));
         return o;
       },
       "({s:\"\xC3\xA9\",t:\"\xF0\x9F\x98\x80\\n\"})"},
      {"error, not marshalled",
       [](pc::Frame& f, Self) { return error(f, "boom"); },
       "({message:\"boom\",name:\"Error\",errorID:0})"},
      {"error, marshalled",
       [](pc::Frame& f, Self s) {
         s.set_marshallExceptions(true);
         return error(f, "boom");
       },
       "throw \"Error: boom\""},
  };
  for (Row& r : rows) {
    EXPECT_EQ(run([&](pc::Frame& f, Self s) {
                pc::Value v = r.make(f, s);
                String* out = ExternalInterface_static__toJS(f, s, v);
                s.set_marshallExceptions(false);
                return text(out);
              }),
              r.out)
        << r.name;
  }
  EXPECT_EQ(run([](pc::Frame& f, Self s) { return text(ExternalInterface_static__arrayToJS(f, s, builtin::Array{})); }),
            "#1009");
}

TEST_F(ExternalInterfaceTest, XmlForm) {
  using namespace api::impl;
  struct Row {
    const char* name;
    Body make;
    std::string out;
  } rows[] = {
      {"less-than", [](pc::Frame& f, Self) { return pc::Value::of(S(f, "a<&\"'>")); },
       "<string>a&lt;&amp;&quot;&apos;&gt;</string>"},
      {"NaN", [](pc::Frame& f, Self) { return f.number(pc::NaN); }, "<number>NaN</number>"},
      {"array", [](pc::Frame& f, Self) { return f.newArray(pc::Value::of(1)); },
       "<array><property id=\"0\"><number>1</number></property></array>"},
      {"undefined", [](pc::Frame&, Self) { return pc::Value::undefined(); }, "<undefined/>"},
      {"null", [](pc::Frame&, Self) { return pc::Value::null(); }, "<null/>"},
      {"false", [](pc::Frame&, Self) { return pc::Value::of(false); }, "<false/>"},
      {"date", [](pc::Frame& f, Self) { return date(f, 5); }, "<date>5</date>"},
      {"object",
       [](pc::Frame& f, Self) {
         pc::Value o = object(f);
         put(f, o, "k", pc::Value::of(true));
         return o;
       },
       "<object><property id=\"k\"><true/></property></object>"},
      {"own length, not an Array",
       [](pc::Frame& f, Self) {
         pc::Value o = object(f);
         put(f, o, "length", pc::Value::of(3));
         return o;
       },
       "#1034"},
      {"error, marshalled",
       [](pc::Frame& f, Self s) {
         s.set_marshallExceptions(true);
         return error(f, "no");
       },
       "<exception>Error: no</exception>"},
      // A function has an own "length": the Array coercion refuses it.
      {"a function", [](pc::Frame& f, Self) { return mathMax(f); }, "#1034"},
  };
  for (Row& r : rows) {
    EXPECT_EQ(run([&](pc::Frame& f, Self s) {
                pc::Value v = r.make(f, s);
                s.set_marshallExceptions(false);
                if (r.out.rfind("<exception>", 0) == 0) s.set_marshallExceptions(true);
                String* out = ExternalInterface_static__toXML(f, s, v);
                s.set_marshallExceptions(false);
                return text(out);
              }),
              r.out)
        << r.name;
  }
  EXPECT_EQ(run([](pc::Frame& f, Self s) {
              return text(ExternalInterface_static__argumentsToXML(
                  f, s, f.deref<builtin::Array>(f.newArray(pc::Value::of(1), pc::Value::null()))));
            }),
            "<arguments><number>1</number><null/></arguments>");
}

TEST_F(ExternalInterfaceTest, FromXml) {
  using namespace api::impl;
  struct Row {
    const char* source;
    bool marshall;
    std::string out;
  } rows[] = {
      {"<number>42</number>", false, "42"},
      {"<string>a&lt;b</string>", false, "a<b"},
      {"<true/>", false, "true"},
      {"<null/>", false, "(null)"},
      {"<unknown>1</unknown>", false, "undefined"},
      {"<exception>bad</exception>", false, "undefined"},
      {"<exception>bad</exception>", true, "#0"},
      {"<array><property id=\"0\"><number>1</number></property><property id=\"2\"><true/></property></array>", false,
       "1,,true"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(run([&](pc::Frame& f, Self s) {
                s.set_marshallExceptions(r.marshall);
                pc::Value v = f.tryFinally([&] { return ExternalInterface_static__toAS(f, s, xml(f, r.source)); },
                                           [&] { s.set_marshallExceptions(false); });
                return v;
              }),
              r.out)
        << r.source;
  }
  // An entity bomb in the answer: the XML parser expands no declared
  // entity (the DTD is skipped and the reference kept as written), so the
  // value stays four characters, bounded by the text, not 2 x 10^9.
  {
    std::string bomb = "<!DOCTYPE string [<!ENTITY e0 \"ha\">";
    for (int i = 1; i < 10; ++i) {
      bomb += "<!ENTITY e" + std::to_string(i) + " \"";
      for (int k = 0; k < 10; ++k) bomb += "&e" + std::to_string(i - 1) + ";";
      bomb += "\">";
    }
    bomb += "]><string>&e9;</string>";
    EXPECT_EQ(run([&](pc::Frame& f, Self s) { return ExternalInterface_static__toAS(f, s, xml(f, bomb.c_str())); }),
              "&e9;")
        << bomb;
  }
  // The thrown Error carries the element's text.
  EXPECT_EQ(run([](pc::Frame& f, Self s) {
              s.set_marshallExceptions(true);
              return f.tryCatch(
                  [&] { return ExternalInterface_static__toAS(f, s, xml(f, "<exception>bad</exception>")); },
                  pc::on<builtin::Error>([&](pc::NN<builtin::Error> e) -> pc::Value {
                    s.set_marshallExceptions(false);
                    return f.getByValue(pc::Value::ofObject(e.p), V(f, "message"));
                  }));
            }),
            "bad");
  EXPECT_EQ(run([](pc::Frame& f, Self s) {
              pc::Value d = ExternalInterface_static__toAS(f, s, xml(f, "<date>0</date>"));
              return f.number(dynamic_cast<DateObject*>(d.object())->time());
            }),
            "0");
  EXPECT_EQ(run([](pc::Frame& f, Self s) {
              pc::Value o = ExternalInterface_static__toAS(
                  f, s, xml(f, "<object><property id=\"a\"><number>1</number></property></object>"));
              return f.getByValue(o, V(f, "a"));
            }),
            "1");
}

// Answers of every shape read back as the XML methods the walk names
// read them: text in its several node kinds, mixed content, a property
// element with text, none or two values, missing ids, other elements and
// text between the properties, and names in a namespace (never one of the
// value names). Shown in the JS form.
TEST_F(ExternalInterfaceTest, FromXmlOfEveryShape) {
  using namespace api::impl;
  struct Row {
    const char* source;
    std::string out;
  } rows[] = {
      {"<number> 4 </number>", "4"},
      {"<number></number>", "0"},
      {"<number>1<x/></number>", "NaN"},
      {"<string><![CDATA[a<b]]></string>", "\"a<b\""},
      {"<string>a<!-- c -->b</string>", "\"ab\""},
      {"<string></string>", "\"\""},
      {"<string> a  b </string>", "\"a  b\""},
      {"<string>a<![CDATA[<]]>b</string>", "\"a<b\""},
      {"<date>5</date>", "new Date (5)"},
      {"<object><property id=\"a\">text</property></object>", "({a:null})"},
      {"<object><property><number>1</number></property></object>", "({:1})"},
      {"<object><property id=\"a\"/></object>", "#1086"},
      {"<object><property id=\"a\"><true/><false/></property></object>", "#1086"},
      {"<object>junk<property id=\"a\"><true/></property><other/></object>", "({a:true})"},
      {"<array>junk<property id=\"0\"><true/></property></array>", "#1086"},
      {"<array><property id=\"1\"><null/></property><property id=\"x\"><number>2</number></property></array>",
       "[undefined,null]"},
      {"<array><property id=\"0\"><array><property id=\"0\"><string>deep</string></property></array></property>"
       "</array>",
       "[[\"deep\"]]"},
      {"<x:number xmlns:x=\"urn:a\">1</x:number>", "undefined"},
      {"<object xmlns=\"urn:d\"><property id=\"a\"><number>1</number></property></object>", "undefined"},
      {"<object xmlns:x=\"urn:a\"><property id=\"a\" x:id=\"b\"><number>1</number></property></object>",
       "({a:1})"},
      {"<object><x:property xmlns:x=\"urn:a\" id=\"a\"><number>1</number></x:property></object>", "({})"},
      {"<undefined/>", "undefined"},
      {"<other><number>1</number></other>", "undefined"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(run([&](pc::Frame& f, Self s) {
                return text(ExternalInterface_static__toJS(f, s, ExternalInterface_static__toAS(f, s, xml(f, r.source))));
              }),
              r.out)
        << r.source;
  }
}

TEST_F(ExternalInterfaceTest, CallInAnswersInTheRequestedForm) {
  using namespace api::impl;
  auto callIn = [this](const char* request, bool withArgs) {
    return run([&](pc::Frame& f, Self s) {
      pc::Value max = mathMax(f);
      builtin::Array args{};
      if (withArgs) args = f.deref<builtin::Array>(f.newArray(pc::Value::of(1), pc::Value::of(3)));
      return text(ExternalInterface_static__callIn(f, s, pc::ObjectHandle{max.object()},
                                                   request ? f.core()->newStringUTF8(request) : nullptr, args,
                                                   f.deref<builtin::Array>(f.newArray())));
    });
  };
  const char* js = "<invoke name=\"f\" returntype=\"javascript\"><arguments><number>1</number>"
                   "<number>3</number></arguments></invoke>";
  const char* xmlForm = "<invoke name=\"f\" returntype=\"xml\"><arguments><number>1</number>"
                        "<number>3</number></arguments></invoke>";
  EXPECT_EQ(callIn(js, false), "3");
  EXPECT_EQ(callIn(xmlForm, false), "<number>3</number>");
  EXPECT_EQ(callIn(nullptr, true), "3");
}

// A graph that never ends, or one deeper than the bound, is a TypeError,
// not an overflow of the thread's stack.
TEST_F(ExternalInterfaceTest, CyclicAndDeepValuesEndInTypeError) {
  using namespace api::impl;
  auto selfHolding = [](pc::Frame& f) {
    pc::Value o = object(f);
    put(f, o, "me", o);
    return o;
  };
  auto deep = [](pc::Frame& f) {
    pc::Value a = f.newArray();
    for (int i = 0; i < 10000; ++i) a = f.newArray(a);
    return a;
  };
  EXPECT_EQ(run([&](pc::Frame& f, Self s) { return text(ExternalInterface_static__toJS(f, s, selfHolding(f))); }),
            "#1129");
  EXPECT_EQ(run([&](pc::Frame& f, Self s) { return text(ExternalInterface_static__toXML(f, s, selfHolding(f))); }),
            "#1129");
  EXPECT_EQ(run([&](pc::Frame& f, Self s) { return text(ExternalInterface_static__toJS(f, s, deep(f))); }), "#1129");
  EXPECT_EQ(run([&](pc::Frame& f, Self s) { return text(ExternalInterface_static__toXML(f, s, deep(f))); }), "#1129");
  // Wide is not deep: an answer of 10^5 properties reads back whole.
  EXPECT_EQ(run([](pc::Frame& f, Self s) {
              std::string source = "<object>";
              for (int i = 0; i < 100000; ++i)
                source += "<property id=\"p" + std::to_string(i) + "\"><number>" + std::to_string(i) +
                          "</number></property>";
              source += "</object>";
              pc::Value o = ExternalInterface_static__toAS(f, s, xml(f, source.c_str()));
              return f.getByValue(o, V(f, "p99999"));
            }),
            "99999");
  // The count unwinds with the error: a shallow value marshals afterwards.
  EXPECT_EQ(run([](pc::Frame& f, Self s) { return text(ExternalInterface_static__toJS(f, s, f.newArray())); }), "[]");
}

// Hostile values end in their own errors: a getter that throws ends the
// walk with its error (the depth count unwinds with it); an array whose
// length passes any text there can be is the string length RangeError
// before its elements are walked, in both forms and as call arguments; an
// answer nested past the bound is the depth TypeError.
TEST_F(ExternalInterfaceTest, HostileValuesEndInTheirErrors) {
  using namespace api::impl;
  auto endless = [](pc::Frame& f) {
    pc::Value a = f.newArray();
    f.setByValue(a, V(f, "length"), f.number(4294967295.0));
    return a;
  };
  // A file reference with no file refuses its type (2037).
  auto throwing = [](pc::Frame& f) {
    auto* core = static_cast<PlayerScriptCore*>(f.core());
    pc::Value o = object(f);
    put(f, o, "file", f.construct(pc::Value::ofObject(core->apiClass(f.toplevel(), kFileReferenceClass))));
    return o;
  };
  struct Row {
    const char* name;
    Body body;
    std::string out;
  } rows[] = {
      {"JS form, endless array",
       [&](pc::Frame& f, Self s) { return text(ExternalInterface_static__toJS(f, s, endless(f))); }, "#1133"},
      {"XML form, endless array",
       [&](pc::Frame& f, Self s) { return text(ExternalInterface_static__toXML(f, s, endless(f))); }, "#1133"},
      {"endless arguments",
       [&](pc::Frame& f, Self s) {
         return text(ExternalInterface_static__argumentsToXML(f, s, f.deref<builtin::Array>(endless(f))));
       },
       "#1133"},
      {"endless array inside an object",
       [&](pc::Frame& f, Self s) {
         pc::Value o = object(f);
         put(f, o, "a", endless(f));
         return text(ExternalInterface_static__toJS(f, s, f.newArray(o)));
       },
       "#1133"},
      {"throwing getter",
       [&](pc::Frame& f, Self s) { return text(ExternalInterface_static__toJS(f, s, throwing(f))); }, "#2037"},
      {"answer nested 10^4 deep",
       [](pc::Frame& f, Self s) {
         std::string source;
         for (int i = 0; i < 10000; ++i) source += "<array><property id=\"0\">";
         source += "<null/>";
         for (int i = 0; i < 10000; ++i) source += "</property></array>";
         return ExternalInterface_static__toAS(f, s, xml(f, source.c_str()));
       },
       "#1129"},
      {"afterwards",
       [](pc::Frame& f, Self s) { return text(ExternalInterface_static__toJS(f, s, f.newArray(pc::Value::of(1)))); },
       "[1]"},
  };
  for (Row& r : rows) EXPECT_EQ(run(r.body), r.out) << r.name;
}

// A registered callback answers the container's request with its
// function's result text (the function gets the request and no argument
// array); a second registration of the name replaces the first.
TEST_F(ExternalInterfaceTest, RegisteredCallbackAnswersRequests) {
  ScriptObject* max = nullptr;
  EXPECT_EQ(run([&](pc::Frame& f, Self) {
              max = mathMax(f).object();
              return pc::Value::undefined();
            }),
            "undefined");
  ASSERT_NE(max, nullptr);
  ExternalCallState& state = player_->externalCalls();
  auto* first = new (player_->collector()) api::natives::ScriptExternalCallback(player_, "cb", nullptr, max, core());
  auto* second = new (player_->collector()) api::natives::ScriptExternalCallback(player_, "cb", nullptr, max, core());
  ASSERT_TRUE(state.registerCallback(first, nullptr));
  ASSERT_TRUE(state.registerCallback(second, nullptr));
  EXPECT_EQ(state.find("cb"), second);
  EXPECT_EQ(state.retired(), first);
  EXPECT_TRUE(second->isScript3());
  EXPECT_EQ(second->invoke("7"), "7");  // max("7", null)
  EXPECT_EQ(second->invoke("x"), "NaN");
  state.releaseAll();
  EXPECT_EQ(second->invoke("7"), "");  // released: no function left
}

class MovieSecurityConfiguration : public SecurityConfiguration {
 public:
  const char* runtimeUrlPrefix() const override { return "app:/runtime/"; }
  const char* applicationUrlPrefix() const override { return "app:/"; }
  bool readLocalSandboxSwitch() override { return true; }
  bool isTrustedLocation(const char*) override { return false; }
  int32_t localSecurityLevel() const override { return 0; }
};

// The natives that take the running code's security context, called while
// a loaded root movie's code runs under a chosen context.
class ExternalInterfaceInMovieTest : public ExternalInterfaceTest {
 protected:
  void SetUp() override {
    ExternalInterfaceTest::SetUp();
    moviewriter::MovieWriter w(14);
    w.frameHeader(0, 2000, 0, 2000).fileAttributes(8).showFrame().end();
    movie_ = w.file(moviewriter::BodyForm::kPlain);
    ASSERT_EQ(player_->loadRootMovie(movie_.data(), movie_.size()), 0);
    table_ = std::make_unique<SecurityContextTable>(player_->collector(), &config_);
  }
  void TearDown() override {
    table_.reset();
    ExternalInterfaceTest::TearDown();
  }
  SecurityContext* contextFor(const char* url) {
    return table_->getContextForUrl(ParsedUrl(url, nullptr, false), 14, false, 1);
  }
  // `body` run as the root movie's code under `url`'s context: "" when it
  // returns, else the errorID, the error's class name and its message.
  std::string asMovie(const char* url, const std::function<void()>& body) {
    LoadedMovie* m = player_->rootTimeline();
    core()->setMovieSecurityContext(m, contextFor(url));
    CallFrameScope scope(core(), reinterpret_cast<uintptr_t>(core()->movieCodeContext(m)) | CallFrameLink::kHostContextBit);
    TryFrame frame;
    frame.beginTry(core());
    frame.setCatchAction(TryFrame::kCatchAllHost);
    try {
      body();
      frame.endTry();
      return "";
    } catch (const ScriptException& x) {
      frame.beginCatch();
      Atom v = x.exception->value();
      frame.endTry();
      auto prop = [&](const char* name) { return utf8Text(core()->atomToString(top()->getPublicProperty(v, name))); };
      return prop("errorID") + " " + prop("name") + " " + prop("message");
    }
  }
  ScriptObject* function() {
    Atom math = top()->builtinClass(builtin_classes::kMath)->toAtom();
    return static_cast<ScriptObject*>(atomPointer(top()->getPublicProperty(math, "max")));
  }
  String* name(const char* t) { return core()->newStringUTF8(t); }

  std::vector<uint8_t> movie_;
  MovieSecurityConfiguration config_;
  std::unique_ptr<SecurityContextTable> table_;
};

// A callback added by code of one site may be replaced by the same site,
// never by another: SecurityError 2059 names both, and the first stays.
TEST_F(ExternalInterfaceInMovieTest, ACallbackOfAnotherSiteIsNotOverwritten) {
  const char* a = "http://a.example/main.qpv";
  const char* b = "http://b.example/ad.qpv";
  pc::ObjectHandle fn{function()};
  EXPECT_EQ(asMovie(a, [&] { native()->_addCallback(name("ping"), fn, false); }), "");
  ExternalCallback* first = player_->externalCalls().find("ping");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(asMovie(b, [&] { native()->_addCallback(name("ping"), fn, false); }),
            "2059 SecurityError Error #2059: Security sandbox violation: http://b.example/ad.qpv cannot overwrite an "
            "ExternalInterface callback added by http://a.example/main.qpv.");
  EXPECT_EQ(player_->externalCalls().find("ping"), first);
  EXPECT_EQ(asMovie(b, [&] { native()->_addCallback(name("pong"), fn, false); }), "");
  EXPECT_EQ(asMovie(a, [&] { native()->_addCallback(name("ping"), fn, true); }), "");
  EXPECT_NE(player_->externalCalls().find("ping"), first);
  EXPECT_EQ(player_->externalCalls().retired(), first);
}

// Helpers are installed in (and text evaluated by) the container only for
// code the page lets script: a local file's code with no hosting page is
// SecurityError 2060 ("<unknown>" page); a remote movie's is let through,
// once. A request out is only ever answered null, never refused loudly.
TEST_F(ExternalInterfaceInMovieTest, EvaluationRefusedToCodeThePageDoesNotLetScript) {
  const char* local = "file:///games/local.qpv";
  const std::string refused = "2060 SecurityError Error #2060: Security sandbox violation: ExternalInterface caller "
                              "file:///games/local.qpv cannot access <unknown>.";
  EXPECT_EQ(asMovie(local, [&] { native()->_initJS(); }), refused);
  EXPECT_FALSE(player_->externalCalls().installed);
  EXPECT_EQ(asMovie(local, [&] { native()->_evalJS(name("1+1")); }), refused);
  String* out = name("unset");
  EXPECT_EQ(asMovie(local, [&] { out = native()->_callOut(name("<invoke/>")); }), "");
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(asMovie("http://a.example/main.qpv", [&] { native()->_initJS(); }), "");
  EXPECT_TRUE(player_->externalCalls().installed);
  EXPECT_EQ(asMovie("http://a.example/main.qpv", [&] { out = native()->_evalJS(name("1+1")); }), "");
  EXPECT_EQ(out, nullptr);  // allowed, but no container answers
  // Installed once: a refused caller now meets nothing more to install.
  EXPECT_EQ(asMovie(local, [&] { native()->_initJS(); }), "");
}

}  // namespace
}  // namespace tq
