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
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

class XmlNativesTest : public testing::ContextClipTreeTest {
 protected:
  void SetUp() override {
    ContextClipTreeTest::SetUp();
    start(8);
  }
  // ASnative(300, 0) called on a plain object with these arguments.
  Script2Value tokenize(std::vector<Script2Value> args) {
    Script2Value fn, self = Script2Value::newObject(rt());
    script2::makeNativeFunction(rt(), 300, 0, false, &fn);
    return script2::callNativeFunction(rt(), fn.object(), self, args.data(), int32_t(args.size()), false);
  }
  Script2Value text(const std::string& utf8) { return Script2Value::fromCString(rt(), utf8.c_str(), 8); }
  Script2Value member(Script2Object* o, const char* name) {
    Script2Value v;
    script2::getMemberByName(rt(), o, name, &v, 0, nullptr);
    return v;
  }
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

// The element tree of a file, one canonical line per node: elements with
// their attributes sorted by name, texts (adjacent text and CDATA joined,
// white-space-only runs dropped). Attribute values and texts have their
// white space characters written as spaces: a conforming parser normalises
// attribute values, which this tokenizer by design does not.
const char* const kMinidomScript = R"PY(
import sys, xml.dom.minidom
def ws(s):
    return s.replace('\t', ' ').replace('\n', ' ').replace('\r', ' ')
def walk(node, depth, out):
    pending = []
    def flush():
        t = ''.join(pending)
        pending.clear()
        if t.strip(' \t\r\n'):
            out.append('  ' * depth + 'T ' + ws(t))
    for c in node.childNodes:
        if c.nodeType in (c.TEXT_NODE, c.CDATA_SECTION_NODE):
            pending.append(c.data)
        elif c.nodeType == c.ELEMENT_NODE:
            flush()
            attrs = sorted((k, ws(v)) for k, v in c.attributes.items())
            out.append('  ' * depth + 'E ' + c.tagName + ''.join(' %s=%s' % kv for kv in attrs))
            walk(c, depth + 1, out)
    flush()
for path in sys.argv[1:]:
    try:
        doc = xml.dom.minidom.parse(path)
    except Exception:
        print('@@ ' + path + ' ill-formed')
        continue
    out = []
    walk(doc, 0, out)
    print('@@ ' + path)
    for line in out:
        print(line)
)PY";

std::string spaces(std::string s) {
  std::replace_if(s.begin(), s.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return s;
}

TEST_F(XmlNativesTest, ElementTreesOfSystemXmlFilesMatchMinidom) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
  std::vector<std::string> files;
  for (const char* root : {"/usr/share/xml", "/etc/fonts", "/usr/share/dbus-1", "/usr/share/fontconfig"}) {
    std::error_code ec;
    if (!std::filesystem::exists(root, ec)) continue;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::string p = it->path().string();
      const std::string ext = it->path().extension().string();
      if (it->is_regular_file(ec) && (ext == ".xml" || ext == ".conf") && it->file_size(ec) < (8u << 20)) {
        files.push_back(p);
      }
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) GTEST_SKIP() << "no system XML files";

  const std::string script = ::testing::TempDir() + "xml_minidom_tree.py";
  { std::ofstream(script) << kMinidomScript; }
  std::string command = "python3 " + script;
  for (const std::string& f : files) command += " '" + f + "'";
  std::map<std::string, std::string> peer;
  std::set<std::string> illFormed;
  {
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string current, line;
    char buffer[65536];
    while (std::fgets(buffer, sizeof buffer, p)) {
      line += buffer;
      if (line.empty() || line.back() != '\n') continue;
      line.pop_back();
      if (line.rfind("@@ ", 0) == 0) {
        current = line.substr(3);
        if (current.size() > 11 && current.compare(current.size() - 11, 11, " ill-formed") == 0) {
          illFormed.insert(current.substr(0, current.size() - 11));
          current.clear();
        } else {
          peer[current];
        }
      } else if (!current.empty()) {
        peer[current] += line + "\n";
      }
      line.clear();
    }
    ASSERT_EQ(pclose(p), 0);
  }

  int compared = 0;
  for (const std::string& file : files) {
    if (illFormed.count(file)) continue;
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    Script2Value out = Script2Value::newArray(rt());
    Script2Value result = tokenize({text(bytes.str()), out, Script2Value::fromBoolean(false)});
    ASSERT_EQ(str(result), "0") << file;
    // The tree from the records: a start tag opens, an end tag of the same
    // whole name closes; text runs join until the next element.
    std::string tree, pending;
    int depth = 0;
    std::vector<std::string> open;
    auto flush = [&] {
      if (pending.find_first_not_of(" \t\r\n") != std::string::npos) {
        tree += std::string(size_t(2 * depth), ' ') + "T " + spaces(pending) + "\n";
      }
      pending.clear();
    };
    bool balanced = true;
    for (int i = 0;; ++i) {
      Script2Value record = member(out.object(), std::to_string(i).c_str());
      if (!record.isObject()) break;
      Script2Object* o = record.object();
      const int type = int(script2::script2ToNumber(rt(), member(o, "type")));
      const std::string value = str(member(o, "value"));
      if (type == 3 || type == 6) {
        pending += value;
      } else if (type == 1 && value[0] == '/') {
        flush();
        balanced &= !open.empty() && open.back() == value.substr(1);
        if (!open.empty()) open.pop_back();
        --depth;
      } else if (type == 1) {
        flush();
        std::vector<std::pair<std::string, std::string>> attrs;
        script2::Script2MemberIterator it(member(o, "attrs").object());
        while (script2::Script2Member* m = it.next()) {
          attrs.emplace_back(str(Script2Value::fromName(m->name())),
                             spaces(str(Script2Value::fromWord(m->value.word()))));
        }
        std::sort(attrs.begin(), attrs.end());  // as Python sorts its pairs
        tree += std::string(size_t(2 * depth), ' ') + "E " + value;
        for (const auto& [k, v] : attrs) tree += " " + k + "=" + v;
        tree += "\n";
        if (!script2::toBoolean(rt(), member(o, "empty"))) {
          open.push_back(value);
          ++depth;
        }
      }
    }
    flush();
    EXPECT_TRUE(balanced && open.empty()) << file;
    EXPECT_EQ(tree, peer[file]) << file;
    ++compared;
  }
  EXPECT_GE(compared, 10);
  RecordProperty("files", compared);
}

}  // namespace
}  // namespace tq
