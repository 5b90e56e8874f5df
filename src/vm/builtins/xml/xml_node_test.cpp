// The node tree: children and placeholders, namespaces, insertion with the
// cycle check, copy, equality, dispose, very deep trees, notifications and
// normalize with listeners that change the tree, and the collector.
#include <string>
#include <vector>

#include "vm/builtins/xml/test_support.h"
#include "vm/builtins/xml/xml_access.h"
#include "vm/builtins/xml/xml_changes.h"

namespace tq::testing {
namespace {

using XMLNodeTest = XMLWorld;

// Stores at index 5 of a two-child list fill slots 2 to 4 with null, giving length 6 with three
// real nodes. The rest of the test follows those empty slots through printing, copying, comparing,
// deleting and normalizing.
TEST_F(XMLNodeTest, ChildrenGrowFromOneToAListWithPlaceholders) {
  XMLTreeElement* a = element("a");
  a->appendChild(text("x"));
  EXPECT_EQ(a->numChildren(), 1u);
  EXPECT_NE(a->childAt(0), nullptr);
  EXPECT_EQ(a->childAt(1), nullptr);
  a->appendChild(text("y"));
  EXPECT_EQ(childNames(a), "#x,#y");
  a->setChildAt(5, text("z"));
  EXPECT_EQ(a->length(), 6u);
  EXPECT_EQ(childNames(a), "#x,#y,_,_,_,#z");
  // Every walk passes over the placeholders.
  EXPECT_TRUE(a->hasSimpleContent());
  EXPECT_EQ(print(a, flat()), "<a>xyz</a>");
  // Both ignore settings are on, but this tree has neither comments nor instructions, so the only
  // entries the copy leaves out are the null ones.
  XMLTreeNode* copy = a->deepCopy(top(), top()->publicNamespace(), true, true);
  EXPECT_EQ(childNames(copy), "#x,#y,#z");
  EXPECT_TRUE(a->deepEquals(top(), a));
  // Empty slots count in a comparison: six entries stand against three, so the trees differ
  // although their text is the same.
  EXPECT_FALSE(a->deepEquals(top(), copy));
  // Index 3 is one of the null slots, so a delete must cope with having no node to detach and
  // still shorten the list from 6 to 5.
  a->deleteByIndex(3);
  EXPECT_EQ(a->length(), 5u);
  // Normalizing drops the two null slots that are left and joins the three text nodes, which only
  // then become neighbours.
  normalizeXMLTree(top(), a, nullptr);
  EXPECT_EQ(childNames(a), "#xyz");
}

TEST_F(XMLNodeTest, LeavesAnswerEmptyAndHoldAValue) {
  XMLTreeNode* t = XMLTreeText::create(core(), nullptr, nullptr);
  EXPECT_EQ(t->value(), core()->emptyString());
  EXPECT_EQ(t->numChildren(), 0u);
  EXPECT_EQ(t->childAt(0), nullptr);
  EXPECT_EQ(t->numAttributes(), 0u);
  EXPECT_EQ(t->childIndex(), -1);
  // CDATA shares the kind name of plain text, so a script cannot tell the two apart by name;
  // kind() still does.
  const std::pair<uint32_t, const char*> kinds[] = {
      {kXMLAttribute, "attribute"}, {kXMLText, "text"},
      {kXMLCData, "text"},          {kXMLComment, "comment"},
      {kXMLProcessingInstruction, "processing-instruction"}};
  for (auto [kind, expected] : kinds) {
    XMLTreeNode* n = newXMLLeaf(core(), kind, nullptr, name("v"));
    EXPECT_EQ(n->kind(), kind);
    EXPECT_EQ(u8(n->kindName(core())), expected);
    // Comments and processing instructions are the leaves that do not count as simple content.
    EXPECT_EQ(n->hasSimpleContent(), kind != kXMLComment && kind != kXMLProcessingInstruction);
  }
  EXPECT_EQ(u8(element("e")->kindName(core())), "element");
}

TEST_F(XMLNodeTest, InScopeNamespacesReplaceByPrefix) {
  XMLTreeElement* a = element("a");
  a->setQName(core(), name("a"), ns("p", "urn:one"));
  a->addInScopeNamespace(core(), ns("p", "urn:one"));
  a->addInScopeNamespace(core(), ns("p", "urn:one"));
  // Adding a declaration that is already present does not replace the earlier one; the list holds
  // both entries.
  EXPECT_EQ(a->numNamespaces(), 2u);  // the same prefix and URI twice
  // Binding p to a different URI does replace: the count stays at two and the new declaration
  // stands at index 1.
  a->addInScopeNamespace(core(), ns("p", "urn:two"));
  ASSERT_EQ(a->numNamespaces(), 2u);
  EXPECT_EQ(u8(a->namespaceAt(1)->uri()), "urn:two");
  // The name that used the prefix keeps its URI without the prefix.
  EXPECT_EQ(uriOf(a), "urn:one");
  EXPECT_TRUE(atomIsUndefined(a->recordedNamespace()->prefix()));
  // A lookup without a prefix goes by URI alone, while one with a prefix must match that too, so q
  // with the same URI is not found.
  EXPECT_EQ(a->findNamespaceIndex(ns(nullptr, "urn:two")), 1);
  EXPECT_EQ(a->findNamespaceIndex(ns("q", "urn:two")), -1);
  // No prefix: nothing is declared.
  a->addInScopeNamespace(core(), ns(nullptr, "urn:three"));
  EXPECT_EQ(a->numNamespaces(), 2u);
  // In scope: nearest first, one per prefix.
  XMLTreeElement* b = element("b", a);
  // This hides the declarations of p on the parent for everything at or below b.
  b->addInScopeNamespace(core(), ns("p", "urn:inner"));
  b->addInScopeNamespace(core(), ns("q", "urn:q"));
  CountedPointerList<Namespace> scope(c(), 4);
  // Both declarations of p on a are skipped because b has already supplied that prefix, which
  // leaves urn:inner and urn:q.
  b->collectInScopeNamespaces(&scope);
  ASSERT_EQ(scope.length(), 2u);
  EXPECT_EQ(u8(scope.get(0)->uri()), "urn:inner");
  EXPECT_EQ(u8(scope.get(1)->uri()), "urn:q");
}

TEST_F(XMLNodeTest, CycleIsRefusedWithoutLeavingAPlaceholder) {
  XMLTreeElement* a = element("a");
  XMLTreeElement* b = element("b", a);
  element("c", b);
  // a.appendChild(a), b.appendChild(a): the tree stays as it was.
  EXPECT_EQ(raised([&] { a->replaceAt(top(), a->length(), a); }).first, 1118);
  // Here the offending node is the parent rather than the element itself, so the check has to
  // climb the ancestors.
  EXPECT_EQ(raised([&] { b->replaceAt(top(), 0, a); }).first, 1118);
  XMLTreeNode* insert[] = {a};
  EXPECT_EQ(raised([&] { b->insertAt(top(), 0, insert, 1); }).first, 1118);
  // A refused store must not have grown the list first, or a null slot would show up here as an
  // underscore.
  EXPECT_EQ(childNames(a), "b");
  EXPECT_EQ(childNames(b), "c");
  EXPECT_EQ(b->parent(), a);
  // Items of a list before the offending one stay inserted.
  XMLTreeNode* x = element("x");
  // The valid x comes first, the ancestor a raises, and y after it is never reached.
  XMLTreeNode* items[] = {x, a, element("y")};
  EXPECT_EQ(raised([&] { b->insertAt(top(), 0, items, 3); }).first, 1118);
  EXPECT_EQ(childNames(b), "x,c");
  EXPECT_EQ(x->parent(), b);
}

TEST_F(XMLNodeTest, ReplaceAtStoresDetachesOrAppends) {
  XMLTreeElement* a = element("a");
  XMLTreeElement* b = element("b", a);
  XMLTreeElement* n = element("n");
  // Index 0 is in range, so b is handed back and loses its parent link, while n takes its slot and
  // gains one.
  EXPECT_EQ(a->replaceAt(top(), 0, n), b);
  EXPECT_EQ(b->parent(), nullptr);
  EXPECT_EQ(n->parent(), a);
  // Index 7 is past the single child, so the node is appended at index 1. Unlike setChildAt, this
  // makes no null slots.
  EXPECT_EQ(a->replaceAt(top(), 7, element("m")), nullptr);
  EXPECT_EQ(childNames(a), "n,m");
  // An attribute becomes text of its value.
  XMLTreeNode* attr = XMLTreeAttribute::create(core(), nullptr, name("v"));
  a->replaceAt(top(), 0, attr);
  EXPECT_EQ(childNames(a), "#v,m");
  XMLTreeNode* made = nullptr;
  // The answer is the displaced element m, and the comparison is between String pointers, so it
  // relies on equal names being one interned string.
  EXPECT_EQ(a->replaceAtWithText(core(), 1, name("w"), &made)->localName(), name("m"));
  EXPECT_EQ(made->parent(), a);
  EXPECT_EQ(childNames(a), "#v,#w");
}

TEST_F(XMLNodeTest, CopyDropsIgnoredNodesAndNotifications) {
  // Both settings are turned off so that the comment and the instruction reach the tree; otherwise
  // the copies below would have nothing to drop.
  XMLParseOptions o;
  o.settings.ignoreComments = false;
  o.settings.ignoreProcessingInstructions = false;
  XMLTreeNode* a = parse("<p:a xmlns:p='u' p:k='1'><!--c--><?t d?><b>x</b></p:a>", o);
  RcRoot<ScriptObject> f(c(), plainObject());
  a->setNotification(core(), f.get(), top()->publicNamespace());
  XMLTreeNode* all = a->deepCopy(top(), top()->publicNamespace(), false, false);
  // The two trees compare equal although only the source has a notification function, so the
  // function takes no part in equality.
  EXPECT_TRUE(all->deepEquals(top(), a));
  EXPECT_EQ(all->notification(), nullptr);
  EXPECT_EQ(a->notification(), f.get());
  EXPECT_EQ(uriOf(all), "u");
  EXPECT_EQ(all->namespaceAt(0), a->namespaceAt(0));  // shared
  // Copied attributes must point at the copy; a link back to the source would make upward walks
  // from them end in the wrong tree.
  EXPECT_EQ(all->attributeAt(0)->parent(), all);
  // Only comments are ignored here. The instruction survives and is listed by its value d, beside
  // the element b.
  XMLTreeNode* some = a->deepCopy(top(), top()->publicNamespace(), true, false);
  EXPECT_EQ(childNames(some), "#d,b");
}

TEST_F(XMLNodeTest, EqualityIgnoresAttributeOrderOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Names compare by URI and local name: prefixes p and q bound to the same u are equal, while the
  // same prefix bound to u and v is not. Child order matters, attribute order does not.
  const Case cases[] = {
      {"<a x='1' y='2'/>", "<a y='2' x='1'/>", true},
      {"<a><b/><c/></a>", "<a><c/><b/></a>", false},
      {"<a x='1'/>", "<a x='2'/>", false},
      {"<a>t</a>", "<a>u</a>", false},
      {"<p:a xmlns:p='u'/>", "<q:a xmlns:q='u'/>", true},
      {"<p:a xmlns:p='u'/>", "<p:a xmlns:p='v'/>", false},
      {"<a/>", "<b/>", false},
      {"<a><b/></a>", "<a><b/><b/></a>", false},
  };
  for (const Case& k : cases)
    EXPECT_EQ(parse(k.a)->deepEquals(top(), parse(k.b)), k.equal) << k.a << " vs " << k.b;
  // Wide tags compare through sorted keys.
  std::string x = "<a", y = "<a";
  // Forty attributes in rising order here and in falling order below hold the same pairs, so the
  // position of every one differs.
  for (int i = 0; i < 40; ++i) x += " n" + std::to_string(i) + "='" + std::to_string(i) + "'";
  for (int i = 39; i >= 0; --i) y += " n" + std::to_string(i) + "='" + std::to_string(i) + "'";
  EXPECT_TRUE(parse(x + "/>")->deepEquals(top(), parse(y + "/>")));
  // The extra z makes it 41 attributes against 40, so the tags differ although every pair of x is
  // also found in y.
  EXPECT_FALSE(parse(x + "/>")->deepEquals(top(), parse(y + " z='1'/>")));
}

TEST_F(XMLNodeTest, DisposeUnlinksTheSubtree) {
  XMLTreeNode* a = parse("<a><b><c/></b>t</a>");
  XMLTreeNode* b = a->childAt(0);
  XMLTreeNode* cNode = b->childAt(0);
  // The size of a node includes everything below it, so a parent must report more than its child.
  EXPECT_GT(a->bytesUsed(), b->bytesUsed());
  // Teardown reaches past the direct children: c loses its parent and b its child list, even
  // though the test still holds pointers to both.
  a->dispose();
  EXPECT_EQ(a->numChildren(), 0u);
  EXPECT_EQ(b->parent(), nullptr);
  EXPECT_EQ(b->numChildren(), 0u);
  EXPECT_EQ(cNode->parent(), nullptr);
}

// Deep documents: no walk uses the machine stack per level.
TEST_F(XMLNodeTest, TwoHundredThousandLevels) {
  // The depth stays under kXMLMaxDepth, which is 262144, so the walks must finish here instead of
  // raising 1023.
  const int depth = 200000;
  std::string doc;
  // Each level takes three characters to open and four to close, hence seven, with a little room
  // for the text.
  doc.reserve(depth * 7 + 4);
  for (int i = 0; i < depth; ++i) doc += "<a>";
  doc += "x";
  for (int i = 0; i < depth; ++i) doc += "</a>";
  XMLTreeNode* root = parse(doc);
  XMLTreeNode* copy = root->deepCopy(top(), top()->publicNamespace(), true, true);
  EXPECT_TRUE(root->deepEquals(top(), copy));
  EXPECT_EQ(print(copy, flat()), doc);
  normalizeXMLTree(top(), copy->asElement(), nullptr);
  // A loose floor of 3.2 million bytes, which can only be met if the size walk counts the
  // descendants and not just the root.
  EXPECT_GT(root->bytesUsed(), size_t(depth) * 16);
}

TEST_F(XMLNodeTest, CycleFromLinkingWithoutDetachingEndsInStackOverflow) {
  // n is linked below b without leaving a; then a is put below n: the
  // ancestor check sees n's new parent only.
  auto cycle = [&] {
    // After these steps n is still in the child list of a, but its parent link names b. The check
    // made when a goes below n climbs from n to b and stops, so a is not seen and the loop from a
    // to n to a is closed.
    XMLTreeElement* a = element("a");
    XMLTreeElement* n = element("n", a);
    XMLTreeElement* b = element("b");
    XMLTreeNode* items[] = {n};
    b->insertAt(top(), 0, items, 1);
    n->replaceAt(top(), 0, a);
    return a;
  };
  XMLTreeElement* a = cycle();
  GCRoot<XMLTreeElement> other(c(), cycle());
  EXPECT_EQ(raised([&] { a->deepCopy(top(), top()->publicNamespace(), true, true); }).first, 1023);
  // The two loops are separate but built from the same names, so no level shows a difference and
  // only the depth limit can end the comparison.
  EXPECT_EQ(raised([&] { a->deepEquals(top(), other.get()); }).first, 1023);
  EXPECT_EQ(raised([&] { print(a, flat()); }).first, 1023);
  EXPECT_EQ(raised([&] { normalizeXMLTree(top(), a, nullptr); }).first, 1023);
}

// A sink that records what it hears and, on its first call, runs `act`.
class RecordingSink final : public XMLChangeSink {
 public:
  explicit RecordingSink(XMLWorld* w) : w_(w) {}
  void nodeRemoved(XMLTreeElement*, XMLTreeNode* removed) override {
    // The entry is written before act runs, so the log keeps the order of the reports even when
    // act changes the tree.
    log += "removed:" + describe(removed) + ";";
    fire();
  }
  void textSet(XMLTreeNode*, String* now, String* old) override {
    log += "textSet:" + utf8Text(now) + "<-" + utf8Text(old) + ";";
    fire();
  }
  std::string log;
  void (*act)(XMLTreeElement* parent) = nullptr;
  XMLTreeElement* parent = nullptr;

 private:
  std::string describe(XMLTreeNode* n) {
    return n->isElement() ? utf8Text(n->localName()) : "#" + utf8Text(n->value());
  }
  void fire() {
    if (act) {
      // The member is cleared before the call, so the action runs at most once, even if it leads
      // to further reports.
      auto f = act;
      act = nullptr;
      f(parent);
    }
  }
  XMLWorld* w_;
};

TEST_F(XMLNodeTest, NormalizeMergesAndReports) {
  XMLParseOptions keep;
  // Whitespace is kept so that the three spaces before the end tag arrive as a text node for
  // normalize to remove.
  keep.settings.ignoreWhitespace = false;
  XMLTreeNode* a = parse("<a>a<![CDATA[b]]><e/>   </a>", keep);
  RecordingSink sink(this);
  normalizeXMLTree(top(), a->asElement(), &sink);
  EXPECT_EQ(childNames(a), "#ab,e");
  // The merged node is the first of the run, so it keeps the kind of that node, plain text, and
  // not that of the CDATA it absorbed.
  EXPECT_EQ(a->childAt(0)->kind(), uint32_t(kXMLText));
  // The CDATA node is reported as removed before the text that takes over its value is reported as
  // changed. The blank text is removed with no textSet, as nothing is merged into it.
  EXPECT_EQ(sink.log, "removed:#b;textSet:ab<-a;removed:#   ;");
}

TEST_F(XMLNodeTest, ListenerThatDeletesSiblingsDuringNormalize) {
  XMLParseOptions keep;
  keep.settings.ignoreWhitespace = false;
  XMLTreeNode* a = parse("<a>a<![CDATA[b]]>c<x/>d<y/></a>", keep);
  RecordingSink sink(this);
  sink.parent = a->asElement();
  // The first report clears every child: the walk must notice.
  sink.act = [](XMLTreeElement* p) {
    while (p->numChildren()) p->deleteByIndex(0);
  };
  // The first report arrives in the middle of merging a run, so any index or count the walk took
  // before it is stale afterwards.
  normalizeXMLTree(top(), a->asElement(), &sink);
  EXPECT_EQ(a->numChildren(), 0u);
  // A listener that removes only what follows the merged text.
  XMLTreeNode* b = parse("<a>a<![CDATA[b]]>c<x/>d</a>", keep);
  RecordingSink trim(this);
  trim.parent = b->asElement();
  trim.act = [](XMLTreeElement* p) {
    while (p->numChildren() > 1) p->deleteByIndex(p->numChildren() - 1);
  };
  normalizeXMLTree(top(), b->asElement(), &trim);
  // The first report comes after b has left the list, and the listener then cuts everything behind
  // the first text. The value of b still reaches that text, while c is gone before it can be
  // merged.
  EXPECT_EQ(childNames(b), "#ab");
}

struct Calls {
  std::vector<XMLTreeNode*> holders;
  XMLTreeNode* removeAt = nullptr;  // its function is dropped on the first call
};

TEST_F(XMLNodeTest, DispatchVisitsHoldersNearestFirst) {
  XMLTreeNode* root = parse("<r><m><d/></m></r>");
  XMLTreeNode* m = root->childAt(0);
  XMLTreeNode* d = m->childAt(0);
  RcRoot<ScriptObject> f(c(), plainObject());
  RcRoot<ScriptObject> g(c(), plainObject());
  EXPECT_FALSE(hasXMLListener(d));
  root->setNotification(core(), f.get(), top()->publicNamespace());
  m->setNotification(core(), g.get(), top()->publicNamespace());
  EXPECT_EQ(u8(root->localName()), "r");  // the record keeps the name
  EXPECT_TRUE(hasXMLListener(d));
  Calls calls;
  // It captures nothing, so it converts to a plain function pointer; its state travels through the
  // context argument.
  auto record = [](void* ctx, XMLTreeNode* holder, RcObjectBase*) {
    static_cast<Calls*>(ctx)->holders.push_back(holder);
  };
  dispatchXMLNotification(d, record, &calls);
  ASSERT_EQ(calls.holders.size(), 2u);
  EXPECT_EQ(calls.holders[0], m);
  EXPECT_EQ(calls.holders[1], root);
  // A function removed by an earlier listener is not called.
  Calls second;
  // The call for m comes first and drops the function of root, so the dispatch must look at root
  // again when it gets there. One entry is expected where the first dispatch had two.
  second.removeAt = root;
  auto dropRoot = [](void* ctx, XMLTreeNode*, RcObjectBase*) {
    auto* k = static_cast<Calls*>(ctx);
    k->holders.push_back(nullptr);
    k->removeAt->setNotification(nullptr, nullptr, nullptr);  // has a record: no core needed
  };
  dispatchXMLNotification(d, dropRoot, &second);
  EXPECT_EQ(second.holders.size(), 1u);
  EXPECT_EQ(root->notification(), nullptr);
  // Leaves keep no function.
  XMLTreeNode* t = text("t");
  t->setNotification(core(), f.get(), top()->publicNamespace());
  EXPECT_EQ(t->notification(), nullptr);
}

TEST_F(XMLNodeTest, NativeReaderAccess) {
  XMLTreeNode* d = parseXMLDocument(
      top(), s("<application xmlns='urn:app'><id>game</id><x k='v'>a<![CDATA[b]]></x></application>"));
  // The document puts its elements in urn:app, yet the bare name finds them, so this lookup does
  // not ask for a namespace.
  EXPECT_EQ(u8(elementText(top(), firstChildElementNamed(d, "id"))), "game");
  XMLTreeNode* x = firstChildElementNamed(d, "x");
  EXPECT_EQ(u8(attributeNamed(x, "k")), "v");
  EXPECT_EQ(attributeNamed(x, "none"), nullptr);
  // The text joins the plain run a and the CDATA run b.
  EXPECT_EQ(u8(elementText(top(), x)), "ab");
  EXPECT_EQ(firstChildElementNamed(d, "missing"), nullptr);
  EXPECT_EQ(u8(xmlDebugDescription(top(), x, name("[object XML]"))), "[object XML] element <x k=\"v\" xmlns=\"urn:app\">");
}

// Trees built, changed and copied while the collector runs incrementally
// with the heap verifier on: nothing reachable is lost.
TEST_F(XMLNodeTest, TreesSurviveCollection) {
  GCRoot<XMLTreeNode> keep(c(), parse("<r xmlns:p='u'><p:a k='v'>t</p:a></r>"));
  for (int round = 0; round < 30; ++round) {
    std::string doc = "<r xmlns:p='u'>";
    for (int i = 0; i < 40; ++i) doc += "<p:a k='" + std::to_string(i) + "'>t" + std::to_string(round) + "</p:a>";
    doc += "</r>";
    XMLTreeNode* t = parse(doc);
    GCRoot<XMLTreeNode> copy(c(), t->deepCopy(top(), top()->publicNamespace(), true, true));
    // With 30 rounds the index is simply the round number. The child moves under the kept root
    // while its former tree is left behind, so from then on it must stay alive through the kept
    // root alone.
    keep.get()->asElement()->appendChild(copy.get()->childAt(round % 40));
    // Every third round collects, which gives ten collections spread between the changes.
    if (round % 3 == 0) c()->collect(true, false);
    EXPECT_TRUE(t->deepEquals(top(), copy.get()));
  }
  c()->collect(true, false);
  // One original child plus one from each of the 30 rounds.
  EXPECT_EQ(keep.get()->numChildren(), 31u);
  // Index 30 is the node added in round 29, taken from position 29 of that document, so both its
  // key and its text end in 29.
  EXPECT_EQ(print(keep.get()->childAt(30), flat()), "<p:a k=\"29\" xmlns:p=\"u\">t29</p:a>");
}

}  // namespace
}  // namespace tq::testing
