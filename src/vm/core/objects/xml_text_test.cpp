#include <gtest/gtest.h>

#include "vm/core/objects/core_test_support.h"
#include "vm/core/objects/xml_name_record.h"

namespace tq {
namespace {

using testing::CoreTest;

TEST_F(CoreTest, XmlNames) {
  struct Case {
    std::u16string text;
    bool name;
  } cases[] = {
      {u"_abc.d-e", true}, {u"abc9", true},     {u"\u00E9t\u00E9", true}, {u"\u4E2D\u6587", true},
      {u"a\u0301", true},  {u"a\u00B7b", true}, {u"1abc", false},         {u"a:b", false},
      {u"", false},        {u"\u0301a", false}, {u"-a", false},           {u".a", false},
      {u"a b", false},     {u"\u00D7", false},
  };
  for (const Case& k : cases) {
    Atom a = core()->newStringUTF16(k.text.data(), int32_t(k.text.size()))->toAtom();
    EXPECT_EQ(core()->isXMLName(a), k.name) << std::string(k.text.begin(), k.text.end());
  }
  EXPECT_FALSE(core()->isXMLName(kNullStringAtom));
  EXPECT_FALSE(core()->isXMLName(kUndefinedAtom));
}

TEST_F(CoreTest, XmlEscapes) {
  ScriptCore* k = core();
  EXPECT_TRUE(k->escapeElementValue(k->newStringLatin1(" a<b "), true)->equalsLatin1("a&lt;b"));
  EXPECT_TRUE(k->escapeElementValue(k->newStringLatin1(" a<b "), false)->equalsLatin1(" a&lt;b "));
  EXPECT_TRUE(k->escapeElementValue(k->newStringLatin1(" \t\r\n "), true)->isEmpty());
  String* nul = k->newStringLatin1("x\0&>", 4);
  EXPECT_TRUE(k->escapeElementValue(nul, false)->equalsLatin1("x&#x0;&amp;&gt;"));
  EXPECT_TRUE(k->escapeAttributeValue(str("a\"&<>\t\n\r"))
                  ->equalsLatin1("a&quot;&amp;&lt;>&#x9;&#xA;&#xD;"));
  EXPECT_TRUE(k->escapeAttributeValue(atomFromInt32(12))->equalsLatin1("12"));
  EXPECT_TRUE(k->toXMLString(str(" <x> "))->equalsLatin1("&lt;x&gt;"));
  EXPECT_TRUE(k->toXMLString(kNullObjectAtom)->equalsLatin1("null"));
  EXPECT_TRUE(k->toXMLString(kUndefinedAtom)->equalsLatin1("undefined"));
  EXPECT_TRUE(k->toXMLString(num(0.5))->equalsLatin1("0.5"));
}

TEST_F(CoreTest, NamespacesFromValues) {
  ScriptCore* k = core();
  EXPECT_EQ(k->newNamespaceFromPrefixUri(str("p"), str(""), Namespace::kNamespace), nullptr);
  Namespace* noPrefix =
      k->newNamespaceFromPrefixUri(str("1p"), str("urn:x"), Namespace::kNamespace);
  ASSERT_NE(noPrefix, nullptr);
  EXPECT_EQ(noPrefix->prefix(), kUndefinedAtom);
  EXPECT_EQ(noPrefix->uri(), k->internStringLatin1("urn:x"));
  Namespace* withPrefix =
      k->newNamespaceFromPrefixUri(str("p"), str("urn:x"), Namespace::kNamespace);
  EXPECT_EQ(withPrefix->prefix(), k->internStringLatin1("p")->toAtom());
  Namespace* emptyUri =
      k->newNamespaceFromPrefixUri(kUndefinedAtom, str(""), Namespace::kNamespace);
  EXPECT_EQ(emptyUri->prefix(), k->emptyString()->toAtom());
  Namespace* kept = k->newNamespaceFromPrefixUri(str(""), str("urn:y"), Namespace::kNamespace);
  EXPECT_EQ(kept->prefix(), k->emptyString()->toAtom());

  Namespace* copy = k->newNamespaceFromAtom(withPrefix->toAtom(), Namespace::kNamespace);
  EXPECT_EQ(copy->prefix(), withPrefix->prefix());
  EXPECT_EQ(copy->uri(), withPrefix->uri());
  Namespace* fromString = k->newNamespaceFromAtom(str("urn:z"), Namespace::kInternal);
  EXPECT_EQ(fromString->prefix(), kUndefinedAtom);
  EXPECT_EQ(fromString->kind(), Namespace::kInternal);
  EXPECT_EQ(k->newNamespaceFromAtom(str(""), Namespace::kNamespace)->prefix(),
            k->emptyString()->toAtom());
  EXPECT_TRUE(k->newNamespaceFromAtom(kNullNamespaceAtom, Namespace::kNamespace)
                  ->uri()
                  ->equalsLatin1("null"));
}

TEST_F(CoreTest, XmlNameRecordCountsItsParts) {
  ScriptCore* k = core();
  String* name = k->newStringLatin1("item");
  Namespace* ns = k->newNamespaceForUri(k->internStringLatin1("urn:n"), Namespace::kNamespace);
  EXPECT_EQ(name->refCount(), 0u);
  XMLNameRecord* r = XMLNameRecord::create(c(), name, ns, nullptr);
  EXPECT_EQ(name->refCount(), 1u);
  EXPECT_EQ(ns->refCount(), 1u);
  EXPECT_EQ(r->bytesUsed(), Collector::objectSize(r) + name->bytesUsed() + ns->bytesUsed());
  r->setName(nullptr);
  EXPECT_EQ(name->refCount(), 0u);
  c()->collect();
  EXPECT_EQ(r->ns(), ns);
  gcKeepAlive(r);
}

}  // namespace
}  // namespace tq
