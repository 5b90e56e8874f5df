// The XML tokenizing native (class 300) through the native class table:
// the records of a text, the argument rules, errors, and its element trees
// beside Python's minidom on XML files of the system's own packages.
#include "player/script2/xml_natives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "netbase/markup/minidom_peer.h"
#include "player/script2/clip_tree_fixture.h"
#include "platform/text/utf.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"

namespace tq {
namespace {

using script2::Script2Object;
using script2::Script2Value;

// Drives the native as a script would, through a function made from the class table. The helpers
// build on each other: listing tokenizes a text and flattens the records into one string, reading
// each member as text, so that a test row can state its whole expectation in one line.
class XmlNativesTest : public testing::ContextClipTreeTest {
 protected:
  void SetUp() override {
    ContextClipTreeTest::SetUp();
    start(8);
  }
  // ASnative(300, 0) called on a plain object with these arguments.
  Script2Value tokenize(std::vector<Script2Value> args) {
    // The receiver is a real object, so these calls take the dispatcher's path through the
    // receiver's context, not the direct one.
    Script2Value fn, self = Script2Value::newObject(rt());
    script2::makeNativeFunction(rt(), 300, 0, false, &fn);
    return script2::callNativeFunction(rt(), fn.object(), self, args.data(), int32_t(args.size()), false);
  }
  // No length is passed on, so the source ends at its first zero byte.
  Script2Value text(const std::string& utf8) { return Script2Value::fromCString(rt(), utf8.c_str(), 8); }
  Script2Value member(Script2Object* o, const char* name) {
    Script2Value v;
    script2::getMemberByName(rt(), o, name, &v, 0, nullptr);
    return v;
  }
  // The converted text is a malloc'd buffer that the caller frees; a null one reads as an empty
  // string.
  std::string str(const Script2Value& v) {
    char* t = script2::toCString(rt(), v);
    std::string out = t ? t : "";
    std::free(t);
    return out;
  }
  // The records as "type:value" (a '/' after an empty tag, then the attrs
  // in enumeration order), then "=" and the result.
  std::string listing(const std::string& source, bool ignoreWhite = false) {
    Script2Value out = Script2Value::newArray(rt());
    Script2Value result = tokenize({text(source), out, Script2Value::fromBoolean(ignoreWhite)});
    std::string listing;
    for (int i = 0;; ++i) {
      Script2Value record = member(out.object(), std::to_string(i).c_str());
      // Records are numbered without gaps, so the first index that holds no object is the end of
      // the list.
      if (!record.isObject()) break;
      Script2Object* o = record.object();
      listing += str(member(o, "type")) + ":" + str(member(o, "value"));
      if (script2::toBoolean(rt(), member(o, "empty"))) listing += "/";
      Script2Value attrs = member(o, "attrs");
      EXPECT_TRUE(attrs.isObject());
      script2::Script2MemberIterator it(attrs.object());
      std::vector<std::string> pairs;
      while (script2::Script2Member* m = it.next()) {
        pairs.push_back(str(Script2Value::fromName(m->name())) + "=" + str(Script2Value::fromWord(m->value.word())));
      }
      for (const std::string& p : pairs) listing += " " + p;
      listing += "|";
    }
    return listing + "=" + str(result);
  }
};

TEST_F(XmlNativesTest, RecordsOfEachTokenAndTheResult) {
  // In these rows text is decoded while CDATA keeps its "&amp;" as written, and attribute values
  // arrive decoded, "&#x41;&amp;" as "A&". The two failing rows show that the record for "a" stays
  // in the array while the token that failed adds none, so the listing reads "1:a|" before the -2
  // or -6.
  const struct {
    const char* source;
    bool ignoreWhite;
    const char* expected;
  } rows[] = {
      {"<a x=\"1\" y=\"2\"/>", false, "1:a/ x=1 y=2|=0"},
      {"<a>t&lt;u</a>tail", false, "1:a|3:t<u|1:/a|3:tail|=0"},
      {"<a x='1' x='2'/>", false, "1:a/ x=2|=0"},
      {"<?xml version=\"1.0\"?><!DOCTYPE a><a><![CDATA[&amp;]]></a>", false,
       "4:<?xml version=\"1.0\"?>|5:<!DOCTYPE a>|1:a|6:&amp;|1:/a|=0"},
      {"<a> \n <b/> </a>", true, "1:a|1:b/|1:/a|=0"},
      {"<a> \n <b/> </a>", false, "1:a|3: \n |1:b/|3: |1:/a|=0"},
      {"<a><![CDATA[x", false, "1:a|=-2"},
      {"<a><b v=1>", false, "1:a|=-6"},
      {"<a k=\"&#x41;&amp;\"/>", false, "1:a/ k=A&|=0"},
      {"", false, "=0"},
  };
  for (const auto& row : rows) EXPECT_EQ(listing(row.source, row.ignoreWhite), row.expected) << row.source;
}

// Two, then four arguments, then an output that is no object: each call must answer undefined. The
// same array serves the whole test, so the check that it is still empty has to come before the one
// call that succeeds and fills index 0.
TEST_F(XmlNativesTest, WrongArgumentsDoNothing) {
  Script2Value out = Script2Value::newArray(rt());
  EXPECT_TRUE(tokenize({text("<a/>"), out}).isUndefined());
  EXPECT_TRUE(tokenize({text("<a/>"), out, Script2Value::fromBoolean(false), Script2Value()}).isUndefined());
  EXPECT_TRUE(tokenize({text("<a/>"), text("not an array"), Script2Value::fromBoolean(false)}).isUndefined());
  EXPECT_FALSE(member(out.object(), "0").isObject());
  // A number is tokenized as its text.
  EXPECT_EQ(str(tokenize({Script2Value::fromNumber(rt(), 12), out, Script2Value::fromBoolean(false)})), "0");
  EXPECT_EQ(str(member(member(out.object(), "0").object(), "value")), "12");
}

// --- beside minidom ---

TEST_F(XmlNativesTest, ElementTreesOfSystemXmlFilesMatchMinidom) {
  // Without Python or any XML files there is nothing to compare with, so the test is skipped and
  // does not fail.
  if (!net::testing::havePython3()) GTEST_SKIP() << "python3 missing";
  const std::vector<std::string> files = net::testing::systemXmlFiles();
  if (files.empty()) GTEST_SKIP() << "no system XML files";
  net::testing::MinidomTrees peer =
      net::testing::minidomTrees(files, ::testing::TempDir() + "xml_records_minidom.py");
  ASSERT_TRUE(peer.ran);
  int compared = 0;
  for (const std::string& file : files) {
    // Files the peer rejects as ill-formed have no tree to compare against.
    if (peer.illFormed.count(file)) continue;
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    Script2Value out = Script2Value::newArray(rt());
    Script2Value result = tokenize({text(bytes.str()), out, Script2Value::fromBoolean(false)});
    // A file that does not tokenize to its end stops the test here, since a tree from partial
    // records would only add a confusing second failure.
    ASSERT_EQ(str(result), "0") << file;
    // The tree from the records: a start tag opens, an end tag of the same
    // whole name closes; text runs join until the next element.
    net::testing::CanonicalTree tree;
    std::vector<std::string> open;
    bool balanced = true;
    for (int i = 0;; ++i) {
      Script2Value record = member(out.object(), std::to_string(i).c_str());
      if (!record.isObject()) break;
      Script2Object* o = record.object();
      const int type = int(script2::script2ToNumber(rt(), member(o, "type")));
      const std::string value = str(member(o, "value"));
      // Text and CDATA both count as character data in the tree. Types 4 and 5, the declaration
      // and DOCTYPE, match no branch and leave no trace.
      if (type == 3 || type == 6) {
        tree.text(value);
      } else if (type == 1 && value[0] == '/') {
        // Once false, balanced stays false. The emptiness test comes first because back() on an
        // empty vector is undefined; substr(1) drops the slash, so "/a" is compared as "a".
        balanced &= !open.empty() && open.back() == value.substr(1);
        if (!open.empty()) open.pop_back();
        tree.close();
      } else if (type == 1) {
        std::vector<std::pair<std::string, std::string>> attrs;
        script2::Script2MemberIterator it(member(o, "attrs").object());
        while (script2::Script2Member* m = it.next()) {
          attrs.emplace_back(str(Script2Value::fromName(m->name())), str(Script2Value::fromWord(m->value.word())));
        }
        tree.open(value, attrs);
        if (script2::toBoolean(rt(), member(o, "empty"))) {
          // An empty element gets no end tag record, so it closes at once and is never put on the
          // open stack.
          tree.close();
        } else {
          open.push_back(value);
        }
      }
    }
    // Elements still open after the last record count as a failure too, not just mismatched end
    // tags.
    EXPECT_TRUE(balanced && open.empty()) << file;
    EXPECT_EQ(tree.lines(), peer.trees[file]) << file;
    ++compared;
  }
  // Sets a floor, so that a run in which nearly every file was left out cannot pass.
  EXPECT_GE(compared, 10);
  RecordProperty("files", compared);
}

}  // namespace
}  // namespace tq
