// XMLDocument against Python's xml.dom.minidom on the XML files of the
// system's own packages: the same element tree, attributes and texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "api/library/api_player_fixture.h"
#include "netbase/markup/minidom_peer.h"
#include "vm/core/errors/exception.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"

namespace tq {
namespace {

constexpr uint32_t kXmlDocumentClass = 387;

class XmlDocumentTest : public ApiPlayerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    makeToplevel();
  }
  void TearDown() override {
    stopPlayer();
    endGlobals();
  }
  Atom get(Atom o, const char* name) { return top()->getPublicProperty(o, name); }
  std::string text(Atom a) { return utf8Text(core()->atomToString(a)); }
  // The document of the text, or the errorID its parse raised.
  Atom parse(const std::string& source, int32_t* error) {
    Atom argv[2] = {kNullObjectAtom, core()->newStringUTF8(source.data(), int32_t(source.size()))->toAtom()};
    TryFrame frame;
    frame.beginTry(core());
    frame.setCatchAction(TryFrame::kCatchAllHost);
    try {
      Atom doc = core()->apiClass(top(), kXmlDocumentClass)->construct(1, argv);
      frame.endTry();
      *error = 0;
      return doc;
    } catch (const ScriptException& x) {
      frame.beginCatch();
      Atom v = x.exception->value();
      frame.endTry();
      *error = atomGetInt(get(v, "errorID"));
      return kNullObjectAtom;
    }
  }
};

TEST_F(XmlDocumentTest, DocumentsOfSystemXmlFilesMatchMinidom) {
  if (!net::testing::havePython3()) GTEST_SKIP() << "python3 missing";
  const std::vector<std::string> files = net::testing::systemXmlFiles();
  if (files.empty()) GTEST_SKIP() << "no system XML files";
  net::testing::MinidomTrees peer = net::testing::minidomTrees(files, ::testing::TempDir() + "xmldocument_minidom.py");
  ASSERT_TRUE(peer.ran);
  int compared = 0;
  for (const std::string& file : files) {
    if (peer.illFormed.count(file)) continue;
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string source = bytes.str();
    // minidom reads the byte-order mark as the encoding; here the text is
    // handed over already decoded, as a loader would.
    if (source.rfind("\xEF\xBB\xBF", 0) == 0) source.erase(0, 3);
    int32_t error = 0;
    Atom doc = parse(source, &error);
    ASSERT_EQ(error, 0) << file;
    GCRootRC<ScriptObject> held(player_->collector(), static_cast<ScriptObject*>(atomPointer(doc)));
    net::testing::CanonicalTree tree;
    // Down, along and up the links.
    Atom n = get(doc, "firstChild");
    while (!atomIsNull(n)) {
      const std::string type = text(get(n, "nodeType"));
      if (type == "1") {
        std::vector<std::pair<std::string, std::string>> attrs;
        auto* a = static_cast<ScriptObject*>(atomPointer(get(n, "attributes")));
        for (int32_t i = a->nextNameIndex(0); i > 0; i = a->nextNameIndex(i))
          attrs.emplace_back(text(a->nextName(i)), text(a->nextValue(i)));
        tree.open(text(get(n, "nodeName")), attrs);
        if (!atomIsNull(get(n, "firstChild"))) {
          n = get(n, "firstChild");
          continue;
        }
        tree.close();
      } else if (type == "3") {
        tree.text(text(get(n, "nodeValue")));
      }
      while (!atomIsNull(n) && atomIsNull(get(n, "nextSibling"))) {
        n = get(n, "parentNode");
        if (atomPointer(n) == atomPointer(doc)) n = kNullObjectAtom;
        else if (!atomIsNull(n)) tree.close();
      }
      if (!atomIsNull(n)) n = get(n, "nextSibling");
    }
    EXPECT_EQ(tree.lines(), peer.trees[file]) << file;
    ++compared;
  }
  EXPECT_GT(compared, 20);
}

// Every prefix of a text holding every construct ends in a document or in
// one of the parse errors, never anything else; so do NULs, lone
// surrogates and a tag with 100,000 attributes.
TEST_F(XmlDocumentTest, CutAndHostileTextsEndInADocumentOrAParseError) {
  const std::string full =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"x\">]><r a=\"1\" b='&lt;2'><!-- c --><?pi d?>"
      "<![CDATA[<raw>]]>t&amp;&#65;&#x42;&unknown;<e/><f g=\"h\">i</f></r>";
  const std::vector<int32_t> known = {0, 1090, 1091, 1092, 1093, 1094, 1095, 1096, 2070, 2071};
  for (size_t n = 0; n <= full.size(); ++n) {
    int32_t error = -1;
    parse(full.substr(0, n), &error);
    EXPECT_NE(std::find(known.begin(), known.end(), error), known.end()) << n << ": " << error;
  }
  int32_t error = -1;
  parse(std::string("<a>x\0y</a>", 11), &error);
  EXPECT_EQ(error, 0);
  parse("<a b=\"\xED\xA0\x80\">\xED\xB0\x80</a>", &error);  // lone surrogates as written
  EXPECT_EQ(error, 0);
  std::string wide = "<a";
  for (int i = 0; i < 100000; ++i) wide += " k" + std::to_string(i) + "=\"v\"";
  wide += "/>";
  Atom doc = parse(wide, &error);
  ASSERT_EQ(error, 0);
  GCRootRC<ScriptObject> held(player_->collector(), static_cast<ScriptObject*>(atomPointer(doc)));
  EXPECT_EQ(text(get(get(get(doc, "firstChild"), "attributes"), "k99999")), "v");
}

}  // namespace
}  // namespace tq
