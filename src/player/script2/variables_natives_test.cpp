// The variables class (301) through the native class table: the request
// each call queues (URL, method, body, flags, target, headers), the calls
// refused at once, and decode.
#include "player/script2/variables_natives.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "player/core/player/url_requests.h"
#include "player/script2/clip_tree_fixture.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"

namespace tq {
namespace {

using script2::Script2Object;
using script2::Script2Value;

class VariablesNativesTest : public testing::ContextClipTreeTest {
 protected:
  void SetUp() override {
    ContextClipTreeTest::SetUp();
    start(8);
  }
  Script2Value call(uint32_t method, const Script2Value& self, std::vector<Script2Value> args) {
    Script2Value fn;
    script2::makeNativeFunction(rt(), kScript2VariablesClass, method, false, &fn);
    return script2::callNativeFunction(rt(), fn.object(), self, args.data(), int32_t(args.size()), false);
  }
  Script2Value text(const char* s) { return Script2Value::fromCString(rt(), s, 8); }
  Script2Value member(Script2Object* o, const char* name) {
    Script2Value v;
    script2::getMemberByName(rt(), o, name, &v, 0, nullptr);
    return v;
  }
  std::string str(const Script2Value& v) {
    if (v.isUndefined()) return "undefined";
    char* t = script2::toCString(rt(), v);
    std::string out = t ? t : "";
    std::free(t);
    return out;
  }
  // A variable loader whose text form is `variables` (as its class's
  // toString would give).
  Script2Value loader(const char* variables) {
    Script2Value o = Script2Value::fromObject(rt(), Script2Object::create(rt(), 4, kScript2VariableLoaderKind));
    o.object()->setMemberByName("tqText", text(variables));
    Script2Object* f = Script2Object::create(rt());
    Script2Value hold = Script2Value::fromObject(rt(), f);
    f->setNativeDispatcher([](script2::NativeCallRecord* r) {
      script2::getMemberByName(*r->rt, r->self.object(), "tqText", &r->result, 0, nullptr);
    });
    o.object()->setMemberByName("toString", hold);
    return o;
  }
  size_t queued() const { return player_->urlRequests().size(); }
  const PlayerUrlRequest& last() const { return *player_->urlRequests().last(); }
};

TEST_F(VariablesNativesTest, EachCallQueuesItsRequest) {
  // load: the loader is the target, its status members reset.
  Script2Value vars = loader("a=1&b=2");
  EXPECT_TRUE(script2::toBoolean(rt(), call(0, vars, {text("http://127.0.0.1/v.txt")})));
  ASSERT_EQ(queued(), 1u);
  EXPECT_EQ(last().url, "http://127.0.0.1/v.txt");
  EXPECT_EQ(last().flags, 0xC0);
  EXPECT_EQ(last().dataObject.get(), vars.object());
  EXPECT_EQ(last().dataKind, PlayerUrlRequest::kVariables);
  EXPECT_TRUE(last().postData.empty());
  EXPECT_EQ(str(member(vars.object(), "loaded")), "false");
  EXPECT_EQ(str(member(vars.object(), "_bytesLoaded")), "0");
  EXPECT_EQ(str(member(vars.object(), "_bytesTotal")), "undefined");

  // send with "get" in any case: the variables after "?", nobody reads
  // the answer.
  EXPECT_TRUE(script2::toBoolean(rt(), call(1, vars, {text("http://127.0.0.1/s"), Script2Value(), text("get")})));
  EXPECT_EQ(last().url, "http://127.0.0.1/s?a=1&b=2");
  EXPECT_EQ(last().method, 1);
  EXPECT_EQ(last().flags, 0x41);
  EXPECT_TRUE(last().discardResponse);
  EXPECT_FALSE(last().hasTarget);
  EXPECT_EQ(last().dataObject.get(), nullptr);

  // send by POST to a window, with the content type and custom headers.
  vars.object()->setMemberByName("contentType", text("application/x-www-form-urlencoded"));
  Script2Value headers = Script2Value::newArray(rt());
  call(0, Script2Value(), {});  // (no URL: nothing)
  headers.object()->setMemberByName("0", text("X-One"));
  headers.object()->setMemberByName("1", text("1"));
  headers.object()->setMemberByName("2", text("X-Two"));
  headers.object()->setMemberByName("3", text("2"));
  headers.object()->setMemberByName("length", Script2Value::fromNumber(rt(), 4));
  vars.object()->setMemberByName("_customHeaders", headers);
  EXPECT_TRUE(script2::toBoolean(rt(), call(1, vars, {text("http://127.0.0.1/p"), text("_blank")})));
  EXPECT_EQ(last().url, "http://127.0.0.1/p");
  EXPECT_EQ(last().method, 2);
  EXPECT_EQ(last().flags, 2);
  EXPECT_EQ(std::string(last().postData.begin(), last().postData.end()), "a=1&b=2");
  EXPECT_EQ(last().contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(last().headerText, "X-One: 1\r\nX-Two: 2");
  EXPECT_TRUE(last().hasTarget);
  EXPECT_EQ(last().target, "_blank");

  // sendThenLoad: the answer goes to the target object; an XML document
  // target takes XML.
  Script2Value doc = Script2Value::fromObject(rt(), Script2Object::create(rt(), 4, kScript2XmlObjectKind));
  EXPECT_TRUE(script2::toBoolean(rt(), call(2, vars, {text("http://127.0.0.1/q"), doc, text("GET")})));
  EXPECT_EQ(last().url, "http://127.0.0.1/q?a=1&b=2");
  EXPECT_EQ(last().flags, 0xC1);
  EXPECT_EQ(last().dataObject.get(), doc.object());
  EXPECT_EQ(last().dataKind, PlayerUrlRequest::kXml);
  EXPECT_EQ(str(member(doc.object(), "loaded")), "false");
  EXPECT_EQ(queued(), 4u);
}

TEST_F(VariablesNativesTest, RefusedAtOnceAnswerFalseAndQueueNothing) {
  Script2Value vars = loader("a=1");
  struct Case {
    const char* name;
    uint32_t method;
    Script2Value self;
    std::vector<Script2Value> args;
  };
  const std::vector<Case> cases = {
      {"load without a URL", 0, vars, {}},
      {"send without a URL", 1, vars, {}},
      {"sendThenLoad without a URL", 2, vars, {}},
      {"a script link, any case, after spaces", 0, vars, {text("  ASFunction:go")}},
      {"a script link sent", 1, vars, {text("asfunction:go")}},
      {"sendThenLoad to no object", 2, vars, {text("http://127.0.0.1/q"), text("target")}},
      {"sendThenLoad to nothing", 2, vars, {text("http://127.0.0.1/q")}},
      {"POST from a text", 1, text("a=1"), {text("http://127.0.0.1/p")}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(script2::toBoolean(rt(), call(c.method, c.self, c.args))) << c.name;
    EXPECT_EQ(queued(), 0u) << c.name;
  }
  // A text may send itself by GET.
  EXPECT_TRUE(script2::toBoolean(rt(), call(1, text("x=1"), {text("http://127.0.0.1/g"), Script2Value(), text("GET")})));
  EXPECT_EQ(last().url, "http://127.0.0.1/g?x=1");
}

TEST_F(VariablesNativesTest, DecodeFillsPlainObjectsAndLoadersOnly) {
  Script2Value vars = loader("");
  EXPECT_TRUE(call(3, vars, {text("a=1&b=x+y%21&a=2&c=&d&%zz=%4")}).isUndefined());
  EXPECT_EQ(str(member(vars.object(), "a")), "2");
  EXPECT_EQ(str(member(vars.object(), "b")), "x y!");
  EXPECT_EQ(str(member(vars.object(), "c")), "");
  EXPECT_EQ(str(member(vars.object(), "d")), "");
  // A '%' without two hexadecimal digits goes with what it read: "%zz" is
  // "z", and "%4" at the end nothing.
  EXPECT_EQ(str(member(vars.object(), "z")), "");
  EXPECT_EQ(str(member(vars.object(), "%zz")), "undefined");
  Script2Value plain = Script2Value::newObject(rt());
  call(3, plain, {text("k=v")});
  EXPECT_EQ(str(member(plain.object(), "k")), "v");
  Script2Value doc = Script2Value::fromObject(rt(), Script2Object::create(rt(), 4, kScript2XmlObjectKind));
  call(3, doc, {text("k=v")});
  EXPECT_EQ(str(member(doc.object(), "k")), "undefined");
  EXPECT_EQ(str(call(3, vars, {})), "false");
}

// A decoded text with a clicktag pair reaches the player's observers whole,
// once, in the order they were added, before its pairs are set; others
// reach none; a removed observer hears nothing more.
TEST_F(VariablesNativesTest, AClicktagPairIsToldToThePlayersObservers) {
  struct Observer final : CorePlayer::ClicktagObserver {
    Observer(std::vector<std::string>& heard, const char* tag) : heard(heard), tag(tag) {}
    void clicktagVariables(CorePlayer& player, const char* text) override { heard.push_back(tag + std::string(text)); }
    std::vector<std::string>& heard;
    const char* tag;
  };
  std::vector<std::string> heard;
  Observer first(heard, "1 "), second(heard, "2 ");
  player_->addClicktagObserver(&first);
  player_->addClicktagObserver(&second);
  player_->addClicktagObserver(&first);  // once only
  Script2Value vars = loader("");
  for (const char* t : {"clickTAG=http%3A%2F%2Fa.example", "a=1&clicktag=x", "a=1;clicktag", "xclicktag=1",
                        "a=clicktag", "click=tag", ""})
    call(3, vars, {text(t)});
  EXPECT_EQ(heard, (std::vector<std::string>{"1 clickTAG=http%3A%2F%2Fa.example", "2 clickTAG=http%3A%2F%2Fa.example",
                                             "1 a=1&clicktag=x", "2 a=1&clicktag=x", "1 a=1;clicktag",
                                             "2 a=1;clicktag"}));
  EXPECT_EQ(str(member(vars.object(), "clickTAG")), "http://a.example");
  player_->removeClicktagObserver(&first);
  heard.clear();
  call(3, vars, {text("clicktag=y")});
  EXPECT_EQ(heard, (std::vector<std::string>{"2 clicktag=y"}));
  player_->removeClicktagObserver(&second);
  call(3, vars, {text("clicktag=z")});
  EXPECT_EQ(heard.size(), 1u);
}

// From version 6 the bytes the escapes give are UTF-8, or, with the
// player's code-page switch on, text of the system code page (Windows-1252
// here), as the global unescape reads them.
TEST_F(VariablesNativesTest, DecodeReadsEscapedBytesInTheSystemCodePageWhenTheSwitchIsOn) {
  const struct {
    bool codePage;
    const char* text;
    const char* value;
  } rows[] = {
      {false, "v=%E4%B8%AD", "\u4e2d"},
      {true, "v=%E4%B8%AD", "\u00e4\u00b8\u00ad"},
      {true, "v=%E9t%E9", "\u00e9t\u00e9"},
      {true, "v=a+b%21", "a b!"},
      {false, "v=%C3%A9", "\u00e9"},
  };
  for (const auto& row : rows) {
    player_->setUseCodePage(row.codePage);
    Script2Value vars = loader("");
    call(3, vars, {text(row.text)});
    EXPECT_EQ(str(member(vars.object(), "v")), row.value) << row.text << " code page " << row.codePage;
  }
  player_->setUseCodePage(false);
}

}  // namespace
}  // namespace tq
